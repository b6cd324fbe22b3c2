#pragma once
// Reads an HBase table through one scan, a page of rows per call; a scanner
// the server dropped between two pages is opened again after the last row read.
#include "common/hbase/hbase_client.h"
#include "common/hbase/hbase_scanner.h"
#include "transfer/thread/hbase_row_document.h"
#include "transfer/thread/source_reader.h"

#include <deque>
#include <memory>

namespace kelvara {

class HBaseReader : public SourceReader {
public:
    HBaseReader(const TransferSide &side, int pageSize, int timeoutSeconds);
    ~HBaseReader() override;
    bool next(TransferDocument &document) override;

private:
    std::unique_ptr<hbase::HBaseConnection> conn_;
    HBaseRowDocuments documents_;
    int pageSize_;
    std::unique_ptr<hbase::HBaseScanner> scanner_;
    bool ended_ = false;
    std::deque<hbase::TRowResult> rows_;
};

} // namespace kelvara
