// What a Refresh of the Cassandra window asks the server, counted at the
// server: the table's columns and its rows, and the keyspace only when the
// session may not be on it; a keyspace that went away is still reported.
#include "app/tests/cassandra/cassandra_window_fixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace kelvara;
using namespace kelvara::testing;

namespace {

class CassandraRefreshCalls : public CassandraWindowTest {
protected:
    std::vector<std::string> peerOptions() const override { return {"--log-calls"}; }

    // Where the server's log stands now.
    size_t mark() const { return peer->log().size(); }
    // The calls the server took since the mark: "operation argument".
    QStringList callsSince(size_t at) const
    {
        QStringList out;
        for (const QString &line : QString::fromStdString(peer->log().substr(at)).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("call "))) out << line.mid(5);
        return out;
    }
    static QStringList operations(const QStringList &calls)
    {
        QStringList out;
        for (const QString &c : calls) out << c.section(QLatin1Char(' '), 0, 0);
        return out;
    }
    void refresh(CassandraView *w) { QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton); }
};

TEST_P(CassandraRefreshCalls, ARefreshReadsTheColumnsAndTheRowsAndSetsTheKeyspaceOnlyWhenTheSessionLeftIt)
{
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100);

    size_t at = mark();
    refresh(w);
    QStringList calls = callsSince(at);
    EXPECT_EQ(operations(calls), (QStringList{"execute_cql3_query", "execute_cql3_query"})) << calls.join("\n").toStdString();
    // The columns and the rows go out at once, on two connections: the server may log either first.
    EXPECT_EQ(calls.filter(QRegularExpression("^execute_cql3_query select \\* from shop\\.items")),
              (QStringList{"execute_cql3_query select * from shop.items limit 100"}));
    EXPECT_EQ(calls.filter(QRegularExpression("from system(_schema)?\\.(schema_)?columns where")).size(), 1)
        << calls.join("\n").toStdString();
    EXPECT_EQ(w->viewModel()->rowCount(), 100);

    // A USE run on the query page moves the session; the next Refresh moves it back.
    w->queryEditor()->setPlainText("use system");
    w->runQuery();
    ASSERT_EQ(prompt.script.texts(PromptKind::Information).value(0), "CQL statement has been executed.")
        << prompt.script.errors().join("\n").toStdString();
    at = mark();
    refresh(w);
    calls = callsSince(at);
    EXPECT_EQ(calls.filter(QRegularExpression("^set_keyspace ")), (QStringList{"set_keyspace shop"}));
    EXPECT_EQ(w->viewModel()->rowCount(), 100);
    EXPECT_EQ(w->statusText(), "View Data :: 100 of 100 rows loaded.");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
}

TEST_P(CassandraRefreshCalls, ARefreshOfAKeyspaceDroppedElsewhereReportsTheKeyspaceAsSettingItDoes)
{
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100);
    auto other = peer->connect();
    other->execute("drop keyspace shop", ALL);
    QString expected;
    try {
        other->setKeyspace("shop");
    } catch (const std::exception &e) {
        expected = cassandraErrorText(e);
    }
    ASSERT_FALSE(expected.isEmpty());

    refresh(w);
    EXPECT_EQ(prompt.script.errors(), QStringList{expected});
    gui::GridModel *m = w->viewModel();
    EXPECT_EQ(m->rowCount(), 0);
    int dataColumns = 0;
    for (int c = 0; c < m->columnTotal(); ++c) dataColumns += m->isDataColumn(c) ? 1 : 0;
    EXPECT_EQ(dataColumns, 0);
}

INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraRefreshCalls, ::testing::Values("2.0.17", "3.11.4"));

} // namespace
