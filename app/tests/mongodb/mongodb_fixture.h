/*
 * Starts a test server, fills it through a client and hands that same client to the window's tree,
 * so the window and the test's own reads begin on one connection object. Construction does the
 * whole setup; openCollection then looks up a tree node, opens it and returns the view to drive.
 * The free helpers read results back from the grid model, an exported file or the server. Settings
 * are global, so the fixture resets them before it builds the window.
 */
#pragma once
// A main window with one registered MongoDB database on the test server,
// connected and listed the way the connector leaves it, and 250 documents of
// mixed types in "shop.items".
#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/core/settings.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/tests/mongo_test_support.h"
#include "mongodb/browser/mongodb_view.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// Both overloads sit in the global namespace because googletest finds PrintTo through the
// argument's namespace, and Qt's types live there.
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(" | ").toStdString() << ']'; }

namespace kelvara::testing {

// Document i of the seeded collection (extended JSON).
inline std::string seededDocument(int i)
{
    const std::string n = std::to_string(i);
    char oid[25];
    // Three characters plus 21 padded digits make the 24 hex digits of an ObjectId, and the 25th
    // byte holds the terminator. For i = 3 this gives 65a000000000000000000003; the zero padding
    // makes _id order follow n.
    std::snprintf(oid, sizeof oid, "65a%021d", i);
    // The day is 1 + i % 9, so it stays one digit after the literal 0: i = 8 gives 09 and i = 9
    // gives 01 again. "Name" and "name" differ only in case, so lookups must be case-sensitive.
    std::string doc = R"({"_id": {"$oid": ")" + std::string(oid) + R"("}, "n": )" + n + R"(, "big": {"$numberLong": ")" + std::to_string(9000000000000LL + i) +
                      R"("}, "price": )" + std::to_string(i) + R"(.25, "dec": {"$numberDecimal": "1.10"},)" +
                      R"( "when": {"$date": "2024-03-0)" + std::to_string(1 + i % 9) + R"(T10:00:00Z"},)" +
                      R"( "nested": {"a": )" + n + R"(, "b": [1, 2]}, "tags": ["x", "y"],)" +
                      R"( "bin": {"$binary": {"base64": "AAEC", "subType": "00"}}, "nul": null,)" +
                      R"( "flag": )" + (i % 2 ? "true" : "false") + R"(, "text": "Zoë Ångström )" + n + R"(",)" +
                      R"( "Name": "Upper )" + n + R"(", "name": "lower )" + n + R"(", "city": ")" +
                      (i % 3 == 0 ? "Oslo" : i % 3 == 1 ? "Bergen" : "Trondheim") + R"("})";
    return doc;
}

class MongoWindowFixture {
public:
    MongoWindowFixture()
    {
        setDefaultSettings();
        settings().mongoDBshellExe = QStringLiteral("/nonexistent/mongosh"); // no shell unless a test sets one
        client = std::make_shared<mongo::MongoClient>(peer.options());
        std::vector<mongo::BsonDocument> docs;
        for (int i = 0; i < 250; ++i) docs.push_back(mongo::BsonDocument::fromJson(seededDocument(i)));
        client->database("shop").collection("items").insertMany(docs);
        client->database("shop").collection("empty").insert(mongo::BsonDocument::fromJson(R"({"x": 1})"));
        // Inserting and then deleting leaves a collection that exists on the server but holds no
        // documents.
        client->database("shop").collection("empty").deleteMany(mongo::BsonDocument());

        main = std::make_unique<MainWindow>();
        // Set before show(), so an Add Database dialog for the still empty tree is declined
        // without waiting for a user.
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        main->resize(1100, 750);
        main->show();
        registerObjectWindow(*main, DatabaseType::MongoDB, mongoDBWindowKind());
        DatabaseTreeModel &tree = main->tree();
        db = tree.addDatabase(QStringLiteral("Local shop"), QStringLiteral("MongoDB"), peer.connConfig("shop"));
        // Clears the node first so that "shop" becomes its row 0, which collectionNode relies on.
        tree.removeChildren(db);
        tree.connection(db) = client;
        const QModelIndex shop = tree.addObject(db, "shop", "Database", {}, "Database");
        for (const char *c : {"empty", "items"}) tree.addObject(shop, c, "Collection", "shop", "Collection");
    }
    ~MongoWindowFixture()
    {
        // The views close and pending events run while the main window, client and server still
        // exist.
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) w->close();
        QApplication::processEvents();
        main.reset();
    }
    QModelIndex collectionNode(const QString &name) const
    {
        const QModelIndex shop = main->tree().index(0, 0, db);
        for (int r = 0; r < main->tree().rowCount(shop); ++r)
            if (main->tree().text(main->tree().index(r, 0, shop), DatabaseTreeModel::NameColumn) == name)
                return main->tree().index(r, 0, shop);
        return {};
    }
    MongoDBView *openCollection(const QString &name, qint64 rowLimit = 100)
    {
        // This changes the global setting and stays in force for later loads; 100 of the 250 items
        // fill a first page.
        settings().fetchSize = int(rowLimit);
        main->openObject(collectionNode(name));
        auto *sub = main->mdiArea()->subWindowList().last();
        return qobject_cast<MongoDBView *>(sub->widget());
    }

    // Members are destroyed in reverse order, so the folders and then the server outlive the
    // client and window.
    test::IsolatedUserDirs dirs;
    mongo::testing::MongoPeer peer;
    std::shared_ptr<mongo::MongoClient> client;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex db;
};

// The column of that caption; -1 when none.
inline int column(const gui::GridModel &m, const QString &caption)
{
    for (int c = 0; c < m.columnTotal(); ++c)
        if (m.column(c).caption == caption) return c;
    return -1;
}

// The first shown row whose cell in that column reads text.
inline gui::GridRow *rowWhere(const gui::GridModel &m, const QString &caption, const QString &text)
{
    const int c = column(m, caption);
    // Rows are walked in view order, so the current sorting decides which match comes first.
    for (int r = 0; r < m.rowCount(); ++r)
        if (cellText(m.value(m.rowOfView(r), c)) == text) return m.rowOfView(r);
    return nullptr;
}

// The documents of a JSON document file, as read back (none when it cannot be opened).
inline std::vector<Json> fileObjects(const QString &path)
{
    std::vector<Json> out;
    JsonDocumentReader reader(path);
    if (!reader.open()) return out;
    // Reading stops at the first status other than Document, so a failure midway returns the
    // documents before it.
    Json o;
    while (reader.next(o) == JsonDocumentReader::Status::Document) out.push_back(o);
    return out;
}

// The collection's documents in _id order, as canonical extended JSON.
inline std::vector<std::string> allDocuments(mongo::MongoCollection &c)
{
    bson_t all = BSON_INITIALIZER;
    mongo::BsonDocument opts = mongo::BsonDocument::fromJson(R"({"sort": {"_id": 1}})");
    std::vector<std::string> out;
    // Canonical form spells out number types, so a 32-bit 1 and a 64-bit 1 compare as different.
    for (const auto &d : c.find(&all, opts.get()).all()) out.push_back(d.canonicalJson());
    return out;
}

// The BSON type of the document's field key; BSON_TYPE_EOD when it has none.
inline bson_type_t typeOf(const mongo::BsonDocument &doc, const char *key)
{
    bson_iter_t it;
    // A field holding null gives BSON_TYPE_NULL, which keeps it distinct from a missing one.
    return bson_iter_init_find(&it, doc.get(), key) ? bson_iter_type(&it) : BSON_TYPE_EOD;
}

} // namespace kelvara::testing
