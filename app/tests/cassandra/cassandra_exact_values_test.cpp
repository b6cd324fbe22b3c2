// Nothing changes that the user did not change: a row of every CQL type the
// grid writes, with extreme values (unicode, empty strings, nulls, decimals
// with every digit and negative scales, varints beyond 64 bits, the limits of
// bigint, double and timestamp), is loaded in the window, one element of two
// collections is edited and posted, and a client of its own reads the stored
// bytes back: every other value, every untouched collection element included,
// is byte-identical; the edited ones are stored as typed.  The JSON exports
// and their import give back the same bytes, and a decimal key 1E+2 shown
// "100" is updated and deleted in place.
#include "widecolumn/cassandra/cassandra_json_io.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"

#include <QPushButton>
#include <QTest>
#include <cfloat>
#include <map>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;

namespace {

using Row = std::map<std::string, std::optional<std::string>>; // column -> stored bytes (nothing: null)

// Every column of the table but id. fill() builds its insert from this array and binds values by
// position, so the order here has to match the order of the values there.
const char *const kColumns[] = {"a", "t", "b", "bo", "bi", "de", "d", "f", "i", "ts", "u", "vi",
                                "md", "sv", "lb", "ld", "lts", "su", "lbl", "mdt", "sde"};
// The names and types have to agree with kColumns and with the values bound in fill(). With id as
// the whole primary key, each row is a partition of its own.
const char kSchema[] = "(id int primary key, a ascii, t text, b blob, bo boolean, bi bigint, de decimal, d double, f float, "
                       "i int, ts timestamp, u uuid, vi varint, md map<text, decimal>, sv set<varint>, lb list<bigint>, "
                       "ld list<double>, lts list<timestamp>, su set<uuid>, lbl list<blob>, mdt map<decimal, text>, "
                       "sde set<decimal>)";

// The stored form of a decimal: a 4-byte scale, then the unscaled digits as a varint, the value
// being unscaled * 10^-scale. dec(-2, "1") is 1E+2 and dec(0, "100") is 100: equal as numbers,
// different as bytes, which is the difference these tests watch for.
std::string dec(int scale, const char *unscaled)
{
    return cqlIntToBytes(scale) + cqlValueToBytes("varint", QString::fromLatin1(unscaled), TextEncoding());
}

class CassandraExactValues : public CassandraWindowTest {
protected:
    // The protocol version whose collection format the server uses: version 2 writes counts and
    // lengths in 2 bytes, version 3 in 4.
    int pv() const { return v3() ? 3 : 2; }
    // Builds the bytes of a list: the element count, then each element after its length. A set has
    // the same layout, so the set columns are built with it too. With 2-byte sizes, one element
    // "ab" gives 00 01 00 02 61 62.
    std::string list(const std::vector<std::string> &items) const
    {
        std::string out = cqlCollectionSize(int64_t(items.size()), pv());
        for (const std::string &i : items) out += cqlCollectionSize(int64_t(i.size()), pv()) + i;
        return out;
    }
    // The same layout for a map, the count being that of the pairs, with a length before each key
    // and each value. Pairs are written in the order given, so a test that compares whole maps has
    // to list the keys in the order the server returns them.
    std::string map(const std::vector<std::pair<std::string, std::string>> &entries) const
    {
        std::string out = cqlCollectionSize(int64_t(entries.size()), pv());
        for (const auto &[k, v] : entries)
            out += cqlCollectionSize(int64_t(k.size()), pv()) + k + cqlCollectionSize(int64_t(v.size()), pv()) + v;
        return out;
    }

    // Rows 1 (every extreme), 2 (nulls) and 3 (empty texts) of a table of every type.
    void fill(const QString &table)
    {
        auto c = peer->connect();
        c->setKeyspace("shop");
        c->execute(QStringLiteral("create table %1 %2").arg(table, QLatin1String(kSchema)), ALL);
        // Names and markers grow together, one marker per name, so the insert stays in step with
        // kColumns.
        QStringList names{"id"}, marks{"?"};
        for (const char *n : kColumns) {
            names << QString::fromLatin1(n);
            marks << "?";
        }
        const auto insert = c->prepare(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, names.join(','), marks.join(',')));
        const TextEncoding utf8(TextEncoding::Kind::Utf8);
        const std::string u1 = cqlUuidToBytes("0b7c9b8e-1d2f-4e3a-9f00-123456789abc"), u2 = cqlUuidToBytes("ffffffff-ffff-4fff-bfff-ffffffffffff");
        // Values for id and then for kColumns, in that order. The blob is given its length, 9,
        // because a plain C string would end at its leading zero byte; its literal is split so
        // that the b of "binary" is not read as another hex digit of \x10. The bigint
        // 9007199254740993 is 2^53 + 1, which a detour through a double would round to
        // 9007199254740992.
        c->executePrepared(
            insert.itemId,
            {cqlIntToBytes(1), "", utf8.encode(QString::fromUtf8("żółw 🐢 \"quoted\" \\ line\nbreak")),
             std::string("\0\xff\x10" "binary", 9), cqlBooleanToBytes(true), cqlBigintToBytes(INT64_MIN), dec(-2, "1"),
             cqlDoubleToBytes(DBL_MAX), cqlFloatToBytes(FLT_MIN), cqlIntToBytes(INT32_MIN),
             cqlTimestampToBytes(253402300799999), u1, cqlValueToBytes("varint", QStringLiteral("-170141183460469231731687303715884105728"), utf8),
             map({{"a", dec(50, "314159265358979323846264338327950288419716939937510")}, {"b", dec(-2, "1")}, {"c", dec(21, "-1")}}),
             list({cqlValueToBytes("varint", QStringLiteral("123456789012345678901234567890"), utf8),
                   cqlValueToBytes("varint", QStringLiteral("-98765432109876543210"), utf8), std::string(1, '\0')}),
             list({cqlBigintToBytes(INT64_MAX), cqlBigintToBytes(INT64_MIN), cqlBigintToBytes(9007199254740993)}),
             list({cqlDoubleToBytes(4.9e-324), cqlDoubleToBytes(DBL_MAX), cqlDoubleToBytes(-0.0), cqlDoubleToBytes(0.1)}),
             list({cqlTimestampToBytes(-62135596800000), cqlTimestampToBytes(253402300799999), cqlTimestampToBytes(1439732710250)}),
             list({u1, u2}), list({std::string("\0\xff", 2), std::string(), "text"}),
             map({{dec(-2, "1"), "hundred"}, {dec(1, "5"), utf8.encode(QString::fromUtf8("½"))}}),
             list({dec(-2, "1"), dec(0, "100"), dec(2, "150")})},
            ALL);
        // Binding the id alone leaves the other columns unset, so they read back as null.
        const auto nulls = c->prepare(QStringLiteral("insert into %1 (id) values (?)").arg(table));
        c->executePrepared(nulls.itemId, {cqlIntToBytes(2)}, ALL);
        // Empty texts are values of zero length, not nulls; this row shows whether the two are
        // kept apart.
        const auto empties = c->prepare(QStringLiteral("insert into %1 (id, a, t) values (?, ?, ?)").arg(table));
        c->executePrepared(empties.itemId, {cqlIntToBytes(3), "", ""}, ALL);
    }

    // The stored bytes of every row, by id, read by a client of its own.
    std::map<int, Row> stored(const QString &table) const
    {
        // A new connection reads the table, so the result is what the server holds and not what
        // the window remembers.
        auto c = peer->connect();
        c->setKeyspace("shop");
        std::map<int, Row> out;
        for (const cql::CqlRow &r : c->execute(QStringLiteral("select * from ") + table, ONE).rows) {
            Row row;
            int id = 0;
            for (const cql::Column &col : r.columns) {
                // The id becomes the key of the outer map and is left out of the row.
                // __isset.value tells a null from an empty value, since col.value is an empty
                // string in both cases.
                if (col.name == "id") id = cqlIntToStr(col.value).toInt();
                else row[col.name] = col.__isset.value ? std::optional<std::string>(col.value) : std::nullopt;
            }
            out[id] = row;
        }
        return out;
    }

    // Splits a collection into "key=value" strings and sorts them, so two collections with the
    // same elements compare equal whatever order they were stored in. Bytes that cannot be split
    // fail the test without ending it.
    std::vector<std::string> elements(const std::string &bytes, bool isMap) const
    {
        std::vector<CqlCollectionItem> items;
        EXPECT_TRUE(splitCqlCollection(bytes, isMap, pv(), items));
        std::vector<std::string> out;
        for (const auto &i : items) out.push_back(i.key + "=" + i.value);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(CassandraExactValues, AnEditedRowKeepsEveryUntouchedValueByteForByte)
{
    fill("vals");
    // Taken before the window opens the table, as the reference for the untouched values.
    const std::map<int, Row> before = stored("vals");
    ASSERT_EQ(before.size(), 3u);
    // The table was created by another client, so the tree has to be read again before the window
    // can open it.
    main->refreshDatabases();
    CassandraView *w = open("shop", "vals", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    // The server returns partitions in its own order, so row 1 is looked up by its id and not by
    // its position.
    int row1 = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (cellText(m->value(m->rowOfView(r), gui::getColIndexByName(*m, "id"))) == "1") row1 = r;
    ASSERT_GE(row1, 0);
    // The map and the set show 1E+2 as "100"; the user changes one other element of each.
    const int md = gui::getColIndexByName(*m, "md"), sde = gui::getColIndexByName(*m, "sde");
    const QString mdText = cellText(m->value(m->rowOfView(row1), md)), sdeText = cellText(m->value(m->rowOfView(row1), sde));
    // The edits below replace pieces of the shown text. If a piece were missing, replace() would
    // change nothing and the test would fail later for a less obvious reason, so its presence is
    // checked first.
    ASSERT_TRUE(mdText.contains("\"b\" : 100 ")) << mdText.toStdString();
    ASSERT_TRUE(mdText.contains("-0.000000000000000000001")) << mdText.toStdString();
    ASSERT_TRUE(sdeText.contains("1.50")) << sdeText.toStdString();
    QString editedMd = mdText, editedSde = sdeText;
    // This is element c, stored as dec(21, "-1"), that is -1 * 10^-21.
    editedMd.replace("-0.000000000000000000001", "2.50");
    editedSde.replace("1.50", "2");
    // The whole collection goes back as text, in which 1E+2 already reads "100". The post
    // therefore has to find the original bytes of the untouched elements somewhere other than in
    // this text.
    m->setData(m->index(row1, m->viewOfColumn(md)), editedMd, Qt::EditRole);
    m->setData(m->index(row1, m->viewOfColumn(sde)), editedSde, Qt::EditRole);
    // An enabled button shows that the model took the edits as pending changes.
    ASSERT_TRUE(button(w, "bPostChanges")->isEnabled());
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();

    const std::map<int, Row> after = stored("vals");
    // Goes through all three rows, so the nulls of row 2 and the empty texts of row 3 are checked
    // as well as the extremes of row 1.
    for (const auto &[id, row] : before) {
        for (const auto &[column, bytes] : row) {
            // These two columns were edited and are compared with their expected bytes below.
            if (id == 1 && (column == "md" || column == "sde")) continue;
            EXPECT_EQ(after.at(id).at(column), bytes) << "row " << id << " column " << column;
        }
    }
    // The map: a and b exactly as stored, c as typed (2.50: scale 2).
    EXPECT_EQ(*after.at(1).at("md"), map({{"a", dec(50, "314159265358979323846264338327950288419716939937510")},
                                           {"b", dec(-2, "1")}, {"c", dec(2, "250")}}));
    // The set: 1E+2 and 100 (both shown "100") kept apart, 1.50 replaced by 2.
    EXPECT_EQ(elements(*after.at(1).at("sde"), false), elements(list({dec(-2, "1"), dec(0, "100"), dec(0, "2")}), false));
}

TEST_P(CassandraExactValues, JsonExportsAndTheirImportGiveBackTheSameBytes)
{
    // The three tables get the same schema from fill(); the two copies are then truncated, so
    // whatever they hold at the end came from the import.
    fill("vals");
    fill("fromtable");
    fill("fromgrid");
    main->refreshDatabases();
    CassandraView *w = open("shop", "vals", 100);
    ASSERT_NE(w, nullptr);
    for (const QString &table : {QStringLiteral("fromtable"), QStringLiteral("fromgrid")})
        w->connection().execute(QStringLiteral("truncate shop.") + table, ALL);
    test::TempDir dir;
    const QString tableFile = QString::fromStdString(dir.file("table.jsn")), gridFile = QString::fromStdString(dir.file("grid.jsn"));
    CassJsonResult r = exportColumnFamilyJson(w->connection(), ONE, "shop", "vals", tableFile, 0, 3, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The grid's text shows 1E+2 and 100 alike, so this export is also handed the stored values
    // kept by the window's loader.
    r = exportCassandraGridJson(*w->viewModel(), gridFile, {}, &w->viewLoader().memory().stored);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    r = importCassandraJson(w->connection(), ALL, "shop", "fromtable", tableFile);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    r = importCassandraJson(w->connection(), ALL, "shop", "fromgrid", gridFile);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // Both copies are compared with the source as the server holds it now, after the exports and
    // imports.
    const std::map<int, Row> original = stored("vals");
    for (const QString &table : {QStringLiteral("fromtable"), QStringLiteral("fromgrid")}) {
        const std::map<int, Row> copy = stored(table);
        // Equal sizes, together with at() finding each original id, mean that a copy has neither
        // missing nor extra rows.
        ASSERT_EQ(copy.size(), original.size()) << table.toStdString();
        for (const auto &[id, row] : original)
            for (const auto &[column, bytes] : row)
                EXPECT_EQ(copy.at(id).at(column), bytes) << table.toStdString() << " row " << id << " column " << column;
    }
}

TEST_P(CassandraExactValues, ADecimalKeyIsUpdatedAndDeletedInPlace)
{
    {
        auto c = peer->connect();
        c->setKeyspace("shop");
        c->execute("create table prices (k decimal primary key, v text)", ALL);
        const auto p = c->prepare("insert into prices (k, v) values (?, ?)");
        c->executePrepared(p.itemId, {dec(-2, "1"), "hundred"}, ALL); // 1E+2, shown "100"
    }
    main->refreshDatabases();
    CassandraView *w = open("shop", "prices", 100);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(cellText(m->value(m->rowOfView(0), gui::getColIndexByName(*m, "k"))), "100");
    // Only v is edited, but the update has to name the row by its key. In Cassandra an update of a
    // key that does not exist creates the row, so a key rebuilt from the shown "100", scale 0
    // instead of -2, could add a second row without an error. Hence the row count is checked next
    // to the value.
    m->setData(m->index(0, m->viewOfColumn(gui::getColIndexByName(*m, "v"))), QStringLiteral("changed"), Qt::EditRole);
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    // Reads through a new client at each call, so each check sees the server's current rows.
    auto rows = [&] {
        auto c = reader();
        return c->execute("select k, v from prices", ONE).rows;
    };
    ASSERT_EQ(rows().size(), 1u);
    // The key still has scale -2: it was not rewritten as the 100 it is shown as.
    EXPECT_EQ(rows()[0].columns[0].value, dec(-2, "1"));
    EXPECT_EQ(rows()[0].columns[1].value, "changed");

    // Changed twice: the key is still the loaded one.
    m->setData(m->index(0, m->viewOfColumn(gui::getColIndexByName(*m, "v"))), QStringLiteral("again"), Qt::EditRole);
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].columns[1].value, "again");

    // The row is focused and selected first, because the delete button acts on the grid's current
    // rows; the delete reaches the server with the post.
    w->viewGrid()->focusRow(m->rowOfView(0));
    w->viewGrid()->selectRow(0);
    button(w, "bDelRow")->click();
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    // Cassandra reports no error for deleting a key that does not exist, so the empty table, and
    // not the lack of an error, proves that the right key was sent.
    EXPECT_TRUE(rows().empty());
}

KELVARA_BOTH_GENERATIONS(CassandraExactValues);

} // namespace
