// Tables whose rows are clustered in descending or mixed orders, through the
// window: page after page to the end, the last-record button, and the export
// of the column family, each with every row once in the server's order; and a
// table larger than the server's read bound, which times out a longer read.
#include "common/core/document_file.h"
#include "common/viewwindow/object_export_popup.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"

#include <QLineEdit>
#include <QTest>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

QStringList columnTexts(const GridModel &m, const QString &name)
{
    int col = -1;
    for (int c = 0; c < m.columnTotal(); ++c)
        if (parseCassCaption(m.column(c).caption).name == name) col = c;
    QStringList out;
    for (int r = 0; r < m.rowCount() && col >= 0; ++r) out << cellText(m.value(m.rowOfView(r), col));
    return out;
}

// The "v" member of every document of a JSON document file.
QStringList exportedValues(const QString &file)
{
    QStringList out;
    JsonDocumentReader reader(file);
    if (!reader.open()) return {QStringLiteral("<no file>")};
    Json doc;
    while (reader.next(doc) == JsonDocumentReader::Status::Document) out << QString::fromStdString(doc.value("v", "<none>"));
    return out;
}

// Seeds shop.<table> with partitions * rows rows whose "v" names them; b repeats so mixed orders climb levels.
void seed(CassandraConnection &c, const QString &table, const QString &columns, int partitions, int rows)
{
    c.execute(QStringLiteral("create table %1 %2").arg(table, columns), ALL);
    const auto insert = c.prepare(QStringLiteral("insert into %1 (k, b, c, v) values (?, ?, ?, ?)").arg(table));
    for (int i = 0; i < partitions * rows; ++i)
        c.executePrepared(insert.itemId,
                          {cqlIntToBytes(i % partitions), cqlIntToBytes((i / partitions) / 3),
                           cqlIntToBytes((i / partitions) % 3), "row " + std::to_string(i)},
                          ALL);
}

class CassandraClusteredWindow : public CassandraWindowTest {
protected:
    // The v column of the whole table in one statement: the server's order.
    QStringList serverOrder(const QString &table)
    {
        QStringList out;
        for (const QString &row : rowsOf(table))
            for (const QString &cell : row.split('|'))
                if (cell.startsWith("v=")) out << cell.mid(2);
        return out;
    }
};

TEST_P(CassandraClusteredWindow, PagesLoadAllAndTheExportGiveEveryRowOnceInTheServersOrder)
{
    const struct {
        const char *table, *columns;
    } tables[] = {
        {"newest", "(k int, b int, c int, v text, PRIMARY KEY (k, b, c)) WITH CLUSTERING ORDER BY (b DESC, c DESC)"},
        {"mixed", "(k int, b int, c int, v text, PRIMARY KEY (k, b, c)) WITH CLUSTERING ORDER BY (b DESC, c ASC)"},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.table);
        seed(*reader(), t.table, t.columns, 3, 14);
        main->refreshDatabases();
        const QStringList expected = serverOrder(t.table);
        ASSERT_EQ(expected.size(), 42);

        CassandraView *w = open("shop", t.table, 5);
        ASSERT_NE(w, nullptr);
        GridModel *m = w->viewModel();
        ASSERT_EQ(m->rowCount(), 5);
        // Next page to the end: each press appends the next five rows.
        for (int press = 0; press < 12 && m->rowCount() < 42; ++press) {
            const int before = m->rowCount();
            w->viewGrid()->focusRow(m->rowOfView(before - 1));
            QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
            EXPECT_EQ(m->rowCount(), std::min(before + 5, 42));
        }
        EXPECT_EQ(columnTexts(*m, "v"), expected);
        EXPECT_EQ(lastLoadStatus, "View Data :: 42 of 42 rows loaded.");

        // A fresh page, then everything after it with the last-record button.
        w->load(LoadSender::Refresh);
        QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
        EXPECT_EQ(columnTexts(*m, "v"), expected);
        EXPECT_EQ(lastLoadStatus, "View Data :: 42 of 42 rows loaded.");

        const QString file = QString::fromStdString(dirs.path()) + "/" + t.table + ".jsn";
        w->openExportPopup();
        w->exportPopup()->fileEdit()->setText(file);
        w->exportPopup()->click(1);
        EXPECT_EQ(exportedValues(file), expected);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    }
}

KELVARA_BOTH_GENERATIONS(CassandraClusteredWindow);

// A server whose reads time out past 10,000 rows, the most one statement of
// the window or of its export asks for.
class CassandraReadBoundWindow : public CassandraClusteredWindow {
protected:
    std::vector<std::string> peerOptions() const override { return {"--read-bound", "10000"}; }
};

TEST_P(CassandraReadBoundWindow, ATableLargerThanTheReadBoundLoadsAndExports)
{
    seed(*reader(), "big", "(k int, b int, c int, v text, PRIMARY KEY (k, b, c)) WITH CLUSTERING ORDER BY (b DESC, c ASC)",
         4, 3000);
    {
        auto c = reader();
        EXPECT_THROW(c->execute("select * from big", ONE), cql::TimedOutException);
    }
    main->refreshDatabases();
    CassandraView *w = open("shop", "big", 100);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 12000);
    EXPECT_EQ(lastLoadStatus, "View Data :: 12000 of 12000 rows loaded.");
    QStringList shown = columnTexts(*w->viewModel(), "v");
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 12000);

    const QString file = QString::fromStdString(dirs.path()) + "/big.jsn";
    w->openExportPopup();
    w->exportPopup()->fileEdit()->setText(file);
    w->exportPopup()->click(1);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(exportedValues(file), shown);
}

KELVARA_BOTH_GENERATIONS(CassandraReadBoundWindow);

} // namespace
