#pragma once
// An HBase row as a JSON document, as the JSON view, the grid and table
// exports write it and the import reads it back: "rowkey" first, then per
// column family either the family's own cell as a field named after the
// family, or an object named after the family with one member per qualifier
// (the own cell, when there is one too, as a member named like the family).
// Values are the cells' texts; a whole number becomes a JSON number only when
// writing it back gives the same text, so an export imports to the same bytes.
#include "widecolumn/hbase/hbase_grid.h"

#include "common/core/json_conversion.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::hbase {

struct HBaseDocumentCell {
    std::string wireColumn; // "cf:q", "cf:"
    QString text;           // as the grid shows it
};

// The attribute name of a cell in the export's list: the family for its own
// cell, family + "." + qualifier otherwise.
QString hbaseAttributeName(const std::string &wireColumn, const TextEncoding &encoding);

// The JSON value a cell's text is written as.
Json hbaseCellJson(const QString &text);

// The document of a row key and its cells; with attributes, only "rowkey"
// and the cells whose attribute name is listed (any case) are kept.
Json hbaseDocument(const QString &rowKey, const std::vector<HBaseDocumentCell> &cells,
                   const TextEncoding &encoding, const std::optional<QStringList> &attributes = std::nullopt);
// The document of a grid row (its visible data columns, blank cells left out).
Json hbaseGridRowDocument(const HBaseGridLayout &layout, const gui::GridRow *row,
                          const std::optional<QStringList> &attributes = std::nullopt);
// The document of a row as a scanner returned it.
Json hbaseResultDocument(const TRowResult &result, const TextEncoding &encoding,
                         const std::optional<QStringList> &attributes = std::nullopt);
// The export's attribute list from the grid's visible columns: "rowkey",
// then each family's own column and qualifiers.
QStringList hbaseGridAttributes(const HBaseGridLayout &layout);

} // namespace kelvara::hbase
