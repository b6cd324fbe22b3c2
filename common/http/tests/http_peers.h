#pragma once
// Test servers for the HTTP routines: pouchdb-server (CouchDB), CouchDB 3's
// rules in front of one, stunnel in front of it with a certificate made for
// the test, the Couchbase test server, and the authenticating proxy.  Each
// listens on 127.0.0.1 only.
#include "common/http/http_client.h"
#include "tests/support/test_support.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

class CouchDbPeer {
public:
    CouchDbPeer();
    int port() const { return port_; }
    // The server's process, to stop (SIGSTOP) and resume it.
    int pid() const { return process_.pid(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    TempDir dir_;
    int port_ = 0;
    ChildProcess process_;
};

// CouchDB 3's rules (tests/peers/couchdb/server.js) in front of a
// pouchdb-server of their own: databases listed to server administrators only,
// design documents written by database administrators only, partitioned
// databases.  The server administrator kAdmin exists from the start.
class CouchDb3Peer {
public:
    static constexpr const char *kAdmin = "admin";
    static constexpr const char *kAdminPassword = "admin-pw";

    CouchDb3Peer();
    int port() const { return port_; }
    int pid() const { return process_.pid(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    // A request as the server administrator; the reply's JSON (null when it is none).
    nlohmann::ordered_json admin(HttpMethod method, const QString &path, const QByteArray &body = {}) const;
    // A fresh database (partitioned when asked), deleted first when it exists.
    void makeDatabase(const QString &name, bool partitioned = false) const;
    // A user of the server (no administrator) who is a member of each database.
    void addMember(const QString &user, const QString &password, const QStringList &databases) const;

private:
    TempDir dir_;
    int port_ = 0;
    ChildProcess process_;
};

// A self-signed certificate for 127.0.0.1 and an stunnel that serves HTTPS
// on its own port and forwards to a plain port.
class TlsFront {
public:
    explicit TlsFront(int plainPort) : TlsFront(std::vector<int>{plainPort}) {}
    // One HTTPS port per plain port, in the same order, all with one certificate.
    explicit TlsFront(const std::vector<int> &plainPorts);
    int port(size_t i = 0) const { return ports_.at(i); }
    QString url(size_t i = 0) const { return QStringLiteral("https://127.0.0.1:%1").arg(port(i)); }
    QString certificateFile() const { return QString::fromStdString(dir_.file("cert.pem")); }

private:
    TempDir dir_;
    std::vector<int> ports_;
    ChildProcess process_;
};

class CouchbasePeer {
public:
    // seedJson: { "<bucket>": { "<key>": value } } or empty; extraArgs are passed on.
    explicit CouchbasePeer(const std::string &seedJson = {}, const std::vector<std::string> &extraArgs = {});
    int restPort() const { return restPort_; }
    int viewPort() const { return viewPort_; }
    QString restUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(restPort_); }
    QString viewUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(viewPort_); }
    std::string log() const { return process_.log(); }
    int logCount(const std::string &text) const { return process_.logCount(text); }
    // Waits until the server said text count times ("IDLE-CLOSE").
    bool waitForLog(const std::string &text, int count = 1) const { return process_.waitForLog(text, count); }
    // The server's process, for tests that stop it for a while (SIGSTOP).
    int pid() const { return process_.pid(); }
    // Sends a test hook of the view port ("viewerror ...", see its README); throws unless it says OK.
    void viewHook(const std::string &words) const;

private:
    TempDir dir_;
    int restPort_ = 0, viewPort_ = 0;
    ChildProcess process_;
};

class AuthProxy {
public:
    // auth: "basic", "digest" or "ntlm"; credentials proxyuser:proxypass.
    explicit AuthProxy(const std::string &auth);
    int port() const { return port_; }
    // The Proxy-Authorization values the proxy saw, "-" for none, in order.
    std::vector<std::string> authorizations() const;

private:
    int port_ = 0;
    ChildProcess process_;
};

} // namespace kelvara::test
