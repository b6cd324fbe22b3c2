#include "transfer/thread/hbase_writer.h"

#include "transfer/thread/hbase_row_document.h"
#include "shell/rowwriters/hbase_row_writer.h"

namespace kelvara {

HBaseWriter::HBaseWriter(const TransferSide &side)
    : conn_(connectHBaseSide(side)), table_(side.object.trimmed()), config_(sideConfig(side))
{
}

HBaseWriter::~HBaseWriter() = default;

void HBaseWriter::write(std::vector<PendingDocument> &batch)
{
    writeEachDocument(batch, [this](PendingDocument &p) {
        const TransferDocument &d = p.document();
        const bool hasRowKey = d.hasBson() ? d.bson().contains(kRowKeyField) : d.json().contains(kRowKeyField);
        if (!hasRowKey) {
            p.refuse(QStringLiteral("Unable to find value for Row Key attribute."));
            return;
        }
        BsonDocument row = d.hasBson() ? d.bson() : jsonObjToBson(d.json());
        // A blank row key is left out by the conversion; insertHBase numbers such rows itself.
        if (!row.contains(kRowKeyField))
            row.putString(kRowKeyField, "");
        // An empty row key becomes the number of documents written so far plus one.
        if (insertHBase(conn_->api(), table_, row.get(), config_, written_) == 1) {
            p.outcome = PendingDocument::Outcome::Loaded;
            ++written_;
        } else {
            p.refuse(QStringLiteral("No attribute of the document names a column family of the table ") + table_ +
                     QLatin1Char('.'));
        }
    });
}

} // namespace kelvara
