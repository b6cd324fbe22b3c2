#include "transfer/thread/hbase_writer.h"

#include "common/hbase/hbase_row_writer.h"
#include "transfer/thread/hbase_row_document.h"

namespace kelvara {

HBaseWriter::HBaseWriter(const TransferSide &side, int timeoutSeconds)
    : side_(side), timeout_(timeoutSeconds), conn_(connectHBaseSide(side, timeoutSeconds)),
      table_(side.object.trimmed()), config_(sideConfig(side))
{
}

HBaseWriter::~HBaseWriter() = default;

BsonDocument HBaseWriter::rowDocument(const PendingDocument &p) const
{
    const TransferDocument &d = p.document();
    // Texts stay as they are; the forms a document file writes for dates and binary data are those values.
    BsonDocument row = d.hasBson() ? d.bson() : documentFileObjToBson(d.json());
    // A blank row key is numbered by insertHBase.
    if (!row.contains(kRowKeyField))
        row.putString(kRowKeyField, "");
    return row;
}

void HBaseWriter::writeRow(PendingDocument &p)
{
    // An empty row key becomes the number of documents written so far plus one.
    if (insertHBase(conn_->api(), table_, rowDocument(p).get(), config_, written_) == 1) {
        p.outcome = PendingDocument::Outcome::Loaded;
        ++written_;
    } else {
        p.refuse(QStringLiteral("No attribute of the document names a column family of the table ") + table_ +
                 QLatin1Char('.'));
    }
}

void HBaseWriter::settle(PendingDocument &p)
{
    conn_ = connectHBaseSide(side_, timeout_);
    const BsonDocument row = rowDocument(p);
    const auto write = hbaseRowWrite(conn_->api(), table_, row.get(), config_, written_);
    if (write && hbaseRowHolds(conn_->api(), *write)) {
        p.outcome = PendingDocument::Outcome::Loaded;
        ++written_;
        return;
    }
    writeRow(p);
}

void HBaseWriter::write(std::vector<PendingDocument> &batch)
{
    writeEachDocument(
        batch, QStringLiteral("HBase"),
        [this](PendingDocument &p) {
            const TransferDocument &d = p.document();
            const bool hasRowKey = d.hasBson() ? d.bson().contains(kRowKeyField) : d.json().contains(kRowKeyField);
            if (!hasRowKey) {
                p.refuse(QStringLiteral("Unable to find value for Row Key attribute."));
                return;
            }
            writeRow(p);
        },
        [this](PendingDocument &p) { settle(p); }, [this](const QString &text) { note(text); },
        [this] { return cancelled(); });
}

} // namespace kelvara
