// File > Exit with several windows open: the question about unposted changes
// is asked once per window that has them, over that window and naming it, so
// each answer posts or drops the edits of the window it names.
#include "app/tests/shell/shell_windows_fixture.h"

#include <nlohmann/json.hpp>

using namespace kelvara;
using kelvara::testing::ShellWindowsTest;
using kelvara::testing::kUnposted;

namespace {

TEST_F(ShellWindowsTest, ExitAsksOverEachWindowWithChangesAndNamesIt)
{
    const QPersistentModelIndex mongo = startMongo(), couch = startCouch(), cass = startCassandra();
    QPointer<MongoDBView> mongoWindow = open<MongoDBView>(mongo, {"shop", "items"});
    QPointer<CouchDBView> couchWindow = open<CouchDBView>(couch, {"shop"});
    QPointer<CassandraView> cassWindow = open<CassandraView>(cass, {"shop", "people"});
    ASSERT_TRUE(mongoWindow && couchWindow && cassWindow) << prompt.errors().join(" | ").toStdString();
    typeInto(mongoWindow, "_id", "1", "name", "bolt 2");
    typeInto(couchWindow, "_id", "d1", "name", "washer 2");
    ASSERT_TRUE(mongoWindow->hasPendingChanges());
    ASSERT_TRUE(couchWindow->hasPendingChanges());
    // The window in front has no changes, as the Cassandra window had in the report.
    bringToFront(cassWindow);
    ASSERT_EQ(frontWindow(), cassWindow.data());
    ASSERT_FALSE(cassWindow->hasPendingChanges());

    const std::map<QString, const QWidget *> windows{{QStringLiteral("MongoDB :: mongo"), mongoWindow.data()},
                                                     {QStringLiteral("CouchDB :: couch"), couchWindow.data()}};
    const std::map<QString, QString> objects{{QStringLiteral("MongoDB :: mongo"), QStringLiteral(":: shop.items")},
                                             {QStringLiteral("CouchDB :: couch"), QStringLiteral(":: shop")}};
    prompt.clear();
    // Yes for the MongoDB window, No for the CouchDB window, told apart by the text alone.
    prompt.answer = [this](const QString &text) {
        if (text.startsWith(QStringLiteral("MongoDB :: mongo\n"))) return Answer::Yes;
        if (text.startsWith(QStringLiteral("CouchDB :: couch\n"))) return Answer::No;
        ADD_FAILURE() << "a question that names no window with changes, asked over " << prompt.asked.back().frontTitle
                      << ": " << text;
        return Answer::Cancel;
    };
    main->action(QStringLiteral("actExit"))->trigger();

    EXPECT_FALSE(main->isVisible()) << "the program did not end";
    EXPECT_TRUE(prompt.errors().isEmpty()) << prompt.errors().join(" | ").toStdString();
    ASSERT_EQ(prompt.asked.size(), 2u);
    QStringList named;
    for (const auto &asked : prompt.asked) {
        const QString title = asked.text.section(QLatin1Char('\n'), 0, 0);
        named << title;
        ASSERT_TRUE(windows.count(title)) << asked.text;
        EXPECT_EQ(asked.front, windows.at(title)) << title << " was asked over " << asked.frontTitle;
        // The next line is the window's caption, which names what it shows.
        EXPECT_TRUE(asked.text.section(QLatin1Char('\n'), 1, 1).contains(objects.at(title))) << asked.text;
        EXPECT_TRUE(asked.text.endsWith(QStringLiteral("\n\n") + kUnposted)) << asked.text;
    }
    named.sort();
    EXPECT_EQ(named, (QStringList{"CouchDB :: couch", "MongoDB :: mongo"}));

    // Yes posted the MongoDB window's edit; No left the CouchDB document as it was.
    mongo::MongoClient c(mongoPeer->options());
    const auto bolt = mongo::MongoCollection(c, "shop", "items").findOne(mongo::testing::json(R"({"_id": 1})").get());
    ASSERT_TRUE(bolt.has_value());
    EXPECT_EQ(nlohmann::json::parse(bolt->relaxedJson()).value("name", ""), "bolt 2");
    HttpClient http;
    http.setUrl(couchPeer->url());
    const auto washer = nlohmann::json::parse(restGet(http, QStringLiteral("/shop/d1")).toStdString(), nullptr, false);
    EXPECT_EQ(washer.value("name", ""), "washer") << washer.dump();
}

} // namespace
