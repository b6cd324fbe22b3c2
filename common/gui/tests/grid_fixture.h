#pragma once
// A loaded grid as a browser's loader leaves it: data columns, every row with
// its loaded state, the hidden "$ChangeStatus$" column last.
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

// Every node is a row (no loaded copy stands among them) and every row is its
// own loaded state: loaded, unchanged since, no copy kept.
inline bool wellFormed(const GridModel &grid)
{
    for (int i = 0; i < grid.nodeCount(); ++i)
        if (grid.node(i)->backup != grid.node(i)) return false;
    return true;
}

} // namespace kelvara::gui::fixture
