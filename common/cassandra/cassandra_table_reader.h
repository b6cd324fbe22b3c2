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
#include "common/cassandra/cql_result_reply.h"

#include <QHash>
#include <deque>
#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace kelvara {

// Rows one statement asks for unless the caller wants fewer.
inline constexpr qint64 kCassStatementRows = 10000;
// The fewest rows a statement that timed out is sent again for.
inline constexpr qint64 kCassRetryRows = 10;

// The sink a statement's rows are to go to as they are read, or null: the
// statement keeps its rows (take, front).
using CassRowSinkMaker = std::function<std::unique_ptr<CqlRowSink>()>;

class CassandraTableReader {
public:
    CassandraTableReader(CassandraConnection &conn, int readLevel);
    ~CassandraTableReader();
    CassandraTableReader(const CassandraTableReader &) = delete;
    CassandraTableReader &operator=(const CassandraTableReader &) = delete;

    // Reads the table's schema and places the reader before its first row.
    // Server errors pass through.
    void open(const QString &keyspace, const QString &table);
    // open() and the first statement of fill(wanted), which must be the next
    // call, in one round trip: the schema is read on the connection's schema
    // connection while the statement runs on the connection (on the
    // connection after it when the schema connection cannot be had or is
    // lost).  The schema's errors pass through as open()'s; the statement's
    // come from that fill().  A table the schema gives no partition key is
    // read as fill() reads it.
    void openReading(const QString &keyspace, const QString &table, qint64 wanted);
    bool isOpen() const { return open_; }
    QString keyspace() const { return keyspace_; }
    QString table() const { return table_; }
    const CassandraSchema &schema() const { return schema_; }
    // The result metadata of the last statement that answered with one (column
    // types of a table the schema does not describe, and of a column added
    // since the reader was opened).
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
    // Rows handed to a sink as they are read instead of kept: each statement
    // asks `make` for its sink (on the thread that calls fill(), or
    // readOnAhead(), before the statement is sent); a statement given no sink
    // keeps its rows as without one, and so does a table read in one
    // statement.  A statement that fails midway drops its sink with the rows
    // handed to it.  An empty maker: every statement keeps its rows.
    void setRowSink(CassRowSinkMaker make) { makeSink_ = std::move(make); }
    // The sink that holds the rows made ready, null when they are kept; the
    // next row made ready is the sunkAt()th it was handed.  pass() passes it.
    CqlRowSink *sunk() const { return sunk_ ? sunk_->sink.get() : nullptr; }
    size_t sunkAt() const { return at_; }
    // Starts reading the next statement ahead now, when reading ahead is on
    // and none is under way (fill() starts one itself after each statement).
    void readOnAhead();

    // The next row made ready (moved out); false when none is.  No server
    // call.  Rows handed to a sink are not taken this way (false).
    bool take(cql::CqlRow &row);
    // A row taken whose values are used: it is freed with the next statement
    // read (on the thread that reads ahead, when one does), so the caller's
    // thread spends nothing on freeing rows and never waits for the reading
    // thread's memory.  Rows given back and not freed yet count nowhere.
    void giveBack(cql::CqlRow &&row);
    // The next row made ready, left where it is (ready() > 0), and passing it
    // as taken: take() without moving the row out.  The rows passed are freed
    // with their statement's rows when the next statement is read, as rows
    // given back are.  front() only while the rows are kept (sunk() null).
    const cql::CqlRow &front() const { return rows_[at_]; }
    void pass();
    qint64 ready() const { return qint64((sunk_ ? sunk_->rows : rows_.size()) - at_); }
    // fill() and take() in one: false after the last row.
    bool next(cql::CqlRow &row);
    // Ends the reading ahead (waiting for a statement under way), frees the rows
    // given back and forgets the rows read but not taken, so the next fill reads on right after the last
    // row taken: rows changed meanwhile are read as they are then.
    void settle();
    // Whether a statement is being read ahead (settle() then waits for the server).
    bool readingAhead() const { return ahead_.joinable(); }
    // Every row of the table was made ready: fill() has nothing left to read
    // and answers false without a server call.
    bool atEnd() const { return ready() == 0 && !ahead_.joinable() && (done_ || !open_); }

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
    // A statement's rows on their way to a sink: what the reader needs of
    // them afterwards (each row's key values) is noted as they pass.
    struct Sunk final : CqlRowSink {
        Sunk(const CassandraTableReader &r, std::unique_ptr<CqlRowSink> s, qint64 limit)
            : reader(r), sink(std::move(s)), limit(limit)
        {
        }
        // Room for the rows the statement asked for at most (a reply's count is the server's word).
        void rowsAhead(uint32_t rows) override;
        void row(cql::CqlRow &row) override;
        // The key values of the ith row, over `into`'s; a key column the row
        // lacks is left as it is.
        void keyOf(size_t i, std::vector<std::string> &into) const;
        const CassandraTableReader &reader;
        std::unique_ptr<CqlRowSink> sink;
        qint64 limit; // the statement's (0: none)
        size_t rows = 0;
        std::vector<int> keyAt;     // as keyPositions gave them for the first row
        std::exception_ptr keyless; // keyPositions' failure: the statement fails with it
        std::string keyBytes;       // every row's key values, one after another
        // By row and key column: where its value ends in keyBytes, and whether the row lacks the column.
        std::vector<uint32_t> keyEnds;
        std::vector<bool> keyLacking;
        std::vector<bool> staticOnly; // by row: holdsStaticCellsOnly
    };
    struct Fetched {
        Plan plan;
        cql::CqlResult result;
        std::unique_ptr<Sunk> sunk;
        std::exception_ptr error;
    };

    Plan plan(qint64 limit) const;
    // The rows the next statement asks for (growing ones grow with each call).
    qint64 nextStatementRows();
    // The statement's result is read into `into`, over the rows it holds.
    void run(const Plan &p, cql::CqlResult &into, CqlRowSink *sink);
    // run(), and after a read time-out once more for fewer rows (p says how
    // many).  With `answered`, the statement was run already and failed with
    // it (or, null, gave `into`).
    void fetch(Plan &p, cql::CqlResult &into, Sunk *sunk, const std::optional<std::exception_ptr> &answered = std::nullopt);
    // Forgets the table read (joining a statement read ahead) and names the next.
    void close(const QString &keyspace, const QString &table);
    // Places the reader before the first row of the table so described.
    void setSchema(CassandraSchema schema);
    void apply(const Plan &p, cql::CqlResult &result, std::unique_ptr<Sunk> sunk);
    // The next statement's sink, or null (its rows kept).
    std::unique_ptr<Sunk> makeSunk(const Plan &p);
    void startAhead();
    // Waits for the statement read ahead and takes its rows; rethrows its failure.
    void collectAhead();
    // Where the key columns stand in a row, partition then clustering.
    std::vector<int> keyPositions(const cql::CqlRow &row) const;
    // The row of a partition that holds static cells and no rows (its clustering columns null).
    bool holdsStaticCellsOnly(const cql::CqlRow &row, const std::vector<int> &keyAt) const;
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
    std::unique_ptr<Sunk> sunk_; // the statement's rows went to its sink instead
    size_t at_ = 0;
    CassRowSinkMaker makeSink_;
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
    std::optional<Fetched> first_;   // openReading's statement, for the next fill
    QHash<QString, int32_t> prepared_;
    QString lastStatement_;
    qint64 statements_ = 0, taken_ = 0;
};

} // namespace kelvara
