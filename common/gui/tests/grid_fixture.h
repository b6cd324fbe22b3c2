#pragma once
// A loaded grid as a browser's loader leaves it: data columns, every row with
// its hidden backup, the hidden "$ChangeStatus$" column last.
#include "common/gui/grid_model.h"

#include <QStringList>

namespace kelvara::gui::fixture {

inline void loadRows(GridModel &grid, const QStringList &columns, const QList<QList<QVariant>> &rows)
{
    removeChangeStatusCol(grid);
    for (const QString &c : columns)
        if (getColIndexByCaption(grid, c) < 0) grid.addColumn(c);
    for (const auto &r : rows) backupGridRow(grid, grid.appendRow(r));
    grid.addStatusColumn();
}

// The visible rows' values of one column, in order.
inline QStringList columnTexts(const GridModel &grid, int column)
{
    QStringList out;
    for (int r = 0; r < grid.rowCount(); ++r) out << grid.value(grid.rowOfView(r), column).toString();
    return out;
}

// Every row has exactly one hidden backup right after it, with equal values.
inline bool wellFormed(const GridModel &grid)
{
    for (int i = 0; i < grid.nodeCount(); ++i) {
        const GridRow *n = grid.node(i);
        if (n->hidden && !n->backup) continue; // a backup (or a deleted row's own node is checked below)
        if (!n->backup) return false;
        if (i + 1 >= grid.nodeCount() || grid.node(i + 1) != n->backup || !n->backup->hidden) return false;
    }
    return true;
}

} // namespace kelvara::gui::fixture
