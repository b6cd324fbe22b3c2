#pragma once
// The readers of a transfer's source: a JSON document file or an object of a
// registered database of any kind, each turning what it reads into documents.
// A reader makes its own connection when it is opened; every failure (while
// opening or reading) throws, with the text the transfer log reports.
#include "transfer/thread/transfer_document.h"
#include "transfer/thread/transfer_job.h"

#include <memory>

namespace kelvara {

class SourceReader {
public:
    virtual ~SourceReader() = default;
    // The next document; false at the end of the source.
    virtual bool next(TransferDocument &document) = 0;
};

// The reader of the job's source, connected and positioned at its first document.
std::unique_ptr<SourceReader> openSourceReader(const TransferJob &job);

// The page size the readers use for the job's fetch limit: at least 1, at most kMaxReadPage.
inline constexpr int kMaxReadPage = 10000;
int readPageSize(qint64 rowLimit);

} // namespace kelvara
