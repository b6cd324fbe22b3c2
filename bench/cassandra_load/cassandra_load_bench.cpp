// Tables of 1,000, 10,000 and 100,000 rows of 10 columns on the Cassandra test
// server (3.11), each read whole into the Cassandra window ("all" mode from the
// last-record button) and, beside it, with raw Thrift execute_cql3_query calls
// that page by token in pages of 10,000 rows.  The table at the end gives the
// ratio, the resident memory each window load kept per row and the cell bytes
// per row.
#include "bench/cassandra_load/raw_token_pages.h"
#include "bench/support/load_report.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/settings.h"
#include "widecolumn/cassandra/cassandra_view.h"

#include <QApplication>
#include <QLocale>
#include <QUuid>

using namespace kelvara;

namespace {

constexpr int ONE = 1, ALL = 5;
constexpr int kRawPage = 10000;
test::CassandraPeer *peer = nullptr;
std::shared_ptr<CassandraConnection> conn;

std::string tableName(qint64 rows) { return "rows" + std::to_string(rows); }

QString config()
{
    return QStringLiteral(R"({"host": "127.0.0.1", "port": %1, "encoding": "UTF8", "readlevel": "ONE", "writelevel": "ALL"})")
        .arg(peer->port());
}

// The table's rows; returns the bytes of their cells.
double seed(qint64 rows)
{
    conn->setKeyspace("bench");
    const std::string table = tableName(rows);
    conn->execute(QString::fromStdString("create table " + table +
                                         " (id int primary key, name text, qty int, total bigint, price double, note text, "
                                         "at timestamp, ref uuid, ok boolean, city text)"),
                  ALL);
    const auto p = conn->prepare(QString::fromStdString("insert into " + table +
                                                        " (id, name, qty, total, price, note, at, ref, ok, city) "
                                                        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    double bytes = 0;
    for (qint64 i = 0; i < rows; ++i) {
        const QByteArray uuid = QUuid::createUuid().toRfc4122();
        const std::vector<std::string> cells{
            cqlIntToBytes(int32_t(i)),        "customer " + std::to_string(i),
            cqlIntToBytes(int32_t(i % 97)),   cqlBigintToBytes(int64_t(i) * 1000),
            cqlDoubleToBytes(double(i) * 0.25), "a note of some length for row " + std::to_string(i),
            cqlTimestampToBytes(1400000000000LL + i), std::string(uuid.constData(), 16),
            cqlBooleanToBytes(i % 2),         i % 3 ? "Oslo" : "Bergen"};
        for (const std::string &c : cells) bytes += double(c.size());
        conn->executePrepared(p.itemId, cells, ALL);
    }
    return bytes;
}

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    bench::LoadMeter meter;
    auto *w = new CassandraView(nullptr, conn, config());
    w->setKeyspaces({QStringLiteral("bench")});
    w->selectKeyspace(QStringLiteral("bench"));
    w->keyspaceChanged();
    w->selectColumnFamily(QString::fromStdString(tableName(rows)));
    w->setRowLimit(100);
    w->load(LoadSender::Selector); // the first page, as opening shows it
    w->load(LoadSender::Last);     // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    delete w;
    QApplication::processEvents();
    return r;
}

// Pages of 10,000 rows, each continuing after the last row's token.
double rawLoad(qint64 rows)
{
    conn->setKeyspace("bench");
    return bench::rawTokenPages(*conn, tableName(rows), rows, kRawPage, ONE);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setDefaultSettings();
    test::CassandraPeer server("3.11.4");
    peer = &server;
    conn = server.connect();
    conn->execute("create keyspace bench WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
    bench::LoadReport report(QStringLiteral("Cassandra, 10 columns"),
                             QStringLiteral("CassandraView: a page of 100, then the last-record button (\"all\")"),
                             QStringLiteral("Thrift execute_cql3_query, token pages of %1").arg(kRawPage),
                             QStringLiteral("cell value bytes"));
    for (const qint64 rows : bench::kLoadSizes) report.setRawBytes(rows, seed(rows));
    report.addLoads(windowLoad, rawLoad);
    report.run(&argc, argv);
    conn.reset();
    return 0;
}
