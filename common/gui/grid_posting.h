#pragma once
// What every browser's post does with the grid's change tracking: the rows to
// write, each once, and afterwards the written rows taken as the loaded state
// while the change list keeps only what was not written, so a post that
// stopped part-way writes only the rest next time.
#include "common/gui/grid_model.h"

#include <QStringList>

#include <vector>

namespace kelvara::gui {

// The rows of the change list, each once, in the order they were first touched.
std::vector<GridRow *> pendingRows(GridModel &grid);

// A written row becomes the loaded state at once: no status, and its backup
// (made when it has none) holds what was written.  A deleted row stays hidden.
void acceptPostedRow(GridModel &grid, GridRow *row);

// Accepts every written row; the change list then holds only the rows not written.
void finishPost(GridModel &grid, const std::vector<GridRow *> &written);

// What a post that met conflicts tells: the header, a line per conflict, then
// what stopped the post (`error`) or else what the other rows wrote.
QString conflictReport(const QString &header, const QStringList &conflicts, const QString &error, int inserted,
                       int changed, int deleted);

} // namespace kelvara::gui
