#include "widecolumn/cassandra/cassandra_loader.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_type.h"
#include "common/cassandra/cql_values.h"
#include "common/core/freed_memory.h"
#include "common/core/json_cell.h"
#include "widecolumn/cassandra/cql_statement.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace kelvara {

using gui::GridModel;

namespace {

constexpr int kColumnWidth = 100;

void setUnknown(gui::CellRowBuilder &cells, int slot)
{
    cells.setLatin1(slot, kUnknownCqlValue, sizeof kUnknownCqlValue - 1);
}

// How the values of one loaded column become its cells.
struct MappedCell {
    int column;
    int slot;
    QString type;
    CassCellForm form;
    bool checkStored; // whether the shown text may lose something of the bytes
    int format;       // the width of the value's collection sizes as the server sent it
    int writeFormat;  // and as it is written back
    CassStoredCells::ShownCheck shown; // what of a value's bytes tells its text gives them back
};

// Whether the row's columns are the ones mapped (by name, in order).
bool sameColumns(const std::vector<std::string> &names, const cql::CqlRow &row)
{
    if (row.columns.size() != names.size()) return false;
    for (size_t j = 0; j < names.size(); ++j)
        if (row.columns[j].name != names[j]) return false;
    return true;
}

// One row's cells, its columns mapped by `cells`.
gui::CellRow buildCassRow(gui::CellRowBuilder &into, const std::vector<MappedCell> &cells, const cql::CqlRow &row,
                          const TextEncoding &enc)
{
    for (size_t j = 0; j < row.columns.size(); ++j) {
        const cql::Column &col = row.columns[j];
        const MappedCell &cell = cells[j];
        if (!col.__isset.value) into.setNull(cell.slot);
        else setCassCell(into, cell.slot, cell.form, cell.type, col.value, enc, cell.format);
    }
    return into.take();
}

// The cells of a statement's rows, made by the thread that reads the reply
// as each row arrives: a row of the columns mapped when the statement was
// sent becomes its cells at once, with the bytes the grid's stored cells are
// to see; a row of other columns is kept whole for the loading thread to map.
class CassMadeRows final : public CqlRowSink {
public:
    struct Row {
        gui::CellRow cells;
        int32_t kept = -1;     // the row kept whole (in kept), or -1: made
        uint32_t storedEnd = 0; // where its entries in stored end
    };
    // A cell of a column whose text may lose something of its bytes
    // (checkStored), not null: its bytes in `bytes`, unless its text is known
    // to give them back.
    struct Stored {
        uint32_t cell; // in cells
        bool asShown;
        uint32_t begin, end;
    };

    CassMadeRows(std::vector<MappedCell> mapped, std::vector<std::string> names, const TextEncoding &enc)
        : cells(std::move(mapped)), names_(std::move(names)), enc_(enc),
          timestampsKept_(CassStoredCells::timestampTextsKept()),
          storedPerRow_(size_t(std::count_if(cells.begin(), cells.end(), [](const MappedCell &c) { return c.checkStored; })))
    {
    }

    void rowsAhead(uint32_t n) override
    {
        rows.reserve(n);
        stored.reserve(size_t(n) * storedPerRow_);
    }

    void row(cql::CqlRow &row) override
    {
        try {
            if (sameColumns(names_, row)) {
                gui::CellRow made = buildCassRow(builder_, cells, row, enc_);
                for (size_t j = 0; j < row.columns.size(); ++j) {
                    const cql::Column &col = row.columns[j];
                    const MappedCell &cell = cells[j];
                    if (!cell.checkStored || !col.__isset.value) continue;
                    if (cell.format == cell.writeFormat &&
                        CassStoredCells::shownTextKeeps(cell.shown, col.value, timestampsKept_)) {
                        stored.push_back({uint32_t(j), true, 0, 0});
                        continue;
                    }
                    const uint32_t begin = uint32_t(bytes.size());
                    bytes += col.value;
                    stored.push_back({uint32_t(j), false, begin, uint32_t(bytes.size())});
                }
                rows.push_back({std::move(made), -1, uint32_t(stored.size())});
                return;
            }
        } catch (const std::exception &) {
            // Made again from the whole row by the loading thread, which reports what failed.
        }
        kept.push_back(std::move(row));
        rows.push_back({gui::CellRow(), int32_t(kept.size() - 1), uint32_t(stored.size())});
    }

    const std::vector<MappedCell> cells;
    std::vector<Row> rows;
    std::vector<cql::CqlRow> kept;
    std::vector<Stored> stored;
    std::string bytes;

private:
    const std::vector<std::string> names_;
    TextEncoding enc_;
    // The locale's timestamp texts keep every field: asked once, as the statement is sent.
    const bool timestampsKept_;
    const size_t storedPerRow_; // the cells of a row noted in stored (not null)
    gui::CellRowBuilder builder_;
};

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
    case CassCellForm::Time: made(timeText, 8); return;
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
        // Reading every row, the next statement is read ahead once the first row's columns are mapped.
        reader_.setReadAhead(false);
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
    // The server refused the keyspace: it has none of that name (any more).
    const auto keyspaceRefused = [&](const cql::InvalidRequestException &e) {
        result.error = cassandraErrorText(e);
        result.keyspaceGone = true;
        return result;
    };
    std::optional<cql::InvalidRequestException> refused;
    runCall(run, [&] {
        try {
            keyspaceAsked = conn_.useKeyspace(keyspace_);
        } catch (const cql::InvalidRequestException &e) {
            refused = e;
            return;
        }
        ensureProtocolVersion(conn_, readLevel_);
        if (readSchema) schema_ = CassandraSchema::read(conn_, readLevel_, keyspace_, columnFamily_);
        if (openTable) {
            // The schema is read beside the first statement.
            reader_.openReading(keyspace_, columnFamily_, pageLimited ? rowLimit : 0);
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
    if (refused) return keyspaceRefused(*refused);
    memory_.stored.setFormat(conn_.encoding(), conn_.protocolVersion());

    try {
        if (readError) std::rethrow_exception(readError);
    } catch (const std::exception &e) {
        result.error = cassandraErrorText(e);
        if (thrift::serverLost(e)) {
            result.lost = QString::fromUtf8(e.what());
            return result;
        }
        if (!keyspaceAsked && dynamic_cast<const cql::InvalidRequestException *>(&e)) {
            try {
                runCall(run, [&] { conn_.setKeyspace(keyspace_); });
            } catch (const cql::InvalidRequestException &gone) {
                return keyspaceRefused(gone);
            }
        }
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
    std::vector<MappedCell> cells;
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
                             cqlWireFormat(parsed, key, true, pv), cqlWireFormat(parsed, key, false, pv),
                             CassStoredCells::shownCheck(type)});
            cellNames.push_back(col.name);
        }
    };
    // The stored bytes of a loaded cell, when its text may not give them back.
    auto keepStored = [&](gui::GridRow *added, const MappedCell &cell, std::string_view bytes) {
        const auto shown = [&] { return grid.value(added, cell.column); };
        if (cell.format == cell.writeFormat) {
            memory_.stored.keepLoaded(added, cell.column, cell.type, bytes, shown);
            return;
        }
        // Kept as it is written back: a frozen collection the server sent as it stores it.
        try {
            memory_.stored.keepLoaded(added, cell.column, cell.type, cqlRepack(cell.type, bytes, cell.format, cell.writeFormat),
                                       shown);
        } catch (const CassandraError &) {
        }
    };

    // Reading every row of a table, the rows of each statement after the first
    // are made into cells by the thread that reads them, as they arrive (no
    // row is kept whole unless its columns are not the ones mapped), while
    // this thread puts the rows made before into the grid.  The first
    // statement's rows map the columns; the next statement is sent then.
    const bool sinkRows = !query_ && !pageLimited;
    struct EndSink {
        CassandraTableReader &reader;
        ~EndSink() { reader.setRowSink({}); }
    } endSink{reader_};
    bool sinkSet = !sinkRows;

    qint64 done = 0;
    while (!pageLimited || done < rowLimit) {
        const cql::CqlRow *row = nullptr;
        CassMadeRows *sunk = nullptr;
        CassMadeRows::Row *madeRow = nullptr;
        if (query_) {
            if (skip + done >= qint64(r.rows.size())) break;
            row = &r.rows[size_t(skip + done)];
        } else {
            if (!reader_.ready()) {
                // The statements read the table to its end: nothing to hand to a call.
                if (reader_.atEnd()) break;
                try {
                    runCall(run, [&] { more = reader_.fill(pageLimited ? rowLimit - done : 0); });
                } catch (const std::exception &e) {
                    result.error = cassandraErrorText(e);
                    if (thrift::serverLost(e)) result.lost = QString::fromUtf8(e.what());
                    break;
                }
                if (!more) break;
            }
            sunk = static_cast<CassMadeRows *>(reader_.sunk());
            if (!sunk) {
                row = &reader_.front();
            } else {
                madeRow = &sunk->rows[reader_.sunkAt()];
                if (madeRow->kept >= 0) row = &sunk->kept[size_t(madeRow->kept)];
            }
        }
        gui::GridRow *added = nullptr;
        if (row) {
            if (cells.empty() || !sameColumns(cellNames, *row)) mapColumns(*row);
            added = grid.appendRowCells(buildCassRow(builder, cells, *row, enc));
        } else {
            added = grid.appendRowCells(std::move(madeRow->cells));
        }
        gui::backupGridRow(grid, added);
        if (!sinkSet) {
            // The columns are mapped: the statements from here on make their rows' cells as they are read.
            sinkSet = true;
            reader_.setRowSink([&cells, &cellNames, &enc]() -> std::unique_ptr<CqlRowSink> {
                if (cells.empty()) return nullptr;
                return std::make_unique<CassMadeRows>(cells, cellNames, enc);
            });
            reader_.setReadAhead(true);
            reader_.readOnAhead();
        }
        if (row) {
            for (size_t j = 0; j < row->columns.size(); ++j) {
                const cql::Column &col = row->columns[j];
                if (cells[j].checkStored && col.__isset.value) keepStored(added, cells[j], col.value);
            }
        } else {
            const size_t i = reader_.sunkAt();
            for (size_t k = i == 0 ? 0 : sunk->rows[i - 1].storedEnd; k < madeRow->storedEnd; ++k) {
                const CassMadeRows::Stored &st = sunk->stored[k];
                const MappedCell &cell = sunk->cells[st.cell];
                if (st.asShown) memory_.stored.keepLoadedAsShown(added, cell.column);
                else keepStored(added, cell, std::string_view(sunk->bytes).substr(st.begin, st.end - st.begin));
            }
        }
        // The row stays in the reader, which frees it with its statement's rows off this thread.
        if (!query_) reader_.pass();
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
