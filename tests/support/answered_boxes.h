#pragma once
// Real message boxes in a window test: the application's own prompt
// (gui::WidgetPrompt) is installed, and every box is answered as soon as it
// opens, with its OK (or Yes) button pressed as a user presses it, after
// noting what the user saw then: its text, whether a progress dialog showed
// beside it, and whether the box took input.
//
//     test::AnsweredBoxes boxes;
//     QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
//     ASSERT_EQ(boxes.seen.size(), 1u);
//     EXPECT_FALSE(boxes.seen[0].progressVisible);
//
// Header-only: for test programs linking the GUI library.
#include "common/core/prompt.h"
#include "common/gui/progress_dialog.h"
#include "common/gui/widget_prompt.h"
#include "tests/support/freeze_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <vector>

#include <gtest/gtest.h>

namespace kelvara::test {

class AnsweredBoxes {
public:
    struct Box {
        QString text;
        bool progressVisible = false; // a progress dialog was shown while the box was open
        bool enabled = false;         // the box took input
    };

    AnsweredBoxes() : previous_(prompt())
    {
        setPrompt(&widgets_);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }
    ~AnsweredBoxes() { setPrompt(&previous_); }
    AnsweredBoxes(const AnsweredBoxes &) = delete;
    AnsweredBoxes &operator=(const AnsweredBoxes &) = delete;

    QStringList texts() const
    {
        QStringList out;
        for (const Box &b : seen) out << b.text;
        return out;
    }

    std::vector<Box> seen;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        Box b;
        b.text = box->text();
        for (QWidget *t : QApplication::topLevelWidgets())
            if (qobject_cast<gui::ProgressDialog *>(t) && t->isVisible()) b.progressVisible = true;
        b.enabled = box->isEnabled();
        seen.push_back(b);
        QAbstractButton *press = box->button(QMessageBox::Ok);
        if (!press) press = box->button(QMessageBox::Yes);
        if (!press) press = box->defaultButton();
        // A box that takes no input would hold the test for good: it is ended, and the test sees why.
        if (press && b.enabled) QTest::mouseClick(press, Qt::LeftButton);
        else box->done(QMessageBox::Ok);
    }

    Prompt &previous_;
    gui::WidgetPrompt widgets_;
    QTimer timer_;
};

// Once the boxes are answered: no modal window and no progress dialog is left,
// and the window and the main window take input again.
inline void expectNothingModalLeft(QWidget *window, QWidget *mainWindow)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(visibleProgressDialog(), nullptr);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(mainWindow->isEnabled());
}

} // namespace kelvara::test
