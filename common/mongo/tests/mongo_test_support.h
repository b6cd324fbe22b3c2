#pragma once
// The MongoDB test server and connection texts shared by the tests of this library.
#include "common/mongo/mongo_client.h"
#include "tests/support/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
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

} // namespace kelvara::mongo::testing
