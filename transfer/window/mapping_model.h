#pragma once
// The transfer's mapping grid: one row per target attribute with the source
// attribute it takes.  What may be added, removed or cleared depends on the
// target's kind: Cassandra and HBase targets list their own attributes (their
// names cannot be edited, and a Cassandra target takes no new row); key rows
// (Cassandra "(Primary Key)" columns, the HBase "Row Key", the Couchbase "id")
// stay when rows are removed or cleared.
#include "common/core/connection_config.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>
#include <vector>

namespace kelvara {

class MappingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TargetColumn = 0, SourceColumn, ColumnCount };
    struct Row {
        QString target;
        QString source;
    };

    explicit MappingModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The target's kind (none while no target database is chosen); the rows stay.
    void setTargetType(std::optional<DatabaseType> type) { targetType_ = type; }
    std::optional<DatabaseType> targetType() const { return targetType_; }
    // Empties the grid and lists the target object's attributes as rows without a source.
    void setTargets(const QStringList &targets);
    void clearAll();
    // The source object's attributes, offered in the source column.
    void setSourceChoices(const QStringList &choices) { sourceChoices_ = choices; }
    const QStringList &sourceChoices() const { return sourceChoices_; }

    const std::vector<Row> &rows() const { return rows_; }
    bool isKeyRow(int row) const;
    // An empty row; false (nothing added) for a Cassandra target or no target.
    bool addRow();
    // Removes a row unless it is a key row; false when it stays.
    bool removeRow(int row);
    // Removes every row but the key rows.
    void clearRows();

    // The lists the load thread takes: targets and their sources, names cut
    // before "(", rows without a target left out.
    QStringList attrList() const;
    QStringList mapList() const;

private:
    std::optional<DatabaseType> targetType_;
    std::vector<Row> rows_;
    QStringList sourceChoices_;
};

} // namespace kelvara
