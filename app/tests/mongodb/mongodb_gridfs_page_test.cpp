// The GridFS page of the MongoDB window against the MongoDB test server:
// storing and downloading byte-identically, search, paging, removal, opening.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/mongo/gridfs.h"
#include "mongodb/browser/mongodb_admin.h"
#include "mongodb/browser/mongodb_gridfs_page.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include <QAction>
#include <QCryptographicHash>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <random>

using namespace kelvara;
using kelvara::test::TempDir;
using mongo::testing::json;

namespace {

// The same n and seed give the same bytes on every run, because the C++ standard fixes the output
// of mt19937, so a failure can be repeated. Each byte is the low eight bits of one draw and may be
// zero or a line break, which a copy by C string or in text mode would damage.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Reads column 0 from top to bottom, so a position in the result is also a grid row. Tests use
// this to find a file's row by its name. Each row must have an item in column 0, as the pointer is
// used unchecked.
QStringList names(const QTableWidget *g)
{
    QStringList out;
    for (int r = 0; r < g->rowCount(); ++r) out << g->item(r, 0)->text();
    return out;
}

class GridFSPageTest : public ::testing::Test {
protected:
    kelvara::testing::MongoWindowFixture fx;
    TempDir tmp;
    MongoDBView *w = nullptr;
    MongoDBGridFSPage *page = nullptr;
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body. That is why the
    // tests use w and page without checking them again.
    void SetUp() override
    {
        w = fx.openCollection(QStringLiteral("items"));
        ASSERT_NE(w, nullptr);
        page = w->findChild<MongoDBAdmin *>()->gridFSPage();
        ASSERT_NE(page, nullptr);
    }
    // Returns the full path, which is also the name that the file gets in GridFS when it is
    // uploaded from there. Tests therefore look for tmp.file(name) in the grid, not for the bare
    // name.
    QString localFile(const std::string &name, const std::string &bytes)
    {
        kelvara::test::writeFile(tmp.file(name), bytes);
        return QString::fromStdString(tmp.file(name));
    }
    // Asks the server through the fixture's client instead of reading the grid, so a grid that
    // shows the wrong rows can't hide what is really stored.
    int64_t count(const char *coll, const std::string &filter = "{}")
    {
        return fx.client->database("shop").collection(coll).count(json(filter));
    }
};

TEST_F(GridFSPageTest, StoredFilesDownloadByteIdentically)
{
    // The sizes cover no content at all, less than one chunk, and three chunks of which the last
    // holds only 17 bytes.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""}, {"small.txt", "hello GridFS"}, {"big.bin", randomBytes(2 * mongo::kGridFSChunkSize + 17, 7)}};
    QStringList paths;
    for (const auto &[name, bytes] : files) paths << localFile(name, bytes);
    ScopedScriptedPrompt p;
    page->open();
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    EXPECT_EQ(page->grid()->rowCount(), 0);
    // The scripted prompt hands out queued replies, so the paths must be queued before addFiles
    // asks for them.
    p.script.fileLists.push_back(paths);
    page->addFiles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text, "Files have been successfully saved to GridFS.");
    ASSERT_EQ(page->grid()->rowCount(), 3);
    // The chunk index made for the first files, and the server's MD5 on every file.
    mongo::BsonDocument idx = fx.client->runCommand("shop", json(R"({"listIndexes": "fs.chunks"})"));
    EXPECT_NE(idx.relaxedJson().find("files_id_1_n_1"), std::string::npos);
    EXPECT_EQ(count("fs.files", R"({"md5": {"$exists": true}})"), 3);
    // Qt computes the checksum from the same 12 bytes, so the stored md5 is compared with a value
    // that came neither from the page nor from the server.
    const std::string smallMd5 = QCryptographicHash::hash("hello GridFS", QCryptographicHash::Md5).toHex().toStdString();
    EXPECT_EQ(count("fs.files", R"({"md5": ")" + smallMd5 + R"("})"), 1);

    for (int r = 0; r < 3; ++r) {
        // The row is looked up by name because the grid need not list the files in the order of
        // the array.
        const std::string name = files[size_t(r)].first;
        const int row = int(names(page->grid()).indexOf(QString::fromStdString(tmp.file(name))));
        ASSERT_GE(row, 0) << name;
        page->grid()->setCurrentCell(row, 0);
        const std::string target = tmp.file("out_" + name);
        // saveFile works on the current row and asks twice: for the target path, then whether to
        // open the result. Each round queues one reply for both.
        p.script.fileNames.push_back(QString::fromStdString(target));
        p.script.answers.push_back(Answer::No); // do not open it
        page->saveFile();
        EXPECT_EQ(kelvara::test::readFile(target), files[size_t(r)].second) << name;
    }
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(page->grid()->item(names(page->grid()).indexOf(QString::fromStdString(tmp.file("empty.bin"))), 1)->text(), "0 Bytes");
}

TEST_F(GridFSPageTest, AFailedChecksumLookupIsReportedAndWritesNoEmptyChecksum)
{
    const QString path = localFile("notes.txt", "checksum me");
    // "times": 1 makes only the next filemd5 command fail, after which the fail point switches
    // itself off. It must be set before addFiles, and one added file is enough to use it up.
    fx.client->runCommand("admin", json(R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                                            "data": {"failCommands": ["filemd5"], "errorCode": 8000}})"));
    ScopedScriptedPrompt p;
    page->open();
    p.script.fileLists.push_back(QStringList{path});
    page->addFiles();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors().front().contains("Failing command via 'failCommand' failpoint"))
        << p.script.errors().front().toStdString();
    // The file is stored and listed; it simply has no checksum.
    EXPECT_EQ(page->grid()->rowCount(), 1);
    EXPECT_EQ(count("fs.files"), 1);
    // $exists also matches a field that holds null or an empty string, so a count of 0 proves that
    // no md5 field was written at all.
    EXPECT_EQ(count("fs.files", R"({"md5": {"$exists": true}})"), 0);
    EXPECT_EQ(count("fs.chunks"), 1);
}

TEST_F(GridFSPageTest, SearchMatchesNamePartsLiterally)
{
    for (const char *n : {"a.txt", "b.log", "a+b.txt", "axb.txt"}) mongo::uploadGridFSFile(*fx.client, "shop", localFile(n, n));
    ScopedScriptedPrompt p;
    page->open();
    EXPECT_EQ(page->grid()->rowCount(), 4);
    // As a regular expression "a.b" would match a+b.txt and axb.txt, and "a+b" would miss a+b.txt;
    // the counts 0 and 1 hold only for a literal search. "B.LOG" finding nothing shows that case
    // matters.
    const std::vector<std::pair<QString, int>> cases = {{"txt", 3}, {"a+b", 1}, {"a.b", 0}, {"B.LOG", 0}, {"b.log", 1}};
    for (const auto &[text, rows] : cases) {
        page->searchEdit()->setText(text);
        page->find();
        EXPECT_EQ(page->grid()->rowCount(), rows) << text.toStdString();
    }
    page->clearFilter();
    EXPECT_EQ(page->grid()->rowCount(), 4);
    EXPECT_TRUE(page->searchEdit()->text().isEmpty());
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(GridFSPageTest, PagingFollowsTheRowLimit)
{
    for (int i = 0; i < 25; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "f%02d", i);
        mongo::uploadGridFSFile(*fx.client, "shop", localFile(n, n));
    }
    ScopedScriptedPrompt p;
    // Set before open, so that the first listing already stops at 10 of the 25 files.
    w->setRowLimit(10);
    page->open();
    EXPECT_EQ(page->grid()->rowCount(), 10);
    // Next on the last screen appends the next page.
    for (int i = 0; i < 20 && page->grid()->rowCount() == 10; ++i) page->nextPage();
    // The loop ends with the first call that adds rows, so 20 means that this call added exactly
    // one page of 10. Its cap of 20 calls keeps the test from hanging if no page ever arrives.
    EXPECT_EQ(page->grid()->rowCount(), 20);
    // Five files are still unread at this point; they must be loaded before row 24 can take the
    // focus.
    page->lastPage();
    EXPECT_EQ(page->grid()->rowCount(), 25);
    EXPECT_EQ(page->grid()->currentRow(), 24);
    QStringList expected;
    // Pads to two digits as "f%02d" does above, so 7 gives f07 in both places.
    for (int i = 0; i < 25; ++i) expected << QString::fromStdString(tmp.file(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()));
    EXPECT_EQ(names(page->grid()), expected); // no file twice, none left out
    // Going back moves the focus up without reading the list again.
    page->previousPage();
    EXPECT_LT(page->grid()->currentRow(), 24);
    page->firstPage();
    EXPECT_EQ(page->grid()->currentRow(), 0);
    EXPECT_EQ(page->grid()->rowCount(), 25);
    // A limit of 0 means no limit.
    w->setRowLimit(0);
    page->list();
    EXPECT_EQ(page->grid()->rowCount(), 25);
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(GridFSPageTest, RemovingSelectedFilesDeletesFilesAndChunks)
{
    // One byte more than a chunk makes two chunks per file, eight in all before the removal.
    for (const char *n : {"one", "two", "three", "keep"})
        mongo::uploadGridFSFile(*fx.client, "shop", localFile(n, randomBytes(mongo::kGridFSChunkSize + 1, 3)));
    ScopedScriptedPrompt p;
    page->open();
    ASSERT_EQ(page->grid()->rowCount(), 4);
    // In this mode each selectRow call adds its row; a mode that replaces the selection would
    // leave only row 2 selected.
    page->grid()->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int r = 0; r < 3; ++r) page->grid()->selectRow(r);
    // Only the first question gets a queued reply. The refusal must leave files and selection
    // alone, because the second removeSelected works on the same three rows and goes ahead on the
    // prompt's default reply.
    p.script.answers.push_back(Answer::No);
    page->removeSelected();
    EXPECT_EQ(count("fs.files"), 4);
    page->removeSelected();
    // One question for each call, not one for each of the three files.
    EXPECT_EQ(p.script.texts(PromptKind::Question).size(), 2);
    EXPECT_EQ(names(page->grid()), QStringList{QString::fromStdString(tmp.file("keep"))});
    EXPECT_EQ(count("fs.files"), 1);
    EXPECT_EQ(count("fs.chunks"), 2); // the kept file's two chunks only
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(GridFSPageTest, OpeningSavesIntoTheDataFolderAndOpensOnlyWhenConfirmed)
{
    QStringList opened;
    // The opener is shared beyond this test and holds a reference to the local list, so it has to
    // be reset before the list goes out of scope. No ASSERT stands in between that could skip the
    // reset.
    mongo::setFileOpener([&](const QString &path) {
        opened << path;
        return true;
    });
    mongo::uploadGridFSFile(*fx.client, "shop", localFile("report.txt", "contents"));
    ScopedScriptedPrompt p;
    page->open();
    page->grid()->setCurrentCell(0, 0);
    p.script.answers = {Answer::No, Answer::Yes};
    page->openFile();
    // The stored name is a full path, yet only its last part, report.txt, is used below the data
    // folder.
    const QString saved = getAppDataDir() + "data/report.txt";
    EXPECT_EQ(kelvara::test::readFile(saved.toStdString()), "contents");
    // The file is saved before the question counts: after No the copy exists and nothing was
    // opened.
    EXPECT_TRUE(opened.isEmpty());
    page->openFile();
    EXPECT_EQ(opened, QStringList{saved});
    mongo::setFileOpener({});
}

TEST_F(GridFSPageTest, AFileWithAMissingChunkIsReportedAndNotWritten)
{
    mongo::uploadGridFSFile(*fx.client, "shop", localFile("broken.bin", randomBytes(2 * mongo::kGridFSChunkSize, 5)));
    // The file has exactly the chunks 0 and 1. Without chunk 1 the first half can still be read,
    // so the loss shows only after good data has arrived.
    fx.client->database("shop").collection("fs.chunks").deleteOne(json(R"({"n": 1})"));
    ScopedScriptedPrompt p;
    page->open();
    page->grid()->setCurrentCell(0, 0);
    const std::string target = tmp.file("out.bin");
    p.script.fileNames.push_back(QString::fromStdString(target));
    page->saveFile();
    EXPECT_EQ(p.script.errors().size(), 1);
    // Not even the readable first chunk may be left behind as a file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
}

TEST_F(GridFSPageTest, CommandsNeedASelectedDatabase)
{
    ScopedScriptedPrompt p;
    for (QAction *a : w->commands())
        if (a->text() == "Manage GridFS Files") a->trigger();
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    // Index -1 clears the choice in the combo box. list and addFiles must then each report it
    // once, which gives the same message twice.
    w->databaseBox()->setCurrentIndex(-1);
    page->list();
    page->addFiles();
    EXPECT_EQ(p.script.errors(), (QStringList{"MongoDB database is not selected.", "MongoDB database is not selected."}));
    w->findChild<MongoDBAdmin *>()->closePages();
    EXPECT_FALSE(w->pages()->isTabVisible(w->pages()->indexOf(page->page())));
}

// Opening a GridFS node of the tree opens the window on its database's GridFS page.
TEST_F(GridFSPageTest, AGridFSNodeOpensTheWindowOnTheGridFSPage)
{
    mongo::uploadGridFSFile(*fx.client, "shop", localFile("report.txt", "quarterly"));
    DatabaseTreeModel &tree = fx.main->tree();
    const QModelIndex shop = tree.index(0, 0, fx.db);
    const QModelIndex fs = tree.addObject(shop, "GridFS", "GridFS", "shop", "GridFS");
    fx.main->openObject(fs);
    // subWindowList is in order of creation by default, so the last entry is the window that
    // openObject has just made.
    auto *opened = qobject_cast<MongoDBView *>(fx.main->mdiArea()->subWindowList().last()->widget());
    ASSERT_NE(opened, nullptr);
    // The node must get a window of its own instead of turning the fixture's window to another
    // page.
    ASSERT_NE(opened, w);
    auto *gridFS = opened->findChild<MongoDBGridFSPage *>();
    EXPECT_EQ(opened->databaseBox()->currentText(), "shop");
    EXPECT_EQ(opened->pages()->currentWidget(), gridFS->page());
    EXPECT_TRUE(opened->pages()->isTabVisible(opened->pages()->indexOf(gridFS->page())));
    EXPECT_EQ(names(gridFS->grid()), QStringList{QString::fromStdString(tmp.file("report.txt"))});
}

} // namespace
