// The Couchbase window's load "all" of buckets of 10,000, 30,000 and 300,000
// documents of three attributes on the Couchbase test server, beside the raw
// client reading the same rows with the same requests: libcurl reads of the
// window's own view (the default map function, each row's value its
// document) in pages of 1,000 that continue after the last key and document
// id read, each page parsed, as any client must.  Each window load is the
// window as a user drives it: opened with a page of 100, then "Go to last
// document".  The table at the end (bench/support's report) gives the ratio,
// the resident memory each window load kept per row and the documents' JSON
// per row.
#include "bench/support/load_report.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/http/couchbase_rest.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"

#include <QApplication>
#include <QUrl>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

using namespace kelvara;

namespace {

constexpr int kRawPage = 1000;

std::string bucketOf(qint64 docs) { return "load" + std::to_string(docs); }

// {"id": key, "n": i, "name": "item i"}, as the window's tests seed them;
// adds each bucket's documents' compact JSON bytes to bytes.
std::string seed(std::map<qint64, double> &bytes)
{
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const qint64 size : bench::kLoadSizes) {
        nlohmann::ordered_json docs = nlohmann::ordered_json::object();
        double total = 0;
        for (qint64 i = 0; i < size; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "doc-%06lld", static_cast<long long>(i));
            nlohmann::ordered_json doc = {{"id", key}, {"n", i}, {"name", "item " + std::to_string(i)}};
            total += double(doc.dump().size());
            docs[key] = std::move(doc);
        }
        bytes[size] = total;
        all[bucketOf(size)] = std::move(docs);
    }
    return all.dump();
}

test::CouchbaseCluster *cluster = nullptr;
std::shared_ptr<HttpClient> windowClient;

bench::LoadMeter::Result windowLoad(qint64 rows)
{
    const QString bucket = QString::fromStdString(bucketOf(rows));
    bench::LoadMeter meter;
    auto *w = new CouchbaseView(nullptr, nullptr, windowClient, cluster->config());
    w->setBuckets({bucket});
    w->selectBucket(bucket);
    w->setRowLimit(100);
    w->load(LoadSender::MainWindow); // the first page, as opening shows it
    w->load(LoadSender::Last);       // then everything else ("all")
    const bench::LoadMeter::Result r = meter.stop(w->viewModel()->rowCount() == rows);
    delete w;
    QApplication::processEvents();
    return r;
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// The window's view in pages of 1,000, each after the last key and id read.
double rawLoad(qint64 rows)
{
    const auto start = std::chrono::steady_clock::now();
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_USERPWD, "Administrator:password");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    const std::string base =
        cluster->viewUrl().toStdString() +
        couchbaseMapViewPath(QString::fromStdString(bucketOf(rows)), getDefaultMapFunction()).toStdString() +
        "?stale=false&limit=" + std::to_string(kRawPage);
    qint64 read = 0;
    nlohmann::json lastKey;
    std::string lastId;
    for (;;) {
        std::string url = base;
        if (read > 0)
            url += "&skip=1&startkey=" + QUrl::toPercentEncoding(QString::fromStdString(lastKey.dump())).toStdString() +
                   "&startkey_docid=" + QUrl::toPercentEncoding(QString::fromStdString(lastId)).toStdString();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK) break;
        const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
        if (!reply.is_object() || !reply["rows"].is_array() || reply["rows"].empty()) break;
        read += qint64(reply["rows"].size());
        lastKey = reply["rows"].back()["key"];
        lastId = reply["rows"].back()["id"].get<std::string>();
        if (reply["rows"].size() < size_t(kRawPage)) break;
    }
    curl_easy_cleanup(curl);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return read == rows ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setDefaultSettings();
    ScopedScriptedPrompt prompt;
    std::map<qint64, double> bytes;
    test::CouchbaseCluster server(seed(bytes));
    cluster = &server;
    windowClient = std::make_shared<HttpClient>();
    windowClient->setServerAuth(QStringLiteral("Administrator"), QStringLiteral("password"));
    bench::LoadReport report(QStringLiteral("Couchbase, 3 attributes"),
                             QStringLiteral("CouchbaseView: a page of 100, then \"Go to last document\" (\"all\")"),
                             QStringLiteral("libcurl reads of the window's view, pages of %1 by startkey and startkey_docid, parsed")
                                 .arg(kRawPage),
                             QStringLiteral("compact JSON of the stored documents"));
    for (const qint64 rows : bench::kLoadSizes) {
        report.setRawBytes(rows, bytes[rows]);
        // The window's view, stored and indexed once by a first load, as the server keeps it.
        if (!windowLoad(rows).ok) throw std::runtime_error("the first load of " + bucketOf(rows) + " did not give every row");
    }
    report.addLoads(windowLoad, rawLoad);
    report.run(&argc, argv);
    windowClient.reset();
    if (!prompt.script.errors().isEmpty())
        std::fprintf(stderr, "the windows said: %s\n", qPrintable(prompt.script.errors().join(QStringLiteral(" | "))));
    return 0;
}
