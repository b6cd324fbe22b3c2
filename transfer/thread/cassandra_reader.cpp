#include "transfer/thread/cassandra_reader.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "transfer/thread/transfer_connections.h"

#include <QLocale>
#include <cstring>

namespace kelvara {

namespace {

bool isOneOf(const QString &type, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (type == QLatin1String(n))
            return true;
    return false;
}

// A two's complement big-endian integer of 1 to 8 bytes.
int64_t bigEndian(std::string_view bytes)
{
    uint64_t v = !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80) ? ~uint64_t(0) : 0;
    for (char c : bytes)
        v = (v << 8) | static_cast<unsigned char>(c);
    return static_cast<int64_t>(v);
}

} // namespace

CassandraReader::CassandraReader(const TransferSide &side, int pageSize, int timeoutSeconds)
    : conn_(connectCassandraSide(side, timeoutSeconds))
{
    const int level = getReadLevel(sideConfig(side));
    table_ = std::make_unique<CassandraTableReader>(*conn_, level);
    table_->open(side.container, side.object);
    if (table_->schema().partitionKey().empty())
        throw TransferError(QStringLiteral("The schema of the keyspace %1 names no partition key of the column family %2.")
                                .arg(side.container.trimmed(), side.object.trimmed()));
    table_->setStatementRows(pageSize);
    for (const CassColumn &c : table_->schema().columns())
        types_.insert(c.name.toLower(), c.type.toLower());
}

CassandraReader::~CassandraReader() = default;

BsonDocument CassandraReader::rowDocument(const cql::CqlRow &row, const QHash<QString, QString> &types,
                                          const TextEncoding &encoding, int protocolVersion)
{
    BsonDocument doc;
    for (const cql::Column &col : row.columns) {
        if (!col.__isset.value)
            continue;
        const QString name = bytesToText(col.name, encoding);
        const std::string key = name.toStdString();
        const QString type = types.value(name.toLower(), QStringLiteral("text"));
        const std::string_view bytes = col.value;
        if (isCollectionType(type)) {
            doc.putString(key, cqlAnyToStr(type, bytes, encoding, protocolVersion).toStdString());
            continue;
        }
        if (bytes.empty() && type != QLatin1String("text") && type != QLatin1String("varchar") &&
            type != QLatin1String("ascii"))
            continue;
        if (type == QLatin1String("blob")) {
            doc.putBinary(key, std::string(bytes));
        } else if (type == QLatin1String("boolean")) {
            doc.putBool(key, bytes.front() != 0);
        } else if (isOneOf(type, {"int", "bigint", "counter", "smallint", "tinyint"})) {
            const int64_t v = bigEndian(bytes);
            if (bytes.size() <= 4)
                doc.putInt32(key, int32_t(v));
            else
                doc.putInt64(key, v);
        } else if (type == QLatin1String("double") && bytes.size() == 8) {
            // The value itself, not its display text.
            const uint64_t bits = uint64_t(bigEndian(bytes));
            double d;
            std::memcpy(&d, &bits, sizeof d);
            doc.putDouble(key, d);
        } else if (type == QLatin1String("float") && bytes.size() == 4) {
            const uint32_t bits = uint32_t(bigEndian(bytes));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            // The double its shortest text stands for: 0.1f gives 0.1, as the float is shown.
            doc.putDouble(key, QString::number(f, 'g', QLocale::FloatingPointShortest).toDouble());
        } else if (type == QLatin1String("timestamp")) {
            doc.putDateTime(key, bigEndian(bytes));
        } else {
            const QString text = cqlAnyToStr(type, bytes, encoding, protocolVersion);
            if (text.isEmpty())
                continue;
            Json parsed;
            if (isOneOf(type, {"text", "varchar", "ascii"}) && isJsonText(QVariant(text)) &&
                isJsonText(QVariant(text), &parsed) && !jsonNestedTooDeep(parsed)) {
                // A structure by the document file's rules: its texts stay the texts they are.
                const BsonDocument holder = documentFileObjToBson(Json{{"v", std::move(parsed)}});
                bson_iter_t v;
                if (bson_iter_init_find(&v, holder.get(), "v"))
                    doc.put(key, *bson_iter_value(&v));
            } else
                // Decimals and varints keep every digit as text; uuids and addresses are text.
                doc.putString(key, text.toStdString());
        }
    }
    return doc;
}

bool CassandraReader::next(TransferDocument &document)
{
    cql::CqlRow row;
    if (!table_->next(row))
        return false;
    document = TransferDocument::fromBson(rowDocument(row, types_, conn_->encoding(), conn_->protocolVersion()));
    return true;
}

} // namespace kelvara
