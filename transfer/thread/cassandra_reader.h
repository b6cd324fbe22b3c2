#pragma once
// Reads a Cassandra column family page by page and turns each row into a
// document typed by its columns' CQL types: numbers, booleans and timestamps as
// such, blobs as binary data, collections as their text form, text holding a
// JSON object or list as that structure, any other value as text.
#include "common/cassandra/cassandra_table_reader.h"
#include "transfer/thread/source_reader.h"

#include <QHash>
#include <memory>

namespace kelvara {

class CassandraReader : public SourceReader {
public:
    CassandraReader(const TransferSide &side, int pageSize, int timeoutSeconds);
    ~CassandraReader() override;
    bool next(TransferDocument &document) override;

    // One row as a document (the column types by name, in any case).
    static BsonDocument rowDocument(const cql::CqlRow &row, const QHash<QString, QString> &types,
                                    const TextEncoding &encoding, int protocolVersion);

private:
    std::unique_ptr<CassandraConnection> conn_;
    std::unique_ptr<CassandraTableReader> table_;
    QHash<QString, QString> types_; // lower-cased column name -> CQL type
};

} // namespace kelvara
