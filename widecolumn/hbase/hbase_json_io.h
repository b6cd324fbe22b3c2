#pragma once
// JSON document files in and out of an HBase table: the export of a whole
// table through a scanner of its own, and the import of a file row by row
// through insertHBase.  (A grid's rows go out through the window frame's
// export, as hbaseGridRowDocument shapes them.)
#include "common/core/connection_config.h"
#include "widecolumn/hbase/hbase_documents.h"
#include "widecolumn/hbase/hbase_loader.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kelvara::hbase {

// Rows done and the total (kFullTable when not counted); false cancels.
using HBaseJsonProgress = std::function<bool(qint64 done, qint64 total)>;

struct HBaseJsonResult {
    qint64 count = 0; // rows written (to the file or to the table)
    bool cancelled = false;
    QString error;    // empty when nothing failed
    // Import: documents that wrote no row, and the first few of them as
    // "document <place>: <why>".
    qint64 skipped = 0;
    QStringList skippedNames;
    // Import: documents written without some of their fields (fields that
    // name no family of the table), the first few as "document <place>: <names>".
    qint64 trimmed = 0;
    QStringList trimmedNames;
    bool ok() const { return error.isEmpty() && !cancelled; }
};

// How many skipped or trimmed documents the closing message names.
inline constexpr int kNamedImportSkips = 5;

// "Export Progress :: n rows exported." for an unlimited export, else
// "Export Progress :: n of total rows exported.".
QString exportProgressText(qint64 done, qint64 total);
// "Import Progress :: n rows imported."
QString importProgressText(qint64 done);

// Writes the table's rows to a JSON document file; limit 0 writes all of
// them; attributes as for hbaseDocument.
HBaseJsonResult exportHBaseTableJson(HBaseConnection &connection, const QString &table, const TextEncoding &encoding,
                                     const QString &path, qint64 limit,
                                     const std::optional<QStringList> &attributes = std::nullopt,
                                     const HBaseJsonProgress &progress = {}, const CallRunner &run = {});

// The document insertHBase writes for one imported JSON object: "Row Key"
// from "rowkey" (or "Row Key"), texts as they stand ("&base64;" texts as
// their bytes), numbers and booleans as such, nulls left out.  Fields that
// name no family of the table (families in any case) are left out and
// listed.  Throws HBaseImportRefusal when the object has no row key or no
// cell of a family: it writes no row.
class HBaseImportRefusal : public std::runtime_error {
public:
    explicit HBaseImportRefusal(const QString &why) : std::runtime_error(why.toStdString()), why_(why) {}
    QString why() const { return why_; }

private:
    QString why_;
};
struct HBaseImportDocument {
    BsonDocument document;
    QStringList unknownFields; // fields left out: they name no family of the table
};
HBaseImportDocument hbaseImportDocument(const Json &object, const QStringList &families);

// Imports every object of the file (read in the connection's encoding) into
// the table, in file order.  A document that writes no row (no row key, no
// cell of a family) is counted, named and passed over; the import stops at
// an entry that does not parse or that the server refuses, naming it by its
// place; the rows written before it stay.  progress gets the rows written
// and the percentage of the file read.
// The file is read and the rows written through run (see CallRunner) in
// trips of up to 200 documents or a tenth of a second, progress between them.
// A row whose write left without an answer is named as one that may have been
// written.
HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const ConnectionConfig &config,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress = {},
                                    const CallRunner &run = {});
HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const QString &jsonConfig,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress = {},
                                    const CallRunner &run = {});
// The closing message of an import: the count written, why it stopped, and
// the documents passed over or written without some fields.
QString importClosingMessage(const HBaseJsonResult &result, const QString &table);

} // namespace kelvara::hbase
