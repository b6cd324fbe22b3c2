#pragma once
// One pouchdb-server per test binary, a client on it, a fresh database per
// test (named after the test), and plain HTTP reads that check what the
// server holds without going through the code under test.
#include "common/core/prompt.h"
#include "common/http/http_client.h"
#include "common/http/tests/http_peers.h"

#include <QColor>
#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvara::test {

using Json = nlohmann::ordered_json;

// A square PNG picture of one colour.
QByteArray pngBytes(const QColor &colour, int size = 16);

class CouchDbTest : public ::testing::Test {
public:
    // One server for the whole test binary, stopped when it exits.
    static CouchDbPeer &server();

protected:
    void SetUp() override { client.setUrl(server().url()); }

    // A fresh database named after the test (lower case) and the suffix, holding docs.
    QString makeDatabase(const Json &docs = Json::array(), const QString &suffix = {});
    // Direct requests, outside the code under test.
    Json get(const QString &path) const;
    QByteArray getBytes(const QString &path) const;
    Json send(HttpMethod method, const QString &path, const QByteArray &body = {},
              const QString &contentType = QStringLiteral("application/json")) const;
    // The database's documents (design documents left out), by _all_docs.
    Json documents(const QString &db) const;
    // Stores an attachment with a plain request (names as the server knows
    // them); returns the new revision.
    QString putAttachment(const QString &db, const QString &id, const QString &name, const QByteArray &bytes,
                          const QString &contentType) const;

    HttpClient client;
    ScopedScriptedPrompt prompt;
};

} // namespace kelvara::test
