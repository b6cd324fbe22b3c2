// The Couchbase window's next page, whose rows are asked for beside the
// bucket's details: the details are taken first, as a load that asked for
// them first would take them, whichever of the two replies fails; and a
// bucket made again on the server between two pages shows as it is now.
#include "app/tests/couchbase/couchbase_front.h"
#include "app/tests/window_widgets.h"

#include "common/gui/cell_text.h"
#include "documentstores/couchbase/bucket_admin.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kelvara;
using gui::GridModel;

namespace {

using kelvara::testing::button;
using kelvara::testing::cell;

// Clicks "Go to next page" until it loads: from the last row it reads the next page.
void nextPage(CouchbaseView *w)
{
    bool loaded = false;
    const QMetaObject::Connection c = QObject::connect(w, &ViewWindow::loaded, [&] { loaded = true; });
    for (int i = 0; i < 1000 && !loaded; ++i) QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    QObject::disconnect(c);
    ASSERT_TRUE(loaded);
}

// Either reply of a next page failing is told as a load that asked for the
// details first tells it; the rows shown stay, and the page after reads on
// from them.
TEST(CouchbaseNextPage, EitherReplyFailingIsToldAndTheReadGoesOnFromTheRowsShown)
{
    kelvara::testing::FrontedCouchbase fronted(400);
    auto &fx = fronted.fx;
    auto &rest = fronted.rest;
    auto &views = fronted.views;
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fronted.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const QString caption = QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(fx.cluster.dataPort()).arg(rest.port());
    ASSERT_EQ(w->headerCaption()->text(), caption);

    struct Case {
        const char *what;
        kelvara::testing::CouchbaseFront *front;
        std::string reply;
        const char *failedRequest; // the start of the request line that failed
    } cases[] = {
        {"the details", &rest, R"({"error":"details refused","reason":"busy"})", "GET /pools/default/buckets/shop"},
        {"the page", &views, R"({"error":"page refused","reason":"busy"})", "GET /shop/_design/"},
    };
    int shown = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompt.script.clear();
        c.front->failNext({500, "Internal Server Error", c.reply});
        nextPage(w);
        ASSERT_EQ(c.front->failed().size(), 1u);
        EXPECT_EQ(c.front->failed().back().rfind(c.failedRequest, 0), 0u) << c.front->failed().back();
        const QStringList errors = prompt.script.errors();
        ASSERT_EQ(errors.size(), 1) << errors.join(" | ").toStdString();
        EXPECT_TRUE(errors.first().contains(QString::fromStdString(nlohmann::json::parse(c.reply)["error"].get<std::string>())))
            << errors.first().toStdString();
        // The rows shown stay as they were, none of the page read beside failed details added.
        EXPECT_EQ(m->rowCount(), shown);
        EXPECT_EQ(cell(*m, shown - 1, "id"), QStringLiteral("doc-%1").arg(shown - 1, 3, 10, QLatin1Char('0')));
        // Failed details leave the caption of none; details read beside a failed page show the bucket.
        EXPECT_EQ(w->headerCaption()->text(),
                  c.front == &rest ? QStringLiteral("Couchbase ::") + QStringLiteral(" (127.0.0.1:%1)").arg(rest.port())
                                   : caption);
        EXPECT_TRUE(w->isEnabled());

        // The next page reads on after the last row shown.
        prompt.script.clear();
        nextPage(w);
        EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
        shown += 100;
        ASSERT_EQ(m->rowCount(), shown);
        EXPECT_EQ(cell(*m, shown - 100, "id"), QStringLiteral("doc-%1").arg(shown - 100, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(cell(*m, shown - 1, "id"), QStringLiteral("doc-%1").arg(shown - 1, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(w->statusText(), QStringLiteral("Bucket Status :: %1 documents loaded. ").arg(shown));
        EXPECT_EQ(w->headerCaption()->text(), caption);
    }
}

// The bucket dropped and made again between two pages, on a port of its own
// with other documents: the next page shows its port, no password to give,
// and its rows after the ones shown.
TEST(CouchbaseNextPage, ABucketMadeAgainBetweenPagesShowsAsItIsNow)
{
    kelvara::testing::CouchbaseWindowFixture fx({}, 250);
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fx.openBucket("shop", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 100) << prompt.script.errors().join("|").toStdString();
    const int restPort = QUrl(fx.cluster.clusterUrl()).port();
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(fx.cluster.dataPort()).arg(restPort));
    EXPECT_FALSE(w->saslPasswordEdit()->isReadOnly());

    const int proxyPort = fx.makeBucketAgainOnItsOwnPort("shop", 130);
    ASSERT_NE(proxyPort, 0);

    nextPage(w);
    EXPECT_TRUE(prompt.script.messages.empty()) << prompt.script.errors().join(" | ").toStdString();
    ASSERT_EQ(m->rowCount(), 130);
    EXPECT_EQ(cell(*m, 99, "name"), "item 99");
    EXPECT_EQ(cell(*m, 100, "name"), "new 100");
    EXPECT_EQ(cell(*m, 129, "name"), "new 129");
    EXPECT_EQ(w->statusText(), "Bucket Status :: 130 documents loaded. ");
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(proxyPort).arg(restPort));
    EXPECT_EQ(w->bucketPort(), proxyPort);
    EXPECT_TRUE(w->saslPasswordEdit()->isReadOnly());

    // Emptied since: the next page says so by the count its details give.
    ASSERT_TRUE(fx.makeBucketAgainEmpty("shop", "shoppw"));
    nextPage(w);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"No data found in the bucket."});
    EXPECT_EQ(m->rowCount(), 130);
    EXPECT_EQ(w->headerCaption()->text(), QStringLiteral("Couchbase :: shop:%1 (127.0.0.1:%2)").arg(fx.cluster.dataPort()).arg(restPort));
    EXPECT_FALSE(w->saslPasswordEdit()->isReadOnly());
}

} // namespace
