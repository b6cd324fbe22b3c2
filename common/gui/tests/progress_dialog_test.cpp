#include "common/gui/progress_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

using namespace kelvara::gui;

namespace {

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A load of total items that updates every tenth, as the browsers' loaders do.
int load(LongOperation &op, int total, int cancelAfter)
{
    int done = 0;
    for (int i = 1; i <= total; ++i) {
        done = i;
        if (i == cancelAfter) QMetaObject::invokeMethod(op.dialog()->cancelButton(), "click", Qt::QueuedConnection);
        op.step(i, total, QStringLiteral("Load Progress :: %1 of %2 documents loaded.").arg(i).arg(total));
        if (op.cancelled()) break;
    }
    return done;
}

TEST(ProgressDialog, CancelRaisesTheFlagAndTheDialogStays)
{
    QWidget owner;
    auto *dlg = new ProgressDialog(&owner);
    dlg->show();
    EXPECT_EQ(dlg->windowTitle(), "Status...");
    EXPECT_EQ(dlg->statusLabel()->text(), "Load Progress ::");
    EXPECT_FALSE(dlg->cancelled());
    dlg->cancelButton()->click();
    EXPECT_TRUE(dlg->cancelled());
    EXPECT_TRUE(dlg->isVisible());
    // Neither Escape nor a close request ends it; only the caller does.
    QTest::keyClick(dlg, Qt::Key_Escape);
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    QPointer<ProgressDialog> guard(dlg);
    dlg->finish();
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST(ProgressDialog, CancelDuringALoadStopsAfterTheCurrentItem)
{
    QWidget window;
    window.show();
    QWidget mainWindow;
    int done = 0;
    QPointer<ProgressDialog> dialog;
    {
        LongOperation op(&window, &mainWindow);
        dialog = op.dialog();
        EXPECT_FALSE(window.isEnabled());
        EXPECT_FALSE(mainWindow.isEnabled());
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        done = load(op, 100, 25);
        EXPECT_EQ(dialog->bar()->value(), 30);
        EXPECT_EQ(dialog->statusLabel()->text(), "Load Progress :: 30 of 100 documents loaded.");
    }
    EXPECT_EQ(done, 30); // the click arrives at the next update, after the 30th item
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST(ProgressDialog, FewerThanTenItemsNeverUpdateButShowAndClose)
{
    QWidget window;
    QPointer<ProgressDialog> dialog;
    {
        LongOperation op(&window);
        dialog = op.dialog();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(load(op, 9, -1), 9);
        EXPECT_EQ(dialog->statusLabel()->text(), "Load Progress ::");
        EXPECT_EQ(dialog->bar()->value(), 0);
    }
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST(ProgressDialog, PlacedBesideAWindowOwnerAndCentredOnAWidgetOwnersWindow)
{
    QWidget window;
    window.setGeometry(100, 120, 800, 600);
    window.show();
    auto *beside = new ProgressDialog(&window);
    beside->show();
    EXPECT_EQ(beside->pos(), window.frameGeometry().topLeft() + QPoint(50, 50));
    beside->finish();

    auto *child = new QWidget(&window);
    child->setGeometry(0, 0, 10, 10);
    auto *centred = new ProgressDialog(child);
    centred->show();
    const QPoint off = centred->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4); // rounding of odd sizes only
    centred->finish();
    flushDeletes();
}

} // namespace

// A wait that is over at once shows nothing; one that lasts shows the dialog and
// keeps the GUI answering (the timer below only fires from the wait's event
// processing, and only then lets the work end); failures come back to the caller.
TEST(ProgressDialog, AWaitShowsTheDialogOnlyWhenItLastsAndRethrows)
{
    QWidget owner;
    {
        LongOperation op(&owner, nullptr, false);
        int result = 0;
        op.waitFor([&] { result = 42; });
        EXPECT_EQ(result, 42);
        EXPECT_FALSE(op.dialog()->isVisible());
    }
    {
        LongOperation op(&owner, nullptr, false);
        std::atomic<bool> release{false};
        bool shownWhileWaiting = false;
        QTimer::singleShot(0, &owner, [&] {
            shownWhileWaiting = op.dialog()->isVisible();
            release = true;
        });
        op.waitFor([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        EXPECT_TRUE(release);
        EXPECT_TRUE(shownWhileWaiting);
    }
    {
        LongOperation op(&owner, nullptr, false);
        EXPECT_THROW(op.waitFor([] { throw std::runtime_error("server gone"); }), std::runtime_error);
    }
    flushDeletes();
}
