#pragma once
// Typing over a grid cell as a user does from the keyboard: F2 opens the
// cell's editor, Ctrl+A selects what it holds, each character goes as a key
// to the widget that has the focus then, and Enter ends the edit.  A value
// too long to type (or a binary cell's, which has no text field) is pasted
// as a user pastes it: into the cell's popup, opened by the editor's button.
// Header-only: for test programs linking the GUI library.
#include "common/gui/cell_popup.h"
#include "common/gui/data_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvara::test {

// The keys of a text, one by one, to the focused widget.  A character
// beyond Latin-1 goes as the key event a keyboard layout gives for it, its
// text the character.
inline void typeKeys(const QString &text)
{
    for (const QChar ch : text) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "no widget has the focus to type '" << QString(ch).toStdString() << "' into";
        ASSERT_FALSE(ch.isSurrogate()) << "only characters of the basic plane are typed";
        if (ch.unicode() < 0x100)
            QTest::keyClick(focused, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, focused, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

// F2 on the cell, as a user opens its editor; the editor (nullptr, with a
// failure, when none opened).
inline QWidget *openCellEditor(gui::DataGrid *grid, const QModelIndex &at)
{
    // The keys go to the active window (a post or a refresh may have left another one active).
    grid->window()->activateWindow();
    (void)QTest::qWaitForWindowActive(grid->window());
    grid->setFocus();
    grid->setCurrentIndex(at);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget *editor = grid->indexWidget(at);
    EXPECT_NE(editor, nullptr) << "F2 opened no editor on the cell";
    return editor;
}

inline void typeOverCell(gui::DataGrid *grid, const QModelIndex &at, const QString &text)
{
    QWidget *editor = openCellEditor(grid, at);
    ASSERT_NE(editor, nullptr);
    QWidget *focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && (focused == editor || editor->isAncestorOf(focused)))
        << "the cell's editor does not have the focus to type into";
    QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
    typeKeys(text);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
}

// The cell's popup opened from its editor's button, as a user opens it
// (nullptr, with a failure, when it did not open).
inline gui::CellPopup *openCellPopup(gui::DataGrid *grid, const QModelIndex &at)
{
    QWidget *editor = openCellEditor(grid, at);
    if (!editor)
        return nullptr;
    auto *button = editor->findChild<QToolButton *>();
    EXPECT_NE(button, nullptr) << "the cell's editor has no popup button";
    if (!button)
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    gui::CellPopup *popup = grid->madePopup();
    if (!popup || !popup->isVisible()) {
        ADD_FAILURE() << "the button opened no popup";
        return nullptr;
    }
    // It has the keys, as a popup has once shown.
    EXPECT_TRUE(QTest::qWaitForWindowActive(popup));
    return popup;
}

// Pastes text over the cell's value through its popup, as a user pastes a
// long text or gives a binary cell its value: the text on the clipboard, a
// click into the popup's text, Ctrl+A and Ctrl+V, then Escape, which closes
// the popup and so writes the value.  A binary cell shows its bytes on a page
// of their own, read-only: "Clear" and the text page come first, as a user
// must.
inline void pasteIntoCell(gui::DataGrid *grid, const QModelIndex &at, const QString &text)
{
    gui::CellPopup *popup = openCellPopup(grid, at);
    ASSERT_NE(popup, nullptr);
    QPlainTextEdit *memo = popup->memo();
    if (memo->isReadOnly())
        QTest::mouseClick(popup->clearButton(), Qt::LeftButton);
    ASSERT_FALSE(memo->isReadOnly()) << "the cell takes no text";
    if (!memo->isVisible()) {
        auto *tabs = popup->findChild<QTabBar *>();
        ASSERT_NE(tabs, nullptr);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        ASSERT_TRUE(memo->isVisible()) << "the popup's text page did not show";
    }
    QGuiApplication::clipboard()->setText(text);
    QTest::mouseClick(memo->viewport(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), memo) << "a click into the popup's text did not give it the focus";
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(memo->toPlainText().size(), text.size()) << "the paste did not land whole";
    QTest::keyClick(memo, Qt::Key_Escape);
    ASSERT_FALSE(popup->isVisible()) << "Escape left the popup open";
    // The grid's window has the keys again.
    grid->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(grid->window()));
}

} // namespace kelvara::test
