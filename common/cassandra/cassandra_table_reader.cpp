#include "common/cassandra/cassandra_table_reader.h"

#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"

#include <QStringList>
#include <algorithm>

namespace kelvara {

CassandraTableReader::CassandraTableReader(CassandraConnection &conn, int readLevel) : conn_(conn), readLevel_(readLevel) {}

CassandraTableReader::~CassandraTableReader()
{
    if (ahead_.joinable()) ahead_.join();
}

void CassandraTableReader::open(const QString &keyspace, const QString &table)
{
    close(keyspace, table);
    setSchema(CassandraSchema::read(conn_, readLevel_, keyspace, table));
}

void CassandraTableReader::openReading(const QString &keyspace, const QString &table, qint64 wanted)
{
    close(keyspace, table);
    const unsigned interrupts = conn_.interrupts();
    // The first statement of a table with a partition key; a table without
    // one (as the schema then says) is read otherwise, at the next fill.
    Fetched first;
    first.plan.level = -1;
    first.plan.limit = wanted > 0 ? std::min(wanted, nextStatementRows()) : nextStatementRows();
    first.plan.statement = from_ + QStringLiteral(" limit ") + QString::number(first.plan.limit);
    const bool v3 = isSchemaV3(conn_, readLevel_);
    const QString schemaStatement = CassandraSchema::statement(v3, keyspace, table);
    CassandraConnection *side = conn_.schemaConnection();
    try {
        if (side) side->sendExecute(schemaStatement, readLevel_);
    } catch (const std::exception &) {
        side = nullptr; // lost, and not to be had again now: the schema is read after the rows
    }
    try {
        conn_.sendExecute(first.plan.statement, readLevel_);
        conn_.receiveResult(first.result);
    } catch (...) {
        first.error = std::current_exception();
    }
    std::optional<CassandraSchema> schema;
    if (side) {
        try {
            cql::CqlResult r;
            side->receiveResult(r);
            schema = CassandraSchema::fromResult(r, v3, *side, readLevel_, keyspace, table);
        } catch (const std::exception &e) {
            // The server's answer is the schema's; a connection lost is read
            // around on this one, unless a cancel broke both off.
            if (!thrift::serverLost(e) || conn_.interrupts() != interrupts) throw;
        }
    }
    if (!schema) schema = CassandraSchema::read(conn_, readLevel_, keyspace, table);
    setSchema(std::move(*schema));
    if (!partition_.empty()) first_ = std::move(first);
}

void CassandraTableReader::close(const QString &keyspace, const QString &table)
{
    if (ahead_.joinable()) ahead_.join();
    fetched_.reset();
    first_.reset();
    open_ = false;
    keyspace_ = keyspace;
    table_ = table;
    from_ = QStringLiteral("select * from ") + quoteCqlName(keyspace.trimmed()) + QLatin1Char('.') +
            quoteCqlName(table.trimmed());
    timedOutRows_ = std::numeric_limits<qint64>::max();
    grownRows_ = 0;
}

void CassandraTableReader::setSchema(CassandraSchema schema)
{
    schema_ = std::move(schema);
    resultSchema_ = cql::CqlMetadata();
    partition_ = schema_.partitionKey();
    clustering_ = schema_.clusteringKey();
    oneOrder_ = std::all_of(clustering_.begin(), clustering_.end(),
                            [&](const CassColumn *c) { return c->descending == clustering_.front()->descending; });
    levels_ = clustering_.empty() ? 0 : oneOrder_ ? 1 : int(clustering_.size());
    level_ = -1;
    done_ = false;
    key_.clear();
    takenKey_.clear();
    rows_.clear();
    sunk_.reset();
    at_ = 0;
    freeSpent();
    prepared_.clear();
    lastStatement_.clear();
    statements_ = taken_ = 0;
    open_ = true;
}

CassandraTableReader::Plan CassandraTableReader::plan(qint64 limit) const
{
    Plan p;
    p.level = level_;
    if (partition_.empty()) {
        p.statement = from_; // nothing to continue by: the whole table at once
        return p;
    }
    p.limit = limit;
    const QString limitText = QStringLiteral(" limit ") + QString::number(limit);
    if (level_ < 0) {
        p.statement = from_ + limitText;
        return p;
    }
    QStringList names;
    for (const CassColumn *c : partition_) names << quoteCqlName(c->name);
    const std::vector<std::string> partitionValues(key_.begin(), key_.begin() + qsizetype(partition_.size()));
    if (level_ == 0) {
        const QString marks = QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(','));
        p.statement = from_ + QStringLiteral(" where token(") + names.join(QLatin1Char(',')) + QStringLiteral(") > token(") +
                      marks + QLatin1Char(')') + limitText;
        p.values = partitionValues;
        return p;
    }
    QStringList relations;
    for (const QString &n : names) relations << n + QStringLiteral(" = ?");
    p.values = partitionValues;
    const auto clusteringValue = [&](size_t i) { return key_[partition_.size() + i]; };
    // After a row in clustering order: greater by value on an ascending column, smaller on a descending one.
    const auto after = [](const CassColumn *c) { return c->descending ? QStringLiteral(" < ") : QStringLiteral(" > "); };
    if (oneOrder_) {
        QStringList columns;
        for (size_t i = 0; i < clustering_.size(); ++i) {
            columns << quoteCqlName(clustering_[i]->name);
            p.values.push_back(clusteringValue(i));
        }
        const QString marks = QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','));
        relations << (columns.size() == 1 ? columns.front() + after(clustering_.front()) + QLatin1Char('?')
                                          : QLatin1Char('(') + columns.join(QLatin1Char(',')) + QLatin1Char(')') +
                                                after(clustering_.front()) + QLatin1Char('(') + marks + QLatin1Char(')'));
    } else {
        // Level k: the first k - 1 clustering columns equal, the kth after the row's.
        const size_t k = size_t(level_);
        for (size_t i = 0; i < k; ++i) {
            relations << quoteCqlName(clustering_[i]->name) +
                             (i + 1 < k ? QStringLiteral(" = ") : after(clustering_[i])) + QLatin1Char('?');
            p.values.push_back(clusteringValue(i));
        }
    }
    p.statement = from_ + QStringLiteral(" where ") + relations.join(QStringLiteral(" and ")) + limitText;
    return p;
}

void CassandraTableReader::run(const Plan &p, cql::CqlResult &into, CqlRowSink *sink)
{
    if (p.values.empty()) return conn_.execute(p.statement, readLevel_, into, sink);
    auto it = prepared_.constFind(p.statement);
    const int32_t id = it != prepared_.constEnd() ? *it : conn_.prepare(p.statement).itemId;
    prepared_.insert(p.statement, id);
    conn_.executePrepared(id, p.values, readLevel_, into, sink);
}

void CassandraTableReader::fetch(Plan &p, cql::CqlResult &into, Sunk *sunk, const std::optional<std::exception_ptr> &answered)
{
    const auto failure = [&](qint64 first, qint64 second, const std::exception &e) {
        QString sizes = first > 0 ? QStringLiteral(" for a page of %1 rows").arg(first) : QString();
        if (second > 0) sizes += QStringLiteral(" and again for %1 rows").arg(second);
        return CassandraError(QStringLiteral("Reading the column family %1.%2 timed out on the server%3: %4")
                                  .arg(keyspace_.trimmed(), table_.trimmed(), sizes, cassandraErrorText(e))
                                  .toStdString());
    };
    try {
        if (!answered) return run(p, into, sunk);
        if (*answered) std::rethrow_exception(*answered);
        return;
    } catch (const cql::TimedOutException &e) {
        const qint64 smaller = std::max(p.limit / 2, kCassRetryRows);
        if (p.limit <= 0 || smaller >= p.limit) throw failure(p.limit, 0, e);
        // A time-out answers instead of rows; were some handed over, they could not be taken back.
        if (sunk && sunk->rows > 0) throw;
        const qint64 first = p.limit;
        p = plan(smaller); // nothing moved on: the same rows, fewer of them
        p.afterTimeOut = true;
        try {
            return run(p, into, sunk);
        } catch (const cql::TimedOutException &again) {
            throw failure(first, smaller, again);
        }
    }
}

std::vector<int> CassandraTableReader::keyPositions(const cql::CqlRow &row) const
{
    std::vector<int> out;
    const TextEncoding &enc = conn_.encoding();
    auto add = [&](const std::vector<const CassColumn *> &columns) {
        for (const CassColumn *c : columns) {
            auto it = std::find_if(row.columns.begin(), row.columns.end(),
                                   [&](const cql::Column &col) { return bytesToText(col.name, enc) == c->name; });
            if (it == row.columns.end())
                throw CassandraError(QStringLiteral("The rows of the column family %1 lack the key column %2.")
                                         .arg(table_.trimmed(), c->name)
                                         .toStdString());
            out.push_back(int(it - row.columns.begin()));
        }
    };
    add(partition_);
    add(clustering_);
    return out;
}

bool CassandraTableReader::holdsStaticCellsOnly(const cql::CqlRow &row, const std::vector<int> &keyAt) const
{
    // A partition without rows shows its static cells in one row whose clustering columns are null.
    if (clustering_.empty() || keyAt.size() <= partition_.size()) return false;
    for (size_t i = partition_.size(); i < keyAt.size(); ++i)
        if (size_t(keyAt[i]) >= row.columns.size() || row.columns[size_t(keyAt[i])].__isset.value) return false;
    return true;
}

void CassandraTableReader::Sunk::rowsAhead(uint32_t n)
{
    const size_t room = limit > 0 ? size_t(std::min<qint64>(n, limit)) : 0;
    if (room == 0) return;
    const size_t keys = reader.partition_.size() + reader.clustering_.size();
    keyEnds.reserve(room * keys);
    keyLacking.reserve(room * keys);
    staticOnly.reserve(room);
    sink->rowsAhead(uint32_t(room));
}

void CassandraTableReader::Sunk::row(cql::CqlRow &row)
{
    if (rows == 0) {
        // The rows of one answer share their columns.
        try {
            keyAt = reader.keyPositions(row);
        } catch (...) {
            keyless = std::current_exception();
        }
    }
    for (int at : keyAt) {
        const bool lacking = size_t(at) >= row.columns.size();
        if (!lacking) keyBytes += row.columns[size_t(at)].value; // a null's value is empty
        keyEnds.push_back(uint32_t(keyBytes.size()));
        keyLacking.push_back(lacking);
    }
    staticOnly.push_back(reader.holdsStaticCellsOnly(row, keyAt));
    ++rows;
    sink->row(row);
}

void CassandraTableReader::Sunk::keyOf(size_t i, std::vector<std::string> &into) const
{
    const size_t n = keyAt.size();
    into.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t at = i * n + k;
        if (keyLacking[at]) continue;
        const uint32_t begin = at == 0 ? 0 : keyEnds[at - 1];
        into[k].assign(keyBytes, begin, keyEnds[at] - begin);
    }
}

std::unique_ptr<CassandraTableReader::Sunk> CassandraTableReader::makeSunk(const Plan &p)
{
    // A table read in one statement keeps its rows for the loads after a cancel.
    if (!makeSink_ || partition_.empty()) return nullptr;
    std::unique_ptr<CqlRowSink> sink = makeSink_();
    if (!sink) return nullptr;
    return std::make_unique<Sunk>(*this, std::move(sink), p.limit);
}

void CassandraTableReader::apply(const Plan &p, cql::CqlResult &result, std::unique_ptr<Sunk> sunk)
{
    ++statements_;
    lastStatement_ = p.statement;
    // A column added since the first statement has its type only in the later ones'.
    if (result.__isset.schema && !result.schema.value_types.empty() && result.schema.value_types != resultSchema_.value_types)
        resultSchema_ = result.schema;
    if (p.afterTimeOut) timedOutRows_ = std::min(timedOutRows_, p.limit);
    const qint64 got = qint64(sunk ? sunk->rows : result.rows.size());
    bool staticOnly = false;
    if (!partition_.empty() && got > 0 && sunk) {
        if (sunk->keyless) std::rethrow_exception(sunk->keyless);
        keyAt_ = sunk->keyAt;
        key_.assign(keyAt_.size(), std::string());
        sunk->keyOf(size_t(got - 1), key_);
        staticOnly = sunk->staticOnly.back();
    } else if (!partition_.empty() && got > 0) {
        // The rows of one answer share their columns.
        const cql::CqlRow &last = result.rows.back();
        keyAt_ = keyPositions(last);
        key_.clear();
        for (int at : keyAt_) key_.push_back(last.columns[size_t(at)].value);
        staticOnly = holdsStaticCellsOnly(last, keyAt_);
    }
    const bool full = p.limit > 0 && got >= p.limit;
    if (p.limit == 0 || (!full && p.level <= 0))
        done_ = true;
    else if (full)
        // The last row's partition may go on: read on inside it, deepest level
        // first; a partition of static cells alone has no rows to go on with.
        level_ = staticOnly ? 0 : levels_;
    else
        level_ = p.level - 1; // every row after the key at this level is read: one level up
    // Called with every row before taken: the statement's rows replace them whole.
    spentStatements_.push_back(std::move(rows_));
    rows_ = std::move(result.rows);
    sunk_ = std::move(sunk);
    at_ = 0;
}

void CassandraTableReader::freeSpent()
{
    std::vector<cql::CqlRow>().swap(spent_);
    std::vector<std::vector<cql::CqlRow>>().swap(spentStatements_);
}

std::vector<cql::CqlRow> CassandraTableReader::takeSpentRows()
{
    auto largest = std::max_element(spentStatements_.begin(), spentStatements_.end(),
                                    [](const auto &a, const auto &b) { return a.size() < b.size(); });
    if (largest == spentStatements_.end()) return {};
    std::vector<cql::CqlRow> rows = std::move(*largest);
    spentStatements_.erase(largest);
    return rows;
}

qint64 CassandraTableReader::nextStatementRows()
{
    const qint64 most = statementRows();
    if (firstRows_ <= 0) return most;
    const qint64 rows = std::min(grownRows_ > 0 ? grownRows_ : firstRows_, most);
    grownRows_ = rows > most / 2 ? most : rows * 2;
    return rows;
}

void CassandraTableReader::startAhead()
{
    const Plan p = plan(nextStatementRows());
    fetched_.reset();
    std::vector<cql::CqlRow> reuse = takeSpentRows();
    std::unique_ptr<Sunk> sunk = makeSunk(p);
    ahead_ = std::thread([this, p, reuse = std::move(reuse), spent = std::move(spent_),
                          statements = std::move(spentStatements_), sunk = std::move(sunk)]() mutable {
        std::vector<cql::CqlRow>().swap(spent);
        std::vector<std::vector<cql::CqlRow>>().swap(statements);
        Fetched f;
        f.plan = p;
        f.result.rows = std::move(reuse);
        f.sunk = std::move(sunk);
        try {
            fetch(f.plan, f.result, f.sunk.get());
        } catch (...) {
            f.error = std::current_exception();
        }
        fetched_ = std::move(f);
    });
}

void CassandraTableReader::collectAhead()
{
    ahead_.join();
    std::optional<Fetched> f = std::move(fetched_);
    fetched_.reset();
    if (!f) return;
    // Nothing moved on: the same statement is read again at the next call.
    if (f->error) std::rethrow_exception(f->error);
    apply(f->plan, f->result, std::move(f->sunk));
}

bool CassandraTableReader::fill(qint64 wanted)
{
    while (ready() == 0) {
        if (ahead_.joinable()) {
            collectAhead();
        } else {
            if (done_ || !open_) return false;
            if (first_) {
                // The first statement, read beside the schema: its rows kept.
                Fetched f = std::move(*first_);
                first_.reset();
                fetch(f.plan, f.result, nullptr, f.error);
                apply(f.plan, f.result, nullptr);
            } else {
                cql::CqlResult result;
                result.rows = takeSpentRows();
                freeSpent();
                const qint64 rows = nextStatementRows();
                Plan p = plan(wanted > 0 ? std::min(wanted, rows) : rows);
                std::unique_ptr<Sunk> sunk = makeSunk(p);
                fetch(p, result, sunk.get());
                apply(p, result, std::move(sunk));
            }
        }
        if (readAhead_ && !done_ && !ahead_.joinable()) startAhead();
    }
    return true;
}

void CassandraTableReader::readOnAhead()
{
    if (readAhead_ && open_ && !done_ && !ahead_.joinable()) startAhead();
}

bool CassandraTableReader::take(cql::CqlRow &row)
{
    if (ready() == 0 || sunk_) return false;
    row = std::move(rows_[at_++]);
    noteTaken(row);
    return true;
}

void CassandraTableReader::pass()
{
    if (ready() == 0) return;
    if (!sunk_) return noteTaken(rows_[at_++]);
    ++taken_;
    sunk_->keyOf(at_, takenKey_);
    takenStaticOnly_ = sunk_->staticOnly[at_];
    ++at_;
}

void CassandraTableReader::noteTaken(const cql::CqlRow &row)
{
    ++taken_;
    takenKey_.resize(keyAt_.size());
    for (size_t i = 0; i < keyAt_.size(); ++i)
        if (size_t(keyAt_[i]) < row.columns.size()) takenKey_[i] = row.columns[size_t(keyAt_[i])].value;
    takenStaticOnly_ = holdsStaticCellsOnly(row, keyAt_);
}

void CassandraTableReader::giveBack(cql::CqlRow &&row) { spent_.push_back(std::move(row)); }

bool CassandraTableReader::next(cql::CqlRow &row) { return fill() && take(row); }

void CassandraTableReader::settle()
{
    // A statement read ahead has moved nothing on yet: it is dropped.
    if (ahead_.joinable()) ahead_.join();
    fetched_.reset();
    freeSpent();
    grownRows_ = 0; // the next read starts small again
    // Every row taken: their statement's rows are freed too.
    if (ready() == 0) {
        std::vector<cql::CqlRow>().swap(rows_);
        sunk_.reset();
        at_ = 0;
        return;
    }
    // A table read in one statement has nothing to continue by: its rows stay.
    if (partition_.empty()) return;
    // Rows were read past the last one taken: read on after that one instead.
    rows_.clear();
    sunk_.reset();
    at_ = 0;
    if (taken_ == 0) {
        level_ = -1;
    } else {
        key_ = takenKey_;
        level_ = takenStaticOnly_ ? 0 : levels_;
    }
    done_ = false;
}

} // namespace kelvara
