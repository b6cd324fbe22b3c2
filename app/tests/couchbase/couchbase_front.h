#pragma once
// A front of one port of the Couchbase test server, for window tests that
// must fail or hold one request of a load: each request is passed on as it
// came, but the next one (of a method, when named) is answered with a failure
// of the test's own when told, and requests wait while the front holds them.
// A window reaches the server through two fronts when its database is
// registered with their ports (registerFronted).
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "common/http/http_client.h"
#include "common/http/tests/scripted_http_server.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvara::testing {

class CouchbaseFront {
public:
    explicit CouchbaseFront(QString target) : target_(std::move(target))
    {
        server_.setHandler([this](const test::RecordedRequest &request) { return pass(request); });
    }
    ~CouchbaseFront() { release(); }
    QString url() const { return QString::fromStdString(server_.url()); }
    int port() const { return server_.port(); }
    // The next request whose line starts with method ("PUT "; any with none) is answered with reply.
    void failNext(const test::ScriptedResponse &reply, std::string method = {})
    {
        const std::lock_guard lock(mutex_);
        failure_ = reply;
        failMethod_ = std::move(method);
        failing_ = true;
    }
    // No failure waits any more.
    void failNone()
    {
        const std::lock_guard lock(mutex_);
        failing_ = false;
    }
    // The request lines answered with the failure.
    std::vector<std::string> failed() const
    {
        const std::lock_guard lock(mutex_);
        return failed_;
    }
    // From now on each request waits until release(); held() tells how many came meanwhile.
    void hold()
    {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    int held() const
    {
        const std::lock_guard lock(mutex_);
        return held_;
    }

private:
    test::ScriptedResponse pass(const test::RecordedRequest &request)
    {
        const std::string line = request.method + " " + request.target;
        {
            std::unique_lock lock(mutex_);
            if (holding_) {
                ++held_;
                released_.wait(lock, [this] { return !holding_; });
            }
            if (failing_ && line.rfind(failMethod_, 0) == 0) {
                failing_ = false;
                failed_.push_back(line);
                return failure_;
            }
        }
        HttpClient client;
        client.setUrl(target_);
        client.setServerAuth(QStringLiteral("Administrator"), QStringLiteral("password"));
        const HttpMethod method = request.method == "PUT"      ? HttpMethod::Put
                                  : request.method == "POST"   ? HttpMethod::Post
                                  : request.method == "DELETE" ? HttpMethod::Delete
                                                               : HttpMethod::Get;
        const auto type = request.headers.find("content-type");
        const HttpResult r = client.send(method, QString::fromStdString(request.target),
                                         QByteArray::fromStdString(request.body),
                                         type == request.headers.end() ? QString() : QString::fromStdString(type->second));
        if (!r.completed) return {502, "Bad Gateway", r.error.toStdString()};
        return {r.status, r.reason.toStdString(), r.body.toStdString()};
    }

    QString target_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool failing_ = false;
    std::string failMethod_;
    test::ScriptedResponse failure_;
    std::vector<std::string> failed_;
    bool holding_ = false;
    int held_ = 0;
    // Last: its thread, which calls pass, ends before the members pass uses.
    test::ScriptedHttpServer server_;
};

// Registers and connects the fixture's cluster as a database reached through
// the fronts of its REST (cluster) port and its view port.
inline QModelIndex registerFronted(CouchbaseWindowFixture &fx, const CouchbaseFront &rest, const CouchbaseFront &views)
{
    nlohmann::json config = nlohmann::json::parse(fx.cluster.registeredConfig().toStdString());
    config["port"] = rest.port();
    config["restport"] = views.port();
    const QModelIndex db = fx.main->tree().addDatabase(QStringLiteral("Fronted Couchbase"), QStringLiteral("Couchbase"),
                                                       QString::fromStdString(config.dump()));
    fx.main->connectDatabase(db);
    return db;
}

// A window fixture whose cluster is registered a second time, reached through
// fronts of its REST and view ports.
struct FrontedCouchbase {
    explicit FrontedCouchbase(int documents = 250)
        : fx({}, documents), rest(fx.cluster.clusterUrl()), views(fx.cluster.viewUrl()), db(registerFronted(fx, rest, views))
    {
    }
    // The bucket's window opened from the fronted database's node.
    CouchbaseView *openBucket(const QString &name, qint64 rowLimit) { return fx.openBucket(name, rowLimit, db); }

    CouchbaseWindowFixture fx;
    CouchbaseFront rest, views;
    QPersistentModelIndex db;
};

} // namespace kelvara::testing
