// Every reader of a connection configuration, on the record read once, gives
// what it gave when each reader parsed the text with its own rules: ports kept
// as texts, fractions, null, booleans or nothing, and texts that are no JSON
// object.  Each case is checked on the record and on the text form.
#include "common/cassandra/cql_schema.h"
#include "common/core/prompt.h"
#include "common/core/text_encoding.h"
#include "common/gui/window_helpers.h"
#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"
#include "common/mongo/mongo_shell.h"
#include "shell/connectors/connector_config.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

ConnectionConfig read(DatabaseType type, const char *text)
{
    const auto c = parseConnConfig(type, QString::fromUtf8(text));
    EXPECT_TRUE(c.has_value()) << text;
    return c.value_or(ConnectionConfig());
}

// configHostPort, or the text of the error it throws.
QString httpHostPort(const ConnectionConfig &c)
{
    try {
        return configHostPort(c);
    } catch (const RestError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// The connector's port check: the port, or the error box it showed.
QString connectorPort(const ConnectionConfig &c, const char *text)
{
    ScopedScriptedPrompt p;
    const auto port = connectors::configPort(c, "port", QString::fromUtf8(text));
    return port ? QString::number(*port) : QStringLiteral("error: ") + p.script.errors().join('|');
}

TEST(ConfigReaders, HostAndPortAsEachReaderTakesThem)
{
    const QString noPort = QStringLiteral("error: The connection configuration has no \"port\" value.");
    const struct {
        const char *text;
        const char *caption;   // getHostPortText: each as stored
        const char *connector; // configPort: 1-65535 from a number or a numeric text
        QString http;          // configHostPort: trimmed, whole numbers without decimals
        int shellPort;         // the mongo shell: 27017 when missing, 0 when not a number
    } cases[] = {
        {R"({"host":"h","port":27017})", " (h:27017)", "27017", "h:27017", 27017},
        {R"({"host":" h ","port":" 9042 "})", " ( h : 9042 )", "9042", "h:9042", 9042},
        {R"({"host":"h"})", " (h)", nullptr, noPort, 27017},
        {R"({"host":"h","port":null})", " (h:)", nullptr, noPort, 27017},
        {R"({"host":"h","port":5984.0})", " (h:5984.0)", "5984", "h:5984", 5984},
        {R"({"host":"h","port":5984.5})", " (h:5984.5)", nullptr, "h:5984.5", 0},
        {R"({"host":"h","port":"abc"})", " (h:abc)", nullptr, "h:abc", 0},
        {R"({"host":"h","port":true})", " (h:true)", nullptr, "h:true", 27017},
        {R"({"host":"h","port":70000})", " (h:70000)", nullptr, "h:70000", 70000},
        {R"({"host":5,"port":"1"})", " (5:1)", "1", "5:1", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (DatabaseType type : {DatabaseType::MongoDB, DatabaseType::CouchDB, DatabaseType::Couchbase}) {
            const ConnectionConfig config = read(type, c.text);
            EXPECT_EQ(gui::getHostPortText(config), c.caption);
            const QString expected = c.connector ? QString::fromUtf8(c.connector)
                                                 : QStringLiteral("error: Invalid \"port\" in the connection configuration ") +
                                                       QString::fromUtf8(c.text);
            EXPECT_EQ(connectorPort(config, c.text), expected);
            EXPECT_EQ(httpHostPort(config), c.http);
        }
        EXPECT_EQ(gui::getHostPortText(QString::fromUtf8(c.text)), c.caption);
        QString error;
        const auto shell = mongo::ShellConnection::fromConfig(read(DatabaseType::MongoDB, c.text), nullptr, &error);
        ASSERT_TRUE(shell) << error.toStdString();
        EXPECT_EQ(shell->port, c.shellPort);
        EXPECT_EQ(mongo::ShellConnection::fromConfig(QString::fromUtf8(c.text), nullptr, &error)->port, c.shellPort);
    }
}

TEST(ConfigReaders, TextsThatAreNoObjectKeepEachReadersAnswer)
{
    for (const char *text : {"not json", "[1, 2]", "\"text\"", "", "{ \"host\" : \"a\"b\" }"}) {
        SCOPED_TRACE(text);
        const QString t = QString::fromUtf8(text);
        EXPECT_EQ(gui::getHostPortText(t), "");
        EXPECT_EQ(getReadLevel(t), 1);
        EXPECT_EQ(getWriteLevel(t), 5);
        EXPECT_EQ(getTextEncoding(t).name(), "UTF8");
        QString error;
        EXPECT_FALSE(mongo::ShellConnection::fromConfig(t, nullptr, &error));
        EXPECT_EQ(error, "Unable to parse connection string.");
        // The REST client factories give none without a word; the connectors say why.
        ScopedScriptedPrompt p;
        QString cluster = "old", view = "old";
        EXPECT_FALSE(createCouchDBClient(t, true));
        EXPECT_FALSE(createCouchbaseClient(t, cluster, view, true));
        EXPECT_EQ(cluster, "");
        EXPECT_EQ(view, "");
        EXPECT_TRUE(p.script.errors().isEmpty());
        EXPECT_FALSE(connectors::readConfig(DatabaseType::Cassandra, t));
        EXPECT_EQ(p.script.errors(), QStringList{QStringLiteral("Unable to parse configuration JSON string ") + t});
    }
}

TEST(ConfigReaders, LevelsAndEncodingOnlyFromTextsOfKnownNames)
{
    const struct {
        const char *text;
        int read, write;
        const char *encoding;
    } cases[] = {
        {R"({"readlevel":"QUORUM","writelevel":"ANY","encoding":"UTF16LE"})", 2, 6, "UTF16LE"},
        {R"({"readlevel":"LOCAL_SERIAL","writelevel":"TWO","encoding":"8 Bit"})", 10, 7, "8 Bit"},
        {R"({"readlevel":"quorum","writelevel":"all ","encoding":"utf8"})", 1, 5, "UTF8"},
        {R"({"readlevel":2,"writelevel":null,"encoding":5})", 1, 5, "UTF8"},
        {R"({"readlevel":["ONE"],"writelevel":{"x":"ONE"},"encoding":["ASCII"]})", 1, 5, "UTF8"},
        {R"({"host":"h"})", 1, 5, "UTF8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ConnectionConfig cassandra = read(DatabaseType::Cassandra, c.text);
        EXPECT_EQ(getReadLevel(cassandra), c.read);
        EXPECT_EQ(getWriteLevel(cassandra), c.write);
        EXPECT_EQ(getTextEncoding(cassandra).name(), c.encoding);
        EXPECT_EQ(getTextEncoding(read(DatabaseType::HBase, c.text)).name(), c.encoding);
        EXPECT_EQ(getReadLevel(QString::fromUtf8(c.text)), c.read);
        EXPECT_EQ(getWriteLevel(QString::fromUtf8(c.text)), c.write);
        EXPECT_EQ(getTextEncoding(QString::fromUtf8(c.text)).name(), c.encoding);
    }
}

TEST(ConfigReaders, TextMembersStoredAsNumbersOrFlagsKeepEachReadersForm)
{
    const ConnectionConfig config =
        read(DatabaseType::MongoDB, R"({"host":"h","port":1,"user":1.6,"database":true,"authdb":12})");
    // The connectors round a fraction and write flags as words.
    EXPECT_EQ(connectors::configText(config, "user"), "2");
    EXPECT_EQ(connectors::configText(config, "database"), "true");
    EXPECT_EQ(connectors::configText(config, "authdb"), "12");
    // The mongo shell takes numbers in up to 15 digits and nothing else that is no text.
    QString error;
    const auto shell = mongo::ShellConnection::fromConfig(config, nullptr, &error);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->user, "1.6");
    EXPECT_EQ(shell->database, "");
    EXPECT_EQ(shell->authdb, "12");
}

} // namespace
