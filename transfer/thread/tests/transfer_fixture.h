#pragma once
// The test servers of the transfer tests, each started once per test binary
// on first use, the connection configurations that name them, and helpers that
// seed and read back each kind of database and run one transfer to its end.
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/connection_config.h"
#include "common/core/password_codec.h"
#include "common/hbase/hbase_client.h"
#include "common/http/http_client.h"
#include "common/http/tests/http_peers.h"
#include "common/http/tests/test_printers.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "tests/peers/hbase/hbase_peer_fixture.h"
#include "tests/support/plain_couchbase_client.h"
#include "transfer/thread/load_thread.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvara::transfertest {

using Json = nlohmann::ordered_json;

// The servers, started on first use and stopped when the binary ends.
mongo::testing::MongoPeer &mongoPeer();
test::CouchDbPeer &couchPeer();
// The Couchbase test server as a cluster of two nodes (two data ports, 64
// vbuckets split between them): bucket "sasl" (SASL password "secret", binary
// protocol) and bucket "plain" on a proxy port of its own (text protocol); both
// start empty.  The bucket "default" holds "cb1" {"n":1,"name":"Ann"} and "cb2"
// {"n":2,"id":"other","tags":["x","y"]}.
test::CouchbasePeer &couchbasePeer();
int couchbaseDataPort(); // the first node's
std::vector<int> couchbaseDataPorts();
int couchbaseProxyPort();
inline constexpr int kCouchbaseVBuckets = 64;
// A plain client of a bucket that hashes keys as Couchbase clients do (apart from Kelvara's).
std::unique_ptr<test::PlainCouchbaseClient> plainCouchbase(const QString &bucket, const QString &password);
test::CassandraPeer &cassandraPeer();
test::HBasePeer &hbasePeer();

// A side on each server; the object's container is the MongoDB database or
// Cassandra keyspace, or the object's kind label.
TransferSide mongoSide(const QString &db, const QString &collection, const QString &user = {},
                       const QString &password = {});
TransferSide couchSide(const QString &db, int port = 0, const QString &protocol = QStringLiteral("http"));
// peer: another Couchbase test server than the shared one; user: the registered database's login.
TransferSide couchbaseSide(const QString &bucket, const test::CouchbasePeer *peer = nullptr, const QString &user = {},
                           const QString &password = {});
// port: another Cassandra or HBase test server than the shared one.
TransferSide cassandraSide(const QString &keyspace, const QString &table, int port = 0);
TransferSide hbaseSide(const QString &table, int port = 0);
TransferSide fileSide(const QString &path);

// A job with the mapping rows given as (target, source) pairs; applyFilter is on when rows are given.
TransferJob makeJob(const TransferSide &source, const TransferSide &target,
                    const std::vector<std::pair<QString, QString>> &rows = {});

// Seeding and reading back.  Names are made unique per test by the callers.
void seedMongo(const QString &db, const QString &collection, const std::vector<std::string> &extendedJson);
std::vector<Json> mongoDocs(const QString &db, const QString &collection); // sorted by the "n" field when present
std::vector<BsonDocument> mongoBson(const QString &db, const QString &collection);
void makeCouchDatabase(const QString &db, const std::vector<Json> &docs = {});
std::vector<Json> couchDocs(const QString &db); // without "_id" and "_rev", sorted by "n" when present
std::unique_ptr<HttpClient> couchClient();
void seedCouchbase(const QString &bucket, const std::vector<std::pair<QString, Json>> &docs);
std::vector<std::pair<QString, Json>> couchbaseDocs(const QString &bucket); // key and value, sorted by key
std::unique_ptr<CassandraConnection> cassandraConnection(const QString &keyspace = {});
void cassandraExecute(const QString &keyspace, const QStringList &statements);
std::vector<Json> cassandraRows(const QString &keyspace, const QString &table); // column texts, sorted by the first
void makeHBaseTable(const QString &table, const QStringList &families);
void putHBaseCell(const QString &table, const std::string &row, const std::string &column, const std::string &value);
// Row key -> column -> value, in row order.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> hbaseRows(const QString &table);

// A JSON value from its text.
inline Json j(const char *text) { return Json::parse(text); }

// The member names of a JSON object, in order.
std::vector<std::string> jsonKeys(const Json &object);

// A unique lower-case name for this test (databases, tables, buckets' documents).
QString testName(const QString &suffix = {});

struct TransferRun {
    LoadThread::Counters counters;
    QStringList log;      // one entry per logged text
    QString discard;      // the discard file's text
    QString discardPath;  // the discard file itself, a JSON document file
    QString logText() const { return log.join(QLatin1Char('\n')); }
    // The documents of the discard file, read as a transfer's source reads them.
    std::vector<Json> discardedDocuments() const;
};

// Runs the job to its end with a discard file of its own.
TransferRun runTransfer(const TransferJob &job, bool batches = true);
// Starts the job with a discard file of its own; finishRun collects what it did.
std::unique_ptr<LoadThread> startTransfer(const TransferJob &job, QString &discardPath, bool batches = true);
TransferRun finishRun(LoadThread &thread, const QString &discardPath);

// The index of the first entry that starts with prefix, -1 when none does.
qsizetype indexStartingWith(const QStringList &entries, const QString &prefix);

// A JSON document file of the given objects, one after another.
QString writeJsonFile(const std::vector<Json> &objects);
QString writeJsonText(const std::string &text);

} // namespace kelvara::transfertest
