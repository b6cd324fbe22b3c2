#pragma once
// The data grid's model: one column per attribute, rows of cell values, the
// hidden change-status column (found by its role) and, for every loaded row,
// its values as loaded.  A loaded row is its own loaded state until it is first
// changed (edited, deleted, given a status): only then is a hidden copy of it
// made, sharing its cell block until the change is written, so an unchanged
// row costs one node and one block.
#include "common/gui/grid_cells.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace kelvara::gui {

inline constexpr const char *kChangeStatusCaption = "$ChangeStatus$";
inline constexpr const char *kStatusInserted = "Inserted";
inline constexpr const char *kStatusChanged = "Changed";
inline constexpr const char *kStatusDeleted = "Deleted";

// One row of the grid.  Rows are carved from chunks of many (slab_memory.h);
// a row never moves while it lives.
struct GridRow {
    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size) noexcept;

    GridRow() = default;
    GridRow(const GridRow &) = delete;
    GridRow &operator=(const GridRow &) = delete;
    ~GridRow()
    {
        if (backup != this) delete backup;
    }

    CellRow values;                // by column slot, compact; missing slots are Null
    // Column slots in the order the row's document held its attributes when it
    // was read (document stores); empty: column order.  Rows of the same order
    // share one list.
    KeyOrder keyOrder;
    // The row as it was loaded: the row itself while nothing in it has changed
    // since (a loaded row keeps no copy), its own hidden copy once a value or
    // its status is set (the grid makes it then, and frees it with the row);
    // nothing for a row added in the grid.
    GridRow *backup = nullptr;
    mutable int pos = -1;          // node index, kept by the model
    mutable int viewPos : 31 = -1; // visible row index while some row is hidden, -1 when hidden
    bool hidden : 1 = false;
};
static_assert(sizeof(GridRow) == 32, "a grid row is 32 bytes: every loaded row has one");

// What a column is for.  Attribute columns hold data, whatever their caption;
// the grid's own hidden columns are found by their role, never by a caption a
// document field could carry too.
enum class ColumnRole {
    Data,            // an attribute, a key, any value the user sees or a loader keeps
    ChangeStatus,    // the row's change status: empty, "Inserted", "Changed" or "Deleted"
    LoadedDocument,  // a document store's row as read (compact JSON text)
};

// How a column's cells are typed in: free text (with the cell popup), an
// integer of any length, a number, or a True/False check box.
enum class CellInput { Text, Integer, Number, Boolean };

struct GridColumn {
    QString caption;
    bool visible = true;
    bool readOnly = false;
    int width = 0;                 // 0: the view's default
    int slot = 0;                  // index into GridRow::values
    QString band;                  // a caption over neighbouring columns (a column family)
    bool noted = false;            // the caption ends in a note in parentheses, "flag (boolean)", that is not part of the name
    CellInput input = CellInput::Text;
    bool keyOfStoredRows = false;  // a row key: read-only on loaded rows, typed only on rows added since the load
    ColumnRole role = ColumnRole::Data;
    // The name the server knows the column by, kept apart from its caption
    // (which is for display only); nothing: the name is read from the caption.
    std::optional<QString> name;
};

// headerData() role of a visible column's band caption.
inline constexpr int kBandRole = Qt::UserRole + 1;

// A grid's rows (with their backups), columns and change list, moved out of
// it whole (GridModel::takeContents) to be put back later; what is never put
// back is freed with it.
struct GridContents {
    GridContents() = default;
    GridContents(GridContents &&other) noexcept;
    GridContents &operator=(GridContents &&other) noexcept;
    GridContents(const GridContents &) = delete;
    GridContents &operator=(const GridContents &) = delete;
    ~GridContents();

    std::vector<GridColumn> columns;
    std::vector<GridRow *> nodes;
    std::vector<GridRow *> nodeList;
    int nextSlot = 0;
};

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QObject *parent = nullptr);
    ~GridModel() override;

    // Qt model over the visible rows and visible columns.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Columns (all of them, hidden ones included).
    int columnTotal() const { return int(columns_.size()); }
    const GridColumn &column(int c) const { return columns_.at(c); }
    int addColumn(const QString &caption, bool visible = true, int width = 0);
    // A new column placed before column `before` (appended when out of range),
    // so a band's columns stay neighbours; later columns move up by one.
    int insertColumn(int before, const QString &caption, bool visible = true, int width = 0);
    void removeColumn(int c);
    void removeAllColumns();
    // A hidden column of the grid's own (never an attribute), appended last.
    int addRoleColumn(ColumnRole role, const QString &caption);
    // The hidden "$ChangeStatus$" column, appended last.
    int addStatusColumn();
    // The first column of that role; -1 when none.
    int roleColumn(ColumnRole role) const;
    // The change-status column; -1 when the grid has none.
    int statusColumn() const { return roleColumn(ColumnRole::ChangeStatus); }
    bool isDataColumn(int c) const { return c >= 0 && c < int(columns_.size()) && columns_[c].role == ColumnRole::Data; }
    void setColumnVisible(int c, bool visible);
    void setColumnReadOnly(int c, bool readOnly);
    // A key column: editable only on rows added since the load (rows without backup).
    void setColumnKeyOfStoredRows(int c, bool on) { columns_.at(c).keyOfStoredRows = on; }
    // Whether the cell takes no edit: its column is read-only, or it is the key of a loaded row.
    bool cellReadOnly(const GridRow *row, int c) const;
    void setColumnWidth(int c, int width) { columns_.at(c).width = width; }
    void setColumnNoted(int c, bool noted) { columns_.at(c).noted = noted; }
    // The column's real name, exactly as stored (blanks, parentheses and all).
    void setColumnName(int c, const QString &name) { columns_.at(c).name = name; }
    void setColumnInput(int c, CellInput input) { columns_.at(c).input = input; }
    void setColumnBand(int c, const QString &band);
    bool hasBands() const;
    // Visible column position <-> column index.
    int columnOfView(int viewColumn) const { return visibleColumns_.at(viewColumn); }
    int viewOfColumn(int c) const;

    // Rows in grid order, hidden ones included (backups are no nodes).
    int nodeCount() const { return int(nodes_.size()); }
    GridRow *node(int i) const { return nodes_.at(i); }
    int nodeIndex(const GridRow *row) const;
    // Rows with a loaded state (read from the server, or posted): rows added
    // in the grid and not posted do not count.
    int loadedRowCount() const;
    // Visible rows, as the view shows them.
    GridRow *rowOfView(int viewRow) const { return allShown_ ? nodes_.at(size_t(viewRow)) : visibleRows_.at(size_t(viewRow)); }
    int viewOfRow(const GridRow *row) const;

    // Appends a row; valuesByColumn is in column order.
    GridRow *appendRow(const QList<QVariant> &valuesByColumn = {});
    // Appends a row whose values are already placed by column slot (kept as they are).
    GridRow *appendRowBySlot(const QList<QVariant> &valuesBySlot);
    // Appends a row of cells made by slot (CellRowBuilder): a loader that reads
    // values in their native form hands them over without QVariants.
    GridRow *appendRowCells(CellRow cells);
    QVariant value(const GridRow *row, int c) const;
    void setValue(GridRow *row, int c, const QVariant &v);
    // The cell's value as the row was loaded (its backup's); invalid for a row
    // added in the grid.
    QVariant loadedValue(const GridRow *row, int c) const { return row && row->backup ? value(row->backup, c) : QVariant(); }
    // The row's attribute order: these columns first, in this order (the row's
    // backup takes it too).
    void setKeyOrder(GridRow *row, const std::vector<int> &columns);
    void setRowHidden(GridRow *row, bool hidden);
    // Frees a row and its loaded copy.
    void freeNode(GridRow *row);
    void clearNodes();

    // Change tracking: the list of rows touched since the last post or undo.
    bool hasNodeList() const { return hasNodeList_; }
    void setHasNodeList(bool on) { hasNodeList_ = on; }
    std::vector<GridRow *> &nodeList() { return nodeList_; }
    const std::vector<GridRow *> &nodeList() const { return nodeList_; }
    // Edits through setData() give an unmarked row the status "Changed".
    void setTrackEdits(bool on) { trackEdits_ = on; }
    bool trackEdits() const { return trackEdits_; }

    // Numbers stand at the right of their cells: number values, and every cell
    // of a column typed in as numbers.  A store of bytes whose numbers are
    // texts (HBase) shows a text that is exactly a number's there too.
    void setNumberTextsAligned(bool on) { numberTexts_ = on; }
    bool numberTextsAligned() const { return numberTexts_; }
    bool showsNumber(const GridRow *row, int c) const;
    // The same for a value in a column typed in as numbers or not, number
    // texts standing at the right or not.
    static bool showsNumber(bool numbersColumn, const QVariant &v, bool numberTexts);

    QString rowStatus(const GridRow *row) const;
    void setRowStatus(GridRow *row, const QVariant &status);
    // "Changed" on a row without status, appended to the node list.
    void markChanged(GridRow *row);
    // A new empty row as the first row of the grid.
    GridRow *prependRow();
    // A new row marked "Inserted" (no backup), appended to the node list;
    // the grid's first row when atTop, else its last.
    GridRow *addInsertedRow(bool atTop = false);
    // Marks a row "Deleted", hides it and appends it to the node list.
    void markDeleted(GridRow *row);

    // Bulk operations tell the views once, at the end: rows appended to the
    // shown ones as rows inserted after them (the views keep their current
    // cell, selection and column layout); anything else that changes the grid's
    // shape (columns shown, added or removed, rows hidden, removed or put
    // before others, an undo) as one reset.
    void beginBulk();
    void endBulk();

    // Moves the rows, the columns and the change list out: the grid is left
    // empty.  putBackContents puts them back in place of what the grid holds
    // then, which is freed.
    GridContents takeContents();
    void putBackContents(GridContents contents);

    // One pass over all nodes each (see undoGridChanges / acceptGridChanges).
    void undoChanges();
    void acceptChanges();

signals:
    void rowsChanged();           // a status was set (post and undo buttons follow it)

private:
    // Rows of the change list (or of the whole grid when no list is kept) that pick accepts.
    std::unordered_set<const GridRow *> pendingRows(const std::function<bool(const GridRow *)> &pick) const;
    GridRow *appendNode(GridRow *row);
    void rebuildVisible();
    void reindex() const;
    // Within a bulk change: the views are told of a reset, before the change
    // that needs it; outside one: false, the caller tells them itself.
    bool resetInBulk();
    void columnsRebuilt();
    friend void backupGridRow(GridModel &, GridRow *);

    std::vector<GridColumn> columns_;
    std::vector<int> visibleColumns_;
    std::vector<GridRow *> nodes_;
    // The rows shown, in order, while some row is hidden; while every row is
    // shown (allShown_) the nodes are the rows shown and this is empty.
    std::vector<GridRow *> visibleRows_;
    bool allShown_ = true;
    // While a bulk append tells the views of its rows: the rows they knew of.
    size_t held_ = size_t(-1);
    size_t shownCount() const { return allShown_ ? std::min(held_, nodes_.size()) : visibleRows_.size(); }
    GridRow *shownRow(size_t i) const { return allShown_ ? nodes_[i] : visibleRows_[i]; }
    // The row's place among the rows shown (the row is shown); see viewOfRow.
    int shownPos(const GridRow *row) const { return allShown_ ? nodeIndex(row) : row->viewPos; }
    mutable bool indexDirty_ = true;
    mutable int loadedRows_ = 0;  // loadedRowCount(); -1: to be counted again
    std::vector<GridRow *> nodeList_;
    bool hasNodeList_ = true;
    bool trackEdits_ = false;
    bool numberTexts_ = false;
    int nextSlot_ = 0;
    int bulkDepth_ = 0;
    bool bulkReset_ = false;      // the bulk change began a reset
    bool bulkTouched_ = false;    // a value of a row the views knew of was set
    size_t bulkShown_ = 0;        // rows the views knew of when the bulk change began
    size_t bulkNodes_ = 0;        // nodes when the bulk change began
};

// Index of the grid's change-status column (the one it made, whatever the
// captions of the others); -1 when it has none, so no status is ever read from
// or written into an attribute.
int getChangeStatusCol(const GridModel &grid);
// Frees the change-status column before a reload; no attribute column.
void removeChangeStatusCol(GridModel &grid);
// The attribute column whose name (columnAttributeName) is the caption, in any
// letter case: the whole caption first, then the caption cut before "("; -1
// when none.  The grid's own hidden columns are no attributes.
int getColIndexByCaption(const GridModel &grid, const QString &caption);
// The first attribute column whose name (columnAttributeName) is exactly name,
// letter case counting: document keys are names, and "Name" and "name" are
// two; -1 when none.
int getColIndexByName(const GridModel &grid, const QString &name);
// Deletes every node and empties the node list.
void clearGrid(GridModel &grid);
// Makes the row's present values its loaded state, unless it has one: the row
// stands for itself until it is first changed.
void backupGridRow(GridModel &grid, GridRow *row);
// The row's loaded state as a copy of its own, made now if the row still
// stands for itself; nullptr for a row added in the grid.  For a caller that
// writes into the loaded state.
GridRow *detachedBackup(GridRow *row);
// Restores every row with a status to its loaded state.
void undoGridChanges(GridModel *grid);
// Makes the current values of every changed visible row the new loaded state.
void acceptGridChanges(GridModel *grid);
// The visible columns in the row's attribute order: the columns of its key
// order first, in that order, then every other visible column in column order.
std::vector<int> columnsInRowOrder(const GridModel &grid, const GridRow *row);
// Rows plus rows with a loaded state, divided by 2 and rounded down (what the
// node count over 2 was when every loaded row had a backup node); 0 for no
// grid.  After adds and deletes this is no count of anything the user sees: status lines count the
// shown rows (rowCount()), a page continues after storedRowCount().
int getGridRowCount(const GridModel *grid);
// The rows the server holds as far as the grid knows: the shown rows read from
// it or written to it, and the deleted ones not posted yet.  Rows added and
// not posted, and rows whose delete was posted, do not count.  0 for no grid.
int storedRowCount(const GridModel *grid);
// A caption cut before its first "(" and trimmed.
QString cutCaption(const QString &caption);
// The name a column's cells are stored under: its real name when it was given
// one, else the caption, trimmed, and a noted column's caption without its
// note.  Stored names may hold "(" themselves.
QString columnAttributeName(const GridColumn &column);

} // namespace kelvara::gui
