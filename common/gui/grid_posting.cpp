/*
 * Takes the change list through a post: pendingRows hands out each touched row once, the caller
 * writes them, and finishPost turns the written ones into loaded state and trims the list.
 * conflictReport words the outcome when some rows met conflicts.
 */
#include "common/gui/grid_posting.h"

#include "common/gui/cell_text.h"

#include <unordered_set>

namespace kelvara::gui {

std::vector<GridRow *> pendingRows(GridModel &grid)
{
    std::vector<GridRow *> rows;
    std::unordered_set<GridRow *> seen;
    for (GridRow *r : grid.nodeList())
        if (seen.insert(r).second) rows.push_back(r);
    return rows;
}

void acceptPostedRow(GridModel &grid, GridRow *row)
{
    const int statusCol = getChangeStatusCol(grid);
    if (statusCol >= 0) grid.setValue(row, statusCol, QVariant());
    // A hidden row, such as a deleted one, loses its status but keeps its backup as it is.
    if (row->hidden) return;
    // The written values are the loaded state: the row stands for itself again.
    if (!row->backup) return backupGridRow(grid, row);
    // A backup equal to the row is the row itself, and deleting it would free a live row.
    if (row->backup != row) delete row->backup;
    row->backup = row;
}

void finishPost(GridModel &grid, const std::vector<GridRow *> &written)
{
    for (GridRow *r : written) acceptPostedRow(grid, r);
    const std::unordered_set<GridRow *> done(written.begin(), written.end());
    std::vector<GridRow *> rest;
    // Unwritten rows keep their order and any repeats, which pendingRows drops next time.
    for (GridRow *r : grid.nodeList())
        if (!done.count(r)) rest.push_back(r);
    grid.nodeList().swap(rest);
}

QString conflictReport(const QString &header, const QStringList &conflicts, const QString &error, int inserted,
                       int changed, int deleted)
{
    QString text = header + QLatin1Char('\n') + conflicts.join(QLatin1Char('\n'));
    if (!error.isEmpty())
        text += QLatin1Char('\n') + error;
    else if (inserted + changed + deleted == 0)
        text += QStringLiteral("\nNothing else was written.");
    else
        text += QStringLiteral("\nThe other rows were posted: %1 inserted, %2 changed, %3 deleted.")
                    .arg(inserted)
                    .arg(changed)
                    .arg(deleted);
    return text;
}

} // namespace kelvara::gui
