// Every type of Cassandra 2.1, 2.2 and 3.11 in the window, on a server of
// each (common/cassandra/tests/cassandra_types_table.h): each cell shows its
// value, takes a value typed into it key by key and posts it as the bytes it
// stands for, touching nothing else; the JSON exports (of the column family
// and of the grid) imported into an empty copy give back every stored byte; a
// collection the 2-byte format of servers before 3.0 cannot hold is refused
// before anything is sent; a column of a type Kelvara does not know shows its
// bytes and is neither edited nor exported.
#include "app/tests/cassandra/cassandra_window_fixture.h"
#include "common/cassandra/tests/cassandra_types_table.h"
#include "tests/support/grid_exports.h"
#include "tests/support/typing.h"
#include "widecolumn/cassandra/cassandra_json_io.h"

#include <QPushButton>
#include <QTest>

#include <limits>
#include <map>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;
using gui::GridRow;

namespace {

// Bytes as hex, so a failed comparison can be read. A null gives "null" and an empty value gives
// "", which keeps the two apart.
std::string hexOf(const test::Bytes &b) { return b ? QByteArray::fromStdString(*b).toHex().toStdString() : "null"; }

// The test parameter is the server's version string. It decides which types the table has, how
// wide collection sizes are and which expectations apply, so the tests ask major(), minor() and
// pv() instead of comparing versions themselves.
class CassandraTypesWindow : public CassandraWindowTest {
protected:
    // Reads one character, so it holds for major versions of a single digit.
    int major() const { return GetParam()[0] - '0'; }
    // The part between the first and the second dot: 1 for "2.1.22", 11 for "3.11.4".
    int minor() const { return QString::fromLatin1(GetParam()).section('.', 1, 1).toInt(); }
    // Selects the collection format: 2-byte sizes for 2.x servers, 4-byte sizes from 3.0 on.
    int pv() const { return major() >= 3 ? 3 : 2; }

    // The user type belongs to the keyspace and can be created there once, so withType is true for
    // the first table and false for further copies.
    void makeTable(const QString &table, bool withType = true)
    {
        auto c = reader();
        for (const QString &s : test::typesSchema(major(), minor(), table, withType)) c->execute(s, ALL);
    }
    test::TypesRows stored(const QString &table) const { return test::typesRows(*reader(), table); }
    // Finds a row by the id it shows, since the server's order is not that of the ids. Returns
    // nullptr when no row shows that id.
    GridRow *rowWithId(GridModel &m, int id)
    {
        const int c = gui::getColIndexByName(m, "id");
        for (int r = 0; r < m.rowCount(); ++r)
            if (cellText(m.value(m.rowOfView(r), c)) == QString::number(id)) return m.rowOfView(r);
        return nullptr;
    }
    // A missing row gives a text that no cell is expected to show, so the comparison fails with a
    // readable message instead of using a null row.
    QString shown(GridModel &m, int id, const char *column)
    {
        GridRow *row = rowWithId(m, id);
        return row ? cellText(m.value(row, gui::getColIndexByName(m, column))) : QStringLiteral("<no row>");
    }
    // Compares row counts first, then each column of the original. The assertion on the count
    // leaves this helper only; the calling test goes on.
    void expectSameRows(const test::TypesRows &copy, const test::TypesRows &original, const char *what)
    {
        ASSERT_EQ(copy.size(), original.size()) << what;
        for (const auto &[id, row] : original)
            for (const auto &[column, bytes] : row)
                EXPECT_EQ(hexOf(copy.at(id).at(column)), hexOf(bytes)) << what << ": row " << id << ", column " << column;
    }
};

TEST_P(CassandraTypesWindow, EveryTypeShowsItsValueAndAValueTypedByKeysIsPostedAsItsBytes)
{
    makeTable("vals");
    test::fillTypesTable(*reader(), major(), minor(), "vals", pv());
    const test::TypesRows before = stored("vals");
    ASSERT_EQ(before.size(), 3u);
    main->refreshDatabases();
    CassandraView *w = open("shop", "vals", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 3);
    // A tuple with a null component and a user type with fields missing show as they are.
    EXPECT_EQ(shown(*m, 2, "tu"), R"([ 7 , null , -0 ])");
    EXPECT_EQ(shown(*m, 2, "ad"), R"({ "street" : "Lone" })");
    EXPECT_EQ(shown(*m, 1, "ck"), R"([ 1 , "a" ])");
    EXPECT_EQ(shown(*m, 1, "fk"), "{ 1 , 10 }");
    EXPECT_EQ(shown(*m, 1, "fm"), R"({ "a" : [ -9223372036854775808 ] , "b" : [ ] })");
    // True for 2.2 and 3.11 and false for 2.1, which has no date and time types. A 3.x server
    // passes by its major version, whatever its minor one.
    if (major() > 2 || minor() >= 2) {
        EXPECT_EQ(shown(*m, 1, "d"), "-5877641-06-23");
        EXPECT_EQ(shown(*m, 1, "t"), "23:59:59.999999999");
        EXPECT_EQ(shown(*m, 1, "ft"), R"([ "1970-01-01" , "00:00:00.000000001" , 2 , 3 ])");
    }
    // Among the servers used here, only the 3.x one has the duration type.
    if (major() >= 3) {
        EXPECT_EQ(shown(*m, 1, "du"), "1y2mo3d4h5m6s7ms8us9ns");
    }

    const std::vector<test::TypesColumn> columns = test::typesColumns(major(), minor());
    // Types into row 1 in every column listed for this version, and posts once afterwards, so a
    // single post has to carry all types together.
    for (const test::TypesColumn &c : columns) {
        SCOPED_TRACE(c.name);
        test::typeIntoCell(w->viewGrid(), rowWithId(*m, 1), gui::getColIndexByName(*m, c.name), c.typed);
    }
    ASSERT_TRUE(w->postButton(w->viewGrid())->isEnabled());
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    const test::TypesRows after = stored("vals");
    for (const test::TypesColumn &c : columns) {
        // A 2.x server sends a frozen collection as it stores it, with 4-byte sizes.
        const int read = c.frozenCollection ? 3 : pv();
        // typedStored, where a column has it, gives the bytes expected back when they differ from
        // those bound; otherwise the bound form is expected. On 2.1, for example, a frozen
        // collection is built with version 3 sizes while an ordinary one uses pv(), which is 2.
        const std::string expected = c.typedStored ? c.typedStored(read) : c.typedBind(read);
        EXPECT_EQ(hexOf(after.at(1).at(c.name)), hexOf(expected)) << c.name << " typed as " << c.typed.toStdString();
    }
    // The key columns were not typed into, and a changed key would mean that another row was
    // written.
    for (const char *key : {"id", "ck", "fk"}) EXPECT_EQ(hexOf(after.at(1).at(key)), hexOf(before.at(1).at(key))) << key;
    // The posted edits concerned row 1, so the other two rows have to match the first reading in
    // every column.
    for (int id : {2, 3})
        for (const auto &[column, bytes] : before.at(id))
            EXPECT_EQ(hexOf(after.at(id).at(column)), hexOf(bytes)) << "row " << id << ", column " << column;
}

TEST_P(CassandraTypesWindow, JsonExportsOfEveryTypeImportIntoAnEmptyCopyAsTheSameBytes)
{
    makeTable("vals");
    // Empty copies with the same columns, one for each way of exporting, so that a fault in one
    // export cannot be hidden by the other.
    makeTable("fromtable", false);
    makeTable("fromgrid", false);
    test::fillTypesTable(*reader(), major(), minor(), "vals", pv());
    main->refreshDatabases();
    CassandraView *w = open("shop", "vals", 100);
    ASSERT_NE(w, nullptr);
    test::TempDir dir;
    const QString tableFile = QString::fromStdString(dir.file("table.jsn")), gridFile = QString::fromStdString(dir.file("grid.jsn"));
    CassJsonResult r = exportColumnFamilyJson(w->connection(), ONE, "shop", "vals", tableFile, 0, 3, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // Besides the shown cells, the grid export receives the stored values kept by the loader, as
    // text alone may not tell apart two values that look the same.
    r = exportCassandraGridJson(*w->viewModel(), gridFile, {}, &w->viewLoader().memory().stored);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The file holds each value by its kind.
    QFile file(tableFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A tuple is written as a JSON array, a user type as an object with named fields, and a date
    // as a string.
    EXPECT_TRUE(text.contains(R"("tu": [)")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("street": "Lone")")) << text.toStdString();
    if (major() > 2 || minor() >= 2) {
        EXPECT_TRUE(text.contains(R"("d": "-5877641-06-23")")) << text.toStdString();
    }

    r = importCassandraJson(w->connection(), ALL, "shop", "fromtable", tableFile);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    r = importCassandraJson(w->connection(), ALL, "shop", "fromgrid", gridFile);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The source is read after the imports and serves as the reference for both copies.
    const test::TypesRows original = stored("vals");
    expectSameRows(stored("fromtable"), original, "column family export");
    expectSameRows(stored("fromgrid"), original, "grid export");
}

TEST_P(CassandraTypesWindow, ACollectionTheServersFormatCannotHoldIsRefusedBeforeItIsSent)
{
    reader()->execute("create table limits (id int primary key, s set<int>, l list<text>)", ALL);
    reader()->execute("insert into limits (id, s, l) values (1, {1}, ['x'])", ALL);
    // Kept to show later that a refused value left both columns as they were.
    const auto before = reader()->execute("select s, l from limits", ONE).rows;
    QStringList many;
    // 70000 elements exceed 65535, the largest count that fits in 2 bytes.
    for (int i = 0; i < 70000; ++i) many << QString::number(i);
    // Written with the spacing the window itself uses and in ascending order, so on a 3.x server
    // the text read back can be compared with it directly.
    const QString bigSet = "{ " + many.join(" , ") + " }";
    // A single element of 70 * 1024 = 71680 bytes: here the count fits and the element's length
    // does not.
    const QString longElement = "[ \"" + QString(70 * 1024, 'x') + "\" ]";

    main->refreshDatabases();
    CassandraView *w = open("shop", "limits", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    // The set breaks the limit by its count and the list by the length of an element. They are
    // posted one after the other, so each has to be refused on its own.
    for (const auto &[column, text] : {std::pair{"s", bigSet}, std::pair{"l", longElement}}) {
        SCOPED_TRACE(column);
        // Longer than the cell's editor holds (32,767 characters): pasted into its popup.
        test::pasteIntoCell(w->viewGrid(),
                            m->index(m->viewOfRow(rowWithId(*m, 1)), m->viewOfColumn(gui::getColIndexByName(*m, column))),
                            text);
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        const auto after = reader()->execute("select s, l from limits", ONE).rows;
        if (major() >= 3) {
            // A 3.x server takes 4-byte sizes: the value is written.
            EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
            // Decoded with version 3 sizes, the stored value has to give back the pasted text in
            // full.
            EXPECT_EQ(cqlAnyToStr(column == std::string("s") ? "set<int>" : "list<text>",
                                  after[0].columns[column == std::string("s") ? 0 : 1].value, TextEncoding(), 3),
                      text);
            continue;
        }
        // One error is expected for one refused column. The script is cleared after reading it, so
        // the next round again starts from none.
        ASSERT_EQ(prompt.script.errors().size(), 1);
        const QString error = prompt.script.errors().front();
        prompt.script.clear();
        // The message has to name the row, the column, the actual size and the limit, so the user
        // can find the value in question.
        EXPECT_TRUE(error.contains("id = 1")) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("Column \"%1\"").arg(column))) << error.toStdString();
        EXPECT_TRUE(error.contains(column == std::string("s") ? "70000 elements" : "71680 bytes")) << error.toStdString();
        EXPECT_TRUE(error.contains("65535")) << error.toStdString();
        // Both columns still hold their first bytes, so the refused post wrote nothing to the row.
        EXPECT_EQ(after[0].columns[0].value, before[0].columns[0].value);
        EXPECT_EQ(after[0].columns[1].value, before[0].columns[1].value);
        // Drops the refused value; otherwise it would still be pending when the next column is
        // posted and would be refused again with it.
        w->undoButton(w->viewGrid())->click();
    }
    // With 4-byte sizes there is no refusal to test in the import.
    if (major() >= 3) return;

    // The JSON import refuses such a row too, and writes nothing of it.
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("big.jsn"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A valid object for a new row, id 2, whose set is too large by its count.
    file.write(QStringLiteral(R"({"id": 2, "s": [%1]})").arg(many.join(",")).toUtf8());
    file.close();
    const CassJsonResult r = importCassandraJson(w->connection(), ALL, "shop", "limits", path);
    // Objects are counted from 1 in the message, so the first one in the file is Object 1.
    EXPECT_TRUE(r.error.contains("Object 1")) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains("Column \"s\"")) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains("65535")) << r.error.toStdString();
    // Only the row with id 1 is there: the import did not create row 2 with its id alone.
    EXPECT_EQ(reader()->execute("select id from limits", ONE).rows.size(), 1u);
}

TEST_P(CassandraTypesWindow, AColumnOfATypeKelvaraDoesNotKnowShowsItsBytesAndIsNeitherEditedNorExported)
{
    // A quoted class name declares a custom type, for which the window has no conversion of its
    // own.
    reader()->execute("create table odd (id int primary key, p 'com.example.PointType', n text)", ALL);
    const auto p = reader()->prepare("insert into odd (id, p, n) values (?, ?, ?)");
    // The value is bound as two raw bytes, which the window is expected to show in hex.
    reader()->executePrepared(p.itemId, {cqlIntToBytes(1), std::string("\x01\x02", 2), "x"}, ALL);
    main->refreshDatabases();
    CassandraView *w = open("shop", "odd", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    EXPECT_EQ(shown(*m, 1, "p"), "0x0102");
    const int pc = gui::getColIndexByName(*m, "p");
    EXPECT_TRUE(m->column(pc).caption.contains("com.example.PointType")) << m->column(pc).caption.toStdString();

    // Typing into it opens no editor: a message names the column and its type.
    gui::DataGrid *g = w->viewGrid();
    // The key press goes to the grid's current cell, so the grid needs the focus and the current
    // index first.
    g->setFocus();
    g->setCurrentIndex(m->index(m->viewOfRow(rowWithId(*m, 1)), m->viewOfColumn(pc)));
    QTest::keyClick(g, Qt::Key_X);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    const QString error = prompt.script.errors().front();
    EXPECT_TRUE(error.contains("p") && error.contains("com.example.PointType")) << error.toStdString();
    EXPECT_EQ(shown(*m, 1, "p"), "0x0102");
    // No change is pending after the refused key press, so there is nothing to post.
    EXPECT_FALSE(w->postButton(g)->isEnabled());

    test::TempDir dir;
    // Both exports are expected to refuse the table and name the column in their result; neither
    // may leave it out silently.
    const CassJsonResult r = exportColumnFamilyJson(w->connection(), ONE, "shop", "odd",
                                                    QString::fromStdString(dir.file("odd.jsn")), 0, 1, std::nullopt);
    EXPECT_TRUE(r.error.contains("Column \"p\"") && r.error.contains("com.example.PointType")) << r.error.toStdString();
    const CassJsonResult grid = exportCassandraGridJson(*m, QString::fromStdString(dir.file("grid.jsn")), {},
                                                        &w->viewLoader().memory().stored);
    EXPECT_TRUE(grid.error.contains("Column \"p\"") && grid.error.contains("com.example.PointType")) << grid.error.toStdString();
}

// The versions cover the differences the tests branch on: 2.1 lacks date and time, 2.2 has them
// but still uses 2-byte collection sizes, and 3.11 has 4-byte sizes and the duration type.
INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraTypesWindow, ::testing::Values("2.1.22", "2.2.19", "3.11.4"));

// Servers with the time type (2.2 on).
class CassandraTimesWindow : public CassandraTypesWindow {};

// Cassandra checks only a time's width: a time outside the day can be stored
// (bound as its 8 bytes), and the window shows it as it stands, its
// nanoseconds, leaves it untouched when the row's other cells are posted, and
// takes it typed back in that form.
TEST_P(CassandraTimesWindow, ATimeOutsideTheDayShowsAsItStandsAndPostsBackAsTyped)
{
    // A day has 86400000000000 nanoseconds, so a time of day runs from 0 to 86399999999999. Row 1
    // is one past the end, row 2 one before the start and row 3 the lowest 64-bit value. Row 4 is
    // an ordinary time for comparison: 47109 seconds and 250 nanoseconds, or 13:05:09.000000250.
    const std::map<int, int64_t> times{{1, 86400000000000}, {2, -1}, {3, std::numeric_limits<int64_t>::min()},
                                       {4, 47109000000250}};
    {
        auto c = reader();
        c->execute("create table clock (id int primary key, t time, n int)", ALL);
        const auto insert = c->prepare("insert into clock (id, t) values (?, ?)");
        // A time is 8 bytes wide like a bigint, so binding it as one stores values that are no
        // time of day. Column n stays null until the window fills it.
        for (const auto &[id, nanos] : times) c->executePrepared(insert.itemId, {cqlIntToBytes(id), cqlBigintToBytes(nanos)}, ALL);
    }
    // Decodes the id but keeps the time as raw bytes, so the comparisons do not depend on how a
    // time is converted to text.
    const auto storedTimes = [&] {
        std::map<int, std::string> out;
        for (const cql::CqlRow &row : reader()->execute("select id, t from clock", ONE).rows)
            out[readBigEndian<int32_t>(row.columns.at(0).value)] = row.columns.at(1).value;
        return out;
    };
    main->refreshDatabases();
    CassandraView *w = open("shop", "clock");
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(shown(*m, 1, "t"), "86400000000000");
    EXPECT_EQ(shown(*m, 2, "t"), "-1");
    EXPECT_EQ(shown(*m, 3, "t"), "-9223372036854775808");
    EXPECT_EQ(shown(*m, 4, "t"), "13:05:09.000000250");

    // Another cell of each row posted: the times stay as they were stored.
    const std::map<int, std::string> before = storedTimes();
    const int n = gui::getColIndexByName(*m, "n"), t = gui::getColIndexByName(*m, "t");
    // Looks the row up by id at each call and turns row and column into view positions, which a
    // model index needs.
    const auto at = [&](int id, int column) { return m->index(m->viewOfRow(rowWithId(*m, id)), m->viewOfColumn(column)); };
    for (const auto &[id, nanos] : times) test::typeOverCell(g, at(id, n), QString::number(id * 10));
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    // Comparing the whole map covers the four rows at once: posting n must not rewrite a time, not
    // even one that cannot be shown as a time of day.
    EXPECT_EQ(storedTimes(), before);

    // Typed back key by key as shown, or as other nanoseconds, each is that value.
    test::typeOverCell(g, at(1, t), "86400000000001");
    test::typeOverCell(g, at(2, t), "-9223372036854775808");
    // Moves row 3 from plain nanoseconds to clock form: the last nanosecond of the day, stored as
    // 86399999999999.
    test::typeOverCell(g, at(3, t), "23:59:59.999999999");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    const std::map<int, std::string> after = storedTimes();
    EXPECT_EQ(after.at(1), cqlBigintToBytes(86400000000001));
    EXPECT_EQ(after.at(2), cqlBigintToBytes(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(after.at(3), cqlBigintToBytes(86399999999999));
    // Row 4 was not typed into this time, so its bytes stay as first stored.
    EXPECT_EQ(after.at(4), before.at(4));
}

// The derived fixture is a suite of its own: it takes over the helpers, but the tests of
// CassandraTypesWindow do not run again under it.
INSTANTIATE_TEST_SUITE_P(Cassandra, CassandraTimesWindow, ::testing::Values("2.2.19", "3.11.4"));

} // namespace
