/*
 * Builds a table's column list from the rows of the server's system tables, and reads the user
 * types and release number that go with it. read() settles the schema generation first, then runs
 * statement() and hands the rows to fromResult(); both must get the same generation flag, because
 * the two system tables name their columns differently. fromResult() turns to readCassUserTypes()
 * when a column's type cannot be understood by itself. The finished schema keeps its columns in
 * server order with a name index beside them, and its query methods work on that list without
 * asking the server again.
 */
#include "common/cassandra/cassandra_table_schema.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_type.h"
#include "common/cassandra/cql_values.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace kelvara {

namespace {

// Unknown or empty text counts as a regular column, so an unexpected kind does not stop the read.
CassColumn::Kind kindOf(const QString &text)
{
    const QString k = text.trimmed().toLower();
    if (k == QLatin1String("partition_key")) return CassColumn::Kind::Partition;
    // Servers from 3.0 say "clustering".
    if (k == QLatin1String("clustering_key") || k == QLatin1String("clustering")) return CassColumn::Kind::Clustering;
    if (k == QLatin1String("static")) return CassColumn::Kind::Static;
    return CassColumn::Kind::Regular;
}

} // namespace

CqlUserTypes readCassUserTypes(CassandraConnection &conn, int readLevel, const QString &keyspace)
{
    const cql::CqlResult r = conn.execute(
        QStringLiteral("select type_name, field_names, field_types from system_schema.types where keyspace_name = %1")
            .arg(cqlStringLiteral(keyspace.trimmed())),
        readLevel);
    const TextEncoding &enc = conn.encoding();
    struct Definition {
        QString name;
        QStringList fields, types;
    };
    std::vector<Definition> defs;
    auto texts = [&](const cql::CqlRow &row, const char *column) {
        QStringList out;
        for (const cql::Column &col : row.columns) {
            if (bytesToText(col.name, enc) != QLatin1String(column)) continue;
            std::vector<CqlCollectionItem> items;
            // A value that cannot be split adds nothing, which leaves the type with an empty list
            // instead of raising an error here.
            if (splitCqlCollection(col.value, false, 3, items))
                for (const CqlCollectionItem &i : items) out << bytesToText(i.value, enc);
        }
        return out;
    };
    for (const cql::CqlRow &row : r.rows)
        defs.push_back({getCqlColumnValue(row, QStringLiteral("type_name"), enc, QStringLiteral("text"), 3),
                        texts(row, "field_names"), texts(row, "field_types")});
    // A type may use types defined after it: resolve until nothing changes.
    CqlUserTypes out;
    // One round more than there are types is enough: in the worst order a round settles one more
    // type of a chain, and the last finds nothing to change. With A using B and B listed second,
    // round 0 stores A with B unresolved, round 1 stores A again with B's fields, and round 2
    // changes nothing and ends the loop.
    for (size_t round = 0; round <= defs.size(); ++round) {
        bool changed = false;
        for (const Definition &d : defs) {
            CqlType t;
            t.kind = CqlType::Kind::Udt;
            t.name = d.name;
            t.fields = d.fields;
            for (const QString &ft : d.types) {
                CqlType f = parseCqlType(ft, &out);
                // A nested collection or user type is marked frozen even where the server's text
                // does not say so, and this happens before the texts are compared below.
                if (f.isCollection() || f.kind == CqlType::Kind::Udt) f.frozen = true;
                t.items.push_back(std::move(f));
            }
            auto it = out.find(d.name);
            // The text includes the fields of nested types, so a change deep inside a definition
            // shows up here and is carried on to the types that use it.
            if (it == out.end() || it->text() != t.text()) {
                out.insert(d.name, t);
                changed = true;
            }
        }
        if (!changed) break;
    }
    return out;
}

bool isSchemaV3(CassandraConnection &conn, int readLevel)
{
    // This must come before protocolVersion() is read, or the answer would rest on whatever
    // version the connection held until then.
    ensureProtocolVersion(conn, readLevel);
    return conn.protocolVersion() >= 3;
}

CassandraSchema CassandraSchema::read(CassandraConnection &conn, int readLevel, const QString &keyspace,
                                      const QString &columnFamily)
{
    const bool v3 = isSchemaV3(conn, readLevel);
    const cql::CqlResult r = conn.execute(statement(v3, keyspace, columnFamily), readLevel);
    return fromResult(r, v3, conn, readLevel, keyspace, columnFamily);
}

QString CassandraSchema::statement(bool v3, const QString &keyspace, const QString &columnFamily)
{
    // Mind the column "type": in the newer table it is the CQL type, in the older one the key
    // kind, whose CQL type comes from "validator" instead.
    const QString query =
        v3 ? QStringLiteral("select column_name, kind, type, position, clustering_order from system_schema.columns where keyspace_name = %1 "
                            "and table_name = %2")
           : QStringLiteral("select column_name, type, validator, component_index from system.schema_columns where "
                            "keyspace_name = %1 and columnfamily_name = %2");
    // Both names go in through one arg() call, so a "%2" inside the keyspace name is not taken for
    // the second placeholder.
    return query.arg(cqlStringLiteral(keyspace.trimmed()), cqlStringLiteral(columnFamily.trimmed()));
}

CassandraSchema CassandraSchema::fromResult(const cql::CqlResult &r, bool v3, CassandraConnection &conn, int readLevel,
                                            const QString &keyspace, const QString &columnFamily)
{
    CassandraSchema s;
    s.keyspace_ = keyspace;
    s.columnFamily_ = columnFamily;
    const TextEncoding &enc = conn.encoding();
    const int pv = conn.protocolVersion();
    // Filled at most once per call, and not at all when the column types parse without it, which
    // spares most tables a second statement.
    std::optional<CqlUserTypes> userTypes;
    for (const cql::CqlRow &row : r.rows) {
        CassColumn c;
        c.name = getCqlColumnValue(row, QStringLiteral("column_name"), enc, QStringLiteral("text"), pv);
        if (v3) {
            c.kind = kindOf(getCqlColumnValue(row, QStringLiteral("kind"), enc, QStringLiteral("text"), pv));
            // A user type is named alone: its fields come from the keyspace's types.
            const QString type = getCqlColumnValue(row, QStringLiteral("type"), enc, QStringLiteral("text"), pv);
            CqlType parsed = parseCqlType(type);
            if (!parsed.isKnown()) {
                if (!userTypes) userTypes = readCassUserTypes(conn, readLevel, keyspace);
                // A type still unknown after this is kept as its text and does not fail the
                // schema; the value converters refuse it when a value is read or written.
                parsed = parseCqlType(type, &*userTypes);
            }
            c.type = parsed.text();
            c.position = getCqlColumnValue(row, QStringLiteral("position"), enc, QStringLiteral("int"), pv).toInt();
            c.descending = getCqlColumnValue(row, QStringLiteral("clustering_order"), enc, QStringLiteral("text"), pv)
                               .trimmed()
                               .compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0;
        } else {
            c.kind = kindOf(getCqlColumnValue(row, QStringLiteral("type"), enc, QStringLiteral("text"), pv));
            const QString validator = getCqlColumnValue(row, QStringLiteral("validator"), enc, QStringLiteral("text"), pv);
            c.type = validatorToCqlType(validator);
            c.position = getCqlColumnValue(row, QStringLiteral("component_index"), enc, QStringLiteral("int"), pv).toInt();
            // Before 3.0 a descending clustering column's comparator is a reversed type.
            c.descending = validator.trimmed().startsWith(QLatin1String("org.apache.cassandra.db.marshal.ReversedType("));
        }
        // The order has a meaning for clustering columns alone, so the flag is cleared for other
        // kinds whatever the row or validator said.
        if (c.kind != CassColumn::Kind::Clustering) c.descending = false;
        // Servers give -1 as the position of a column outside the key; it becomes 0 here.
        if (c.position < 0) c.position = 0;
        // The index is taken before the push, so it equals the slot the column is about to get,
        // and the name is read before c is moved from. Indexes, unlike pointers, stay right when
        // the vector grows or the schema is copied.
        s.byName_.insert(c.name, int(s.columns_.size()));
        s.columns_.push_back(std::move(c));
    }
    return s;
}

const CassColumn *CassandraSchema::find(const QString &name) const
{
    // The match is exact, case included. The pointer refers into columns_ and is good as long as
    // this schema lives unchanged.
    auto it = byName_.constFind(name);
    return it == byName_.constEnd() ? nullptr : &columns_[size_t(*it)];
}

std::vector<const CassColumn *> CassandraSchema::keyColumns(CassColumn::Kind kind) const
{
    std::vector<const CassColumn *> out;
    for (const CassColumn &c : columns_)
        if (c.kind == kind) out.push_back(&c);
    // The server's listing need not follow key order: positions 1, 0 come out as 0, 1. Columns
    // with equal positions keep the server's order.
    std::stable_sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->position < b->position; });
    return out;
}

int CassandraSchema::keyCount() const
{
    // Partition and clustering columns count together: PRIMARY KEY ((a, b), c) gives 3.
    return int(std::count_if(columns_.begin(), columns_.end(), [](const CassColumn &c) { return c.isKey(); }));
}

bool CassandraSchema::hasClustering() const
{
    return std::any_of(columns_.begin(), columns_.end(),
                       [](const CassColumn &c) { return c.kind == CassColumn::Kind::Clustering; });
}

bool CassandraSchema::hasStaticColumns() const
{
    return std::any_of(columns_.begin(), columns_.end(), [](const CassColumn &c) { return c.isStatic(); });
}

CassRelease cassandraRelease(CassandraConnection &conn, int readLevel)
{
    CassRelease out;
    const cql::CqlResult r = conn.execute(QStringLiteral("select release_version from system.local"), readLevel);
    // Without a row the defaults of CassRelease stand, so callers see 2.0.
    if (r.rows.empty()) return out;
    const QString release = getCqlColumnValue(r.rows.front(), QStringLiteral("release_version"), conn.encoding(),
                                              QStringLiteral("text"), conn.protocolVersion());
    const QStringList parts = release.trimmed().split(QLatin1Char('.'));
    bool ok = false;
    // The major number must parse as a whole, so an empty release text throws as well.
    out.major = parts.value(0).toInt(&ok);
    if (!ok)
        throw CassandraError(QStringLiteral("'%1' is not a valid Cassandra release version.").arg(release).toStdString());
    QString minor = parts.value(1);
    int digits = 0;
    while (digits < minor.size() && minor.at(digits).isDigit()) ++digits;
    // Only the leading digits count: "4.1-beta1" gives 4 and 1. A release without a second part,
    // such as "4", leaves no digits, and toInt() then gives 0.
    out.minor = minor.left(digits).toInt();
    return out;
}

} // namespace kelvara
