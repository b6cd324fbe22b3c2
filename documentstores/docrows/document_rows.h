#pragma once
// Documents of a document store (CouchDB, Couchbase) as rows of a data grid.
//
// A view query answers rows { "id", "key", "value" }.  A grid row shows the
// document's key in a first, read-only column, on a query page the emitted
// key second, and one column per attribute of the row's value (or of the row
// itself when the value is no object), columns found by their exact name.
//
// Cells keep what the JSON said: booleans and numbers their type, strings
// their exact text, null a null cell, objects and arrays their indented JSON
// text.  Going back, only what the user changed is written: a row's edits are
// applied to the document as it is stored, each edited cell typed like the
// value it replaces when its text fits that type.
#include "common/core/json_conversion.h"
#include "common/gui/grid_model.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace kelvara {

// A JSON value as a grid cell (see above).
QVariant jsonToCell(const Json &value);

// The JSON value of a cell the user edited; original is the value it replaces,
// nullptr for an attribute the document does not have.  A text keeps the
// original's type when it fits: a string stays the text exactly as typed, a
// number a number ("1.5" in the user's format or JSON), "true" or "false" (any
// case) a boolean, an object or array text JSON of that kind.  Otherwise
// binary text stays text, object or array text becomes that JSON, "true" and
// "false" booleans, and any other text a string as typed.  Values that are no
// text (numbers, booleans) keep their own type.  A null or unset cell gives null.
Json cellToJson(const QVariant &cell, const Json *original);

// An unset or null cell: the user cleared it (an edit of "" is stored unset).
bool clearedCell(const QVariant &cell);

// How the columns of view rows are made.
struct DocumentColumns {
    QString idColumn;           // the document key, first: "id" (Couchbase), "_id" (CouchDB)
    bool keyColumn = false;     // the emitted key "key" second (query pages)
    QString notShown;           // an attribute of exactly this name is shown only as the id column
    QStringList readOnlyNames;  // new columns of these names (any case) are read-only
    QStringList hiddenNames;    // new columns of these names (any case) are hidden
};

// Appends view rows to a grid, making columns as attributes appear.
class ViewRowReader {
public:
    ViewRowReader(gui::GridModel &grid, DocumentColumns columns);

    // The id column (and the key column) of a grid that has none yet.
    void addKeyColumns();
    // Appends one row with its backup; nullptr (nothing added) when the row has no "value".
    gui::GridRow *addRow(const Json &viewRow);
    // The column of an attribute, made when it has none.
    int columnFor(const QString &name);

private:
    gui::GridModel &grid_;
    DocumentColumns columns_;
    QHash<QString, int> byName_;
};

// The columns of a grid that hold document attributes.
using AttributeColumn = std::function<bool(int column)>;
// Every visible column but the change-status column and those named in skipped
// (exact names, e.g. the id and key columns).
AttributeColumn attributeColumns(const gui::GridModel &grid, const QStringList &skipped);

// Applies a row's edits to a document as stored: each attribute column whose
// cell differs from the row's loaded cell (its backup; every non-empty cell
// of a row without one) is set into the document (cellToJson against the
// document's current value) or, when the cell was cleared, removed from it.
// Attributes without a column, and cells left alone, stay as stored.
// Returns the number of attributes set or removed.
int applyRowEdits(Json &document, const gui::GridModel &grid, const gui::GridRow *row, const AttributeColumn &isAttribute);

// The key a row stands for: the loaded key (from its backup) of a stored
// document, the id column's text as typed for a new one; empty when none.
QString rowKey(const gui::GridModel &grid, const gui::GridRow *row, int idColumn);

} // namespace kelvara
