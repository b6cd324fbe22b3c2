/*
 * Gives the CouchDB tests one shared server, a new database for each call of makeDatabase, and
 * requests that check what the server holds. Each request here runs on a client created for that
 * call, so the fixture's own client, which tests hand to the code under test, plays no part in the
 * checking. JSON replies come back through send, and putAttachment needs a document that is
 * already stored.
 */
#include "documentstores/couchdb/tests/couchdb_fixture.h"

#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

#include <QBuffer>
#include <QImage>
#include <memory>

namespace kelvara::test {

QByteArray pngBytes(const QColor &colour, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

CouchDbPeer &CouchDbTest::server()
{
    // The server starts at the first call, and later calls return the same one.
    static std::unique_ptr<CouchDbPeer> peer = std::make_unique<CouchDbPeer>();
    return *peer;
}

QString CouchDbTest::makeDatabase(const Json &docs, const QString &suffix)
{
    const QString name =
        QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower() + suffix;
    // The reply is ignored because the database usually does not exist yet. The delete matters
    // when the shared server still holds one of the same name, as in a repeated run.
    send(HttpMethod::Delete, restPath({name}));
    const Json created = send(HttpMethod::Put, restPath({name}));
    EXPECT_TRUE(created.value("ok", false)) << created.dump();
    if (!docs.empty()) {
        const Json stored = send(HttpMethod::Post, restPath({name, "_bulk_docs"}),
                                 QByteArray::fromStdString(Json{{"docs", docs}}.dump()));
        EXPECT_TRUE(stored.is_array()) << stored.dump();
    }
    return name;
}

Json CouchDbTest::get(const QString &path) const { return send(HttpMethod::Get, path); }

QByteArray CouchDbTest::getBytes(const QString &path) const
{
    HttpClient c;
    c.setUrl(server().url());
    return c.send(HttpMethod::Get, path).body;
}

Json CouchDbTest::send(HttpMethod method, const QString &path, const QByteArray &body, const QString &contentType) const
{
    HttpClient c;
    c.setUrl(server().url());
    const HttpResult r = c.send(method, path, body, body.isEmpty() ? QString() : contentType);
    // With exceptions turned off, a reply that is not JSON gives a discarded value instead of
    // throwing.
    return Json::parse(r.body.toStdString(), nullptr, false);
}

Json CouchDbTest::documents(const QString &db) const
{
    Json out = Json::array();
    const Json all = get(restPath({db, "_all_docs"}) + "?include_docs=true");
    for (const Json &row : all["rows"])
        if (!QString::fromStdString(row["id"].get<std::string>()).startsWith("_design/"))
            out.push_back(row["doc"]);
    return out;
}

QString CouchDbTest::putAttachment(const QString &db, const QString &id, const QString &name, const QByteArray &bytes,
                                   const QString &contentType) const
{
    const Json doc = get(couchDocumentPath(db, id));
    // CouchDB accepts an attachment on an existing document only with that document's current
    // revision, so it is read just before the PUT.
    const QString rev = QString::fromStdString(doc["_rev"].get<std::string>());
    const Json r = send(HttpMethod::Put, couchAttachmentPath(db, id, name) + restQuery({{"rev", rev}}), bytes, contentType);
    return QString::fromStdString(r.value("rev", std::string()));
}

} // namespace kelvara::test
