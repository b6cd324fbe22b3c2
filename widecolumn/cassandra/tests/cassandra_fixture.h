#pragma once
// The Cassandra test server of each generation, started once per test process
// and shared; every test works in a keyspace of its own.
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cassandra_peer.h"
#include "common/core/json_cell.h"
#include "common/gui/grid_model.h"
#include "widecolumn/cassandra/tests/test_printers.h"

#include <QLocale>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>

namespace kelvara::testing {

inline constexpr int ONE = 1, ALL = 5;

inline test::CassandraPeer &sharedPeer(const std::string &version)
{
    static std::map<std::string, std::unique_ptr<test::CassandraPeer>> peers;
    auto &p = peers[version];
    if (!p) p = std::make_unique<test::CassandraPeer>(version);
    return *p;
}

// Display texts of every row of a table, "col=value" joined by "|", in server order.
inline QStringList tableRows(CassandraConnection &c, const QString &keyspace, const QString &table)
{
    QStringList out;
    for (const auto &row : c.execute(QStringLiteral("select * from ") + keyspace + QLatin1Char('.') + table, ONE).rows) {
        QStringList cells;
        for (const auto &col : row.columns) {
            const QString name = QString::fromStdString(col.name);
            const QString type = getCassColumnType(c, keyspace, table, ONE, name);
            cells << name + QLatin1Char('=') +
                         (col.__isset.value ? cqlAnyToStr(type, col.value, c.encoding(), c.protocolVersion())
                                            : QStringLiteral("null"));
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The captions of a grid's visible columns.
inline QStringList visibleCaptions(const gui::GridModel &m)
{
    QStringList out;
    for (int vc = 0; vc < m.columnCount(); ++vc) out << m.column(m.columnOfView(vc)).caption;
    return out;
}

// Parameter: the server's release ("2.0.17", "3.11.4").
class CassandraTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
        static int counter = 0;
        ks = QStringLiteral("ks%1").arg(++counter);
        conn = peer().connect();
        conn->execute(QStringLiteral("create keyspace %1 WITH replication = {'class': 'SimpleStrategy', "
                                     "'replication_factor' : 1} and durable_writes = true")
                          .arg(ks),
                      ALL);
        conn->setKeyspace(ks);
    }
    test::CassandraPeer &peer() const { return sharedPeer(GetParam()); }
    bool v3() const { return GetParam()[0] == '3'; }
    // A fresh connection that learned nothing from the code under test.
    std::unique_ptr<CassandraConnection> reader() const
    {
        auto c = peer().connect();
        c->setKeyspace(ks);
        return c;
    }
    QStringList rowsOf(const QString &table) const { return tableRows(*reader(), ks, table); }

    QString ks;
    std::unique_ptr<CassandraConnection> conn;
};

#define KELVARA_BOTH_GENERATIONS(suite) \
    INSTANTIATE_TEST_SUITE_P(Cassandra, suite, ::testing::Values("2.0.17", "3.11.4"))

} // namespace kelvara::testing
