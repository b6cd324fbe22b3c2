#pragma once
// JSON document files in and out of an HBase table: the export of a whole
// table through a scanner of its own, and the import of a file row by row
// through insertHBase.  (A grid's rows go out through the window frame's
// export, as hbaseGridRowDocument shapes them.)
#include "common/core/connection_config.h"
#include "widecolumn/hbase/hbase_documents.h"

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
    bool ok() const { return error.isEmpty() && !cancelled; }
};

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
                                     const HBaseJsonProgress &progress = {});

// The document insertHBase writes for one imported JSON object: "Row Key"
// from "rowkey" (or "Row Key"), texts as they stand ("&base64;" texts as
// their bytes), numbers and booleans as such, nulls left out.  Throws
// HBaseImportRefusal when the object has no row key, a field that is no
// family of the table (families in any case), or no cell.
class HBaseImportRefusal : public std::runtime_error {
public:
    explicit HBaseImportRefusal(const QString &why) : std::runtime_error(why.toStdString()), why_(why) {}
    QString why() const { return why_; }

private:
    QString why_;
};
BsonDocument hbaseImportDocument(const Json &object, const QStringList &families);

// Imports every object of the file (read in the connection's encoding) into
// the table, in file order, and stops at the first one that is refused, does
// not parse or that the server refuses, naming it by its place; the rows
// written before it stay.  progress gets the rows written and the percentage
// of the file read.
HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const ConnectionConfig &config,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress = {});
HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const QString &jsonConfig,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress = {});
// The closing message of an import: the count written, and why it stopped.
QString importClosingMessage(const HBaseJsonResult &result, const QString &table);

} // namespace kelvara::hbase
