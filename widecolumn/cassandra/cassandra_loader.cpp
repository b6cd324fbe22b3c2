#include "widecolumn/cassandra/cassandra_loader.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_type.h"
#include "common/cassandra/cql_values.h"
#include "common/core/freed_memory.h"
#include "common/core/json_cell.h"
#include "widecolumn/cassandra/cql_statement.h"

#include <QHash>
#include <cstring>
#include <deque>
#include <atomic>
#include <exception>
#include <thread>

namespace kelvara {

using gui::GridModel;

namespace {

constexpr int kColumnWidth = 100;
// Rows the thread making cells ahead makes between two wake-ups of the loading thread.
constexpr size_t kMakerWakeRows = 64;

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
    if (t == QLatin1String("smallint")) return CassCellForm::Smallint;
    if (t == QLatin1String("tinyint")) return CassCellForm::Tinyint;
    if (t == QLatin1String("date")) return CassCellForm::Date;
    if (t == QLatin1String("time")) return CassCellForm::Time;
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
    static const uint8_t dateText = gui::cellTextMakerId(&cqlDateToStr);
    static const uint8_t timeText = gui::cellTextMakerId(&cqlTimeToStr);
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
    case CassCellForm::Smallint:
        if (bytes.size() == 2) cells.setNumberText(slot, readBigEndian<int16_t>(bytes));
        else setUnknown(cells, slot);
        return;
    case CassCellForm::Tinyint:
        if (bytes.size() == 1) cells.setNumberText(slot, readBigEndian<int8_t>(bytes));
        else setUnknown(cells, slot);
        return;
    case CassCellForm::Date: made(dateText, 4); return;
    case CassCellForm::Time:
        // A time beyond a day has no text: "<unknown>", as its decoder says.
        if (bytes.size() == 8 && readBigEndian<int64_t>(bytes) >= 0 && readBigEndian<int64_t>(bytes) < 86400000000000LL)
            cells.setMadeText(slot, timeText, bytes.data(), bytes.size());
        else setUnknown(cells, slot);
        return;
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
    return t != QLatin1String("counter") && isKnownCqlType(t);
}

QString cassColumnType(const GridModel &grid, int column)
{
    if (column < 0 || column >= grid.columnTotal()) return {};
    return parseCassCaption(grid.column(column).caption).type;
}

CassandraGridLoader::CassandraGridLoader(CassandraConnection &conn, int readLevel)
    : conn_(conn), readLevel_(readLevel), reader_(conn, readLevel)
{
}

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

QString CassandraGridLoader::typeOf(const QString &name, const cql::CqlMetadata *result) const
{
    if (const CassColumn *c = schema_.find(name)) return c->type;
    // Not a column of the table (a count, a function): the result's own description.
    if (result) {
        auto it = result->value_types.find(conn_.encoding().encodeLossy(name));
        if (it != result->value_types.end()) {
            return validatorToCqlType(QString::fromStdString(it->second));
        }
    }
    return name.trimmed().compare(QLatin1String("count"), Qt::CaseInsensitive) == 0 ? QStringLiteral("bigint")
                                                                                   : QStringLiteral("text");
}

int CassandraGridLoader::addColumn(GridModel &grid, const QString &name, const QString &type, const CassColumn *column,
                                   bool readOnly)
{
    const int c = grid.addColumn(
        cassColumnCaption(name, type, column && column->isKey(), column && column->isStatic()), true, kColumnWidth);
    grid.setColumnName(c, name);
    grid.setColumnReadOnly(c, readOnly || !cassWritableType(type));
    return c;
}

void CassandraGridLoader::addSchemaColumns(GridModel &grid, bool readOnly)
{
    for (const CassColumn &c : schema_.columns()) addColumn(grid, c.name, c.type, &c, readOnly);
}

void CassandraGridLoader::runQuery(cql::CqlResult &into, CassLoadMode mode, qint64 rowLimit)
{
    lastStatement_ = cqlSelectToSend(statement_, rowLimit, serverRows_, mode == CassLoadMode::All);
    cql::CqlResult result = conn_.execute(lastStatement_, readLevel_);
    swap(into, result);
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
        memory_.clear();
    }
    const bool hadColumns = grid.columnTotal() > 0;
    const bool pageLimited = rowLimit > 0 && mode != CassLoadMode::All;
    // A table not yet open (or another one) is read from its start.
    const bool openTable = !query_ && (mode == CassLoadMode::Refresh || !reader_.isOpen() ||
                                       reader_.keyspace() != keyspace_ || reader_.table() != columnFamily_);
    const bool readSchema =
        query_ && (mode == CassLoadMode::Refresh || schema_.columnFamily() != columnFamily_ || schema_.keyspace() != keyspace_);
    if (!query_) {
        reader_.setStatementRows(pageLimited ? rowLimit : chunkRows_);
        reader_.setReadAhead(!pageLimited);
        reader_.setFirstStatementRows(pageLimited ? 0 : firstChunkRows_);
    }
    // set_keyspace goes out only when the session is not on the keyspace
    // already; a select the server then refuses asks it after all, so a
    // keyspace that is gone is reported as such.
    bool keyspaceAsked = false;
    // The query's rows, or the table's rows in hand; rows before `skip` are shown already.
    cql::CqlResult r;
    qint64 skip = 0;
    bool more = true;
    const cql::CqlMetadata *resultSchema = nullptr;
    // The calls before the first row and the first read, in one trip; the
    // read's failure is handled with the later ones'.
    std::exception_ptr readError;
    runCall(run, [&] {
        keyspaceAsked = conn_.useKeyspace(keyspace_);
        ensureProtocolVersion(conn_, readLevel_);
        if (readSchema) schema_ = CassandraSchema::read(conn_, readLevel_, keyspace_, columnFamily_);
        if (openTable) {
            reader_.open(keyspace_, columnFamily_);
            schema_ = reader_.schema();
        }
        try {
            if (query_) {
                runQuery(r, mode, rowLimit);
                skip = serverRows_;
            } else {
                more = reader_.fill(pageLimited ? rowLimit : 0);
            }
        } catch (...) {
            readError = std::current_exception();
        }
    });
    memory_.stored.setFormat(conn_.encoding(), conn_.protocolVersion());

    try {
        if (readError) std::rethrow_exception(readError);
    } catch (const std::exception &e) {
        result.error = cassandraErrorText(e);
        if (thrift::serverLost(e)) {
            result.lost = QString::fromUtf8(e.what());
            return result;
        }
        if (!keyspaceAsked && dynamic_cast<const cql::InvalidRequestException *>(&e))
            runCall(run, [&] { conn_.setKeyspace(keyspace_); });
        if (mode == CassLoadMode::Refresh && grid.columnTotal() == 0) addSchemaColumns(grid, readOnly);
        return result;
    }
    if (query_) {
        if (!r.__isset.rows && r.type != cql::CqlResultType::ROWS) {
            result.hasRowsPart = false;
            return result;
        }
        resultSchema = &r.schema;
        more = qint64(r.rows.size()) > skip;
        result.resultRows = qint64(r.rows.size());
    } else {
        resultSchema = &reader_.resultSchema();
    }
    result.counted = more || hadColumns;
    if (!more) {
        if (grid.columnTotal() == 0 && mode == CassLoadMode::Refresh) addSchemaColumns(grid, readOnly);
        if (!query_) result.resultRows = reader_.rowsTaken();
        return result;
    }
    // Rows this load reads: the page, or all that remain (as far as known).
    const auto pageSize = [&](qint64 done) {
        const qint64 inHand = query_ ? qint64(r.rows.size()) - skip : done + reader_.ready();
        return pageLimited ? std::min(rowLimit, inHand) : inHand;
    };

    // Grid columns by name; a refresh makes them from the first row.
    const TextEncoding &enc = conn_.encoding();
    const int pv = conn_.protocolVersion();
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
        int format;       // the width of the value's collection sizes as the server sent it
        int writeFormat;  // and as it is written back
    };
    std::vector<Cell> cells;
    std::vector<std::string> cellNames;
    gui::CellRowBuilder builder;
    auto mapColumns = [&](const cql::CqlRow &row) {
        cells.clear();
        cellNames.clear();
        for (const cql::Column &col : row.columns) {
            const QString name = bytesToText(col.name, enc);
            auto it = byName.constFind(name);
            int c;
            if (it == byName.constEnd()) {
                const CassColumn *sc = schema_.find(name);
                c = addColumn(grid, name, typeOf(name, resultSchema), sc, readOnly);
                byName.insert(name, c);
            } else {
                c = *it;
            }
            QString type = cassColumnType(grid, c);
            if (type.isEmpty()) type = typeOf(name, resultSchema);
            const CassColumn *sc = schema_.find(name);
            const bool key = sc && sc->isKey();
            const CqlType &parsed = cqlType(type);
            cells.push_back({c, grid.column(c).slot, type, cassCellForm(type, enc), CassStoredCells::mayLose(type, key),
                             cqlWireFormat(parsed, key, true, pv), cqlWireFormat(parsed, key, false, pv)});
            cellNames.push_back(col.name);
        }
    };
    auto sameColumns = [&](const cql::CqlRow &row) {
        if (row.columns.size() != cellNames.size()) return false;
        for (size_t j = 0; j < cellNames.size(); ++j)
            if (row.columns[j].name != cellNames[j]) return false;
        return true;
    };

    // One row's cells, as the columns are mapped now.
    auto build = [&](gui::CellRowBuilder &into, const cql::CqlRow &row) {
        for (size_t j = 0; j < row.columns.size(); ++j) {
            const cql::Column &col = row.columns[j];
            const Cell &cell = cells[j];
            if (!col.__isset.value) into.setNull(cell.slot);
            else setCassCell(into, cell.slot, cell.form, cell.type, col.value, enc, cell.format);
        }
        return into.take();
    };
    // Reading every row of a table, the cells of a statement's rows are made
    // on a thread of their own while this thread puts the rows made before
    // into the grid.  It stops at a row of other columns (this thread maps
    // them and makes that statement's remaining rows itself) or when the load ends.
    struct Maker {
        std::thread thread;
        std::vector<gui::CellRow> made;
        // Twice the rows made, in order, plus one once no more will be made.
        // The loading thread sleeps on it while it waits: the maker wakes it
        // every kMakerWakeRows rows and at its end, not for each row.
        std::atomic<size_t> progress{0};
        std::atomic<bool> stop{false};
        void end()
        {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        ~Maker() { end(); }
    } maker;
    const bool makeAhead = !query_ && !pageLimited;
    size_t batchAt = 0; // the row's place in the statement the maker works on
    auto startMaker = [&] {
        maker.end();
        const cql::CqlRow *rows = &reader_.front();
        const size_t n = size_t(reader_.ready());
        maker.made.clear();
        maker.made.resize(n);
        maker.progress = 0;
        maker.stop = false;
        batchAt = 0;
        maker.thread = std::thread([&maker, &build, &sameColumns, rows, n] {
            size_t i = 0;
            try {
                gui::CellRowBuilder own;
                for (; i < n && !maker.stop.load(std::memory_order_relaxed); ++i) {
                    if (!sameColumns(rows[i])) break;
                    maker.made[i] = build(own, rows[i]);
                    maker.progress.store(2 * (i + 1), std::memory_order_release);
                    if ((i + 1) % kMakerWakeRows == 0) maker.progress.notify_all();
                }
            } catch (...) {
                // The row that failed is made again by the loading thread, which reports it.
            }
            maker.progress.store(2 * i + 1, std::memory_order_release);
            maker.progress.notify_all();
        });
    };
    // The cells the maker made of the row at batchAt, or none.
    auto madeRow = [&](gui::CellRow &out) {
        if (!maker.thread.joinable()) return false;
        for (;;) {
            const size_t p = maker.progress.load(std::memory_order_acquire);
            if (p / 2 > batchAt) break;
            if (p % 2) {
                maker.end(); // a row of other columns: this thread goes on
                return false;
            }
            maker.progress.wait(p, std::memory_order_acquire);
        }
        out = std::move(maker.made[batchAt]);
        return true;
    };

    qint64 done = 0;
    gui::CellRow made;
    while (!pageLimited || done < rowLimit) {
        const cql::CqlRow *row = nullptr;
        bool fresh = false; // a statement just read
        if (query_) {
            if (skip + done >= qint64(r.rows.size())) break;
            row = &r.rows[size_t(skip + done)];
        } else {
            if (!reader_.ready()) {
                try {
                    runCall(run, [&] { more = reader_.fill(pageLimited ? rowLimit - done : 0); });
                } catch (const std::exception &e) {
                    result.error = cassandraErrorText(e);
                    if (thrift::serverLost(e)) result.lost = QString::fromUtf8(e.what());
                    break;
                }
                if (!more) break;
                fresh = true;
            }
            row = &reader_.front();
        }
        if (fresh || (makeAhead && !maker.thread.joinable() && cells.empty())) {
            // The maker starts on a statement's rows with the columns of its first row mapped.
            maker.end();
            if (cells.empty() || !sameColumns(*row)) mapColumns(*row);
            if (makeAhead) startMaker();
        }
        if (!madeRow(made)) {
            if (cells.empty() || !sameColumns(*row)) mapColumns(*row);
            made = build(builder, *row);
        }
        ++batchAt;
        gui::GridRow *added = grid.appendRowCells(std::move(made));
        gui::backupGridRow(grid, added);
        // The row stays in the reader, which frees it with its statement's rows off this thread.
        if (!query_) reader_.pass();
        for (size_t j = 0; j < row->columns.size(); ++j) {
            const cql::Column &col = row->columns[j];
            const Cell &cell = cells[j];
            if (!cell.checkStored || !col.__isset.value) continue;
            if (cell.format == cell.writeFormat) {
                memory_.stored.keepLoaded(added, cell.column, cell.type, col.value,
                                           [&] { return grid.value(added, cell.column); });
                continue;
            }
            // Kept as it is written back: a frozen collection the server sent as it stores it.
            try {
                memory_.stored.keepLoaded(added, cell.column, cell.type, cqlRepack(cell.type, col.value, cell.format, cell.writeFormat),
                                           [&] { return grid.value(added, cell.column); });
            } catch (const CassandraError &) {
            }
        }
        ++result.added;
        ++serverRows_;
        ++done;
        // The row's bytes are no longer needed: a query's row is freed here.
        if (query_) std::vector<cql::Column>().swap(r.rows[size_t(skip + done - 1)].columns);
        if (done % 10 == 0 && progress && !progress(done, pageSize(done))) {
            result.cancelled = true;
            break;
        }
    }
    // The maker reads the reader's rows: it ends before they go.
    maker.end();
    if (!query_) {
        result.resultRows = reader_.rowsTaken() + reader_.ready();
        // A statement still being read is waited for (the connection is the
        // caller's again after this); the next load reads on after the last row shown.
        try {
            if (reader_.readingAhead()) runCall(run, [&] { reader_.settle(); });
            else reader_.settle();
        } catch (const std::exception &) {
        }
        // The statements' rows are freed; the allocator keeps their memory for
        // later allocations unless it is given back.
        if (!pageLimited) giveFreedMemoryBack();
    }
    return result;
}

} // namespace kelvara
