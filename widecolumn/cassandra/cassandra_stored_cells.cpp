#include "widecolumn/cassandra/cassandra_stored_cells.h"

#include "common/cassandra/cassandra_error.h"
#include "common/cassandra/cql_values.h"
#include "common/core/json_cell.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace kelvara {

namespace {

bool nullish(const QVariant &v) { return !v.isValid() || isNullCell(v); }

// Whether the locale's date and time texts keep every field of a timestamp of
// a four-digit year: a few probes (milliseconds or none, afternoon, midnight,
// single-digit day and month, the ends of the range) must read back exactly.
// Checked once per locale and thread; parsing a text is far slower than
// writing one, and a load would otherwise parse every timestamp it shows.
bool localeKeepsTimestamps()
{
    thread_local std::optional<QLocale> checked;
    thread_local bool keeps = false;
    const QLocale now;
    if (checked && *checked == now) return keeps;
    static const qint64 probes[] = {
        QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 789), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(2019, 12, 31), QTime(23, 59, 59), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(1999, 11, 28), QTime(13, 7, 0, 1), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(2024, 2, 29), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(1000, 1, 1), QTime(12, 0, 0, 500), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch(),
        QDateTime(QDate(1969, 12, 31), QTime(0, 0, 0, 1), QTimeZone::utc()).toMSecsSinceEpoch()};
    keeps = true;
    for (const qint64 ms : probes) {
        QDateTime back;
        if (!parseCqlDateTime(cqlDateTimeText(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())), back) ||
            back.toMSecsSinceEpoch() != ms) {
            keeps = false;
            break;
        }
    }
    checked = now;
    return keeps;
}

// A timestamp of a four-digit year (the instants of the years 1000 to 9999).
bool timestampInTextRange(std::string_view bytes)
{
    if (bytes.size() != 8) return false;
    static const qint64 first = QDateTime(QDate(1000, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    static const qint64 end = QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 ms = cqlTimestampMsecs(bytes);
    return ms >= first && ms < end;
}

// A timestamp of a four-digit year, in a locale that keeps every field,
// reads back from the text its bytes give.
bool timestampTextKeepsBytes(std::string_view bytes) { return timestampInTextRange(bytes) && localeKeepsTimestamps(); }

bool isTimestamp(const QString &type) { return type.compare(QLatin1String("timestamp"), Qt::CaseInsensitive) == 0; }

} // namespace

std::string cassEncodeCell(const QVariant &cell, const QString &type, const TextEncoding &encoding, int protocolVersion,
                           std::string_view loaded)
{
    // Type texts keep their case: a user type's quoted names are part of them.
    const QString t = type.trimmed();
    if (!isKnownCqlType(t)) cqlCollectionFromText(t, QString(), encoding, protocolVersion); // refuses the type
    if (isStructuredType(t))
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
    return isStructuredType(t) || t == QLatin1String("decimal") || t == QLatin1String("varint") ||
           t == QLatin1String("blob") || t == QLatin1String("timestamp");
}

void CassStoredCells::keepIfLossy(const gui::GridRow *row, int column, const QString &type, std::string_view bytes,
                                  const QVariant &shown)
{
    bool lossy = true;
    if (isTimestamp(type) && shown.typeId() == QMetaType::QString && timestampTextKeepsBytes(bytes) &&
        shown.toString() == cqlTimestampToStr(bytes)) {
        lossy = false;
    } else {
        try {
            lossy = cassEncodeCell(shown, type, encoding_, protocolVersion_) != bytes;
        } catch (const std::exception &) {
        }
    }
    keep(row, column, bytes, shown, lossy);
}

CassStoredCells::ShownCheck CassStoredCells::shownCheck(const QString &type)
{
    const auto is = [&](const char *name) { return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("tinyint")) return ShownCheck::Tinyint;
    if (is("smallint")) return ShownCheck::Smallint;
    if (is("int") || is("date")) return ShownCheck::Int;
    if (is("bigint")) return ShownCheck::Bigint;
    if (is("time")) return ShownCheck::Time;
    if (isTimestamp(type)) return ShownCheck::Timestamp;
    if (is("uuid") || is("timeuuid")) return ShownCheck::Uuid;
    return ShownCheck::Never;
}

bool CassStoredCells::timestampTextsKept() { return localeKeepsTimestamps(); }

bool CassStoredCells::shownTextKeeps(ShownCheck check, std::string_view bytes, bool timestampsKept)
{
    // Numbers and UUIDs of their full width read back exactly.
    switch (check) {
    case ShownCheck::Never: return false;
    case ShownCheck::Tinyint: return bytes.size() == 1;
    case ShownCheck::Smallint: return bytes.size() == 2;
    case ShownCheck::Int: return bytes.size() == 4;
    case ShownCheck::Bigint: return bytes.size() == 8;
    case ShownCheck::Time: return bytes.size() == 8; // outside the day too: its nanoseconds read back
    case ShownCheck::Timestamp: return timestampsKept && timestampInTextRange(bytes);
    case ShownCheck::Uuid: return bytes.size() == 16;
    }
    return false;
}

bool CassStoredCells::shownTextKeeps(const QString &type, std::string_view bytes)
{
    const ShownCheck check = shownCheck(type);
    // The locale is asked only of a timestamp that could keep its bytes.
    return shownTextKeeps(check, bytes, check == ShownCheck::Timestamp && timestampInTextRange(bytes) && localeKeepsTimestamps());
}

void CassStoredCells::keepLoaded(const gui::GridRow *row, int column, const QString &type, std::string_view bytes,
                                 const QVariant &shown)
{
    keepLoaded(row, column, type, bytes, [&shown] { return shown; });
}

void CassStoredCells::keepLoaded(const gui::GridRow *row, int column, const QString &type, std::string_view bytes,
                                 const std::function<QVariant()> &shown)
{
    if (shownTextKeeps(type, bytes)) keep(row, column, bytes, QVariant(), false);
    else keepIfLossy(row, column, type, bytes, shown());
}

void CassStoredCells::keep(const gui::GridRow *row, int column, std::string_view bytes, const QVariant &shown, bool lossy)
{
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
