#pragma once
// Reads every row of a Cassandra table, page after page, over the Thrift CQL
// interface, which has no paging of its own.  Every statement carries a limit,
// so none reads more rows than one page, and each continues right after the
// last row read, so no page costs more than the one before:
//   - the first reads from the start of the table;
//   - after a full page the next reads on inside the last row's partition, in
//     the table's clustering order: a tuple relation on the clustering columns
//     when they all have one order ("(c1, c2) > (?, ?)", or "<" when they are
//     DESC, since Cassandra compares such a relation by value), or, when their
//     orders are mixed, one relation per level with the columns before it
//     equal ("c1 = ? and c2 > ?", then "c1 < ?");
//   - a partition read to its end goes on with the partitions after its token,
//     as does one that holds static cells and no rows, which a select shows as
//     one row whose clustering columns are null.
// A table whose schema names no partition key (not one of the server's
// tables as it describes them) is read in one statement.
//
// A statement the server answers with a read time-out (over Thrift a
// tombstone overflow or a failing replica arrives as one) is sent once more
// for half as many rows (never fewer than kCassRetryRows), and the rest of
// the table is read in statements of that size; a second time-out ends the
// read with an error naming both sizes.  Nothing moves on before a statement
// answered, so no row is skipped or read twice.
#include "common/cassandra/cassandra_table_schema.h"

#include <QHash>
#include <deque>
#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

namespace kelvara {

// Rows one statement asks for unless the caller wants fewer.
inline constexpr qint64 kCassStatementRows = 10000;
// The fewest rows a statement that timed out is sent again for.
inline constexpr qint64 kCassRetryRows = 10;

class CassandraTableReader {
public:
    CassandraTableReader(CassandraConnection &conn, int readLevel);
    ~CassandraTableReader();
    CassandraTableReader(const CassandraTableReader &) = delete;
    CassandraTableReader &operator=(const CassandraTableReader &) = delete;

    // Reads the table's schema and places the reader before its first row.
    // Server errors pass through.
    void open(const QString &keyspace, const QString &table);
    bool isOpen() const { return open_; }
    QString keyspace() const { return keyspace_; }
    QString table() const { return table_; }
    const CassandraSchema &schema() const { return schema_; }
    // The result metadata of the first statement that answered (column types
    // of a table the schema does not describe).
    const cql::CqlMetadata &resultSchema() const { return resultSchema_; }

    // The most rows one statement asks for (less after a read time-out).
    void setStatementRows(qint64 rows) { statementRows_ = rows > 0 ? rows : kCassStatementRows; }
    qint64 statementRows() const { return std::min(statementRows_, timedOutRows_); }
    // While the caller takes the rows of one statement, the next is read on a
    // thread of its own (for reading a table to its end).
    void setReadAhead(bool on) { readAhead_ = on; }
    // Statements that start small and grow: the first statement of a read asks
    // for `first` rows, each one after it for twice as many as the one before,
    // up to statementRows(); 0 (the default): every one asks statementRows().
    // The first rows are in hand soon, and a read of every row holds few rows
    // at a time.  A fill with fewer rows wanted asks no more than that.
    void setFirstStatementRows(qint64 first)
    {
        firstRows_ = std::max<qint64>(first, 0);
        grownRows_ = 0;
    }

    // Makes rows ready to take: when none are, reads the next statement, of at
    // most `wanted` rows (statementRows when 0 or more).  False when the table
    // has no rows left.  A failed read throws and reads the same rows again at
    // the next call.
    bool fill(qint64 wanted = 0);
    // The next row made ready (moved out); false when none is.  No server call.
    bool take(cql::CqlRow &row);
    // A row taken whose values are used: it is freed with the next statement
    // read (on the thread that reads ahead, when one does), so the caller's
    // thread spends nothing on freeing rows and never waits for the reading
    // thread's memory.  Rows given back and not freed yet count nowhere.
    void giveBack(cql::CqlRow &&row);
    // The next row made ready, left where it is (ready() > 0), and passing it
    // as taken: take() without moving the row out.  The rows passed are freed
    // with their statement's rows when the next statement is read, as rows
    // given back are.
    const cql::CqlRow &front() const { return rows_[at_]; }
    void pass();
    qint64 ready() const { return qint64(rows_.size() - at_); }
    // fill() and take() in one: false after the last row.
    bool next(cql::CqlRow &row);
    // Ends the reading ahead (waiting for a statement under way), frees the rows
    // given back and forgets the rows read but not taken, so the next fill reads on right after the last
    // row taken: rows changed meanwhile are read as they are then.
    void settle();
    // Whether a statement is being read ahead (settle() then waits for the server).
    bool readingAhead() const { return ahead_.joinable(); }

    // The statement sent last, its values bound to "?".
    QString lastStatement() const { return lastStatement_; }
    // Statements sent, and rows taken, since open.
    qint64 statements() const { return statements_; }
    qint64 rowsTaken() const { return taken_; }

private:
    struct Plan {
        QString statement;
        std::vector<std::string> values;
        qint64 limit = 0; // 0: no limit
        int level = -1;   // see level_
        bool afterTimeOut = false; // sent again for fewer rows after a read time-out
    };
    struct Fetched {
        Plan plan;
        cql::CqlResult result;
        std::exception_ptr error;
    };

    Plan plan(qint64 limit) const;
    // The rows the next statement asks for (growing ones grow with each call).
    qint64 nextStatementRows();
    // The statement's result is read into `into`, over the rows it holds.
    void run(const Plan &p, cql::CqlResult &into);
    // run(), and after a read time-out once more for fewer rows (p says how many).
    void fetch(Plan &p, cql::CqlResult &into);
    void apply(const Plan &p, cql::CqlResult &result);
    void startAhead();
    // Waits for the statement read ahead and takes its rows; rethrows its failure.
    void collectAhead();
    // Where the key columns stand in a row, partition then clustering.
    std::vector<int> keyPositions(const cql::CqlRow &row) const;
    // The row of a partition that holds static cells and no rows (its clustering columns null).
    bool holdsStaticCellsOnly(const cql::CqlRow &row) const;
    // Notes a row taken or passed: the next statement after a settle reads on after it.
    void noteTaken(const cql::CqlRow &row);
    // Frees the rows given back and the statements' rows all taken.
    void freeSpent();
    // The largest of the statements' rows all taken, to read the next
    // statement over (its rows and strings are reused, not made anew); the
    // others stay to be freed.
    std::vector<cql::CqlRow> takeSpentRows();

    CassandraConnection &conn_;
    int readLevel_;
    QString keyspace_, table_, from_;
    CassandraSchema schema_;
    cql::CqlMetadata resultSchema_;
    bool open_ = false;
    std::vector<const CassColumn *> partition_, clustering_;
    bool oneOrder_ = true; // every clustering column has the same order
    int levels_ = 0;       // statements that read on inside a partition, deepest last
    // Where the next statement starts: -1 the table's start, 0 after the key's
    // partition (by token), k > 0 after the key inside its partition at level k.
    int level_ = -1;
    bool done_ = false;
    std::vector<std::string> key_;      // partition then clustering values of the last row read
    std::vector<std::string> takenKey_; // the same of the last row taken
    bool takenStaticOnly_ = false;      // the last row taken holds a partition's static cells alone
    std::vector<int> keyAt_;            // where they stand in the rows made ready
    // The rows of the last statement read; those before at_ are taken or passed.
    std::vector<cql::CqlRow> rows_;
    size_t at_ = 0;
    std::vector<cql::CqlRow> spent_; // rows given back, freed by the next read
    std::vector<std::vector<cql::CqlRow>> spentStatements_; // statements' rows all taken, freed by the next read
    qint64 statementRows_ = kCassStatementRows;
    qint64 firstRows_ = 0;  // see setFirstStatementRows
    qint64 grownRows_ = 0;  // what the next growing statement asks for; 0: the first
    // The rows of the statement sent again after a read time-out: no later one asks for more.
    qint64 timedOutRows_ = std::numeric_limits<qint64>::max();
    bool readAhead_ = false;
    std::thread ahead_;
    std::optional<Fetched> fetched_; // written by ahead_, read once it is joined
    QHash<QString, int32_t> prepared_;
    QString lastStatement_;
    qint64 statements_ = 0, taken_ = 0;
};

} // namespace kelvara
