/*
 * Runs message boxes, file filter conversion and saved window placement against live Qt widgets. A
 * message box blocks its caller in a nested event loop, so a test queues the answer on a zero
 * timer first and opens the box second. The queued code then runs inside that loop, notes the
 * title and text, and presses a button, which lets the blocked call return. The placement test
 * instead closes one window and reads the stored result back, first directly and then through a
 * second window.
 */
#include "common/core/settings.h"
#include "common/gui/widget_prompt.h"
#include "common/gui/window_placement.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <QAbstractButton>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

// Filled in while the box is open, so it holds nothing useful until the call that opened the box
// has returned.
struct Seen {
    QString title, text;
};

// Reads the next message box and presses one of its buttons.
void answerNextBox(Seen *seen, QMessageBox::StandardButton press)
{
    // The lambda keeps the bare pointer, so the Seen must outlive the box. Queue this before
    // opening the box: the opening call does not return until something answers it.
    QTimer::singleShot(0, [seen, press] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A failed assertion leaves only this lambda, not the test that queued it.
        ASSERT_NE(box, nullptr);
        seen->title = box->windowTitle();
        seen->text = box->text();
        // The press comes last because it closes the box. The button asked for must be one the box
        // offers, as button() returns null for others.
        box->button(press)->click();
    });
}

TEST(WidgetPrompt, MessageBoxesCarryTheirCaptions)
{
    WidgetPrompt prompt;
    const struct { const char *caption; std::function<void()> show; } cases[] = {
        {"Error", [&] { prompt.error("bad thing"); }},
        {"Warning", [&] { prompt.warning("bad thing"); }},
        {"Information", [&] { prompt.information("bad thing"); }},
    };
    for (const auto &c : cases) {
        // A new Seen for each case keeps a caption from the previous box from satisfying this one.
        Seen seen;
        answerNextBox(&seen, QMessageBox::Ok);
        c.show();
        EXPECT_EQ(seen.title, c.caption);
        EXPECT_EQ(seen.text, "bad thing");
    }
}

// A box with a short text still has room in its title bar for the whole
// title, the application's name the platform appends, and the bar's buttons.
TEST(WidgetPrompt, MessageBoxesAreWideEnoughForTheirTitles)
{
    // The display name belongs to the whole application, so it is put back at the end for the
    // tests that follow.
    const QString oldName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvara"));
    struct Case {
        QMessageBox::Icon icon;
        const char *title;
    } cases[] = {{QMessageBox::Information, "Information"}, {QMessageBox::Question, "Confirm"}};
    for (const Case &c : cases) {
        // Two boxes built alike, of which only one is fitted, so a difference in width comes from
        // fitTitle. They are opened with show(), which does not block, and so need no queued
        // answer.
        QMessageBox plain(c.icon, QString::fromLatin1(c.title), QStringLiteral("OK"), QMessageBox::Ok);
        QMessageBox fitted(c.icon, QString::fromLatin1(c.title), QStringLiteral("OK"), QMessageBox::Ok);
        WidgetPrompt::fitTitle(fitted);
        plain.show();
        fitted.show();
        // The title is measured in bold with the appended name, for example "Confirm — Kelvara";
        // the 100 pixels added in the checks leave room beside that text.
        QFont bold = fitted.font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(c.title) + QStringLiteral(" \u2014 Kelvara"));
        // Unfitted, the box is narrower than its title bar needs: the fault this mends.
        EXPECT_LT(plain.width(), title + 100) << c.title;
        EXPECT_GE(fitted.width(), title + 100) << c.title;
        EXPECT_EQ(fitted.text(), "OK");
    }
    QGuiApplication::setApplicationDisplayName(oldName);
}

TEST(WidgetPrompt, QuestionsReturnTheButtonPressed)
{
    WidgetPrompt prompt;
    Seen seen;
    answerNextBox(&seen, QMessageBox::No);
    EXPECT_EQ(prompt.question("Are you sure to delete all JSON document data?"), Answer::No);
    EXPECT_EQ(seen.title, "Confirm");
    answerNextBox(&seen, QMessageBox::Cancel);
    EXPECT_EQ(prompt.question("Save?", QuestionButtons::YesNoCancel), Answer::Cancel);
    answerNextBox(&seen, QMessageBox::Ok);
    EXPECT_EQ(prompt.question("Go?", QuestionButtons::OkCancel), Answer::Ok);
}

TEST(WidgetPrompt, FiltersInEitherNotation)
{
    // In the bar notation descriptions and patterns alternate. A description that already shows
    // its pattern is kept as it is, one without gets it added in brackets, and text already in
    // Qt's notation passes through unchanged.
    const struct { const char *in, *out; } cases[] = {
        {"Text Files (*.txt)|*.txt|All Files (*.*)|*.*", "Text Files (*.txt);;All Files (*.*)"},
        {"Mongo Shell Executable|mongo.exe", "Mongo Shell Executable (mongo.exe)"},
        {"JSON Files (*.jsn);;All Files (*.*)", "JSON Files (*.jsn);;All Files (*.*)"},
    };
    for (const auto &c : cases) EXPECT_EQ(WidgetPrompt::qtFilter(c.in), c.out) << c.in;
}

TEST(WindowPlacement, SavedOnCloseAndRestoredNextTime)
{
    test::IsolatedUserDirs dirs;
    {
        // The inner scope ends the first window and its keeper before anything is read back, so
        // the later checks depend on stored data alone.
        QWidget w;
        PlacementKeeper keep(&w, "viewJson");
        w.setGeometry(40, 50, 300, 200);
        w.show();
        w.close();
    }
    const auto stored = loadWindowPlacement("viewJson");
    ASSERT_TRUE(stored.has_value());
    // The right edge is stored as exclusive: a width of 300 from 40 ends at 340, where
    // QRect::right() would say 339.
    EXPECT_EQ(stored->right - stored->left, 300);
    QWidget again;
    EXPECT_TRUE(restorePlacement(&again, "viewJson"));
    EXPECT_EQ(again.geometry().size(), QSize(300, 200));
    QWidget fresh;
    EXPECT_FALSE(restorePlacement(&fresh, "neverSaved"));
}

} // namespace
