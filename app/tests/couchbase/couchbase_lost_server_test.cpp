// The Couchbase window when its server goes away, as every window kind
// behaves: one error box in the window's own words (the HTTP library's text
// after them), opened with no progress dialog over it, and the rows shown
// stay with a status that says they are from before.  (Cancel on a hung
// server: couchbase_freeze_test.)  And a load that fails says why: a view
// reply that is no JSON, one nested too deep and one too large for the client
// are each named with their reason.
#include "app/tests/couchbase/couchbase_window_fixture.h"

#include "common/gui/cell_text.h"
#include "common/http/http_client.h"
#include "tests/support/answered_boxes.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/immediate_progress.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;

namespace {

using kelvara::testing::ids;

TEST(CouchbaseLostServer, AStoppedServerIsOneBoxInTheWindowsWordsAndTheRowsShownStay)
{
    kelvara::testing::CouchbaseWindowFixture fx({}, 30);
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fx.openBucket("shop", 10);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    const QStringList before = ids(*m);
    ASSERT_EQ(before.size(), 10);

    ::kill(fx.cluster.pid(), SIGKILL); // the server is gone
    test::ImmediateProgress progress;
    {
        test::AnsweredBoxes boxes;
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(boxes.seen[0].text.startsWith("The Couchbase server 127.0.0.1:")) << boxes.seen[0].text.toStdString();
        EXPECT_TRUE(boxes.seen[0].text.contains(" cannot be reached: ")) << boxes.seen[0].text.toStdString();
        EXPECT_FALSE(boxes.seen[0].progressVisible) << "the box opened under the progress dialog";
        EXPECT_TRUE(boxes.seen[0].enabled);
    }
    test::expectNothingModalLeft(w, fx.main.get());
    EXPECT_EQ(ids(*m), before);
    EXPECT_EQ(w->statusText(), "Bucket Status :: the 10 documents shown are from before the server could not be "
                               "reached. Refresh loads them again once it is back.");
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("sbStatus"))->text(), w->statusText());
}

// A load whose view reply cannot be read is an error that says why, as the
// CouchDB window's: the reply no JSON (a string the JSON reader refuses), nested
// deeper than the reader goes, or larger than the client reads.
TEST(CouchbaseFailedLoad, EveryFailedLoadSaysWhy)
{
    // A client takes replies up to 256 KB: a page of this bucket's documents, not of the big ones.
    const qint64 limit = HttpClient::defaultMaxBodySize();
    HttpClient::setDefaultMaxBodySize(256 * 1024);
    struct RestoreLimit {
        qint64 limit;
        ~RestoreLimit() { HttpClient::setDefaultMaxBodySize(limit); }
    } restore{limit};
    kelvara::testing::CouchbaseWindowFixture fx({}, 20);
    ScopedScriptedPrompt prompt;
    CouchbaseView *w = fx.openBucket("shop", 10);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    struct Case {
        const char *what;
        const char *map;
        QStringList reasons; // each in the message
    } cases[] = {
        {"no JSON", R"(function(doc, meta) { emit(meta.id, "\uD800"); })", {"no valid JSON", "surrogate"}},
        {"nested too deep",
         "function(doc, meta) { var v = 0; for (var i = 0; i < 300; i++) v = [v]; emit(meta.id, v); }",
         {"no valid JSON", "nested more than 200 levels deep"}},
        {"too large", "function(doc, meta) { emit(meta.id, new Array(40000).join('x')); }",
         {"larger than 262144 bytes"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompt.script.clear();
        w->activateQueryPage();
        w->queryEditor()->setPlainText(QString::fromUtf8(c.map));
        QTest::mouseClick(w->runButton(), Qt::LeftButton);
        ASSERT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join(" | ").toStdString();
        const QString error = prompt.script.errors().first();
        for (const QString &reason : c.reasons) EXPECT_TRUE(error.contains(reason)) << error.toStdString();
        EXPECT_EQ(w->queryModel()->rowCount(), 0);
        EXPECT_TRUE(w->isEnabled());
    }
    // The bucket's own view still reads.
    prompt.script.clear();
    w->activateViewPage();
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(w->viewModel()->rowCount(), 10);
}

} // namespace
