#pragma once
// Between a grid row and the JSON viewer: which row a document belongs to,
// the viewer run on a row, and an edited document brought back into its row
// (only what changed).  The window supplies how a row reads as a document and
// how a JSON value becomes a cell.
#include "common/gui/json_viewer.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace kelvara {
namespace gui {
class DataGrid;
class GridModel;
struct GridRow;
} // namespace gui

using Json = nlohmann::ordered_json;

struct JsonViewOptions {
    // The JSON view of a row writes the edited document back into the grid;
    // false shows it read-only.
    bool writesBack = false;
    // The attribute that ties a document from the JSON view to its grid row.
    QString idField;
};

// What the user is told when a document's id ties it to no row.
QString jsonNoMatchMessage(const QString &idField);

// The row whose idField cell reads as the document's idField (trimmed, in any
// case; a value that is not a string as its JSON text); nullptr when the
// document or the grid lacks the attribute or no row holds it.
gui::GridRow *findRowById(const gui::GridModel &grid, const Json &doc, const QString &idField);

// A JSON value as a cell: booleans as "True"/"False", numbers as numbers,
// strings as they stand, objects and lists as indented JSON text, null as an
// empty cell.
QVariant defaultJsonCell(const Json &value);

// Brings doc into row against shown, what the view showed for it: an
// attribute unchanged leaves its cell, a changed or new one goes through
// toCell (a new attribute gets a column; names are case-sensitive), one doc no
// longer holds empties its cell.  True when a cell changed (the row is then
// marked changed).
using JsonToCell = std::function<QVariant(int column, const Json &value)>;
bool mergeDocumentIntoRow(gui::GridModel &grid, gui::GridRow *row, const Json &shown, const Json &doc,
                          const JsonToCell &toCell);

// Shows doc (the grid's focused row, or a new document) in the JSON viewer,
// stepping through the grid's rows by rowDocument; editable lets the user
// change it.  run replaces the modal run (tests), true for OK.  The edited
// document when the user took it and it could be edited.
using RowDocument = std::function<Json(const gui::GridModel &, const gui::GridRow *)>;
std::optional<Json> runJsonViewer(QWidget *parent, gui::DataGrid *grid, const Json &doc, bool editable,
                                  const RowDocument &rowDocument,
                                  const std::function<bool(gui::JsonViewerDialog &)> &run);

} // namespace kelvara
