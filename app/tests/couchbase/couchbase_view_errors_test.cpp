// A node of the cluster that cannot give its rows of the view (the server's
// "errors" in a reply that is HTTP 200 all the same) while the window loads:
// the load stops at that page with the node's error and says how many rows it
// read; nothing is taken for the end of the view.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "common/http/tests/test_printers.h"

#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// The bucket "shop" on a cluster of two nodes, its window opened from the
// tree on its first 100 rows; what each load says in the status when it ends
// (moving the focus afterwards shows the selection instead).
class CouchbaseViewErrors : public ::testing::Test {
protected:
    void open(int documents)
    {
        fx = std::make_unique<kelvara::testing::CouchbaseWindowFixture>(std::vector<std::string>{}, documents, 2);
        w = fx->openBucket("shop", 100);
        ASSERT_NE(w, nullptr);
        m = w->viewModel();
        ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
        QObject::connect(w, &ViewWindow::loaded, [this] { statuses << w->statusText(); });
    }
    // The error of a view whose second node failed with reason (a 2.x server names it by its merge URL).
    QString nodeError(const QString &reason) const
    {
        return QStringLiteral("Unable to retrieve data: the view could not be read on the node "
                              "http://127.0.0.1:%1/_view_merge/?stale=false (%2).")
            .arg(QUrl(fx->cluster.viewUrl()).port())
            .arg(reason);
    }
    QPushButton *button(const char *name) const { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }

    ScopedScriptedPrompt prompt;
    std::unique_ptr<kelvara::testing::CouchbaseWindowFixture> fx;
    CouchbaseView *w = nullptr;
    gui::GridModel *m = nullptr;
    QStringList statuses;
};

TEST_F(CouchbaseViewErrors, ALoadOfEveryRowStopsAtTheFailedPageNamingTheNode)
{
    ASSERT_NO_FATAL_FAILURE(open(1500));
    QPushButton *last = button("bLast");
    ASSERT_NE(last, nullptr);

    // The first page of "all" is whole; the second node fails in the second, after 5 rows of its own.
    fx->cluster.viewHook("viewerror shop 1 req_timedout 1 1 5");
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(),
              QStringList{nodeError("req_timedout") + "\nThe load stopped there, after 1000 rows of the view."});
    // No warning that the view left documents out: the read did not reach the view's end.
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty()) << prompt.script.texts(PromptKind::Warning).join("|").toStdString();
    EXPECT_EQ(m->rowCount(), 1100);
    EXPECT_EQ(statuses, QStringList{"Bucket Status :: 1100 documents loaded; the load stopped at an error."});
    EXPECT_TRUE(w->isEnabled());

    // Asked again, the load goes on after the last row shown and reads every row left, each once.
    prompt.script.clear();
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("|").toStdString();
    ASSERT_EQ(m->rowCount(), 1500);
    EXPECT_EQ(statuses.back(), "Bucket Status :: 1500 documents loaded. ");
    QSet<QString> ids;
    for (int r = 0; r < m->rowCount(); ++r)
        ids.insert(gui::cellText(m->value(m->rowOfView(r), gui::getColIndexByName(*m, QStringLiteral("id")))));
    EXPECT_EQ(ids.size(), 1500);
}

// A next page and a Refresh meeting a node that cannot give its rows: the
// error names the node, the status tells the rows the grid keeps, and the
// same load asked again reads its rows.
TEST_F(CouchbaseViewErrors, ANextPageAndARefreshStopWithTheNodesError)
{
    ASSERT_NO_FATAL_FAILURE(open(250));
    QPushButton *next = button("bNextPage");
    ASSERT_NE(next, nullptr);
    // Clicks "Go to next page" until it loads: from the last row it reads the next page.
    const auto nextPage = [&] {
        const qsizetype before = statuses.size();
        for (int i = 0; i < 1000 && statuses.size() == before; ++i) QTest::mouseClick(next, Qt::LeftButton);
    };
    struct Case {
        const char *what;
        std::function<void()> load;
        int keptRows, rowsAfter;
    } cases[] = {
        {"next page", nextPage, 100, 200},
        {"Refresh", [&] { QTest::mouseClick(w->refreshButton(), Qt::LeftButton); }, 0, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompt.script.clear();
        statuses.clear();
        fx->cluster.viewHook("viewerror shop 1 timeout");
        c.load();
        EXPECT_EQ(prompt.script.errors(), QStringList{nodeError("timeout")});
        EXPECT_EQ(m->rowCount(), c.keptRows);
        EXPECT_EQ(statuses, QStringList{QStringLiteral("Bucket Status :: %1 documents loaded; the load stopped at an error.")
                                            .arg(c.keptRows)});
        prompt.script.clear();
        c.load();
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join("|").toStdString();
        EXPECT_EQ(m->rowCount(), c.rowsAfter);
    }
}

} // namespace
