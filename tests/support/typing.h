#pragma once
// Typing over a grid cell as a user does from the keyboard: F2 opens the
// cell's editor, Ctrl+A selects what it holds, each character goes as a key
// to the widget that has the focus then, and Enter ends the edit.
// Header-only: for test programs linking the GUI library.
#include "common/gui/data_grid.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara::test {

// The keys of an ASCII text, one by one, to the focused widget.
inline void typeKeys(const QString &text)
{
    for (const QChar ch : text) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "no widget has the focus to type '" << ch.toLatin1() << "' into";
        QTest::keyClick(focused, ch.toLatin1());
    }
}

inline void typeOverCell(gui::DataGrid *grid, const QModelIndex &at, const QString &text)
{
    // The keys go to the active window (a post or a refresh may have left another one active).
    grid->window()->activateWindow();
    (void)QTest::qWaitForWindowActive(grid->window());
    grid->setFocus();
    grid->setCurrentIndex(at);
    QTest::keyClick(grid, Qt::Key_F2);
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "F2 opened no editor";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeKeys(text);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
}

} // namespace kelvara::test
