// The Couchbase window's Refresh of the rows shown: their rows are asked for
// beside the bucket's details, and the map function's view is made sure of
// only when the server says it is not there.  Whatever fails is told as a
// load that asked for the details first, then made sure of the view, then
// read the page would tell it; a bucket made again shows as it is now; Cancel
// ends the Refresh while either reply is still out.
#include "app/tests/couchbase/couchbase_front.h"

#include "common/gui/cell_text.h"
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/bucket_admin.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"
#include "tests/support/test_support.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace kelvara;
using gui::GridModel;
using kelvara::testing::CouchbaseFront;
using kelvara::testing::CouchbaseWindowFixture;

namespace {

using kelvara::testing::cell;
using kelvara::testing::ids;

QStringList docIds(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i) out << QStringLiteral("doc-%1").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

// The view port's request lines, a query of the map's view shown as "VIEW".
std::vector<std::string> viewRequestsOf(const std::vector<std::string> &lines, const QString &bucket, const QString &map)
{
    const std::string query = "GET " + couchbaseMapViewPath(bucket, map).toStdString() + "?";
    std::vector<std::string> out;
    for (const std::string &line : lines) out.push_back(line.rfind(query, 0) == 0 ? "VIEW" : line);
    return out;
}

void deleteDesign(const CouchbaseWindowFixture &fx, const QString &bucket, const QString &map)
{
    auto admin = fx.cluster.client();
    admin->setUrl(fx.cluster.viewUrl());
    const QString reply = restDelete(*admin, couchbaseMapDesignPath(bucket, map));
    ASSERT_TRUE(getRestError(reply).isEmpty()) << reply.toStdString();
}

// A Refresh of the rows shown asks for them beside the details: one request
// of the view while it is there; one that went since (its design document
// deleted) is stored again and read.  A map function not read before is made
// sure of first.
TEST(CouchbaseRefresh, TheRowsAreAskedForBesideTheDetailsAndTheViewStoredOnlyWhenItIsGone)
{
    CouchbaseWindowFixture fx({}, 250);
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const QString map = getDefaultMapFunction();
    const std::string design = couchbaseMapDesignPath("shop", map).toStdString();

    struct Case {
        const char *what;
        bool deleteView;
        std::vector<std::string> viewRequests;
    } cases[] = {
        {"the view there", false, {"VIEW"}},
        {"the view deleted since", true, {"VIEW", "GET " + design, "PUT " + design, "VIEW"}},
        {"the view stored again", false, {"VIEW"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.deleteView) deleteDesign(fx, "shop", map);
        const std::size_t mark = fx.cluster.log().size();
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(fx.cluster.restRequests(mark), std::vector<std::string>{"GET /pools/default/buckets/shop"});
        EXPECT_EQ(viewRequestsOf(fx.cluster.viewRequests(mark), "shop", map), c.viewRequests);
        EXPECT_EQ(ids(*m), docIds(0, 100));
        EXPECT_EQ(cell(*m, 99, "name"), "item 99");
        EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
    }

    // The query page: a map function of its own is made sure of before its first read, not after it.
    w->activateQueryPage();
    const QString mine = QStringLiteral("function(doc, meta) { if (doc.n < 10) emit(meta.id, doc); }");
    w->queryEditor()->setPlainText(mine);
    const std::string mineDesign = couchbaseMapDesignPath("shop", mine).toStdString();
    for (const auto &expected : {std::vector<std::string>{"GET " + mineDesign, "PUT " + mineDesign, "VIEW"},
                                 std::vector<std::string>{"VIEW"}}) {
        const std::size_t mark = fx.cluster.log().size();
        QTest::mouseClick(w->runButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(viewRequestsOf(fx.cluster.viewRequests(mark), "shop", mine), expected);
        EXPECT_EQ(ids(*w->queryModel()), docIds(0, 10));
    }
}

// The bucket dropped and made again between two Refreshes, on a port of its
// own with other documents: the Refresh shows them, its port and no password
// to give, the view made again in it; made again empty, the Refresh says so
// by the count of its details, and stores no view in it.
TEST(CouchbaseRefresh, ABucketMadeAgainBetweenRefreshesShowsAsItIsNow)
{
    CouchbaseWindowFixture fx({}, 250);
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const int restPort = QUrl(fx.cluster.clusterUrl()).port();
    const std::string design = couchbaseMapDesignPath("shop", getDefaultMapFunction()).toStdString();
    EXPECT_FALSE(w->saslPasswordEdit()->isReadOnly());

    const int proxyPort = fx.makeBucketAgainOnItsOwnPort("shop", 130);
    ASSERT_NE(proxyPort, 0);
    std::size_t mark = fx.cluster.log().size();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(ids(*m), docIds(0, 100));
    EXPECT_EQ(cell(*m, 0, "name"), "new 0");
    EXPECT_EQ(cell(*m, 99, "name"), "new 99");
    EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(proxyPort).arg(restPort));
    EXPECT_EQ(w->bucketPort(), proxyPort);
    EXPECT_TRUE(w->saslPasswordEdit()->isReadOnly());
    EXPECT_EQ(viewRequestsOf(fx.cluster.viewRequests(mark), "shop", getDefaultMapFunction()),
              (std::vector<std::string>{"VIEW", "GET " + design, "PUT " + design, "VIEW"}));

    ASSERT_TRUE(fx.makeBucketAgainEmpty("shop", "shoppw"));
    mark = fx.cluster.log().size();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"No data found in the bucket."});
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(fx.cluster.dataPort()).arg(restPort));
    EXPECT_EQ(w->bucketPort(), fx.cluster.dataPort());
    EXPECT_FALSE(w->saslPasswordEdit()->isReadOnly());
    for (const std::string &line : fx.cluster.viewRequests(mark)) EXPECT_EQ(line.rfind("PUT ", 0), std::string::npos) << line;
}

// Whichever reply of a Refresh is refused, the window tells it as a load that
// asked for the details first: the details' refusal when both are refused;
// the next Refresh reads the rows again.
TEST(CouchbaseRefresh, EitherReplyRefusedIsToldAsWhenTheDetailsCameFirst)
{
    kelvara::testing::FrontedCouchbase fronted;
    auto &fx = fronted.fx;
    auto &rest = fronted.rest;
    auto &views = fronted.views;
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fronted.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const QString caption = QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(fx.cluster.dataPort()).arg(rest.port());
    const QString noBucket = QStringLiteral("Couchbase :: (127.0.0.1:%1)").arg(rest.port());
    const test::ScriptedResponse details(500, "Internal Server Error", R"({"error":"details refused","reason":"busy"})");
    const test::ScriptedResponse page(500, "Internal Server Error", R"({"error":"page refused","reason":"busy"})");

    struct Case {
        const char *what;
        bool failDetails, failPage;
        std::string error;
        QString caption;
    } cases[] = {
        {"the details", true, false, details.body, noBucket},
        {"the page", false, true, "Error: page refused. Reason: busy", caption},
        {"both", true, true, details.body, noBucket},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompt.script.clear();
        if (c.failDetails) rest.failNext(details);
        if (c.failPage) views.failNext(page, "GET " + couchbaseMapViewPath("shop", getDefaultMapFunction()).toStdString());
        const auto restFailed = rest.failed().size(), viewFailed = views.failed().size();
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        EXPECT_EQ(rest.failed().size(), restFailed + (c.failDetails ? 1 : 0));
        // With the details refused, whether the page was asked for beside them is not the user's concern.
        if (!c.failDetails) {
            EXPECT_EQ(views.failed().size(), viewFailed + (c.failPage ? 1 : 0));
        }
        views.failNone();
        EXPECT_EQ(prompt.script.errors().join(" | ").toStdString(), c.error);
        // A refused Refresh leaves the grid empty.
        EXPECT_EQ(m->rowCount(), 0);
        EXPECT_EQ(w->headerCaption()->text(), c.caption);
        EXPECT_TRUE(w->isEnabled());

        prompt.script.clear();
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(ids(*m), docIds(0, 100));
        EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
        EXPECT_EQ(w->headerCaption()->text(), caption);
    }
}

// Counts the changes of a widget's read-only state (each restyles and repaints it).
class ReadOnlyChanges : public QObject {
public:
    explicit ReadOnlyChanges(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::ReadOnlyChange) ++count;
        return false;
    }
};

// The bucket's password field takes input only when the details just read
// say the bucket is written with one: a Refresh that finds the bucket as it
// was leaves the field as it was, one whose details are refused leaves it
// read-only, and the next Refresh makes it take input again.
TEST(CouchbaseRefresh, ThePasswordFieldFollowsTheDetailsJustRead)
{
    kelvara::testing::FrontedCouchbase fronted;
    auto &rest = fronted.rest;
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fronted.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    ASSERT_FALSE(w->saslPasswordEdit()->isReadOnly());

    struct Case {
        const char *what;
        bool refused;
        bool readOnly;
        int changes;
    } cases[] = {
        {"the bucket as it was", false, false, 0},
        {"the details refused", true, true, 1},
        {"the bucket found again", false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompt.script.clear();
        if (c.refused) rest.failNext({500, "Internal Server Error", R"({"error":"details refused","reason":"busy"})"});
        ReadOnlyChanges changes(w->saslPasswordEdit());
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        EXPECT_EQ(prompt.script.errors().size(), c.refused ? 1 : 0) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(w->saslPasswordEdit()->isReadOnly(), c.readOnly);
        EXPECT_EQ(changes.count, c.changes);
        EXPECT_TRUE(w->saslPasswordEdit()->text().isEmpty());
    }
}

// A map function whose view has gone since its rows were read, and whose
// view the server then refuses to store, is the store's error, as when the
// view is made sure of first; once the server takes it, the rows are read.
TEST(CouchbaseRefresh, AViewThatCannotBeStoredAgainIsTheStoresError)
{
    kelvara::testing::FrontedCouchbase fronted;
    auto &fx = fronted.fx;
    auto &views = fronted.views;
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fronted.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    w->activateQueryPage();
    const QString map = QStringLiteral("function(doc, meta) { if (doc.n < 10) emit(meta.id, doc); }");
    w->queryEditor()->setPlainText(map);
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_EQ(ids(*w->queryModel()), docIds(0, 10)) << prompt.script.errors().join("|").toStdString();

    deleteDesign(fx, "shop", map);
    views.failNext({400, "Bad Request", R"({"error":"invalid_design_document","reason":"no room"})"}, "PUT ");
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    ASSERT_EQ(views.failed().size(), 1u);
    EXPECT_EQ(views.failed().front(), "PUT " + couchbaseMapDesignPath("shop", map).toStdString());
    EXPECT_EQ(prompt.script.errors().join(" | ").toStdString(), "Error: invalid_design_document. Reason: no room");
    EXPECT_EQ(w->queryModel()->rowCount(), 0);
    EXPECT_TRUE(w->isEnabled());

    prompt.script.clear();
    QTest::mouseClick(w->runButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(ids(*w->queryModel()), docIds(0, 10));
}

// The REST port or the view port gone during a Refresh, the other answering:
// one box in the window's words, the rows shown stay and say they are from before.
TEST(CouchbaseRefresh, EitherPortGoneIsTheLostServerMessage)
{
    for (const bool restGone : {true, false}) {
        SCOPED_TRACE(restGone ? "the REST port gone" : "the view port gone");
        CouchbaseWindowFixture fx({}, 30);
        ScopedScriptedPrompt prompt;
        auto rest = std::make_unique<CouchbaseFront>(fx.cluster.clusterUrl());
        auto views = std::make_unique<CouchbaseFront>(fx.cluster.viewUrl());
        const QModelIndex db = kelvara::testing::registerFronted(fx, *rest, *views);
        const int restPort = rest->port();
        CouchbaseView *w = fx.openBucket("shop", 10, db);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(ids(*w->viewModel()), docIds(0, 10)) << prompt.script.errors().join("|").toStdString();

        (restGone ? rest : views).reset();
        test::ImmediateProgress progress;
        test::AnsweredBoxes boxes;
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("The Couchbase server 127.0.0.1:%1 cannot be reached: ").arg(restPort)))
            << boxes.seen[0].text.toStdString();
        EXPECT_FALSE(boxes.seen[0].progressVisible);
        EXPECT_EQ(ids(*w->viewModel()), docIds(0, 10));
        EXPECT_EQ(w->statusText(), "Bucket Status :: the 10 documents shown are from before the server could not be "
                                   "reached. Refresh loads them again once it is back.");
        EXPECT_TRUE(w->isEnabled());
    }
}

// Cancel while either reply of a Refresh is still out ends it at once: the
// rows shown stay, nothing is told, and the next Refresh reads them.
TEST(CouchbaseRefresh, CancelWhileEitherReplyIsOutEndsItAtOnce)
{
    kelvara::testing::FrontedCouchbase fronted;
    auto &rest = fronted.rest;
    auto &views = fronted.views;
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fronted.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();

    for (CouchbaseFront *held : {&rest, &views}) {
        SCOPED_TRACE(held == &rest ? "the details held" : "the page held");
        prompt.script.clear();
        held->hold();
        const int heldBefore = held->held();
        // Cancel once the held request waits; a Cancel that did not end the Refresh is let go after 20 s.
        test::ImmediateProgress progress;
        QTimer cancel;
        bool pressed = false;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            gui::ProgressDialog *d = test::visibleProgressDialog();
            if (pressed || !d || held->held() == heldBefore) return;
            pressed = true;
            QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        });
        cancel.start(5);
        std::atomic<bool> over{false}, letGo{false};
        std::thread guard([&] {
            for (int i = 0; i < 2000 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!over) {
                letGo = true;
                held->release();
            }
        });
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        over = true;
        guard.join();
        cancel.stop();
        held->release();
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(letGo) << "the Refresh waited for the held reply";
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(ids(*m), docIds(0, 100));
        EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
        EXPECT_TRUE(w->isEnabled());

        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        EXPECT_EQ(ids(*m), docIds(0, 100));
        EXPECT_EQ(w->statusText(), "Bucket Status :: 100 documents loaded. ");
    }
}

} // namespace
