// Every type of Cassandra 2.1, 2.2 and 3.11 (common/cassandra/tests/
// cassandra_types_table.h) carried by the transfer into MongoDB and into
// CouchDB with its kind, and back into an empty copy of the table: every value
// the server holds comes back byte for byte.  A collection a 2.x server cannot
// take from a MongoDB document is discarded with its reason, nothing written.
#include "transfer/thread/tests/transfer_fixture.h"

#include "common/cassandra/tests/cassandra_types_table.h"

using namespace kelvara;
using namespace kelvara::transfertest;

namespace {

std::string hexOf(const test::Bytes &b) { return b ? QByteArray::fromStdString(*b).toHex().toStdString() : "null"; }

class CassandraTypesTransfer : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        server = std::make_unique<test::CassandraPeer>(GetParam());
        ks = testName();
        auto c = connection();
        c->execute("create keyspace " + ks + " with replication = {'class': 'SimpleStrategy', 'replication_factor': 1}", 5);
    }
    int major() const { return GetParam()[0] - '0'; }
    int minor() const { return QString::fromLatin1(GetParam()).section('.', 1, 1).toInt(); }
    std::unique_ptr<CassandraConnection> connection() const { return server->connect(); }
    void makeTable(const QString &table, bool withType)
    {
        auto c = connection();
        c->setKeyspace(ks);
        for (const QString &s : test::typesSchema(major(), minor(), table, withType)) c->execute(s, 5);
    }
    test::TypesRows rows(const QString &table) const
    {
        auto c = connection();
        c->setKeyspace(ks);
        return test::typesRows(*c, table);
    }
    TransferSide cassandra(const QString &table) const { return cassandraSide(ks, table, server->port()); }
    // Every column of the table by name, so a document's own "_id" stays behind.
    std::vector<std::pair<QString, QString>> columnMapping() const
    {
        std::vector<std::pair<QString, QString>> out;
        for (const char *key : {"id", "ck", "fk"}) out.emplace_back(key, key);
        for (const test::TypesColumn &c : test::typesColumns(major(), minor())) out.emplace_back(c.name, c.name);
        return out;
    }
    void expectSameRows(const test::TypesRows &copy, const test::TypesRows &original, const char *through)
    {
        ASSERT_EQ(copy.size(), original.size()) << through;
        for (const auto &[id, row] : original)
            for (const auto &[column, bytes] : row)
                EXPECT_EQ(hexOf(copy.at(id).at(column)), hexOf(bytes)) << "through " << through << ": row " << id << ", column " << column;
    }
    void expectClean(const TransferRun &run, qint64 documents)
    {
        EXPECT_EQ(run.counters.loaded, documents) << run.logText().toStdString();
        EXPECT_EQ(run.counters.discarded, 0) << run.logText().toStdString();
    }

    std::unique_ptr<test::CassandraPeer> server;
    QString ks;
};

TEST_P(CassandraTypesTransfer, EveryTypeGoesIntoMongoDBAndCouchDBWithItsKindAndComesBackAsTheSameBytes)
{
    makeTable("vals", true);
    makeTable("viamongo", false);
    makeTable("viacouch", false);
    {
        auto c = connection();
        c->setKeyspace(ks);
        test::fillTypesTable(*c, major(), minor(), "vals", major() >= 3 ? 3 : 2);
    }
    const test::TypesRows original = rows("vals");

    const TransferSide mongo = mongoSide(testName(), "types");
    expectClean(runTransfer(makeJob(cassandra("vals"), mongo)), 3);
    // The kinds MongoDB got: a tuple an array with its null, a user type a document, a date a date.
    for (const Json &d : mongoDocs(mongo.container, mongo.object)) {
        if (d["id"] != 2) continue;
        EXPECT_EQ(d["tu"], Json::parse(R"([7, null, -0.0])")) << d.dump();
        EXPECT_EQ(d["ad"], Json::parse(R"({"street": "Lone"})")) << d.dump();
        EXPECT_EQ(d["fl"], Json::array()) << d.dump();
        if (major() > 2 || minor() >= 2) {
            EXPECT_TRUE(d["ft"][1].is_string()) << d.dump();
        }
    }
    expectClean(runTransfer(makeJob(mongo, cassandra("viamongo"), columnMapping())), 3);
    expectSameRows(rows("viamongo"), original, "MongoDB");

    // The CouchDB test server's JavaScript keeps numbers as doubles and writes
    // -0 as 0 (CouchDB keeps every digit and the sign; ExactNumbers shows the
    // digits are sent): the CouchDB leg carries the largest bigint a double
    // holds, a 0.0, and a day of 2 BC, whose text "-0001-06-15" counts years
    // as ISO 8601 does.
    {
        auto c = connection();
        c->setKeyspace(ks);
        const int pv = major() >= 3 ? 3 : 2;
        auto update = [&](int row, const QString &column, const std::string &value) {
            const auto p = c->prepare(QStringLiteral("update vals set %1 = ? where id = ? and ck = ? and fk = ?").arg(column));
            std::vector<std::string> values{value};
            for (const std::string &k : test::typesKey(row, pv)) values.push_back(k);
            c->executePrepared(p.itemId, values, 5);
        };
        update(1, "fm", test::typesColl({"a", test::typesColl({cqlBigintToBytes(-9007199254740991)}, 3), "b", test::typesColl({}, 3)}, pv, true));
        update(2, "tu", test::typesFields({cqlIntToBytes(7), std::nullopt, cqlDoubleToBytes(0.0)}));
        if (test::typesHaveDate(major(), minor())) update(1, "d", test::dateDays(-719727)); // -0001-06-15, 2 BC
    }
    const test::TypesRows forCouch = rows("vals");
    const QString couch = testName();
    makeCouchDatabase(couch);
    expectClean(runTransfer(makeJob(cassandra("vals"), couchSide(couch))), 3);
    expectClean(runTransfer(makeJob(couchSide(couch), cassandra("viacouch"), columnMapping())), 3);

    expectSameRows(rows("viacouch"), forCouch, "CouchDB");
}

TEST_P(CassandraTypesTransfer, ACollectionTheServerCannotTakeIsDiscardedWithItsReason)
{
    {
        auto c = connection();
        c->setKeyspace(ks);
        c->execute("create table limits (id int primary key, s set<int>)", 5);
    }
    std::string many;
    for (int i = 0; i < 70000; ++i) many += (i ? "," : "") + std::to_string(i);
    const QString db = testName();
    seedMongo(db, "big", {R"({"id": 1, "s": [)" + many + "]}", R"({"id": 2, "s": [1, 2]})"});
    const TransferRun run = runTransfer(makeJob(mongoSide(db, "big"), cassandra("limits"), {{"id", "id"}, {"s", "s"}}));
    auto c = connection();
    c->setKeyspace(ks);
    const auto written = c->execute("select id from limits", 1).rows;
    if (major() >= 3) {
        EXPECT_EQ(run.counters.loaded, 2) << run.logText().toStdString();
        EXPECT_EQ(written.size(), 2u);
        return;
    }
    EXPECT_EQ(run.counters.loaded, 1) << run.logText().toStdString();
    EXPECT_EQ(run.counters.discarded, 1) << run.logText().toStdString();
    EXPECT_TRUE(run.logText().contains("70000 elements") && run.logText().contains("65535")) << run.logText().toStdString();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(cqlIntToStr(written[0].columns[0].value), "2");
}

INSTANTIATE_TEST_SUITE_P(Transfer, CassandraTypesTransfer, ::testing::Values("2.1.22", "2.2.19", "3.11.4"));

} // namespace
