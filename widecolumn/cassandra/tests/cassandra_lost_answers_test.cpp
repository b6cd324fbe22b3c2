// Posting when the server's answer to a write is lost: the post reports that
// the row may have been written and keeps it marked; the next post reads the
// row first and writes it again only when the write is not there, also for a
// row above the server's default frame limit that a raised limit took.  A
// server that logs its writes shows each row written once.
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/cassandra_posting.h"
#include "widecolumn/cassandra/tests/cassandra_fixture.h"

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;
using gui::GridRow;

namespace {

// How many of the server's logged writes bind these bytes.
int writesOf(const test::CassandraPeer &peer, const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string log = peer.log();
    int n = 0;
    for (size_t at = log.find("write "); at != std::string::npos; at = log.find("write ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find(" " + hex) != std::string::npos) ++n;
    }
    return n;
}

class CassandraLostAnswers : public ::testing::TestWithParam<const char *> {
protected:
    void start(const std::vector<std::string> &peerOptions)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
        peer = std::make_unique<test::CassandraPeer>(GetParam(), std::string(), peerOptions);
        conn = peer->connect();
        conn->execute("create keyspace k WITH replication = {'class': 'SimpleStrategy', 'replication_factor' : 1}", ALL);
        conn->setKeyspace("k");
        conn->execute("create table items (id int primary key, name text, tags set<text>)", ALL);
        loader = std::make_unique<CassandraGridLoader>(*conn, ONE);
        loader->setTable("k", "items");
        loader->load(grid, CassLoadMode::Refresh, 100, false);
        grid.addStatusColumn();
        for (int id : {10, 11, 12}) {
            GridRow *r = grid.addInsertedRow(false);
            grid.setValue(r, gui::getColIndexByName(grid, "id"), QString::number(id));
            grid.setValue(r, gui::getColIndexByName(grid, "name"), QStringLiteral("item %1").arg(id));
            grid.setValue(r, gui::getColIndexByName(grid, "tags"), QStringLiteral(R"({ "a" , "b" })"));
        }
        // Each call waits two seconds for its answer.
        thrift::ThriftLimits limits = conn->limits();
        limits.callDeadline = std::chrono::seconds(2);
        conn->setLimits(limits);
    }
    CassPostResult post()
    {
        return postCassandraChanges(*conn, ALL, ONE, grid, "k", "items", loader->schema(), &loader->memory());
    }
    int marked() const
    {
        int n = 0;
        for (int r = 0; r < grid.rowCount(); ++r) n += grid.rowStatus(grid.rowOfView(r)).isEmpty() ? 0 : 1;
        return n;
    }
    QStringList stored() const
    {
        auto c = peer->connect();
        c->setKeyspace("k");
        return tableRows(*c, "k", "items");
    }

    std::unique_ptr<test::CassandraPeer> peer;
    std::unique_ptr<CassandraConnection> conn;
    std::unique_ptr<CassandraGridLoader> loader;
    GridModel grid;
};

TEST_P(CassandraLostAnswers, AWriteThatLandedIsFoundAndThePostGoesOnWithTheNextRows)
{
    start({"--log-writes", "--stall-write", "2:4000"}); // the second row is written, its answer comes too late
    CassPostResult r = post();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.unknownOutcome);
    EXPECT_EQ(r.inserted, 1);
    EXPECT_NE(r.error.indexOf("(id = 11)"), -1) << r.error.toStdString();
    EXPECT_NE(r.error.indexOf("did not answer within 2 seconds"), -1) << r.error.toStdString();
    EXPECT_NE(r.error.indexOf("may have written this row"), -1) << r.error.toStdString();
    EXPECT_EQ(marked(), 2);

    r = post();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.found, 1);    // row 11 was there: accepted, not written again
    EXPECT_EQ(r.inserted, 1); // row 12
    EXPECT_EQ(marked(), 0);
    EXPECT_EQ(stored().size(), 3);
    for (int id : {10, 11, 12}) EXPECT_EQ(writesOf(*peer, cqlIntToBytes(id)), 1) << id;
}

TEST_P(CassandraLostAnswers, AWriteThatNeverLandedIsWrittenByTheNextPost)
{
    start({"--log-writes", "--lose-write", "2"}); // the second row's write is never executed
    CassPostResult r = post();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.unknownOutcome);
    EXPECT_EQ(marked(), 2);

    r = post();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.inserted, 2);
    EXPECT_EQ(marked(), 0);
    EXPECT_EQ(stored().size(), 3);
    for (int id : {10, 11, 12}) EXPECT_EQ(writesOf(*peer, cqlIntToBytes(id)), 1) << id;
}

TEST_P(CassandraLostAnswers, ARowChangedAgainAfterALostAnswerIsWrittenAsItIsNow)
{
    start({"--log-writes", "--stall-write", "2:4000"});
    ASSERT_TRUE(post().unknownOutcome);
    // The user edits the row whose write may have landed: the new values are written.
    GridRow *row11 = nullptr;
    for (int v = 0; v < grid.rowCount(); ++v)
        if (cellText(grid.value(grid.rowOfView(v), gui::getColIndexByName(grid, "id"))) == "11") row11 = grid.rowOfView(v);
    ASSERT_NE(row11, nullptr);
    grid.setValue(row11, gui::getColIndexByName(grid, "name"), QStringLiteral("renamed"));
    const CassPostResult r = post();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.inserted, 2);
    EXPECT_TRUE(stored().contains(R"(id=11|name=renamed|tags={ "a" , "b" })")) << stored().join("\n").toStdString();
}

// A row above the 15 MB a Cassandra server takes by default, on a server whose
// limit was raised: it is written, and when its answer is lost the post keeps
// its record as for any lost answer, so the next post finds it there.
TEST_P(CassandraLostAnswers, ARowAboveTheDefaultFrameLimitWhoseAnswerIsLostIsFoundByTheNextPost)
{
    // The post's first write (the first prepared statement run) is carried out, its answer lost.
    start({"--max-frame-bytes", std::to_string(32 * 1024 * 1024), "--drop-connection-at", "execute_prepared_cql3_query:1"});
    thrift::ThriftLimits limits = conn->limits();
    limits.callDeadline = std::chrono::seconds(60); // a large request on a loaded machine
    conn->setLimits(limits);
    const QString big(15 * 1024 * 1024 + 512 * 1024, QLatin1Char('x'));
    for (int v = 0; v < grid.rowCount(); ++v)
        if (cellText(grid.value(grid.rowOfView(v), gui::getColIndexByName(grid, "id"))) == "10")
            grid.setValue(grid.rowOfView(v), gui::getColIndexByName(grid, "name"), big);
    CassPostResult r = post();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.unknownOutcome);
    EXPECT_NE(r.error.indexOf("(id = 10)"), -1) << r.error.left(500).toStdString();
    EXPECT_NE(r.error.indexOf("may have written this row"), -1) << r.error.left(500).toStdString();
    EXPECT_EQ(r.error.indexOf("without carrying it out"), -1) << r.error.left(500).toStdString();
    EXPECT_EQ(marked(), 3);
    ASSERT_TRUE(peer->waitForLog("dropped the connection at execute_prepared_cql3_query 1")) << peer->log();

    r = post();
    ASSERT_TRUE(r.ok) << r.error.left(500).toStdString();
    EXPECT_EQ(r.found, 1); // row 10 was there: accepted, not written again
    EXPECT_EQ(r.inserted, 2);
    EXPECT_EQ(marked(), 0);
    EXPECT_EQ(stored().size(), 3);
}

KELVARA_BOTH_GENERATIONS(CassandraLostAnswers);

} // namespace
