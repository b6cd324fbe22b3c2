#include "common/cassandra/cassandra_row_writer.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/core/bson_text.h"
#include "common/core/json_text.h"

#include <QDateTime>
#include <QTimeZone>
#include <nlohmann/json.hpp>

namespace kelvara {

namespace {

using Json = nlohmann::ordered_json;

Json bsonToJson(const bson_iter_t *it);

Json documentToJson(const uint8_t *data, uint32_t len, bool array)
{
    Json out = array ? Json::array() : Json::object();
    bson_t sub;
    bson_iter_t child;
    if (!bson_init_static(&sub, data, len) || !bson_iter_init(&child, &sub))
        return out;
    while (bson_iter_next(&child)) {
        if (array)
            out.push_back(bsonToJson(&child));
        else
            out[bson_iter_key(&child)] = bsonToJson(&child);
    }
    return out;
}

QDateTime timestampOf(const bson_iter_t *it)
{
    uint32_t seconds = 0, increment = 0;
    bson_iter_timestamp(it, &seconds, &increment);
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

Json bsonToJson(const bson_iter_t *it)
{
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char *s = bson_iter_utf8(it, &len);
        return std::string(s, len);
    }
    case BSON_TYPE_INT32: return bson_iter_int32(it);
    case BSON_TYPE_INT64: return bson_iter_int64(it);
    case BSON_TYPE_DOUBLE: return bson_iter_double(it);
    case BSON_TYPE_BOOL: return bson_iter_bool(it);
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return nullptr;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        uint32_t len = 0;
        const uint8_t *data = nullptr;
        if (bson_iter_type(it) == BSON_TYPE_ARRAY)
            bson_iter_array(it, &len, &data);
        else
            bson_iter_document(it, &len, &data);
        return documentToJson(data, len, bson_iter_type(it) == BSON_TYPE_ARRAY);
    }
    case BSON_TYPE_DATE_TIME:
        return cqlDateTimeText(QDateTime::fromMSecsSinceEpoch(bson_iter_date_time(it), QTimeZone::utc())).toStdString();
    case BSON_TYPE_TIMESTAMP: return cqlDateTimeText(timestampOf(it)).toStdString();
    case BSON_TYPE_BINARY: {
        uint32_t len = 0;
        const uint8_t *data = nullptr;
        bson_subtype_t sub;
        bson_iter_binary(it, &sub, &len, &data);
        return ("&base64;" + base64Lines(std::string_view(reinterpret_cast<const char *>(data), len))).toStdString();
    }
    case BSON_TYPE_OID: {
        char hex[25];
        bson_oid_to_string(bson_iter_oid(it), hex);
        return std::string(hex);
    }
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        char text[BSON_DECIMAL128_STRING];
        bson_iter_decimal128(it, &d);
        bson_decimal128_to_string(&d, text);
        return std::string(text);
    }
    default: {
        // Regular expressions, code, symbols and the rest are written as their text.
        const std::optional<QString> text = bsonValueText(*it);
        return text ? Json(text->toStdString()) : Json();
    }
    }
}

// A plain (non-document) BSON value as the variant the codecs take.
QVariant plainValue(const bson_iter_t *it)
{
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char *s = bson_iter_utf8(it, &len);
        return QString::fromUtf8(s, qsizetype(len));
    }
    case BSON_TYPE_INT32: return QVariant(int(bson_iter_int32(it)));
    case BSON_TYPE_INT64: return QVariant(qlonglong(bson_iter_int64(it)));
    case BSON_TYPE_DOUBLE: return QVariant(bson_iter_double(it));
    case BSON_TYPE_BOOL: return QVariant(bson_iter_bool(it));
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return QVariant();
    case BSON_TYPE_DATE_TIME: return QDateTime::fromMSecsSinceEpoch(bson_iter_date_time(it), QTimeZone::utc());
    case BSON_TYPE_TIMESTAMP: return timestampOf(it);
    default: {
        const Json j = bsonToJson(it);
        return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString::fromStdString(writeJson(j));
    }
    }
}

bool isContainer(bson_type_t t) { return t == BSON_TYPE_DOCUMENT || t == BSON_TYPE_ARRAY; }

std::string binaryBytes(const bson_iter_t *it)
{
    uint32_t len = 0;
    const uint8_t *data = nullptr;
    bson_subtype_t sub;
    bson_iter_binary(it, &sub, &len, &data);
    return std::string(reinterpret_cast<const char *>(data), len);
}

// The parameter bytes of one field for a column of the given type.
std::string fieldBytes(const bson_iter_t *it, const QString &type, CassandraConnection &client, int level)
{
    const TextEncoding &enc = client.encoding();
    const bson_type_t bt = bson_iter_type(it);
    const QString t = type.toLower();
    auto containerText = [&] { return QString::fromStdString(writeJson(bsonToJson(it))); };
    if (t.contains(QLatin1String("map<")) || t.contains(QLatin1String("set<")) || t.contains(QLatin1String("list<"))) {
        ensureProtocolVersion(client, level);
        const QVariant text = isContainer(bt) ? QVariant(containerText()) : plainValue(it);
        if (t.contains(QLatin1String("map<"))) {
            QString k, v;
            parseMapType(t, k, v);
            return getMapData(k, v, text, enc, client.protocolVersion());
        }
        return getSetData(parseCollectionType(t), text, enc, client.protocolVersion());
    }
    if (bt == BSON_TYPE_NULL || bt == BSON_TYPE_UNDEFINED)
        return {};
    if (bt == BSON_TYPE_BINARY)
        return binaryBytes(it);
    if (t == QLatin1String("blob")) {
        if (isContainer(bt))
            return cqlValueToBytes(QStringLiteral("text"), bsonValueText(*it).value_or(QString()), enc);
        if (bt == BSON_TYPE_TIMESTAMP)
            return cqlValueToBytes(QStringLiteral("text"), cqlDateTimeText(timestampOf(it)), enc);
        return cqlValueToBytes(QStringLiteral("blob"), plainValue(it), enc);
    }
    // Documents and arrays as their indented JSON text.
    if (isContainer(bt))
        return cqlValueToBytes(t, bsonValueText(*it).value_or(QString()), enc);
    return cqlValueToBytes(t, plainValue(it), enc);
}

} // namespace

std::optional<CassandraRowWrite> cassandraRowWrite(CassandraConnection &client, const QString &keyspace,
                                                   const QString &columnFamily, const bson_t *document,
                                                   int consistencyLevel)
{
    if (!document || bson_count_keys(document) == 0)
        return std::nullopt;
    CassandraRowWrite row;
    const cql::CqlPreparedResult prepared = client.prepare(buildCqlInsert(keyspace, columnFamily, document));
    row.itemId = prepared.itemId;
    bson_iter_t it;
    bson_iter_init(&it, document);
    while (bson_iter_next(&it)) {
        const QString field = QString::fromUtf8(bson_iter_key(&it)).trimmed();
        for (size_t i = 0; i < prepared.variable_names.size(); ++i) {
            // Servers report either the bare column name or a description holding "name=".
            if (getNameValue(client.encoding().decode(prepared.variable_names[i])) != field)
                continue;
            const QString type =
                i < prepared.variable_types.size() ? validatorToCqlType(QString::fromStdString(prepared.variable_types[i]))
                                                   : QStringLiteral("text");
            try {
                row.values.push_back(fieldBytes(&it, type, client, consistencyLevel));
            } catch (const CassandraError &e) {
                throw CassandraError(QStringLiteral("Column \"%1\": %2").arg(field, QString::fromUtf8(e.what())).toStdString());
            }
            row.columns.push_back(field);
            row.types.push_back(type);
        }
    }
    if (row.values.empty())
        return std::nullopt;
    return row;
}

int insertCass(CassandraConnection &client, const QString &keyspace, const QString &columnFamily,
               const bson_t *document, int consistencyLevel)
{
    const std::optional<CassandraRowWrite> row = cassandraRowWrite(client, keyspace, columnFamily, document, consistencyLevel);
    if (!row)
        return 0;
    client.executePrepared(row->itemId, row->values, consistencyLevel);
    return 1;
}

std::string getMapData(const QString &keyType, const QString &valueType, const QVariant &text,
                       const TextEncoding &encoding, int protocolVersion)
{
    const QString s = text.isNull() ? QString() : text.toString();
    return cqlCollectionFromText(QStringLiteral("map<%1,%2>").arg(keyType, valueType), s, encoding, protocolVersion);
}

std::string getSetData(const QString &elementType, const QVariant &text, const TextEncoding &encoding,
                       int protocolVersion)
{
    const QString s = text.isNull() ? QString() : text.toString();
    return cqlCollectionFromText(QStringLiteral("list<%1>").arg(elementType), s, encoding, protocolVersion);
}

} // namespace kelvara
