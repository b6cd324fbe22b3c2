#pragma once
// Tcouchbaseclient: the memcached binary-protocol client that writes Couchbase
// documents on a bucket's data port after SASL PLAIN authentication.
#include "common/couchbase/tcp_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace kelvara {

// The 24-byte packet header, held in host order; big-endian on the wire.
struct Tcbheader {
    uint8_t Field = 0;       // magic: 0x80 request, 0x81 response
    uint8_t Opcode = 0;
    uint16_t Keylength = 0;
    uint8_t Extralength = 0;
    uint8_t Datatype = 0;
    uint16_t Reserved = 0;   // vbucket id in a request, status in a response
    uint32_t Totalbody = 0;  // extras + key + value
    uint32_t Opaque = 0;
    int64_t CAS = 0;

    static constexpr int kSize = 24;
    QByteArray toWire() const;
    static Tcbheader fromWire(const char *bytes);
};

// One packet: its header and its body (extras, key, value).
struct Tcbcom {
    Tcbheader Header;
    uint32_t BodyLength = 0;
    QByteArray Body;
    void clear() { *this = Tcbcom(); }
};
using Pcbcom = const Tcbcom *;

// One entry of the server list; the bucket name is the SASL user.
struct Tcbserver {
    QString IP;
    QString Port;
    QString Bucket;
    QString Password;
    QString Decodetype;                    // "PLAIN" once connected
    std::unique_ptr<TcpClient> IdTCPClient; // none until connected
    Tcbcom Request;
    Tcbcom Response;
    double Time = 0;                       // last operation's duration, as a fraction of a day
};
using Pcbserver = Tcbserver *;

// What GET_META tells of a document beside its bytes (Couchbase's own command).
struct Tcbmeta {
    bool Deleted = false;    // a deleted or expired document the server still knows
    uint32_t Flags = 0;
    uint32_t Expiration = 0; // the absolute Unix time it expires at; 0 for never
    uint64_t Seqno = 0;      // its revision
    uint64_t Cas = 0;        // all bits set while another client holds its lock
};

// Longest reply body taken (a Couchbase document is at most 20 MB), and most
// entries of one Stat reply: a server that claims or sends more is broken.
inline constexpr uint32_t kMaxMemcachedReplyBody = 64u << 20;
inline constexpr int kMaxMemcachedStatEntries = 10000;

// A reply the client will not take (too long, too many entries, no reply at
// all); what() says which, in words for the user.
class MemcachedReplyRefused : public TcpError {
public:
    using TcpError::TcpError;
};

// Reads one reply through read, which hands out exactly the bytes asked for or
// throws TcpError: one packet, or for a Stat request (stats not null) the
// packets up to the closing one without a body, each entry appended to *stats
// as "key=value".  response gets the last packet.  Throws TcpError for a packet
// that is no reply, a body beyond kMaxMemcachedReplyBody, or more than
// kMaxMemcachedStatEntries entries (MemcachedReplyRefused for those three).
// Returns the reply's status.
uint16_t readMemcachedReply(const std::function<std::string(std::size_t)> &read, Tcbcom &response,
                            QStringList *stats = nullptr);

class Tcouchbaseclient {
public:
    // The client's own status: no server reached, or the exchange failed.
    static constexpr uint16_t kNoServer = 256;
    // The protocol's statuses the callers tell apart.
    static constexpr uint16_t kKeyNotFound = 0x01;
    static constexpr uint16_t kKeyExists = 0x02;
    static constexpr uint16_t kNoBucket = 0x08;
    static constexpr uint16_t kLocked = 0x09;
    static constexpr uint16_t kAuthError = 0x20;
    static constexpr uint16_t kNoAccess = 0x24;
    static constexpr uint16_t kUnknownCommand = 0x81;
    static constexpr uint16_t kOutOfMemory = 0x82;
    static constexpr uint16_t kBusy = 0x85;
    static constexpr uint16_t kTemporaryFailure = 0x86;
    // A status by which the server asks the client to come back later (out
    // of memory, busy, temporary failure): the request was not carried out.
    static bool ComeBackLater(uint16_t status)
    {
        return status == kOutOfMemory || status == kBusy || status == kTemporaryFailure;
    }
    // Longest key the servers take, in bytes.
    static constexpr int kMaxKeyBytes = 250;

    // Why the last call ended without a server's answer: status 256, or LogIn
    // or Auth false without a refusal of the server.
    enum class Failure {
        None,
        Unreachable,  // no server of the list could be connected
        NoPlain,      // a server answered but offers no SASL PLAIN mechanism
        NotSent,      // the connection was gone before the request went out
        NoAnswer,     // the request went out; no whole reply came back in time
        ReplyRefused, // the request went out; its reply was refused (too long)
        NoActiveCopy, // the cluster holds no active copy of the key's vbucket (nothing was sent)
        LoginRefused, // the node refused to log a connection opened for the request in (nothing was sent)
    };

    Tcouchbaseclient();
    ~Tcouchbaseclient();
    Tcouchbaseclient(const Tcouchbaseclient &) = delete;
    Tcouchbaseclient &operator=(const Tcouchbaseclient &) = delete;

    // Replaces the server list; entries are "host:port bucket@password", ended by
    // CR LF or the end of the text; ";" at a line start comments the line out.
    void LoadServerList(const QByteArray &servers);
    void LoadServerList(const QStringList &servers);
    // One line per entry, "host:port bucket@password;".
    void GetServerList(QStringList &servers) const;
    // Adds one entry from its values, none of them read as list text: a
    // password may hold ";", "@", blanks and line breaks.
    void AddServer(const QString &IP, int Port, const QString &Bucket, const QString &Password);

    // Connects a server of the list that offers PLAIN and makes it current.
    bool LogIn();
    // SASL PLAIN with the current server's bucket and password.
    bool Auth();
    // SASL PLAIN on the current server as a user (Couchbase 5.0 and later:
    // an RBAC user), then SELECT_BUCKET of bucket.  0 when both succeeded; a
    // connection made again later logs in the same way.  Otherwise the
    // refusal: 0x20 (user or password refused), 0x24 (no access to the
    // bucket), 0x01 (no such bucket, or not ready on that node), 0x81 (a
    // server before 5.0), or 256.
    uint16_t AuthAsUser(const QString &User, const QString &Password, const QString &Bucket);
    // Why the server refused the last Auth or AuthAsUser, in words that name
    // the node, the step refused (the SASL login or the bucket's selection)
    // and its status ("No bucket <bucket> on node <host:port> ...", "No access
    // ..."); empty when it did not refuse.  A request whose connection is
    // opened again and refused so ends with 256 and Failure::LoginRefused
    // with this text, never with the refusal's status.
    QString LoginRefusal() const { return floginrefusal; }

    uint16_t Set_(const QString &Key, const QString &Value);
    uint16_t Add(const QString &Key, const QString &Value);
    // With Cas other than 0 the document is replaced only while it holds
    // that CAS: 2 (Key exists) when another client changed it since, 1 when
    // it is gone, 9 (Locked) while another client holds its lock.
    uint16_t Replace(const QString &Key, const QString &Value, uint64_t Cas = 0);
    // The same with the document's flags and expiration given, not the
    // client's: a document written over keeps what it carried.
    uint16_t Replace(const QString &Key, const QString &Value, uint64_t Cas, uint32_t Flags, uint32_t Expiration);
    uint16_t Append(const QString &Key, const QString &Value);
    uint16_t Prepend(const QString &Key, const QString &Value);
    uint16_t Get(const QString &Key, QString &Value);
    // The stored bytes as they came, for values that are not UTF-8 text, the
    // document's CAS in *Cas (all bits set while another client holds its
    // lock) and its flags in *Flags.
    uint16_t Get(const QString &Key, QByteArray &Value, uint64_t *Cas = nullptr, uint32_t *Flags = nullptr);
    // GET_META (0xa0, Couchbase 2.0 and later): the document's flags, its
    // expiration as an absolute time, and whether it is deleted or expired.
    // 256 with Failure::ReplyRefused for a reply too short to hold them.
    uint16_t GetMeta(const QString &Key, Tcbmeta &Meta);
    uint16_t GetK(QString &Key, QString &Value);
    // With Cas other than 0, as Replace's.
    uint16_t Delete(const QString &Key, uint64_t Cas = 0);
    uint16_t Stat(QStringList &KeyValue);
    uint16_t Version(QString &Value);
    uint16_t Noop();
    uint16_t Quit();
    uint16_t Flush(uint32_t Expiration);
    uint16_t Verbosity(uint32_t Level);

    static QString Dump(Pcbcom cbcom);
    static QString ErrorCodeToString(uint16_t code);

    // Ends the call another thread waits in by shutting its connection down:
    // it ends as a connection that failed (256, LogIn and Auth false, "Cancelled"),
    // and so does every later call.  Nothing is sent and no connection is made
    // after it, and a connection it shut down is never taken for one the
    // server closed.  Safe to call from any thread.
    void Abort();
    bool Aborted() const { return faborted; }
    // For tests: runs in every request after its cancel checks, logging in
    // again included, just before the last look at its connection before it
    // is sent: the moment an Abort from another thread shuts that connection
    // down unseen by those checks.  A test aborts from there to meet it every time.
    void setBeforeLastConnectionCheck(std::function<void()> hook) { fbeforelastcheck = std::move(hook); }

    Failure LastFailure() const { return flastfailure; }
    // The last failure in words (empty with Failure::None).
    QString LastError() const { return flasterror; }
    // The last call's request went out whole and no reply was taken: the
    // server may have carried it out.
    bool LastOutcomeUnknown() const
    {
        return flastfailure == Failure::NoAnswer || flastfailure == Failure::ReplyRefused;
    }

    Pcbcom AktRequest() const { return faktserver ? &faktserver->Request : nullptr; }
    Pcbcom AktResponse() const { return faktserver ? &faktserver->Response : nullptr; }
    QString AktServer() const;
    double AktActiontime() const { return faktserver ? faktserver->Time * 86400.0 : 0.0; }

    uint32_t Expiration() const { return fexpiration; }
    void setExpiration(uint32_t seconds) { fexpiration = seconds; }
    // Milliseconds handed to each new connection; 0 or less means the TCP client's default.
    int ConnectTimeout() const { return fconnecttimeout; }
    void setConnectTimeout(int ms) { fconnecttimeout = ms; }
    // Milliseconds a whole reply may take to arrive (and each receive within it).
    int ReceiveTimeout() const { return freceivetimeout; }
    void setReceiveTimeout(int ms) { freceivetimeout = ms; }
    // Largest value a store takes, in UTF-8 bytes; 0 or less for no limit.
    int MaxStoreLength() const { return fmaxstorelength; }
    void setMaxStoreLength(int bytes) { fmaxstorelength = bytes; }
    bool RandomServer() const { return frandomserver; }
    void setRandomServer(bool on) { frandomserver = on; }
    // The vbucket id every later request carries (0 unless set): a Couchbase
    // node serves a key only in the vbucket it hashes to (VBucketRouter sets it).
    uint16_t VBucket() const { return fvbucket; }
    void setVBucket(uint16_t vbucket) { fvbucket = vbucket; }

    // The entries as parsed, for callers that show them.
    const std::vector<std::unique_ptr<Tcbserver>> &servers() const { return fserverlist; }

private:
    enum class Reply { BodyIfAny, Stats };
    struct Packet {
        uint8_t opcode = 0;
        QByteArray extras;
        QByteArray key;
        QByteArray value;
        uint64_t cas = 0;
    };
    // The request of a packet on the current server, in its Request record.
    void fillRequest(const Packet &packet);
    // Sends a packet of the connection itself (vbucket 0) on the current
    // connection and reads its one reply; throws TcpError.
    uint16_t converse(const Packet &packet);
    // Asks the current server for its extended error codes (HELLO with
    // XERROR): a server of 5.0 or later otherwise closes the connection where
    // it would answer "No bucket" or "No access".  Throws TcpError.
    void hello();

    void clearServers();
    bool ConnectServer(Tcbserver *server);
    void dropCurrent();
    // Whether the current connection is open; false (and forgotten) when it
    // is gone: shut down by Abort or closed by the server.
    bool keepIfOpen();
    // Why the server refused a login on the current server, for LoginRefusal.
    QString refusalText(bool selecting, uint16_t status) const;
    // Sends a packet to the current server (logging in first when there is none)
    // and reads its reply; 256 for any failure on the way.
    uint16_t exchange(const Packet &packet, Reply reply = Reply::BodyIfAny, QStringList *stats = nullptr);
    uint16_t authenticate();
    // flags and expiration: the client's own (0 and Expiration()) unless given.
    uint16_t store(uint8_t opcode, const QString &key, const QString &value, bool withExtras, uint64_t cas = 0,
                   std::optional<std::pair<uint32_t, uint32_t>> flagsAndExpiration = std::nullopt);
    static bool keyFits(const QByteArray &key);
    // Records the failure; after an abort every failure is the cancel it
    // came from ("Cancelled"), whatever broke on the way.
    void fail(Failure failure, const QString &text);
    // The connection a call of the owning thread may wait on, for Abort.
    void setActive(TcpClient *tcp);

    std::vector<std::unique_ptr<Tcbserver>> fserverlist;
    Tcbserver *faktserver = nullptr;
    uint32_t fexpiration = 0;
    int fconnecttimeout = -1;
    int freceivetimeout = 0;
    int fmaxstorelength = 0;
    bool frandomserver = false;
    uint16_t fvbucket = 0;
    Failure flastfailure = Failure::None;
    QString flasterror;
    std::atomic<bool> faborted{false};
    std::mutex factivemutex;
    TcpClient *factive = nullptr;
    // Set once the caller's Auth succeeded: a server connected again later is authenticated again
    // before any data goes to it, so no write lands in the server's default bucket.
    bool fcredentialsaccepted = false;
    // Whether the current connection itself has been authenticated.
    bool fconnectionauthenticated = false;
    // The user a connection logs in as, and the bucket it selects, once AuthAsUser succeeded.
    struct UserLogin {
        QString user, password, bucket;
    };
    std::optional<UserLogin> fuserlogin;
    QString floginrefusal;
    std::function<void()> fbeforelastcheck;
    std::mt19937 frandom;
};

} // namespace kelvara
