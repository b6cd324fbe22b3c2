#pragma once
// Reads a CouchDB database page by page through a temporary view of every
// document; a document's first attachment comes along as a field named after
// it holding "&base64;" and its content.
#include "common/http/http_client.h"
#include "transfer/thread/source_reader.h"

#include <deque>
#include <memory>

namespace kelvara {

class CouchDBReader : public SourceReader {
public:
    CouchDBReader(const TransferSide &side, int pageSize, int timeoutSeconds);
    ~CouchDBReader() override;
    bool next(TransferDocument &document) override;

private:
    void fetch();
    void addFirstAttachment(Json &document);

    std::unique_ptr<HttpClient> client_;
    QString database_;
    int pageSize_;
    int skip_ = 0;
    bool ended_ = false;
    std::deque<Json> rows_;
};

// The rows of a view reply; throws TransferError "Error: " + the REST error.
// An empty reply or one without rows gives none.
std::vector<Json> viewRows(const QString &reply);

} // namespace kelvara
