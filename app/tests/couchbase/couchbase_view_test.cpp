// The Couchbase window driven as a user drives it: opened from the tree,
// paging, the user's map functions, the JSON view and the Action menu.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/gui/app_icons.h"
#include "common/gui/grid_export.h"
#include "common/http/rest.h"
#include "common/viewwindow/copy_page.h"
#include "common/viewwindow/object_export_popup.h"
#include "documentstores/couchbase/bucket_form_page.h"
#include "shell/main/tests/small_screen_fit.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_sheet.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

using kelvara::testing::button;
using kelvara::testing::cell;

QStringList visibleCaptions(const GridModel &m)
{
    QStringList out;
    for (int v = 0; v < m.columnCount(); ++v) out << m.column(m.columnOfView(v)).caption;
    return out;
}

class CouchbaseViewTest : public ::testing::Test {
protected:
    kelvara::testing::CouchbaseWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseViewTest, OpenedFromTheTreeItPagesThroughTheBucket)
{
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.texts(PromptKind::Error).join("|").toStdString();
    EXPECT_EQ(w->windowTitle(), "Couchbase :: Local Couchbase");
    // Its tab shows the picture of its database's node in the tree.
    EXPECT_EQ(w->windowIcon().cacheKey(), gui::databaseKindIcon(QStringLiteral("Couchbase")).cacheKey());
    EXPECT_EQ(w->bucketBox()->currentText(), "shop");
    EXPECT_EQ(w->bucketBox()->count(), 4);  // default, proxied, sasl, shop
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)")
                                              .arg(fx.cluster.dataPort())
                                              .arg(QUrl(fx.cluster.clusterUrl()).port()));
    GridModel *m = w->viewModel();
    EXPECT_EQ(m->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
    // What each load says when it ends (moving the focus afterwards shows the selection instead).
    QStringList statuses;
    QObject::connect(w, &ViewWindow::loaded, [&] { statuses << w->statusText(); });
    EXPECT_EQ(visibleCaptions(*m), (QStringList{"id", "n", "name"}));
    EXPECT_EQ(cell(*m, 0, "id"), "doc-000");
    EXPECT_TRUE(m->column(0).readOnly);
    EXPECT_FALSE(w->saslPasswordEdit()->isReadOnly());  // the binary data port needs the bucket's password

    // "Go to next page" past the last row reads the next 100.
    const std::size_t mark = fx.cluster.log().size();
    for (int i = 0; i < 50 && m->rowCount() == 100; ++i) QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 200);
    EXPECT_EQ(cell(*m, 199, "id"), "doc-199");
    // "Go to last document" reads all that is left.
    QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 250);
    EXPECT_EQ(statuses, (QStringList{"Bucket Status :: 200 documents loaded. ", "Bucket Status :: 250 documents loaded. "}));
    EXPECT_EQ(w->statusText(), "Selected :: 1 of total 250");
    EXPECT_EQ(cell(*m, 249, "name"), "item 249");
    // Each load went on from the last row read, never by skip, and asked for its rows at once: the view the
    // read before found (the window's first load stored it) is not looked up again.
    const std::vector<std::string> requests = fx.cluster.viewRequests(mark);
    const auto count = [&](const std::string &what) {
        return std::count_if(requests.begin(), requests.end(), [&](const std::string &r) { return r.find(what) != std::string::npos; });
    };
    const std::string design = couchbaseMapDesignPath("shop", getDefaultMapFunction()).toStdString();
    EXPECT_EQ(count("PUT "), 0);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET " + design), 0);
    EXPECT_EQ(count("GET " + design + "/_view/query?"), 2);
    EXPECT_EQ(count("&startkey=null&startkey_docid=doc-099&"), 1);
    EXPECT_EQ(count("&startkey=null&startkey_docid=doc-199&"), 1);
    EXPECT_EQ(count("skip="), 0);
    QSet<QString> ids;
    for (int r = 0; r < m->rowCount(); ++r) ids.insert(cell(*m, r, "id"));
    EXPECT_EQ(ids.size(), 250);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(fx.main->isEnabled());
    EXPECT_TRUE(prompt.script.messages.empty());
}

// A load reads the bucket's details once: the data port and the item count
// come from the same reply, which is read afresh by every load.
TEST_F(CouchbaseViewTest, ALoadReadsTheBucketDetailsOnce)
{
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_EQ(w->viewModel()->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const std::vector<std::string> details{"GET /pools/default/buckets/shop"};
    std::size_t mark = fx.cluster.log().size();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
    EXPECT_EQ(fx.cluster.restRequests(mark), details);
    const std::vector<std::string> views = fx.cluster.viewRequests(mark);
    const std::string design = couchbaseMapDesignPath("shop", getDefaultMapFunction()).toStdString();
    // The rows shown came from that view: they are asked for beside the details, the view not looked up first.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].rfind("GET " + design + "/_view/query?", 0), 0u) << views[0];

    // "Go to last document" counts what is left by that reply too.
    mark = fx.cluster.log().size();
    QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 250);
    EXPECT_EQ(fx.cluster.restRequests(mark), details);

    // A bucket emptied since: the count of the new reply says so; the page asked for beside it is all the view gets.
    auto admin = fx.cluster.client();
    ASSERT_EQ(flushCouchbaseBucket(*admin, "shop").status, 200);
    prompt.script.clear();
    mark = fx.cluster.log().size();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"No data found in the bucket."});
    EXPECT_EQ(fx.cluster.restRequests(mark), details);
    const std::vector<std::string> emptied = fx.cluster.viewRequests(mark);
    ASSERT_EQ(emptied.size(), 1u);
    EXPECT_EQ(emptied[0].rfind("GET " + design + "/_view/query?", 0), 0u) << emptied[0];
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
}

TEST_F(CouchbaseViewTest, AUserMapFunctionOnThreeLinesWithAComment)
{
    CouchbaseView *w = fx.openBucket("shop", 100);
    w->activateQueryPage();
    const QString map = "function(doc, meta) { // only the first ten\n"
                        "  if (doc.n < 10) emit([doc.n, meta.id], doc);\n"
                        "}";
    w->queryEditor()->setPlainText(map);
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    GridModel *m = w->queryModel();
    ASSERT_EQ(m->rowCount(), 10) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(visibleCaptions(*m), (QStringList{"id", "key", "n", "name"}));
    EXPECT_EQ(cell(*m, 3, "key"), QString::fromStdString(Json::parse(R"([3,"doc-003"])").dump(2)));
    EXPECT_EQ(w->statusText(), "Bucket Status :: 10 documents loaded. ");
    const auto bodies = fx.cluster.bodiesOf("PUT " + couchbaseMapDesignPath("shop", map).toStdString());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(Json::parse(bodies.back())["views"]["query"]["map"], map.toStdString());
    EXPECT_TRUE(w->editPanel(w->queryGrid())->isEnabled());

    // A view of plain values gives the columns id, key and value, read-only.
    w->queryEditor()->setPlainText("function(doc, meta) { emit(meta.id, doc.n); }");
    w->queryParamsEdit()->setText("limit=5");
    QTest::keyClick(w->queryEditor(), Qt::Key_F8);
    EXPECT_EQ(m->rowCount(), 5);
    EXPECT_EQ(visibleCaptions(*m), (QStringList{"id", "key", "value"}));
    EXPECT_FALSE(w->editPanel(w->queryGrid())->isEnabled());

    // A map function that does not compile: the server's reason, nothing loaded, the window usable again.
    w->queryParamsEdit()->clear();
    w->queryEditor()->setPlainText("function(doc) { emit(doc.n, ; }");
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Error: invalid_design_document. Reason: Syntax error"))
        << prompt.script.errors()[0].toStdString();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->pages()->isEnabled());
}

TEST_F(CouchbaseViewTest, NoBucketNoDataAndAGoneBucket)
{
    CouchbaseView *w = fx.openBucket("sasl", 100);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"No data found in the bucket."});
    prompt.script.clear();
    w->bucketBox()->setCurrentIndex(-1);
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Bucket is not selected."});
    prompt.script.clear();
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);  // disabled: nothing happens
    EXPECT_TRUE(prompt.script.messages.empty());

    // The bucket was dropped by someone else: its details answer 404.
    auto admin = fx.cluster.client();
    ASSERT_EQ(dropCouchbaseBucket(*admin, "sasl").status, 200);
    w->selectBucket("sasl");
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Error code: 404")) << prompt.script.errors()[0].toStdString();
    EXPECT_EQ(w->bucketPort(), 0);
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(CouchbaseViewTest, JsonViewOfARowAndTheGridsJsonExport)
{
    CouchbaseView *w = fx.openBucket("shop", 20);
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    g->focusRow(m->rowOfView(2));
    Json shown;
    w->runViewer = [&](gui::JsonViewerDialog &viewer) {
        viewer.showTextPage();
        shown = Json::parse(viewer.memo()->toPlainText().toStdString());
        Json edited = shown;
        edited["name"] = "  renamed ";
        viewer.memo()->setPlainText(QString::fromStdString(edited.dump(2)));
        viewer.okClicked();
        return true;
    };
    w->jsonView(false);
    EXPECT_EQ(shown, Json::parse(R"({"id":"doc-002","n":2,"name":"item 2"})"));
    EXPECT_EQ(m->rowStatus(m->rowOfView(2)), "Changed");
    EXPECT_EQ(cell(*m, 2, "name"), "  renamed ");  // as typed, blanks and all
    EXPECT_EQ(m->value(m->rowOfView(2), gui::getColIndexByName(*m, "n")), QVariant(qlonglong(2)));

    // The query page's grid exported: the emitted key is the view's, not the document's.
    w->activateQueryPage();
    w->queryEditor()->setPlainText("function(doc, meta) { if (doc.n < 2) emit(meta.id, doc); }");
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_EQ(w->queryModel()->rowCount(), 2);
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("grid.jsn"));
    prompt.script.fileNames.push_back(file);
    w->exportGridToJson(*w->queryModel(), true);
    JsonDocumentReader reader(file);
    ASSERT_TRUE(reader.open());
    Json doc;
    ASSERT_EQ(reader.next(doc), JsonDocumentReader::Status::Document);
    EXPECT_EQ(doc, Json::parse(R"({"id":"doc-000","n":0,"name":"item 0"})"));
}

TEST_F(CouchbaseViewTest, ActionMenuAndTheWindowsLifeCycle)
{
    CouchbaseView *first = fx.openBucket("shop", 10);
    CouchbaseView *second = fx.openBucket("shop", 10);
    ASSERT_NE(first, second);
    QStringList captions;
    for (QAction *a : fx.main->actionMenu()->actions()) captions << a->text();
    for (const char *c : {"Refresh Bucket", "Create Bucket", "Drop Bucket", "Compact Bucket", "Flush Bucket", "Add Doc Attribute",
                          "Export Data To JSON File", "Import Data From JSON File", "Export Grid Data", "Copy Selected",
                          "Copy All", "View as JSON Document", "Print", "Print Preview"})
        EXPECT_TRUE(captions.contains(QString::fromLatin1(c))) << c;
    EXPECT_NE(first->objectName(), second->objectName());

    // The view of the map function both windows read stays when they close: other readers share it.
    auto client = fx.cluster.client();
    client->setUrl(fx.cluster.viewUrl());
    const QString design = couchbaseMapDesignPath("shop", getDefaultMapFunction());
    EXPECT_EQ(getRestError(restGet(*client, design)), "");
    fx.main->mdiArea()->subWindowList().first()->close();
    fx.main->mdiArea()->subWindowList().first()->close();
    QApplication::processEvents();
    EXPECT_EQ(getRestError(restGet(*client, design)), "");
    for (QAction *a : fx.main->actionMenu()->actions()) EXPECT_NE(a->text(), "Refresh Bucket");
}

// Every page, the bucket form and the copy page too, fits a 1280 x 800 screen
// with the navigation pane open and a 1024 x 768 one with it collapsed.
TEST_F(CouchbaseViewTest, TheWindowFitsSmallScreens)
{
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(test::smallScreenMisfits(*fx.main, fx.main->mdiArea()->subWindowList().last()), QStringList{});
}

// The "Create Bucket" and "Copy Bucket Data" pages and the export popup are
// made when first opened, and the window still fits small screens with them.
TEST_F(CouchbaseViewTest, PagesMadeWhenFirstOpenedFitSmallScreensToo)
{
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(w->findChild<BucketFormPage *>(), nullptr);
    EXPECT_EQ(w->findChild<CopyPage *>(), nullptr);
    EXPECT_EQ(w->findChild<ObjectExportPopup *>(), nullptr);

    QTest::mouseClick(button(w, "bCreateNewBucket"), Qt::LeftButton);
    EXPECT_EQ(w->pages()->currentWidget(), w->bucketForm());
    QTest::mouseClick(button(w, "bCopy"), Qt::LeftButton);
    EXPECT_EQ(w->pages()->currentWidget(), w->copyPage());
    EXPECT_EQ(w->copyPage()->findChild<QLineEdit *>("eTargetBucketPwd"), w->targetPasswordEdit());
    QTest::mouseClick(button(w, "bSaveToJSON"), Qt::LeftButton);
    EXPECT_TRUE(w->exportPopup()->isVisible());
    w->exportPopup()->hide();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(test::smallScreenMisfits(*fx.main, fx.main->mdiArea()->subWindowList().last()), QStringList{});
}

// The grid's Excel export writes the documents' numbers as numbers and their
// strings as strings.
TEST_F(CouchbaseViewTest, TheExcelExportWritesNumbersAsNumbers)
{
    CouchbaseView *w = fx.openBucket("shop", 3);
    ASSERT_EQ(w->viewModel()->rowCount(), 3);
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("shop.xlsx"));
    const auto rows = test::exportedXlsxRows(w->viewGrid(), prompt.script, path);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2]["id"].kind, "s");
    EXPECT_EQ(rows[2]["id"].text, "doc-002");
    EXPECT_EQ(rows[2]["n"].kind, "n");
    EXPECT_EQ(rows[2]["n"].text, "2");
    EXPECT_EQ(rows[2]["name"].kind, "s");
    EXPECT_EQ(rows[2]["name"].text, "item 2");
}

} // namespace
