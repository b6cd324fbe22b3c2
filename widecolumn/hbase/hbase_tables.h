#pragma once
// HBase table definition: the column-family settings of the "Create Table"
// designer with their defaults, and creating, dropping, truncating and
// compacting a table.
#include "common/core/text_encoding.h"
#include "common/hbase/hbase_client.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvara::hbase {

// A failure with the message to show; the server's reason is part of it.
class HBaseTableError : public std::runtime_error {
public:
    explicit HBaseTableError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

struct HBaseFamilySettings {
    QString name;
    qint64 maxVersions = 3;
    QString compression = QStringLiteral("NONE");
    bool inMemory = false;
    qint64 timeToLive = -1;
    QString bloomFilterType = QStringLiteral("NONE");
    bool blockCacheEnabled = true;
};

// "GZ", "LZ4", "LZO", "NONE", "SNAPPY".
QStringList compressionNames();
// "NONE", "ROW", "ROWCOL".
QStringList bloomFilterNames();
// The ranges the designer's spin edits take.
inline constexpr qint64 kMaxVersionsLimit = 999999999999;
inline constexpr qint64 kTimeToLiveLimit = 999999999999;

// The designer's "Column Families List": one row per family, names unique in any case.
class HBaseFamilyList {
public:
    // Adds the family, or replaces the settings of the row whose name equals
    // it in any case; returns that row.  The name and texts are trimmed.
    // Throws HBaseTableError("Column family name is not provided.") for a blank name.
    int put(HBaseFamilySettings settings);
    void remove(int row);
    void clear() { rows_.clear(); }
    bool isEmpty() const { return rows_.empty(); }
    int size() const { return int(rows_.size()); }
    const HBaseFamilySettings &at(int row) const { return rows_.at(size_t(row)); }
    HBaseFamilySettings &at(int row) { return rows_.at(size_t(row)); }
    const std::vector<HBaseFamilySettings> &rows() const { return rows_; }

private:
    std::vector<HBaseFamilySettings> rows_;
};

// The descriptor sent for one family.  Settings the interface's 32-bit
// fields cannot hold are refused with a message naming the family.
ColumnDescriptor familyDescriptor(const HBaseFamilySettings &settings, const TextEncoding &encoding);

// Checks the designer ("Table name is not provided.", "Table must have at
// least one column family.", out-of-range settings) and creates the table.
// Server refusals pass as they are.
void createHBaseTable(HbaseIf &api, const QString &table, const std::vector<HBaseFamilySettings> &families,
                      const TextEncoding &encoding);
// disableTable (unless disabled already) and deleteTable.
void dropHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding);
// Keeps the table's descriptors, drops the table and creates it again with
// them.  When the creation fails it is tried once more; when that fails too,
// HBaseTableError names the table, the server's reason and the saved
// families, so the user can create it again.
void truncateHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding);
void compactHBaseTable(HbaseIf &api, const QString &table, const TextEncoding &encoding);

// "cf (max versions 3, compression NONE, in memory false, time to live -1,
// bloom filter NONE, block cache true)".
QString describeFamily(const ColumnDescriptor &d, const TextEncoding &encoding);

} // namespace kelvara::hbase
