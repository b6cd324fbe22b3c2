#include "transfer/thread/cassandra_writer.h"

#include "common/cassandra/cassandra_row_writer.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <thrift/transport/TTransportException.h>

namespace kelvara {

bool isTransportFailure(const std::exception &e)
{
    return dynamic_cast<const apache::thrift::transport::TTransportException *>(&e) != nullptr;
}

CassandraWriter::CassandraWriter(const TransferSide &side, int timeoutSeconds)
    : side_(side), timeout_(timeoutSeconds), keyspace_(side.container.trimmed()), table_(side.object.trimmed()),
      readLevel_(getReadLevel(sideConfig(side))), writeLevel_(getWriteLevel(sideConfig(side)))
{
    connect();
    const CassandraSchema schema = CassandraSchema::read(*conn_, readLevel_, keyspace_, table_);
    for (const CassColumn &c : schema.columns())
        if (c.isKey())
            keyColumns_.push_back(c);
}

CassandraWriter::~CassandraWriter() = default;

void CassandraWriter::connect()
{
    conn_ = connectCassandraSide(side_, timeout_);
    ensureProtocolVersion(*conn_, readLevel_);
}

BsonDocument CassandraWriter::rowDocument(const PendingDocument &p) const
{
    const TransferDocument &d = p.document();
    // Texts stay as they are; the forms a document file writes for dates and binary data are those values.
    return d.hasBson() ? d.bson() : documentFileObjToBson(d.json());
}

void CassandraWriter::settle(PendingDocument &p)
{
    connect();
    const BsonDocument row = rowDocument(p);
    const auto write = cassandraRowWrite(*conn_, keyspace_, table_, row.get(), writeLevel_);
    if (!write) {
        p.refuse(QStringLiteral("No attribute of the document names a column of the column family ") + table_ +
                 QLatin1Char('.'));
        return;
    }
    // The row by its key: when it holds every written value, the write landed.
    QStringList where;
    std::vector<std::string> key;
    for (const CassColumn &c : keyColumns_) {
        for (size_t i = 0; i < write->columns.size(); ++i)
            if (write->columns[i] == c.name) {
                where << quoteCqlName(c.name) + QStringLiteral(" = ?");
                key.push_back(write->values[i]);
                break;
            }
    }
    bool holds = false;
    if (!where.isEmpty() && size_t(where.size()) == keyColumns_.size()) {
        const cql::CqlPreparedResult select = conn_->prepare(QStringLiteral("select * from ") + quoteCqlName(keyspace_) +
                                                             QLatin1Char('.') + quoteCqlName(table_) +
                                                             QStringLiteral(" where ") + where.join(QStringLiteral(" and ")));
        const cql::CqlResult found = conn_->executePrepared(select.itemId, key, readLevel_);
        holds = !found.rows.empty();
        for (size_t i = 0; holds && i < write->columns.size(); ++i) {
            // Collections come back in the server's own layout; the other values byte for byte.
            if (isCollectionType(write->types[i].toLower()) || write->values[i].empty())
                continue;
            bool same = false;
            for (const cql::Column &col : found.rows.front().columns)
                if (conn_->encoding().decode(col.name) == write->columns[i])
                    same = col.value == write->values[i];
            holds = same;
        }
    }
    if (!holds)
        conn_->executePrepared(write->itemId, write->values, writeLevel_);
    p.outcome = PendingDocument::Outcome::Loaded;
}

void CassandraWriter::write(std::vector<PendingDocument> &batch)
{
    writeEachDocument(
        batch, QStringLiteral("Cassandra"),
        [this](PendingDocument &p) {
            if (insertCass(*conn_, keyspace_, table_, rowDocument(p).get(), writeLevel_) == 1)
                p.outcome = PendingDocument::Outcome::Loaded;
            else
                p.refuse(QStringLiteral("No attribute of the document names a column of the column family ") + table_ +
                         QLatin1Char('.'));
        },
        [this](PendingDocument &p) { settle(p); }, [this](const QString &text) { note(text); },
        [this] { return cancelled(); });
}

} // namespace kelvara
