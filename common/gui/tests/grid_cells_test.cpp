// A row's compact cells give back exactly what was stored (type and value),
// BSON values read by a loader come back as the conversion routine makes them,
// and a row and its backup share one block until either changes.
#include "common/core/bson_document.h"
#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/json_text.h"
#include "common/gui/grid_cells.h"
#include "common/gui/grid_model.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

// Same type, same value (doubles bit for bit), and a text's null-ness kept.
void expectSame(const QVariant &got, const QVariant &want, const std::string &what)
{
    EXPECT_EQ(got.isValid(), want.isValid()) << what;
    EXPECT_EQ(got.typeId(), want.typeId()) << what;
    EXPECT_TRUE(sameCellValue(got, want)) << what << ": " << kelvara::cellText(got).toStdString() << " / " << kelvara::cellText(want).toStdString();
    if (want.typeId() == QMetaType::QString) {
        EXPECT_EQ(got.toString().isNull(), want.toString().isNull()) << what;
        EXPECT_EQ(got.toString(), want.toString()) << what;
    }
    if (want.typeId() == QMetaType::QDateTime) {
        EXPECT_EQ(got.toDateTime().timeSpec(), want.toDateTime().timeSpec()) << what;
    }
    EXPECT_EQ(kelvara::cellText(got), kelvara::cellText(want)) << what;
}

BsonValue bsonOf(const std::string &extendedJson)
{
    return BsonDocument::fromJson(R"({"v": )" + extendedJson + "}").value("v");
}

std::vector<std::pair<std::string, QVariant>> everyKind()
{
    QString loneSurrogate = QStringLiteral("a");
    loneSurrogate.append(QChar(0xd800));
    return {
        {"never set", QVariant()},
        {"null", nullCell()},
        {"true", QVariant(true)},
        {"int", QVariant(-7)},
        {"int min", QVariant(std::numeric_limits<int>::min())},
        {"uint", QVariant(4000000000u)},
        {"int64", QVariant(qlonglong(-9007199254740993LL))},
        {"uint64", QVariant(qulonglong(18446744073709551615ULL))},
        {"short", QVariant::fromValue(short(-3))},
        {"ushort", QVariant::fromValue(ushort(65535))},
        {"uchar", QVariant::fromValue(uchar(255))},
        {"float", QVariant(1.25f)},
        {"double", QVariant(0.1)},
        {"minus zero", QVariant(-0.0)},
        {"nan", QVariant(std::nan(""))},
        {"infinity", QVariant(-std::numeric_limits<double>::infinity())},
        {"utc date-time", QVariant(QDateTime(QDate(1601, 3, 5), QTime(14, 7, 9, 250), Qt::UTC))},
        {"local date-time", QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime))},
        {"offset date-time", QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::OffsetFromUTC, 3600))},
        {"invalid date-time", QVariant(QDateTime())},
        {"null text", QVariant(QString())},
        {"empty text", QVariant(QStringLiteral(""))},
        {"ascii", QVariant(QStringLiteral("  padded &quot; text "))},
        {"True text", QVariant(QStringLiteral("True"))},
        {"False text", QVariant(QStringLiteral("False"))},
        {"true text", QVariant(QStringLiteral("true"))},
        {"True text with more", QVariant(QStringLiteral("True "))},
        {"False text cut", QVariant(QStringLiteral("Fals"))},
        {"latin-1", QVariant(QStringLiteral("Zoë Ångström ÿ"))},
        {"other scripts", QVariant(QStringLiteral("漢字 ✓ \U0001F600"))},
        {"lone surrogate", QVariant(loneSurrogate)},
        {"embedded nul", QVariant(QString::fromUtf16(u"a\0b", 3))},
        {"base64 text", QVariant(QStringLiteral("&base64;AAEC\r\n"))},
        {"object id", QVariant::fromValue(bsonOf(R"({"$oid": "65a000000000000000000003"})"))},
        {"decimal128", QVariant::fromValue(bsonOf(R"({"$numberDecimal": "1.10"})"))},
        {"binary", QVariant::fromValue(bsonOf(R"({"$binary": {"base64": "AAEC", "subType": "04"}})"))},
        {"document", QVariant::fromValue(bsonOf(R"({"a": [1, {"b": null}], "c": "x"})"))},
        {"array", QVariant::fromValue(bsonOf(R"([1, "two", 3.5])"))},
        {"regex", QVariant::fromValue(bsonOf(R"({"$regularExpression": {"pattern": "^a", "options": "i"}})"))},
        {"timestamp", QVariant::fromValue(bsonOf(R"({"$timestamp": {"t": 1700000000, "i": 7}})"))},
        {"bson int32 kept whole", QVariant::fromValue(bsonOf("42"))},
        {"bson text kept whole", QVariant::fromValue(bsonOf(R"("text")"))},
        {"built document", QVariant::fromValue(BsonDocument::fromJson(R"({"k": 1})"))},
        {"bytes", QVariant(QByteArray("\x00\xff", 2))},
        {"list", QVariant(QStringList{"a", "b"})},
    };
}

TEST(CompactCells, EveryKindReadsBackAsStoredThroughSetValueAndTheBuilder)
{
    const auto kinds = everyKind();
    // Each value alone, set on a row (in place and after growing).
    for (const auto &[what, v] : kinds) {
        CellRow row;
        row.setValue(3, v);
        expectSame(row.value(3), v, what + " set");
        expectSame(row.value(0), QVariant(), what + ": the slots before stay never set");
    }
    // All at once through the builder, and again after overwriting each in place.
    CellRowBuilder builder;
    for (int i = 0; i < int(kinds.size()); ++i) builder.setValue(i, kinds[size_t(i)].second);
    CellRow all = builder.take();
    ASSERT_TRUE(builder.isEmpty());
    for (int i = 0; i < int(kinds.size()); ++i) expectSame(all.value(i), kinds[size_t(i)].second, kinds[size_t(i)].first + " built");
    const int n = int(kinds.size());
    for (int i = 0; i < n; ++i) all.setValue(i, kinds[size_t(n - 1 - i)].second);
    for (int i = 0; i < n; ++i) expectSame(all.value(i), kinds[size_t(n - 1 - i)].second, kinds[size_t(n - 1 - i)].first + " replaced");
    expectSame(all.value(n + 5), QVariant(), "beyond the row");
}

TEST(CompactCells, BsonValuesComeBackAsTheConversionRoutineMakesThem)
{
    const BsonDocument doc = BsonDocument::fromJson(R"json({
        "_id": {"$oid": "65a000000000000000000003"}, "i": 7, "l": {"$numberLong": "9000000000003"},
        "d": 2.5, "nan": {"$numberDouble": "NaN"}, "b": false, "s": "Zoë ✓", "empty": "", "n": null,
        "when": {"$date": "2024-03-01T10:00:00.123Z"}, "old": {"$date": {"$numberLong": "-62135596800000"}},
        "dec": {"$numberDecimal": "-0.00"}, "bin": {"$binary": {"base64": "", "subType": "00"}},
        "sub": {"a": {"b": [1, 2]}}, "arr": [], "code": {"$code": "x()"}, "sym": {"$symbol": "s"},
        "ts": {"$timestamp": {"t": 1, "i": 2}}, "min": {"$minKey": 1}, "max": {"$maxKey": 1},
        "undef": {"$undefined": true}})json");
    CellRowBuilder builder;
    std::vector<std::pair<std::string, QVariant>> want;
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, doc.get()));
    while (bson_iter_next(&it)) {
        builder.setBsonValue(int(want.size()), *bson_iter_value(&it));
        want.emplace_back(bson_iter_key(&it), bsonValueToCell(*bson_iter_value(&it)));
    }
    const CellRow row = builder.take();
    for (int i = 0; i < int(want.size()); ++i) expectSame(row.value(i), want[size_t(i)].second, want[size_t(i)].first);
    // A value that goes back to the server is the value read, byte for byte.
    BsonDocument back;
    for (int i = 0; i < int(want.size()); ++i) {
        const QVariant v = row.value(i);
        if (v.metaType() == QMetaType::fromType<BsonValue>()) back.put(want[size_t(i)].first, v.value<BsonValue>().raw());
    }
    EXPECT_EQ(back.count(), 11u);
    for (const char *name : {"_id", "dec", "bin", "sub", "arr", "code", "sym", "ts", "min", "max", "undef"})
        EXPECT_TRUE(back.value(name) == doc.value(name)) << name;
}

TEST(CompactCells, ARowAndItsCopyShareOneBlockUntilEitherChanges)
{
    CellRowBuilder builder;
    builder.setValue(0, QStringLiteral("kept"));
    builder.setValue(1, QVariant(QStringList{"a"}));   // a cell kept as a whole QVariant
    builder.setValue(2, QVariant(1.5));
    CellRow row = builder.take();
    CellRow copy = row;
    EXPECT_TRUE(copy.sharesWith(row));
    copy.setValue(2, QVariant(2.5));
    EXPECT_FALSE(copy.sharesWith(row));
    EXPECT_EQ(row.value(2).toDouble(), 1.5);
    EXPECT_EQ(copy.value(2).toDouble(), 2.5);
    // Both keep their own whole-QVariant cell after parting.
    row.setValue(0, QStringLiteral("changed in place, then grown: %1").arg(QString(200, QLatin1Char('x'))));
    row.setValue(9, QStringLiteral("grown"));
    EXPECT_EQ(row.value(1).toStringList(), QStringList{"a"});
    EXPECT_EQ(copy.value(1).toStringList(), QStringList{"a"});
    EXPECT_EQ(copy.value(0).toString(), "kept");
    EXPECT_EQ(row.value(9).toString(), "grown");
    copy = CellRow();
    EXPECT_EQ(row.value(1).toStringList(), QStringList{"a"});
}

TEST(CompactCells, TextTakesOneByteACharacterAndALoadedRowsBackupNoBlockOfItsOwn)
{
    GridModel grid;
    grid.addColumn("text");
    grid.addColumn("n");
    GridRow *row = grid.appendRow({QString(1000, QLatin1Char('a')), 5});
    EXPECT_LT(row->values.blockBytes(), 1100u);
    backupGridRow(grid, row);
    EXPECT_TRUE(row->backup->values.sharesWith(row->values));
    grid.setValue(row, 1, 6);
    EXPECT_FALSE(row->backup->values.sharesWith(row->values));
    EXPECT_EQ(grid.value(row->backup, 1), QVariant(5));
    EXPECT_EQ(grid.value(row, 0).toString(), QString(1000, QLatin1Char('a')));
}

// What a user sees and types stays as it was with one QVariant a cell: the
// shown text and the edited value of each loaded cell, a text typed back
// unchanged, an edit undone (the row again shares its backup's block).
TEST(CompactCells, ALoadedRowShowsEditsAndUndoesWithTheTextsOfItsValues)
{
    const BsonDocument doc = BsonDocument::fromJson(R"json({
        "big": {"$numberLong": "9007199254740993"}, "i": -7, "tenth": 0.1, "sum": 0.30000000000000004,
        "huge": 1e21, "tiny": {"$numberDouble": "5e-324"}, "minus0": -0.0,
        "dec": {"$numberDecimal": "1.10"}, "when": {"$date": "1969-12-31T23:59:59.999Z"},
        "uuid": {"$binary": {"base64": "EjRWeJASNFZ4kBI0VniQEg==", "subType": "04"}},
        "bin": {"$binary": {"base64": "AAEC/w==", "subType": "00"}}, "text": "Zoë 漢字 \ud83d\ude00"})json");
    std::vector<QVariant> want;
    QStringList names;
    GridModel grid;
    CellRowBuilder builder;
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, doc.get()));
    while (bson_iter_next(&it)) {
        names << QString::fromUtf8(bson_iter_key(&it));
        want.push_back(bsonValueToCell(*bson_iter_value(&it)));
        builder.setBsonValue(grid.column(grid.addColumn(names.back())).slot, *bson_iter_value(&it));
    }
    // Values other loaders hand over as QVariants.
    const QList<std::pair<QString, QVariant>> typed = {
        {"u64", jsonNumberToCell(Json::parse("18446744073709551615"))},
        {"exact", jsonNumberToCell(*jsonNumberFromText("1.000000000000000000001"))},
        {"uuidText", QStringLiteral("123e4567-e89b-12d3-a456-426614174000")},
        {"base64", QStringLiteral("&base64;AAEC/w==")},
        {"local", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 1), Qt::LocalTime)},
    };
    for (const auto &[name, v] : typed) {
        names << name;
        want.push_back(v);
        builder.setValue(grid.column(grid.addColumn(name)).slot, v);
    }
    GridRow *row = grid.appendRowCells(builder.take());
    backupGridRow(grid, row);
    grid.addStatusColumn();
    grid.setTrackEdits(true);

    const auto checkShown = [&](const std::string &when) {
        for (int c = 0; c < int(want.size()); ++c) {
            const QModelIndex at = grid.index(0, c);
            EXPECT_EQ(grid.data(at, Qt::DisplayRole).toString(), kelvara::cellText(want[size_t(c)])) << when << " " << names[c].toStdString();
            expectSame(grid.data(at, Qt::EditRole), want[size_t(c)], when + " " + names[c].toStdString());
        }
    };
    checkShown("loaded");
    for (int c = 0; c < int(want.size()); ++c) ASSERT_TRUE(grid.setData(grid.index(0, c), kelvara::cellText(want[size_t(c)])));
    EXPECT_TRUE(grid.rowStatus(row).isEmpty());
    EXPECT_TRUE(row->values.sharesWith(row->backup->values));
    checkShown("typed back");

    for (int c = 0; c < int(want.size()); ++c) ASSERT_TRUE(grid.setData(grid.index(0, c), QStringLiteral("edited %1 ✓").arg(c)));
    EXPECT_EQ(grid.rowStatus(row), QLatin1String(kStatusChanged));
    EXPECT_EQ(grid.data(grid.index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("edited 3 ✓"));
    EXPECT_EQ(grid.value(row->backup, 3), want[3]);
    grid.undoChanges();
    ASSERT_EQ(grid.rowCount(), 1);
    checkShown("undone");
    EXPECT_TRUE(grid.rowStatus(grid.rowOfView(0)).isEmpty());
    EXPECT_TRUE(grid.rowOfView(0)->values.sharesWith(grid.rowOfView(0)->backup->values));
}

} // namespace

namespace {

QString hexText(std::string_view bytes) { return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex()); }
QString reversedText(std::string_view bytes)
{
    QString s = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    std::reverse(s.begin(), s.end());
    return s;
}

} // namespace

// Cells a loader keeps as numbers or bytes read as the texts they stand for,
// and keep reading so after their row is edited, copied or grown.
TEST(CompactCells, TextsMadeWhenReadStayTheSameThroughEditsAndCopies)
{
    const uint8_t hex = cellTextMakerId(&hexText);
    const uint8_t reversed = cellTextMakerId(&reversedText);
    EXPECT_NE(hex, reversed);
    EXPECT_EQ(cellTextMakerId(&hexText), hex);

    CellRowBuilder builder;
    builder.setNumberText(0, std::numeric_limits<int64_t>::min());
    builder.setNumberText(1, -7);
    builder.setMadeText(2, hex, "\x00\xff\x10", 3);
    builder.setMadeText(3, reversed, "abc", 3);
    builder.setMadeText(4, hex, "", 0);
    builder.setLatin1(5, "Zo\xeb", 3);
    builder.setUtf8(6, "Zo\xc3\xab", 4);
    const std::vector<QString> want{QStringLiteral("-9223372036854775808"), QStringLiteral("-7"), QStringLiteral("00ff10"),
                                    QStringLiteral("cba"), QStringLiteral(""), QStringLiteral("Zoë"), QStringLiteral("Zoë")};
    auto check = [&](const CellRow &row, const std::string &when, std::vector<int> skip = {}) {
        for (int s = 0; s < int(want.size()); ++s) {
            if (std::find(skip.begin(), skip.end(), s) != skip.end()) continue;
            const QVariant v = row.value(s);
            EXPECT_EQ(v.typeId(), QMetaType::QString) << when << " slot " << s;
            EXPECT_EQ(v.toString(), want[size_t(s)]) << when << " slot " << s;
            EXPECT_EQ(kelvara::cellText(v), want[size_t(s)]) << when << " slot " << s;
        }
    };
    CellRow row = builder.take();
    check(row, "built");
    // The bytes as handed over, asked of the maker that made them; nothing of any other cell or maker.
    EXPECT_EQ(row.madeTextBytes(2, hex), std::string_view("\x00\xff\x10", 3));
    EXPECT_EQ(row.madeTextBytes(4, hex), std::string_view());
    EXPECT_FALSE(row.madeTextBytes(2, reversed));
    EXPECT_FALSE(row.madeTextBytes(5, hex));
    EXPECT_FALSE(row.madeTextBytes(40, hex));

    CellRow backup = row;
    row.setValue(1, QVariant(QStringLiteral("typed")));   // the shared block is copied first
    check(backup, "backup after the edit");
    check(row, "row after the edit", {1});
    row.setValue(0, QVariant(5));                          // in place
    row.setValue(12, QVariant(QString(300, QLatin1Char('x')))); // grown into a new block
    check(row, "row grown", {0, 1});
    EXPECT_EQ(row.value(1).toString(), "typed");
    EXPECT_EQ(row.value(0), QVariant(5));
    EXPECT_EQ(row.madeTextBytes(3, reversed), std::string_view("abc"));
    EXPECT_EQ(backup.madeTextBytes(3, reversed), std::string_view("abc"));
}

namespace {

// A row's slots take 3 bytes (where the cell's bytes end, and its kind) while
// its data area is under 64 KiB, numbers sitting in the data area in as few
// bytes as hold them; wider rows take 9 bytes a slot.  Each value reads back
// exactly either way, at the edges of 32 bits too.
TEST(CompactCells, NarrowAndWideSlotsReadBackEveryNumberAtTheEdgesOf32Bits)
{
    const std::vector<std::pair<std::string, QVariant>> edges = {
        {"int64 int32 max", QVariant(qlonglong(2147483647))},
        {"int64 int32 max + 1", QVariant(qlonglong(2147483648LL))},
        {"int64 int32 min", QVariant(qlonglong(-2147483648LL))},
        {"int64 int32 min - 1", QVariant(qlonglong(-2147483649LL))},
        {"int64 -1", QVariant(qlonglong(-1))},
        {"int64 min", QVariant(std::numeric_limits<qlonglong>::min())},
        {"uint64 uint32 max", QVariant(qulonglong(4294967295ULL))},
        {"uint64 uint32 max + 1", QVariant(qulonglong(4294967296ULL))},
        {"uint max", QVariant(std::numeric_limits<uint>::max())},
        {"int max", QVariant(std::numeric_limits<int>::max())},
        {"short min", QVariant::fromValue(std::numeric_limits<short>::min())},
        {"signed char min", QVariant::fromValue((signed char)(-128))},
        {"float minus zero", QVariant(-0.0f)},
        {"double 1", QVariant(1.0)},
        {"utc 1969", QVariant(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC))},
        {"utc 1970 + 1 ms", QVariant(QDateTime::fromMSecsSinceEpoch(1, Qt::UTC))},
        {"utc now", QVariant(QDateTime::fromMSecsSinceEpoch(1765700000123LL, Qt::UTC))},
        {"list", QVariant(QStringList{"kept", "whole"})},
        {"text", QVariant(QStringLiteral("Zoë"))},
    };
    for (const bool wide : {false, true}) {
        const std::string form = wide ? " (wide)" : " (narrow)";
        const QString big(70000, QLatin1Char('x')); // a data area over 64 KiB: wide slots
        CellRowBuilder builder;
        if (wide) builder.setValue(0, big);
        for (int i = 0; i < int(edges.size()); ++i) builder.setValue(i + 1, edges[size_t(i)].second);
        CellRow row = builder.take();
        for (int i = 0; i < int(edges.size()); ++i) expectSame(row.value(i + 1), edges[size_t(i)].second, edges[size_t(i)].first + form);
        // Set again in place, each slot taking its neighbour's value, on a shared row too.
        CellRow shared = row;
        const int n = int(edges.size());
        for (int i = 0; i < n; ++i) row.setValue(i + 1, edges[size_t(n - 1 - i)].second);
        for (int i = 0; i < n; ++i) {
            expectSame(row.value(i + 1), edges[size_t(n - 1 - i)].second, edges[size_t(n - 1 - i)].first + " replaced" + form);
            expectSame(shared.value(i + 1), edges[size_t(i)].second, edges[size_t(i)].first + " shared" + form);
        }
        if (wide) {
            EXPECT_EQ(row.value(0).toString(), big);
        }
    }
    // Ten small numbers: ten 3-byte slots after a 6-byte header, and a byte
    // for each number but 0.
    CellRowBuilder builder;
    for (int i = 0; i < 10; ++i) builder.setInt32(i, -i);
    EXPECT_EQ(builder.take().blockBytes(), 6u + 10 * 3 + 9);
}

// A row of more slots than a narrow block counts has wide slots, whatever its
// data; its cells read back, are set in place and copied like any other.
TEST(CompactCells, ARowOfMoreThan65535SlotsKeepsEveryCell)
{
    const int last = 70000;
    CellRowBuilder builder;
    builder.setInt32(0, -5);
    builder.setLatin1(40000, "Zo\xeb", 3);
    builder.setDouble(65535, 0.1);
    builder.setInt64(last, std::numeric_limits<int64_t>::min());
    CellRow row = builder.take();
    ASSERT_EQ(row.size(), last + 1);
    const auto check = [](const CellRow &r, const std::string &when) {
        expectSame(r.value(0), QVariant(-5), when + " int");
        expectSame(r.value(40000), QVariant(QStringLiteral("Zoë")), when + " text");
        expectSame(r.value(65535), QVariant(0.1), when + " double");
        expectSame(r.value(last), QVariant(qlonglong(std::numeric_limits<int64_t>::min())), when + " int64");
        expectSame(r.value(1), QVariant(), when + " never set");
    };
    check(row, "built");
    CellRow copy = row;
    row.setValue(40000, QStringLiteral("True"));
    row.setValue(1, QStringLiteral("漢字"));
    check(copy, "copy");
    expectSame(row.value(40000), QVariant(QStringLiteral("True")), "set on the row");
    expectSame(row.value(1), QVariant(QStringLiteral("漢字")), "set on the row");
    expectSame(row.value(last), QVariant(qlonglong(std::numeric_limits<int64_t>::min())), "kept on the row");
    // 65,535 slots are narrow (3 bytes a slot after a 6-byte header, 1 for the number), one more wide.
    CellRowBuilder narrow;
    narrow.setInt32(65534, 1);
    EXPECT_EQ(narrow.take().blockBytes(), 6u + 65535 * 3 + 1);
    CellRowBuilder wide;
    wide.setInt32(65535, 1);
    const CellRow wideRow = wide.take();
    EXPECT_EQ(wideRow.blockBytes(), 16u + 65536 * 9);
    expectSame(wideRow.value(65535), QVariant(1), "last slot of a wide row");
}

// A block keeps no count of the data bytes it uses: edits in place put their
// bytes after the last live cell's, and no edit, in any order, overwrites a
// cell that stays.  Each step is checked against the values it should leave.
TEST(CompactCells, EditsInPlaceNeverOverwriteTheBytesOfCellsThatStay)
{
    QString utf16 = QStringLiteral("w");
    utf16.append(QChar(0xD800));
    const std::vector<QVariant> values{
        QVariant(QStringLiteral("a")),           QVariant(QStringLiteral("longer text here")),
        QVariant(qlonglong(1) << 40),            QVariant(0.1),
        QVariant(utf16),                         QVariant(QStringLiteral("Zoë 漢")),
        QVariant(QStringLiteral("True")),        QVariant(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)),
        QVariant(7),                             QVariant(QStringLiteral("")),
    };
    const uint8_t hex = cellTextMakerId(&hexText);
    CellRowBuilder builder;
    builder.setValue(0, QStringLiteral("0123456789012345678901234567890123456789")); // room for edits in place
    builder.setMadeText(1, hex, "\x01\x02", 2);
    builder.setValue(2, QVariant(-1.5));
    builder.setUtf8(3, "x", 1);
    builder.setValue(4, QVariant(qlonglong(-1) << 45));
    CellRow row = builder.take();
    std::vector<QVariant> want{row.value(0), row.value(1), row.value(2), row.value(3), row.value(4)};
    ASSERT_EQ(want[1].toString(), "0102");
    // Slots and values taken in an order that makes every cell the last one now and then.
    for (int step = 0; step < 60; ++step) {
        const int slot = (step * 7 + step / 5) % 5;
        const QVariant &v = values[size_t(step * 3 % values.size())];
        row.setValue(slot, v);
        want[size_t(slot)] = v;
        for (int s = 0; s < 5; ++s) expectSame(row.value(s), want[size_t(s)], "step " + std::to_string(step) + " slot " + std::to_string(s));
    }
    // A shared row parted by an edit copies the live cells only, into a block of their size.
    CellRow copy = row;
    copy.setValue(5, QVariant(QStringLiteral("parted")));
    for (int s = 0; s < 5; ++s) expectSame(copy.value(s), want[size_t(s)], "copied slot " + std::to_string(s));
    EXPECT_EQ(copy.value(5).toString(), "parted");
}

template <int N>
QString taggedText(std::string_view bytes)
{
    return QString::number(N) + QLatin1Char(':') + QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

template <int... N>
std::vector<std::pair<int, uint8_t>> registerTagged(std::integer_sequence<int, N...>)
{
    return {{N, cellTextMakerId(&taggedText<N>)}...};
}

// Makers past the first ones keep their number in the cell's bytes rather
// than in its kind: their texts read back alike, through copies and edits.
TEST(CompactCells, TextsOfEveryMakerNumberReadBack)
{
    const auto makers = registerTagged(std::make_integer_sequence<int, 110>());
    CellRowBuilder builder;
    for (const auto &[n, id] : makers) {
        const std::string bytes = "b" + std::to_string(n);
        builder.setMadeText(n, id, bytes.data(), bytes.size());
    }
    CellRow row = builder.take();
    EXPECT_GE(int(makers.back().second), 109); // numbers past those kept in the kind
    const auto check = [&](const CellRow &r, const std::string &when, int skip) {
        for (const auto &[n, id] : makers) {
            if (n == skip) continue;
            EXPECT_EQ(r.value(n).toString(), QStringLiteral("%1:b%1").arg(n)) << when << " maker " << int(id);
            EXPECT_EQ(r.madeTextBytes(n, id), std::string_view("b" + std::to_string(n))) << when << " maker " << int(id);
            EXPECT_FALSE(r.madeTextBytes(n, uint8_t(id ^ 1))) << when << " maker " << int(id);
        }
    };
    check(row, "built", -1);
    CellRow copy = row;
    row.setValue(3, QStringLiteral("edited"));
    check(copy, "copy", -1);
    check(row, "edited", 3);
    EXPECT_EQ(row.value(3).toString(), "edited");
}

} // namespace

namespace {

// Numbers in a narrow block take only the bytes that hold them: each reads
// back bit for bit at the edges of every width, through the builder, an edit
// in place and an edit that grows the row.
TEST(CompactCells, NumbersKeptInTheirFewestBytesReadBackAtEveryWidthsEdge)
{
    std::vector<std::pair<std::string, QVariant>> numbers = {
        {"int 0", QVariant(0)},
        {"int -1", QVariant(-1)},
        {"int 127", QVariant(127)},
        {"int 128", QVariant(128)},
        {"int -128", QVariant(-128)},
        {"int -129", QVariant(-129)},
        {"int max", QVariant(std::numeric_limits<int>::max())},
        {"int min", QVariant(std::numeric_limits<int>::min())},
        {"int64 max", QVariant(std::numeric_limits<qlonglong>::max())},
        {"int64 min", QVariant(std::numeric_limits<qlonglong>::min())},
        {"int64 2^55", QVariant(qlonglong(1) << 55)},
        {"int64 -2^55 - 1", QVariant(-(qlonglong(1) << 55) - 1)},
        {"uint64 max", QVariant(std::numeric_limits<qulonglong>::max())},
        {"uint64 255", QVariant(qulonglong(255))},
        {"uint64 256", QVariant(qulonglong(256))},
        {"uint 0", QVariant(0u)},
        {"ushort max", QVariant::fromValue(std::numeric_limits<ushort>::max())},
        {"uchar 0", QVariant::fromValue(uchar(0))},
        {"short min", QVariant::fromValue(std::numeric_limits<short>::min())},
        {"signed char max", QVariant::fromValue((signed char)(127))},
        {"double 0", QVariant(0.0)},
        {"double -0", QVariant(-0.0)},
        {"double 1.5", QVariant(1.5)},
        {"double 0.1", QVariant(0.1)},
        {"double smallest", QVariant(std::numeric_limits<double>::denorm_min())},
        {"double max", QVariant(std::numeric_limits<double>::max())},
        {"double nan", QVariant(std::numeric_limits<double>::quiet_NaN())},
        {"float 0", QVariant(0.0f)},
        {"float -0", QVariant(-0.0f)},
        {"float smallest", QVariant(std::numeric_limits<float>::denorm_min())},
        {"float 0.1", QVariant(0.1f)},
        {"bool false", QVariant(false)},
        {"bool true", QVariant(true)},
        {"utc epoch", QVariant(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))},
        {"utc year 1", QVariant(QDateTime::fromMSecsSinceEpoch(-62135596800000LL, Qt::UTC))},
        {"utc now", QVariant(QDateTime::fromMSecsSinceEpoch(1765700000123LL, Qt::UTC))},
    };
    const int n = int(numbers.size());
    CellRowBuilder builder;
    for (int i = 0; i < n; ++i) builder.setValue(i, numbers[size_t(i)].second);
    CellRow row = builder.take();
    for (int i = 0; i < n; ++i) expectSame(row.value(i), numbers[size_t(i)].second, numbers[size_t(i)].first + " built");
    // Each slot takes its neighbour's number in place (the bytes after it move), then the row grows.
    for (int i = 0; i < n; ++i) {
        row.setValue(i, numbers[size_t(n - 1 - i)].second);
        for (int j = 0; j <= i; ++j) expectSame(row.value(j), numbers[size_t(n - 1 - j)].second, numbers[size_t(n - 1 - j)].first + " moved");
        for (int j = i + 1; j < n; ++j) expectSame(row.value(j), numbers[size_t(j)].second, numbers[size_t(j)].first + " kept");
    }
    row.setValue(n + 3, QVariant(qlonglong(-2)));
    for (int i = 0; i < n; ++i) expectSame(row.value(i), numbers[size_t(n - 1 - i)].second, numbers[size_t(n - 1 - i)].first + " grown");
    expectSame(row.value(n + 3), QVariant(qlonglong(-2)), "grown into");

    // The bytes each takes beside its 3-byte slot.
    const std::vector<std::pair<QVariant, size_t>> sizes = {
        {QVariant(0), 0},          {QVariant(127), 1},         {QVariant(128), 2},        {QVariant(-1), 1},       {QVariant(-128), 1},         {QVariant(-129), 2},
        {QVariant(std::numeric_limits<int>::min()), 4},     {QVariant(std::numeric_limits<qlonglong>::min()), 8},
        {QVariant(1.5), 2},        {QVariant(0.1), 8},      {QVariant(0.0), 0},          {QVariant(true), 1},
        {nullCell(), 0},           {QVariant(QString()), 0}, {QVariant(QStringLiteral("True")), 0},
        {QVariant(QDateTime::fromMSecsSinceEpoch(1765700000123LL, Qt::UTC)), 6},
    };
    for (const auto &[v, bytes] : sizes) {
        CellRowBuilder one;
        one.setValue(0, v);
        EXPECT_EQ(one.take().blockBytes(), 6u + 3 + bytes) << kelvara::cellText(v).toStdString();
    }
}

// A block is narrow while its data area is under 64 KiB: a row just under
// keeps 3-byte slots, one byte more makes it wide.  An edit that takes a row
// over the limit makes it wide, one that brings it back under narrow again,
// every other cell read back as it was at each step.
TEST(CompactCells, RowsCrossTheNarrowLimitBothWaysKeepingEveryCell)
{
    const std::vector<QVariant> others{QVariant(-7), QVariant(0.1), QVariant(QStringLiteral("Zoë")), nullCell(),
                                       QVariant(std::numeric_limits<qulonglong>::max()), QVariant(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC))};
    const auto check = [&](const CellRow &row, const std::string &when) {
        for (int i = 0; i < int(others.size()); ++i) expectSame(row.value(i + 1), others[size_t(i)], when + " slot " + std::to_string(i + 1));
    };
    // Bytes the other cells take in the data area: 1 + 8 + 3 + 0 + 8 + 1.
    const size_t otherData = 21;
    const size_t narrowHead = 6 + 7 * 3;
    for (const auto &[what, length, narrow] : std::vector<std::tuple<std::string, size_t, bool>>{
             {"just under", 0xffff - otherData, true}, {"at the limit", 0x10000 - otherData, false}}) {
        CellRowBuilder builder;
        builder.setValue(0, QString(qsizetype(length), QLatin1Char('a')));
        for (int i = 0; i < int(others.size()); ++i) builder.setValue(i + 1, others[size_t(i)]);
        CellRow row = builder.take();
        const size_t bytes = narrow ? narrowHead + length + otherData : 16 + 7 * 9 + length + 3;
        EXPECT_EQ(row.blockBytes(), bytes) << what;
        EXPECT_EQ(row.value(0).toString().size(), qsizetype(length)) << what;
        check(row, what);
    }

    CellRowBuilder builder;
    builder.setValue(0, QStringLiteral("short"));
    for (int i = 0; i < int(others.size()); ++i) builder.setValue(i + 1, others[size_t(i)]);
    CellRow row = builder.take();
    const size_t small = row.blockBytes();
    EXPECT_EQ(small, narrowHead + 5 + otherData);
    const CellRow before = row;
    const QString big(70000, QLatin1Char('b'));
    row.setValue(0, big);
    EXPECT_GT(row.blockBytes(), 70000u + 7 * 9);
    EXPECT_EQ(row.value(0).toString(), big);
    check(row, "wide");
    row.setValue(3, QStringLiteral("漢字 in a wide row"));
    EXPECT_EQ(row.value(3).toString(), QStringLiteral("漢字 in a wide row"));
    row.setValue(3, others[2]);
    row.setValue(0, QStringLiteral("short again"));
    EXPECT_LT(row.blockBytes(), 200u);
    EXPECT_EQ(row.value(0).toString(), "short again");
    check(row, "narrow again");
    expectSame(before.value(0), QVariant(QStringLiteral("short")), "the copy made before");
    check(before, "the copy made before");
}

// A row of many columns of every kind, edited in place with values longer and
// shorter than the ones they replace and copied in between: every cell reads
// back as last set, in the row and in each copy.
TEST(CompactCells, AWideTableRowKeepsEveryCellThroughEditsOfEveryLength)
{
    const auto kinds = everyKind();
    const uint8_t hex = cellTextMakerId(&hexText);
    const SharedCellBytes shared(hex, std::string_view("\x0a\x0b", 2));
    const int columns = 600;
    std::vector<QVariant> want(static_cast<size_t>(columns));
    CellRowBuilder builder;
    for (int c = 0; c < columns; ++c) {
        if (c % 7 == 3) {
            builder.setSharedMadeText(c, shared);
            want[size_t(c)] = QStringLiteral("0a0b");
        } else if (c % 11 == 5) {
            builder.setMadeText(c, hex, "\x01", 1);
            want[size_t(c)] = QStringLiteral("01");
        } else if (c % 5 != 4) {
            want[size_t(c)] = kinds[size_t(c) % kinds.size()].second;
            builder.setValue(c, want[size_t(c)]);
        }
    }
    CellRow row = builder.take();
    const auto check = [&](const CellRow &r, const std::vector<QVariant> &w, const std::string &when) {
        for (int c = 0; c < columns; ++c) expectSame(r.value(c), w[size_t(c)], when + " column " + std::to_string(c));
    };
    check(row, want, "built");
    std::vector<std::pair<CellRow, std::vector<QVariant>>> copies;
    for (int step = 0; step < 40; ++step) {
        const int c = (step * 149) % columns;
        const QVariant v = step % 3 == 0 ? QVariant(QString(step * 37, QLatin1Char('x')))
                                         : kinds[size_t(step * 5) % kinds.size()].second;
        row.setValue(c, v);
        want[size_t(c)] = v;
        if (step % 10 == 0) copies.emplace_back(row, want);
    }
    check(row, want, "edited");
    for (const auto &[copy, w] : copies) check(copy, w, "copy");
}

} // namespace

namespace {

QString upperText(std::string_view bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toUpper(); }
QString lowerText(std::string_view bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toLower(); }

// Whether two values read as one: what a grid compares a cell shown before a refresh with the one read again by.
bool sameReadValue(const QVariant &a, const QVariant &b) { return a.typeId() == b.typeId() && a == b; }

// Every stored cell, as a loader's builder makes it, in one row: each
// entry's name and how it is set.
struct BuiltCell {
    std::string what;
    std::function<void(CellRowBuilder &, int)> set;
};

std::vector<BuiltCell> loaderCells()
{
    const uint8_t upper = cellTextMakerId(&upperText), lower = cellTextMakerId(&lowerText);
    const BsonDocument doc = BsonDocument::fromJson(R"({"d": {"a": [1, 2]}, "e": {"a": [1, 3]}, "s": "text", "t": "texT"})");
    const auto bson = [doc](const char *key) {
        return [doc, key](CellRowBuilder &b, int slot) { b.setBsonValue(slot, doc.value(key).raw()); };
    };
    static const SharedCellBytes sharedAb(upper, "ab"), sharedCd(upper, "cd");
    return {
        {"null", [](CellRowBuilder &b, int s) { b.setNull(s); }},
        {"false", [](CellRowBuilder &b, int s) { b.setBool(s, false); }},
        {"true", [](CellRowBuilder &b, int s) { b.setBool(s, true); }},
        {"int32 -1", [](CellRowBuilder &b, int s) { b.setInt32(s, -1); }},
        {"int32 1", [](CellRowBuilder &b, int s) { b.setInt32(s, 1); }},
        {"int64 1", [](CellRowBuilder &b, int s) { b.setInt64(s, 1); }},
        {"int64 2^40", [](CellRowBuilder &b, int s) { b.setInt64(s, int64_t(1) << 40); }},
        {"double 0", [](CellRowBuilder &b, int s) { b.setDouble(s, 0.0); }},
        {"double -0", [](CellRowBuilder &b, int s) { b.setDouble(s, -0.0); }},
        {"double 1", [](CellRowBuilder &b, int s) { b.setDouble(s, 1.0); }},
        {"date", [](CellRowBuilder &b, int s) { b.setUtcDateTime(s, 1700000000000); }},
        {"date a millisecond on", [](CellRowBuilder &b, int s) { b.setUtcDateTime(s, 1700000000001); }},
        {"latin-1 abc", [](CellRowBuilder &b, int s) { b.setLatin1(s, "abc", 3); }},
        {"utf-8 abd", [](CellRowBuilder &b, int s) { b.setUtf8(s, "abd", 3); }},
        {"number text 12", [](CellRowBuilder &b, int s) { b.setNumberText(s, 12); }},
        {"number text 13", [](CellRowBuilder &b, int s) { b.setNumberText(s, 13); }},
        {"upper of xy", [upper](CellRowBuilder &b, int s) { b.setMadeText(s, upper, "xy", 2); }},
        {"lower of XZ", [lower](CellRowBuilder &b, int s) { b.setMadeText(s, lower, "XZ", 2); }},
        {"shared upper of ab", [](CellRowBuilder &b, int s) { b.setSharedMadeText(s, sharedAb); }},
        {"shared upper of cd", [](CellRowBuilder &b, int s) { b.setSharedMadeText(s, sharedCd); }},
        {"bson document", bson("d")},
        {"bson document, an element other", bson("e")},
        {"bson text", bson("s")},
        {"bson text, a letter's case other", bson("t")},
        {"kept whole: a list", [](CellRowBuilder &b, int s) { b.setValue(s, QVariant(QStringList{"a"})); }},
        {"kept whole: another list", [](CellRowBuilder &b, int s) { b.setValue(s, QVariant(QStringList{"b"})); }},
    };
}

} // namespace

// Cells are compared as the values they read as, without making them: the
// same value stored in two rows (a refresh reads a row again into a block of
// its own, narrow or wide, at any slot) is the same, every other value is
// not; texts of different stored forms that read alike are the same too.
TEST(CompactCells, CellsCompareAsTheValuesTheyReadAs)
{
    const std::vector<BuiltCell> cells = loaderCells();
    const int n = int(cells.size());
    // All in one wide block (a long text makes it wide), each also alone in a narrow one.
    CellRowBuilder builder;
    for (int i = 0; i < n; ++i) cells[size_t(i)].set(builder, i);
    const std::string longText(0x10000, 'x');
    builder.setLatin1(n, longText.data(), longText.size());
    const CellRow wide = builder.take();
    std::vector<CellRow> narrow;
    for (int i = 0; i < n; ++i) {
        cells[size_t(i)].set(builder, 2);
        narrow.push_back(builder.take());
    }
    ASSERT_GT(wide.blockBytes(), longText.size());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cells[size_t(i)].what);
        EXPECT_TRUE(CellRow::sameCell(narrow[size_t(i)], 2, wide, i));
        EXPECT_TRUE(CellRow::sameCell(wide, i, narrow[size_t(i)], 2));
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            SCOPED_TRACE(cells[size_t(j)].what);
            EXPECT_FALSE(CellRow::sameCell(narrow[size_t(i)], 2, wide, j));
            EXPECT_FALSE(CellRow::sameCell(wide, j, narrow[size_t(i)], 2));
        }
        // A cell never set, or beyond the row, is no value.
        EXPECT_FALSE(CellRow::sameCell(narrow[size_t(i)], 2, narrow[size_t(i)], 0));
        EXPECT_FALSE(CellRow::sameCell(narrow[size_t(i)], 2, CellRow(), 2));
    }
    EXPECT_TRUE(CellRow::sameCell(narrow[0], 0, CellRow(), 5));

    // Stored in other forms, read alike: the same.
    struct Alike {
        const char *what;
        QVariant value;
        std::function<void(CellRowBuilder &)> set;
    };
    const uint8_t upper = cellTextMakerId(&upperText);
    const Alike alike[] = {
        {"latin-1 and utf-8", QStringLiteral("Zoë"), [](CellRowBuilder &b) { b.setUtf8(0, "Zo\xc3\xab", 4); }},
        {"a number's text", QStringLiteral("12"), [](CellRowBuilder &b) { b.setNumberText(0, 12); }},
        {"a made text", QStringLiteral("XY"), [upper](CellRowBuilder &b) { b.setMadeText(0, upper, "xy", 2); }},
        {"shared bytes of another number", QStringLiteral("AB"),
         [upper](CellRowBuilder &b) { b.setSharedMadeText(0, SharedCellBytes(upper, "ab")); }},
    };
    for (const Alike &a : alike) {
        SCOPED_TRACE(a.what);
        CellRow typed;
        typed.setValue(0, a.value);
        a.set(builder);
        const CellRow made = builder.take();
        ASSERT_TRUE(sameReadValue(typed.value(0), made.value(0)));
        EXPECT_TRUE(CellRow::sameCell(typed, 0, made, 0));
        EXPECT_TRUE(CellRow::sameCell(made, 0, typed, 0));
    }
    // Bytes many rows share, kept apart by two loads under two numbers.
    {
        builder.setSharedMadeText(0, SharedCellBytes(upper, "ab"));
        const CellRow first = builder.take();
        builder.setSharedMadeText(0, SharedCellBytes(upper, "ab"));
        builder.setSharedMadeText(1, SharedCellBytes(upper, "ac"));
        const CellRow again = builder.take();
        EXPECT_TRUE(CellRow::sameCell(first, 0, again, 0));
        EXPECT_FALSE(CellRow::sameCell(first, 0, again, 1));
    }
    // What the comparison says is what the values read as say (where it is sure).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (CellRow::sameCell(wide, i, wide, j)) {
                EXPECT_TRUE(sameReadValue(wide.value(i), wide.value(j))) << cells[size_t(i)].what << " / " << cells[size_t(j)].what;
            }
}
