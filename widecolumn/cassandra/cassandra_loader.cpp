#include "widecolumn/cassandra/cassandra_loader.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/core/json_cell.h"
#include "widecolumn/cassandra/cql_statement.h"

#include <QHash>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <optional>

namespace kelvara {

using gui::GridModel;

namespace {

constexpr int kColumnWidth = 100;

QString limitText(qint64 n) { return QStringLiteral(" limit ") + QString::number(n); }

// Reads the chunks of a table after a key, one after another on a thread of
// its own, each continuing after the last row of the one before.  A read
// starts once the chunk before it is taken (the grid takes a chunk faster than
// the server sends one), so a load holds two chunks at most.  It ends after a
// chunk shorter than a full one, a failed read, a chunk whose last row does
// not hold the key columns where the first did, or stop().
class ChunkReader {
public:
    using Fetch = std::function<cql::CqlResult(const std::vector<std::string> &key)>;
    ChunkReader(Fetch fetch, std::vector<std::string> key, std::vector<std::pair<int, std::string>> keyColumns,
                size_t chunkRows)
        : fetch_(std::move(fetch)), key_(std::move(key)), keyColumns_(std::move(keyColumns)), chunkRows_(chunkRows),
          thread_([this] { run(); })
    {
    }
    ~ChunkReader()
    {
        stop();
        join();
    }

    // The next chunk; false when the reader has ended without one.  A failed
    // read throws its error here.
    bool next(cql::CqlResult &into)
    {
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait(l, [this] { return !ready_.empty() || ended_; });
        if (ready_.empty()) return false;
        Item item = std::move(ready_.front());
        ready_.pop_front();
        l.unlock();
        changed_.notify_all();
        if (item.error) std::rethrow_exception(item.error);
        swap(into, item.result);
        return true;
    }
    // No further read starts; one under way ends as the connection lets it.
    void stop()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Item {
        cql::CqlResult result;
        std::exception_ptr error;
    };

    void run()
    {
        while (true) {
            {
                std::unique_lock<std::mutex> l(lock_);
                changed_.wait(l, [this] { return stopped_ || ready_.empty(); });
                if (stopped_) break;
            }
            Item item;
            try {
                item.result = fetch_(key_);
            } catch (...) {
                item.error = std::current_exception();
            }
            bool last = item.error || item.result.rows.size() < chunkRows_;
            if (!last) {
                const std::vector<cql::Column> &columns = item.result.rows.back().columns;
                key_.clear();
                for (const auto &[at, name] : keyColumns_) {
                    if (size_t(at) >= columns.size() || columns[size_t(at)].name != name) {
                        last = true;
                        break;
                    }
                    key_.push_back(columns[size_t(at)].value);
                }
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                ready_.push_back(std::move(item));
            }
            changed_.notify_all();
            if (last) break;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    Fetch fetch_;
    std::vector<std::string> key_;
    std::vector<std::pair<int, std::string>> keyColumns_; // position in a row and name bytes
    size_t chunkRows_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> ready_;
    bool stopped_ = false, ended_ = false;
    std::thread thread_; // last: started once everything above is made
};

void setUnknown(gui::CellRowBuilder &cells, int slot)
{
    cells.setLatin1(slot, kUnknownCqlValue, sizeof kUnknownCqlValue - 1);
}

} // namespace

CassCellForm cassCellForm(const QString &type, const TextEncoding &encoding)
{
    const QString t = type.trimmed().toLower();
    if (t == QLatin1String("int")) return CassCellForm::Int;
    if (t == QLatin1String("bigint") || t == QLatin1String("counter")) return CassCellForm::Bigint;
    if (t == QLatin1String("boolean")) return CassCellForm::Boolean;
    if (t == QLatin1String("float")) return CassCellForm::Float;
    if (t == QLatin1String("double")) return CassCellForm::Double;
    if (t == QLatin1String("timestamp")) return CassCellForm::Timestamp;
    if (t == QLatin1String("uuid") || t == QLatin1String("timeuuid")) return CassCellForm::Uuid;
    if (t == QLatin1String("ascii") || t == QLatin1String("text") || t == QLatin1String("varchar")) {
        switch (encoding.kind()) {
        case TextEncoding::Kind::Utf8:
        case TextEncoding::Kind::OperatingSystemDefault: return CassCellForm::Utf8;
        case TextEncoding::Kind::EightBit: return CassCellForm::Latin1;
        default: break;
        }
    }
    return CassCellForm::Text;
}

void setCassCell(gui::CellRowBuilder &cells, int slot, CassCellForm form, const QString &type, std::string_view bytes,
                 const TextEncoding &encoding, int protocolVersion)
{
    // The makers' numbers, found once.
    static const uint8_t floatText = gui::cellTextMakerId(&cqlFloatToStr);
    static const uint8_t doubleText = gui::cellTextMakerId(&cqlDoubleToStr);
    static const uint8_t timestampText = gui::cellTextMakerId(&cqlTimestampToStr);
    static const uint8_t uuidText = gui::cellTextMakerId(&cqlUuidToStr);
    // No bytes show as no text, whatever the type.
    if (bytes.empty() && form != CassCellForm::Text) {
        cells.setValue(slot, QVariant(QString()));
        return;
    }
    // A width the type does not store shows "<unknown>", as its decoder says.
    auto made = [&](uint8_t maker, size_t width) {
        if (bytes.size() == width) cells.setMadeText(slot, maker, bytes.data(), bytes.size());
        else setUnknown(cells, slot);
    };
    switch (form) {
    case CassCellForm::Int:
        if (bytes.size() == 4) cells.setNumberText(slot, readBigEndian<int32_t>(bytes));
        else setUnknown(cells, slot);
        return;
    case CassCellForm::Bigint:
        if (bytes.size() == 8) cells.setNumberText(slot, readBigEndian<int64_t>(bytes));
        else setUnknown(cells, slot);
        return;
    case CassCellForm::Boolean:
        if (bytes.size() > 1) setUnknown(cells, slot);
        else if (bytes[0] == 1) cells.setLatin1(slot, "True", 4);
        else cells.setLatin1(slot, "False", 5);
        return;
    case CassCellForm::Float: made(floatText, 4); return;
    case CassCellForm::Double: made(doubleText, 8); return;
    case CassCellForm::Timestamp: made(timestampText, 8); return;
    case CassCellForm::Uuid: made(uuidText, 16); return;
    case CassCellForm::Utf8: cells.setUtf8(slot, bytes.data(), bytes.size()); return;
    case CassCellForm::Latin1: cells.setLatin1(slot, bytes.data(), bytes.size()); return;
    case CassCellForm::Text: break;
    }
    try {
        cells.setValue(slot, QVariant(cqlAnyToStr(type, bytes, encoding, protocolVersion)));
    } catch (const std::exception &) {
        setUnknown(cells, slot);
    }
}

bool cassWritableType(const QString &type)
{
    const QString t = type.trimmed().toLower();
    return t != QLatin1String("counter") && t != QLatin1String("unknown") && !t.isEmpty();
}

QString cassColumnType(const GridModel &grid, int column)
{
    if (column < 0 || column >= grid.columnTotal()) return {};
    return parseCassCaption(grid.column(column).caption).type;
}

CassandraGridLoader::CassandraGridLoader(CassandraConnection &conn, int readLevel) : conn_(conn), readLevel_(readLevel) {}

void CassandraGridLoader::setTable(const QString &keyspace, const QString &columnFamily)
{
    keyspace_ = keyspace;
    columnFamily_ = columnFamily;
    statement_.clear();
    query_ = false;
}

void CassandraGridLoader::setQuery(const QString &statement, const QString &keyspace, const QString &columnFamily)
{
    keyspace_ = keyspace;
    columnFamily_ = columnFamily;
    statement_ = statement.trimmed();
    query_ = true;
}

QString CassandraGridLoader::typeOf(const QString &name, const cql::CqlResult *r) const
{
    if (const CassColumn *c = schema_.find(name)) return c->type;
    // Not a column of the table (a count, a function): the result's own description.
    if (r) {
        auto it = r->schema.value_types.find(conn_.encoding().encodeLossy(name));
        if (it != r->schema.value_types.end()) {
            const QString t = validatorToCqlType(QString::fromStdString(it->second));
            if (t != QLatin1String("unknown")) return t;
        }
    }
    return name.trimmed().compare(QLatin1String("count"), Qt::CaseInsensitive) == 0 ? QStringLiteral("bigint")
                                                                                   : QStringLiteral("text");
}

int CassandraGridLoader::addColumn(GridModel &grid, const QString &name, const QString &type, bool key, bool readOnly)
{
    const int c = grid.addColumn(cassColumnCaption(name, type, key), true, kColumnWidth);
    grid.setColumnName(c, name);
    grid.setColumnReadOnly(c, readOnly || !cassWritableType(type));
    return c;
}

void CassandraGridLoader::addSchemaColumns(GridModel &grid, bool readOnly)
{
    for (const CassColumn &c : schema_.columns()) addColumn(grid, c.name, c.type, c.isKey(), readOnly);
}

QString CassandraGridLoader::tokenStatement(qint64 limit) const
{
    QStringList names, marks;
    for (const CassColumn *c : schema_.partitionKey()) {
        names << quoteCqlName(c->name);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("select * from ") + quoteCqlName(columnFamily_) + QStringLiteral(" where token(") +
           names.join(QLatin1Char(',')) + QStringLiteral(") > token(") + marks.join(QLatin1Char(',')) + QLatin1Char(')') +
           limitText(limit);
}

// The result is swapped into `into`: a page of 10,000 rows is never copied.
void CassandraGridLoader::runSelect(cql::CqlResult &into, CassLoadMode mode, qint64 rowLimit, qint64 &skip)
{
    const bool all = mode == CassLoadMode::All || rowLimit <= 0;
    skip = serverRows_;
    auto run = [&](cql::CqlResult result) { swap(into, result); };
    if (query_) {
        lastStatement_ = cqlSelectToSend(statement_, rowLimit, serverRows_, mode == CassLoadMode::All);
        run(conn_.execute(lastStatement_, readLevel_));
        return;
    }
    const QString base = QStringLiteral("select * from ") + quoteCqlName(columnFamily_);
    if (byToken_) {
        // Every remaining row is read in chunks, each continuing after the last.
        const qint64 limit = all ? chunkRows_ : rowLimit;
        skip = 0;
        if (lastKey_.empty()) {
            lastStatement_ = base + limitText(limit);
            run(conn_.execute(lastStatement_, readLevel_));
            return;
        }
        lastStatement_ = tokenStatement(limit);
        const cql::CqlPreparedResult p = conn_.prepare(lastStatement_);
        run(conn_.executePrepared(p.itemId, lastKey_, readLevel_));
        return;
    }
    lastStatement_ = base + (all ? QString() : limitText(rowLimit + serverRows_));
    run(conn_.execute(lastStatement_, readLevel_));
}

CassLoadResult CassandraGridLoader::load(GridModel &grid, CassLoadMode mode, qint64 rowLimit, bool readOnly,
                                         const CassLoadProgress &progress, const CallRunner &run)
{
    CassLoadResult result;
    grid.beginBulk();
    struct EndBulk {
        GridModel &g;
        ~EndBulk() { g.endBulk(); }
    } endBulk{grid};

    if (mode == CassLoadMode::Refresh) {
        gui::clearGrid(grid);
        grid.removeAllColumns();
        serverRows_ = 0;
        lastKey_.clear();
        memory_.clear();
    }
    const bool hadColumns = grid.columnTotal() > 0;
    const bool readSchema =
        mode == CassLoadMode::Refresh || schema_.columnFamily() != columnFamily_ || schema_.keyspace() != keyspace_;
    // set_keyspace goes out only when the session is not on the keyspace
    // already; a select the server then refuses asks it after all, so a
    // keyspace that is gone is reported as such.
    bool keyspaceAsked = false;
    // The calls before the first row and the first read, in one trip; the
    // read's failure is handled with the later ones'.
    cql::CqlResult r;
    qint64 skip = 0;
    std::exception_ptr firstReadError;
    runCall(run, [&] {
        keyspaceAsked = conn_.useKeyspace(keyspace_);
        ensureProtocolVersion(conn_, readLevel_);
        if (readSchema) {
            schema_ = CassandraSchema::read(conn_, readLevel_, keyspace_, columnFamily_);
            byToken_ = !query_ && !schema_.partitionKey().empty() && !schema_.hasClustering();
        }
        try {
            runSelect(r, mode, rowLimit, skip);
        } catch (...) {
            firstReadError = std::current_exception();
        }
    });
    bool firstRead = true;
    memory_.stored.setFormat(conn_.encoding(), conn_.protocolVersion());
    const qint64 rowsBefore = serverRows_;
    const bool pageLimited = rowLimit > 0 && mode != CassLoadMode::All;
    const bool chunked = byToken_ && !pageLimited;

    // Copies: a chunk read ahead uses the connection while the grid fills.
    const TextEncoding enc = conn_.encoding();
    const int pv = conn_.protocolVersion();
    // Grid columns by name; a refresh makes them from the first row.
    QHash<QString, int> byName;
    for (int c = 0; c < grid.columnTotal(); ++c) {
        if (!grid.isDataColumn(c)) continue;
        byName.insert(cassColumnName(grid.column(c)), c);
    }
    struct Cell {
        int column;
        int slot;
        QString type;
        CassCellForm form;
        bool checkStored; // whether the shown text may lose something of the bytes
    };
    std::vector<Cell> cells;
    std::vector<std::string> cellNames;
    gui::CellRowBuilder builder;

    qint64 done = 0;
    std::unique_ptr<ChunkReader> reader; // the chunks after this one, while it fills the grid
    while (true) {
        try {
            bool read = false;
            if (firstRead) {
                firstRead = false;
                read = true;
                if (firstReadError) std::rethrow_exception(firstReadError);
            } else if (reader) {
                cql::CqlResult next;
                runCall(run, [&] { read = reader->next(next); });
                if (read) {
                    swap(r, next);
                    skip = 0;
                } else {
                    reader.reset();
                }
            }
            if (!read) runCall(run, [&] { runSelect(r, mode, rowLimit, skip); });
        } catch (const std::exception &e) {
            result.error = cassandraErrorText(e);
            if (!keyspaceAsked && dynamic_cast<const cql::InvalidRequestException *>(&e)) {
                keyspaceAsked = true;
                runCall(run, [&] { conn_.setKeyspace(keyspace_); });
            }
            if (mode == CassLoadMode::Refresh && grid.columnTotal() == 0) addSchemaColumns(grid, readOnly);
            break;
        }
        if (!r.__isset.rows && r.type != cql::CqlResultType::ROWS) {
            result.hasRowsPart = false;
            break;
        }
        const qint64 total = qint64(r.rows.size());
        const qint64 available = std::max<qint64>(0, total - skip);
        // Rows this load reads: the page, or all that remain (the chunk's rows as far as known).
        const qint64 pageSize = pageLimited ? std::min(rowLimit, available) : done + available;
        result.resultRows = byToken_ ? rowsBefore + done + total : total;
        result.counted = result.counted || total > 0 || hadColumns;
        if (r.rows.empty()) {
            if (grid.columnTotal() == 0 && mode == CassLoadMode::Refresh) addSchemaColumns(grid, readOnly);
            break;
        }

        auto mapColumns = [&](const cql::CqlRow &row) {
            cells.clear();
            cellNames.clear();
            for (const cql::Column &col : row.columns) {
                const QString name = bytesToText(col.name, enc);
                auto it = byName.constFind(name);
                int c;
                if (it == byName.constEnd()) {
                    const CassColumn *sc = schema_.find(name);
                    c = addColumn(grid, name, typeOf(name, &r), sc && sc->isKey(), readOnly);
                    byName.insert(name, c);
                } else {
                    c = *it;
                }
                QString type = cassColumnType(grid, c);
                if (type.isEmpty()) type = typeOf(name, &r);
                const CassColumn *sc = schema_.find(name);
                cells.push_back({c, grid.column(c).slot, type, cassCellForm(type, enc),
                                 CassStoredCells::mayLose(type, sc && sc->isKey())});
                cellNames.push_back(col.name);
            }
            keyPositions_.clear();
            for (const CassColumn *k : schema_.partitionKey())
                for (size_t j = 0; j < cellNames.size(); ++j)
                    if (bytesToText(cellNames[j], enc) == k->name) keyPositions_.push_back(int(j));
            if (keyPositions_.size() != schema_.partitionKey().size()) keyPositions_.clear();
        };
        auto sameColumns = [&](const cql::CqlRow &row) {
            if (row.columns.size() != cellNames.size()) return false;
            for (size_t j = 0; j < cellNames.size(); ++j)
                if (row.columns[j].name != cellNames[j]) return false;
            return true;
        };

        // A full chunk may have more after it: the reading of the chunks after it
        // starts now, after the chunk's last row, and goes on while the grid fills.
        if (chunked && byToken_ && !reader && total >= chunkRows_ && skip < total) {
            if (cells.empty() || !sameColumns(r.rows[size_t(skip)])) mapColumns(r.rows[size_t(skip)]);
            const cql::CqlRow &last = r.rows.back();
            if (!keyPositions_.empty() && sameColumns(last)) {
                std::vector<std::string> key;
                std::vector<std::pair<int, std::string>> keyColumns;
                for (int p : keyPositions_) {
                    key.push_back(last.columns[size_t(p)].value);
                    keyColumns.emplace_back(p, last.columns[size_t(p)].name);
                }
                lastStatement_ = tokenStatement(chunkRows_);
                auto fetch = [this, statement = lastStatement_,
                              id = std::optional<int32_t>()](const std::vector<std::string> &after) mutable {
                    if (!id) id = conn_.prepare(statement).itemId;
                    return conn_.executePrepared(*id, after, readLevel_);
                };
                reader = std::make_unique<ChunkReader>(std::move(fetch), std::move(key), std::move(keyColumns),
                                                       size_t(chunkRows_));
            }
        }

        for (qint64 i = skip; i < total; ++i) {
            cql::CqlRow &row = r.rows[size_t(i)];
            if (cells.empty() || !sameColumns(row)) mapColumns(row);
            for (size_t j = 0; j < row.columns.size(); ++j) {
                const cql::Column &col = row.columns[j];
                const Cell &cell = cells[j];
                if (!col.__isset.value) builder.setNull(cell.slot);
                else setCassCell(builder, cell.slot, cell.form, cell.type, col.value, enc, pv);
            }
            gui::GridRow *added = grid.appendRowCells(builder.take());
            gui::backupGridRow(grid, added);
            for (size_t j = 0; j < row.columns.size(); ++j) {
                const cql::Column &col = row.columns[j];
                const Cell &cell = cells[j];
                if (cell.checkStored && col.__isset.value)
                    memory_.stored.keepLoaded(added, cell.column, cell.type, col.value,
                                               [&] { return grid.value(added, cell.column); });
            }
            ++result.added;
            ++serverRows_;
            ++done;
            if (byToken_ && !keyPositions_.empty()) {
                lastKey_.clear();
                for (int p : keyPositions_) lastKey_.push_back(row.columns[size_t(p)].value);
            }
            // The row's bytes are no longer needed; freeing them keeps a large load small.
            std::vector<cql::Column>().swap(row.columns);
            if (done % 10 == 0 && progress && !progress(done, pageSize)) {
                result.cancelled = true;
                break;
            }
            if (pageLimited && done >= pageSize) break;
        }
        // Paging by token needs the key of the last row; without it pages re-read.
        if (byToken_ && lastKey_.empty()) byToken_ = false;
        if (!chunked || !byToken_ || result.cancelled || total < chunkRows_) break;
    }
    // A chunk still being read is waited for (the connection is the caller's
    // again after this) and dropped; a cancel has broken its call off.
    if (reader) {
        reader->stop();
        try {
            runCall(run, [&] { reader->join(); });
        } catch (const std::exception &) {
        }
        reader.reset();
    }
    return result;
}

} // namespace kelvara
