// A loaded cell keeps its stored bytes only when its shown text would not
// write them back.  Timestamps skip the parse of a text their bytes gave; in
// every locale the decision must be the one a full encode of the text gives,
// both for a row just loaded and for a cell shown as the user typed it.
//
// A loaded cell keeps its value's bytes or number and makes its text when it
// is read: for every scalar type, odd widths, empty values, collections, four
// text encodings and three locales, the text read is the one the decoders
// give for the same bytes (the value a loader showed before), a string whether
// null or not the same.  Where a loaded key skips the check of its text, that
// text must write the same bytes back.
#include "common/cassandra/cql_values.h"
#include "common/gui/grid_cells.h"
#include "widecolumn/cassandra/cassandra_loader.h"
#include "widecolumn/cassandra/cassandra_stored_cells.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kelvara;

namespace {

struct DefaultLocale {
    explicit DefaultLocale(const QLocale &l) : saved(QLocale()) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(saved); }
    QLocale saved;
};

qint64 msOf(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

struct Case {
    QString type;
    std::string bytes;
};

std::vector<Case> cases()
{
    const std::string uuid("\x12\x34\x56\x78\x90\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
    const std::string nan = cqlDoubleToBytes(std::nan(""));
    std::vector<Case> out{
        {"int", cqlIntToBytes(0)},
        {"int", cqlIntToBytes(-1)},
        {"int", cqlIntToBytes(std::numeric_limits<int32_t>::min())},
        {" Int ", cqlIntToBytes(123456)},
        {"int", std::string("\x01\x02\x03", 3)},
        {"int", std::string()},
        {"bigint", cqlBigintToBytes(std::numeric_limits<int64_t>::min())},
        {"bigint", cqlBigintToBytes(9007199254740993LL)},
        {"counter", cqlBigintToBytes(-5)},
        {"bigint", std::string(7, '\x01')},
        {"boolean", cqlBooleanToBytes(true)},
        {"boolean", cqlBooleanToBytes(false)},
        {"boolean", std::string(1, '\x02')},
        {"boolean", std::string(2, '\x01')},
        {"boolean", std::string()},
        {"float", cqlFloatToBytes(1.5f)},
        {"float", cqlFloatToBytes(-0.0f)},
        {"float", cqlFloatToBytes(1e-45f)},
        {"float", cqlFloatToBytes(std::numeric_limits<float>::quiet_NaN())},
        {"float", std::string(5, '\x01')},
        {"double", cqlDoubleToBytes(0.1)},
        {"double", cqlDoubleToBytes(1e21)},
        {"double", cqlDoubleToBytes(5e-324)},
        {"double", cqlDoubleToBytes(-1234567.25)},
        {"double", nan},
        {"Double", std::string(3, '\x01')},
        {"timestamp", cqlTimestampToBytes(0)},
        {"timestamp", cqlTimestampToBytes(-1)},
        {"timestamp", cqlTimestampToBytes(1710000000123LL)},
        {"timestamp", cqlTimestampToBytes(QDateTime(QDate(2024, 3, 9), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch())},
        {"timestamp", cqlTimestampToBytes(QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch())},
        {"TIMESTAMP", cqlTimestampToBytes(std::numeric_limits<int64_t>::max())},
        {"timestamp", std::string(7, '\x01')},
        {"uuid", uuid},
        {"timeuuid", uuid},
        {"uuid", uuid.substr(0, 15)},
        {"text", "Zo\xc3\xab \xe6\xbc\xa2"},
        {"text", std::string("\xff\xfe\x41", 3)},
        {"varchar", "&base64;AAE="},
        {"ascii", "plain"},
        {"ascii", std::string("\xe9t\xe9", 3)},
        {"text", std::string()},
        {"decimal", cqlIntToBytes(2) + std::string(1, '\x7b')},
        {"decimal", std::string(2, '\x01')},
        {"varint", std::string("\x00\x80", 2)},
        {"blob", std::string("\x00\x01\xff", 3)},
        {"inet", std::string("\x7f\x00\x00\x01", 4)},
        {"list<int>", cqlCollectionSize(2, 4) + cqlCollectionSize(4, 4) + cqlIntToBytes(7) + cqlCollectionSize(4, 4) +
                          cqlIntToBytes(-8)},
        {"map<text, double>", cqlCollectionSize(1, 4) + cqlCollectionSize(1, 4) + "k" + cqlCollectionSize(8, 4) +
                                  cqlDoubleToBytes(2.5)},
        {"set<uuid>", cqlCollectionSize(1, 4) + cqlCollectionSize(16, 4) + uuid},
        {"list<int>", cqlCollectionSize(3, 4) + cqlCollectionSize(4, 4)},
    };
    return out;
}

} // namespace

TEST(CassStoredCellsTimestamps, KeptExactlyWhenTheShownTextWouldNotWriteTheBytesBack)
{
    const qint64 values[] = {0,
                             1,
                             -1,
                             msOf(2024, 3, 9, 14, 5, 6, 7),
                             msOf(2024, 3, 9, 0, 0, 0, 0),
                             msOf(1999, 12, 31, 23, 59, 59, 999),
                             msOf(1000, 1, 1, 0, 0, 0, 1),
                             msOf(999, 12, 31, 23, 59, 59, 0),
                             msOf(9999, 12, 31, 23, 59, 59, 999),
                             msOf(10000, 1, 1, 0, 0, 0, 0),
                             msOf(-44, 3, 15, 12, 0, 0, 0),
                             std::numeric_limits<qint64>::max(),
                             std::numeric_limits<qint64>::min()};
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Japanese, QLocale::Japan),      QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::Finnish, QLocale::Finland),     QLocale::c()};
    const TextEncoding utf8;
    for (const QLocale &locale : locales) {
        DefaultLocale scope(locale);
        CassStoredCells stored;
        std::vector<char> rows(std::size(values) * 2);
        size_t kept = 0;
        for (size_t i = 0; i < std::size(values); ++i) {
            const std::string bytes = cqlTimestampToBytes(values[i]);
            // As loaded: the text the bytes give.  As typed: an ISO text of the same instant.
            const QVariant shownTexts[] = {
                QVariant(cqlTimestampToStr(bytes)),
                QVariant(QDateTime::fromMSecsSinceEpoch(values[i], QTimeZone::utc()).toString(Qt::ISODateWithMs))};
            for (size_t k = 0; k < 2; ++k) {
                const auto *row = reinterpret_cast<const gui::GridRow *>(&rows[i * 2 + k]);
                bool lossy = true;
                try {
                    lossy = cassEncodeCell(shownTexts[k], QStringLiteral("timestamp"), utf8, 4) != bytes;
                } catch (const std::exception &) {
                }
                if (k == 0) stored.keepLoaded(row, 3, QStringLiteral("timestamp"), bytes, shownTexts[k]);
                else stored.keepIfLossy(row, 3, QStringLiteral("timestamp"), bytes, shownTexts[k]);
                const std::string *found = stored.find(row, 3, shownTexts[k]);
                EXPECT_EQ(found != nullptr, lossy) << locale.name().toStdString() << " " << values[i] << " shown "
                                                   << shownTexts[k].toString().toStdString();
                if (found) {
                    EXPECT_EQ(*found, bytes);
                    ++kept;
                }
            }
        }
        EXPECT_EQ(stored.size(), kept);
        // An ordinary instant shown as loaded writes its bytes back in every locale here.
        const std::string plain = cqlTimestampToBytes(msOf(2024, 3, 9, 14, 5, 6, 7));
        EXPECT_EQ(cassEncodeCell(QVariant(cqlTimestampToStr(plain)), QStringLiteral("timestamp"), utf8, 4), plain)
            << locale.name().toStdString();
    }
}

TEST(CassStoredCellsTimestamps, ACellShownAgainAsLoadedDropsItsKeptBytes)
{
    CassStoredCells stored;
    char key = 0;
    const auto *row = reinterpret_cast<const gui::GridRow *>(&key);
    const std::string bytes = cqlTimestampToBytes(msOf(2020, 1, 2, 3, 4, 5, 6));
    // A text that reads as no time at all cannot write the bytes: they are kept.
    stored.keepIfLossy(row, 1, QStringLiteral("timestamp"), bytes, QVariant(QStringLiteral("not a time")));
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_NE(stored.find(row, 1, QVariant(QStringLiteral("not a time"))), nullptr);
    stored.keepIfLossy(row, 1, QStringLiteral("timestamp"), bytes, QVariant(cqlTimestampToStr(bytes)));
    EXPECT_EQ(stored.size(), 0u);
}

TEST(CassCellForms, CellsReadAsTheTextsTheDecodersGiveInEveryEncodingAndLocale)
{
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Arabic, QLocale::Egypt)};
    const char *const encodings[] = {"UTF8", "8 Bit", "ASCII", "UTF16BE"};
    const std::vector<Case> all = cases();
    for (const QLocale &locale : locales) {
        DefaultLocale scope(locale);
        for (const char *encodingName : encodings) {
            const TextEncoding enc = TextEncoding::fromName(QString::fromLatin1(encodingName));
            gui::CellRowBuilder builder;
            for (size_t i = 0; i < all.size(); ++i)
                setCassCell(builder, int(i), cassCellForm(all[i].type, enc), all[i].type, all[i].bytes, enc, 4);
            const gui::CellRow row = builder.take();
            for (size_t i = 0; i < all.size(); ++i) {
                const QString want = cqlCellText(all[i].type, all[i].bytes, enc, 4);
                const QVariant got = row.value(int(i));
                const std::string what = locale.name().toStdString() + " " + encodingName + " " + all[i].type.toStdString() +
                                         " #" + std::to_string(i);
                EXPECT_EQ(got.typeId(), QMetaType::QString) << what;
                EXPECT_EQ(got.toString(), want) << what;
                EXPECT_EQ(got.toString().isNull(), want.isNull()) << what;
            }
        }
    }
}

TEST(CassCellForms, AKeyWhoseTextIsTakenAsExactWritesItsBytesBack)
{
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Arabic, QLocale::Egypt)};
    const TextEncoding utf8;
    int taken = 0;
    for (const QLocale &locale : locales) {
        DefaultLocale scope(locale);
        for (const Case &c : cases()) {
            // A load looks at each column's type once and at each value's bytes: the same answer.
            const bool keeps = CassStoredCells::shownTextKeeps(c.type, c.bytes);
            EXPECT_EQ(CassStoredCells::shownTextKeeps(CassStoredCells::shownCheck(c.type), c.bytes,
                                                      CassStoredCells::timestampTextsKept()),
                      keeps)
                << locale.name().toStdString() << " " << c.type.toStdString() << " of " << c.bytes.size() << " bytes";
            if (!keeps) continue;
            ++taken;
            const QVariant shown(cqlCellText(c.type, c.bytes, utf8, 4));
            EXPECT_EQ(cassEncodeCell(shown, c.type, utf8, 4), c.bytes)
                << locale.name().toStdString() << " " << c.type.toStdString() << " " << shown.toString().toStdString();
        }
    }
    // At least the ints, bigints and UUIDs of full width, in each locale.
    EXPECT_GE(taken, 3 * 7);
}
