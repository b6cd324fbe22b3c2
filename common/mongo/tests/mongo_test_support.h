#pragma once
// The MongoDB test server and connection texts shared by the tests of this library.
#include "common/mongo/mongo_client.h"
#include "tests/support/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::mongo::testing {

// tests/peers/mongo/server.js on a free port of 127.0.0.1, stopped with the object.
class MongoPeer {
public:
    explicit MongoPeer(const std::vector<std::string> &extraArgs = {})
    {
        port = kelvara::test::freePort();
        std::vector<std::string> args{kelvara::test::sourceDir() + "/tests/peers/mongo/server.js", "--port",
                                      std::to_string(port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        process.startAndWaitForPort(kelvara::test::nodeExecutable(), args, port);
    }
    ConnectOptions options(const std::string &user = {}, const std::string &password = {},
                           const std::string &mechanism = {}) const
    {
        ConnectOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.user = user;
        o.password = password;
        o.mechanism = mechanism;
        o.timeoutMs = 10000; // a busy machine may be slow to answer; refusals come at once
        return o;
    }
    // A connConfig text with the password stored as given (no codec).
    QString connConfig(const QString &database, const QString &user = {}, const QString &password = {},
                       const QString &mechanism = {}, const QString &authdb = {}, const QString &readpref = {}) const
    {
        QJsonObject o;
        o.insert("host", "127.0.0.1");
        o.insert("port", port);
        o.insert("database", database);
        o.insert("user", user);
        o.insert("password", password);
        o.insert("mechanism", mechanism);
        o.insert("authdb", authdb);
        o.insert("readpref", readpref);
        o.insert("alias", "");
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    int port = 0;
    kelvara::test::ChildProcess process;
};

inline BsonDocument json(const std::string &extendedJson) { return BsonDocument::fromJson(extendedJson); }

// Writes a document by the insert command itself: the driver's insert refuses
// names with dots or a leading "$", which a server keeps.
inline void insertAsIs(MongoClient &client, const std::string &db, const std::string &collection, const std::string &extendedJson)
{
    BsonDocument docs = BsonDocument::newArray();
    docs.append(json(extendedJson));
    BsonDocument insert;
    insert.putString("insert", collection);
    insert.put("documents", docs);
    client.database(db).runCommandChecked(insert.get());
}

// From now on the test server writes what the named commands ask and answers
// them with a write-concern error (code 64, as a replica set whose members did
// not confirm the write in time): the next times ones, or all when times is 0.
inline void failWithWriteConcernError(MongoClient &client, const std::vector<std::string> &commands, int times = 0)
{
    std::string names;
    for (const std::string &c : commands) names += (names.empty() ? "\"" : ", \"") + c + "\"";
    const std::string mode = times > 0 ? R"({"times": )" + std::to_string(times) + "}" : R"("alwaysOn")";
    const BsonDocument reply = client.runCommand(
        "admin", json(R"({"configureFailPoint": "failCommand", "mode": )" + mode + R"(, "data": {"failCommands": [)" + names +
                      R"(], "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}})")
                     .get());
    const std::string error = getCommandError(reply.get());
    if (!error.empty()) throw std::runtime_error("configureFailPoint: " + error);
}

// How many operations of a kind the server has received (its serverStatus
// "opcounters": "insert" counts documents, "update" and "delete" statements).
inline int64_t receivedOperations(MongoClient &client, const char *kind)
{
    const BsonDocument status = client.runCommand("admin", json(R"({"serverStatus": 1})").get());
    bson_iter_t it, counter;
    if (!bson_iter_init_find(&it, status.get(), "opcounters") || !bson_iter_recurse(&it, &counter) || !bson_iter_find(&counter, kind))
        throw std::runtime_error(std::string("serverStatus has no opcounters.") + kind);
    return bson_iter_as_int64(&counter);
}

} // namespace kelvara::mongo::testing
