#include "transfer/thread/hbase_reader.h"

#include "transfer/thread/transfer_connections.h"

namespace kelvara {

HBaseReader::HBaseReader(const TransferSide &side, int pageSize, int timeoutSeconds)
    : conn_(connectHBaseSide(side, timeoutSeconds)), documents_(getTextEncoding(sideConfig(side))),
      pageSize_(std::max(1, pageSize)), scanner_(std::make_unique<hbase::HBaseScanner>(*conn_))
{
    // Names go to the server in the connection's encoding.
    const TextEncoding encoding = getTextEncoding(sideConfig(side));
    scanner_->start(encoding.encode(side.object.trimmed()));
    // A missing table is told before the run starts.
    scanner_->open();
}

// The scanner goes before the connection it closes itself on.
HBaseReader::~HBaseReader() { scanner_.reset(); }

bool HBaseReader::next(TransferDocument &document)
{
    if (rows_.empty() && !ended_) {
        std::vector<hbase::TRowResult> page = scanner_->next(pageSize_);
        // A short page: the scan has passed the table's last row.
        ended_ = int(page.size()) < pageSize_;
        for (auto &r : page)
            rows_.push_back(std::move(r));
    }
    if (rows_.empty())
        return false;
    document = TransferDocument::fromBson(documents_.document(rows_.front()));
    rows_.pop_front();
    return true;
}

} // namespace kelvara
