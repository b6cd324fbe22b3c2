#pragma once
// How the Cassandra grids read what is typed into a cell: the grid's own text
// editor takes the keys as they come (nothing rewrites the text while the user
// types), and when the edit ends the text must be a value of the column's CQL
// type, as a post would bind it; a text that is none keeps the editor open
// with a message.  A timestamp is typed as the cells show instants or in ISO
// 8601 (a date, with or without a time, a fraction and a zone) and the cell
// then shows it in its own form.
#include "common/core/text_encoding.h"
#include "common/gui/data_grid.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kelvara {

// The cell reader of a Cassandra grid (gui::DataGrid::setCellTextReader).
gui::TypedText readCassandraCellText(const gui::GridModel &grid, const gui::GridRow *row, int column, const QString &typed,
                                     const TextEncoding &encoding, int protocolVersion);

// The instant a text typed into a timestamp cell stands for: a date and time
// as the cells show instants (with or without milliseconds, or a date alone),
// or ISO 8601; nothing for anything else (a bare number too).
std::optional<QDateTime> typedTimestamp(const QString &text);

} // namespace kelvara
