// A refresh reads the table's schema on a second connection while its first
// statement runs on the first: both are out at once, the rows shown are those
// of the schema read with them, a second connection refused or lost falls
// back to the first, and a cancel breaks both off without leaving a reply
// half-read for the next refresh.
#include "widecolumn/cassandra/cass_caption.h"
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"
#include "tests/peers/thrift/thrift_fault_proxy.h"

#include <QRegularExpression>
#include <csignal>
#include <thread>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

constexpr int kRows = 30;
constexpr qint64 kPage = 100;

// A server with a login, reached through a proxy that counts the requests and
// can refuse or drop connections; the loader's connection is logged in on a
// keyspace holding t (k int primary key, v text) of kRows rows.
class SchemaBesideRows : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // A fresh server, proxy, connection and table.
    void start()
    {
        loader.reset();
        conn.reset();
        proxy.reset();
        peer = std::make_unique<test::CassandraPeer>(GetParam(), "u:pw");
        proxy = std::make_unique<test::ThriftFaultProxy>(peer->port());
        conn = std::make_unique<CassandraConnection>();
        conn->connect(QStringLiteral("127.0.0.1"), proxy->port(), 5000);
        conn->login("u", "pw");
        conn->execute("create keyspace ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        conn->setKeyspace("ks");
        conn->execute("create table t (k int primary key, v text)", ALL);
        for (int i = 0; i < kRows; ++i) conn->execute(QStringLiteral("insert into t (k, v) values (%1, 'v%1')").arg(i), ALL);
        loader = std::make_unique<CassandraGridLoader>(*conn, ONE);
        loader->setTable("ks", "t");
        grid.removeAllColumns();
    }
    void TearDown() override
    {
        if (stopped) ::kill(peer->pid(), SIGCONT);
    }

    CassLoadResult refresh() { return loader->load(grid, CassLoadMode::Refresh, kPage, false); }
    QStringList captions() const
    {
        QStringList out = visibleCaptions(grid);
        out.sort();
        return out;
    }
    // The texts of a column in the grid's rows, sorted.
    QStringList texts(const char *column) const
    {
        QStringList out;
        const int c = gui::getColIndexByName(grid, column);
        for (int r = 0; r < grid.rowCount(); ++r) out << (c < 0 ? QStringLiteral("-") : cellText(grid.value(grid.rowOfView(r), c)));
        out.sort();
        return out;
    }
    static QStringList numbered(const QString &pattern, int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i) out << pattern.arg(i);
        out.sort();
        return out;
    }

    std::unique_ptr<test::CassandraPeer> peer;
    std::unique_ptr<test::ThriftFaultProxy> proxy;
    std::unique_ptr<CassandraConnection> conn;
    std::unique_ptr<CassandraGridLoader> loader;
    GridModel grid;
    bool stopped = false;
};

TEST_P(SchemaBesideRows, TheRowsShownAreThoseOfTheSchemaReadWithThem)
{
    std::vector<QString> addAndDrop{"alter table t add w int", "alter table t drop v"};
    for (int i = 0; i < kRows; ++i) addAndDrop.push_back(QStringLiteral("update t set w = %1 where k = %2").arg(i * 2).arg(i));
    const struct {
        const char *what;
        std::vector<QString> between; // statements run elsewhere between two refreshes
        QStringList captions;
        const char *column;           // a column to check, and its texts by row
        QStringList texts;
    } cases[] = {
        {"a column added, one dropped",
         addAndDrop,
         {cassColumnCaption("k", "int", true, false), cassColumnCaption("w", "int", false, false)},
         "w",
         numbered("%1", kRows * 2).filter(QRegularExpression("^\\d*[02468]$"))},
        {"the table dropped and made again with other keys",
         {"drop table t", "create table t (a text, b int, v text, primary key (a, b))",
          "insert into t (a, b, v) values ('x', 1, 'one')", "insert into t (a, b, v) values ('x', 2, 'two')"},
         {cassColumnCaption("a", "text", true, false), cassColumnCaption("b", "int", true, false),
          cassColumnCaption("v", "text", false, false)},
         "v",
         {"one", "two"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        CassLoadResult r = refresh();
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        ASSERT_EQ(grid.rowCount(), kRows);
        // Logged in as the first: the server refuses a schema read without a login.
        EXPECT_EQ(proxy->connections(), 2);
        auto other = peer->connect();
        other->login("u", "pw");
        other->setKeyspace("ks");
        for (const QString &s : c.between) other->execute(s, ALL);
        r = refresh();
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(captions(), c.captions);
        EXPECT_EQ(texts(c.column), c.texts);
        EXPECT_EQ(proxy->connections(), 2); // the schema connection is kept between refreshes
    }
}

TEST_P(SchemaBesideRows, ASchemaConnectionRefusedOrLostFallsBackToTheFirst)
{
    const struct {
        const char *what;
        bool refreshFirst, drop, refuse;
    } cases[] = {
        {"refused at the first refresh", false, false, true},
        {"lost between two refreshes", true, true, false},
        {"lost between two refreshes and refused since", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        if (c.refreshFirst) {
            ASSERT_TRUE(refresh().ok());
        }
        if (c.drop) {
            ASSERT_TRUE(proxy->dropConnection(1));
        }
        if (c.refuse) proxy->refuseNewConnections();
        const CassLoadResult r = refresh();
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(captions(), (QStringList{cassColumnCaption("k", "int", true, false), cassColumnCaption("v", "text", false, false)}));
        EXPECT_EQ(texts("v"), numbered("v%1", kRows));
        EXPECT_EQ(texts("k"), numbered("%1", kRows));
        // And the refresh after reads as well, on whatever connections there are.
        const CassLoadResult again = refresh();
        ASSERT_TRUE(again.ok()) << again.error.toStdString();
        EXPECT_EQ(grid.rowCount(), kRows);
    }
}

TEST_P(SchemaBesideRows, ACancelBreaksOffBothCallsAndTheNextRefreshReadsAfresh)
{
    start();
    ASSERT_TRUE(refresh().ok()); // the schema connection is open
    const int before = proxy->requests();
    // Stopped in every thread before the refresh: a connection's thread that has
    // not yet taken the signal would answer it.
    stopped = true;
    ASSERT_TRUE(test::stopProcess(peer->pid()));
    std::string failure;
    std::thread loading([&] {
        try {
            const CassLoadResult r = refresh();
            failure = r.ok() ? "<rows>" : r.error.toStdString();
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    // Both requests reach the server before either is answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (proxy->requests() < before + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(proxy->requests(), before + 2);
    conn->interrupt();
    loading.join();
    EXPECT_NE(failure, "<rows>");
    ::kill(peer->pid(), SIGCONT);
    stopped = false;
    // The replies the server sends now are not read as the next refresh's.
    conn->execute("alter table t add w int", ALL);
    conn->execute("update t set w = 5 where k = 0", ALL);
    const CassLoadResult r = refresh();
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(texts("v"), numbered("v%1", kRows));
    EXPECT_EQ(captions(), (QStringList{cassColumnCaption("k", "int", true, false), cassColumnCaption("v", "text", false, false),
                                       cassColumnCaption("w", "int", false, false)}));
}

INSTANTIATE_TEST_SUITE_P(Cassandra, SchemaBesideRows, ::testing::Values("2.1.2", "3.11.4"),
                         [](const auto &info) { return "Release" + std::string(info.param[0] == '2' ? "212" : "3114"); });

} // namespace
