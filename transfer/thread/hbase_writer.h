#pragma once
// Writes each document as one row of an HBase table (insertHBase).
#include "common/hbase/hbase_client.h"
#include "transfer/thread/target_writer.h"

namespace kelvara {

class HBaseWriter : public TargetWriter {
public:
    explicit HBaseWriter(const TransferSide &side);
    ~HBaseWriter() override;
    void write(std::vector<PendingDocument> &batch) override;

private:
    std::unique_ptr<hbase::HBaseConnection> conn_;
    QString table_;
    ConnectionConfig config_;
    qint64 written_ = 0;
};

} // namespace kelvara
