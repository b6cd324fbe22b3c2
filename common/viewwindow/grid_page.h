#pragma once
// One grid page of a view window: the tool bar over its grid with the edit
// panel (Add, Delete, Post, Clear, Add Attribute, Add JSON, Undo), the paging
// buttons and the grid's own commands (Copy, Print, Preview, Export, Copy
// All, JSON).  The page holds its buttons, moves the grid's focus page by
// page and enables Post and Undo while the grid has changes; what a command
// does to the data is the window's (the signals).
#include "common/gui/app_icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;

namespace kelvara {
namespace gui {
class DataGrid;
class GridCommands;
} // namespace gui

// What the grid pages call a row and whether they take new attributes.
struct GridPageOptions {
    // What a row is called in the tool tips ("Add row").
    QString rowWord = QStringLiteral("row");
    // "Add Attribute" and "Add JSON" (documents take new attributes and whole
    // JSON documents; a table's columns are its schema's).
    bool attributeButtons = false;
};

// A tool bar button of the frame: its picture and hint, taking no focus.
QPushButton *frameToolButton(const QString &name, const QString &text, const QString &hint, gui::Command picture);

class GridPage : public QWidget {
    Q_OBJECT
public:
    // The query page's bar names its buttons with a "1" (bPostChanges1) and
    // leaves the grid to the page that holds it; the view page holds its grid.
    GridPage(gui::DataGrid *grid, bool queryPage, const GridPageOptions &options, QWidget *window);

    gui::DataGrid *grid() const { return grid_; }
    gui::GridCommands *gridCommands() const { return commands_; }
    QWidget *editPanel() const { return edit_; }
    QWidget *paging() const { return paging_; }
    QPushButton *postButton() const { return post_; }
    QPushButton *undoButton() const { return undo_; }
    QPushButton *addAttributeButton() const { return addAttr_; }

    // Post and Undo are enabled while the grid has changes.
    void updateEditButtons();
    // Whether the grid takes edits: its edit panel is not switched off (a load
    // disables the pages around it for a while, which does not count).
    bool editable() const;

    // Focus moves: to the first row, a screen up, a screen down (false when
    // that runs past the last row, which is then focused: the window loads
    // the next page), to the last row.  Nothing on an empty grid.
    void focusFirst();
    void focusPreviousPage();
    bool focusNextPage();
    void focusLast();

signals:
    void addRowClicked();
    void deleteClicked();
    void clearClicked();
    void addAttributeClicked();
    void postClicked();
    void undoClicked();
    // The JSON view of the focused row, or of a new document (adding).
    void jsonViewRequested(bool adding);
    void jsonExportRequested();
    void firstClicked();
    void previousClicked();
    void nextClicked();
    void lastClicked();

private:
    QWidget *makeEditPanel(bool queryPage, const GridPageOptions &options);
    QWidget *makePaging(const QString &suffix, const QString &rowWord);
    QList<QPushButton *> makeGridCommands(bool queryPage, QWidget *window);

    gui::DataGrid *grid_;
    gui::GridCommands *commands_ = nullptr;
    QWidget *edit_ = nullptr, *paging_ = nullptr;
    QPushButton *post_ = nullptr, *undo_ = nullptr, *addAttr_ = nullptr;
};

} // namespace kelvara
