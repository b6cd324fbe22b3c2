// CQL value codecs, type names and statement texts, without a server.
#include "common/cassandra/cassandra_connection.h"
#include "common/cassandra/cql_schema.h"
#include "common/cassandra/cql_values.h"
#include "common/cassandra/tests/cql_bytes.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace kelvara;
using kelvara::test::hex;

namespace {

// Pins down how CQL cell bytes become display text and how that text becomes bytes again, along
// with the readers and writers of type names, statement texts and configuration. Expected results
// come from three sources: hand-written hex and text, what Qt itself formats, and round trips that
// must return the starting bytes. The timestamp tests build on one another: one ties
// cqlDateTimeText to QLocale, and the next uses cqlDateTimeText to judge cqlTimestampToStr. The
// default QLocale is shared by the whole process and several tests change it, so SetUp sets it
// again before each test and no test has to restore it.
class CqlValues : public ::testing::Test {
protected:
    // Expected texts such as "1/1/1970 12:00:01 AM" and "100.00" hold only in US English, so
    // neither the machine's own locale nor one left by an earlier test may reach them.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    TextEncoding utf8;
};

// A missing key, a value that is not a string, broken JSON and empty text all give the defaults, 1
// for reading and 5 for writing. The lower-case "one" gives 5 as the write level, the same as an
// empty object, so it was not matched as a name.
TEST_F(CqlValues, ConsistencyLevelsComeFromTheConfigurationByExactName)
{
    struct Case {
        const char *config;
        int read, write;
    } cases[] = {
        {R"({"readlevel":"QUORUM","writelevel":"LOCAL_SERIAL"})", 2, 10},
        {R"({"readlevel":"THREE","writelevel":"ANY"})", 8, 6},
        {R"({"readlevel":"one","writelevel":"one"})", 1, 5}, // case matters
        {R"({})", 1, 5},
        {"not json", 1, 5},
        {"", 1, 5},
        {R"({"readlevel":7})", 1, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getReadLevel(QString::fromUtf8(c.config)), c.read) << c.config;
        EXPECT_EQ(getWriteLevel(QString::fromUtf8(c.config)), c.write) << c.config;
    }
}

// Wrappers are resolved from the inside: ReversedType vanishes and leaves its inner type, while
// map, set and list keep their converted element types. IntegerType is the unbounded varint and
// only Int32Type is int. A class that is not recognised keeps its full name in single quotes.
TEST_F(CqlValues, ValidatorClassesMapToCqlTypes)
{
    const QString m = QStringLiteral("org.apache.cassandra.db.marshal.");
    struct Case {
        QString validator, type;
    } cases[] = {
        {m + "Int32Type", "int"},
        {m + "UTF8Type", "text"},
        {m + "LongType", "bigint"},
        {m + "IntegerType", "varint"},
        {m + "TimestampType", "timestamp"},
        {m + "DateType", "timestamp"},
        {m + "TimeUUIDType", "timeuuid"},
        {m + "UUIDType", "uuid"},
        {m + "CounterColumnType", "counter"},
        {m + "InetAddressType", "inet"},
        {m + "ReversedType(" + m + "Int32Type)", "int"},
        {m + "MapType(" + m + "UTF8Type," + m + "Int32Type)", "map<text, int>"},
        {m + "SetType(" + m + "UUIDType)", "set<uuid>"},
        {m + "ListType(" + m + "DoubleType)", "list<double>"},
        {"com.example.CustomType", "'com.example.CustomType'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validatorToCqlType(c.validator), c.type) << c.validator.toStdString();
}

// Numbers are big-endian two's complement, so the varint ff is -1 and 255 needs a leading zero
// byte, 00ff. A decimal is a four-byte scale followed by a varint: scale 2 and 0x3039 = 12345 give
// 123.45, while scale 3 and 0xff85 = -123 give -0.123. A timestamp counts milliseconds, so 0x3e8 =
// 1000 is one second past midnight, and a time of exactly midnight shows the date alone. An int of
// no bytes shows as empty text, not as 0.
TEST_F(CqlValues, ScalarBytesDecodeToDisplayText)
{
    struct Case {
        const char *type;
        std::string bytes;
        QString text;
    } cases[] = {
        {"int", hex("00011170"), "70000"},
        {"int", hex("ffffffff"), "-1"},
        {"bigint", hex("0000010000000000"), "1099511627776"},
        {"counter", hex("fffffffffffffffe"), "-2"},
        {"varint", hex("ff"), "-1"},
        {"varint", hex("00ff"), "255"},
        {"varint", hex("0100000000000000000000"), "1208925819614629174706176"},
        {"double", hex("4059000000000000"), "100.00"},
        {"double", hex("400921fb53c8d4f1"), "3.14159265"},
        {"float", hex("3dcccccd"), "0.10"},
        {"boolean", hex("01"), "True"},
        {"boolean", hex("02"), "False"},
        {"timestamp", hex("0000000000000000"), "1/1/1970"},
        {"timestamp", hex("00000000000003e8"), "1/1/1970 12:00:01 AM"},
        {"timestamp", hex("00000000000003e9"), "1/1/1970 12:00:01.001 AM"},
        {"uuid", hex("550e8400e29b41d4a716446655440000"), "550e8400-e29b-41d4-a716-446655440000"},
        {"decimal", hex("00000002" "3039"), "123.45"},
        {"decimal", hex("00000003" "ff85"), "-0.123"},
        {"inet", hex("7f000001"), "127.0.0.1"},
        {"inet", hex("00000000000000000000000000000001"), "::1"},
        {"text", "h\xc3\xa9llo", QString::fromUtf8("h\xc3\xa9llo")},
        {"int", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cqlValueToStr(QString::fromLatin1(c.type), c.bytes, utf8), c.text) << c.type;
}

// The test rebuilds the expected text slowly from QLocale's own format strings and compares
// cqlDateTimeText with it, so a change to the display rules has to be made in both places.
TEST_F(CqlValues, TimestampTextsAreTheOnesQLocaleWritesInEveryLocale)
{
    // Midnight (date only), AM and PM hours, 12 o'clock, milliseconds, early and late years.
    const QDateTime instants[] = {
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()),
        QDateTime(QDate(2014, 5, 13), QTime(0, 5, 9), QTimeZone::utc()),
        QDateTime(QDate(2014, 12, 31), QTime(12, 0, 0, 7), QTimeZone::utc()),
        QDateTime(QDate(2009, 10, 2), QTime(13, 45, 30, 120), QTimeZone::utc()),
        QDateTime(QDate(2099, 7, 4), QTime(23, 59, 59, 999), QTimeZone::utc()),
        QDateTime(QDate(801, 2, 3), QTime(11, 1, 2), QTimeZone::utc()),
        QDateTime(QDate(12345, 6, 7), QTime(8, 9, 10), QTimeZone::utc()),
    };
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // Guards against a Qt build with little locale data, where the loop below would pass after
    // checking next to nothing.
    ASSERT_GT(locales.size(), 100);
    for (const QLocale &locale : locales) {
        QLocale::setDefault(locale);
        QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
        // A two-digit year would lose the century, so M/d/yy becomes M/d/yyyy. The check comes
        // first because replacing yy inside an existing yyyy would double it to eight letters.
        if (!dateFormat.contains(QLatin1String("yyyy"))) dateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        // The long time format carries a time zone field, written as a run of t. It gives way to a
        // space rather than to nothing, so that fields on either side of it stay apart; the trim
        // then drops the space left at an end.
        timeFormat.replace(QRegularExpression(QStringLiteral("\\s*t+\\s*")), QStringLiteral(" "));
        timeFormat = timeFormat.trimmed();
        // The milliseconds are attached to the ss field further down, so a format without one is
        // replaced as a whole by a 24-hour format.
        if (!timeFormat.contains(QLatin1String("ss"))) timeFormat = QStringLiteral("HH:mm:ss");
        for (const QDateTime &at : instants) {
            QString expected = locale.toString(at.date(), dateFormat);
            if (at.time() != QTime(0, 0)) {
                QString tf = timeFormat;
                // zzz pads to three digits: 7 ms after 12:00:00 is written as .007.
                if (at.time().msec() != 0) tf.replace(QLatin1String("ss"), QLatin1String("ss.zzz"));
                expected += QLatin1Char(' ') + locale.toString(at.time(), tf);
            }
            // Stops at the first difference, since one wrong rule would otherwise fail for
            // hundreds of locales. The message gives the formats after their rewriting, which is
            // what the expected text was made from.
            ASSERT_EQ(cqlDateTimeText(at).toStdString(), expected.toStdString())
                << locale.name().toStdString() << " " << dateFormat.toStdString() << " " << timeFormat.toStdString();
        }
    }
}

// A timestamp cell's text is made from its milliseconds without a QDateTime:
// it must be the text of the instant QDateTime reckons in UTC, across leap
// days and centuries, before the epoch and year 1, and at the years where
// QLocale takes over (before 0000, after 9999), in locales of 12 and 24 hours
// and one whose digits are not ASCII.
TEST_F(CqlValues, TimestampTextsAreTheTextsOfTheirInstant)
{
    // QDate has no year 0: its year -1 is 1 BC, which ISO calls 0000. That is why February 29th of
    // year -1 below is a real date, ISO year 0 being a leap year.
    const auto at = [](int qtYear, int month, int day, QTime time) {
        return QDateTime(QDate(qtYear, month, day), time, QTimeZone::utc()).toMSecsSinceEpoch();
    };
    // Negative values need division that rounds down: -1 is the last millisecond of 31 December
    // 1969, not a moment of day 0, while -86400000 is exactly a midnight and -86400001 belongs to
    // the day before it. The minimum lies 25,975,808 ms below the midnight of day
    // -106,751,991,167, so it falls in day -106,751,991,168, whose own midnight is already below
    // the 64-bit range.
    std::vector<qint64> instants = {
        0, 1, -1, 999, -999, 1000, -1000, 86399999, 86400000, -86400000, -86400001,
        std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
        // Near the ends of the range, where a day count times a day's milliseconds does not fit.
        std::numeric_limits<qint64>::min() + 64302, std::numeric_limits<qint64>::min() + 86400000,
        std::numeric_limits<qint64>::max() - 86400000,
        at(2000, 2, 29, QTime(23, 59, 59, 999)), at(2000, 3, 1, QTime(0, 0)), at(1900, 2, 28, QTime(12, 0)),
        at(1900, 3, 1, QTime(0, 0, 0, 1)), at(2100, 3, 1, QTime(11, 59, 59)), at(1600, 2, 29, QTime(0, 0)),
        at(1, 1, 1, QTime(0, 0)), at(-1, 12, 31, QTime(23, 59, 59, 999)), at(-1, 2, 29, QTime(1, 2, 3)),
        at(-1, 1, 1, QTime(0, 0)), at(-2, 12, 31, QTime(23, 59, 59, 999)), at(-401, 3, 1, QTime(6, 0)),
        at(9999, 12, 31, QTime(23, 59, 59, 999)), at(10000, 1, 1, QTime(0, 0)), at(1969, 12, 31, QTime(23, 59, 59)),
    };
    // And instants spread over 12,000 years, at any millisecond of their day.
    uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const qint64 from = at(-1000, 1, 1, QTime(0, 0)), span = at(11000, 1, 1, QTime(0, 0)) - from;
    for (int i = 0; i < 3000; ++i) {
        // A linear generator with a fixed start gives the same instants on each run, so a failure
        // can be repeated. The unsigned arithmetic wraps by definition; a signed seed would
        // overflow.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so eleven are dropped. The
        // remaining 53 bits reach about 9.0e15, well above the span of about 3.8e14 ms, so the
        // remainder can land anywhere in it.
        instants.push_back(from + qint64((seed >> 11) % uint64_t(span)));
    }
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Korean, QLocale::SouthKorea), QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        QLocale::setDefault(locale);
        for (const qint64 ms : instants) {
            // The reference takes the QDateTime route through cqlDateTimeText, which the previous
            // test compares with QLocale; the call below starts from the raw eight bytes.
            const QString expected = cqlDateTimeText(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
            ASSERT_EQ(cqlTimestampToStr(cqlTimestampToBytes(ms)).toStdString(), expected.toStdString())
                << locale.name().toStdString() << " " << ms;
        }
    }
    // The texts at the ends of the range post back as the instant shown.
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        for (const qint64 ms : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min() + 64302,
                                std::numeric_limits<qint64>::max()}) {
            const std::string bytes = cqlTimestampToBytes(ms);
            // Reading the minimum back is the hard case: the midnight of the day shown is outside
            // the range, and only day and time taken together are inside it.
            EXPECT_EQ(cqlValueToBytes("timestamp", cqlTimestampToStr(bytes), utf8), bytes)
                << locale.name().toStdString() << " " << cqlTimestampToStr(bytes).toStdString();
        }
    }
}

// Float and double texts: the shortest that reads back, never in exponent
// form, two decimals at least, in the locale's decimal point; NaN and the
// infinities as they are.
TEST_F(CqlValues, FloatAndDoubleTextsHaveTwoDecimalsAtLeastInTheLocalesPoint)
{
    // Copies the bit pattern with memcpy, because reading a double through an integer pointer is
    // undefined behaviour. A CQL double is those 64 bits with the high byte first, just as a
    // bigint is written, so the bigint encoder serves: 100.0 becomes 4059000000000000.
    const auto asDouble = [](double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return cqlBigintToBytes(qint64(u));
    };
    // The same for the 32 bits of a float, through the int encoder.
    const auto asFloat = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return cqlIntToBytes(int32_t(u));
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    struct Case {
        QLocale locale;
        const char *type;
        std::string bytes;
        QString text;
    };
    // No digit grouping is used, so 1234.5 is "1234,50" in German and not "1.234,50". Negative
    // zero keeps its sign. The float 0.1 has to be shortened as a float: widened to double first,
    // it would show the digits of 0.10000000149011612.
    const std::vector<Case> cases = {
        {us, "double", asDouble(0.5), "0.50"},
        {us, "double", asDouble(7), "7.00"},
        {us, "double", asDouble(-0.0), "-0.00"},
        {us, "double", asDouble(1.125), "1.125"},
        {us, "double", asDouble(1e21), "1000000000000000000000.00"},
        {us, "double", asDouble(1e-7), "0.0000001"},
        {us, "double", asDouble(-2.5e-3), "-0.0025"},
        {us, "double", asDouble(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {us, "double", asDouble(-std::numeric_limits<double>::infinity()), "-Infinity"},
        {us, "float", asFloat(3.5f), "3.50"},
        {us, "float", asFloat(16777216.0f), "16777216.00"},
        {us, "float", asFloat(std::numeric_limits<float>::infinity()), "Infinity"},
        {de, "double", asDouble(1234.5), "1234,50"},
        {de, "double", asDouble(0.125), "0,125"},
        {de, "float", asFloat(0.1f), "0,10"},
    };
    for (const Case &c : cases) {
        // The conversion takes no locale argument and follows the default one, so it has to be
        // switched before each call.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(cqlValueToStr(QString::fromLatin1(c.type), c.bytes, utf8), c.text) << c.type << " " << c.text.toStdString();
    }
    // The smallest double in full: 323 zeros after the point, then 5.
    QLocale::setDefault(us);
    // The value is about 4.94e-324, and the single digit 5 in the 324th decimal place is the
    // shortest text that reads back to it.
    EXPECT_EQ(cqlDoubleToStr(asDouble(std::numeric_limits<double>::denorm_min())),
              QStringLiteral("0.") + QString(323, QLatin1Char('0')) + QLatin1Char('5'));
}

// A uuid's text is written from its bytes: QUuid's text without braces, for
// every value of every byte.
TEST_F(CqlValues, UuidTextsAreTheOnesQUuidWrites)
{
    for (int v = 0; v < 256; ++v) {
        std::string bytes(16, '\0');
        // Adding 17 per position makes the sixteen bytes of one value all different, 00 11 22 up
        // to ff when v is 0, so two swapped bytes would show. As v runs through 256 values, so
        // does the byte at each position.
        for (size_t i = 0; i < 16; ++i) bytes[i] = char((v + int(i) * 17) & 0xff);
        // fromRfc4122 takes the bytes in the order they are written in the text, which is the
        // order of the cell, whatever the machine's byte order.
        const QString expected = QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16)).toString(QUuid::WithoutBraces);
        ASSERT_EQ(cqlUuidToStr(bytes), expected) << v;
        ASSERT_EQ(cqlValueToStr(QStringLiteral("timeuuid"), bytes, utf8), expected) << v;
    }
}

// The list goes from US English to German and back, so a format kept from an earlier locale would
// fail at the second or the third step.
TEST_F(CqlValues, TimestampsFollowTheDefaultLocaleWhenItChanges)
{
    const std::string second = hex("00000000000003e9");
    const struct {
        QLocale locale;
        QString text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "1/1/1970 12:00:01.001 AM"},
        {QLocale(QLocale::German, QLocale::Germany), "01.01.1970 00:00:01.001"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "1/1/1970 12:00:01.001 AM"},
    };
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(cqlTimestampToStr(second), c.text) << c.locale.name().toStdString();
    }
}

// A year before 1 is shown and read in the ISO count, as every other date
// here (0000 is 1 BC, -0044 is 45 BC), in each locale's own order of the
// fields, and posts back as the instant shown.
TEST_F(CqlValues, TimestampsBeforeYearOneShowTheIsoYearAndReadBack)
{
    // Takes Qt's year count, which skips 0, so a negative year here is one less than the ISO year
    // shown: -1 is 0000, -2 is -0001 and -45 is -0044.
    const auto at = [](int qtYear, int month, int day, QTime time) {
        return QDateTime(QDate(qtYear, month, day), time, QTimeZone::utc()).toMSecsSinceEpoch();
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany),
        se(QLocale::Swedish, QLocale::Sweden);
    struct Case {
        QLocale locale;
        qint64 ms;
        QString shown;
    };
    // The year is padded to four digits after its sign, and the field order stays the locale's
    // own: -0044 comes last in German and first in Swedish, where the minus sign must not be taken
    // for a separator when the text is read.
    const std::vector<Case> cases = {
        {us, at(-1, 3, 1, QTime(0, 0)), "3/1/0000"},
        {de, at(-1, 3, 1, QTime(0, 0)), "01.03.0000"},
        {se, at(-1, 3, 1, QTime(0, 0)), "0000-03-01"},
        {us, at(-1, 2, 29, QTime(13, 5, 9, 250)), "2/29/0000 1:05:09.250 PM"},
        {us, at(-2, 12, 31, QTime(23, 59, 59)), "12/31/-0001 11:59:59 PM"},
        {de, at(-45, 3, 15, QTime(12, 0)), "15.03.-0044 12:00:00"},
        {se, at(-45, 3, 15, QTime(12, 0)), "-0044-03-15 12:00:00"},
        {us, at(1, 1, 1, QTime(0, 0)), "1/1/0001"},
    };
    for (const Case &c : cases) {
        QLocale::setDefault(c.locale);
        const std::string bytes = cqlTimestampToBytes(c.ms);
        const std::string where = c.locale.name().toStdString() + " " + c.shown.toStdString();
        // Both directions are compared with the same expected text, so an error made alike in
        // showing and reading cannot cancel out, as it could in a round trip.
        EXPECT_EQ(cqlTimestampToStr(bytes), c.shown) << where;
        EXPECT_EQ(cqlValueToBytes("timestamp", c.shown, utf8), bytes) << where;
    }
    // ISO 8601 text of such a year, as the files and the other databases write it.
    QLocale::setDefault(us);
    // Read while the default locale is US English, so the ISO form is accepted alongside the
    // locale's own. The text below carries no zone and is taken as UTC.
    EXPECT_EQ(cqlValueToBytes("timestamp", QStringLiteral("0000-03-01T00:00:00.000Z"), utf8),
              cqlTimestampToBytes(at(-1, 3, 1, QTime(0, 0))));
    EXPECT_EQ(cqlValueToBytes("timestamp", QStringLiteral("-0044-03-15 12:00:00"), utf8),
              cqlTimestampToBytes(at(-45, 3, 15, QTime(12, 0))));
    // 1 BC has no February 30th.
    for (const char *refused : {"2/30/0000", "0000-02-30T00:00:00Z"}) {
        try {
            (void)cqlValueToBytes("timestamp", QString::fromLatin1(refused), utf8);
            // Reached only when the call returns without throwing. The year is a leap year, so the
            // 29th is valid and the 30th is the first day that has to be refused.
            ADD_FAILURE() << refused << " was taken";
        } catch (const CassandraError &) {
        }
    }
}

// The bytes must match exactly, not just in value, so the samples are in the shortest form the
// encoder writes. The decimal with scale 4 and 0xfb2e = -1234 passes through -0.1234. The two
// blobs take different paths, 00ff10 as base64 and "readable" as plain text. The UTF-8 literal is
// split before the e because a hex escape takes in every hex digit that follows it.
TEST_F(CqlValues, DisplayTextEncodesBackToTheSameBytes)
{
    // What the grid shows must post back unchanged: numbers keep every digit.
    struct Case {
        const char *type;
        std::string bytes;
    } cases[] = {
        {"int", hex("80000000")},
        {"bigint", hex("7fffffffffffffff")},
        {"varint", hex("0100000000000000000000")},
        {"varint", hex("feffffffffffffffffffff")},
        {"double", hex("3fbf9add3739635f")},
        {"float", hex("3f9e0652")},
        {"decimal", hex("00000004" "fb2e")},
        {"boolean", hex("00")},
        {"timestamp", hex("0000014f5c1f4b2d")},
        {"timestamp", hex("ffffff1d5ab33800")},
        {"uuid", hex("550e8400e29b41d4a716446655440000")},
        {"timeuuid", hex("e4a7b0a09b5111e8a8d5f2801f1b9fd1")},
        {"inet", hex("c0a80001")},
        {"inet", hex("20010db8000000000000000000000001")},
        {"text", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
        {"ascii", "plain"},
        {"blob", hex("00ff10")},
        {"blob", "readable"},
    };
    for (const auto &c : cases) {
        const QString type = QString::fromLatin1(c.type);
        const QString shown = cqlValueToStr(type, c.bytes, utf8);
        EXPECT_EQ(cqlValueToBytes(type, shown, utf8), c.bytes) << c.type << " shown as " << shown.toStdString();
    }
}

// The refusals cover range as well as form: 3000000000 is above the int limit of 2147483647, 300
// does not fit a byte of an address, there is no month 31, and é is outside ASCII. A varint takes
// whole numbers only, and trailing letters as in 12x are not cut off.
TEST_F(CqlValues, ValuesThatDoNotFitTheirTypeAreRefusedNamingValueAndType)
{
    struct Case {
        const char *type;
        const char *value;
    } cases[] = {
        {"int", "abc"},         {"int", "3000000000"}, {"bigint", "12x"},   {"varint", "1.5"},
        {"double", "pi"},       {"boolean", "yes"},    {"uuid", "123-456"}, {"timestamp", "31/31/2020"},
        {"inet", "300.1.1.1"},  {"decimal", "1,2,3"},  {"ascii", "caf\xc3\xa9"},
    };
    for (const auto &c : cases) {
        try {
            cqlValueToBytes(QString::fromLatin1(c.type), QString::fromUtf8(c.value), utf8);
            ADD_FAILURE() << c.type << " accepted " << c.value;
        } catch (const CassandraError &e) {
            // The message has to quote the value as given and name its type, so that a user can
            // find the offending field.
            EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.type), std::string::npos) << e.what();
        }
    }
}

// With the last argument true the text is meant for a statement, not for display. Timestamps then
// become plain milliseconds, which do not depend on the locale; -62198755200000 is 1 January of
// ISO year -0001, a date whose display text would need the special year handling.
TEST_F(CqlValues, LiteralsQuoteTextAndGiveTimestampsAsMilliseconds)
{
    EXPECT_EQ(cqlValueToStr("text", "abc", utf8, true), "'abc'");
    EXPECT_EQ(cqlValueToStr("timestamp", hex("0000000000000000"), utf8, true), "0");
    EXPECT_EQ(cqlValueToStr("timestamp", cqlTimestampToBytes(-62198755200000), utf8, true), "-62198755200000");
    EXPECT_EQ(cqlValueToStr("int", hex("00000001"), utf8, true), "1");
}

// A null gives empty bytes before any parsing takes place: for int it is neither an error, as
// "abc" is, nor a zero of four bytes.
TEST_F(CqlValues, NullAndEmptyValuesGiveNoBytes)
{
    EXPECT_EQ(cqlValueToBytes("int", QVariant(), utf8), "");
    EXPECT_EQ(cqlValueToBytes("int", QString(), utf8), "");
    EXPECT_EQ(cqlValueToBytes("text", QString(), utf8), "");
    EXPECT_EQ(cqlValueToBytes("timestamp", QString(), utf8), "");
}

// Timestamp text is accepted in the locale's form and in ISO form, and boolean words in any case
// tried here. A double passes as an int only when it is whole: 5.0 gives 5, while 5.5 is refused
// rather than rounded. The &base64; prefix marks blob text to be decoded, AP8Q being 00 ff 10.
TEST_F(CqlValues, ParametersFromDocumentValues)
{
    EXPECT_EQ(cqlValueToBytes("timestamp", QStringLiteral("1/1/1970 12:00:01 AM"), utf8), hex("00000000000003e8"));
    EXPECT_EQ(cqlValueToBytes("timestamp", QStringLiteral("1970-01-01 00:00:01"), utf8), hex("00000000000003e8"));
    EXPECT_EQ(cqlValueToBytes("boolean", QStringLiteral("TRUE"), utf8), hex("01"));
    EXPECT_EQ(cqlValueToBytes("boolean", QVariant(false), utf8), hex("00"));
    EXPECT_EQ(cqlValueToBytes("int", QVariant(qlonglong(5)), utf8), hex("00000005"));
    EXPECT_EQ(cqlValueToBytes("int", QVariant(5.0), utf8), hex("00000005"));
    EXPECT_THROW(cqlValueToBytes("int", QVariant(5.5), utf8), CassandraError);
    EXPECT_EQ(cqlValueToBytes("blob", QStringLiteral("&base64;AP8Q"), utf8), hex("00ff10"));
}

TEST_F(CqlValues, TextEncodesWithTheConnectionEncodingNotLowBytes)
{
    // These letters lie beyond Latin-1, so cutting each character to its low byte would corrupt
    // them: U+0141 would turn into 0x41, a plain A.
    const QString text = QString::fromUtf8("\xc5\x81\xc3\xb3\xc4\x91\xc5\xba \xe2\x82\xac");
    const std::string bytes = cqlValueToBytes("text", text, utf8);
    EXPECT_EQ(bytes, "\xc5\x81\xc3\xb3\xc4\x91\xc5\xba \xe2\x82\xac");
    EXPECT_EQ(cqlValueToStr("text", bytes, utf8), text);

    // The same é is the single byte e9 here and two bytes in UTF-8, so the result shows that the
    // encoding passed in is the one used, in both directions.
    const TextEncoding latin1 = TextEncoding::fromName("8 Bit");
    EXPECT_EQ(cqlValueToBytes("varchar", QString::fromUtf8("caf\xc3\xa9"), latin1), "caf\xe9");
    EXPECT_EQ(cqlValueToStr("varchar", "caf\xe9", latin1), QString::fromUtf8("caf\xc3\xa9"));
}

// A blob shows as text only if it decodes in the encoding and holds no control characters such as
// the zero byte here. That sample passes its length of 3 because a string built from the bare
// literal would end at the zero.
TEST_F(CqlValues, BlobsThatAreNotTextShowAsBase64)
{
    EXPECT_EQ(cqlValueToStr("blob", "hello", utf8), "hello");
    EXPECT_EQ(cqlValueToStr("blob", std::string("a\0b", 3), utf8), "&base64;YQBi");
    // Not valid in the encoding, though free of control characters.
    EXPECT_EQ(cqlValueToStr("blob", hex("fffe"), utf8), "&base64;//4=");
    // Sixty bytes make 80 base64 characters, long enough for the text to be broken with CRLF. The
    // reader has to skip such breaks to return the same bytes.
    const std::string big(60, '\x01');
    const QString shown = cqlValueToStr("blob", big, utf8);
    EXPECT_TRUE(shown.contains("\r\n"));
    EXPECT_EQ(cqlValueToBytes("blob", shown, utf8), big);
}

// Serialised collections in the layout of a protocol version.
std::string sized(size_t n, int pv) { return cqlCollectionSize(int64_t(n), pv); }
// An element is its byte length followed by its bytes, the length being as wide as the
// collection's count.
std::string item(const std::string &b, int pv) { return sized(b.size(), pv) + b; }

// Counts and lengths take two bytes in protocol version 2 and four from version 3 on, so a count
// of 2 is 0002 or 00000002. The bytes do not say which, so the caller must pass the version they
// came with.
TEST_F(CqlValues, CollectionsDecodeWithTheWidthOfTheirProtocolVersion)
{
    for (int pv : {2, 3}) {
        SCOPED_TRACE(pv);
        const std::string map = sized(2, pv) + item("a", pv) + item(cqlIntToBytes(1), pv) + item("b", pv)
                                + item(cqlIntToBytes(2), pv);
        EXPECT_EQ(cqlMapToStr(map, "text", "int", utf8, pv), R"({ "a" : 1 , "b" : 2 })");
        const std::string set = sized(2, pv) + item("x", pv) + item("it's \"q\"", pv);
        // Quotes inside an element are escaped with a backslash, which keeps them apart from the
        // quotes around it.
        EXPECT_EQ(cqlCollectionToStr(set, "set", "text", utf8, pv), R"({ "x" , "it's \"q\"" })");
        const std::string list = sized(2, pv) + item(cqlIntToBytes(1), pv) + item(cqlIntToBytes(2), pv);
        EXPECT_EQ(cqlCollectionToStr(list, "list", "int", utf8, pv), "[ 1 , 2 ]");
        const std::string bools = sized(1, pv) + item("k", pv) + item(cqlBooleanToBytes(true), pv);
        EXPECT_EQ(cqlAnyToStr("map<text, boolean>", bools, utf8, pv), R"({ "k" : true })");
        // An empty map shows as empty text, not as a pair of braces.
        EXPECT_EQ(cqlMapToStr(sized(0, pv), "text", "int", utf8, pv), "");
    }
    // Read with the other generation's width the same bytes do not decode as the map.
    const std::string v3map = sized(1, 3) + item("a", 3) + item(cqlIntToBytes(1), 3);
    // With two-byte widths the first half of the count 00000001 is read as 0000, so the map seems
    // to hold nothing.
    EXPECT_NE(cqlMapToStr(v3map, "text", "int", utf8, 2), R"({ "a" : 1 })");
}

TEST_F(CqlValues, TruncatedCollectionsStopWithoutFailing)
{
    // The count promises three elements, but the second claims nine bytes and only two follow.
    // Reading stops there and keeps the x already decoded.
    const std::string set = sized(3, 2) + item("x", 2) + sized(9, 2) + "ab";
    EXPECT_EQ(cqlCollectionToStr(set, "set", "text", utf8, 2), R"({ "x" })");
    EXPECT_EQ(cqlMapToStr("\x00", "text", "int", utf8, 3), "");
}

// Values a hostile or broken server can send, for every type: each shows its
// text or "<unknown>", at once and without a huge allocation.
TEST_F(CqlValues, HostileValuesShowTextOrUnknownForEveryType)
{
    const QString unknown = kUnknownCqlValue;
    // 102,400 bytes, over the varint limit. Turning a number into decimal digits grows much faster
    // than its length, hence a limit on what is shown.
    const std::string big(100 * 1024, '\x7f');
    // Exactly at the limit, so it must still be shown; the round trip at the end of the test uses
    // it.
    std::string longest(kMaxCqlVarintBytes, '\0');
    longest[0] = '\x01'; // 256^4095, some 9,860 digits
    // Fixed-width types must have their exact length: an int of three or five bytes is unknown.
    // Decimal scales run from -10000 to 10000: 0x2710 = 10000 with digit 1 shows 9,999 zeros and a
    // 1 after the point, and 0x2711 is refused. One element that cannot be shown makes its whole
    // collection unknown, whereas a count with no bytes behind it just gives empty text.
    struct Case {
        const char *type;
        std::string bytes;
        QString shown;
    } cases[] = {
        {"int", hex("000001"), unknown},
        {"int", hex("0000000001"), unknown},
        {"bigint", hex("00000000000001"), unknown},
        {"counter", hex("000000000000000001"), unknown},
        {"float", hex("000000"), unknown},
        {"float", hex("7fc00000"), "NaN"},
        {"double", hex("00000000"), unknown},
        {"double", hex("7ff0000000000000"), "Infinity"},
        {"boolean", hex("0101"), unknown},
        {"timestamp", hex("00000000000000"), unknown},
        {"timestamp", hex("8000000000000000"), cqlTimestampToStr(hex("8000000000000000"))},
        {"varint", big, unknown},
        {"varint", hex("80"), "-128"},
        {"varint", hex("00"), "0"},
        {"varint", hex("0000"), "0"},
        {"decimal", hex("00000002" "00"), "0.00"},
        {"decimal", hex("7f000001" "01"), unknown},          // would pad 2^31 zeros
        {"decimal", hex("80000000" "01"), unknown},          // INT_MIN scale
        {"decimal", hex("00002711" "01"), unknown},          // 10,001 places
        {"decimal", hex("ffffd8ef" "01"), unknown},          // -10,001
        {"decimal", hex("000000"), unknown},                 // no room for a scale
        {"decimal", hex("00002710" "01"), "0." + QString(9999, '0') + "1"},
        {"decimal", hex("ffffd8f0" "ff"), "-1" + QString(10000, '0')},
        {"decimal", hex("00000000") + big, unknown},
        // Shown as hexadecimal text these could never be posted back.
        {"uuid", hex("00112233445566778899aabbccddee"), unknown},
        {"timeuuid", hex("00"), unknown},
        {"inet", hex("7f00000100"), unknown},
        {"text", "\xff\xfe", QString::fromUtf8("\xff\xfe")},
        {"ascii", std::string("a\0b", 3), QString::fromLatin1("a\0b", 3)},
        {"varchar", "\xc3", QString::fromUtf8("\xc3")},
        {"blob", hex("00ff"), "&base64;AP8="},
        {"no-such-type", "x", "0x78"}, // bytes of a type nobody knows are never taken for text
        {"list<decimal>", sized(1, 3) + item(hex("7f000001" "01"), 3), unknown},
        {"set<varint>", sized(1, 3) + item(big, 3), unknown},
        {"map<text, int>", sized(1, 3) + item("k", 3) + item(hex("01"), 3), unknown},
        {"map<int, text>", hex("7fffffff"), ""}, // a count with nothing after it
        {"list<int>", hex("ffffffff"), ""},
    };
    for (const Case &c : cases) {
        // Only the first 16 bytes go into the message, so a failure on the 100 KB samples stays
        // readable.
        SCOPED_TRACE(std::string(c.type) + " " + QByteArray::fromStdString(c.bytes.substr(0, 16)).toHex().toStdString());
        EXPECT_EQ(cqlCellText(c.type, c.bytes, utf8, 3), c.shown);
    }
    // The longest varint shown reads back to its own bytes.
    const QString digits = cqlCellText("varint", longest, utf8, 3);
    // Proves that digits were shown and not the short unknown marker, before they are read back.
    EXPECT_GT(digits.size(), 9800);
    EXPECT_EQ(cqlValueToBytes("varint", digits, utf8), longest);
    // The negative number needs the same byte count, ff followed by zeros, so it stays within the
    // limit as well.
    EXPECT_EQ(cqlCellText("varint", cqlValueToBytes("varint", "-" + digits, utf8), utf8, 3), "-" + digits);
}

// The scale is the number of decimals minus the exponent: 1.5e-3 has one decimal, so it is 15 with
// scale 1 + 3 = 4, and 15e10000 is 15 with scale -10000, the last one allowed. Applying an
// exponent such as -2147483648 before checking it would overflow a 32-bit scale. In 0.01e-9999 the
// exponent alone is within bounds, but 2 + 9999 = 10001 is not.
TEST_F(CqlValues, DecimalExponentsAreCheckedBeforeTheyMoveTheScale)
{
    EXPECT_EQ(cqlValueToBytes("decimal", "1.5e-3", utf8), hex("00000004" "0f"));
    EXPECT_EQ(cqlValueToBytes("decimal", "15e10000", utf8), hex("ffffd8f0" "0f"));
    for (const char *text : {"1.5e-2147483648", "1.5e2147483648", "1e99999999999999999999", "1e-10001", "1e10001",
                             "0.01e-9999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(cqlValueToBytes("decimal", text, utf8), CassandraError);
    }
}

// The parts come back trimmed and in lower case, so "Text " and "INT" can be compared directly
// with the type names used elsewhere.
TEST_F(CqlValues, TypeTextsSplitIntoTheirParts)
{
    QString k, v;
    parseMapType(QStringLiteral("map<Text , INT>"), k, v);
    EXPECT_EQ(k, "text");
    EXPECT_EQ(v, "int");
    EXPECT_EQ(parseCollectionType(QStringLiteral("set< uuid >")), "uuid");
    EXPECT_EQ(parseCollectionType(QStringLiteral("list<double>")), "double");
}

// Both functions return the offset after the bytes handled, ready for the next call, or 0 when the
// range does not fit. Reading 3 bytes at 2 gives 5; reading 3 at 4 would end at 7 in a buffer of
// 6, so it gives 0 and leaves the output as it was. Writing never lengthens the buffer.
TEST_F(CqlValues, BytesAreReadAndWrittenOnlyWithinTheBuffer)
{
    std::string part = "old";
    EXPECT_EQ(readBytesAt("abcdef", 2, 3, part), 5);
    EXPECT_EQ(part, "cde");
    EXPECT_EQ(readBytesAt("abcdef", 4, 3, part), 0);
    EXPECT_EQ(part, "cde");
    std::string buf = "......";
    EXPECT_EQ(writeBytesAt(buf, "xy", 4, 2), 6);
    EXPECT_EQ(buf, "....xy");
    EXPECT_EQ(writeBytesAt(buf, "xy", 5, 2), 0);
    EXPECT_EQ(buf, "....xy");
}

// CQL folds unquoted names to lower case, so MyCol would lose its capitals without quotes.
// Reserved words, blanks and punctuation need quotes too, and a quote inside the name is doubled
// so that it cannot end the name early.
TEST_F(CqlValues, NamesAreQuotedWhereCqlNeedsIt)
{
    struct Case {
        const char *name, *quoted;
    } cases[] = {
        {"users", "users"},         {"user_2", "user_2"},     {"MyCol", "\"MyCol\""},
        {"first name", "\"first name\""}, {"a\"b", "\"a\"\"b\""}, {"select", "\"select\""},
        {"x); drop keyspace k; --", "\"x); drop keyspace k; --\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quoteCqlName(QString::fromUtf8(c.name)), QString::fromUtf8(c.quoted));
    EXPECT_EQ(cqlStringLiteral(QStringLiteral("o'hara")), "'o''hara'");
}

// Names are trimmed and then quoted where needed, in the order of the document, so " b " becomes
// b. Values stay out of the text and are bound to the placeholders, which means binding has to
// follow the same order.
TEST_F(CqlValues, InsertStatementHasOnePlaceholderPerField)
{
    bson_t *doc = BCON_NEW("a", BCON_INT32(1), "Name", BCON_UTF8("x"), " b ", BCON_BOOL(true));
    EXPECT_EQ(buildCqlInsert("k", "t", doc), R"(insert into k.t ( a,"Name",b ) values ( ?,?,? ))");
    // BCON_NEW allocates the document, so it is released here; a failed EXPECT does not leave the
    // function, so this line is still reached. The empty one below lives on the stack.
    bson_destroy(doc);
    bson_t empty = BSON_INITIALIZER;
    EXPECT_EQ(buildCqlInsert("k", "t", &empty), "insert into k.t (  ) values (  )");
    EXPECT_EQ(buildCqlInsert("MyKs", "T", &empty), R"(insert into "MyKs"."T" (  ) values (  ))");
}

// The name is what stands between "name=" and the following comma. A text without "name=" comes
// back whole, and in the last case, where nothing follows the value, the result is empty.
TEST_F(CqlValues, VariableNamesAreReadFromTheirDescription)
{
    EXPECT_EQ(getNameValue(QStringLiteral("ColumnSpecification{name=id, type=int}")), "id");
    EXPECT_EQ(getNameValue(QStringLiteral("plain")), "plain");
    EXPECT_EQ(getNameValue(QStringLiteral("x name=id")), "");
}

} // namespace
