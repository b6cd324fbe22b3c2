/*
 * Turns a BSON document into the cells of one HBase row and sends them. hbaseRowWrite asks the
 * server for the table's column families and matches the document's fields to them; insertHBase
 * passes the result to mutateRow, and hbaseRowHolds reads a row back and compares it with such a
 * write. Keeping the prepared write apart lets a caller check for exactly the bytes that were to
 * be sent. No state is kept between calls, so the families are fetched anew for each document that
 * has a row key.
 */
#include "common/hbase/hbase_row_writer.h"

#include "common/core/bson_text.h"
#include "common/core/text_encoding.h"
#include "common/hbase/hbase_names.h"
#include "common/hbase/hbase_scanner.h"

#include <algorithm>
#include <optional>

namespace kelvara {
namespace {

const char kRowKey[] = "Row Key";

// A value's bytes: binary data as it is, anything else as its text; nothing
// for a null, which an HBase row holds by having no cell.
std::optional<std::string> valueBytes(const bson_iter_t &it, const TextEncoding &encoding)
{
    if (bson_iter_type(&it) == BSON_TYPE_BINARY) {
        bson_subtype_t sub;
        uint32_t len = 0;
        const uint8_t *data = nullptr;
        bson_iter_binary(&it, &sub, &len, &data);
        // The length goes with the pointer, so zero bytes inside the data are kept.
        return std::string(reinterpret_cast<const char *>(data), len);
    }
    const std::optional<QString> text = bsonValueText(it);
    if (!text)
        return std::nullopt;
    return encoding.encode(*text);
}

hbase::Mutation mutation(std::string column, std::string value)
{
    // isDelete and writeToWAL keep the interface's defaults, false and true, so this stores a cell
    // rather than deleting one.
    hbase::Mutation m;
    m.column = std::move(column);
    m.value = std::move(value);
    return m;
}

} // namespace

int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const QString &jsonConfig,
                int64_t id)
{
    return insertHBase(api, tabName, document, parseConnConfigOrEmpty(DatabaseType::HBase, jsonConfig), id);
}

std::optional<HBaseRowWrite> hbaseRowWrite(hbase::HbaseIf &api, const QString &tabName, const bson_t *document,
                                           const ConnectionConfig &config, int64_t id)
{
    bson_iter_t it;
    // This look-up is case-sensitive, while the loop below skips the name in any case: a document
    // with only "row key" writes nothing.
    if (!document || !bson_iter_init_find(&it, document, kRowKey))
        return std::nullopt;
    const TextEncoding encoding = getTextEncoding(config);
    // A binary key (exported as "&base64;" text) is written as its bytes.
    std::string rowKey = valueBytes(it, encoding).value_or(std::string());
    // A null key counts as empty too. An id of 0 gives the key "1"; a negative id leaves the key
    // empty.
    if (rowKey.empty() && id >= 0)
        rowKey = QString::number(id + 1).toStdString();

    const std::string table = encoding.encode(tabName);
    std::map<std::string, hbase::ColumnDescriptor> descriptors;
    api.getColumnDescriptors(descriptors, table);
    std::vector<std::pair<QString, std::string>> families; // decoded name, name as the server sent it
    for (const auto &[name, d] : descriptors)
        families.emplace_back(hbase::familyFromDescriptorName(d.name, encoding), d.name);

    std::vector<hbase::Mutation> mutations;
    // Started over, since the look-up left the iterator at the key and the fields before it would
    // be missed.
    bson_iter_init(&it, document);
    while (bson_iter_next(&it)) {
        const QString field = QString::fromUtf8(bson_iter_key(&it));
        if (field.compare(QLatin1String(kRowKey), Qt::CaseInsensitive) == 0)
            continue;
        // The search does not stop at the first match: with families "cf" and "CF" in the table, a
        // field "cf" is written to both.
        for (const auto &[family, serverName] : families) {
            if (family.compare(field, Qt::CaseInsensitive) != 0)
                continue;
            if (bson_iter_type(&it) == BSON_TYPE_DOCUMENT) {
                bson_iter_t sub;
                bson_iter_recurse(&it, &sub);
                while (bson_iter_next(&sub)) {
                    const QString name = QString::fromUtf8(bson_iter_key(&sub));
                    // For the family "cf", {"CF": 1, "a": 2} gives the columns "cf:" and "cf:a".
                    const QString qualifier = name.compare(family, Qt::CaseInsensitive) == 0 ? QString() : name;
                    // Empty bytes still make a cell; only a missing value is skipped.
                    if (auto bytes = valueBytes(sub, encoding))
                        mutations.push_back(mutation(encoding.encode(family + QLatin1Char(':') + qualifier),
                                                     std::move(*bytes)));
                }
            } else if (auto bytes = valueBytes(it, encoding)) {
                mutations.push_back(mutation(serverName, std::move(*bytes)));
            }
        }
    }
    // Also reached when the matching fields hold only nulls or empty documents.
    if (mutations.empty())
        return std::nullopt;
    return HBaseRowWrite{table, rowKey, std::move(mutations)};
}

int insertHBase(hbase::HbaseIf &api, const QString &tabName, const bson_t *document, const ConnectionConfig &config,
                int64_t id)
{
    const std::optional<HBaseRowWrite> row = hbaseRowWrite(api, tabName, document, config, id);
    if (!row)
        return 0;
    api.mutateRow(row->table, row->rowKey, row->mutations, {});
    return 1;
}

bool hbaseRowHolds(hbase::HbaseIf &api, const HBaseRowWrite &row)
{
    const std::optional<hbase::TRowResult> stored = hbase::readHBaseRow(api, row.table, row.rowKey);
    if (!stored)
        return false;
    const hbase::TRowResult &r = *stored;
    // Cells the row holds beyond the write do not matter, and timestamps are not compared.
    for (const hbase::Mutation &m : row.mutations) {
        const auto cell = r.columns.find(m.column);
        if (cell != r.columns.end()) {
            if (cell->second.value != m.value)
                return false;
            continue;
        }
        // A row result can carry the cell in its sorted list instead of its map; a cell found in
        // the map has already decided.
        const auto sorted = std::find_if(r.sortedColumns.begin(), r.sortedColumns.end(),
                                         [&](const hbase::TColumn &c) { return c.columnName == m.column; });
        if (sorted == r.sortedColumns.end() || sorted->cell.value != m.value)
            return false;
    }
    return true;
}

} // namespace kelvara
