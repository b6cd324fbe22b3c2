#pragma once
// Writes each document as one row of an HBase table (insertHBase).  A write
// whose connection failed is checked on the table (on a new connection)
// before it is written again, so a row that landed is counted as written.
#include "common/hbase/hbase_client.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class HBaseWriter : public TargetWriter {
public:
    HBaseWriter(const TransferSide &side, int timeoutSeconds);
    ~HBaseWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

private:
    BsonDocument rowDocument(const PendingDocument &p) const;
    void writeRow(PendingDocument &p);
    void settle(PendingDocument &p);

    TransferSide side_;
    int timeout_;
    std::unique_ptr<hbase::HBaseConnection> conn_;
    QString table_;
    ConnectionConfig config_;
    qint64 written_ = 0;
};

} // namespace kelvara
