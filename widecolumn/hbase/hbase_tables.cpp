/*
 * Checks the column-family settings a user enters, turns them into Thrift descriptors and runs
 * table commands through HbaseIf. Texts are trimmed and encoded on the way out, and a bad setting
 * is refused before the server is called. Truncating is a read of the descriptors followed by a
 * drop and a new creation, so it depends on those descriptors being saved before the drop.
 */
#include "widecolumn/hbase/hbase_tables.h"

#include <limits>

namespace kelvara::hbase {

QStringList compressionNames()
{
    return {QStringLiteral("GZ"), QStringLiteral("LZ4"), QStringLiteral("LZO"), QStringLiteral("NONE"),
            QStringLiteral("SNAPPY")};
}

QStringList bloomFilterNames() { return {QStringLiteral("NONE"), QStringLiteral("ROW"), QStringLiteral("ROWCOL")}; }

// The name is trimmed before it is compared, so with rows "cf" and "data", putting " CF " replaces
// row 0 and leaves its name as "CF". A new name is appended and its index returned. A blank name
// throws before the list is touched.
int HBaseFamilyList::put(HBaseFamilySettings settings)
{
    settings.name = settings.name.trimmed();
    settings.compression = settings.compression.trimmed();
    settings.bloomFilterType = settings.bloomFilterType.trimmed();
    if (settings.name.isEmpty())
        throw HBaseTableError(QStringLiteral("Column family name is not provided."));
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].name.compare(settings.name, Qt::CaseInsensitive) == 0) {
            rows_[i] = settings;
            return int(i);
        }
    rows_.push_back(settings);
    return int(rows_.size()) - 1;
}

// An index outside the list, such as -1 for no selection, is ignored.
void HBaseFamilyList::remove(int row)
{
    if (row >= 0 && row < size())
        rows_.erase(rows_.begin() + row);
}

ColumnDescriptor familyDescriptor(const HBaseFamilySettings &s, const TextEncoding &encoding)
{
    // The settings are 64-bit and the designer accepts up to 999999999999, but the descriptor
    // fields are 32-bit. A value of 3000000000 is therefore refused here, because the casts below
    // would change it.
    constexpr qint64 most = std::numeric_limits<int32_t>::max();
    constexpr qint64 least = std::numeric_limits<int32_t>::min();
    auto check = [&](qint64 v, const char *what) {
        if (v > most || v < least)
            throw HBaseTableError(QStringLiteral("%1 of the column family %2 must lie between %3 and %4; %5 cannot be "
                                                 "stored.")
                                      .arg(QLatin1String(what), s.name)
                                      .arg(least)
                                      .arg(most)
                                      .arg(v));
    };
    check(s.maxVersions, "Max Versions");
    check(s.timeToLive, "Time To Live");
    ColumnDescriptor d;
    d.name = encoding.encode(s.name.trimmed());
    d.maxVersions = int32_t(s.maxVersions);
    d.compression = s.compression.trimmed().toStdString();
    d.inMemory = s.inMemory;
    d.bloomFilterType = s.bloomFilterType.trimmed().toStdString();
    d.blockCacheEnabled = s.blockCacheEnabled;
    d.timeToLive = int32_t(s.timeToLive);
    return d;
}

void createHBaseTable(HbaseIf &api, const QString &table, const std::vector<HBaseFamilySettings> &families,
                      const TextEncoding &encoding)
{
    if (table.trimmed().isEmpty())
        throw HBaseTableError(QStringLiteral("Table name is not provided."));
    if (families.empty())
        throw HBaseTableError(QStringLiteral("Table must have at least one column family."));
    // The descriptors are built in full before the one server call, so an out-of-range family or a
    // name that cannot be encoded creates nothing.
    std::vector<ColumnDescriptor> descriptors;
    for (const HBaseFamilySettings &f : families)
        descriptors.push_back(familyDescriptor(f, encoding));
    api.createTable(encoding.encode(table.trimmed()), descriptors);
}

void dropHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding)
{
    const std::string name = encoding.encode(table);
    // HBase deletes only disabled tables and refuses to disable one twice, hence the test before
    // disableTable.
    if (api.isTableEnabled(name))
        api.disableTable(name);
    api.deleteTable(name);
}

QString describeFamily(const ColumnDescriptor &d, const TextEncoding &encoding)
{
    auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("%1 (max versions %2, compression %3, in memory %4, time to live %5, bloom filter %6, "
                          "block cache %7)")
        .arg(encoding.decode(d.name).remove(QLatin1Char(':')))
        .arg(d.maxVersions)
        .arg(QString::fromStdString(d.compression), yes(d.inMemory))
        .arg(d.timeToLive)
        .arg(QString::fromStdString(d.bloomFilterType), yes(d.blockCacheEnabled));
}

void truncateHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding)
{
    const std::string name = encoding.encode(table);
    std::map<std::string, ColumnDescriptor> described;
    // The descriptors are read first because they are gone after the drop. If this call throws,
    // the table has not been touched.
    api.getColumnDescriptors(described, name);
    std::vector<ColumnDescriptor> saved;
    for (const auto &[key, d] : described)
        saved.push_back(d);
    dropHBaseTable(api, table, encoding);
    QString reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            api.createTable(name, saved);
            return;
        } catch (const std::exception &e) {
            // A second failure overwrites the first, so the message carries the reason of the last
            // attempt.
            reason = hbaseErrorMessage(e);
        }
    }
    QStringList families;
    for (const ColumnDescriptor &d : saved)
        families << describeFamily(d, encoding);
    // From here the table no longer exists. The separate exception type lets the caller report
    // this even when the user has cancelled the command.
    throw HBaseTableError(QStringLiteral("The table %1 was deleted but could not be created again: %2\n"
                                         "Its column families were: %3.\nCreate the table again with these families.")
                              .arg(table, reason, families.join(QStringLiteral("; "))));
}

void compactHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding)
{
    api.compact(encoding.encode(table));
}

} // namespace kelvara::hbase
