#include "widecolumn/cassandra/cassandra_stored_cells.h"

#include "common/cassandra/cassandra_error.h"
#include "common/cassandra/cql_values.h"
#include "common/core/json_cell.h"

#include <algorithm>

namespace kelvara {

namespace {

bool nullish(const QVariant &v) { return !v.isValid() || isNullCell(v); }

} // namespace

std::string cassEncodeCell(const QVariant &cell, const QString &type, const TextEncoding &encoding, int protocolVersion,
                           std::string_view loaded)
{
    const QString t = type.trimmed().toLower();
    if (isCollectionType(t))
        return cqlCollectionFromText(t, nullish(cell) ? QString() : cellText(cell), encoding, protocolVersion, loaded);
    if (nullish(cell)) return {};
    if (t == QLatin1String("blob") && isBinaryText(cell, true)) {
        const QString text = cellText(cell);
        if (text.contains(QLatin1String(kBase64Marker), Qt::CaseInsensitive)) return base64Decode(stripBase64Prefix(text));
        return strToBytes(text);
    }
    return cqlValueToBytes(t, cell, encoding);
}

bool CassStoredCells::mayLose(const QString &type, bool key)
{
    if (key) return true;
    const QString t = type.trimmed().toLower();
    return isCollectionType(t) || t == QLatin1String("decimal") || t == QLatin1String("varint") ||
           t == QLatin1String("blob") || t == QLatin1String("timestamp");
}

void CassStoredCells::keepIfLossy(const gui::GridRow *row, int column, const QString &type, std::string_view bytes,
                                  const QVariant &shown)
{
    bool lossy = true;
    try {
        lossy = cassEncodeCell(shown, type, encoding_, protocolVersion_) != bytes;
    } catch (const std::exception &) {
    }
    if (!lossy) {
        auto r = cells_.find(row);
        if (r == cells_.end()) return;
        std::erase_if(r->second, [column](const Cell &c) { return c.column == column; });
        if (r->second.empty()) cells_.erase(r);
        return;
    }
    std::vector<Cell> &cells = cells_[row];
    auto it = std::find_if(cells.begin(), cells.end(), [column](const Cell &c) { return c.column == column; });
    Cell c{column, std::string(bytes), cellText(shown)};
    if (it != cells.end()) *it = std::move(c);
    else cells.push_back(std::move(c));
}

const std::string *CassStoredCells::find(const gui::GridRow *row, int column, const QVariant &shown) const
{
    auto r = cells_.find(row);
    if (r == cells_.end()) return nullptr;
    for (const Cell &c : r->second)
        if (c.column == column) return c.shown == cellText(shown) ? &c.bytes : nullptr;
    return nullptr;
}

size_t CassStoredCells::size() const
{
    size_t n = 0;
    for (const auto &[row, cells] : cells_) n += cells.size();
    return n;
}

} // namespace kelvara
