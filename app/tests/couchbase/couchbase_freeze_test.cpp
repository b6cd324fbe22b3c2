// The Couchbase window while its server (REST, view and data ports alike) has
// stopped answering, its process paused for 3 s: a Refresh, the next page, a
// view query, a post and a bucket command wait off the GUI thread behind the
// progress dialog and complete once the server is back; Cancel ends each at
// once and leaves the window working.  One test per operation and outcome.
#include "app/tests/couchbase/couchbase_window_fixture.h"

#include "common/core/json_cell.h"
#include "tests/support/freeze_harness.h"
#include "tests/support/grid_exports.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;

namespace {

struct Window {
    kelvara::testing::CouchbaseWindowFixture &fx;
    ScopedScriptedPrompt &prompt;
    CouchbaseView *w = nullptr;

    QPushButton *button(const char *name) const { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }
    void click(const char *name) const
    {
        QPushButton *b = button(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static QString cell(const GridModel &m, int viewRow, const QString &column)
    {
        return gui::cellText(m.value(m.rowOfView(viewRow), gui::getColIndexByName(m, column)));
    }
    // The ids of the grid's rows, in view order.
    static QStringList ids(const GridModel &m)
    {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) out << cell(m, r, "id");
        return out;
    }
    static QStringList idRange(int from, int to)
    {
        QStringList out;
        for (int i = from; i < to; ++i) out << QStringLiteral("doc-%1").arg(i, 3, 10, QLatin1Char('0'));
        return out;
    }
    int viewRowOf(const QString &id) const { return int(ids(*w->viewModel()).indexOf(id)); }
    Json stored(const QString &id) const
    {
        const QString text = fx.cluster.stored("shop", "", id);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }
};

// One operation of the window: what it needs first, the operation itself (a
// click that returns once it is over), what it left after the server came
// back, a status text its progress dialog shows, and what it left when the
// user cancelled it.
struct FreezeCase {
    const char *name;
    std::function<void(Window &)> prepare;
    std::function<void(Window &)> run;
    std::function<void(Window &)> expectDone;
    QString dialogText;
    std::function<void(Window &)> expectCancelled;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const FreezeCase &c, std::ostream *os) { *os << c.name; }

const FreezeCase kCases[] = {
    {"Refresh",
     [](Window &x) { x.w = x.fx.openBucket("shop", 100); },
     [](Window &x) { QTest::mouseClick(x.w->refreshButton(), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 100));
         EXPECT_EQ(Window::cell(*x.w->viewModel(), 99, "name"), "item 99");
         EXPECT_EQ(x.w->statusText(), "Bucket Status :: 100 documents loaded. ");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x) {
         // Cancelled before the server answered: the rows and the status that told of them stay.
         EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 100));
         EXPECT_EQ(x.w->statusText(), "Bucket Status :: 100 documents loaded. ");
         EXPECT_TRUE(x.prompt.script.messages.empty()) << x.prompt.script.errors().join(" | ").toStdString();
     }},
    {"NextPage",
     [](Window &x) {
         x.w = x.fx.openBucket("shop", 100);
         x.w->viewGrid()->focusRow(x.w->viewModel()->rowOfView(99));
     },
     [](Window &x) { x.click("bNextPage"); },
     [](Window &x) {
         EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 200));
         EXPECT_EQ(x.w->statusText(), "Bucket Status :: 200 documents loaded. ");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x) {
         EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 100)) << "the first page stays";
         EXPECT_TRUE(x.prompt.script.messages.empty()) << x.prompt.script.errors().join(" | ").toStdString();
         // The next page after the cancelled one goes on after the last row read.
         x.w->viewGrid()->focusRow(x.w->viewModel()->rowOfView(99));
         x.click("bNextPage");
         EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 200));
     }},
    {"ViewQuery",
     [](Window &x) {
         x.w = x.fx.openBucket("shop", 100);
         x.w->activateQueryPage();
         x.w->queryEditor()->setPlainText(QStringLiteral("function(doc, meta) { if (doc.n < 10) emit(meta.id, doc); }"));
     },
     [](Window &x) { QTest::mouseClick(x.w->runButton(), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(Window::ids(*x.w->queryModel()), Window::idRange(0, 10));
         EXPECT_EQ(Window::cell(*x.w->queryModel(), 9, "name"), "item 9");
     },
     QStringLiteral("Load Progress ::"),
     [](Window &x) {
         EXPECT_EQ(x.w->queryModel()->rowCount(), 0);
         EXPECT_EQ(x.w->viewModel()->rowCount(), 100) << "the other page keeps its rows";
         EXPECT_TRUE(x.prompt.script.messages.empty()) << x.prompt.script.errors().join(" | ").toStdString();
     }},
    {"Post",
     [](Window &x) {
         x.w = x.fx.openBucket("shop", 100);
         GridModel &m = *x.w->viewModel();
         test::typeIntoCell(x.w->viewGrid(), m.rowOfView(x.viewRowOf("doc-003")), gui::getColIndexByName(m, "name"),
                            QStringLiteral("edited"));
     },
     [](Window &x) { QTest::mouseClick(x.w->postButton(x.w->viewGrid()), Qt::LeftButton); },
     [](Window &x) {
         EXPECT_EQ(x.stored("doc-003").value("name", ""), "edited");
         EXPECT_EQ(x.w->viewModel()->rowStatus(x.w->viewModel()->rowOfView(x.viewRowOf("doc-003"))), "");
         EXPECT_FALSE(x.w->postButton(x.w->viewGrid())->isEnabled());
     },
     QStringLiteral("Save Progress :: shop"),
     [](Window &x) {
         // Cancelled while it logged in to the bucket: nothing was sent, the row stays marked.
         EXPECT_EQ(x.prompt.script.texts(PromptKind::Question),
                   QStringList{"Are you sure to post data changes to the current bucket?"});
         EXPECT_TRUE(x.prompt.script.errors().isEmpty()) << x.prompt.script.errors().join(" | ").toStdString();
         EXPECT_TRUE(x.prompt.script.texts(PromptKind::Warning).isEmpty());
         EXPECT_EQ(x.w->viewModel()->rowStatus(x.w->viewModel()->rowOfView(x.viewRowOf("doc-003"))), "Changed");
         EXPECT_TRUE(x.w->postButton(x.w->viewGrid())->isEnabled());
         EXPECT_EQ(x.stored("doc-003").value("name", ""), "item 3");
         // The next post writes it.
         QTest::mouseClick(x.w->postButton(x.w->viewGrid()), Qt::LeftButton);
         EXPECT_TRUE(x.prompt.script.errors().isEmpty()) << x.prompt.script.errors().join(" | ").toStdString();
         EXPECT_EQ(x.stored("doc-003").value("name", ""), "edited");
     }},
    {"CompactBucket",
     [](Window &x) { x.w = x.fx.openBucket("shop", 100); },
     [](Window &x) { x.click("bCompactDB"); },
     [](Window &x) {
         EXPECT_EQ(x.prompt.script.texts(PromptKind::Information),
                   QStringList{"Compaction job for the bucket shop has been submitted."});
     },
     QStringLiteral("Command Progress :: Compact Bucket"),
     [](Window &x) {
         EXPECT_EQ(x.prompt.script.texts(PromptKind::Warning),
                   QStringList{"The command Compact Bucket was cancelled before the server answered: "
                               "whether it took effect is not known."});
         EXPECT_TRUE(x.prompt.script.errors().isEmpty()) << x.prompt.script.errors().join(" | ").toStdString();
     }},
};

class CouchbaseFreezeTest : public ::testing::TestWithParam<std::tuple<FreezeCase, test::FreezeAction>> {
protected:
    kelvara::testing::CouchbaseWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_P(CouchbaseFreezeTest, TheWindowWaitsOffTheGuiThread)
{
    const auto &[c, action] = GetParam();
    Window x{fx, prompt};
    c.prepare(x);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(x.w, nullptr);
    prompt.script.clear();

    const test::FreezeReport r = test::runWithServerStopped(fx.cluster.pid(), [&] { c.run(x); }, action);
    test::expectNoFreeze(r);
    EXPECT_TRUE(r.dialogTexts.contains(c.dialogText)) << r.dialogTexts.join(" | ").toStdString();
    EXPECT_TRUE(fx.main->isEnabled());
    EXPECT_TRUE(x.w->isEnabled());

    if (action == test::FreezeAction::WaitForResume) {
        EXPECT_FALSE(r.endedWhileStopped) << "the operation did not wait for the server";
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
        c.expectDone(x);
        return;
    }
    test::expectCancelledAtOnce(r);
    c.expectCancelled(x);
    // The window works on: the next refresh reads the bucket.
    prompt.script.clear();
    QTest::mouseClick(x.w->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join(" | ").toStdString();
    EXPECT_EQ(Window::ids(*x.w->viewModel()), Window::idRange(0, 100));
    EXPECT_EQ(x.w->statusText(), "Bucket Status :: 100 documents loaded. ");
}

INSTANTIATE_TEST_SUITE_P(Operations, CouchbaseFreezeTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(test::FreezeAction::WaitForResume,
                                                              test::FreezeAction::CancelWhileStopped)),
                         test::freezeCaseName<FreezeCase>);

} // namespace
