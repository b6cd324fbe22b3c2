#pragma once
// The data grid every browser window shows: a table view over a GridModel with
// alternate shading, JSON / binary / picture cell icons, the cell popup on every
// data column, row auto height and column auto width.
#include "common/gui/cell_painter.h"
#include "common/gui/cell_popup.h"
#include "common/gui/grid_model.h"

#include <functional>
#include <optional>
#include <vector>

#include <QPersistentModelIndex>
#include <QPointer>
#include <QRegion>
#include <QStyledItemDelegate>
#include <QTableView>

namespace kelvara::gui {

class DataGrid;

// What a scroll area's paint depends on besides what it shows: its
// viewport's frame, font, palette, style, and whether it is enabled and in
// the active window.  Noted before a change and compared after it, it tells
// whether anything painted may look different whatever the change kept.
struct PaintEnvironment {
    QRect viewport;
    QFont font;
    qint64 palette = 0;
    const QStyle *style = nullptr;
    bool enabled = false, active = false;
    bool operator==(const PaintEnvironment &) const = default;
};
PaintEnvironment paintEnvironmentOf(const QAbstractScrollArea &area);

enum class CellIcon { None, Json, Binary, Picture };
// The icon a cell shows instead of its text (JSON only when showJsonIcon is "Y").
CellIcon cellIconFor(const QVariant &v, bool showJsonIcon);
// The same, from the text the cell shows for v (cellText(v), line breaks
// as the view shows them), so a painted cell makes its text once.
CellIcon cellIconFor(const QVariant &v, const QString &shownText, bool showJsonIcon);

// What a text typed into a cell is taken as once its edit ends (Enter, Tab,
// a click elsewhere, a post): the text the cell gets (which may be the form
// the cell shows, for a value typed in another: "2024-03-07T08:00:00" as the
// column shows dates), or a refusal, which keeps the editor open with the
// text as typed and says why; nothing is written then.
struct TypedText {
    QString text;
    QString refusal; // empty: taken
};
// Reads a typed text for a cell of the grid (the row and column it is typed into).
using CellTextReader = std::function<TypedText(const GridModel &grid, const GridRow *row, int column, const QString &typed)>;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(DataGrid *grid);
    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &idx) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &opt, const QModelIndex &idx) const override;
    void setEditorData(QWidget *editor, const QModelIndex &idx) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &idx) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &opt, const QModelIndex &idx) const override;

private:
    DataGrid *grid_;
    mutable CellPainter painter_;
};

class DataGrid : public QTableView, public CellPopupTarget {
    Q_OBJECT
public:
    explicit DataGrid(GridModel *model, CellPopup::Kind popupKind = CellPopup::Kind::Browser,
                      QWidget *parent = nullptr);

    GridModel *gridModel() const { return model_; }
    CellPopup *popup() const;
    // The popup when it was made, else nullptr.
    CellPopup *madePopup() const { return popup_; }

    // The focused row and column index (-1 / nullptr when none).
    GridRow *focusedRow() const;
    int focusedColumn() const;
    void focusRow(GridRow *row, int column = -1);
    // Selected rows in grid order.
    std::vector<GridRow *> selectedRows() const;

    // A read-only grid (its header panel disabled): no edits, popup read-only.
    void setHeaderEnabled(bool on) { headerEnabled_ = on; }
    // Rows take the height of their text; columns share the grid's width.
    void setRowAutoHeight(bool on);
    void setColAutoWidth(bool on);
    bool rowAutoHeight() const { return rowAutoHeight_; }
    bool colAutoWidth() const { return colAutoWidth_; }
    // Whether the JSON icon replaces JSON text; unless set here, the setting
    // showJsonIcon as it is now (so a change in the options shows at once).
    void setShowJsonIcon(bool on) { showJsonIcon_ = on; }
    bool showJsonIcon() const;
    // Applies stored column widths and the auto options after columns change.
    void applyColumnLayout();

    // Opens the cell popup on the focused cell.
    void openCellPopup();
    // Ends the open cell edit, if any, keeping the typed value in the grid;
    // false when the cell's reader refused the text (the editor stays open
    // and the message follows): nothing of it is in the grid.
    bool commitOpenEdit();
    // How typed texts are read (nothing: taken as typed).  Every edit that
    // ends with a text the reader refuses stays open (TypedText).
    void setCellTextReader(CellTextReader reader) { reader_ = std::move(reader); }
    const CellTextReader &cellTextReader() const { return reader_; }
    // The delegate's part: the text of the editor at index was refused.
    void refuseEdit(QWidget *editor, const QModelIndex &index, const QString &refusal);

    // CellPopupTarget
    bool hasFocusedCell() const override;
    QVariant focusedValue() const override;
    bool focusedColumnReadOnly() const override;
    QString focusedColumnCaption() const override;
    bool headerEnabled() const override { return headerEnabled_; }
    void writeFocused(const QVariant &v) override;
    void afterWrite(bool jsonOrBinary) override;

    // Whether a cell edits through its popup alone (binary, not JSON).
    bool buttonOnlyCell(const QModelIndex &idx) const;

    // Typing finds no row: a key never moves the current cell (see keyPressEvent).
    void keyboardSearch(const QString &) override {}

    // Whether the view has laid out the rows its model holds: a change of the
    // rows (a load, a page appended) is laid out on the event loop's next pass,
    // which asks for the repaint of what the change made look different.
    bool rowsLaidOut() const { return !layoutAhead_; }
    // The view's reset sets its root again: after a reset whose rows were
    // noted, only what looks different is repainted (see ShownCells).
    void setRootIndex(const QModelIndex &index) override;

signals:
    void statusText(const QString &text);     // "Selected :: n of total m"
    void changesPending();                    // a status was set: enable post and undo
    void jsonViewRequested();                 // double-click
    void editJsonRequested(kelvara::gui::CellPopup *popup); // the popup's "Edit JSON"
    void readOnlyTyped(const QModelIndex &index);            // a printable key on a cell that cannot be edited

protected:
    // A printable key on the current cell edits that cell at once, also while a
    // click on it is still waiting to open its editor.
    void keyPressEvent(QKeyEvent *e) override;
    // An editor whose text was refused is neither written again nor closed
    // until the user has read why; then it has the focus back.
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    // After a change of rows the view repaints only the cells that look
    // different from what the viewport showed before it (see ShownCells).
    void doItemsLayout() override;
    bool viewportEvent(QEvent *e) override;

private:
    // A row or column in the viewport: its index, place and size.
    struct Band {
        int index;
        int pos;
        int size;
        bool operator==(const Band &) const = default;
    };
    // What a column's cells' paint depends on besides their values: the slot
    // they are read from, and whether the column is typed in as numbers (its
    // cells stand at the right whatever their values).
    struct ShownColumn {
        int slot;
        bool numbers;
    };
    // What the viewport shows: the frame it is painted in, the rows and
    // columns in it and each of their cells, row by row.  A cell's value is
    // its row's cells (held, so they stay as they were whatever the model
    // does meanwhile) at its column's slot: compared in their stored form, no
    // value is made for it; its alignment follows from its value and column.
    struct ShownCells {
        PaintEnvironment environment;
        QPoint offset;
        bool rowAutoHeight, jsonIcon, showGrid;
        bool numberTexts; // texts that are numbers stand at the right (GridModel::setNumberTextsAligned)
        // The vertical scroll bar's place, and whether it was at its end.
        int scrolled;
        bool scrolledToEnd;
        bool withCells;
        std::vector<Band> rows, columns;
        std::vector<CellRow> rowCells;          // by shown row
        std::vector<ShownColumn> columnCells;   // by shown column
        std::vector<uint8_t> states;            // by cell, row by row: kSelected, kCurrent
        static constexpr uint8_t kSelected = 1, kCurrent = 2;
    };
    // withCells: also each cell's value and state; without them the rows in
    // view are compared by their places alone (rows appended only: a value
    // of a row kept that changes is told by the model as a change of data).
    ShownCells shownCells(bool withCells = true) const;
    // Before the model inserts rows from first on, or is reset (first < 0):
    // what the viewport shows, laid out as it is.
    void noteShownCells(int first);
    // The part of the viewport that looks different now from before.
    QRegion changedRegion(const ShownCells &before, const ShownCells &now) const;

    void emitSelectionStatus();
    // Lays the view out again when the header gained or lost its band row.
    void followBands();

    GridModel *model_;
    mutable CellPopup *popup_ = nullptr;
    CellPopup::Kind popupKind_;
    bool headerEnabled_ = true;
    bool rowAutoHeight_ = false;
    bool colAutoWidth_ = false;
    int stretchedSections_ = -1; // the header's sections when the columns were last set to share the width
    bool banded_ = false; // whether the view was last laid out with a band row
    std::optional<bool> showJsonIcon_;
    CellTextReader reader_;
    // The editor whose text was refused, its cell and why, until the message has been read.
    QPointer<QWidget> refused_;
    QPersistentModelIndex refusedAt_;
    QString refusal_;
    bool refusalPending_ = false;
    // What the viewport showed before a change of rows not laid out yet; none
    // once the viewport was painted or hidden since (it shows something else then).
    std::optional<ShownCells> shownBefore_;
    bool appendedOnly_ = false; // the rows inserted since were all appended after the last one
    bool numbersHeld_ = false;  // the row numbers' repaint is held back while rows are inserted below them
    bool layoutAhead_ = false; // a change of rows waits for the view's layout
    // The viewports whose updates are held while the model is reset.
    std::vector<QPointer<QWidget>> heldInReset_;
};

} // namespace kelvara::gui
