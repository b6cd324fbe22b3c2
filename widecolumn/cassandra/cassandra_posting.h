#pragma once
// Writing a Cassandra grid's pending changes back through prepared CQL
// statements: an inserted row is inserted with its non-null cells, a changed
// row updates only the cells the user changed (a cleared cell is set to null),
// a deleted row is deleted by its loaded key.  Rows are written one by one in
// the order inserts, updates, deletes; each written row is accepted at once,
// so a post that stops at a failure can be repeated for the rest.
#include "common/cassandra/cassandra_connection.h"
#include "common/gui/grid_model.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kelvara {

// A visible data column of the grid: its index, name, CQL type and key flag (from the caption).
struct CassGridColumn {
    int column = -1;
    QString name, type;
    bool key = false;
};
std::vector<CassGridColumn> cassGridColumns(const gui::GridModel &grid);

// "Not all primary key columns can be found for column family ks.cf data
// change. Please select all primary key columns." when the grid's visible key
// columns are not the table's keyCount; empty when they are.
QString cassKeyCheck(const gui::GridModel &grid, const QString &keyspace, const QString &columnFamily, int keyCount);

// The statements of one row, markers in the order of the columns returned.
struct CassRowStatement {
    QString text;
    std::vector<CassGridColumn> bound; // the column each "?" takes, in order
    std::vector<bool> fromBackup;      // whether that value is the loaded one (key conditions)
};
// "insert into ks.cf ( a,b ) values ( ?,? )" for the row's non-null cells.
CassRowStatement buildInsertStatement(const gui::GridModel &grid, const gui::GridRow *row, const QString &keyspace,
                                      const QString &columnFamily);
// "update ks.cf set a = ?,b = null where k = ? " for the cells that differ
// from the loaded row; empty text when none does.
CassRowStatement buildUpdateStatement(const gui::GridModel &grid, const gui::GridRow *row, const QString &keyspace,
                                      const QString &columnFamily);
// "delete from ks.cf where k = ? " by the loaded key.
CassRowStatement buildDeleteStatement(const gui::GridModel &grid, const gui::GridRow *row, const QString &keyspace,
                                      const QString &columnFamily);

// The bytes a cell is bound as for a column of the given CQL type.  Throws
// CassandraError when the text does not fit the type.
std::string cassCellBytes(const QVariant &cell, const QString &type, const TextEncoding &encoding, int protocolVersion);

struct CassPostResult {
    int inserted = 0, updated = 0, deleted = 0;
    bool ok = true;
    QString error; // which row failed and why, and what was written before it
    int written() const { return inserted + updated + deleted; }
};

// Writes every listed row once.  Before anything is written the key check
// runs and a loaded row whose key cell was changed refuses the post.
CassPostResult postCassandraChanges(CassandraConnection &conn, int writeLevel, int readLevel, gui::GridModel &grid,
                                    const QString &keyspace, const QString &columnFamily, int keyCount);

} // namespace kelvara
