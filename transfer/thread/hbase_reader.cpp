#include "transfer/thread/hbase_reader.h"

#include "transfer/thread/transfer_connections.h"

namespace kelvara {

HBaseReader::HBaseReader(const TransferSide &side, int pageSize, int timeoutSeconds)
    : conn_(connectHBaseSide(side, timeoutSeconds)), documents_(getTextEncoding(sideConfig(side))), pageSize_(std::max(1, pageSize))
{
    // Names go to the server in the connection's encoding.
    const TextEncoding encoding = getTextEncoding(sideConfig(side));
    scanner_ = conn_->api().scannerOpen(encoding.encode(side.object.trimmed()), std::string(), {}, {});
}

HBaseReader::~HBaseReader()
{
    if (scanner_ >= 0 && conn_->isOpen()) {
        try {
            conn_->api().scannerClose(scanner_);
        } catch (...) {
            // The connection closes with the reader; a scanner it left open ends there.
        }
    }
}

bool HBaseReader::next(TransferDocument &document)
{
    if (rows_.empty() && !ended_) {
        std::vector<hbase::TRowResult> page;
        conn_->api().scannerGetList(page, scanner_, pageSize_);
        ended_ = page.empty();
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
