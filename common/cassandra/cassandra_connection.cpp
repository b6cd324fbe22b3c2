/*
 * Runs CQL over one Thrift channel and keeps enough of the session to rebuild it after the channel
 * breaks. Requests obtain the client through rawApi(), whose ensureReady() reopens a broken
 * channel, logs in and sets the keyspace again. receiveResult() does not, because its reply
 * belongs to the request already sent. keyspace_ is the keyspace to restore, while onKeyspace_
 * says whether the server is known to be on it. Prepared statements are kept under the id the
 * caller holds and carry the connection count they were last prepared at, which shows when they
 * need preparing again.
 */
#include "common/cassandra/cassandra_connection.h"

#include "common/cassandra/cql_result_reply.h"

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>

namespace kelvara {

using namespace apache::thrift;

namespace {

// "Unable to connect to the database host: host:port", and when the port
// refused a first connection, the likely cause.  A server that took the
// connection before and refuses it now has stopped: Thrift was on.
std::string connectFailure(const QString &host, int port, const std::exception &e, bool firstConnection)
{
    QString text = QStringLiteral("Unable to connect to the database host: %1:%2").arg(host).arg(port);
    if (firstConnection && thrift::connectionRefused(e))
        text += QStringLiteral(" Is Thrift enabled on the server (start_rpc: true in cassandra.yaml)?");
    return text.toStdString();
}

} // namespace

CassandraConnection::CassandraConnection() = default;

CassandraConnection::~CassandraConnection() { close(); }

// Starts a new session: login, keyspace and prepared statements of the previous one are forgotten,
// so none of them is replayed on another server. The encoding and the limits other than the two
// time-outs are kept.
void CassandraConnection::connect(const QString &host, int port, int timeoutMs)
{
    close();
    host_ = host.trimmed();
    port_ = port;
    limits_.connectTimeout = std::chrono::milliseconds(timeoutMs);
    limits_.receiveTimeout = std::chrono::milliseconds(timeoutMs);
    credentials_.reset();
    keyspace_.reset();
    onKeyspace_ = false;
    usePrepared_.clear();
    prepared_.clear();
    preparedByText_.clear();
    interrupts_ = 0;
    // The channel stays local until open() succeeds. After a failed connect channel_ is null, and
    // later calls report that the connection is not open.
    auto channel = std::make_unique<thrift::ThriftChannel>(host_.toStdString(), port, limits_);
    channel->setServerFrameLimit({15 * 1024 * 1024, "a Cassandra server", "thrift_framed_transport_size_in_mb"});
    try {
        channel->open();
    } catch (const std::exception &e) {
        throw CassandraError(connectFailure(host_, port, e, true));
    }
    channel_ = std::move(channel);
    client_ = std::make_unique<cql::CassandraClient>(channel_->protocol());
}

// The credentials are kept only after the server accepted them, so a refused pair is not sent
// again on a reconnect.
void CassandraConnection::login(const QString &user, const QString &password)
{
    cql::AuthenticationRequest req;
    req.credentials["username"] = encoding_.encode(user.trimmed());
    req.credentials["password"] = encoding_.encode(password.trimmed());
    rawApi().login(req);
    credentials_ = std::make_pair(user, password);
}

void CassandraConnection::close()
{
    {
        std::lock_guard lock(sideMutex_);
        side_.reset();
    }
    onKeyspace_ = false;
    // The client was built on the channel's protocol, so it goes before the channel.
    client_.reset();
    channel_.reset();
}

bool CassandraConnection::isOpen() const { return channel_ && channel_->isOpen(); }

void CassandraConnection::setLimits(const thrift::ThriftLimits &limits)
{
    // Stored as well as applied, so that a schema connection opened later gets the same limits.
    limits_ = limits;
    if (channel_) channel_->setLimits(limits);
    std::lock_guard lock(sideMutex_);
    if (side_) side_->setLimits(limits);
}

thrift::CallOutcome CassandraConnection::lastOutcome() const
{
    // Without a channel the answer is NotSent. Read the outcome of a call before close(), which
    // discards the channel and the outcome with it.
    return channel_ ? channel_->lastOutcome() : thrift::CallOutcome::NotSent;
}

void CassandraConnection::interrupt() noexcept
{
    // Counted before the calls are broken off, so a routine woken by its failed call already sees
    // the changed number.
    ++interrupts_;
    if (channel_) channel_->interrupt();
    std::lock_guard lock(sideMutex_);
    if (side_) side_->interrupt();
}

CassandraConnection *CassandraConnection::schemaConnection()
{
    if (!side_) {
        if (!channel_) return nullptr;
        auto side = std::make_unique<CassandraConnection>();
        // Set before the login below, which encodes the user and password with it.
        side->encoding_ = encoding_;
        try {
            // connect() uses one value for both time-outs; setLimits() then puts the full limits
            // of this connection in place.
            side->connect(host_, port_, int(limits_.connectTimeout.count()));
            side->setLimits(limits_);
            if (credentials_) side->login(credentials_->first, credentials_->second);
        } catch (const std::exception &) {
            return nullptr; // tried again at the next use
        }
        // The connection is handed over only once it is open and logged in, and under the lock,
        // because interrupt() may look at side_ from another thread at this moment.
        std::lock_guard lock(sideMutex_);
        side_ = std::move(side);
    }
    side_->encoding_ = encoding_;
    side_->protocolVersion_ = protocolVersion_;
    return side_.get();
}

void CassandraConnection::ensureReady()
{
    if (!channel_) throw CassandraError("The Cassandra connection is not open.");
    // Nothing is done while the channel works or while a restore is under way.
    if (restoring_ || !channel_->broken()) return;
    try {
        channel_->reopen();
    } catch (const std::exception &e) {
        // A cancel passes through unchanged, so that it is not reported as a failed connection.
        if (thrift::callCancelled(e)) throw;
        // Reported as the connection failing, like the call that broke it.
        throw transport::TTransportException(transport::TTransportException::NOT_OPEN, connectFailure(host_, port_, e, false));
    }
    // The old client belongs to the connection that broke, so a new one is built on the reopened
    // channel. The raised count marks every earlier prepared statement as out of date.
    client_ = std::make_unique<cql::CassandraClient>(channel_->protocol());
    ++connections_;
    // The new connection is the old session only once it logged in and chose the keyspace again.
    restoring_ = true;
    try {
        if (credentials_) {
            cql::AuthenticationRequest req;
            req.credentials["username"] = encoding_.encode(credentials_->first.trimmed());
            req.credentials["password"] = encoding_.encode(credentials_->second.trimmed());
            // Calls client_ directly, since rawApi() would come back into this method.
            client_->login(req);
        }
        onKeyspace_ = false;
        if (keyspace_) {
            try {
                client_->set_keyspace(encoding_.encode(*keyspace_));
                onKeyspace_ = true;
            } catch (const cql::InvalidRequestException &) {
                // The server has no such keyspace now (restarted without it,
                // or it was dropped): the session goes on without one, so a
                // call that names its keyspace (making that one again among
                // them) goes through, and one that sets it hears it is gone.
                keyspace_.reset();
            }
        }
    } catch (...) {
        // When the login or another step fails, the half restored channel is closed, and the
        // caller whose request began the reconnect gets the exception.
        restoring_ = false;
        channel_->close();
        throw;
    }
    restoring_ = false;
}

cql::CassandraClient &CassandraConnection::rawApi()
{
    ensureReady();
    return *client_;
}

// keyspace_ changes only when the server agrees. If the session is on "a" and the switch to "b" is
// refused, keyspace_ stays "a" with onKeyspace_ false, so the next useKeyspace("a") asks the
// server again.
void CassandraConnection::setKeyspace(const QString &keyspace)
{
    cql::CassandraClient &api = rawApi();
    // A call that broke off leaves the session's keyspace in doubt.
    onKeyspace_ = false;
    api.set_keyspace(encoding_.encode(keyspace));
    keyspace_ = keyspace;
    onKeyspace_ = true;
}

bool CassandraConnection::useKeyspace(const QString &keyspace)
{
    // Must come before the comparison, as a reconnect can change both keyspace_ and onKeyspace_.
    rawApi(); // a broken connection is made anew on its keyspace first
    if (onKeyspace_ && keyspace_ == keyspace) return false;
    setKeyspace(keyspace);
    return true;
}

cql::CqlResult CassandraConnection::execute(const QString &statement, int consistencyLevel)
{
    cql::CqlResult result;
    execute(statement, consistencyLevel, result);
    return result;
}

void CassandraConnection::execute(const QString &statement, int consistencyLevel, cql::CqlResult &into, CqlRowSink *sink)
{
    sendExecute(statement, consistencyLevel);
    receiveResult(into, sink);
}

// The reply has to be fetched with receiveResult() before another request goes out on this
// connection.
void CassandraConnection::sendExecute(const QString &statement, int consistencyLevel)
{
    cql::CassandraClient &api = rawApi();
    // Cleared before sending, so the doubt remains even if the reply never arrives. The cost of a
    // needless doubt is one more set_keyspace call.
    if (cqlMaySwitchKeyspace(statement)) onKeyspace_ = false;
    api.send_execute_cql3_query(encoding_.encode(statement), cql::Compression::NONE,
                                static_cast<cql::ConsistencyLevel::type>(consistencyLevel));
}

void CassandraConnection::receiveResult(cql::CqlResult &into, CqlRowSink *sink)
{
    // Uses client_ as it stands. Going through rawApi() could open a fresh connection, on which
    // the awaited reply would never come.
    if (!client_) throw CassandraError("The Cassandra connection is not open.");
    readCqlResultReply(*client_->getInputProtocol(), "execute_cql3_query", into, sink);
}

cql::CqlPreparedResult CassandraConnection::prepare(const QString &statement)
{
    cql::CqlPreparedResult result;
    const std::string text = encoding_.encode(statement);
    rawApi().prepare_cql3_query(result, text, cql::Compression::NONE);
    // Preparing a USE statement does not switch the keyspace, but running it does, so its id is
    // noted for executePrepared().
    if (cqlMaySwitchKeyspace(statement)) usePrepared_.push_back(result.itemId);
    rememberPrepared(text, result.itemId);
    return result;
}

cql::CqlResult CassandraConnection::executePrepared(int32_t itemId, const std::vector<std::string> &values,
                                                   int consistencyLevel)
{
    cql::CqlResult result;
    executePrepared(itemId, values, consistencyLevel, result);
    return result;
}

void CassandraConnection::executePrepared(int32_t itemId, const std::vector<std::string> &values, int consistencyLevel,
                                          cql::CqlResult &into, CqlRowSink *sink)
{
    // One attempt, from the request to the end of its reply. rawApi() comes first, so that
    // currentPreparedId() compares with the connection actually in use.
    const auto run = [&] {
        cql::CassandraClient &api = rawApi();
        if (std::find(usePrepared_.begin(), usePrepared_.end(), itemId) != usePrepared_.end()) onKeyspace_ = false;
        api.send_execute_prepared_cql3_query(currentPreparedId(itemId), values,
                                             static_cast<cql::ConsistencyLevel::type>(consistencyLevel));
        readCqlResultReply(*api.getInputProtocol(), "execute_prepared_cql3_query", into, sink);
    };
    try {
        run();
        return;
    } catch (const cql::InvalidRequestException &e) {
        // Forgotten on a connection that stayed up (a restart between two
        // calls, an evicted cache): nothing ran.
        if (!isForgottenPreparedStatement(e.why) || !prepareAgain(itemId)) throw;
    }
    // The second and last attempt. It stands outside the try block, so a statement reported as not
    // found again raises the error instead of looping.
    run();
}

void CassandraConnection::rememberPrepared(const std::string &text, int32_t itemId)
{
    // One entry per statement text: a statement prepared again replaces its older id.
    int32_t &latest = preparedByText_[text];
    if (latest != itemId) prepared_.erase(latest);
    latest = itemId;
    // The keyspace is recorded only when it is certain. Without one, prepareAgain() has nothing to
    // compare and does not refuse on that ground.
    prepared_[itemId] = Prepared{text, itemId, connections_, onKeyspace_ ? keyspace_ : std::nullopt};
}

// Changes only the record's id and connection. The map key stays the id the caller holds, so the
// caller notices nothing.
bool CassandraConnection::prepareAgain(int32_t itemId)
{
    const auto it = prepared_.find(itemId);
    if (it == prepared_.end()) return false;
    // A reconnect here may change the session's keyspace, so the client is fetched before the
    // keyspace is compared.
    cql::CassandraClient &api = rawApi();
    // A statement prepared on a keyspace may name its tables without one: it
    // means what it meant only on that keyspace.  (Prepared on none, it names
    // its keyspace, or the server would not have taken it.)
    const std::optional<QString> keyspace = onKeyspace_ ? keyspace_ : std::nullopt;
    // A statement prepared on "shop" is refused once a USE has run, because onKeyspace_ is then
    // false and the known keyspace empty. The caller then gets the server's original error.
    if (it->second.keyspace && it->second.keyspace != keyspace) return false;
    cql::CqlPreparedResult again;
    api.prepare_cql3_query(again, it->second.text, cql::Compression::NONE);
    it->second.id = again.itemId;
    it->second.connection = connections_;
    return true;
}

// Say the caller holds id 12 and the connection was remade, so connections_ went from 0 to 1. The
// statement is prepared again, the server answers 40, and the record keeps 40 with connection 1.
// Later calls with 12 send 40 without preparing again. An id with no record is sent as it is.
int32_t CassandraConnection::currentPreparedId(int32_t itemId)
{
    const auto it = prepared_.find(itemId);
    if (it == prepared_.end()) return itemId;
    if (it->second.connection == connections_) return it->second.id;
    cql::CqlPreparedResult again;
    client_->prepare_cql3_query(again, it->second.text, cql::Compression::NONE);
    it->second.id = again.itemId;
    it->second.connection = connections_;
    return again.itemId;
}

// Looks for "use" as a whole word. "USE shop" matches at 0; in "SELECT user FROM t" the find at 7
// is followed by "r" and does not count. A quoted 'use' matches too, which only makes the answer
// more cautious.
bool cqlMaySwitchKeyspace(const QString &statement)
{
    auto word = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    for (qsizetype at = statement.indexOf(QLatin1String("use"), 0, Qt::CaseInsensitive); at >= 0;
         at = statement.indexOf(QLatin1String("use"), at + 1, Qt::CaseInsensitive)) {
        const bool startsWord = at == 0 || !word(statement.at(at - 1));
        const bool endsWord = at + 3 >= statement.size() || !word(statement.at(at + 3));
        if (startsWord && endsWord) return true;
    }
    return false;
}

// Both parts of the message must match, since a true answer makes executePrepared() send the
// statement a second time. Other invalid requests go to the caller unchanged.
bool isForgottenPreparedStatement(const std::string &why)
{
    const QString text = QString::fromStdString(why);
    return text.startsWith(QLatin1String("Prepared query with ID "), Qt::CaseInsensitive) &&
           text.contains(QLatin1String(" not found"));
}

// Tests the type of the exception, taking the server's own words from why where they are used and
// fixed sentences for the rest. Anything not listed, CassandraError among them, ends at what(),
// read as UTF-8.
QString cassandraErrorText(const std::exception &e)
{
    if (auto *ire = dynamic_cast<const cql::InvalidRequestException *>(&e)) {
        QString why = QString::fromStdString(ire->why);
        // "ANY ConsistencyLevel is only supported for writes" (and EACH_QUORUM before 3.0).
        if (why.contains(QLatin1String("ConsistencyLevel is only supported for writes")))
            why += QStringLiteral(" Choose another \"Read Consistency Level\" in the database's configuration (its "
                                  "\"Configure\" button in the database tree).");
        return why;
    }
    if (auto *ae = dynamic_cast<const cql::AuthenticationException *>(&e))
        return QString::fromStdString(ae->why);
    if (auto *ze = dynamic_cast<const cql::AuthorizationException *>(&e))
        return QString::fromStdString(ze->why);
    if (dynamic_cast<const cql::UnavailableException *>(&e))
        return QStringLiteral("Cassandra server is unavailable.");
    if (dynamic_cast<const cql::TimedOutException *>(&e))
        return QStringLiteral("Cassandra request timed out.");
    if (dynamic_cast<const cql::SchemaDisagreementException *>(&e))
        return QStringLiteral("Cassandra schema versions disagree.");
    if (dynamic_cast<const transport::TTransportException *>(&e))
        return QStringLiteral("The connection to the Cassandra server failed: ") + QString::fromUtf8(e.what());
    if (dynamic_cast<const protocol::TProtocolException *>(&e))
        return QStringLiteral("The reply of the Cassandra server could not be read: ") + QString::fromUtf8(e.what());
    return QString::fromUtf8(e.what());
}

} // namespace kelvara
