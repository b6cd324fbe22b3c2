/*
 * Turns a document key into the cluster node that must serve it and runs the request there. Each
 * public request wraps a client call in a lambda for keyed, which hashes the key, looks up the
 * owner, has open connect and log in that node, and sends. A sign that the map is out of date
 * leads to one reread and a second attempt. The last outcome stays in failure_ and error_, and the
 * login way that worked is shared by the nodes. LogIn must come before Auth, which needs the
 * client it made. nodesMutex_ guards against an Abort from another thread.
 */
#include "common/couchbase/vbucket_router.h"

#include <array>

namespace kelvara {

namespace {

// The status by which a node says the vbucket is not its own; keyed takes it as a sign of an
// outdated map.
constexpr uint16_t kNotMyVBucket = 7;

// The CRC-32 of zlib and Ethernet (reflected polynomial 0xEDB88320).
constexpr std::array<uint32_t, 256> crcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Eight shifts work one byte through the polynomial, so the hash can take a byte at a
        // time. Entry 0x80, for example, shifts down to 1 in seven steps, and the eighth makes it
        // 0xEDB88320.
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = crcTable();

// "host:port" (an IPv6 host in brackets); false when it is not one.
bool splitHostPort(const QString &text, QString &host, int &port)
{
    // The last colon separates the port, so "[::1]:11210" splits into "[::1]" and 11210. A result
    // of -1 (no colon) or 0 (nothing before it) is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    port = text.mid(colon + 1).toInt(&ok);
    host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Tested after the brackets are gone, so "[]:11210" is refused as well. host and port have
    // been written by now even when this is false; use them only on true.
    return ok && port > 0 && port <= 65535 && !host.isEmpty();
}

} // namespace

uint16_t couchbaseVBucketOf(const QByteArray &key, int count)
{
    // Guards the modulo below against a zero divisor.
    if (count <= 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : key)
        crc = kCrcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    // For the key "123456789" the CRC is 0xCBF43926; its upper half 0xCBF4 masked to 15 bits is
    // 0x4BF4, or 19444, and modulo 1024 that is vbucket 1012. The masked value is at most 32767,
    // so the cast loses nothing.
    return static_cast<uint16_t>(((crc >> 16) & 0x7FFF) % static_cast<uint32_t>(count));
}

VBucketRouter::VBucketRouter(const QString &host, int port, const QString &bucket, const QString &password,
                             std::optional<CouchbaseVBucketMap> map, CouchbaseMapReader reread)
    : bucket_(bucket), password_(password), map_(std::move(map)), reread_(std::move(reread))
{
    // Done in the body because node uses nodesMutex_ and nodes_, which are declared after
    // fallback_ and so are constructed later. Nothing is connected yet.
    fallback_ = node(host, port);
}

VBucketRouter::~VBucketRouter() = default;

// Returns the first problem found. keyed relies on these checks: it indexes the active and server
// lists without testing bounds and ignores the result of splitHostPort.
QString VBucketRouter::mapProblem(const CouchbaseVBucketMap &map)
{
    const QString what = QStringLiteral("The bucket's vBucketServerMap ");
    if (map.hashAlgorithm.compare(QLatin1String("CRC"), Qt::CaseInsensitive) != 0)
        return what + QStringLiteral("hashes keys with \"%1\", not CRC: where a key belongs cannot be told, so nothing "
                                     "is written.")
                          .arg(map.hashAlgorithm);
    if (map.active.empty())
        return what + QStringLiteral("has no vbuckets.");
    // A request names its vbucket in 16 bits.
    if (map.active.size() > 65536)
        return what + QStringLiteral("has %1 vbuckets, more than a request can name.").arg(map.active.size());
    if (map.servers.isEmpty())
        return what + QStringLiteral("names no server.");
    // One bad entry refuses the whole map, even if that server owns no vbucket.
    for (const QString &s : map.servers) {
        QString host;
        int port = 0;
        if (!splitHostPort(s, host, port))
            return what + QStringLiteral("names the server \"%1\", which is no host:port.").arg(s);
    }
    // With three servers an index of 3 is refused. A negative index passes: it marks a vbucket
    // without an active copy, which keyed reports for the keys concerned only.
    for (std::size_t vb = 0; vb < map.active.size(); ++vb)
        if (map.active[vb] >= map.servers.size())
            return what + QStringLiteral("gives vbucket %1 to server %2 of a list of %3.")
                              .arg(vb)
                              .arg(map.active[vb])
                              .arg(map.servers.size());
    return {};
}

QString VBucketRouter::problem() const { return map_ ? mapProblem(*map_) : QString(); }

// Nodes are matched by the exact host text and port, so two spellings of one host make two nodes.
// The pointer stays valid as the list grows, since the vector holds pointers to the nodes.
VBucketRouter::Node *VBucketRouter::node(const QString &host, int port)
{
    for (const auto &n : nodes_)
        if (n->port == port && n->host == host)
            return n.get();
    auto made = std::make_unique<Node>();
    made->host = host;
    made->port = port;
    // Growing the vector may move its storage while Abort walks it from another thread, so the
    // insertion is locked.
    const std::lock_guard lock(nodesMutex_);
    nodes_.push_back(std::move(made));
    return nodes_.back().get();
}

bool VBucketRouter::firstHostPort(QString &host, int &port) const
{
    if (!map_) {
        host = fallback_->host;
        port = fallback_->port;
        return true;
    }
    // Active entries of -1, 2, 0 give server 2. If no vbucket has an active copy, index 0 stands
    // and the first server is taken.
    int index = 0;
    for (const int owner : map_->active)
        if (owner >= 0) {
            index = owner;
            break;
        }
    return splitHostPort(map_->servers.value(index), host, port);
}

// Worked out from the current map each time, so once keyed has replaced the map this may be
// another node than the one LogIn connected. Callers check problem first, which is why the result
// of firstHostPort is ignored.
VBucketRouter::Node *VBucketRouter::firstNode()
{
    QString host;
    int port = 0;
    firstHostPort(host, port);
    return map_ ? node(host, port) : fallback_;
}

QString VBucketRouter::firstServer() const
{
    QString host;
    int port = 0;
    firstHostPort(host, port);
    return host + QLatin1Char(':') + QString::number(port);
}

void VBucketRouter::setReceiveTimeout(int ms)
{
    // Kept for the clients clientOf makes later; the loop below updates those that exist.
    receiveTimeout_ = ms;
    const std::lock_guard lock(nodesMutex_);
    for (const auto &n : nodes_)
        if (n->client)
            n->client->setReceiveTimeout(ms);
}

void VBucketRouter::takeFailure(const Tcouchbaseclient &client)
{
    failure_ = client.LastFailure();
    error_ = client.LastError();
}

Tcouchbaseclient &VBucketRouter::clientOf(Node &n)
{
    if (!n.client) {
        auto client = std::make_unique<Tcouchbaseclient>();
        // The entry's values as they are: a password is never read as server-list text.
        client->AddServer(n.host, n.port, bucket_, password_);
        client->setConnectTimeout(connectTimeout_);
        client->setReceiveTimeout(receiveTimeout_);
        // The abort flag is tested and the client stored under the one lock Abort also takes.
        // Either Abort finds the client in its walk, or the flag is seen here; otherwise a client
        // made during an Abort could go on waiting.
        const std::lock_guard lock(nodesMutex_);
        if (aborted_)
            client->Abort();
        n.client = std::move(client);
    }
    return *n.client;
}

void VBucketRouter::setUserLogin(const QString &user, const QString &password)
{
    user_ = user;
    userPassword_ = password;
}

uint16_t VBucketRouter::authenticate(Tcouchbaseclient &client)
{
    // After a failed Auth, Failure::None means that the server answered and refused; any other
    // value means the connection failed.
    auto refusedNow = [&] { return client.LastFailure() == Tcouchbaseclient::Failure::None; };
    if (way_ != Way::User) {
        if (client.Auth()) {
            way_ = Way::Bucket;
            return 0;
        }
        // A broken connection says nothing about the password, so neither the user is tried nor a
        // refusal recorded.
        if (!refusedNow())
            return Tcouchbaseclient::kNoServer;
        bucketRefusal_ = Tcouchbaseclient::kAuthError;
        // The cluster's other nodes took the bucket's password: the user is no way in either.
        if (way_ == Way::Bucket || user_.isEmpty())
            return bucketRefusal_;
    }
    // Reached when the user's login worked before, or when the bucket's was refused with no way
    // settled yet. If this fails too, way_ stays as it was and a node tried while it is Unknown
    // goes through both ways again.
    const uint16_t status = client.AuthAsUser(user_, userPassword_, bucket_);
    if (status == 0)
        way_ = Way::User;
    else if (status != Tcouchbaseclient::kNoServer)
        userRefusal_ = status;
    return status;
}

Tcouchbaseclient *VBucketRouter::open(Node &n, uint16_t *status)
{
    clientOf(n);
    if (n.authenticated)
        return n.client.get(); // it logs in and authenticates again by itself after a failure
    if (!n.client->LogIn()) {
        takeFailure(*n.client);
        if (status)
            *status = Tcouchbaseclient::kNoServer;
        return nullptr;
    }
    const uint16_t auth = authenticate(*n.client);
    n.authenticated = auth == 0;
    // Must come before the refusal is written below, because it overwrites failure_ and error_
    // with the client's own.
    takeFailure(*n.client);
    if (!n.authenticated) {
        // The node's refusal is the login's, never the status of the request, which was not sent.
        if (auth != Tcouchbaseclient::kNoServer) {
            failure_ = Tcouchbaseclient::Failure::LoginRefused;
            error_ = n.client->LoginRefusal() + QStringLiteral("; the request was not sent.");
        }
        // A login refused with kKeyNotFound, passed on as it is, would read as a missing document.
        if (status)
            *status = Tcouchbaseclient::kNoServer;
        return nullptr;
    }
    return n.client.get();
}

// Only connects; the node counts as authenticated once Auth or open has logged it in.
bool VBucketRouter::LogIn()
{
    failure_ = Tcouchbaseclient::Failure::None;
    error_.clear();
    if (const QString p = problem(); !p.isEmpty()) {
        failure_ = Tcouchbaseclient::Failure::NotSent;
        error_ = p;
        return false;
    }
    Tcouchbaseclient &client = clientOf(*firstNode());
    const bool ok = client.LogIn();
    takeFailure(client);
    return ok;
}

bool VBucketRouter::Auth()
{
    if (!problem().isEmpty())
        return false;
    Node *n = firstNode();
    // No client means LogIn has not been called for this node.
    if (!n->client)
        return false;
    if (!n->authenticated) {
        n->authenticated = authenticate(*n->client) == 0;
        takeFailure(*n->client);
    }
    return n->authenticated;
}

QString VBucketRouter::authenticationError() const
{
    QString text = QStringLiteral("Error performing SASL authentication for the bucket ") + bucket_;
    if (userRefusal_ == 0)
        return text + QStringLiteral(". On Couchbase Server 5.0 and later a bucket has no password of its own: "
                                     "register the database with a user that has data access to the bucket.");
    const QString userRefused = userRefusal_ == Tcouchbaseclient::kKeyNotFound
                                    ? QStringLiteral("the server has no bucket of that name")
                                    : Tcouchbaseclient::ErrorCodeToString(userRefusal_);
    // The four values are filled in by a single arg call, so a user name containing "%1" is not
    // expanded again. The call binds to this literal alone, which leaves the bucket name in text
    // untouched.
    return text + QStringLiteral(": the server refused the bucket's name with %1 (%2), and the user %3 of the "
                                 "registered database (%4). On Couchbase Server 5.0 and later the user needs data "
                                 "access to the bucket.")
                      .arg(password_.isEmpty() ? QStringLiteral("no SASL password") : QStringLiteral("the SASL password given"),
                           Tcouchbaseclient::ErrorCodeToString(bucketRefusal_), user_, userRefused);
}

// Runs the request at most twice, and not at all when the map is unusable, no owner is known or
// the login fails. A request must therefore stand being repeated and must not count on having run.
uint16_t VBucketRouter::keyed(const QString &key, const std::function<uint16_t(Tcouchbaseclient &)> &request)
{
    failure_ = Tcouchbaseclient::Failure::None;
    error_.clear();
    if (const QString p = problem(); !p.isEmpty()) {
        failure_ = Tcouchbaseclient::Failure::NotSent;
        error_ = p;
        return Tcouchbaseclient::kNoServer;
    }
    const QByteArray bytes = key.toUtf8();
    for (int attempt = 0;; ++attempt) {
        Node *n = fallback_;
        uint16_t vbucket = 0;
        if (map_) {
            vbucket = couchbaseVBucketOf(bytes, int(map_->active.size()));
            // In range, as the hash is taken modulo this list's size and the map was found not to
            // be empty.
            const int owner = map_->active[vbucket];
            if (owner >= 0) {
                QString host;
                int port = 0;
                splitHostPort(map_->servers[owner], host, port);
                n = node(host, port);
            } else {
                n = nullptr;
            }
        }
        uint16_t status = Tcouchbaseclient::kNoServer;
        if (n) {
            if (Tcouchbaseclient *client = open(*n, &status)) {
                // Set before each request, because one client serves keys of different vbuckets.
                client->setVBucket(vbucket);
                status = request(*client);
                takeFailure(*client);
            }
        } else {
            failure_ = Tcouchbaseclient::Failure::NoActiveCopy;
            error_ = QStringLiteral("The cluster has no active copy of the document with key %1 (its vbucket %2 is "
                                    "active on no node), so nothing was sent; try again once the cluster has "
                                    "recovered from its failover or rebalance.")
                         .arg(key)
                         .arg(vbucket);
        }
        // The map moved (a rebalance, a failover; a node whose bucket is gone or not ready refuses the
        // login): read it again and ask the owner it names now, once.
        const bool loginRefused =
            status == Tcouchbaseclient::kNoServer && failure_ == Tcouchbaseclient::Failure::LoginRefused;
        // A lost connection or missing answer is also kNoServer but does not count as moved: the
        // request may have been carried out, and sending it again could apply it twice. Without an
        // owner, a newer map may name one.
        const bool moved = n ? status == kNotMyVBucket || loginRefused : true;
        if (!moved || attempt > 0 || !reread_ || aborted_)
            return status;
        std::optional<CouchbaseVBucketMap> fresh = reread_.read();
        // An unreadable or unusable new map is dropped; the old one stays and the first attempt's
        // status is returned.
        if (!fresh || !mapProblem(*fresh).isEmpty())
            return status;
        // Nodes already made are kept, so owners that appear in both maps keep their connections.
        // A router built without a map starts routing here if the reader supplies one.
        map_ = std::move(*fresh);
    }
}

uint16_t VBucketRouter::Set_(const QString &Key, const QString &Value)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Set_(Key, Value); });
}

uint16_t VBucketRouter::Add(const QString &Key, const QString &Value)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Add(Key, Value); });
}

uint16_t VBucketRouter::Replace(const QString &Key, const QString &Value, uint64_t Cas)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Replace(Key, Value, Cas); });
}

uint16_t VBucketRouter::Replace(const QString &Key, const QString &Value, uint64_t Cas, uint32_t Flags,
                                uint32_t Expiration)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Replace(Key, Value, Cas, Flags, Expiration); });
}

uint16_t VBucketRouter::Append(const QString &Key, const QString &Value)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Append(Key, Value); });
}

uint16_t VBucketRouter::Prepend(const QString &Key, const QString &Value)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Prepend(Key, Value); });
}

uint16_t VBucketRouter::Get(const QString &Key, QByteArray &Value, uint64_t *Cas, uint32_t *Flags)
{
    // Emptied here because keyed can return without running the request, which would leave the
    // caller's old value in place. Cas and Flags are not reset, so they count only after a
    // success.
    Value.clear();
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Get(Key, Value, Cas, Flags); });
}

uint16_t VBucketRouter::GetMeta(const QString &Key, Tcbmeta &Meta)
{
    Meta = Tcbmeta();
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.GetMeta(Key, Meta); });
}

uint16_t VBucketRouter::Get(const QString &Key, QString &Value)
{
    Value.clear();
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Get(Key, Value); });
}

uint16_t VBucketRouter::GetK(QString &Key, QString &Value)
{
    // Key is both input and output, so the question is saved before Key is cleared.
    const QString asked = Key;
    Key.clear();
    Value.clear();
    return keyed(asked, [&](Tcouchbaseclient &c) {
        // A fresh copy for each attempt, since the client may overwrite it and a second attempt
        // must ask for the original key.
        QString k = asked;
        const uint16_t status = c.GetK(k, Value);
        Key = k;
        return status;
    });
}

uint16_t VBucketRouter::Delete(const QString &Key, uint64_t Cas)
{
    return keyed(Key, [&](Tcouchbaseclient &c) { return c.Delete(Key, Cas); });
}

QString VBucketRouter::statusText(uint16_t status) const
{
    // NotSent has the router's own text only when the map is the problem. The answer depends on
    // the last call's failure, so ask before making another request.
    const bool ownText = failure_ == Tcouchbaseclient::Failure::NoActiveCopy ||
                         failure_ == Tcouchbaseclient::Failure::ReplyRefused ||
                         failure_ == Tcouchbaseclient::Failure::LoginRefused ||
                         (failure_ == Tcouchbaseclient::Failure::NotSent && !problem().isEmpty());
    if (status == Tcouchbaseclient::kNoServer && ownText && !error_.isEmpty())
        return error_;
    return Tcouchbaseclient::ErrorCodeToString(status);
}

void VBucketRouter::Abort()
{
    {
        const std::lock_guard lock(nodesMutex_);
        // Set before the clients are aborted, so a keyed call that wakes from its wait sees it and
        // neither rereads the map nor tries again.
        aborted_ = true;
        for (const auto &n : nodes_)
            if (n->client)
                n->client->Abort();
    }
    // Called after the lock is released, so the reader's callback does not run with nodesMutex_
    // held.
    if (reread_.abort)
        reread_.abort();
}

} // namespace kelvara
