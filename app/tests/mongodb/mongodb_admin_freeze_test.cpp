// The MongoDB window's administration pages, file transfers and copy while
// the server has stopped answering (its process paused for 3 s): each waits
// off the GUI thread behind the progress dialog and completes once the server
// is back; Cancel ends it at once, says what it left, and the window works on.
#include "common/core/document_file.h"
#include "common/core/prompt.h"
#include "common/mongo/gridfs.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_admin.h"
#include "mongodb/browser/mongodb_copy_page.h"
#include "mongodb/browser/mongodb_gridfs_page.h"
#include "mongodb/browser/mongodb_users.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <ostream>
#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::testing::fileObjects;
using mongo::testing::json;

namespace {

// Runs each administration command of the window against a stopped server, once waiting for the
// server to resume and once cancelled meanwhile. A row of kAdminCases supplies the callbacks, and
// the parameterised test drives them in a fixed order: prepare while the server still answers, run
// while it is stopped, then expectDone or expectCancelled depending on the action. The callbacks
// capture nothing, so what one of them leaves for the next goes through AdminWindow, which refers
// to the fixture and its temporary directory and holds the opened window and a file path. Messages
// are judged through the scripted prompt, which is cleared between prepare and run.
struct AdminWindow {
    kelvara::testing::MongoWindowFixture &fx;
    test::TempDir &tmp;
    MongoDBView *w = nullptr;
    // Set by the prepare callbacks that work on a file and read again by their later callbacks; it
    // stays empty in the other cases.
    QString file;
    MongoDBAdmin *admin() const { return w->findChild<MongoDBAdmin *>(); }
    void click(const char *name) const
    {
        // The assertion leaves only this helper when the button is missing; the caller goes on,
        // with the failure recorded.
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        b->click(); // returns once the command is over
    }
    // A closed page keeps its tab and is merely hidden, so visibility is tested here and not
    // presence. A widget that is no page has index -1, for which Qt answers false.
    bool pageShown(QWidget *page) const { return w->pages()->isTabVisible(w->pages()->indexOf(page)); }
    // Read on a client of its own: a cancel interrupts the window's.
    int64_t count(const char *coll)
    {
        mongo::MongoClient c(fx.peer.options());
        return c.database("shop").collection(coll).count(json("{}"));
    }
};

QStringList rowTexts(const QTableWidget *g, int column)
{
    // Needs an item in each cell of the column, because the pointer is used without a null check.
    QStringList out;
    for (int r = 0; r < g->rowCount(); ++r) out << g->item(r, column)->text();
    return out;
}

// One command of the window: what it needs first, the command itself (a
// click that returns once it is over), what it left once the server came
// back, a status text its progress dialog shows while the server is stopped,
// and what it left when the user cancelled it.
struct AdminFreezeCase {
    // Points to a string literal, so copies of the row made for the test parameters stay valid.
    const char *name;
    std::function<void(AdminWindow &, ScriptedPrompt &)> prepare;
    // Must not return before the command has ended, since the checks read its results straight
    // afterwards.
    std::function<void(AdminWindow &)> run;
    std::function<void(AdminWindow &, const ScriptedPrompt &)> expectDone;
    // Compared with whole recorded texts, so it has to be the complete line, counter included, and
    // not a part of it.
    QString dialogText;
    std::function<void(AdminWindow &, const ScriptedPrompt &)> expectCancelled;
};

// GoogleTest finds this function by argument-dependent lookup and shows the case by name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const AdminFreezeCase &c, std::ostream *os) { *os << c.name; }

const AdminFreezeCase kAdminCases[] = {
    {"IndexPage",
     [](AdminWindow &x, ScriptedPrompt &) {
         // Made before the server stops, so that the listing has an index to show besides the
         // default one.
         x.fx.client->database("shop").runCommandChecked(
             json(R"({"createIndexes": "items", "indexes": [{"key": {"city": 1}, "name": "city_1"}]})"));
     },
     [](AdminWindow &x) { x.click("bIndexes"); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         EXPECT_TRUE(x.pageShown(x.admin()->indexPage()));
         // The server holds two indexes, _id_ and city_1; the page leaves out the default one.
         ASSERT_EQ(x.admin()->indexBox()->count(), 1);
         EXPECT_EQ(x.admin()->indexBox()->itemText(0), "city_1");
         EXPECT_EQ(x.admin()->indexBox()->itemData(0).toString(), R"({ "city" : 1 })");
         EXPECT_TRUE(x.admin()->keyNameChoices().contains("nested")) << x.admin()->keyNameChoices().join(",").toStdString();
     },
     QStringLiteral("Command Progress :: listIndexes"),
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         EXPECT_FALSE(x.pageShown(x.admin()->indexPage())) << "a cancelled listing shows no half-filled page";
         EXPECT_EQ(x.admin()->indexBox()->count(), 0);
     }},
    {"CollectionExport",
     [](AdminWindow &x, ScriptedPrompt &) {
         x.file = QString::fromStdString(x.tmp.file("items.jsn"));
         // The popup is opened and filled in while the server answers, which leaves only the
         // confirming click for the frozen part.
         x.w->openExportPopup();
         x.w->exportAllAttributesBox()->setChecked(true);
         x.w->exportFileEdit()->setText(x.file);
     },
     [](AdminWindow &x) { x.w->exportPopup()->click(1); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         const std::vector<Json> docs = fileObjects(x.file);
         // The window was opened with a limit of 100 rows, so 250 objects show that the export
         // reads the whole collection and not the rows on display.
         ASSERT_EQ(docs.size(), 250u);
         // Numbering starts at 0, so the last of 250 documents holds 249; this also pins the order
         // of the export.
         EXPECT_EQ(docs[249]["n"], 249);
     },
     QStringLiteral("Export Progress :: 0 documents exported."),
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         EXPECT_FALSE(QFile::exists(x.file)) << "nothing was read, so no file is written";
     }},
    {"JsonImport",
     [](AdminWindow &x, ScriptedPrompt &p) {
         x.file = QString::fromStdString(x.tmp.file("in.jsn"));
         // One object per line; these three bring the collection from 250 to 253 documents.
         test::writeFile(x.file.toStdString(), "{\"n\": 1000}\n{\"n\": 1001}\n{\"n\": 1002}\n");
         p.fileNames.push_back(x.file);
     },
     [](AdminWindow &x) { x.click("bLoadFromJson"); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_EQ(p.texts(PromptKind::Information), QStringList{"3 objects have been imported to the collection items"});
         EXPECT_EQ(x.count("items"), 253);
     },
     QStringLiteral("Import Progress :: 0 documents imported."),
     [](AdminWindow &, const ScriptedPrompt &p) {
         // The request was on its way to the stopped server: the count is what the
         // server confirmed, and the message says the rest is in doubt.
         const QStringList info = p.texts(PromptKind::Information);
         // Fatal on purpose: info[0] is read next and would be out of range on an empty list.
         ASSERT_EQ(info.size(), 1);
         EXPECT_TRUE(info[0].startsWith("The import was cancelled: 0 objects have been imported to the collection items"))
             << info[0].toStdString();
         EXPECT_TRUE(info[0].endsWith("whether the server stored its documents is not known.")) << info[0].toStdString();
         // A cancel by the user is reported as information and must not appear among the errors as
         // well.
         EXPECT_TRUE(p.errors().isEmpty()) << p.errors().join(" | ").toStdString();
     }},
    {"CollectionCopy",
     [](AdminWindow &x, ScriptedPrompt &) {
         MongoDBCopyPage *page = x.w->copyPage();
         page->open();
         QWidget *pg = page->page();
         auto *conn = pg->findChild<QComboBox *>("cbTargetConn");
         auto *db = pg->findChild<QComboBox *>("cbTargetDB");
         auto *coll = pg->findChild<QComboBox *>("cbTargetCollection");
         // Setting the index from code does not emit the combo box's activated signal, so the
         // change handlers are called by hand. The connection comes before the database, as each
         // choice depends on the one before it.
         conn->setCurrentIndex(conn->findText("Local shop"));
         page->targetConnChanged();
         db->setCurrentIndex(db->findText("shop"));
         page->targetDBChanged();
         coll->setEditText("copied");
     },
     [](AdminWindow &x) { x.click("bStartCopy"); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_EQ(p.texts(PromptKind::Information), QStringList{"250 documents have been successfully copied."});
         EXPECT_EQ(x.count("copied"), 250);
     },
     QStringLiteral("Copy Progress :: 0 documents copied."),
     [](AdminWindow &x, const ScriptedPrompt &p) {
         // Cancelled while the target logged in: nothing was sent.
         EXPECT_EQ(p.texts(PromptKind::Question), QStringList{"Are you sure to start data copy?"});
         EXPECT_TRUE(p.texts(PromptKind::Information).isEmpty());
         EXPECT_TRUE(p.errors().isEmpty()) << p.errors().join(" | ").toStdString();
         EXPECT_EQ(x.count("copied"), 0);
     }},
    {"GridFSList",
     [](AdminWindow &x, ScriptedPrompt &) {
         for (const char *n : {"a.txt", "b.txt", "c.txt"}) {
             test::writeFile(x.tmp.file(n), n);
             // The local path is passed on upload, and the names listed later may carry its
             // directories.
             mongo::uploadGridFSFile(*x.fx.client, "shop", QString::fromStdString(x.tmp.file(n)));
         }
     },
     [](AdminWindow &x) { x.click("bGridFS"); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         QTableWidget *g = x.admin()->gridFSPage()->grid();
         QStringList names = rowTexts(g, 0);
         // Keeps the part after the last slash, so "/tmp/x/a.txt" becomes "a.txt"; sorting
         // afterwards makes the check independent of the listing's order.
         for (QString &n : names) n = n.section('/', -1);
         names.sort();
         EXPECT_EQ(names, (QStringList{"a.txt", "b.txt", "c.txt"}));
     },
     QStringLiteral("Load Progress :: GridFS"),
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         EXPECT_EQ(x.admin()->gridFSPage()->grid()->rowCount(), 0);
     }},
    {"UsersAndRoles",
     [](AdminWindow &x, ScriptedPrompt &) {
         x.fx.client->database("shop").runCommandChecked(json(R"({"createUser": "ann", "pwd": "x", "roles": [{"role": "read", "db": "shop"}]})"));
     },
     [](AdminWindow &x) { x.click("bManageUsers"); },
     [](AdminWindow &x, const ScriptedPrompt &p) {
         EXPECT_TRUE(p.messages.empty());
         MongoDBUsersPage *page = x.admin()->usersPage();
         // The user list must match exactly, while for the roles it is enough that "read" is among
         // them.
         EXPECT_EQ(rowTexts(page->usersGrid(), MongoDBUsersPage::UserName), QStringList{"ann"});
         EXPECT_TRUE(rowTexts(page->rolesGrid(), MongoDBUsersPage::RoleName).contains("read"));
     },
     QStringLiteral("Command Progress :: usersInfo"),
     [](AdminWindow &x, const ScriptedPrompt &p) {
         // The roles are not asked for once the users' listing was cancelled.
         EXPECT_EQ(p.texts(PromptKind::Warning),
                   QStringList{"The command usersInfo was cancelled before the server answered: whether it took effect is not known."});
         MongoDBUsersPage *page = x.admin()->usersPage();
         EXPECT_EQ(page->usersGrid()->rowCount(), 0);
         EXPECT_EQ(page->rolesGrid()->rowCount(), 0);
     }},
};

// Members are destroyed in reverse order: the scripted prompt goes first, then the temporary
// directory, and the window with its server last.
class MongoDBAdminFreezeTest : public ::testing::TestWithParam<std::tuple<AdminFreezeCase, test::FreezeAction>> {
protected:
    kelvara::testing::MongoWindowFixture fx;
    test::TempDir tmp;
    ScopedScriptedPrompt prompt;
};

TEST_P(MongoDBAdminFreezeTest, TheCommandWaitsOffTheGuiThread)
{
    const auto &[c, action] = GetParam();
    AdminWindow x{fx, tmp, nullptr, QString()};
    x.w = fx.openCollection("items", 100);
    ASSERT_NE(x.w, nullptr);
    c.prepare(x, prompt.script);
    // A failed ASSERT inside a callback returns from that callback only, so the test has to ask
    // for it before it goes on to stop the server.
    if (::testing::Test::HasFatalFailure()) return;
    // Drops what prepare caused, so that the expectations see the messages of the command alone.
    prompt.script.clear();

    const test::FreezeReport r = test::runWithServerStopped(fx.peer.process.pid(), [&] { c.run(x); }, action);
    test::expectNoFreeze(r);
    EXPECT_TRUE(r.dialogTexts.contains(c.dialogText)) << r.dialogTexts.join(" | ").toStdString();
    // Holds for both actions: whatever was disabled while the command waited must be usable again
    // once it is over.
    EXPECT_TRUE(fx.main->isEnabled());
    EXPECT_TRUE(x.w->isEnabled());

    if (action == test::FreezeAction::WaitForResume) {
        // Without this a command that never asked the server would pass, as it would finish
        // without any freeze.
        EXPECT_FALSE(r.endedWhileStopped) << "the command did not wait for the server";
        c.expectDone(x, prompt.script);
        return;
    }
    test::expectCancelledAtOnce(r);
    c.expectCancelled(x, prompt.script);
    // The window works on: the next refresh reads the collection again.
    QTest::mouseClick(x.w->refreshButton(), Qt::LeftButton);
    // The row limit given to openCollection caps the view at 100 of the 250 documents.
    EXPECT_EQ(x.w->viewModel()->rowCount(), 100);
}

// Combines the six rows with both actions, which gives twelve tests; a new row is picked up by
// both without further changes.
INSTANTIATE_TEST_SUITE_P(Commands, MongoDBAdminFreezeTest,
                         ::testing::Combine(::testing::ValuesIn(kAdminCases),
                                            ::testing::Values(test::FreezeAction::WaitForResume,
                                                              test::FreezeAction::CancelWhileStopped)),
                         test::freezeCaseName<AdminFreezeCase>);

} // namespace
