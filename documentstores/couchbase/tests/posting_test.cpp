// Posting a grid's changes to a bucket, over the binary protocol with SASL and
// over a bucket's proxy port, each write checked with a separate client, and
// what other clients write meanwhile kept.
#include "common/core/json_cell.h"
#include "common/http/couchbase_rest.h"
#include "documentstores/couchbase/bucket_writer.h"
#include "documentstores/couchbase/couchbase_posting.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "common/couchbase/tests/memcached_peers.h"
#include "documentstores/couchbase/view_pages.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

class CouchbasePosting : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { cluster = new test::CouchbaseCluster; }
    static void TearDownTestSuite() { delete cluster; }

    void SetUp() override
    {
        bucket = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).section('/', 0, 0);
        binary = GetParam();
        bucket += binary ? QStringLiteral("_b") : QStringLiteral("_t");
        int proxyPort = 0;
        QList<QPair<QString, QString>> fields{{"name", bucket}, {"ramQuotaMB", "100"}};
        if (binary) {
            fields << qMakePair(QStringLiteral("authType"), QStringLiteral("sasl")) << qMakePair(QStringLiteral("saslPassword"), password);
        } else {
            proxyPort = test::freePort();
            password.clear();
            fields << qMakePair(QStringLiteral("authType"), QStringLiteral("none"))
                   << qMakePair(QStringLiteral("proxyPort"), QString::number(proxyPort));
        }
        ASSERT_EQ(createCouchbaseBucket(*client, fields).status, 202);
        if (!binary) {
            ASSERT_TRUE(test::waitForPort(proxyPort));
        }
        const CouchbaseBucketInfo info = getCouchbaseBucketInfo(*client, bucket);
        port = binary ? cluster->dataPort() : info.port();
        writer = cluster->writer(bucket, password);
    }

    void seed(const std::vector<std::pair<QString, const char *>> &docs)
    {
        for (const auto &[key, json] : docs) writer->store(key, QString::fromLatin1(json));
    }
    void loadGrid(const QString &map = getDefaultMapFunction(), bool queryPage = false)
    {
        gui::clearGrid(grid);
        grid.removeAllColumns();
        CouchbaseRowReader reader(grid, queryPage);
        reader.addKeyColumns();
        CouchbaseLoad l;
        l.bucket = bucket;
        l.mapFunction = map;
        const CouchbaseLoadResult r = loadCouchbaseRows(*client, cluster->clusterUrl(), cluster->viewUrl(), grid, reader, l);
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        grid.addStatusColumn();
    }
    GridRow *row(const QString &key) const
    {
        for (int i = 0; i < grid.rowCount(); ++i)
            if (grid.value(grid.rowOfView(i), 0).toString() == key) return grid.rowOfView(i);
        return nullptr;
    }
    int col(const QString &name) const { return getColIndexByName(grid, name); }
    // What a separate client reads under key, parsed; null when there is none.
    Json stored(const QString &key) const
    {
        const QString text = cluster->stored(bucket, password, key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }
    void edit(GridRow *r, const QString &column, const QVariant &v)
    {
        grid.setValue(r, col(column), v);
        grid.markChanged(r);
    }
    GridRow *insert(const QString &key, const QString &column, const QString &value)
    {
        GridRow *r = grid.addInsertedRow(true);
        if (!key.isNull()) grid.setValue(r, col("id"), key);
        if (!column.isEmpty()) grid.setValue(r, col(column), value);
        return r;
    }

    static test::CouchbaseCluster *cluster;
    std::unique_ptr<HttpClient> client = cluster->client();
    QString bucket, password = QStringLiteral("pw&1");
    bool binary = true;
    int port = 0;
    std::unique_ptr<BucketWriter> writer;
    GridModel grid;
};
test::CouchbaseCluster *CouchbasePosting::cluster = nullptr;

TEST_P(CouchbasePosting, EditsAddsAndDeletesReachTheBucket)
{
    seed({{"a", R"({"id":"a","n":1,"gone":"x","note":"n"})"}, {"b", R"({"id":"b","n":2})"}});
    loadGrid();
    edit(row("a"), "n", QStringLiteral("10"));
    edit(row("a"), "gone", QVariant());
    grid.markDeleted(row("b"));
    insert("c", "n", QStringLiteral("text"));

    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.inserted, 1);
    EXPECT_EQ(r.changed, 1);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","n":10,"note":"n"})"));
    EXPECT_TRUE(stored("b").is_null());
    EXPECT_EQ(stored("c"), Json::parse(R"({"id":"c","n":"text"})"));
    EXPECT_TRUE(grid.nodeList().empty());
    EXPECT_EQ(grid.rowStatus(row("c")), "");
    EXPECT_TRUE(row("c")->backup);
}

TEST_P(CouchbasePosting, UntouchedValuesAreWrittenBackExactly)
{
    const char *doc = R"({"id":"a","s":"  spaced &quot;quoted&quot; \"q\" ","t":"true","b":false,"f":1.5,"i":7,"z":null,"o":{"k":[1,"2"]},"e":""})";
    seed({{"a", doc}});
    loadGrid();
    edit(row("a"), "i", QStringLiteral("8"));
    ASSERT_TRUE(postCouchbaseChanges(grid, *writer, false).ok);
    Json expected = Json::parse(doc);
    expected["i"] = 8;
    EXPECT_EQ(stored("a"), expected);
    EXPECT_EQ(stored("a")["s"], "  spaced &quot;quoted&quot; \"q\" ");
}

// What another client wrote is never overwritten: the post names it and goes on.
const char *const kConflictsHead = "These documents were left as another client wrote them; their rows keep your edits "
                                   "(Refresh shows what the bucket holds now):\n";

TEST_P(CouchbasePosting, ATakenKeyIsLeftAsItIsAndTheRestOfThePostGoesOn)
{
    seed({{"taken", R"({"v":1})"}, {"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    GridRow *fresh = insert("fresh", "v", QStringLiteral("new"));
    GridRow *clash = insert("taken", "v", QStringLiteral("over"));
    GridRow *after = insert("after", "v", QStringLiteral("later"));

    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.conflicts, QStringList{"key taken: a document with this key already exists"});
    EXPECT_EQ(r.error, QString::fromLatin1(kConflictsHead) +
                           "key taken: a document with this key already exists\n"
                           "The other rows were posted: 2 inserted, 1 changed, 0 deleted.");
    EXPECT_EQ(stored("taken"), Json::parse(R"({"v":1})"));  // never overwritten
    EXPECT_EQ(stored("a")["v"], 2);
    EXPECT_EQ(stored("fresh")["v"], "new");
    EXPECT_EQ(stored("after")["v"], "later");
    EXPECT_EQ(grid.rowStatus(fresh), "");
    EXPECT_EQ(grid.rowStatus(clash), "Inserted");
    EXPECT_EQ(grid.rowStatus(after), "");

    // The key fixed, posting again writes only that row.
    grid.setValue(clash, col("id"), QStringLiteral("free"));
    r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.inserted, 1);
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(stored("free")["v"], "over");
}

// Two clients: this one loads and edits, another writes the document between
// this post's read of it and its write.  The other client's document stays
// whole, the conflict names it, the other rows of the post are written, and
// the row keeps its edit: the next post applies it to the document as it is.
TEST_P(CouchbasePosting, ADocumentAnotherClientChangesDuringThePostKeepsItsChange)
{
    seed({{"a", R"({"id":"a","v":1,"note":"mine"})"}, {"b", R"({"id":"b","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    edit(row("b"), "v", QStringLiteral("3"));
    insert("c", "v", QStringLiteral("new"));
    const char *theirs = R"({"id":"a","v":1,"note":"theirs"})";
    int calls = 0;
    // The other client writes right after the post read "a" (its first call).
    const CallRunner otherClientMeanwhile = [&](const std::function<void()> &work) {
        work();
        if (++calls == 1) cluster->plain(bucket, password)->set("a", theirs);
    };
    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false, otherClientMeanwhile);
    EXPECT_FALSE(r.stopped) << r.error.toStdString();
    EXPECT_EQ(r.conflicts, QStringList{"key a: another client changed it while it was posted"});
    EXPECT_TRUE(r.error.startsWith(QString::fromLatin1(kConflictsHead) + "key a:")) << r.error.toStdString();
    EXPECT_EQ(stored("a"), Json::parse(theirs));
    EXPECT_EQ(stored("b")["v"], 3);
    EXPECT_EQ(stored("c")["v"], "new");
    EXPECT_EQ(r.changed, 1);
    EXPECT_EQ(r.inserted, 1);
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");
    EXPECT_EQ(grid.rowStatus(row("b")), "");
    EXPECT_EQ(grid.nodeList().size(), 1u);

    r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","v":2,"note":"theirs"})"));
}

// The text protocol's delete carries no CAS: what is checked on either port
// is that the document is still the one the row showed.
TEST_P(CouchbasePosting, ADeleteOfADocumentChangedSinceItWasReadLeavesItAndDeletesTheRest)
{
    seed({{"a", R"({"id":"a","v":1})"}, {"b", R"({"id":"b","v":1})"}});
    loadGrid();
    grid.markDeleted(row("a"));
    grid.markDeleted(row("b"));
    const char *theirs = R"({"id":"a","v":1,"note":"theirs"})";
    cluster->plain(bucket, password)->set("a", theirs);

    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_FALSE(r.stopped) << r.error.toStdString();
    EXPECT_EQ(r.conflicts, QStringList{"key a: another client changed it since it was read"});
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(stored("a"), Json::parse(theirs));
    EXPECT_TRUE(stored("b").is_null());
    EXPECT_EQ(grid.nodeList().size(), 1u); // the row of "a" keeps its "Deleted"

    // After a refresh shows their document, deleting it deletes it.
    loadGrid();
    grid.markDeleted(row("a"));
    r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(stored("a").is_null());
}

// Another client writes the document between the load and the post; this
// client's edit of qty is posted over it only where that client left qty as
// it was loaded (or wrote the very value typed).  Every other row is written.
TEST_P(CouchbasePosting, AnEditOfAValueAnotherClientChangedSinceTheLoadIsAConflict)
{
    const char *loaded = R"({"id":"x","qty":12,"name":"nut"})";
    const struct {
        const char *name;
        const char *theirs;
        QVariant typed; // invalid: the cell cleared
        bool conflict;
        const char *after;
    } cases[] = {
        {"they changed qty", R"({"id":"x","qty":99,"name":"nut"})", QStringLiteral("14"), true, nullptr},
        {"they removed qty", R"({"id":"x","name":"nut"})", QStringLiteral("14"), true, nullptr},
        {"they changed qty, it is cleared", R"({"id":"x","qty":99,"name":"nut"})", QVariant(), true, nullptr},
        {"they changed name", R"({"id":"x","qty":12,"name":"bolt"})", QStringLiteral("14"), false,
         R"({"id":"x","qty":14,"name":"bolt"})"},
        {"they wrote the value typed", R"({"id":"x","qty":14,"name":"nut","new":1})", QStringLiteral("14"), false,
         R"({"id":"x","qty":14,"name":"nut","new":1})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seed({{"x", loaded}, {"y", R"({"id":"y","v":1})"}});
        loadGrid();
        edit(row("x"), "qty", c.typed);
        edit(row("y"), "v", QStringLiteral("2"));
        cluster->plain(bucket, password)->set("x", c.theirs);

        const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
        EXPECT_FALSE(r.stopped) << r.error.toStdString();
        EXPECT_EQ(stored("y")["v"], 2);
        if (!c.conflict) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            EXPECT_EQ(stored("x"), Json::parse(c.after));
            EXPECT_EQ(grid.rowStatus(row("x")), "");
            continue;
        }
        EXPECT_EQ(r.conflicts, QStringList{"key x: another client changed \"qty\" since it was read"});
        EXPECT_EQ(r.error, QString::fromLatin1(kConflictsHead) + "key x: another client changed \"qty\" since it was "
                                                                  "read\nThe other rows were posted: 0 inserted, 1 "
                                                                  "changed, 0 deleted.");
        EXPECT_EQ(stored("x"), Json::parse(c.theirs));
        EXPECT_EQ(grid.rowStatus(row("x")), "Changed");
        EXPECT_EQ(grid.value(row("x"), col("qty")), c.typed) << "the edit stays in the grid";
        // Posting again does not write over their value either: only a load shows it.
        EXPECT_EQ(postCouchbaseChanges(grid, *writer, false).conflicts, r.conflicts);
        EXPECT_EQ(stored("x"), Json::parse(c.theirs));
    }
}

// Several edited attributes another client changed are all named; those it
// did not change make no conflict.
TEST_P(CouchbasePosting, AConflictNamesEachAttributeAnotherClientChanged)
{
    seed({{"x", R"({"id":"x","a":1,"b":2,"c":3})"}});
    loadGrid();
    edit(row("x"), "a", QStringLiteral("10"));
    edit(row("x"), "b", QStringLiteral("20"));
    edit(row("x"), "c", QStringLiteral("30"));
    cluster->plain(bucket, password)->set("x", R"({"id":"x","a":5,"b":2,"c":6})");
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_EQ(r.conflicts, QStringList{"key x: another client changed \"a\", \"c\" since it was read"});
    EXPECT_EQ(stored("x"), Json::parse(R"({"id":"x","a":5,"b":2,"c":6})"));
}

// A view shows numbers as its JavaScript holds them (doubles) and may order an
// object's members anew: a document that only looks different that way is
// still the one loaded, for edits and deletes alike.
TEST_P(CouchbasePosting, ValuesTheViewShowsRoundedAreNoChangeOfAnotherClient)
{
    const char *doc = R"({"id":"%1","big":9007199254740993,"price":1.50,"huge":1e400,"o":{"b":1,"2":[0.10]}})";
    seed({{"n", QString::fromLatin1(doc).arg("n").toLatin1().constData()},
          {"m", QString::fromLatin1(doc).arg("m").toLatin1().constData()}});
    loadGrid();
    edit(row("n"), "big", QStringLiteral("9007199254740995"));
    edit(row("n"), "price", QStringLiteral("2.5"));
    edit(row("n"), "huge", QStringLiteral("7"));
    grid.markDeleted(row("m"));
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(cluster->stored(bucket, password, "n"),
              R"({"id":"n","big":9007199254740995,"price":2.5,"huge":7,"o":{"b":1,"2":[0.10]}})");
    EXPECT_TRUE(stored("m").is_null());
}

// A query page shows what its map function emitted: a delete there is checked
// against that, not against members the query never showed.
TEST_P(CouchbasePosting, ADeleteOnAQueryPageIsCheckedAgainstWhatTheQueryShowed)
{
    seed({{"a", R"({"id":"a","name":"x","secret":42})"}, {"b", R"({"id":"b","name":"y","secret":1})"}});
    loadGrid("function(doc, meta) { emit(meta.id, {name: doc.name}); }", true);
    grid.markDeleted(row("a"));
    grid.markDeleted(row("b"));
    cluster->plain(bucket, password)->set("b", R"({"id":"b","name":"theirs","secret":1})");
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, true);
    EXPECT_EQ(r.conflicts, QStringList{"key b: another client changed it since it was read"});
    EXPECT_EQ(r.deleted, 1);
    EXPECT_TRUE(stored("a").is_null());
    EXPECT_EQ(stored("b")["name"], "theirs");
}

// What a document carries beside its JSON stays with it: the flags an SDK set
// (its JSON format flags) and, where the protocol can read it (the data
// port's GET_META; the proxy port's text protocol has no way to), its expiry.
TEST_P(CouchbasePosting, AChangedDocumentKeepsItsFlagsAndExpiry)
{
    constexpr uint32_t kSdkJsonFlags = 0x02000006;
    auto other = cluster->plain(bucket, password);
    other->set("session", R"({"id":"session","v":1})", kSdkJsonFlags, 3600);
    other->set("lasting", R"({"id":"lasting","v":1})", kSdkJsonFlags, 0);
    const auto before = other->meta("session");
    ASSERT_TRUE(before && before->expiry > 0);
    loadGrid();
    edit(row("session"), "v", QStringLiteral("2"));
    edit(row("lasting"), "v", QStringLiteral("2"));
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(stored("session")["v"], 2);
    for (const char *key : {"session", "lasting"}) {
        const auto after = other->meta(key);
        ASSERT_TRUE(after && !after->deleted) << key;
        EXPECT_EQ(after->flags, kSdkJsonFlags) << key;
        EXPECT_EQ(other->flags(key), kSdkJsonFlags) << key;
    }
    if (binary) {
        EXPECT_EQ(other->meta("session")->expiry, before->expiry) << "the same instant, not 0";
        EXPECT_EQ(other->meta("lasting")->expiry, 0u);
    }
}

// A document whose expiry time comes between the post's read and its write is
// gone as if another client had deleted it: named, not made again.
TEST_P(CouchbasePosting, ADocumentThatExpiresDuringThePostIsLeftGone)
{
    cluster->plain(bucket, password)->set("e", R"({"id":"e","v":1})", 0, 100);
    seed({{"f", R"({"id":"f","v":1})"}});
    loadGrid();
    edit(row("e"), "v", QStringLiteral("2"));
    edit(row("f"), "v", QStringLiteral("2"));
    int calls = 0;
    const CallRunner timePasses = [&](const std::function<void()> &work) {
        work();
        if (++calls == 1) cluster->hook("advance 200");
    };
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false, timePasses);
    EXPECT_FALSE(r.stopped) << r.error.toStdString();
    EXPECT_EQ(r.conflicts, QStringList{"key e: another client deleted it, or it expired"});
    EXPECT_TRUE(stored("e").is_null());
    EXPECT_EQ(stored("f")["v"], 2);
    EXPECT_EQ(grid.rowStatus(row("e")), "Changed");
}

TEST_P(CouchbasePosting, RowsWithoutKeyOrThatNeverReachedTheServer)
{
    seed({{"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("5"));
    GridRow *nameless = insert(QString(), "v", QStringLiteral("x"));
    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("A document without an \"id\" cannot be posted.")) << r.error.toStdString();
    EXPECT_EQ(stored("a")["v"], 1);  // nothing written
    EXPECT_EQ(grid.rowStatus(nameless), "Inserted");
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");

    // Added and deleted again before posting: nothing is sent for it, not even a delete.
    grid.setValue(nameless, col("id"), QStringLiteral("ghost"));
    grid.markDeleted(nameless);
    r = postCouchbaseChanges(grid, *writer, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.inserted + r.deleted, 0);
    EXPECT_EQ(r.changed, 1);
    EXPECT_TRUE(stored("ghost").is_null());
    EXPECT_EQ(grid.nodeCount(), 1);  // the ghost row is gone, the loaded row stays
}

TEST_P(CouchbasePosting, TheKeyOfAStoredDocumentIsNotChangedInPlace)
{
    seed({{"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "id", QStringLiteral("b"));
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Unable to change the \"id\" a of a stored document. Undo the change, or add the document as a "
                       "new one. Nothing was written.");
    EXPECT_TRUE(stored("b").is_null());
}

TEST_P(CouchbasePosting, ChangedRowsOfAQueryKeepWhatTheQueryDidNotShow)
{
    seed({{"a", R"({"id":"a","name":"x","secret":42})"}});
    loadGrid("function(doc, meta) { emit(meta.id, {name: doc.name}); }", true);
    ASSERT_EQ(col("secret"), -1);
    edit(row("a"), "name", QStringLiteral("y"));
    ASSERT_TRUE(postCouchbaseChanges(grid, *writer, true).ok);
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","name":"y","secret":42})"));
}

TEST_P(CouchbasePosting, DocumentsDeletedMeanwhileAreNamedAndTheRestIsWritten)
{
    seed({{"a", R"({"id":"a","v":1})"}, {"b", R"({"id":"b","v":1})"}, {"c", R"({"id":"c","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    grid.markDeleted(row("b"));
    edit(row("c"), "v", QStringLiteral("4"));
    writer->remove("a");
    writer->remove("b");
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    EXPECT_FALSE(r.stopped) << r.error.toStdString();
    EXPECT_EQ(r.conflicts, (QStringList{"key a: another client deleted it, or it expired",
                                        "key b: another client deleted it, or it expired"}));
    EXPECT_TRUE(stored("a").is_null());  // not made again by the change
    EXPECT_EQ(stored("c")["v"], 4);
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");
    EXPECT_EQ(r.error.section('\n', -1), "The other rows were posted: 0 inserted, 1 changed, 0 deleted.");
}

TEST_P(CouchbasePosting, AConnectionTheServerDroppedBeforeThePost)
{
    seed({{"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    // The server drops the connection the post is about to use.
    test::talk(cluster->dataPort(), "kelvara drop\r\n");
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false);
    if (GetParam()) {
        // A binary data connection found closed before the request is opened again: the post goes out on the new one.
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(grid.rowStatus(row("a")), "");
        EXPECT_EQ(stored("a")["v"], 2);
        return;
    }
    // On the proxy port the post stops and keeps every status.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("Data change error for the document with key a: ")) << r.error.toStdString();
    EXPECT_TRUE(r.error.endsWith("\nNothing was written.")) << r.error.toStdString();
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");
    test::talk(cluster->dataPort(), "kelvara reset\r\n");
    EXPECT_EQ(stored("a")["v"], 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, CouchbasePosting, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? std::string("BinarySasl") : std::string("ProxyPort"); });

// The data port's statuses that ask the client to come back later.
class CouchbaseBusyPosting : public CouchbasePosting {
protected:
    void TearDown() override { cluster->hook("reset"); }
    CouchbasePostWaits waits(bool go = true)
    {
        CouchbasePostWaits w;
        w.firstWait = std::chrono::milliseconds(1);
        w.wait = [this, go](std::chrono::milliseconds, const QString &text) {
            told << text;
            return go;
        };
        return w;
    }
    QStringList told;
};

TEST_P(CouchbaseBusyPosting, ABusyServerIsAskedAgainAndThePostSaysSoWhileItWaits)
{
    seed({{"a", R"({"id":"a","v":1})"}, {"b", R"({"id":"b","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    grid.markDeleted(row("b"));
    cluster->hook("fail 0x86 1 get");
    cluster->hook("fail 0x85 2 replace");
    cluster->hook("fail 0x82 1 delete");
    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false, {}, waits());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(stored("a")["v"], 2);
    EXPECT_TRUE(stored("b").is_null());
    EXPECT_EQ(told, (QStringList{
                        "Save Progress :: the server answered \"Temporary failure\" for the document with key a; "
                        "trying again in 0.001 s (attempt 2 of 11)",
                        "Save Progress :: the server answered \"Busy\" for the document with key a; trying again in "
                        "0.001 s (attempt 2 of 11)",
                        "Save Progress :: the server answered \"Busy\" for the document with key a; trying again in "
                        "0.001 s (attempt 3 of 11)",
                        "Save Progress :: the server answered \"Out of memory\" for the document with key b; trying "
                        "again in 0.001 s (attempt 2 of 11)"}));
}

// A server that will not tell a document's expiry (no GET_META: a memcached
// bucket, a user without the right to read metadata) gets no change: writing
// it could take the document's expiry away.
TEST_P(CouchbaseBusyPosting, AServerThatWillNotTellTheExpiryGetsNoChange)
{
    seed({{"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    cluster->hook("fail 0x81 1 get-meta");
    const CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false, {}, waits());
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "Data change error for the document with key a: the server would not tell the document's "
                       "expiry, which a change must keep (GET_META answered \"Unknown command\")\nNothing was written.");
    EXPECT_EQ(stored("a")["v"], 1);
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");
}

TEST_P(CouchbaseBusyPosting, AServerThatStaysBusyOrACancelledWaitStopsThePostWithNothingWritten)
{
    seed({{"a", R"({"id":"a","v":1})"}});
    loadGrid();
    edit(row("a"), "v", QStringLiteral("2"));
    cluster->hook("fail 0x86 11 replace");
    CouchbasePostResult r = postCouchbaseChanges(grid, *writer, false, {}, waits());
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "Data change error for the document with key a: the server still answered \"Temporary "
                       "failure\" after 11 attempts\nNothing was written.");
    EXPECT_EQ(told.size(), 10);
    cluster->hook("fail 0x85 1 replace");
    r = postCouchbaseChanges(grid, *writer, false, {}, waits(false));
    EXPECT_EQ(r.error, "Data change error for the document with key a: cancelled while waiting for the server, which "
                       "answered \"Busy\"\nNothing was written.");
    EXPECT_EQ(stored("a")["v"], 1);
    EXPECT_EQ(grid.rowStatus(row("a")), "Changed");
}

INSTANTIATE_TEST_SUITE_P(DataPort, CouchbaseBusyPosting, ::testing::Values(true),
                         [](const auto &) { return std::string("BinarySasl"); });

} // namespace
