#include "transfer/thread/cassandra_writer.h"

#include "common/cassandra/cql_schema.h"
#include "shell/rowwriters/cassandra_row_writer.h"

#include <thrift/transport/TTransportException.h>

namespace kelvara {

bool isTransportFailure(const std::exception &e)
{
    return dynamic_cast<const apache::thrift::transport::TTransportException *>(&e) != nullptr;
}

CassandraWriter::CassandraWriter(const TransferSide &side)
    : conn_(connectCassandraSide(side)), keyspace_(side.container.trimmed()), table_(side.object.trimmed()),
      writeLevel_(getWriteLevel(sideConfig(side)))
{
    ensureProtocolVersion(*conn_, getReadLevel(sideConfig(side)));
}

CassandraWriter::~CassandraWriter() = default;

void CassandraWriter::write(std::vector<PendingDocument> &batch)
{
    writeEachDocument(batch, [this](PendingDocument &p) {
        const TransferDocument &d = p.document();
        const BsonDocument row = d.hasBson() ? d.bson() : jsonObjToBson(d.json());
        if (insertCass(*conn_, keyspace_, table_, row.get(), writeLevel_) == 1)
            p.outcome = PendingDocument::Outcome::Loaded;
        else
            p.refuse(QStringLiteral("No attribute of the document names a column of the column family ") + table_ +
                     QLatin1Char('.'));
    });
}

} // namespace kelvara
