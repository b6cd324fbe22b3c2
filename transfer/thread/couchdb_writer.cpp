#include "transfer/thread/couchdb_writer.h"

#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

namespace kelvara {

CouchDBWriter::CouchDBWriter(const TransferSide &side, int timeoutSeconds)
    : client_(connectCouchDBSide(side, timeoutSeconds)), database_(side.object.trimmed())
{
}

CouchDBWriter::~CouchDBWriter() = default;

void CouchDBWriter::write(std::vector<PendingDocument> &batch)
{
    for (PendingDocument &p : batch) {
        try {
            if (importCouchDBDoc(*client_, database_, p.document().json()) == 1)
                p.outcome = PendingDocument::Outcome::Loaded;
            else
                p.refuse(QStringLiteral("The server did not confirm that it stored the document."));
        } catch (const RestError &e) {
            // No reply at all: the server is gone, not refusing this document.
            if (client_->statusCode() == 0)
                throw TargetLost(e.message());
            p.refuse(e.message());
        }
    }
}

} // namespace kelvara
