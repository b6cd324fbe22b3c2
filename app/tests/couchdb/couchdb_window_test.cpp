// The CouchDB window driven as a user drives it, against pouchdb-server:
// opening from the tree, paging, map functions, posting, attachments,
// administration, JSON files and copying to another server.
#include "common/core/json_cell.h"
#include "common/gui/app_icons.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/gui/button_popup.h"
#include "common/gui/cell_popup.h"
#include "common/gui/data_grid.h"
#include "common/gui/grid_export.h"
#include "common/gui/json_viewer.h"
#include "common/viewwindow/copy_page.h"
#include "common/viewwindow/object_export_popup.h"
#include "app/tests/couchdb/couchdb_window_fixture.h"
#include "documentstores/couchdb/tests/scripted_couch.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/tests/small_screen_fit.h"
#include "common/core/document_file.h"
#include "tests/support/grid_exports.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_sheet.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <array>
#include <map>
#include <ostream>

using namespace kelvara;
using namespace kelvara::test;
using gui::GridModel;
using gui::GridRow;

namespace {

// The ids are padded to three digits so that the server's id order is also the numeric order: d002
// comes before d010. This holds up to n = 1000; with more documents "d1000" would sort before
// "d101", and a test comparing row i with document i would fail.
Json numbered(int n)
{
    Json docs = Json::array();
    for (int i = 0; i < n; ++i)
        docs.push_back({{"_id", QString::asprintf("d%03d", i).toStdString()}, {"n", i}, {"name", "name " + std::to_string(i)}});
    return docs;
}

class CouchWindow : public CouchWindowTest {
protected:
    QString status(CouchDBView *w) { return w->statusText(); }
    // Adds a document through the JSON view's "Add JSON" on the view page.
    void addByJsonView(CouchDBView *w, const Json &doc)
    {
        // The hook takes the place of showing the dialog, so it has to be set before the click. It
        // stays set afterwards: a later JSON view runs it again unless the test puts another in
        // its place. The document is captured by value because the hook outlives this call.
        w->runViewer = [doc](gui::JsonViewerDialog &d) {
            d.memo()->setPlainText(QString::fromStdString(doc.dump()));
            d.showTextPage();
            d.okClicked();
            return true;
        };
        button(w, "bAddJSON")->click();
    }
};

// Loads 250 documents with a page size of 100, so the three ways of loading each leave a different
// count: 100 after opening, 200 after the next page, 250 after the jump to the end.
TEST_F(CouchWindow, OpensFromTheTreeAndPagesTo100Then200ThenAll)
{
    const QString db = makeDatabase(numbered(250));
    // A second, empty database gives the window's list more than one entry, so the check of the
    // current text below shows that the double-clicked one was picked.
    makeDatabase({}, "_other");
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // The status each load leaves; focusing a row afterwards shows the selection instead.
    QStringList statuses;
    // Connected after open has returned, so the first page's status is not in the list; that one
    // is checked directly below.
    QObject::connect(w, &ViewWindow::loaded, [&] { statuses << w->statusText(); });
    EXPECT_EQ(w->windowTitle(), "CouchDB :: Local couch");
    // Its tab shows the picture of its database's node in the tree.
    EXPECT_EQ(w->windowIcon().cacheKey(), gui::databaseKindIcon(QStringLiteral("CouchDB")).cacheKey());
    EXPECT_EQ(w->databaseBox()->currentText(), db);
    // findText gives -1 for a missing entry: the server's own databases are not offered in the
    // window's list.
    EXPECT_EQ(w->databaseBox()->findText("_users"), -1);
    EXPECT_EQ(w->databaseBox()->findText("_replicator"), -1);
    EXPECT_EQ(w->headerCaption()->text(), "CouchDB :: " + db + " (127.0.0.1:" + QString::number(server().port()) + ")");
    // The total is the database's document count, not the page's.
    EXPECT_EQ(status(w), "Database Status :: 100 of total 250 documents loaded. ");
    GridModel *m = w->viewModel();
    EXPECT_EQ(m->rowCount(), 100);

    // ">>" past the last row reads the next page.
    w->viewGrid()->focusRow(m->rowOfView(m->rowCount() - 1));
    // The next page adds rows 101 to 200 to the grid, and the jump to the end then reads the
    // remaining 50. Neither replaces the rows already there, which the loop over all 250 ids below
    // confirms.
    button(w, "bNextPage")->click();
    button(w, "bLast")->click();
    EXPECT_EQ(statuses, QStringList({"Database Status :: 200 of total 250 documents loaded. ",
                                     "Database Status :: 250 of total 250 documents loaded. "}));
    // The jump to the end also moves the focus, so by now the label tells of the selected row.
    // This is why the load statuses were collected from the signal.
    EXPECT_EQ(status(w), "Selected :: 1 of total 250");
    ASSERT_EQ(m->rowCount(), 250);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(m->value(m->rowOfView(i), gui::getColIndexByName(*m, "_id")).toString(), QString::asprintf("d%03d", i));
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    // The character "0" follows "/" in ASCII, so the range from "_design/" to "_design0" holds
    // every design document. An empty answer means that paging the documents left no design
    // document behind.
    EXPECT_TRUE(get("/" + db + "/_all_docs?startkey=%22_design/%22&endkey=%22_design0%22")["rows"].empty());

    // Refresh starts over with one page; a row limit of 0 reads everything at once.
    w->setRowLimit(0);
    button(w, "bRefresh")->click();
    EXPECT_EQ(statuses.last(), "Database Status :: 250 of total 250 documents loaded. ");
}

// "all" after the first page crosses several batches of 1,000 (the least a
// batch of "all" reads) and the design document's ids between the two key
// ranges the documents are read in: ids of capitals sort before "_design/",
// small letters after it.  Every document comes once, in id order, none of
// the design document.
TEST_F(CouchWindow, AllAcrossSeveralBatchesAndTheDesignDocumentsGivesEveryDocumentOnceInOrder)
{
    Json docs = Json::array();
    QStringList ids;
    // The capitals' ids are listed first because "K" (0x4B) sorts before "_" (0x5F) and "k" (0x6B)
    // after it. With 1,200 ids on one side and 1,300 on the other, each key range is longer than
    // one batch of 1,000.
    for (int i = 0; i < 1200; ++i)
        ids << QString::asprintf("K%04d", i);
    for (int i = 0; i < 1300; ++i)
        ids << QString::asprintf("k%04d", i);
    for (const QString &id : ids)
        docs.push_back({{"_id", id.toStdString()}, {"n", 1}});
    // The design document is left out of ids on purpose: it is stored, but it must not turn up
    // among the rows.
    docs.push_back({{"_id", "_design/middle"}, {"views", {{"v", {{"map", "function (doc) { emit(doc._id, 1); }"}}}}}});
    const QString db = makeDatabase(docs);
    // Makes sure the design document really lies between the two ranges; without it the test would
    // pass with nothing to skip.
    ASSERT_EQ(get("/" + db + "/_all_docs?startkey=%22_design/%22&endkey=%22_design0%22")["rows"].size(), 1u);
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    QStringList statuses;
    QObject::connect(w, &ViewWindow::loaded, [&] { statuses << w->statusText(); });
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100);
    button(w, "bLast")->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const int idColumn = gui::getColIndexByName(*m, "_id");
    QStringList read;
    for (int i = 0; i < m->rowCount(); ++i)
        read << m->value(m->rowOfView(i), idColumn).toString();
    EXPECT_EQ(read.size(), ids.size());
    // ids is in the expected order, so this one comparison catches a lost document, one read twice
    // at a batch border, a wrong order and a design document among the rows.
    EXPECT_EQ(read, ids);
    // The database holds 2,501 documents, but the design document is not counted, so the total is
    // 2500. The list has a single entry: the batches together report one load.
    EXPECT_EQ(statuses, QStringList({"Database Status :: 2500 of total 2500 documents loaded. "}));
}

// The function is typed key by key and must reach the server with its quotes and its line break
// intact. Documents "a" and "c" match it, "b" does not.
TEST_F(CouchWindow, UserMapFunctionWithAQuoteAndTwoLines)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "t": "say \"hi\"", "n": 1},
                                                    {"_id": "b", "t": "no", "n": 2}, {"_id": "c", "t": "say \"hi\"", "n": 3}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    w->queryEditor()->clear();
    // This line ends in a line comment. If the Return typed next were lost on the way to the
    // server, the rest of the function would become part of the comment and could not run.
    QTest::keyClicks(w->queryEditor(), "function(doc) { // only \"hi\"");
    QTest::keyClick(w->queryEditor(), Qt::Key_Return);
    // After the C++ escapes are resolved, the text typed is: if (doc.t == "say \"hi\"")
    // emit(doc.n, doc); }
    QTest::keyClicks(w->queryEditor(), "if (doc.t == \"say \\\"hi\\\"\") emit(doc.n, doc); }");
    // The emitted keys are 1 for "a" and 3 for "c"; in descending order "c" with key 3 has to be
    // the first row.
    QTest::keyClicks(w->parametersEdit(), "descending=true");
    // F8 is pressed in the editor, so this also covers running the function from the keyboard and
    // the switch to the query page that follows.
    QTest::keyClick(w->queryEditor(), Qt::Key_F8);
    EXPECT_EQ(w->pages()->currentWidget(), w->queryPage());
    GridModel *q = w->queryModel();
    ASSERT_EQ(q->rowCount(), 2) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(cellText(q->value(q->rowOfView(0), gui::getColIndexByName(*q, "_id"))), "c");
    EXPECT_EQ(cellText(q->value(q->rowOfView(0), gui::getColIndexByName(*q, "key"))), "3");
    EXPECT_EQ(status(w), "Database Status :: 2 of total 2 documents loaded. ");

    // A map function the server cannot run loads nothing (pouchdb-server answers
    // with no rows; CouchDB itself with an error, which is shown).
    w->queryEditor()->setPlainText("function(doc) { emit(doc._id, doc); ");
    button(w, "bRun")->click();
    EXPECT_EQ(q->rowCount(), 0);
}

// The second post goes out with the revision the first one got back. Had the grid kept the
// revision it loaded, the server would refuse the second write as a conflict.
TEST_F(CouchWindow, EditPostedTwiceInARowMeetsNoConflict)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "name": "  kept \"as is\" ", "n": 1, "ok": true}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    typeInto(w->viewGrid(), "a", "n", "2");
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Question).last(), "Are you sure to post data changes to the current database?");
    // With the change stored nothing is pending, so the button is disabled until the next edit.
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    typeInto(w->viewGrid(), "a", "n", "3");
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const Json stored = get("/" + db + "/a");
    EXPECT_EQ(stored["n"], 3);
    // The name was not edited. Its leading blanks, trailing blank and quotes show that a post
    // sends back untouched values unaltered.
    EXPECT_EQ(stored["name"], "  kept \"as is\" ");
    EXPECT_EQ(stored["ok"], true);
    // The document was created as revision 1 and each of the two posts adds one, so it now stands
    // at 3. A higher number would mean a write too many.
    EXPECT_TRUE(QString::fromStdString(stored["_rev"].get<std::string>()).startsWith("3-"));
    // The grid's _rev cell has followed the server, so that a third edit could be posted as well.
    EXPECT_EQ(cell(*w->viewModel(), "a", "_rev").toStdString(), stored["_rev"].get<std::string>());
}

// A posted edit shows in the grid's exports as the database holds it, as an
// export after a Refresh does: a number typed over a number is a number, a
// boolean a boolean (a cell of the workbook of its kind), text stays text.
TEST_F(CouchWindow, ExportsAfterAPostShowWhatTheDatabaseHoldsAsAfterARefresh)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "qty": 5, "price": 2.25, "ok": false, "note": "x"},
                                                    {"_id": "b", "qty": 7, "price": 1.5, "ok": true, "note": "y"}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    typeInto(g, "a", "qty", "3");
    typeInto(g, "a", "price", "2.5");
    typeInto(g, "a", "ok", "true");
    // A text column gets digits here, to show that the kind is decided by the column's values and
    // not by how the typed text reads.
    typeInto(g, "a", "note", "42");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();

    // Writes the same grid to a JSON file and a workbook under the given name. It runs once with
    // the typed values still in the grid and once after a Refresh, and the two results are then
    // compared.
    const auto exportBoth = [&](const std::string &name) {
        prompt.script.answers.push_back(Answer::Yes); // with _id and _rev
        test::exportGridJson(prompt.script, g, QString::fromStdString(dirs.path() + "/" + name + ".jsn"));
        test::exportGridExcel(prompt.script, g, QString::fromStdString(dirs.path() + "/" + name + ".xlsx"));
    };
    const auto documents = [&](const std::string &name) {
        // Keyed by _id, so the order of the documents in the file plays no part in the comparison.
        // A file that cannot be opened, or that stops being readable, simply gives fewer entries.
        std::map<std::string, Json> out;
        JsonDocumentReader reader(QString::fromStdString(dirs.path() + "/" + name + ".jsn"));
        Json o;
        if (reader.open())
            while (reader.next(o) == JsonDocumentReader::Status::Document) out[o.value("_id", "")] = o;
        return out;
    };
    const auto sheet = [&](const std::string &name) {
        return test::workbookRows(test::workbookCells(QString::fromStdString(dirs.path() + "/" + name + ".xlsx")), "_id");
    };
    exportBoth("posted");
    // Refresh reads the rows from the server again, so the second export has nothing of what was
    // typed and serves as the reference.
    button(w, "bRefresh")->click();
    exportBoth("refreshed");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const auto posted = documents("posted");
    // Checked before the comparison, because two empty maps would also be equal and would hide an
    // export that wrote nothing.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted, documents("refreshed"));
    EXPECT_EQ(posted.at("a")["qty"], 3);
    EXPECT_EQ(posted.at("a")["ok"], true);
    EXPECT_EQ(posted.at("a")["note"], "42");
    const auto postedSheet = sheet("posted");
    ASSERT_EQ(postedSheet.size(), 2);
    EXPECT_EQ(postedSheet, sheet("refreshed"));
    // Cells can show the same text and still differ in kind, so the number and boolean flags of
    // the workbook's cells are checked separately.
    EXPECT_TRUE(postedSheet.value("a").value("qty").number);
    EXPECT_TRUE(postedSheet.value("a").value("ok").boolean);
}

TEST_F(CouchWindow, ConflictOnPostIsNamedAndTheRowStaysMarked)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "v": 1}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    // Another client's write: the document is fetched with its current revision and stored with v
    // = 50. The server then holds revision 2 while the open grid still holds revision 1, so the
    // post further down must be refused.
    Json other = get("/" + db + "/a");
    other["v"] = 50;
    send(HttpMethod::Put, "/" + db + "/a", QByteArray::fromStdString(other.dump()));
    typeInto(w->viewGrid(), "a", "v", "2");
    post(w, w->viewGrid());
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Data change error: Error: conflict. Reason: Document update conflict\n"
                                                     "the document \"a\" was changed on the server"));
    // The refused post has not overwritten the other client's value.
    EXPECT_EQ(get("/" + db + "/a")["v"], 50);
    // The typed value stays pending in the grid. The row keeps its mark and the button stays
    // enabled, so the user's edit is not lost with the refusal.
    EXPECT_EQ(w->viewModel()->rowStatus(row(*w->viewModel(), "a")), gui::kStatusChanged);
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());
    EXPECT_TRUE(w->isEnabled());
}

// CouchDB drops an attachment that a new revision of its document does not mention. An edit of the
// title alone therefore has to carry both attachments along.
TEST_F(CouchWindow, TwoAttachmentsSurviveAnEditOfAnotherField)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "doc", "title": "old"}])"));
    QByteArray one, two;
    // Both sequences run through all 256 byte values, zero included, since 13 and 256 have no
    // common factor. They differ from each other, so a mix-up of the two attachments would show as
    // well.
    for (int i = 0; i < 3000; ++i) {
        one.append(char(i % 256));
        two.append(char((i * 13) % 256));
    }
    putAttachment(db, "doc", "one.bin", one, "application/x-one");
    putAttachment(db, "doc", "two.bin", two, "application/x-two");
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    // An attachment has a column of its own in the grid, named after it.
    EXPECT_GE(gui::getColIndexByName(*w->viewModel(), "one.bin"), 0);
    typeInto(w->viewGrid(), "doc", "title", "new");
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(get("/" + db + "/doc")["title"], "new");
    // Compared byte for byte, because an attachment that was still listed but cut short or altered
    // would pass a check of its name.
    EXPECT_EQ(getBytes("/" + db + "/doc/one.bin"), one);
    EXPECT_EQ(getBytes("/" + db + "/doc/two.bin"), two);
}

// One of a document's two attachments is replaced through the cell popup. The stored picture
// differs from the old one in colour and size, so it cannot be mistaken for the one loaded at the
// start.
TEST_F(CouchWindow, AttachmentReplacedByAPictureFile)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "p", "x": 1}])"));
    putAttachment(db, "p", "photo", pngBytes(Qt::red), "image/png");
    putAttachment(db, "p", "other.txt", "stays", "text/plain");
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    g->setFocus();
    g->focusRow(row(*m, "p"), gui::getColIndexByName(*m, "photo"));
    g->openCellPopup();
    gui::CellPopup *popup = g->popup();
    ASSERT_TRUE(popup->isVisible());
    // The popup has chosen the picture page from the cell's content; the test did not select it.
    EXPECT_EQ(popup->activePage(), gui::CellPopup::Page::Picture);
    const QByteArray blue = pngBytes(Qt::blue, 24);
    writeFile(dirs.path() + "/blue.png", blue.toStdString());
    // The file name is queued before loadClicked, which asks the prompt for it.
    prompt.script.fileNames.push_back(QString::fromStdString(dirs.path() + "/blue.png"));
    popup->loadClicked();
    popup->hide();
    // Loading the file already counts as an edit of the row; nothing is sent to the server until
    // the post below.
    EXPECT_EQ(m->rowStatus(row(*m, "p")), gui::kStatusChanged);
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const QByteArray stored = getBytes("/" + db + "/p/photo");
    QImage image;
    ASSERT_TRUE(image.loadFromData(stored));
    EXPECT_EQ(image.size(), QSize(24, 24));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(get("/" + db + "/p")["_attachments"]["photo"]["content_type"], "image/png");
    // The other attachment of the same document was not touched and has to survive the new
    // revision.
    EXPECT_EQ(getBytes("/" + db + "/p/other.txt"), "stays");
}

// A changed document and a new one go out in a single post: "a" is edited through the JSON view of
// its row, "b" is added through the button.
TEST_F(CouchWindow, JsonViewEditKeepsUntouchedValuesAndAddsDocuments)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "name": "  padded ", "n": 1, "ok": false}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    w->viewGrid()->focusRow(row(*m, "a"));
    // Works on the text the viewer was filled with, so the members the hook leaves alone travel
    // through the dialog as text and back into the row.
    w->runViewer = [](gui::JsonViewerDialog &d) {
        Json doc = Json::parse(d.memo()->toPlainText().toStdString());
        doc["n"] = 5;
        d.memo()->setPlainText(QString::fromStdString(doc.dump(2)));
        d.showTextPage();
        d.okClicked();
        return true;
    };
    // Opens the viewer on the focused row, which is why "a" is focused first. The hook above has
    // to be in place by then.
    w->jsonView(false);
    addByJsonView(w, Json::parse(R"({"_id": "b", "name": "new", "n": 7})"));
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const Json a = get("/" + db + "/a");
    // The two leading blanks and the trailing one have survived the way through the JSON text.
    EXPECT_EQ(a["name"], "  padded ");
    EXPECT_EQ(a["n"], 5);
    EXPECT_EQ(a["ok"], false);
    const Json b = get("/" + db + "/b");
    EXPECT_EQ(b["name"], "new");
    EXPECT_EQ(b["n"], 7);
}

// Takes one window through the life of a database: create, refuse two taken names, switch, clear,
// compact and drop. The steps build on each other, since the database created first is the one
// dropped at the end.
TEST_F(CouchWindow, CreateClearCompactAndDropDatabases)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a"}, {"_id": "b"}])"));
    const QString made = db + "_made";
    // Removes a database of this name should the server already have one; the reply does not
    // matter, as there is usually nothing to delete.
    send(HttpMethod::Delete, "/" + made);
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);

    button(w, "bCreateNewDB")->click();
    ASSERT_TRUE(w->createDatabasePopup()->isVisible());
    // The name is typed with a blank on either side. The message, the window's current database
    // and the server all have it without them.
    QTest::keyClicks(w->newDatabaseName(), " " + made + " ");
    w->createDatabasePopup()->button(1)->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "CouchDB database " + made + " has been created.");
    EXPECT_FALSE(w->createDatabasePopup()->isVisible());
    EXPECT_EQ(w->database(), made);
    EXPECT_TRUE(get("/" + made).contains("db_name"));
    EXPECT_EQ(status(w), "Database Status :: 0 of total 0 documents loaded. ");

    // A name the list has in another case is refused before the server is asked;
    // one the server has already is refused by it.
    button(w, "bCreateNewDB")->click();
    // The popup has stayed open with an error after this click, so the next name goes into the
    // same field.
    QTest::keyClicks(w->newDatabaseName(), made.toUpper());
    w->createDatabasePopup()->button(1)->click();
    EXPECT_EQ(prompt.script.errors().last(), "Database already exists.");
    EXPECT_TRUE(w->createDatabasePopup()->isVisible());
    // Created behind the window's back: its list does not know the name, so the check in the
    // window lets it through and the refusal comes from the server.
    send(HttpMethod::Put, "/" + made + "_taken");
    // setText replaces the refused name, where further key clicks would have been added to it.
    w->newDatabaseName()->setText(made + "_taken");
    w->createDatabasePopup()->button(1)->click();
    EXPECT_TRUE(prompt.script.errors().last().startsWith("Database creation failed: Error: file_exists."));
    w->createDatabasePopup()->button(0)->click();
    send(HttpMethod::Delete, "/" + made + "_taken");

    // Setting the index from code does not emit activated, which QComboBox sends for a choice by
    // the user. It is emitted by hand so that the window loads the chosen database.
    w->databaseBox()->setCurrentIndex(w->databaseBox()->findText(db));
    emit w->databaseBox()->activated(w->databaseBox()->currentIndex());
    EXPECT_EQ(w->viewModel()->rowCount(), 2);
    button(w, "bClearCouchDB")->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(),
              "Database " + db + " has been successfully cleared.\nThe server does not report the database's shards "
              "and replicas (q and n; CouchDB before 2.2 does not), so the new database has the server's defaults.");
    // The database answers with a document count, so the clear has left an empty database and not
    // a missing one.
    EXPECT_EQ(get("/" + db)["doc_count"], 0);
    EXPECT_EQ(w->viewModel()->rowCount(), 0);

    button(w, "bCompactDB")->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "Compact request has been sent to the database \"" + db + "\"");

    // The list keeps the name as it was typed, blanks and all.
    w->databaseBox()->setCurrentIndex(w->databaseBox()->findText(" " + made + " "));
    button(w, "bDropCouchDB")->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "Database has been successfully dropped.");
    // Asks for the trimmed name: the entry with the blanks stood for that database, and dropping
    // it has removed the right one.
    EXPECT_EQ(get("/" + made)["error"], "not_found");
    EXPECT_EQ(w->databaseBox()->findText(" " + made + " "), -1);
    // No other database is picked in place of the dropped one. The window is left without a
    // selection and without rows, the state the command below is tried in.
    EXPECT_EQ(w->databaseBox()->currentIndex(), -1);
    EXPECT_EQ(w->viewModel()->rowCount(), 0);

    // Without a database the row commands say so.
    prompt.script.clear();
    button(w, "bAddRow")->click();
    EXPECT_EQ(prompt.script.errors(), QStringList{"Database is not selected."});
}

// A clear makes the database again as CouchDB 3 reported it: partitioned,
// with its shard count, and with its members and admins.
TEST_F(CouchWindow, ClearOfAPartitionedDatabaseGivesAPartitionedDatabaseOfItsShardsAndSecurity)
{
    const CouchDb3Peer peer;
    // The database gets a partitioned layout and four shards, two properties that would be lost if
    // it were simply created anew by its name.
    ASSERT_EQ(peer.admin(HttpMethod::Put, "/sensors?partitioned=true&q=4").value("ok", false), true);
    // In a partitioned database an id has the form partition:key, so both documents belong to the
    // partition "t".
    for (const char *id : {"t:1", "t:2"})
        peer.admin(HttpMethod::Put, QStringLiteral("/sensors/") + id, R"({"celsius": 20.5})");
    peer.addMember("bob", "bob-pw", {"sensors"});
    // Kept from before the clear, so that the whole security object can be compared afterwards.
    // The check that follows makes sure the member is really in it.
    const Json security = peer.admin(HttpMethod::Get, "/sensors/_security");
    ASSERT_EQ(security["members"]["names"], Json::array({"bob"}));
    // Registered with the administrator's account, because deleting and creating a database needs
    // those rights.
    const QPersistentModelIndex srv =
        registerServer(QStringLiteral("Couch 3"), peer.url(), CouchDb3Peer::kAdmin, CouchDb3Peer::kAdminPassword);
    CouchDBView *w = open("sensors", 100, srv);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    ASSERT_EQ(w->viewModel()->rowCount(), 2);
    prompt.script.clear();

    QTest::mouseClick(button(w, "bClearCouchDB"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // The clear has nothing to warn of: the properties it read could be given to the new database.
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty())
        << prompt.script.texts(PromptKind::Warning).join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Database sensors has been successfully cleared."});
    const Json info = peer.admin(HttpMethod::Get, "/sensors");
    // The fallback of -1 keeps a reply without a document count from passing as an empty database.
    EXPECT_EQ(info.value("doc_count", -1), 0);
    EXPECT_EQ(info.value("props", Json()), Json({{"partitioned", true}}));
    EXPECT_EQ(info.value("cluster", Json::object()).value("q", 0), 4);
    // The names and roles of members and admins match those from before the clear, so bob still
    // has access to the new database.
    EXPECT_EQ(peer.admin(HttpMethod::Get, "/sensors/_security"), security);
    // Its ids must name their partition again.
    EXPECT_EQ(peer.admin(HttpMethod::Put, "/sensors/plain", R"({"n": 1})").value("error", ""), "illegal_docid");
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
}

// A round trip through a file: one database is exported, the file is imported into an empty one,
// and the two are compared. A broken file afterwards shows what an interrupted import leaves.
TEST_F(CouchWindow, JsonExportThenImportIntoAnEmptyDatabase)
{
    const QString source = makeDatabase(Json::parse(R"([{"_id": "a", "s": " x ", "n": 1.5, "o": {"k": [1]}},
                                                        {"_id": "b", "flag": true}])"),
                                        "_src");
    putAttachment(source, "a", "pic.png", pngBytes(Qt::green), "image/png");
    const QString target = makeDatabase({}, "_dst");
    CouchDBView *w = open(source);
    ASSERT_NE(w, nullptr);

    const QString file = QString::fromStdString(dirs.path() + "/export.jsn");
    button(w, "bSaveToJSON")->click();
    ObjectExportPopup *popup = w->exportPopup();
    ASSERT_TRUE(popup->isVisible());
    popup->fileEdit()->setText(file);
    // Button 1 starts the export with the file name set above.
    popup->button(1)->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(),
              "2 documents of the database " + source + " have been exported to the file " + file + ".");

    w->databaseBox()->setCurrentIndex(w->databaseBox()->findText(target));
    // The window's list may not offer the target. It is then given both names, so that the target
    // can be selected.
    if (w->databaseBox()->currentIndex() < 0) {
        w->setDatabases({source, target});
        w->selectDatabase(target);
    }
    // The import asks for its file through the prompt, so the name has to be queued before the
    // click.
    prompt.script.fileNames.push_back(file);
    button(w, "bLoadFromJson")->click();
    EXPECT_EQ(prompt.script.texts(PromptKind::Question).last(), "Are you sure to import data to the database " + target + " ?");
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "2 objects have been imported to the database " + target);
    const Json before = documents(source), after = documents(target);
    // The size is checked before the loop, which pairs the documents by position and relies on
    // both listings having the same order.
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        Json x = before[i], y = after[i];
        // The revision and the attachments' descriptions are made by the server and may differ
        // between the two databases. They are removed from the copies x and y; the attachment's
        // bytes are compared on their own below.
        for (Json *d : {&x, &y}) {
            d->erase("_rev");
            d->erase("_attachments");
        }
        EXPECT_EQ(x, y);
    }
    EXPECT_EQ(getBytes("/" + target + "/a/pic.png"), pngBytes(Qt::green));

    // A file that is not JSON, or breaks off, stops with the reason and the count.
    writeFile(dirs.path() + "/broken.jsn", "{\"_id\": \"c\"}\n{\"_id\": \"d\", broken}\n");
    // The first line of this file is a whole document and the second is not, so the import stops
    // with one document stored. It stays in the database, and the message says so with the count
    // 1.
    prompt.script.fileNames.push_back(QString::fromStdString(dirs.path() + "/broken.jsn"));
    button(w, "bLoadFromJson")->click();
    ASSERT_FALSE(prompt.script.errors().isEmpty());
    EXPECT_TRUE(prompt.script.errors().last().startsWith("Unable to parse text {\"_id\": \"d\", broken}..."));
    EXPECT_TRUE(prompt.script.errors().last().endsWith(
        "The import stopped there: 1 objects have been imported to the database " + target + " before it."));
    EXPECT_TRUE(w->isEnabled());
}

// Names are data: a database name with "+", "$", "()" and "-", and document
// ids and an attachment name with "/", "+", "?", "#", "%", ".." and blanks
// reach the server as the names they are, never as other paths.  (CouchDB
// allows "/" in a database name too, but pouchdb-server drops it from the
// name, and it takes "?", "#", "%" and blanks that CouchDB refuses.)
TEST_F(CouchWindow, NamesWithPathCharactersRoundTrip)
{
    // Each name holds characters with a meaning of their own in a URL: an unescaped "/" would add
    // a path segment, "?" start a query, "#" cut off the rest and "%20" turn into a blank. The
    // ".." in gone would lead to the parent path.
    const QString kept = "a/b+c?d#e%f g", gone = "x/../y?z#%20 w", added = "new/+?#% x";
    const QString attachment = "p q/r?#%.bin";
    const QString db = makeDatabase(Json::array({{{"_id", kept.toStdString()}, {"v", 1}},
                                                 {{"_id", gone.toStdString()}, {"v", 2}}}),
                                    "+a$(b)-c");
    const QString target = makeDatabase({}, "+copy");
    QByteArray bytes;
    // 7 and 256 have no common factor, so the 600 bytes cover every byte value, zero included.
    for (int i = 0; i < 600; ++i)
        bytes.append(char((i * 7) % 256));
    ASSERT_FALSE(putAttachment(db, kept, attachment, bytes, "application/x-raw").isEmpty());
    // The listing gives the database's name as data, so finding it there shows that the server
    // took the name as it was meant.
    const Json listed = get("/_all_dbs");
    EXPECT_NE(std::find(listed.begin(), listed.end(), Json(db.toStdString())), listed.end()) << listed.dump();

    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);
    ASSERT_NE(row(*m, kept), nullptr);
    const int attCol = gui::getColIndexByName(*m, attachment);
    ASSERT_GE(attCol, 0);
    // The cell holds the attachment as text. Decoded, it must give the bytes that were stored,
    // which shows that the load asked for the right path.
    EXPECT_EQ(QByteArray::fromStdString(binaryTextBytes(m->value(row(*m, kept), attCol).toString())), bytes);

    // An edit, a deletion, a new document and a changed attachment, all in one post.
    typeInto(w->viewGrid(), kept, "v", "5");
    // The length is given because the first byte is zero and would end a plain C string. It is 11:
    // two raw bytes, a blank and the eight letters of "replaced".
    const QByteArray replaced("\x00\xff replaced", 11);
    w->viewGrid()->focusRow(row(*m, kept), attCol);
    // Binary content goes into a cell as base64 text, the form the grid's own attachment cells can
    // be decoded from.
    m->setData(w->viewGrid()->currentIndex(), base64Text(std::string_view(replaced.constData(), replaced.size())));
    w->viewGrid()->focusRow(row(*m, gone));
    // The row of gone is focused by now, so this marks that document for deletion; the server is
    // told with the post below.
    button(w, "bDelRow")->click();
    addByJsonView(w, Json{{"_id", added.toStdString()}, {"v", 7}});
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();

    // What the server holds, read by its listing of ids rather than by paths.
    Json docs = documents(db);
    // Two documents at the start, one deleted and one added, make two again. The ids below tell
    // which two they are.
    ASSERT_EQ(docs.size(), 2u) << docs.dump();
    std::map<std::string, Json> byId;
    for (const Json &d : docs)
        byId[d["_id"].get<std::string>()] = d;
    ASSERT_TRUE(byId.count(kept.toStdString()) && byId.count(added.toStdString())) << docs.dump();
    EXPECT_EQ(byId[kept.toStdString()]["v"], 5);
    EXPECT_EQ(byId[added.toStdString()]["v"], 7);
    // The server's own record of the attachment has the new length of 11 in place of 600, under
    // the same name.
    EXPECT_EQ(byId[kept.toStdString()]["_attachments"][attachment.toStdString()]["length"], replaced.size());
    EXPECT_EQ(getBytes(couchAttachmentPath(db, kept, attachment)), replaced);

    // Export, then import into another such database: the same ids and bytes.
    const QString file = QString::fromStdString(dirs.path() + "/names.jsn");
    button(w, "bSaveToJSON")->click();
    w->exportPopup()->fileEdit()->setText(file);
    w->exportPopup()->button(1)->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // The window is given both names so that the target can be selected by name, whether or not
    // its list had it.
    w->setDatabases({db, target});
    ASSERT_TRUE(w->selectDatabase(target));
    prompt.script.fileNames.push_back(file);
    button(w, "bLoadFromJson")->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    docs = documents(target);
    ASSERT_EQ(docs.size(), 2u) << docs.dump();
    // "a/b..." sorts before "new/...", so kept comes first. The deleted document is in neither the
    // export nor the target.
    EXPECT_EQ(docs[0]["_id"], kept.toStdString());
    EXPECT_EQ(docs[1]["_id"], added.toStdString());
    EXPECT_EQ(getBytes(couchAttachmentPath(target, kept, attachment)), replaced);
}

// Copies between two servers and leaves one attribute out. On the way it checks the two refusals:
// no target chosen, and the source chosen as its own target.
TEST_F(CouchWindow, CopyToADatabaseOfASecondServer)
{
    const QString source = makeDatabase(Json::parse(R"([{"_id": "a", "keep": 1, "drop": 2}, {"_id": "b", "keep": 3}])"));
    // The length is needed here, as the first of the three bytes is zero.
    putAttachment(source, "a", "f.bin", QByteArray("\x00\x01\x02", 3), "application/octet-stream");
    CouchDbPeer second;
    HttpClient c;
    // A client of its own for the second server: the fixture's request helpers talk to the first
    // one.
    c.setUrl(second.url());
    restPut(c, "/copied", {}, "application/json");
    registerServer(QStringLiteral("Second couch"), second.url());
    CouchDBView *w = open(source);
    ASSERT_NE(w, nullptr);

    button(w, "bCopy")->click();
    CopyPage *page = w->copyPage();
    ASSERT_EQ(w->pages()->currentWidget(), page);
    EXPECT_EQ(page->sourceLabel()->text(), "Source Database :: " + source);
    QStringList attributes;
    for (int r = 0; r < page->attributes()->rowCount(); ++r)
        attributes << page->attributes()->item(r, CopyPage::ColName)->text();
    // The id is not offered, since a copy cannot do without it. The attachments are offered
    // together as one attribute.
    EXPECT_EQ(attributes, QStringList({"keep", "drop", "_attachments"}));
    // Row 1 is "drop", by the order just checked.
    page->attributes()->item(1, CopyPage::ColCopy)->setCheckState(Qt::Unchecked);

    page->startButton()->click();
    // Pressing start before a target connection is chosen is refused with a message and copies
    // nothing.
    EXPECT_EQ(prompt.script.errors().last(), "Target CouchDB connection is not specified.");
    const int second_ = page->targetConnections()->findText("Second couch");
    ASSERT_GE(second_, 0);
    page->targetConnections()->setCurrentIndex(second_);
    // Emitted by hand, as setCurrentIndex does not send activated. It makes the page list the
    // databases of the chosen connection, which the next step looks in.
    emit page->targetConnections()->activated(second_);
    const int copied = page->targetObjects()->findText("copied");
    ASSERT_GE(copied, 0) << prompt.script.errors().join("|").toStdString();
    page->targetObjects()->setCurrentIndex(copied);
    prompt.script.clear();
    page->startButton()->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information).last(), "2 documents have been copied to the database copied.");
    const Json a = Json::parse(restGet(c, "/copied/a").toStdString());
    EXPECT_EQ(a["keep"], 1);
    EXPECT_FALSE(a.contains("drop"));
    QByteArray bytes;
    // Read as raw bytes from the second server, so the comparison covers the zero byte too.
    restGetBytes(c, "/copied/a/f.bin", bytes);
    EXPECT_EQ(bytes, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(Json::parse(restGet(c, "/copied/b").toStdString())["keep"], 3);

    // The same database of the same server is refused.
    const int self = page->targetConnections()->findText("Local couch");
    // The page now points at the server the source lives on. The refusal below therefore depends
    // on server and database being the same together.
    page->targetConnections()->setCurrentIndex(self);
    emit page->targetConnections()->activated(self);
    page->targetObjects()->setCurrentIndex(page->targetObjects()->findText(source));
    page->startButton()->click();
    EXPECT_EQ(prompt.script.errors().last(), "Source and target databases must be different.");
}

// CouchDB 3 lists databases to server administrators only: a member's
// registration names the databases to show instead, and they are what the
// tree, the window's list and the copy's targets offer.
TEST_F(CouchWindow, AMemberOpensEditsAndPostsADatabaseHisConfigurationNames)
{
    const CouchDb3Peer peer;
    // The database "other" exists but is not named in the member's registration, so it must not be
    // offered below.
    for (const char *name : {"shop", "orders", "other"})
        peer.makeDatabase(name);
    peer.admin(HttpMethod::Put, "/shop/a", R"({"name": "old", "n": 1})");
    peer.addMember("bob", "bob-pw", {"shop", "orders"});
    const QPersistentModelIndex member =
        registerServer(QStringLiteral("Member couch"), peer.url(), "bob", "bob-pw", true, " shop , ,orders,shop");
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    DatabaseTreeModel &tree = main->tree();
    QStringList listed;
    for (int r = 0; r < tree.rowCount(member); ++r)
        listed << tree.text(tree.index(r, 0, member), DatabaseTreeModel::NameColumn);
    EXPECT_EQ(listed, QStringList({"shop", "orders"}));

    CouchDBView *w = open("shop", 100, member);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    QStringList offered;
    for (int i = 0; i < w->databaseBox()->count(); ++i)
        offered << w->databaseBox()->itemText(i);
    // The window has the same two names as the tree, so it has not asked the server for a list of
    // its own that a member may not read.
    EXPECT_EQ(offered, QStringList({"shop", "orders"}));
    EXPECT_EQ(w->database(), "shop");
    EXPECT_EQ(cell(*w->viewModel(), "a", "name"), "old");
    typeInto(w->viewGrid(), "a", "name", "new name");
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // Read back through the administrator's access, so the check does not depend on what the
    // member is allowed to see.
    const Json stored = peer.admin(HttpMethod::Get, "/shop/a");
    EXPECT_EQ(stored["name"], "new name");
    EXPECT_EQ(stored["n"], 1);

    button(w, "bCopy")->click();
    CopyPage *page = w->copyPage();
    const int target = page->targetConnections()->findText("Member couch");
    ASSERT_GE(target, 0);
    page->targetConnections()->setCurrentIndex(target);
    emit page->targetConnections()->activated(target);
    QStringList targets;
    for (int i = 0; i < page->targetObjects()->count(); ++i)
        targets << page->targetObjects()->itemText(i);
    // The copy page offers the member's connection the same configured names.
    EXPECT_EQ(targets, QStringList({"shop", "orders"}));
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
}

TEST_F(CouchWindow, AddDeleteClearAndNewAttributeFollowTheirRules)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "v": 1}, {"_id": "b", "v": 2}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();

    button(w, "bAddNewAttr")->click();
    // The names are tried in turn: "_ID" and "id" both count as the reserved _id, "V" clashes with
    // the existing v in another letter case, and a lone blank counts as no name. Each leaves one
    // message, which makes the four checked below.
    for (const char *name : {"_ID", "id", "V", " "}) {
        w->newAttributeEdit()->setText(QString::fromLatin1(name));
        w->newAttributeButton(1);
    }
    EXPECT_EQ(prompt.script.errors(), QStringList({"Unable to specify reserved attribute name _id.",
                                                   "Unable to specify reserved attribute name _id.",
                                                   "Attrubute already exists.", "Atribute name is not specified."}));
    // The type in brackets is not part of the name: the column is called "flag", and a new row
    // starts with False in it.
    w->newAttributeEdit()->setText("flag (boolean)");
    w->newAttributeButton(1);
    button(w, "bAddRow")->click();
    GridRow *added = w->viewGrid()->focusedRow();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(cellText(m->value(added, gui::getColIndexByName(*m, "flag"))), "False");
    // Typed into the row itself and not found by id, because the new row has no id yet.
    test::typeIntoCell(w->viewGrid(), added, gui::getColIndexByName(*m, "v"), QStringLiteral("9"));

    // The id and revision cells are never cleared.
    w->viewGrid()->focusRow(row(*m, "b"), gui::getColIndexByName(*m, "_rev"));
    // The focus is on the revision of "b". If it were cleared, the row could no longer be posted
    // as a change of the stored document.
    button(w, "bClearData")->click();
    EXPECT_FALSE(cell(*m, "b", "_rev").isEmpty());
    w->viewGrid()->focusRow(row(*m, "a"));
    button(w, "bDelRow")->click();
    post(w, w->viewGrid());
    // The four messages are those of the refused names above, so the post has added none.
    ASSERT_TRUE(prompt.script.errors().size() == 4) << prompt.script.errors().join("|").toStdString();
    const Json docs = documents(db);
    // Two documents, one deleted and one added, make two.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(get("/" + db + "/a")["error"], "not_found");
    bool found = false;
    // The new row was posted without an id typed in, so its document is found as the one that is
    // not "b".
    for (const Json &d : docs)
        if (d["_id"] != "b") {
            found = true;
            EXPECT_EQ(d["v"], 9);  // typed into a new row in a column of numbers: a number
            EXPECT_EQ(d["flag"], false);
        }
    // Guards the loop: with no new document the checks inside it would not have run at all.
    EXPECT_TRUE(found);
}

// A number typed into a column of numbers is stored as a number, also after an
// earlier post of the same grid; a text typed into a column of strings stays
// that text, whatever it reads like; a boolean column takes booleans.
TEST_F(CouchWindow, NumbersTypedIntoColumnsOfNumbersStayNumbersAfterAPost)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "item1", "name": "bolt", "qty": 5, "price": 0.25, "ok": true},
                                                     {"_id": "item2", "name": "nut", "qty": 12, "price": 0.1, "ok": false}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    typeInto(g, "item1", "qty", "3");
    typeInto(g, "item1", "price", "0.3");
    typeInto(g, "item1", "ok", "false");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // The server's members in any order, without the revision.
    auto stored = [&](const char *id) {
        // Parsed again as nlohmann::json, which compares objects without regard to the order of
        // their members. The revision is dropped because it changes with each write.
        nlohmann::json doc = nlohmann::json::parse(get("/" + db + "/" + id).dump());
        doc.erase("_rev");
        return doc;
    };
    EXPECT_EQ(stored("item1"), nlohmann::json::parse(R"({"_id":"item1","name":"bolt","qty":3,"price":0.3,"ok":false})"));

    // Adds a row, fills it and posts it at once, so each call starts from a grid that has already
    // been posted. A failed ASSERT in here leaves the lambda and not the test.
    auto addRow = [&](const QString &id, const std::vector<std::pair<QString, QString>> &cells) {
        button(w, "bAddRow")->click();
        GridRow *added = g->focusedRow();
        ASSERT_NE(added, nullptr);
        // The id is set first and directly, because typeInto finds the row by its id.
        m->setValue(added, gui::getColIndexByName(*m, "_id"), id);
        for (const auto &[column, text] : cells) typeInto(g, id, column, text);
        post(w, g);
        ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    };
    // "42" goes into a column of strings and stays text, while "3" and "2.5" become numbers.
    // "TRUE" in capitals is taken as the boolean true.
    addRow("item3", {{"name", "42"}, {"qty", "3"}, {"price", "2.5"}, {"ok", "TRUE"}});
    EXPECT_EQ(stored("item3"), nlohmann::json::parse(R"({"_id":"item3","name":"42","qty":3,"price":2.5,"ok":true})"));
    addRow("item4", {{"name", "true"}, {"qty", "7"}});
    // Price and ok were not typed, so the stored document has no such members; they do not appear
    // as null or as an empty text.
    EXPECT_EQ(stored("item4"), nlohmann::json::parse(R"({"_id":"item4","name":"true","qty":7})"));

    // The JSON view of a new row not posted yet shows the values as a post writes them.
    button(w, "bAddRow")->click();
    GridRow *pending = g->focusedRow();
    m->setValue(pending, gui::getColIndexByName(*m, "_id"), QStringLiteral("item5"));
    typeInto(g, "item5", "qty", "4");
    typeInto(g, "item5", "name", "43");
    QString shown;
    // Keeps the text the viewer was opened with and returns false, so nothing goes back into the
    // row.
    w->runViewer = [&](gui::JsonViewerDialog &d) {
        shown = d.memo()->toPlainText();
        return false;
    };
    g->focusRow(pending);
    w->jsonView(false);
    const nlohmann::json viewed = nlohmann::json::parse(shown.toStdString());
    // The number has no quotes and the name has them, the same kinds a post would have written.
    EXPECT_EQ(viewed["qty"], 4) << shown.toStdString();
    EXPECT_EQ(viewed["name"], "43") << shown.toStdString();
}

// The grid's Excel export writes the documents' numbers as numbers (those
// only their digits hold too) and their strings as strings.
TEST_F(CouchWindow, TheExcelExportWritesNumbersAsNumbers)
{
    // The value of big has 21 digits, more than a 64-bit integer can hold (at most 20), so a
    // conversion to a machine integer would not do.
    const QString db = makeDatabase(
        Json::parse(R"([{"_id": "a", "qty": 5, "price": 0.25, "big": 123456789012345678901, "name": "42", "ok": true}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("a.xlsx"));
    const auto rows = exportedXlsxRows(w->viewGrid(), prompt.script, path);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    ASSERT_EQ(rows.size(), 1);
    // The kinds are the cell types of the workbook: "s" for a string, "n" for a number, "b" for a
    // boolean.
    EXPECT_EQ(rows[0]["_id"].kind, "s");
    EXPECT_EQ(rows[0]["qty"].kind, "n");
    EXPECT_EQ(rows[0]["qty"].text, "5");
    EXPECT_EQ(rows[0]["price"].kind, "n");
    EXPECT_EQ(rows[0]["price"].text, "0.25");
    // The kind alone is checked for this value: it must be a number cell and not fall back to text
    // for its length.
    EXPECT_EQ(rows[0]["big"].kind, "n") << rows[0]["big"].text.toStdString();
    EXPECT_EQ(rows[0]["name"].kind, "s");
    // Digits held as a string in the document stay a string in the workbook.
    EXPECT_EQ(rows[0]["name"].text, "42");
    EXPECT_EQ(rows[0]["ok"].kind, "b");
}

TEST_F(CouchWindow, LostServerIsReportedAndTheWindowStaysUsable)
{
    // Held by a pointer so that the test can stop this server in the middle while the window on it
    // stays open.
    auto lost = std::make_unique<CouchDbPeer>();
    HttpClient c;
    c.setUrl(lost->url());
    restPut(c, "/gone", {}, "application/json");
    const QPersistentModelIndex srv = registerServer(QStringLiteral("Soon gone"), lost->url());
    CouchDBView *w = open("gone", 100, srv);
    ASSERT_NE(w, nullptr);
    // The port is noted before the server is destroyed; the message is expected to name it
    // afterwards.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(lost->port());
    lost.reset();
    prompt.script.clear();
    button(w, "bRefresh")->click();
    // One box in the window's words, the HTTP library's text after them.
    ASSERT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_TRUE(prompt.script.errors().last().startsWith("The CouchDB server " + address + " cannot be reached: "))
        << prompt.script.errors().last().toStdString();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->headerTop()->isEnabled());
    // The database was empty from the start, so there are no earlier rows to keep and the status
    // speaks of 0 documents.
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    EXPECT_EQ(status(w), "Database Status :: 0 documents loaded: the server cannot be reached.");
}

TEST_F(CouchWindow, CopyDropsTheChosenAttributesInAnyLetterCase)
{
    const QString source = makeDatabase(Json::parse(R"([{"_id": "a", "Price": 1, "keep": 1},
                                                        {"_id": "b", "price": 2, "keep": 2},
                                                        {"_id": "c", "PRICE": 3, "keep": 3}])"));
    const QString target = makeDatabase({}, "_target");
    CouchDBView *w = open(source);
    ASSERT_NE(w, nullptr);
    button(w, "bCopy")->click();
    CopyPage *page = w->copyPage();
    QTableWidget *attributes = page->attributes();
    // Three documents with the spellings Price, price and PRICE give one attribute, listed as
    // first met, and "keep" is the second.
    ASSERT_EQ(attributes->rowCount(), 2);
    ASSERT_EQ(attributes->item(0, CopyPage::ColName)->text(), "Price");
    attributes->item(0, CopyPage::ColCopy)->setCheckState(Qt::Unchecked);
    const int self = page->targetConnections()->findText("Local couch");
    page->targetConnections()->setCurrentIndex(self);
    emit page->targetConnections()->activated(self);
    // The target is on the same server as the source, which is allowed as long as the databases
    // differ.
    page->targetObjects()->setCurrentIndex(page->targetObjects()->findText(target));
    prompt.script.answers.push_back(Answer::Yes);
    page->startButton()->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const Json copied = documents(target);
    ASSERT_EQ(copied.size(), 3u);
    for (const Json &d : copied) {
        SCOPED_TRACE(d.dump());
        // Unticking the one entry has dropped the attribute in each of its three spellings.
        EXPECT_FALSE(d.contains("Price") || d.contains("price") || d.contains("PRICE"));
        EXPECT_TRUE(d.contains("keep"));
    }
}

// Windows on the scripted stand-in server, whose replies can go wrong on purpose.
class CouchWindowScripted : public CouchWindow {
protected:
    // Fills the scripted server before it is registered and opened, so the first page already
    // finds the documents. With documents = 0 a test can put its own beforehand. The database
    // opened has to be the "shop" the server was made with.
    CouchDBView *openScripted(int documents, qint64 rowLimit)
    {
        for (int i = 0; i < documents; ++i)
            couch.put(QString::asprintf(R"({"_id":"d%03d","n":%d})", i, i).toStdString());
        const QPersistentModelIndex srv = registerServer(QStringLiteral("Scripted couch"), QString::fromStdString(couch.url()));
        return open("shop", rowLimit, srv);
    }
    // A member of the fixture, so it is still running when TearDown closes the windows and is
    // destroyed after that.
    ScriptedCouch couch{"shop"};
};

using Fault = ScriptedCouch::Fault;

TEST_F(CouchWindowScripted, EveryLoadModeStartsWithNoDocumentsLoaded)
{
    CouchDBView *w = openScripted(30, 10);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(status(w), "Database Status :: 10 of total 30 documents loaded. ");
    // The status shown when the error box comes.
    struct StatusAtError : ScriptedPrompt {
        // Joins the window's status at this very moment to the recorded text. Once the box has
        // been answered the status changes, and a check after the click would come too late to see
        // this one.
        void error(const QString &text) override
        {
            ScriptedPrompt::error(text + " | " + window->statusText());
        }
        CouchDBView *window = nullptr;
    } atError;
    atError.window = w;
    setPrompt(&atError);
    // Puts the fixture's prompt back however the test is left, also when an ASSERT returns early.
    // The prompt set above is a local object, and TearDown closes the windows, which may ask
    // again.
    struct Restore {
        ScriptedPrompt &script;
        ~Restore() { setPrompt(&script); }
    } restore{prompt.script};
    // Both buttons are tried on the same window. The failed first load leaves its 10 rows in
    // place, so the second starts from the same state.
    for (const char *sender : {"bNextPage", "bLast"}) {
        SCOPED_TRACE(sender);
        GridModel *m = w->viewModel();
        w->viewGrid()->focusRow(m->rowOfView(m->rowCount() - 1));
        // The check and the count answer; the rows do not come.
        couch.failNext("GET", "/shop/_all_docs", Fault::ServerError, 0, 2);
        // The last argument of failNext is the number of matching requests that pass before the
        // fault, here two. Old messages are cleared so that the comparison below sees those of
        // this click.
        atError.clear();
        button(w, sender)->click();
        EXPECT_EQ(atError.errors(), QStringList{"Error: internal. Reason: Something broke. | "
                                                "Database Status :: 0 documents loaded."});
        // The failed page has neither removed the rows already loaded nor added part of a new one.
        EXPECT_EQ(m->rowCount(), 10);
        // Once the box is answered the status tells the rows the grid still holds, and that the page failed.
        EXPECT_EQ(status(w), "Database Status :: 10 documents loaded; the load stopped at an error.");
    }
}

TEST_F(CouchWindowScripted, ReplyThatIsNoJsonOrCutOffIsShownNeverAnEmptyGridAlone)
{
    CouchDBView *w = openScripted(5, 100);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // One fault sends a complete reply that cannot be parsed, the other breaks the reply off.
    // Either has to give exactly one message, so that an empty grid is not taken for an empty
    // database.
    for (const Fault fault : {Fault::NotJson, Fault::CutBeforeWrite}) {
        SCOPED_TRACE(int(fault));
        couch.failNext("GET", "/shop/_all_docs", fault, 0, 2);
        prompt.script.clear();
        button(w, "bRefresh")->click();
        ASSERT_EQ(prompt.script.errors().size(), 1);
        EXPECT_EQ(w->viewModel()->rowCount(), 0);
        EXPECT_TRUE(w->isEnabled());
    }
    // The same fault once more, this time for the full wording of the message, which quotes what
    // the server sent.
    couch.failNext("GET", "/shop/_all_docs", Fault::NotJson, 0, 2);
    prompt.script.clear();
    button(w, "bRefresh")->click();
    EXPECT_EQ(prompt.script.errors(),
              QStringList{"Unable to retrieve data: the server's reply is no JSON object: <html>this is no JSON</html>"});
    // The next load, with the server sound again, shows the rows.
    button(w, "bRefresh")->click();
    EXPECT_EQ(w->viewModel()->rowCount(), 5);
}

TEST_F(CouchWindowScripted, PostAfterALostAnswerGoesOnWithoutAConflict)
{
    CouchDBView *w = openScripted(3, 100);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // Shortened so that the stalled reply below outlasts the wait and the test does not take long.
    w->client()->setTimeout(1);
    typeInto(w->viewGrid(), "d000", "n", "50");
    typeInto(w->viewGrid(), "d001", "n", "51");
    // The server stops answering after it stored the first document.
    couch.failNext("POST", "/shop", Fault::StallAfterWrite, 1500);
    // One request for the document passes and the next is cut off. With the answer to the write
    // lost as well, the window cannot find out whether "d000" was stored, and the message has to
    // say just that.
    couch.failNext("GET", "/shop/d000", Fault::CutBeforeWrite, 0, 1);
    post(w, w->viewGrid());
    ASSERT_EQ(prompt.script.errors().size(), 1);
    const QString message = prompt.script.errors()[0];
    EXPECT_TRUE(message.contains("it is not known whether the document \"d000\" has been written")) << message.toStdString();
    // Calling the write refused would be untrue here: the server has stored it, and its answer was
    // lost.
    EXPECT_FALSE(message.contains("refused")) << message.toStdString();
    EXPECT_TRUE(w->postButton(w->viewGrid())->isEnabled());
    EXPECT_TRUE(w->isEnabled());

    prompt.script.clear();
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(couch.storedText("d000"), R"({"_id":"d000","n":50})");
    EXPECT_EQ(couch.storedText("d001"), R"({"_id":"d001","n":51})");
    // One write for each document over the two posts: the first stored "d000" before the stall,
    // the second sent "d001". "d000" was recognised as stored and not sent again, which would have
    // met a conflict with its own earlier write.
    EXPECT_EQ(couch.count("POST", "/shop"), 2);
    EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    // The grid now has the revision of the write whose answer was lost, so a later edit of "d000"
    // can be posted.
    EXPECT_EQ(cell(*w->viewModel(), "d000", "_rev").toStdString(), couch.revision("d000").value());
}

// A document holding every JSON type with extreme values is loaded, one value
// is edited, and the server, which keeps numbers as sent, stores every other
// value byte for byte and the edited one as typed.
TEST_F(CouchWindowScripted, UntouchedValuesAreStoredByteForByteAndTypedNumbersAsTyped)
{
    // The values are ones that a pass through a double or a reformatting would change: 21 digits,
    // more decimals than a double holds, 9007199254740993 (2^53 + 1), a negative zero, a trailing
    // zero in 1.50, and escaped control characters inside a text.
    const std::string document =
        R"({"_id":"x","big":123456789012345678901,"frac":3.14159265358979323846264,"i":9007199254740993,)"
        R"("neg":-0,"kept":1.50,"small":2.5e-7,"uni":"hé ☃ 𝄞","empty":"","nul":null,)"
        R"("t":true,"f":false,"ctl":"a\u001b[31mb\u0000c","obj":{"a":[1,{"b":null}],"c":{},"d":[]},"name":"old"})";
    couch.put(document);
    CouchDBView *w = openScripted(0, 100);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // Gives the text stored now with one member's value exchanged and the rest as it is. The value
    // starts after the two quotes and the colon, hence the 3: for "name" that is 4 + 3 = 7
    // characters on. It ends at the next comma or brace, so this suits plain values without either
    // of them.
    auto replaced = [&](const std::string &member, const std::string &value) {
        std::string text = *couch.storedText("x");
        const size_t at = text.find("\"" + member + "\":") + member.size() + 3;
        const size_t end = text.find_first_of(",}", at);
        return text.replace(at, end - at, value);
    };

    // Taken before the post, from the text the edit starts from; afterwards the stored text would
    // already be the result to be checked.
    std::string expected = replaced("name", "\"new\"");
    typeInto(w->viewGrid(), "x", "name", "new");
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(couch.storedText("x"), expected);

    // Each round builds on the text the round before has stored, so earlier typed numbers also
    // have to survive the later posts. None of the three can be held exactly by a double.
    for (const auto &[member, typed] : std::vector<std::pair<std::string, std::string>>{
             {"i", "9007199254740995"}, {"frac", "2.71828182845904523536028"}, {"big", "-98765432109876543210"}}) {
        SCOPED_TRACE(member);
        expected = replaced(member, typed);
        typeInto(w->viewGrid(), "x", QString::fromStdString(member), QString::fromStdString(typed));
        post(w, w->viewGrid());
        ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        EXPECT_EQ(couch.storedText("x"), expected);
    }

    // A number typed into a new row's cell in a column of numbers is a number.
    button(w, "bAddRow")->click();
    GridModel *m = w->viewModel();
    GridRow *added = w->viewGrid()->focusedRow();
    ASSERT_NE(added, nullptr);
    test::typeIntoCell(w->viewGrid(), added, gui::getColIndexByName(*m, "big"), QStringLiteral("123456789012345678902"));
    test::typeIntoCell(w->viewGrid(), added, gui::getColIndexByName(*m, "name"), QStringLiteral("42"));
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // No id was typed into the new row, so the one it has been given is read from the grid after
    // the post.
    const std::string id = cellText(m->value(added, gui::getColIndexByName(*m, "_id"))).toStdString();
    // Just the two typed cells and the id are stored. The other columns, empty in this row, leave
    // no members behind.
    EXPECT_EQ(couch.storedText(id), R"({"_id":")" + id + R"(","big":123456789012345678902,"name":"42"})");
}

// Runs the window over HTTPS: a TLS front stands before the fixture's plain server, and its
// certificate is made the default one to trust.
class CouchWindowTls : public CouchWindow {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the front needs the port of the server that is
        // running by then.
        CouchWindow::SetUp();
        tls = std::make_unique<TlsFront>(server().port());
        // This setting is static and so holds for every client in the process, not just for this
        // fixture's.
        HttpClient::setDefaultCaFile(tls->certificateFile());
    }
    void TearDown() override
    {
        // The windows are closed first, while their connections can still be verified; the
        // certificate is then taken back so that later tests do not trust it.
        CouchWindow::TearDown();
        HttpClient::setDefaultCaFile({});
    }
    std::unique_ptr<TlsFront> tls;
};

TEST_F(CouchWindowTls, LoadsAndPostsThroughHttps)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "v": 1}])"));
    // The same server a second time, now by its https address. The documents are made through the
    // plain one.
    const QPersistentModelIndex secure = registerServer(QStringLiteral("Secure couch"), tls->url());
    CouchDBView *w = open(db, 100, secure);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // Makes sure the traffic really goes through the front; the remaining checks would pass over
    // plain HTTP as well.
    EXPECT_TRUE(w->client()->isTls());
    EXPECT_EQ(status(w), "Database Status :: 1 of total 1 documents loaded. ");
    typeInto(w->viewGrid(), "a", "v", "2");
    post(w, w->viewGrid());
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    // Read past the front by the plain address, so the value is known to have reached the server
    // itself.
    EXPECT_EQ(get("/" + db + "/a")["v"], 2);
}

// Every page, shown or not, fits a 1280 x 800 screen with the navigation pane
// open and a 1024 x 768 one with it collapsed.
TEST_F(CouchWindow, TheWindowFitsSmallScreens)
{
    CouchDBView *w = open(makeDatabase(numbered(3)));
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // The helper returns what does not fit, and comparing with an empty list makes a failure name
    // it.
    EXPECT_EQ(test::smallScreenMisfits(*main, main->mdiArea()->subWindowList().last()), QStringList{});
}

// The copy page and the export popup are made when first opened, and the
// window still fits small screens with them.
TEST_F(CouchWindow, PagesMadeWhenFirstOpenedFitSmallScreensToo)
{
    CouchDBView *w = open(makeDatabase(numbered(3)));
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    // No copy page and no popup exist yet. Without this check the test could not tell that the
    // later measuring includes widgets made after the window was built.
    EXPECT_EQ(w->findChild<CopyPage *>(), nullptr);
    EXPECT_EQ(w->findChild<ObjectExportPopup *>(), nullptr);
    button(w, "bCopy")->click();
    EXPECT_EQ(w->pages()->currentWidget(), w->copyPage());
    button(w, "bSaveToJSON")->click();
    EXPECT_TRUE(w->exportPopup()->isVisible());
    // Hidden before the measuring; the popup exists from now on, which is what the check is about.
    w->exportPopup()->hide();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(test::smallScreenMisfits(*main, main->mdiArea()->subWindowList().last()), QStringList{});
}

// The temporary design documents requests from..end used, in the order first
// met, with the requests made of each.
struct DesignUse {
    // The path of the design document itself, without the view below it or a query.
    std::string path;
    int puts = 0, gets = 0, deletes = 0;
    bool operator==(const DesignUse &) const = default;
};

// Collects the requests from index from onwards by design document. Requests for other paths are
// skipped, and a method other than PUT or GET is counted as a delete.
std::vector<DesignUse> designUses(const std::vector<RecordedRequest> &requests, std::size_t from)
{
    std::vector<DesignUse> out;
    const std::string prefix = "/shop/_design/";
    for (std::size_t i = from; i < requests.size(); ++i) {
        const RecordedRequest &r = requests[i];
        if (r.target.rfind(prefix, 0) != 0)
            continue;
        // Cuts at the first "/" or "?" after the prefix, so "/shop/_design/x/_view/y?limit=10" and
        // "/shop/_design/x?rev=1" both give "/shop/_design/x". Without either character the search
        // gives npos, and substr then keeps the whole target.
        const std::string path = r.target.substr(0, r.target.find_first_of("/?", prefix.size()));
        auto use = std::find_if(out.begin(), out.end(), [&](const DesignUse &d) { return d.path == path; });
        // insert returns the position of the new entry, so the count below works alike for a new
        // and a known document.
        if (use == out.end())
            use = out.insert(out.end(), DesignUse{path});
        (r.method == "PUT" ? use->puts : r.method == "GET" ? use->gets : use->deletes) += 1;
    }
    return out;
}

// Uses as {puts, gets, deletes} each, without their paths.
std::vector<std::array<int, 3>> counts(const std::vector<DesignUse> &uses)
{
    // The paths are dropped because the expected tables list how often requests were made, not the
    // names of the temporary documents.
    std::vector<std::array<int, 3>> out;
    for (const DesignUse &d : uses)
        out.push_back({d.puts, d.gets, d.deletes});
    return out;
}

// The "View Data" page reads the documents themselves and stores no design
// document; a load of the query page stores its map function's temporary view
// once for its count and its rows, so the server builds the view's index once,
// and the view is gone again after every load, whichever way it ends.
TEST_F(CouchWindowScripted, ALoadStoresItsTemporaryViewOnceAndRemovesIt)
{
    CouchDBView *w = openScripted(30, 10);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    struct Case {
        const char *what;
        const char *button;
        QString map, params;
        int rows;                                 // in the grid afterwards
        std::vector<std::array<int, 3>> designs;  // {PUT, GET, DELETE} of each design document
    };
    // The order matters for the first two cases: the refresh leaves 10 rows, and the next page
    // brings them to 20. {1, 2, 1} means one view stored, read for the count and for the rows, and
    // deleted. With parameters the count has a view of its own, hence two times {1, 1, 1}. With
    // limit=5 the count needs no request.
    const std::vector<Case> cases = {
        {"refresh", "bRefresh", {}, {}, 10, {}},
        {"next page", "bNextPage", {}, {}, 20, {}},
        // Count and rows on one view.
        {"the default map function on the query page", "bRun", getDefaultMapFunction(), {}, 10, {{1, 2, 1}}},
        {"a map function of the user's", "bRun", "function(doc) { emit(doc.n, doc); }", {}, 10, {{1, 2, 1}}},
        // Parameters are counted by a reduce of their own view.
        {"parameters", "bRun", "function(doc) { emit(doc.n, doc); }", "descending=true", 10, {{1, 1, 1}, {1, 1, 1}}},
        // A count from the parameters' limit asks nothing.
        {"a limit", "bRun", "function(doc) { emit(doc.n, doc); }", "limit=5", 5, {{1, 1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w->queryEditor()->setPlainText(c.map);
        w->parametersEdit()->setText(c.params);
        // Marks where the log stands now, so that the requests of earlier cases are not counted
        // again.
        const std::size_t from = couch.requests().size();
        prompt.script.clear();
        button(w, c.button)->click();
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        // The active grid is that of the page the button works on: the view page in the first two
        // cases, the query page in the others.
        EXPECT_EQ(w->activeGrid()->gridModel()->rowCount(), c.rows);
        const std::vector<DesignUse> uses = designUses(couch.requests(), from);
        EXPECT_EQ(counts(uses), c.designs);
        // What the load stored it removed, with the last of its requests.
        if (!uses.empty()) {
            // The delete is the very last request, so the view was still there while the rows were
            // read. The target goes on with a revision, which CouchDB requires for a delete.
            EXPECT_EQ(couch.requests().back().method, "DELETE");
            EXPECT_EQ(couch.requests().back().target.rfind(uses.back().path + "?rev=", 0), 0u);
        }
    }
    // Asks the server itself for what is left, which also covers a document the log's counts might
    // hide.
    EXPECT_EQ(couch.designDocuments(), std::vector<std::string>{});
}

TEST_F(CouchWindowScripted, ALoadThatFailsRemovesTheTemporaryViewItStored)
{
    CouchDBView *w = openScripted(30, 10);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    struct Case {
        const char *what;
        std::string method, path;
        Fault fault;
        // This number picks the request that fails. The first GET on the design document is the
        // count and the second the rows, so 0 hits the count and 1 lets it pass and hits the rows.
        int after;  // requests of that method and path that pass first
        int rows;
        std::vector<std::array<int, 3>> designs;
    };
    // The third column of designs shows the clean-up. A refused PUT stored nothing, so {1, 0, 0}
    // has no delete, while each case that did store the view ends with one, although the load
    // itself failed. If the first check fails, no design document is touched.
    const std::vector<Case> cases = {
        {"the check fails", "GET", "/shop/_all_docs", Fault::ServerError, 0, 0, {}},
        {"the view refused", "PUT", "/shop/_design/", Fault::ServerError, 0, 0, {{1, 0, 0}}},
        // Without a count one batch is read and shown in full.
        {"the count fails", "GET", "/shop/_design/", Fault::ServerError, 0, 10, {{1, 2, 1}}},
        {"the rows fail", "GET", "/shop/_design/", Fault::ServerError, 1, 0, {{1, 2, 1}}},
        {"the rows are no JSON", "GET", "/shop/_design/", Fault::NotJson, 1, 0, {{1, 2, 1}}},
        {"the rows break off", "GET", "/shop/_design/", Fault::CutBeforeWrite, 1, 0, {{1, 2, 1}}},
    };
    w->queryEditor()->setPlainText("function(doc) { emit(doc.n, doc); }");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set for this round before the click; the failing request is used up by the load, and the
        // next round sets its own.
        couch.failNext(c.method, c.path, c.fault, 0, c.after);
        const std::size_t from = couch.requests().size();
        button(w, "bRun")->click();
        EXPECT_EQ(w->queryModel()->rowCount(), c.rows);
        // The window is usable again after each failure, which the next round needs to press the
        // button.
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(counts(designUses(couch.requests(), from)), c.designs);
    }
    // The next load, with the server sound again, shows the rows.
    prompt.script.clear();
    button(w, "bRun")->click();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(w->queryModel()->rowCount(), 10);
    // After six failed loads and a good one, no temporary view is left on the server.
    EXPECT_EQ(couch.designDocuments(), std::vector<std::string>{});
}

} // namespace
