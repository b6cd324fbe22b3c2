/*
 * Turns JSON connection texts into live connections against a local test server and checks what
 * the server answers. configOf parses a text, connectCassandra opens the connection and
 * loginCassandra then sends the credentials, so a login needs an open connection first. A refused
 * query or login is read back as text through whyOf, and connections that cannot be made must
 * surface as CassandraError.
 */
#include "common/cassandra/cassandra_config.h"

#include "common/cassandra/tests/cassandra_peer.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

ConnectionConfig configOf(const QString &text)
{
    const auto c = parseConnConfig(DatabaseType::Cassandra, text);
    EXPECT_TRUE(c) << text.toStdString();
    return c.value_or(ConnectionConfig());
}

} // namespace

TEST(CassandraConfig, ConnectsWithTheEncodingAndLogsInOnlyWithUserAndPassword)
{
    test::CassandraPeer peer("2.0.17", "me:pw");
    CassandraConnection wide;
    connectCassandra(wide,
                     configOf(QStringLiteral(R"({"host":"127.0.0.1","port":%1,"encoding":"UTF16LE"})").arg(peer.port())),
                     5000);
    EXPECT_EQ(wide.encoding().name(), "UTF16LE");

    // The blanks around the host and user and the port given as text must all be tolerated, or the
    // connect or the final login below would fail.
    const ConnectionConfig config =
        configOf(QStringLiteral(R"({"host":" 127.0.0.1 ","port":"%1","user":" me "})").arg(peer.port()));
    CassandraConnection conn;
    connectCassandra(conn, config, 5000);
    EXPECT_TRUE(conn.isOpen());
    EXPECT_EQ(conn.port(), peer.port());

    // A blank password makes no login, so the server still wants one.
    loginCassandra(conn, config, QStringLiteral("  "));
    EXPECT_EQ(test::whyOf([&] { conn.execute(QStringLiteral("select * from system.local"), 1); }),
              "You have not logged in");
    EXPECT_EQ(test::whyOf([&] { loginCassandra(conn, config, QStringLiteral("wrong")); }),
              "auth: Username and/or password are incorrect");
    // The same connection logs in after a refused attempt, and " pw " must match the server's
    // "pw", so the password is trimmed too.
    loginCassandra(conn, config, QStringLiteral(" pw "));
    EXPECT_EQ(test::whyOf([&] { conn.execute(QStringLiteral("select * from system.local"), 1); }), "<accepted>");
}

TEST(CassandraConfig, AnUnreachableHostOrAMissingPortIsCassandraError)
{
    CassandraConnection conn;
    // Nothing here starts a server on this port, so the connect has no one to answer it.
    const int closed = test::freePort();
    EXPECT_THROW(connectCassandra(conn, configOf(QStringLiteral(R"({"host":"127.0.0.1","port":%1})").arg(closed)), 2000),
                 CassandraError);
    // Both texts still parse, as configOf expects a value. The missing or non-numeric port must be
    // reported by connectCassandra.
    for (const char *bad : {R"({"host":"127.0.0.1"})", R"({"host":"127.0.0.1","port":"x"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(connectCassandra(conn, configOf(QString::fromUtf8(bad))), CassandraError);
    }
    EXPECT_FALSE(conn.isOpen());
}
