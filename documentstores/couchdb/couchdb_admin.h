#pragma once
// Database administration of the CouchDB window: create, drop, clear (drop
// and create again under the same name) and compact, each with its checks,
// question and closing message through the prompt.
#include "common/http/http_client.h"
#include "documentstores/couchdb/couchdb_query.h"

#include <QString>
#include <QStringList>

namespace kelvara {

class CouchDBAdmin {
public:
    // Every request goes through run (see CallRunner); the boxes come where the command runs.
    explicit CouchDBAdmin(HttpClient &client, CallRunner run = {}) : client_(client), run_(std::move(run)) {}

    // Creates the typed name (trimmed) unless it is blank or listed already in
    // any letter case; true when the server created it (the caller lists it).
    bool createDatabase(const QString &typedName, const QStringList &listed);
    // Asks, checks the database, deletes it; true when it is gone.
    bool dropDatabase(const QString &database);
    // Checks, reads the database's information (refuses while a compaction
    // runs), asks, reads the database's security object, deletes and creates
    // the database again with the shards, replicas and partitioning its
    // information reported (q, n, partitioned) and writes the security object
    // back; true when an empty database of that name stands.  A failed
    // creation is tried again before the user is told that the database no
    // longer exists; one the server refuses with those parameters is made
    // without them.  What the new database lacks of the old one (read back
    // from the server) is said in the closing message, and so is a server that
    // reports no shards.  Where the security object could not be written
    // back, the error shows its text so the user can restore it.
    bool clearDatabase(const QString &database);
    // Checks, refuses while a compaction runs, asks, asks the server to compact.
    bool compactDatabase(const QString &database);

    // Tries of the creation that follows a clear's deletion.
    static constexpr int kRecreateAttempts = 3;

private:
    bool check(const QString &database);
    bool compactionRunning(const QString &database);
    // One request under the hourglass, through run_.
    QString request(const std::function<QString()> &send);

    HttpClient &client_;
    CallRunner run_;
};

} // namespace kelvara
