#pragma once
// Reads a Couchbase bucket page by page through the view of the default map
// function (CouchbaseViewPager); each document is the stored value as it is,
// its key beside it.  The bucket's item count, read before the first page,
// tells at the end how many documents the view did not give (a document above
// the server's view size limit is in no view).  A page that fails (a node that
// could not give its rows among them) stops the read with the rows read so far.
#include "common/http/couchbase_pages.h"
#include "common/http/http_client.h"
#include "transfer/thread/source_reader.h"

#include <cstddef>
#include <memory>

namespace kelvara {

class CouchbaseReader : public SourceReader {
public:
    CouchbaseReader(const TransferSide &side, int pageSize, int timeoutSeconds);
    ~CouchbaseReader() override;
    bool next(TransferDocument &document) override;
    QString endNote() const override;

    // A view row as a document: the stored value unchanged (a value that is
    // no object is kept under "value"), with the row's key as its key.
    static TransferDocument rowDocument(const Json &row);

private:
    std::unique_ptr<HttpClient> client_;
    QString bucket_;
    qint64 itemCount_ = 0;
    std::unique_ptr<CouchbaseViewPager> pager_;
    // The page read last and how many of its rows were taken.
    Json rows_ = Json::array();
    std::size_t taken_ = 0;
};

} // namespace kelvara
