#include "widecolumn/cassandra/cassandra_json_io.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/cassandra/cassandra_row_writer.h"
#include "widecolumn/cassandra/cassandra_posting.h"
#include "common/cassandra/cassandra_table_reader.h"
#include "widecolumn/cassandra/cassandra_schema.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvara {

namespace {

constexpr qint64 kExportPage = 5000;

bool isStringType(const QString &t)
{
    return t == QLatin1String("text") || t == QLatin1String("varchar") || t == QLatin1String("ascii");
}

bool isIntegerType(const QString &t)
{
    return t == QLatin1String("int") || t == QLatin1String("bigint") || t == QLatin1String("counter") ||
           t == QLatin1String("varint");
}

Json integerJson(const QString &text)
{
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    return ok ? Json(int64_t(n)) : Json(text.toStdString());
}

Json floatJson(double d)
{
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return d;
}

Json timestampJson(int64_t ms)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    // ISO 8601 holds the years 1 to 9999; other instants keep their milliseconds.
    if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) return Json(ms);
    return Json(utc.toUTC().toString(Qt::ISODateWithMs).toStdString());
}

QString plainDecimal(QString text)
{
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String(".")) text.replace(point, QLatin1String("."));
    return text;
}

// A collection's display text as JSON: maps are objects, sets and lists arrays.
Json collectionJson(const QString &type, QString text)
{
    text = text.trimmed();
    if (type.contains(QLatin1String("set<")) && text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        text[0] = QLatin1Char('[');
        text[text.size() - 1] = QLatin1Char(']');
    }
    Json j = parseJson(text.toStdString());
    if (j.is_discarded() || !(j.is_object() || j.is_array())) return text.toStdString();
    return j;
}

void putJson(BsonDocument &doc, std::string_view name, const Json &v, bool inArray);

BsonDocument jsonContainer(const Json &v)
{
    BsonDocument d(v.is_array());
    if (v.is_array()) {
        for (const Json &e : v) putJson(d, {}, e, true);
    } else {
        for (const auto &[k, e] : v.items()) putJson(d, k, e, false);
    }
    return d;
}

void putJson(BsonDocument &doc, std::string_view name, const Json &v, bool inArray)
{
    if (v.is_null()) {
        if (inArray) doc.putNull(name);
        return;
    }
    if (v.is_string()) doc.putString(name, v.get<std::string>());
    else if (v.is_boolean()) doc.putBool(name, v.get<bool>());
    else if (v.is_number_integer()) doc.putInt64(name, v.get<int64_t>());
    else if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= uint64_t(INT64_MAX)) doc.putInt64(name, int64_t(u));
        else doc.putString(name, std::to_string(u)); // a varint beyond 64 bits keeps its digits
    } else if (v.is_number_float()) doc.putDouble(name, v.get<double>());
    else doc.put(name, jsonContainer(v));
}

} // namespace

// A collection's elements by their own types.
static std::optional<Json> collectionBytesJson(const QString &t, std::string_view b, const TextEncoding &enc, int pv)
{
    const bool map = t.contains(QLatin1String("map<"));
    std::vector<CqlCollectionItem> items;
    if (!splitCqlCollection(b, map, pv, items)) return collectionJson(t, cqlAnyToStr(t, b, enc, pv));
    QString keyType, valueType;
    if (map) parseMapType(t, keyType, valueType);
    else valueType = parseCollectionType(t);
    Json out = map ? Json::object() : Json::array();
    for (const CqlCollectionItem &item : items) {
        const Json value = cassBytesToJson(valueType, item.value, enc, pv).value_or(Json());
        if (!map) {
            out.push_back(value);
            continue;
        }
        const Json key = cassBytesToJson(keyType, item.key, enc, pv).value_or(Json(""));
        out[key.is_string() ? key.get<std::string>() : key.dump()] = value;
    }
    return out;
}

std::optional<Json> cassBytesToJson(const QString &typeIn, std::string_view b, const TextEncoding &enc, int pv)
{
    const QString t = typeIn.trimmed().toLower();
    if (isCollectionType(t)) {
        if (b.empty()) return std::nullopt;
        return collectionBytesJson(t, b, enc, pv);
    }
    if (isStringType(t)) return Json(cqlValueToStr(t, b, enc).toStdString());
    if (b.empty()) return std::nullopt;
    if (isIntegerType(t)) return integerJson(cqlValueToStr(t, b, enc));
    if (t == QLatin1String("double") && b.size() == 8) {
        const uint64_t u = readBigEndian<uint64_t>(b);
        double d;
        std::memcpy(&d, &u, 8);
        return floatJson(d);
    }
    if (t == QLatin1String("float") && b.size() == 4) {
        const uint32_t u = readBigEndian<uint32_t>(b);
        float f;
        std::memcpy(&f, &u, 4);
        // The float's own shortest digits, so 0.1f is written 0.1 and reads back as the same float.
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, f);
        return std::isfinite(f) ? Json(std::strtod(std::string(buf, res.ptr).c_str(), nullptr)) : floatJson(double(f));
    }
    if (t == QLatin1String("decimal")) return Json(cqlDecimalExactText(b).toStdString());
    if (t == QLatin1String("boolean")) return Json(b[0] != 0);
    if (t == QLatin1String("timestamp") && b.size() == 8) {
        return timestampJson(cqlTimestampMsecs(b));
    }
    if (t == QLatin1String("blob")) return Json(base64Text(b).toStdString());
    return Json(cqlValueToStr(t, b, enc).toStdString());
}

std::optional<Json> cassCellToJson(const QString &typeIn, const QVariant &cell, const CassStoredCells *stored)
{
    if (!cell.isValid() || isNullCell(cell)) return std::nullopt;
    const QString t = typeIn.trimmed().toLower();
    const QString text = cellText(cell);
    if (isStringType(t) || t == QLatin1String("blob")) return Json(text.toStdString());
    if (text.trimmed().isEmpty()) return std::nullopt;
    if (isCollectionType(t)) {
        if (stored) {
            try {
                const std::string bytes = cqlCollectionFromText(t, text, stored->encoding(), stored->protocolVersion());
                return collectionBytesJson(t, bytes, stored->encoding(), stored->protocolVersion());
            } catch (const std::exception &) {
            }
        }
        return collectionJson(t, text);
    }
    if (isIntegerType(t)) return integerJson(text);
    if (t == QLatin1String("double") || t == QLatin1String("float")) {
        if (auto d = readNumber(text.trimmed())) return floatJson(*d);
        return Json(text.toStdString());
    }
    if (t == QLatin1String("decimal")) return Json(plainDecimal(text.trimmed()).toStdString());
    if (t == QLatin1String("boolean")) {
        const QString l = text.trimmed().toLower();
        if (l == QLatin1String("true") || l == QLatin1String("false")) return Json(l == QLatin1String("true"));
    }
    if (t == QLatin1String("timestamp")) {
        QDateTime dt;
        if (parseCqlDateTime(text, dt)) return timestampJson(dt.toMSecsSinceEpoch());
    }
    return Json(text.toStdString());
}

Json cassGridRowDocument(const gui::GridModel &grid, const gui::GridRow *row, const CassStoredCells *stored)
{
    Json doc = Json::object();
    for (const CassGridColumn &c : cassGridColumns(grid)) {
        const QVariant cell = grid.value(row, c.column);
        std::optional<Json> v;
        if (const std::string *bytes = stored ? stored->find(row, c.column, cell) : nullptr)
            v = cassBytesToJson(c.type, *bytes, stored->encoding(), stored->protocolVersion());
        else
            v = cassCellToJson(c.type, cell, stored);
        if (v) doc[c.name.toStdString()] = std::move(*v);
    }
    return doc;
}

CassJsonResult exportCassandraGridJson(const gui::GridModel &grid, const QString &path, const CassJsonProgress &progress,
                                       const CassStoredCells *stored)
{
    CassJsonResult r;
    JsonDocumentWriter out(path);
    if (!out.open()) {
        r.error = out.errorMessage();
        return r;
    }
    const qint64 total = grid.rowCount();
    for (int vr = 0; vr < grid.rowCount(); ++vr) {
        const Json doc = cassGridRowDocument(grid, grid.rowOfView(vr), stored);
        if (!doc.empty() && !out.writeJson(doc)) {
            r.error = out.errorMessage();
            break;
        }
        ++r.count;
        if (progress && !progress(r.count, total)) {
            r.cancelled = true;
            break;
        }
    }
    out.close();
    return r;
}

qint64 getCasRecCount(CassandraConnection &conn, int readLevel, const QString &keyspace, const QString &columnFamily)
{
    try {
        const cql::CqlResult r = conn.execute(QStringLiteral("select count(*) from ") + quoteCqlName(keyspace.trimmed()) +
                                                  QLatin1Char('.') + quoteCqlName(columnFamily.trimmed()),
                                              readLevel);
        if (r.rows.empty() || r.rows.front().columns.empty()) return 0;
        const cql::Column &c = r.rows.front().columns.front();
        return cqlValueToStr(QStringLiteral("bigint"), c.value, conn.encoding()).toLongLong();
    } catch (const std::exception &) {
        return 0;
    }
}

CassJsonResult exportColumnFamilyJson(CassandraConnection &conn, int readLevel, const QString &keyspace,
                                      const QString &columnFamily, const QString &path, qint64 limit, qint64 total,
                                      const std::optional<QStringList> &keep, const CassJsonProgress &progress,
                                      const CallRunner &run)
{
    CassJsonResult r;
    JsonDocumentWriter out(path);
    if (!out.open()) {
        r.error = out.errorMessage();
        return r;
    }
    CassandraTableReader reader(conn, readLevel);
    try {
        runCall(run, [&] {
            conn.setKeyspace(keyspace);
            ensureProtocolVersion(conn, readLevel);
            reader.open(keyspace, columnFamily);
        });
        // While the file takes one statement's rows the next is read.
        reader.setStatementRows(kExportPage);
        reader.setReadAhead(true);
        const CassandraSchema &schema = reader.schema();
        const TextEncoding &enc = conn.encoding();
        const int pv = conn.protocolVersion();
        cql::CqlRow row;
        while (limit <= 0 || r.count < limit) {
            if (!reader.ready()) {
                bool more = false;
                runCall(run, [&] { more = reader.fill(limit > 0 ? limit - r.count : 0); });
                if (!more) break;
            }
            reader.take(row);
            Json doc = Json::object();
            for (const cql::Column &col : row.columns) {
                const QString name = bytesToText(col.name, enc);
                if (keep && !keep->contains(name)) continue;
                if (!col.__isset.value) continue;
                const CassColumn *sc = schema.find(name);
                QString type = sc ? sc->type : QStringLiteral("text");
                if (!sc) {
                    auto it = reader.resultSchema().value_types.find(col.name);
                    if (it != reader.resultSchema().value_types.end())
                        type = validatorToCqlType(QString::fromStdString(it->second));
                }
                if (auto v = cassBytesToJson(type, col.value, enc, pv)) doc[name.toStdString()] = std::move(*v);
            }
            if (!doc.empty() && !out.writeJson(doc)) throw CassandraError(out.errorMessage().toStdString());
            ++r.count;
            if (progress && !progress(r.count, std::max(total, r.count))) {
                r.cancelled = true;
                break;
            }
        }
    } catch (const std::exception &e) {
        r.error = cassandraErrorText(e);
    }
    // A statement still read ahead is waited for: the connection is the caller's again after this.
    try {
        if (reader.readingAhead()) runCall(run, [&] { reader.settle(); });
        else reader.settle();
    } catch (const std::exception &) {
    }
    out.close();
    return r;
}

BsonDocument cassImportDocument(const Json &object)
{
    BsonDocument d;
    for (const auto &[k, v] : object.items()) putJson(d, k, v, false);
    return d;
}

CassJsonResult importCassandraJson(CassandraConnection &conn, int writeLevel, const QString &keyspace,
                                   const QString &columnFamily, const QString &path, const CassImportProgress &progress,
                                   const CallRunner &run)
{
    CassJsonResult r;
    qint64 position = 0; // the object being read, from 1
    auto write = [&](const Json &object) -> bool {
        try {
            if (jsonNestedTooDeep(object)) throw JsonNestingError();
            const BsonDocument doc = cassImportDocument(object);
            int inserted = 0;
            runCall(run, [&] { inserted = insertCass(conn, keyspace, columnFamily, doc.get(), writeLevel); });
            if (inserted == 1) ++r.count;
            else ++r.skipped;
            return true;
        } catch (const std::exception &e) {
            r.error = QStringLiteral("Object %1 of the file was not imported: %2").arg(position).arg(cassandraErrorText(e));
            return false;
        }
    };

    const JsonArrayFile file = readJsonArrayFile(path, conn.encoding());
    if (!file.error.isEmpty()) {
        r.error = file.error;
        return r;
    }
    if (file.isArray) {
        const Json &list = file.list;
        for (const Json &o : list) {
            ++position;
            if (!o.is_object()) {
                r.error = QStringLiteral("Element %1 of the array is not a JSON object.").arg(position);
                return r;
            }
            if (!write(o)) return r;
            if (progress && !progress(r.count, int(position * 100 / qint64(list.size())))) {
                r.cancelled = true;
                return r;
            }
        }
        return r;
    }
    JsonDocumentReader reader(path, conn.encoding());
    if (!reader.open()) {
        r.error = reader.errorMessage();
        return r;
    }
    while (true) {
        Json object;
        const JsonDocumentReader::Status s = reader.next(object);
        if (s == JsonDocumentReader::Status::End) break;
        ++position;
        if (s == JsonDocumentReader::Status::Error) {
            r.error = reader.errorMessage() + QStringLiteral("\nObject %1 of the file.").arg(position);
            return r;
        }
        if (!write(object)) return r;
        if (progress && !progress(r.count, reader.percent())) {
            r.cancelled = true;
            return r;
        }
    }
    return r;
}

} // namespace kelvara
