/*
 * Wraps libmongoc handles in move-only classes and turns driver failures into MongoError. A client
 * keeps its current DriverClient behind a mutex; databases and collections copy that shared
 * pointer when made, and pass it on to their cursors, so each handle stays on its own driver
 * client after reconnect() swaps in a new one. interrupt() closes the sockets from another thread
 * and leaves the driver client stale, and renewIfStale() replaces it before the next operation.
 * Writes go through settle(), which tells a failed write from an unconfirmed one, while
 * runCommand() hands back even a refused command's reply.
 */
#include "common/mongo/mongo_client.h"

#include "common/mongo/mongo_stream.h"

#include <mongoc/mongoc.h>

#include <atomic>
#include <mutex>

namespace kelvara::mongo {

namespace {

// Has to run before the first other driver call, so the MongoClient constructor calls it ahead of
// makeDriver(). call_once makes a second thread that builds a client wait until mongoc_init() has
// finished.
void ensureDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_init();
        // The driver logs to stderr by default; its failures reach callers as exceptions.
        mongoc_log_set_handler(nullptr, nullptr);
    });
}

// Matches exact, case-sensitive names: "Primary" throws, and so does an empty mode, which is why
// makeDriver() tests for empty first.
mongoc_read_mode_t readModeOf(const std::string &mode)
{
    if (mode == "primary") return MONGOC_READ_PRIMARY;
    if (mode == "primaryPreferred") return MONGOC_READ_PRIMARY_PREFERRED;
    if (mode == "secondary") return MONGOC_READ_SECONDARY;
    if (mode == "secondaryPreferred") return MONGOC_READ_SECONDARY_PREFERRED;
    if (mode == "nearest") return MONGOC_READ_NEAREST;
    throw MongoError(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "Unknown read preference mode: " + mode);
}

// A count the reply lacks stays 0, so one reader serves updates, replacements and deletes: a reply
// with only "deletedCount": 3 gives deleted 3 and the rest 0.
WriteResult readWriteReply(const bson_t *reply)
{
    WriteResult r;
    bson_iter_t it;
    if (bson_iter_init_find(&it, reply, "matchedCount")) r.matched = bson_iter_as_int64(&it);
    if (bson_iter_init_find(&it, reply, "modifiedCount")) r.modified = bson_iter_as_int64(&it);
    if (bson_iter_init_find(&it, reply, "deletedCount")) r.deleted = bson_iter_as_int64(&it);
    if (bson_iter_init_find(&it, reply, "upsertedCount")) r.upserted = bson_iter_as_int64(&it);
    return r;
}

// A write whose only error is its write concern's took effect (the driver
// gives write errors first): the result says it is not confirmed.  Any other
// failure is thrown.
void settle(bool ok, const bson_error_t &err, WriteResult &r)
{
    if (ok) return;
    if (err.domain != MONGOC_ERROR_WRITE_CONCERN) throw MongoError(err);
    // Counts already read into r stay as they are, so an unconfirmed update still reports what it
    // changed.
    r.unconfirmed = WriteConcernError{err.code, err.message};
}

} // namespace

// ---------------------------------------------------------------- driver clients

// One mongoc_client_t with the sockets it was made with.
struct DriverClient {
    // Null until makeDriver() stores the client, so retireDriver() tests it.
    mongoc_client_t *client = nullptr;
    // Outlives the client, whose streams wait on it.
    std::unique_ptr<StreamInterrupter> streams = std::make_unique<StreamInterrupter>();
    // Set by interrupt() and not cleared again: stale() stays true until reconnect() puts a new
    // DriverClient in place. Atomic because the two may run on different threads.
    std::atomic<bool> interrupted{false};
    // Set by the driver's heartbeat-failed event: its check of the server failed.
    std::atomic<bool> checkFailed{false};
};

namespace {

// The driver ends a client's server sessions on the way out, a round trip that
// would wait on the thread letting the last handle go (the GUI thread, when a
// window lets a client go) for a server that may not answer, and that waited
// for good once the server was gone; the server ends idle sessions by itself,
// so the sockets are closed first and the teardown sends nothing.
void retireDriver(DriverClient *d)
{
    d->streams->close();
    if (d->client) mongoc_client_destroy(d->client);
    // Deleted last, because the stream initiator and the heartbeat callback hold plain pointers
    // into d for as long as the client exists.
    delete d;
}

BsonDocument runCommandOn(mongoc_client_t *client, const std::string &db, const bson_t *command);

// The context is the DriverClient that makeDriver() registered with the callbacks. Only a flag is
// set here; the replacement is made later by renewIfStale(), not inside the driver's callback.
void heartbeatFailed(const mongoc_apm_server_heartbeat_failed_t *event)
{
    static_cast<DriverClient *>(mongoc_apm_server_heartbeat_failed_get_context(event))->checkFailed = true;
}

} // namespace

// ---------------------------------------------------------------- MongoClient

struct MongoClient::State {
    // Guards the pointer alone, not the calls made on the driver client. It sits in a
    // heap-allocated State because a mutex cannot be moved, while MongoClient can.
    mutable std::mutex lock;
    std::shared_ptr<DriverClient> driver;
};

MongoClient::MongoClient(const ConnectOptions &options) : options_(options), state_(std::make_unique<State>())
{
    ensureDriver();
    state_->driver = makeDriver();
}

// Builds a complete driver client from options_ for both the constructor and reconnect(). A
// setting changed later must therefore be stored in options_ to survive a reconnect, as
// setReadPreference() does.
std::shared_ptr<DriverClient> MongoClient::makeDriver() const
{
    const ConnectOptions &options = options_;
    // An unknown mode is refused before anything is made.
    const mongoc_read_mode_t mode = options.readPreference.empty() ? MONGOC_READ_PRIMARY : readModeOf(options.readPreference);
    mongoc_uri_t *uri = mongoc_uri_new_for_host_port(options.host.c_str(), static_cast<uint16_t>(options.port));
    if (!uri) throw MongoError(MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG,
                               "Invalid MongoDB host or port: " + options.host + ":" + std::to_string(options.port));
    // One limit serves both choosing a server and opening a socket.
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, options.timeoutMs);
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, options.timeoutMs);
    if (options.socketTimeoutMs > 0) mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, options.socketTimeoutMs);
    if (options.heartbeatMs > 0) mongoc_uri_set_option_as_int32(uri, MONGOC_URI_HEARTBEATFREQUENCYMS, options.heartbeatMs);
    // Server selection gives up after one failed scan instead of scanning again until the
    // selection time-out runs out.
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_SERVERSELECTIONTRYONCE, true);
    // A read or write the user cancelled (interrupt()) ends there: the driver
    // would otherwise send it again over a new connection to the silent server.
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYREADS, false);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYWRITES, false);
    // Both must be filled in: with a user but no password, the name, auth source and mechanism are
    // all left out and the client connects without logging in.
    if (!options.user.empty() && !options.password.empty()) {
        mongoc_uri_set_username(uri, options.user.c_str());
        mongoc_uri_set_password(uri, options.password.c_str());
        mongoc_uri_set_auth_source(uri, options.authDb.empty() ? "admin" : options.authDb.c_str());
        if (!options.mechanism.empty()) mongoc_uri_set_auth_mechanism(uri, options.mechanism.c_str());
    }
    // No I/O here: a single-threaded driver client connects at its first call.
    mongoc_client_t *client = mongoc_client_new_from_uri(uri);
    // The client keeps its own copy of the URI, and freeing it here covers the failure below too.
    mongoc_uri_destroy(uri);
    if (!client) throw MongoError(MONGOC_ERROR_CLIENT, 0, "Unable to create the MongoDB client for " + options.host);
    // Once the client is stored in d, the shared pointer owns it with retireDriver as deleter, so
    // a later throw and the release of the last handle take the same teardown path.
    std::shared_ptr<DriverClient> d(new DriverClient, retireDriver);
    d->client = client;
    // Version 2 reports server errors in the MONGOC_ERROR_SERVER domain with the server's own
    // code, the same domain runCommandChecked() throws.
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    // Our own sockets, which interrupt() can wake from another thread.
    mongoc_client_set_stream_initiator(client, &StreamInterrupter::initiate, d->streams.get());
    mongoc_client_set_appname(client, "Kelvara");
    mongoc_apm_callbacks_t *callbacks = mongoc_apm_callbacks_new();
    mongoc_apm_set_server_heartbeat_failed_cb(callbacks, heartbeatFailed);
    // The driver gets d as a plain pointer, since a shared one would let the client keep itself
    // alive. It copies the callbacks, so they can be destroyed at once.
    mongoc_client_set_apm_callbacks(client, callbacks, d.get());
    mongoc_apm_callbacks_destroy(callbacks);
    if (!options.readPreference.empty()) {
        mongoc_read_prefs_t *rp = mongoc_read_prefs_new(mode);
        mongoc_client_set_read_prefs(client, rp);
        mongoc_read_prefs_destroy(rp);
    }
    return d;
}

// Returns a copy so that the driver client outlives a reconnect() on another thread: hold it in a
// local for the whole call. A moved-from client has no state_ and throws.
std::shared_ptr<DriverClient> MongoClient::driver() const
{
    if (!state_) throw MongoError(MONGOC_ERROR_CLIENT, 0, "The MongoDB client was moved away");
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->driver;
}

// The pointer does not keep the driver client alive: after reconnect() it is valid only while a
// database, collection, cursor or other handle still holds the old one.
mongoc_client_t *MongoClient::raw() const { return driver()->client; }

void MongoClient::interrupt()
{
    if (!state_) return;
    const std::shared_ptr<DriverClient> d = driver();
    // Marked before the sockets close, so a thread whose call fails because of the close already
    // finds stale() true.
    d->interrupted = true;
    d->streams->close();
}

bool MongoClient::stale() const
{
    // A moved-from client counts as not stale, so renewIfStale() leaves it alone.
    if (!state_) return false;
    const std::shared_ptr<DriverClient> d = driver();
    return d->interrupted || d->checkFailed;
}

void MongoClient::reconnect()
{
    if (!state_) return;
    // Made before the lock is taken, so if makeDriver() throws, the old driver client stays in
    // place. After the swap fresh holds the old one; being declared before the guard, it is
    // released after the mutex is unlocked, and a teardown does not hold up driver().
    std::shared_ptr<DriverClient> fresh = makeDriver();
    std::lock_guard<std::mutex> g(state_->lock);
    // The old one is torn down once its last database, collection or cursor is gone.
    state_->driver.swap(fresh);
}

void MongoClient::renewIfStale()
{
    if (stale()) reconnect();
}

// The source is left with a null state_: interrupt(), stale() and reconnect() do nothing on it,
// and calls that need the driver throw from driver().
MongoClient::MongoClient(MongoClient &&o) noexcept : options_(std::move(o.options_)), state_(std::move(o.state_)) {}

MongoClient &MongoClient::operator=(MongoClient &&o) noexcept
{
    if (this != &o) {
        options_ = std::move(o.options_);
        state_ = std::move(o.state_);
    }
    return *this;
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
MongoClient::~MongoClient() = default;

void MongoClient::connect()
{
    // The driver client connects lazily, so a ping forces it to open the connection and, with
    // credentials, to log in.
    bson_t *ping = BCON_NEW("ping", BCON_INT32(1));
    bson_t reply;
    bson_error_t err;
    const std::string db = options_.authDb.empty() ? "admin" : options_.authDb;
    const std::shared_ptr<DriverClient> d = driver();
    const bool ok = mongoc_client_command_simple(d->client, db.c_str(), ping, nullptr, &reply, &err);
    bson_destroy(ping);
    // The driver initialises reply on failure too, so it is destroyed before ok is tested.
    bson_destroy(&reply);
    if (!ok) throw MongoError(err);
}

std::string MongoClient::readPreferenceName() const
{
    const mongoc_read_prefs_t *rp = mongoc_client_get_read_prefs(driver()->client);
    switch (rp ? mongoc_read_prefs_get_mode(rp) : MONGOC_READ_PRIMARY) {
    case MONGOC_READ_PRIMARY_PREFERRED: return "primaryPreferred";
    case MONGOC_READ_SECONDARY: return "secondary";
    case MONGOC_READ_SECONDARY_PREFERRED: return "secondaryPreferred";
    case MONGOC_READ_NEAREST: return "nearest";
    default: return "primary";
    }
}

void MongoClient::setReadPreference(const std::string &mode)
{
    // An unknown mode throws here, before the driver client or options_ has changed.
    mongoc_read_prefs_t *rp = mongoc_read_prefs_new(readModeOf(mode));
    mongoc_client_set_read_prefs(driver()->client, rp);
    mongoc_read_prefs_destroy(rp);
    // Stored so that makeDriver() applies the same mode after a reconnect().
    options_.readPreference = mode;
}

MongoDatabase MongoClient::database(const std::string &name)
{
    return MongoDatabase(*this, name);
}

std::vector<std::string> MongoClient::databaseNames()
{
    bson_error_t err;
    const std::shared_ptr<DriverClient> d = driver();
    char **names = mongoc_client_get_database_names_with_opts(d->client, nullptr, &err);
    if (!names) throw MongoError(err);
    std::vector<std::string> out;
    // The array ends with a null pointer; bson_strfreev then frees both the strings and the array.
    for (char **p = names; *p; ++p) out.emplace_back(*p);
    bson_strfreev(names);
    return out;
}

BsonDocument MongoClient::runCommand(const std::string &db, const bson_t *command)
{
    // Held until the command returns, so a reconnect() meanwhile cannot destroy the client in use.
    const std::shared_ptr<DriverClient> d = driver();
    return runCommandOn(d->client, db, command);
}

namespace {
BsonDocument runCommandOn(mongoc_client_t *client, const std::string &db, const bson_t *command)
{
    bson_t reply;
    bson_error_t err;
    const bool ok = mongoc_client_command_simple(client, db.c_str(), command, nullptr, &reply, &err);
    // A server that answered gives a reply document even for a failed command.
    if (!ok && bson_empty(&reply)) {
        bson_destroy(&reply);
        throw MongoError(err);
    }
    // Reached for refused commands as well: a reply of {"ok": 0, "errmsg": "x"} is returned
    // although ok is false, and runCommandChecked() or getCommandError() makes an error of it.
    BsonDocument out(&reply);
    bson_destroy(&reply);
    return out;
}
} // namespace

std::string MongoClient::serverVersion()
{
    bson_t *cmd = BCON_NEW("buildInfo", BCON_INT32(1));
    BsonDocument reply = runCommand("admin", cmd);
    bson_destroy(cmd);
    // A reply without "version", such as a refusal, gives an empty string instead of an exception.
    return reply.stringField("version").value_or(std::string());
}

// ---------------------------------------------------------------- MongoDatabase

MongoDatabase::MongoDatabase(MongoClient &client, const std::string &name)
    : client_(&client), driver_(client.driver()), name_(name), db_(mongoc_client_get_database(driver_->client, name.c_str()))
{
}

// Nulling the source's db_ leaves one owner to destroy the handle. client_ stays a plain pointer,
// so the MongoClient must outlive the use of client().
MongoDatabase::MongoDatabase(MongoDatabase &&o) noexcept
    : client_(o.client_), driver_(o.driver_), name_(std::move(o.name_)), db_(o.db_)
{
    o.db_ = nullptr;
}

MongoDatabase::~MongoDatabase()
{
    // Runs before the members are destroyed, so driver_ still keeps the client alive that db_
    // belongs to.
    if (db_) mongoc_database_destroy(db_);
}

MongoCollection MongoDatabase::collection(const std::string &name)
{
    // Passes on this database's driver client, not the MongoClient's current one, so both stay on
    // the same connection after a reconnect().
    return MongoCollection(driver_, name_, name);
}

std::vector<std::string> MongoDatabase::collectionNames()
{
    bson_error_t err;
    char **names = mongoc_database_get_collection_names_with_opts(db_, nullptr, &err);
    if (!names) throw MongoError(err);
    std::vector<std::string> out;
    for (char **p = names; *p; ++p) out.emplace_back(*p);
    bson_strfreev(names);
    return out;
}

BsonDocument MongoDatabase::runCommand(const bson_t *command)
{
    return runCommandOn(driver_->client, name_, command);
}

BsonDocument MongoDatabase::runCommandChecked(const bson_t *command)
{
    BsonDocument reply = runCommand(command);
    bson_iter_t it;
    // Read as a double, so 1 and 1.0 both pass. A reply without "ok" counts as failed here,
    // whereas getCommandError() lets it pass if it has no "errmsg" either.
    const bool ok = bson_iter_init_find(&it, reply.get(), "ok") && bson_iter_as_double(&it) == 1.0;
    if (!ok) {
        // With neither field present the error carries code 0 and "command failed".
        throw MongoError(MONGOC_ERROR_SERVER, static_cast<uint32_t>(reply.intField("code").value_or(0)),
                         reply.stringField("errmsg").value_or("command failed"));
    }
    return reply;
}

void MongoDatabase::drop()
{
    bson_error_t err;
    if (!mongoc_database_drop_with_opts(db_, nullptr, &err)) throw MongoError(err);
}

// ---------------------------------------------------------------- MongoCollection

MongoCollection::MongoCollection(MongoClient &client, const std::string &db, const std::string &name)
    : MongoCollection(client.driver(), db, name)
{
}

// driver_ is declared before coll_ and so is initialised first; the collection handle is then
// taken from driver_, as the parameter has been moved from.
MongoCollection::MongoCollection(std::shared_ptr<DriverClient> driver, const std::string &db, const std::string &name)
    : driver_(std::move(driver)), name_(name), coll_(mongoc_client_get_collection(driver_->client, db.c_str(), name.c_str()))
{
}

MongoCollection::MongoCollection(MongoCollection &&o) noexcept
    : driver_(o.driver_), name_(std::move(o.name_)), coll_(o.coll_)
{
    o.coll_ = nullptr;
}

MongoCollection::~MongoCollection()
{
    if (coll_) mongoc_collection_destroy(coll_);
}

WriteResult MongoCollection::insert(const bson_t *doc)
{
    bson_error_t err;
    WriteResult r;
    // err is passed by reference, so settle() sees what the insert wrote into it. No reply is
    // requested, and the counts in r stay 0 even on success.
    settle(mongoc_collection_insert_one(coll_, doc, nullptr, nullptr, &err), err, r);
    return r;
}

WriteResult MongoCollection::insertMany(const std::vector<BsonDocument> &docs, bool ordered)
{
    WriteResult r;
    // Nothing is sent for an empty list; the result has zero counts and no error.
    if (docs.empty()) return r;
    // bson_t carries an alignment attribute that templates drop; keep plain pointers.
    std::vector<const void *> ptrs;
    // The pointers borrow from docs, which must stay unchanged until the driver call returns.
    ptrs.reserve(docs.size());
    for (const BsonDocument &d : docs) ptrs.push_back(d.get());
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_BOOL(&opts, "ordered", ordered);
    bson_error_t err;
    const bool ok = mongoc_collection_insert_many(coll_, reinterpret_cast<const bson_t **>(ptrs.data()), ptrs.size(), &opts, nullptr, &err);
    bson_destroy(&opts);
    settle(ok, err, r);
    return r;
}

WriteResult MongoCollection::updateOne(const bson_t *filter, const bson_t *update, bool upsert, const bson_t *more)
{
    bson_t opts = BSON_INITIALIZER, reply;
    if (more) bson_concat(&opts, more);
    // Appended after the caller's options without replacing a key of the same name, so more should
    // not carry its own "upsert" when upsert is true.
    if (upsert) BSON_APPEND_BOOL(&opts, "upsert", true);
    bson_error_t err;
    const bool ok = mongoc_collection_update_one(coll_, filter, update, &opts, &reply, &err);
    bson_destroy(&opts);
    // The counts are read before settle() may throw, so the reply is freed on both paths and an
    // unconfirmed update keeps its counts.
    WriteResult r = readWriteReply(&reply);
    bson_destroy(&reply);
    settle(ok, err, r);
    return r;
}

WriteResult MongoCollection::updateMany(const bson_t *filter, const bson_t *update)
{
    bson_t reply;
    bson_error_t err;
    const bool ok = mongoc_collection_update_many(coll_, filter, update, nullptr, &reply, &err);
    WriteResult r = readWriteReply(&reply);
    bson_destroy(&reply);
    settle(ok, err, r);
    return r;
}

WriteResult MongoCollection::replaceOne(const bson_t *filter, const bson_t *replacement, bool upsert)
{
    bson_t opts = BSON_INITIALIZER, reply;
    if (upsert) BSON_APPEND_BOOL(&opts, "upsert", true);
    bson_error_t err;
    const bool ok = mongoc_collection_replace_one(coll_, filter, replacement, &opts, &reply, &err);
    bson_destroy(&opts);
    WriteResult r = readWriteReply(&reply);
    bson_destroy(&reply);
    settle(ok, err, r);
    return r;
}

WriteResult MongoCollection::deleteOne(const bson_t *filter, const bson_t *opts)
{
    bson_t reply;
    bson_error_t err;
    const bool ok = mongoc_collection_delete_one(coll_, filter, opts, &reply, &err);
    WriteResult r = readWriteReply(&reply);
    bson_destroy(&reply);
    settle(ok, err, r);
    return r;
}

WriteResult MongoCollection::deleteMany(const bson_t *filter)
{
    bson_t reply;
    bson_error_t err;
    const bool ok = mongoc_collection_delete_many(coll_, filter, nullptr, &reply, &err);
    WriteResult r = readWriteReply(&reply);
    bson_destroy(&reply);
    settle(ok, err, r);
    return r;
}

MongoCursor MongoCollection::find(const bson_t *filter, const bson_t *opts)
{
    // The driver returns a cursor even for bad options; the error comes out of the first next().
    // Passing driver_ lets the cursor outlive this collection.
    return MongoCursor(mongoc_collection_find_with_opts(coll_, filter, opts, nullptr), driver_);
}

MongoCursor MongoCollection::findIndexes()
{
    return MongoCursor(mongoc_collection_find_indexes_with_opts(coll_, nullptr), driver_);
}

std::optional<BsonDocument> MongoCollection::findOne(const bson_t *filter, const bson_t *opts)
{
    bson_t o = BSON_INITIALIZER;
    // The caller's "limit" is dropped so that the key appears once: {"sort": s, "limit": 5}
    // becomes {"sort": s, "limit": 1}. The NULL ends the list of excluded keys.
    if (opts) bson_copy_to_excluding_noinit(opts, &o, "limit", NULL);
    BSON_APPEND_INT64(&o, "limit", 1);
    MongoCursor c = find(filter, &o);
    // The cursor has its own copy of the options, so they can go before the first next() sends the
    // query.
    bson_destroy(&o);
    const bson_t *d = c.next();
    if (!d) return std::nullopt;
    // d belongs to the cursor, so the result is built from it before c is destroyed.
    return BsonDocument(d);
}

int64_t MongoCollection::count(const bson_t *filter)
{
    bson_error_t err;
    const int64_t n = mongoc_collection_count_documents(coll_, filter, nullptr, nullptr, nullptr, &err);
    // The driver signals failure with -1; 0 is a valid count.
    if (n < 0) throw MongoError(err);
    return n;
}

int64_t MongoCollection::estimatedCount()
{
    bson_error_t err;
    const int64_t n = mongoc_collection_estimated_document_count(coll_, nullptr, nullptr, nullptr, &err);
    if (n < 0) throw MongoError(err);
    return n;
}

void MongoCollection::drop()
{
    bson_error_t err;
    if (!mongoc_collection_drop_with_opts(coll_, nullptr, &err)) throw MongoError(err);
}

// ---------------------------------------------------------------- MongoCursor

MongoCursor::~MongoCursor()
{
    if (cursor_) mongoc_cursor_destroy(cursor_);
}

const bson_t *MongoCursor::next()
{
    const bson_t *doc = nullptr;
    // False means either the end or a failure, and only mongoc_cursor_error tells them apart.
    // Without that check a broken connection would look like a complete result.
    if (mongoc_cursor_next(cursor_, &doc)) return doc;
    bson_error_t err;
    if (mongoc_cursor_error(cursor_, &err)) throw MongoError(err);
    return nullptr;
}

void MongoCursor::setBatchSize(uint32_t documents) { mongoc_cursor_set_batch_size(cursor_, documents); }

// The id is 0 before the first reply and again once the server has handed over its last batch.
bool MongoCursor::openOnServer() const { return cursor_ && mongoc_cursor_get_id(cursor_) != 0; }

// Collects only what next() has not yet returned. A failure midway throws, and the documents
// gathered so far are lost.
std::vector<BsonDocument> MongoCursor::all()
{
    std::vector<BsonDocument> out;
    while (const bson_t *d = next()) out.emplace_back(d);
    return out;
}

// ---------------------------------------------------------------- command errors

bool isUnreachable(const MongoError &e)
{
    return e.domain() == MONGOC_ERROR_SERVER_SELECTION || e.domain() == MONGOC_ERROR_STREAM;
}

std::string getCommandError(const bson_t *reply)
{
    bson_iter_t it;
    const bool hasOk = bson_iter_init_find(&it, reply, "ok");
    // A reply with "ok": 1 succeeds even if it also has an "errmsg".
    if (hasOk && bson_iter_as_int64(&it) == 1) return {};
    std::string msg;
    if (bson_iter_init_find(&it, reply, "errmsg") && BSON_ITER_HOLDS_UTF8(&it)) {
        uint32_t len = 0;
        const char *text = bson_iter_utf8(&it, &len);
        msg.assign(text, len);
    }
    // A reply without "ok" that names no error is not a command reply we can judge; "ok": 0 always
    // is a refusal, even when the server gave no message.
    if (msg.empty()) {
        if (!hasOk) return {};
        msg = "The server refused the command without giving a reason.";
    }
    std::string code;
    bson_iter_t c;
    // The code stays blank when absent: {"ok": 0, "code": 59, "errmsg": "no such command"} gives
    // "Error Code: 59", a carriage return and "Error Message: no such command", while {"ok": 0}
    // gives an empty code and the fallback text.
    if (bson_iter_init_find(&c, reply, "code") && BSON_ITER_HOLDS_NUMBER(&c)) code = std::to_string(bson_iter_as_int64(&c));
    return "Error Code: " + code + "\rError Message: " + msg;
}

bool isFailedCommandReply(const bson_t *value)
{
    bson_iter_t it;
    // Requiring "ok" keeps a stored document such as {"errmsg": "x"} from passing as a failed
    // reply, though getCommandError() alone would report it.
    return bson_iter_init_find(&it, value, "ok") && !getCommandError(value).empty();
}

} // namespace kelvara::mongo
