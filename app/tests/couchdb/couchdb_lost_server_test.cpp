// The CouchDB window when its server goes away or stops answering, as every
// window kind behaves: a stopped server is one error box in the window's own
// words (the HTTP library's text after them), opened with no progress dialog
// over it, and the rows shown stay with a status that says they are from
// before; Cancel on a hung server keeps the rows and the status that told of
// them.  And the status of each page: the database's document count as the
// total, and a query's status on its own page.
#include "app/tests/couchdb/couchdb_window_fixture.h"

#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "common/http/tests/http_peers.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <optional>

using namespace kelvara;
using namespace kelvara::test;
using gui::GridModel;

namespace {

class CouchLostServer : public CouchWindowTest {
protected:
    static Json docs(int n)
    {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "d%03d", i);
            out.push_back({{"_id", id}, {"n", i}, {"name", "doc " + std::to_string(i)}});
        }
        return out;
    }
    static QStringList ids(const GridModel &m)
    {
        QStringList out;
        const int c = gui::getColIndexByName(m, "_id");
        for (int r = 0; r < m.rowCount(); ++r) out << gui::cellText(m.value(m.rowOfView(r), c));
        return out;
    }
};

TEST_F(CouchLostServer, AStoppedServerIsOneBoxInTheWindowsWordsAndTheRowsShownStay)
{
    std::optional<CouchDbPeer> own(std::in_place);
    HttpClient direct;
    direct.setUrl(own->url());
    ASSERT_TRUE(direct.send(HttpMethod::Put, QStringLiteral("/lost")).completed);
    ASSERT_TRUE(direct.send(HttpMethod::Post, QStringLiteral("/lost/_bulk_docs"),
                            QByteArray::fromStdString(Json{{"docs", docs(4)}}.dump()), QStringLiteral("application/json"))
                    .completed);
    const QPersistentModelIndex srv = registerServer(QStringLiteral("Own couch"), own->url());
    CouchDBView *w = open(QStringLiteral("lost"), 2, srv);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->viewModel();
    ASSERT_EQ(ids(*m), (QStringList{"d000", "d001"}));
    const QStringList captions = [&] {
        QStringList out;
        for (int c = 0; c < m->columnCount(); ++c) out << m->headerData(c, Qt::Horizontal).toString();
        return out;
    }();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(own->port());

    own.reset(); // the server is gone
    test::ImmediateProgress progress;
    {
        test::AnsweredBoxes boxes;
        QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(boxes.seen[0].text.startsWith("The CouchDB server " + address + " cannot be reached: "))
            << boxes.seen[0].text.toStdString();
        EXPECT_FALSE(boxes.seen[0].progressVisible) << "the box opened under the progress dialog";
        EXPECT_TRUE(boxes.seen[0].enabled);
    }
    test::expectNothingModalLeft(w, main.get());
    EXPECT_EQ(ids(*m), (QStringList{"d000", "d001"}));
    EXPECT_EQ(gui::cellText(m->value(m->rowOfView(1), gui::getColIndexByName(*m, "name"))), "doc 1");
    for (int c = 0; c < m->columnCount(); ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), captions.value(c));
    const QString fromBefore = QStringLiteral("Database Status :: the 2 documents shown are from before the server could "
                                              "not be reached. Refresh loads them again once it is back.");
    EXPECT_EQ(w->statusText(), fromBefore);
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), fromBefore);
    EXPECT_FALSE(w->viewGrid()->isHidden());

    // The next page of those rows is a refresh too: the same one box, the same rows.
    {
        test::AnsweredBoxes boxes;
        w->viewGrid()->focusRow(m->rowOfView(1));
        QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
        EXPECT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
    }
    EXPECT_EQ(ids(*m), (QStringList{"d000", "d001"}));
    EXPECT_EQ(w->statusText(), fromBefore);
}

TEST_F(CouchLostServer, CancelOnAHungServerKeepsTheRowsAndTheirStatus)
{
    const QString db = makeDatabase(docs(4));
    CouchDBView *w = open(db, 2);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    GridModel *m = w->viewModel();
    const QString loaded = QStringLiteral("Database Status :: 2 of total 4 documents loaded. ");
    ASSERT_EQ(w->statusText(), loaded);
    prompt.script.clear();
    const test::FreezeReport r = test::runWithServerStopped(
        server().pid(), [&] { QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton); },
        test::FreezeAction::CancelWhileStopped);
    EXPECT_TRUE(r.cancelPressed);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(ids(*m), (QStringList{"d000", "d001"}));
    EXPECT_EQ(w->statusText(), loaded);
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), loaded);
    test::expectNothingModalLeft(w, main.get());

    // The server answers again: Refresh reads the page again, and shows what
    // another client changed meanwhile.
    Json changed = get("/" + db + "/d001");
    ASSERT_TRUE(changed.contains("_rev")) << changed.dump();
    changed["name"] = "changed elsewhere";
    ASSERT_EQ(send(HttpMethod::Put, "/" + db + "/d001", QByteArray::fromStdString(changed.dump())).value("ok", false), true);
    const int name = gui::getColIndexByName(*m, "name");
    ASSERT_EQ(gui::cellText(m->value(m->rowOfView(1), name)), "doc 1");
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(ids(*m), (QStringList{"d000", "d001"}));
    EXPECT_EQ(gui::cellText(m->value(m->rowOfView(1), gui::getColIndexByName(*m, "name"))), "changed elsewhere");
    EXPECT_EQ(w->statusText(), loaded);
}

// The total is the database's document count, page after page; a query's
// status belongs to "Query Data", and "View Data" keeps its own.
TEST_F(CouchLostServer, TheStatusCountsTheDatabaseAndEachPageKeepsItsOwn)
{
    const QString db = makeDatabase(docs(4));
    CouchDBView *w = open(db, 2);
    ASSERT_NE(w, nullptr) << prompt.script.errors().join("|").toStdString();
    auto *status = w->findChild<QLabel *>(QStringLiteral("sbStatus"));
    EXPECT_EQ(w->statusText(), "Database Status :: 2 of total 4 documents loaded. ");
    w->viewGrid()->focusRow(w->viewModel()->rowOfView(1));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    const QString viewStatus = QStringLiteral("Database Status :: 4 of total 4 documents loaded. ");
    EXPECT_EQ(w->statusText(), viewStatus);

    w->activateQueryPage();
    QTest::keyClick(w->queryEditor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->queryEditor(), QStringLiteral("function(doc) { if (doc.n > 0) emit(doc._id, doc); }"));
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_TRUE(w->queryPageActive());
    EXPECT_EQ(w->queryModel()->rowCount(), 2);
    const QString queryStatus = QStringLiteral("Database Status :: 2 of total 3 documents loaded. ");
    EXPECT_EQ(status->text(), queryStatus);
    w->activateViewPage();
    EXPECT_EQ(status->text(), viewStatus);
    w->activateQueryPage();
    EXPECT_EQ(status->text(), queryStatus);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
}

} // namespace
