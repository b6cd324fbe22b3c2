#pragma once
// Thin RAII classes over libmongoc: a client (with read preference and
// authentication), a database, a collection and a cursor, passing the common
// BsonDocument.  Every failure of the driver becomes a MongoError with the
// server's code, except a write's write-concern error: the write took effect,
// and its result says that the server did not confirm it.
#include "common/core/bson_document.h"

#include <bson/bson.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _mongoc_client_t mongoc_client_t;
typedef struct _mongoc_database_t mongoc_database_t;
typedef struct _mongoc_collection_t mongoc_collection_t;
typedef struct _mongoc_cursor_t mongoc_cursor_t;

namespace kelvara::mongo {

// A failed driver or server call: the server's error code (0 when none) and message.
using MongoError = kelvara::BsonError;
// The driver classes take and give the program's one document class.
using kelvara::BsonDocument;

class MongoCursor;
class MongoCollection;
class MongoDatabase;

// Connection options of one registered MongoDB database.
struct ConnectOptions {
    std::string host = "127.0.0.1";
    int port = 27017;
    std::string user;        // empty: no authentication
    std::string password;
    std::string mechanism;   // e.g. "SCRAM-SHA-1"; empty lets the driver choose
    std::string authDb;      // empty: "admin"
    std::string readPreference; // "primary", "primaryPreferred", "secondary", "secondaryPreferred", "nearest"
    int timeoutMs = 10000;   // server selection and connect
    int socketTimeoutMs = 0; // one reply may take this long; 0 keeps the driver's default (5 minutes)
    int heartbeatMs = 0;     // how often the driver checks the server again; 0 keeps its default (60 s)
};

// One driver client (a mongoc_client_t) with its sockets; shared by the
// client and every database, collection and cursor made from it, and torn
// down once the last of them goes, its sockets closed first (mongo_client.cpp).
struct DriverClient;

// One client connection.  Not copyable; move-only.
//
// The GUI thread never waits on the server through it: making it, renewing
// it (reconnect, renewIfStale) and destroying it send nothing and wait for
// nothing.  A driver client's own teardown would end its server sessions, a
// round trip to a server that may not answer; its sockets are closed before
// it, so the teardown sends nothing and the server ends idle sessions itself.
class MongoClient {
public:
    // Makes the client; nothing is sent until the first command.
    // Throws MongoError for options the driver refuses.
    explicit MongoClient(const ConnectOptions &options);
    MongoClient(MongoClient &&) noexcept;
    MongoClient &operator=(MongoClient &&) noexcept;
    MongoClient(const MongoClient &) = delete;
    MongoClient &operator=(const MongoClient &) = delete;
    ~MongoClient();

    // Reaches the server and, with credentials, logs in; throws MongoError on failure
    // (an unreachable server, a refused login: the driver's message and code).
    void connect();
    // Starts over with a new driver client on the same options and read
    // preference; the next call connects anew.  Databases, collections and
    // cursors made before keep the old one until they go.
    void reconnect();
    // From any thread (the Cancel of a window's progress dialog): every call
    // of this client that waits on the server ends at once with a network
    // error (isUnreachable), and so does every call after it, until the client
    // is renewed (renewIfStale, reconnect).  A call cut off stops there: it
    // does not go on over a new connection to a silent server.
    void interrupt();
    // The next call needs a new driver client: interrupt() was called, or the
    // driver's check of the server failed (the driver would then skip that
    // server for a few seconds: "No servers yet eligible for rescan").
    bool stale() const;
    // reconnect() when stale().  Cheap: call it before each operation (on the
    // GUI thread, before the wait), not from a call that Cancel may interrupt.
    void renewIfStale();

    const ConnectOptions &options() const { return options_; }
    // The read preference mode name in force ("primary" by default).
    std::string readPreferenceName() const;
    void setReadPreference(const std::string &mode);

    MongoDatabase database(const std::string &name);
    std::vector<std::string> databaseNames();
    // Runs a command on a database and returns the reply, also a reply with "ok" 0
    // (callers judge it with getCommandError); throws only when no reply came.
    BsonDocument runCommand(const std::string &db, const bson_t *command);
    // The server's version text from buildInfo.
    std::string serverVersion();

    mongoc_client_t *raw() const;

private:
    friend class MongoDatabase;
    friend class MongoCollection;
    std::shared_ptr<DriverClient> driver() const;
    std::shared_ptr<DriverClient> makeDriver() const;

    ConnectOptions options_;
    struct State;
    std::unique_ptr<State> state_;
};

class MongoDatabase {
public:
    MongoDatabase(MongoClient &client, const std::string &name);
    MongoDatabase(MongoDatabase &&) noexcept;
    MongoDatabase(const MongoDatabase &) = delete;
    MongoDatabase &operator=(const MongoDatabase &) = delete;
    ~MongoDatabase();

    const std::string &name() const { return name_; }
    MongoClient &client() const { return *client_; }
    MongoCollection collection(const std::string &name);
    std::vector<std::string> collectionNames();
    // As MongoClient::runCommand on this database.
    BsonDocument runCommand(const bson_t *command);
    // Runs a command and throws MongoError when the reply is not ok.
    BsonDocument runCommandChecked(const bson_t *command);
    void drop();

private:
    MongoClient *client_;
    std::shared_ptr<DriverClient> driver_;
    std::string name_;
    mongoc_database_t *db_ = nullptr;
};

// The server made a write but could not confirm it to its write concern (a
// replica set whose members did not acknowledge it in time, a primary that
// stepped down): the server's code (64: time-out) and message.
struct WriteConcernError {
    uint32_t code = 0;
    std::string message;
};

// Result of a write.
struct WriteResult {
    int64_t matched = 0;
    int64_t modified = 0;
    int64_t deleted = 0;
    int64_t upserted = 0;
    // Set when the write took effect but was not confirmed: sending it again
    // would write it twice (an insert meets its own _id).
    std::optional<WriteConcernError> unconfirmed;
};

class MongoCollection {
public:
    MongoCollection(MongoClient &client, const std::string &db, const std::string &name);
    MongoCollection(MongoCollection &&) noexcept;
    MongoCollection(const MongoCollection &) = delete;
    MongoCollection &operator=(const MongoCollection &) = delete;
    ~MongoCollection();

    const std::string &name() const { return name_; }
    // Writes throw MongoError with the server's code (11000 for a duplicate key);
    // a write-concern error is the result's unconfirmed instead.
    WriteResult insert(const bson_t *doc);
    // One command for all documents (sent as a document sequence); ordered: stops at the first error.
    WriteResult insertMany(const std::vector<BsonDocument> &docs, bool ordered = true);
    // opts: more options of the write (a collation); may be null.
    WriteResult updateOne(const bson_t *filter, const bson_t *update, bool upsert = false, const bson_t *opts = nullptr);
    WriteResult updateMany(const bson_t *filter, const bson_t *update);
    WriteResult replaceOne(const bson_t *filter, const bson_t *replacement, bool upsert = false);
    WriteResult deleteOne(const bson_t *filter, const bson_t *opts = nullptr);
    WriteResult deleteMany(const bson_t *filter);
    // opts: the find options document (sort, projection, skip, limit, batchSize); may be null.
    MongoCursor find(const bson_t *filter, const bson_t *opts = nullptr);
    // The collection's indexes, one document each.
    MongoCursor findIndexes();
    std::optional<BsonDocument> findOne(const bson_t *filter, const bson_t *opts = nullptr);
    int64_t count(const bson_t *filter);
    // The number of documents in the collection by the count command, which a
    // server answers from the collection's own figure instead of reading every
    // document.
    int64_t estimatedCount();
    void drop();
    mongoc_collection_t *raw() const { return coll_; }

private:
    friend class MongoDatabase;
    MongoCollection(std::shared_ptr<DriverClient> driver, const std::string &db, const std::string &name);
    std::shared_ptr<DriverClient> driver_;
    std::string name_;
    mongoc_collection_t *coll_ = nullptr;
};

class MongoCursor {
public:
    // owner: what the cursor's driver client lives in (kept alive with it).
    explicit MongoCursor(mongoc_cursor_t *cursor, std::shared_ptr<DriverClient> owner = {})
        : owner_(std::move(owner)), cursor_(cursor)
    {
    }
    MongoCursor(MongoCursor &&o) noexcept : owner_(std::move(o.owner_)), cursor_(o.cursor_) { o.cursor_ = nullptr; }
    MongoCursor(const MongoCursor &) = delete;
    MongoCursor &operator=(const MongoCursor &) = delete;
    ~MongoCursor();

    // The next document (valid until the next call), or null at the end.
    // Throws MongoError when the cursor failed.
    const bson_t *next();
    std::vector<BsonDocument> all();
    // Documents per reply of the requests still to come (0: the server's own choice).
    void setBatchSize(uint32_t documents);
    // The server still holds the cursor: destroying it sends killCursors.
    bool openOnServer() const;

private:
    std::shared_ptr<DriverClient> owner_;
    mongoc_cursor_t *cursor_;
};

// True when the failure is that no server could be reached (refused, gone,
// timed out), not that a server refused the request.
bool isUnreachable(const MongoError &e);

// Command result error text: empty when the command succeeded; otherwise
// "Error Code: " code CR "Error Message: " errmsg.
std::string getCommandError(const bson_t *reply);
// True when a document is a failed command's reply: it has "ok" and
// getCommandError finds an error in it.
bool isFailedCommandReply(const bson_t *value);

} // namespace kelvara::mongo
