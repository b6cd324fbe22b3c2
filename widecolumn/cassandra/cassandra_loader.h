#pragma once
// Fills a grid from a Cassandra select, a page at a time: the "View Data"
// page reads a whole column family, the "Query Data" page the user's select.
// Columns are captioned "name (type)" with "(*)" on key columns, every loaded
// row gets its hidden backup, and a cell the codecs cannot decode shows
// "<unknown>".
//
// Paging: the view page reads its table through a CassandraTableReader: each
// page is one statement of a page's rows (or a few, where partitions end)
// continuing right after the last row shown, so a page costs the same however
// far the grid has come, and all rows are read in statements growing to a chunk,
// the next read while the grid takes one; the thread that reads a statement
// makes its rows' cells as the reply comes in, keeping no row whole (the
// first statement, which maps the columns, excepted).  The query page re-runs the user's
// select with a limit raised by the rows already shown and skips those.
//
// Cells keep their values compact: numbers, timestamps, UUIDs and floating
// point values as their bytes or integers, text as the bytes the connection's
// encoding gives; the text a cell shows is made when it is read, and is the
// text cqlCellText gives for the same bytes.
#include "common/core/call_runner.h"
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cassandra_table_reader.h"
#include "common/gui/grid_model.h"
#include "widecolumn/cassandra/cassandra_schema.h"
#include "widecolumn/cassandra/cassandra_stored_cells.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

enum class CassLoadMode { Refresh, NextPage, All };

// Rows of one statement when a table is read to its end: the first asks for
// kCassLoadFirstRows, each after it for twice as many, up to kCassLoadChunk.
inline constexpr qint64 kCassLoadChunk = kCassStatementRows;
inline constexpr qint64 kCassLoadFirstRows = 1000;

// Rows done of the page and the page's size; false cancels.
using CassLoadProgress = std::function<bool(qint64 done, qint64 total)>;

struct CassLoadResult {
    // Rows of the select, as if re-run with the growing limit: the rows shown
    // and the rows read past them.
    qint64 resultRows = 0;
    qint64 added = 0;          // rows appended by this load
    bool hasRowsPart = true;   // false: the statement answered without rows (not a select)
    bool cancelled = false;
    // The status names the rows shown ("N of M rows loaded."): the select gave
    // rows, or gave none to a grid that already had its columns.
    bool counted = false;
    QString error;             // the statement failed: the server's reason
    // The server could not be reached, broke the connection off or stopped
    // answering (error is set too): the library's text.
    QString lost;
    // The server refused the keyspace (error is its text): it has none of that name.
    bool keyspaceGone = false;
    bool ok() const { return error.isEmpty(); }
};

class CassandraGridLoader {
public:
    CassandraGridLoader(CassandraConnection &conn, int readLevel);

    // What the next refresh reads: every row of a column family, or a select
    // (the query page) whose own table gives types and key columns.
    void setTable(const QString &keyspace, const QString &columnFamily);
    void setQuery(const QString &statement, const QString &keyspace, const QString &columnFamily);

    // Refresh clears the grid and its columns and reads the first page (or all
    // rows when rowLimit is 0); NextPage appends the next rowLimit rows; All
    // appends every remaining row.  readOnly makes every column read-only.  The
    // change-status column is the caller's.  A keyspace the server refuses and
    // a failing select are reported in the result (on a refresh the grid then
    // shows no columns, or the table's columns and no rows); other errors of
    // set_keyspace and of the schema look-up throw.  The
    // server calls run through run, the grid is filled by the caller's thread.
    CassLoadResult load(gui::GridModel &grid, CassLoadMode mode, qint64 rowLimit, bool readOnly,
                        const CassLoadProgress &progress = {}, const CallRunner &run = {});

    const CassandraSchema &schema() const { return schema_; }
    QString keyspace() const { return keyspace_; }
    QString columnFamily() const { return columnFamily_; }
    // The statement the last load sent.
    QString lastStatement() const { return query_ ? lastStatement_ : reader_.lastStatement(); }
    // Rows read from the server into the grid since the last refresh.
    qint64 serverRows() const { return query_ ? serverRows_ : reader_.rowsTaken(); }
    // Statements the table's reader sent since the last refresh.
    qint64 tableStatements() const { return reader_.statements(); }
    // Rows of one statement when a table is read to its end: at most `rows`,
    // the first of a load `first` (0: every statement `rows`).
    void setChunkRows(qint64 rows, qint64 first = kCassLoadFirstRows)
    {
        chunkRows_ = rows > 0 ? rows : kCassLoadChunk;
        firstChunkRows_ = std::max<qint64>(first, 0);
    }
    // The stored bytes of the grid's cells and its writes of unknown outcome
    // (emptied by every refresh).
    CassGridMemory &memory() { return memory_; }
    const CassGridMemory &memory() const { return memory_; }

private:
    // The query page's select; the result is swapped into `into`.
    void runQuery(cql::CqlResult &into, CassLoadMode mode, qint64 rowLimit);
    void addSchemaColumns(gui::GridModel &grid, bool readOnly);
    // A grid column captioned with the name, the type and the key or static mark of the schema's column (when known).
    int addColumn(gui::GridModel &grid, const QString &name, const QString &type, const CassColumn *column, bool readOnly);
    QString typeOf(const QString &name, const cql::CqlMetadata *result) const;

    CassandraConnection &conn_;
    int readLevel_;
    QString keyspace_, columnFamily_, statement_;
    bool query_ = false;
    CassandraSchema schema_;
    CassandraTableReader reader_;
    qint64 serverRows_ = 0;
    qint64 chunkRows_ = kCassLoadChunk;
    qint64 firstChunkRows_ = kCassLoadFirstRows;
    QString lastStatement_;
    CassGridMemory memory_;
};

// How a loaded value of a column's type is kept in its cell.
enum class CassCellForm { Text, Int, Bigint, Boolean, Float, Double, Timestamp, Uuid, Utf8, Latin1, Smallint, Tinyint, Date, Time };
CassCellForm cassCellForm(const QString &type, const TextEncoding &encoding);
// Puts a value's bytes into slot of the row being built; the cell then reads
// as the text cqlCellText gives (Text makes that text at once).
void setCassCell(gui::CellRowBuilder &cells, int slot, CassCellForm form, const QString &type, std::string_view bytes,
                 const TextEncoding &encoding, int protocolVersion);

// Whether the grid can write a column of this type back (counters change by increments only).
bool cassWritableType(const QString &type);

// The grid column types a load gave: the CQL type of each column by index ('' for the status column).
QString cassColumnType(const gui::GridModel &grid, int column);

} // namespace kelvara
