// Cell values and the shared text rules: Base64, the binary test, the
// escapes, kind names and the regional date-time text.
#include "common/core/json_cell.h"
#include "common/core/iso_dates.h"

#include "common/core/bson_text.h"
#include "common/core/json_conversion.h"
#include "common/core/json_writer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Checks how cell values turn into text and back: Base64 and its marker, kind names, escapes,
// dates, numbers and typed input. Most checks are tables of values with their expected text, often
// followed by reading the text back to prove that nothing is lost. Dates and numbers depend on a
// regional format that is shared by the whole process, so a test has to set it before it formats
// or reads such text. Tests on this fixture get the US format from SetUp, while plain tests that
// switch formats set the US one again at their end.
class UsFormat : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Nothing undoes it afterwards, so the US format stays
    // in force for whatever runs next.
    void SetUp() override { setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates))); }
};

TEST(Base64, EncodesWithLineBreakAfterEvery76Characters) {
    EXPECT_EQ(base64Encode("ABC"), "QUJD");
    EXPECT_EQ(base64Encode("AB"), "QUI=");
    EXPECT_EQ(base64Encode("A"), "QQ==");
    EXPECT_EQ(base64Encode(""), "");
    // 57 bytes give exactly 76 characters: the break follows the last line too.
    const std::string line57(57, '\xff');
    // 57 bytes are 456 bits, or 76 groups of six. With every bit set each group is 63, the last
    // character of the alphabet, which is the slash.
    std::string line76(76, '/');
    line76 += "\r\n";
    EXPECT_EQ(base64Encode(line57), line76);
    const std::string out = base64Encode(std::string(58, 'x'));
    // 58 bytes make one full line of 76 characters, its line break of 2, and a padded group of 4
    // for the single byte left over.
    ASSERT_EQ(out.size(), 76u + 2u + 4u);
    EXPECT_EQ(out.substr(76, 2), "\r\n");
    // The search starts behind the first break: a last line shorter than 76 characters gets no
    // break of its own.
    EXPECT_EQ(out.find("\r\n", 78), std::string::npos);
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ(base64Decode("QUJD"), "ABC");
    // The blank, the line break and the backslash are passed over without disturbing the grouping,
    // so the four letters still decode as one group.
    EXPECT_EQ(base64Decode("Q U\r\nJ\\D"), "ABC");
    EXPECT_EQ(base64Decode("QUI="), "AB");
    EXPECT_EQ(base64Decode(""), "");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // Covers each byte value, NUL included. 256 bytes encode to 344 characters, so the text also
    // holds four line breaks that the decoder must skip.
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(BinaryText, TellsBinaryFromText) {
    // The marker at the front decides, in capitals or not; numbers, nulls and invalid values are
    // never binary. The literal with \x01 is split in two because a hex escape would otherwise
    // take the letter b as another digit. The NUL row passes a length, since without it the text
    // would end at the NUL.
    struct Case {
        QVariant value;
        bool binary;
    } cases[] = {
        {QString("&base64;QUJD"), true},
        {QString("&BASE64;QUJD"), true},
        // Control characters are text: only the marker makes binary.
        {QString("a\x01" "b"), false},
        {QString("\x1b[31mred\x1b[0m"), false},
        {QString::fromLatin1("nul\0inside", 11), false},
        {QString("tab\tcr\rlf\n"), false},
        {QString("plain"), false},
        {QVariant(12), false},
        {QVariant(1.5), false},
        {nullCell(), false},
        {QString("   "), false},
        {QVariant(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isBinaryText(c.value), c.binary) << cellText(c.value).toStdString();
}

TEST(BinaryText, PrefixIsStrippedAndEscapedSlashesRestored) {
    // JSON may write a slash as \/, and the slash belongs to the Base64 alphabet, so the escape is
    // undone while the marker is removed.
    EXPECT_EQ(stripBase64Prefix("&base64;ab\\/cd"), "ab/cd");
    EXPECT_EQ(stripBase64Prefix("&Base64;QUJD"), "QUJD");
    EXPECT_EQ(binaryTextBytes("&base64;QUJD"), "ABC");
    // The marker in capitals still decodes: the binary test ignores case, so must the decoding.
    EXPECT_EQ(binaryTextBytes("&BASE64;QUJD"), "ABC");
    // Text without the marker is not decoded; its characters come back as bytes.
    EXPECT_EQ(binaryTextBytes(QString("a\x01")), std::string("a\x01"));
    // A marker with nothing behind it is a valid, empty binary value.
    EXPECT_EQ(binaryTextBytes("&base64;"), "");
}

TEST(BinaryText, StrToBytesKeepsTheLowByte) {
    QString s;
    s.append(QChar(0x41));
    s.append(QChar(0x100));
    s.append(QChar(0x1FF));
    // Only the low eight bits of a character survive: U+0100 becomes 00 and U+01FF becomes FF. The
    // length is given because the expected bytes contain a NUL.
    EXPECT_EQ(strToBytes(s), std::string("A\x00\xff", 3));
}

TEST(CellKinds, NamesEveryKind) {
    // An invalid variant and a null cell are different kinds. Integer widths keep separate names,
    // text and byte arrays share one, and the BSON types count as unknown.
    struct Case {
        QVariant value;
        const char *name;
    } cases[] = {
        {QVariant(), "varEmpty"},
        {nullCell(), "varNull"},
        {QVariant::fromValue<short>(1), "varSmallInt"},
        {QVariant(1), "varInteger"},
        {QVariant(1.0f), "varSingle"},
        {QVariant(1.0), "varDouble"},
        {QVariant(QDateTime::currentDateTimeUtc()), "varDate"},
        {QVariant(true), "varBoolean"},
        {QVariant::fromValue(BsonValue()), "varUnknown"},
        {QVariant::fromValue(BsonDocument()), "varUnknown"},
        {QVariant::fromValue<uchar>(1), "varByte"},
        {QVariant::fromValue<ushort>(1), "varWord"},
        {QVariant(1u), "varLongWord"},
        {QVariant(qlonglong(1)), "varInt64"},
        {QVariant(QString("x")), "varString"},
        {QVariant(QByteArray("x")), "varString"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getVarTypeName(c.value).toStdString(), c.name);
}

TEST(Escapes, EscapeValueBlanksBecomeNull) {
    // Three ways of being empty, a null cell, blank text and an invalid variant, all end as the
    // one null cell.
    EXPECT_TRUE(isNullCell(escapeValue(nullCell())));
    EXPECT_TRUE(isNullCell(escapeValue(QString(" \t "))));
    EXPECT_TRUE(isNullCell(escapeValue(QVariant())));
    // Quotes are no longer turned into "&quot;": JSON text escapes them itself.
    EXPECT_EQ(escapeValue(QString("say \"hi\"")).toString(), "say \"hi\"");
    // A value that is not text passes through with its type; a number must not become a string
    // here.
    EXPECT_EQ(escapeValue(QVariant(5)).typeId(), QMetaType::Int);
}

TEST(Escapes, UnescapeValue) {
    EXPECT_TRUE(isNullCell(unescapeValue(nullCell())));
    // The opposite direction is not symmetric: blank text gives an empty string, while only a null
    // cell stays null. The type is checked first because an invalid variant would also convert to
    // empty text.
    const QVariant blank = unescapeValue(QString("  "));
    EXPECT_EQ(blank.typeId(), QMetaType::QString);
    EXPECT_TRUE(blank.toString().isEmpty());
    // The marker is removed and the blanks around the text go too, but the result stays text:
    // "true" does not become a boolean.
    EXPECT_EQ(unescapeValue(QString("  &STR;true ")).toString(), "true");
    // An old file's "&quot;" stays as the text it is.
    EXPECT_EQ(unescapeValue(QString("a &quot;b&quot;")).toString(), "a &quot;b&quot;");
    const QVariant big = unescapeValue(QVariant(qlonglong(9007199254740993LL)));
    // An odd number above 2^53 shows that integers do not pass through a double.
    EXPECT_EQ(big.toLongLong(), 9007199254740993LL);
    EXPECT_EQ(unescapeValue(QVariant(2.5)).toDouble(), 2.5);
}

TEST_F(UsFormat, DateTimeTextAndReadBack) {
    const QDateTime dt(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    EXPECT_EQ(dateTimeText(dt), "3/5/2024 2:07:09 PM");
    // A time of exactly midnight is left out, so a date without a time and a date at midnight have
    // the same text.
    EXPECT_EQ(dateTimeText(QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC)), "3/5/2024");
    // 30 December 1899 serves as the day of a value that has only a time, so the form text leaves
    // the date out. The next test reads "12:30" back to that same day.
    EXPECT_EQ(dateTimeFormText(QDateTime(QDate(1899, 12, 30), QTime(12, 30), Qt::UTC)), "12:30:00 PM");
    const QDateTime withMs(QDate(2024, 3, 5), QTime(14, 7, 9, 250), Qt::UTC);
    // Milliseconds appear only when they are not zero; dropping them here would make the round
    // trip below return a different instant.
    EXPECT_EQ(dateTimeText(withMs), "3/5/2024 2:07:09.250 PM");
    // Covers a time with and without milliseconds and a date at midnight before 1970, whose count
    // of milliseconds is negative.
    for (const QDateTime &v : {dt, withMs, QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC)}) {
        const auto back = readDateTime(dateTimeText(v));
        ASSERT_TRUE(back) << dateTimeText(v).toStdString();
        EXPECT_EQ(*back, v);
    }
}

TEST_F(UsFormat, ReadsDatesTimesAndIsoText) {
    // The US format reads the month first, so 1/2/2020 is 2 January. ISO text is accepted beside
    // it, with a T or a blank in the middle. A plain number such as 42 is refused, so numeric
    // cells are not mistaken for dates.
    struct Case {
        const char *text;
        QDateTime expected; // invalid: no date-time
    } cases[] = {
        {"12:30", QDateTime(QDate(1899, 12, 30), QTime(12, 30), Qt::UTC)},
        {"1/2/2020", QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::UTC)},
        {"1/2/2020 1:05:00 AM", QDateTime(QDate(2020, 1, 2), QTime(1, 5), Qt::UTC)},
        {"2021-06-01T10:11:12.345Z", QDateTime(QDate(2021, 6, 1), QTime(10, 11, 12, 345), Qt::UTC)},
        {"2021-06-01 10:11:12", QDateTime(QDate(2021, 6, 1), QTime(10, 11, 12), Qt::UTC)},
        {"New York", QDateTime()},
        {"a/b", QDateTime()},
        {"13/45/2020", QDateTime()},
        {"42", QDateTime()},
    };
    for (const Case &c : cases) {
        const auto got = readDateTime(QString::fromUtf8(c.text));
        if (c.expected.isValid()) {
            // The optional must hold a value before it is dereferenced, so an unread text ends the
            // test here.
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, c.expected) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST_F(UsFormat, NumberTextReadsBackExactly) {
    // The text uses as few digits as still read back to the same double. 1e15 is written in full
    // and 1e21 with an exponent; on the small side 0.0001 stays plain while 1e-7 becomes 1E-07,
    // with two exponent digits.
    struct Case {
        double value;
        const char *text;
    } cases[] = {{0.1, "0.1"}, {1234567.0, "1234567"}, {0.0001, "0.0001"}, {1e15, "1000000000000000"},
                 {-2.5, "-2.5"}, {1e21, "1E+21"}, {1e-7, "1E-07"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const Case &c : cases) {
        EXPECT_EQ(numberText(c.value), c.text);
        // Compares doubles for exact equality on purpose: the text must give back the very same
        // value, not a near one.
        EXPECT_EQ(readNumber(numberText(c.value)), c.value) << c.text;
    }
    // A number followed by other characters is no number; the digits in front are not taken alone.
    EXPECT_FALSE(readNumber("12abc"));
}

TEST(Dates, EveryYearABsonDateHoldsReadsBackInEitherFormat) {
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        setRegionalFormat(RegionalFormat::fromLocale(locale));
        // The outer values are 100,000,000 days of 86,400,000 ms on either side of 1970.
        // Neighbouring values test the change to five-digit years and the step below year 1, at
        // -62135596800000, where a year without four plain digits must still be read back.
        for (const qint64 ms : {8640000000000000LL, -8640000000000000LL, 253402300800000LL, 253402300799999LL, -62135596800000LL,
                                -62135596800001LL, -2208988800000LL, -1LL, 1709287200123LL}) {
            const QDateTime dt = bsonDateToDateTime(ms);
            const auto back = readDateTime(dateTimeText(dt));
            ASSERT_TRUE(back) << dateTimeText(dt).toStdString();
            // Comparing milliseconds and not the text catches a shift in year, zone or fraction
            // that two equal texts could hide.
            EXPECT_EQ(dateTimeToBsonDate(*back), ms) << dateTimeText(dt).toStdString();
        }
    }
    // This test does not use the fixture, so it sets the US format itself, both for the checks
    // below and for the tests that follow.
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_FALSE(readDateTime("9/13/2757600000000")); // beyond what the reader takes
    // A negative number must not pass for a date with a negative year.
    EXPECT_FALSE(readDateTime("-5"));
}

// ISO 8601 and MongoDB count years astronomically (0000 is 1 BC); QDate has
// no year 0 and calls 1 BC -1.  The milliseconds are the ground truth:
// -62167219200000 is 0000-01-01T00:00:00Z.
TEST(Dates, YearsBeforeOneAreWrittenAndReadAsIso8601CountsThem) {
    // The instants can be checked by hand: from the first row to the last are 31,622,400,000 ms,
    // or 366 days, so year 0 has a leap day. The 29 February row lies 59 days after the first, 31
    // for January and 28 for February.
    struct Case {
        qint64 ms;
        const char *iso;
        const char *us; // the user's text under a US format
        const char *c;  // under the C locale's numeric format
    } cases[] = {
        {-62167219200000LL, "0000-01-01T00:00:00.000Z", "1/1/0000", "0000-01-01"},
        {-62162121600000LL, "0000-02-29T00:00:00.000Z", "2/29/0000", "0000-02-29"}, // year 0 is a leap year
        {-62167305600000LL + 86399999LL, "-0001-12-31T23:59:59.999Z", "12/31/-0001 11:59:59.999 PM",
         "-0001-12-31 23:59:59.999"},
        {-63549316800000LL, "-0044-03-15T12:00:00.000Z", "3/15/-0044 12:00:00 PM", "-0044-03-15 12:00:00"},
        {-62135596800000LL, "0001-01-01T00:00:00.000Z", "1/1/0001", "0001-01-01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iso);
        const QDateTime dt = bsonDateToDateTime(c.ms);
        // The ISO text takes no notice of the regional format, so it is checked once, before the
        // loop that switches formats.
        EXPECT_EQ(isoDateTimeText(dt), c.iso);
        const auto iso = readIsoDateTime(QString::fromLatin1(c.iso));
        ASSERT_TRUE(iso);
        EXPECT_EQ(iso->toMSecsSinceEpoch(), c.ms);
        // Pairs a format with its column of the table; the format has to be set before the text is
        // written and stay the same until it is read back.
        for (const auto &[locale, text] : {std::pair{QLocale(QLocale::English, QLocale::UnitedStates), c.us},
                                           std::pair{QLocale::c(), c.c}}) {
            setRegionalFormat(RegionalFormat::fromLocale(locale));
            EXPECT_EQ(dateTimeText(dt), text);
            const auto back = readDateTime(QString::fromLatin1(text));
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(dateTimeToBsonDate(*back), c.ms) << text;
            // ISO text reads as the same instant whatever the user's format.
            const auto fromIso = readDateTime(QString::fromLatin1(c.iso));
            ASSERT_TRUE(fromIso);
            EXPECT_EQ(dateTimeToBsonDate(*fromIso), c.ms);
        }
    }
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
    // An offset counts as in any other year; a day the year lacks is no date.
    const auto offset = readIsoDateTime(QStringLiteral("0000-01-01T01:30:00+01:30"));
    ASSERT_TRUE(offset);
    // 01:30 at an offset of +01:30 is midnight UTC, which is the start of year 0 in the table
    // above.
    EXPECT_EQ(offset->toMSecsSinceEpoch(), -62167219200000LL);
    // Years 1 and -1 have no 29 February, month 13 and hour 25 do not exist, and in the last text
    // a single trailing letter spoils an otherwise good date.
    for (const char *bad : {"0001-02-29T00:00:00Z", "-0001-02-29", "0000-13-01", "0000-01-01T25:00:00Z", "0000-01-01x"})
        EXPECT_FALSE(readIsoDateTime(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(readDateTime(QStringLiteral("2/29/-0001")));
}

TEST(Dates, ADocumentFilesDateBeforeYearOneIsStoredAsTheDayItNames) {
    // The C locale's numeric format matches the dates in the JSON below; the final comparison
    // needs it too, since dates are written back in the current format.
    setRegionalFormat(RegionalFormat::fromLocale(QLocale::c()));
    const Json file = Json::parse(R"({"bc1": "0000-06-15", "bc2": "-0001-06-15 08:00:00", "ad1": "0001-06-15"})");
    const BsonDocument doc = documentFileObjToBson(file);
    bson_iter_t it;
    // Year 0 starts at -62167219200000, and 15 June is 166 days later because of the leap day,
    // which gives -62152876800000. In year 1 the same day is only 165 days after 1 January.
    for (const auto &[name, ms] : {std::pair{"bc1", -62152876800000LL}, std::pair{"bc2", -62184470400000LL},
                                   std::pair{"ad1", -62121340800000LL}}) {
        // The iterator points into the document's own memory, so the document has to live as long
        // as it is used. The type is checked before the date is read from it.
        ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), name)) << name;
        ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_DATE_TIME) << name;
        EXPECT_EQ(bson_iter_date_time(&it), ms) << name;
    }
    // And written back as the same text.
    EXPECT_EQ(Json::parse(TJsonWriter::toJson(doc)), file);
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
}

TEST(Dates, ABsonDateBeforeYearOneKeepsItsTextForAnHBaseCellAndBack) {
    // An HBase cell of a MongoDB date holds its exact ISO text, read back as that date.
    for (const qint64 ms : {-62167219200000LL, -63549403200000LL + 123, -62135596800000LL - 1}) {
        BsonDocument doc;
        doc.putDateTime("d", ms);
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "d"));
        const std::optional<QString> text = bsonValueText(it);
        ASSERT_TRUE(text);
        // An optional that holds an empty text would pass the check before, so emptiness is ruled
        // out separately.
        ASSERT_FALSE(text->isEmpty()) << ms;
        const auto back = readExactDateTimeText(*text);
        ASSERT_TRUE(back) << text->toStdString();
        EXPECT_EQ(back->toMSecsSinceEpoch(), ms) << text->toStdString();
    }
    // The exact form writes the time and three fraction digits even at midnight, where the
    // regional text would show the date alone.
    EXPECT_EQ(exactDateTimeText(bsonDateToDateTime(-62167219200000LL)), "0000-01-01T00:00:00.000Z");
}

TEST(Numbers, ReadInTheUsersFormatOrWithAPointButNeverWithGroupSeparators) {
    // A point is the decimal sign in both formats, and a comma only in the German one. So 1.500 is
    // 1.5 in German too, never 1500, and a text holding both signs is refused in either format.
    struct Case {
        const char *text;
        double us, de; // NaN: not a number in that format
    };
    const Case cases[] = {
        {"1.5", 1.5, 1.5},
        {"1,5", std::nan(""), 1.5},
        {"1.500", 1.5, 1.5},
        {"1,500", std::nan(""), 1.5},
        {"1,234.5", std::nan(""), std::nan("")},
        {"1.234,5", std::nan(""), std::nan("")},
        {"-2e3", -2000, -2000},
        {" 7 ", 7, 7},
    };
    for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        setRegionalFormat(RegionalFormat::fromLocale(locale));
        const bool de = locale.language() == QLocale::German;
        for (const Case &c : cases) {
            const double want = de ? c.de : c.us;
            const auto got = readNumber(QString::fromLatin1(c.text));
            // NaN marks a refusal in the table and compares unequal to itself, so it has to be
            // tested with isnan and not with ==.
            if (std::isnan(want)) EXPECT_FALSE(got) << c.text << (de ? " de" : " us");
            else EXPECT_EQ(got, want) << c.text << (de ? " de" : " us");
        }
        // The words for NaN and infinity are not numbers here, although common number parsers
        // accept them.
        EXPECT_FALSE(isNumberText("nan"));
        EXPECT_FALSE(isNumberText("inf"));
        EXPECT_TRUE(isNumberText(de ? "-1,5e3" : "-1.5e3"));
    }
    setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
    // This odd number above 2^53 would be rounded on the way through a double, so integers are
    // read directly as 64-bit values.
    EXPECT_EQ(readInteger("9007199254740995"), 9007199254740995LL);
    EXPECT_EQ(readInteger("+7"), 7);
    EXPECT_FALSE(readInteger("1e3"));
    // 2^63, one more than the largest signed 64-bit value: overflow is refused and does not wrap
    // or clamp.
    EXPECT_FALSE(readInteger("9223372036854775808"));
}

TEST_F(UsFormat, TypedTextKeepsTheKindOfTheValueItReplaces) {
    // The replaced value sets the kind. Over an integer, 2147483648 is one too large for 32 bits
    // and widens to 64, but 4.5 is refused and not rounded. Over a double, 43 becomes 43.0. Over
    // text the input stays as typed, with its blanks and leading zeros.
    struct Case {
        QVariant replaced;
        const char *typed;
        QVariant expected; // invalid: the text does not fit
    } cases[] = {
        {QVariant(42), "43", QVariant(43)},
        {QVariant(42), "2147483648", QVariant(qlonglong(2147483648LL))},
        {QVariant(42), "4.5", QVariant()},
        {QVariant(qlonglong(5)), "9007199254740995", QVariant(qlonglong(9007199254740995LL))},
        {QVariant(1.5), "43", QVariant(43.0)},
        {QVariant(1.5), "x", QVariant()},
        {QVariant(true), "FALSE", QVariant(false)},
        {QVariant(true), "no", QVariant()},
        {QVariant(QStringLiteral("a")), "  007 ", QVariant(QStringLiteral("  007 "))},
        {QVariant(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)), "1/2/2020",
         QVariant(QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::UTC))},
    };
    for (const Case &c : cases) {
        const QVariant got = typedLike(QString::fromLatin1(c.typed), c.replaced);
        // An invalid variant on both sides counts as equal, which is how the rows for refused
        // input pass.
        EXPECT_TRUE(sameCellValue(got, c.expected)) << c.typed << " over " << c.replaced.typeName() << " gave " << got.typeName();
    }
    // The comparison is stricter than ==: NaN equals itself, the two zeros differ, and an integer
    // 1 is not a double 1.0. This is what lets the table above check the kind along with the
    // value.
    EXPECT_TRUE(sameCellValue(QVariant(std::nan("")), QVariant(std::nan(""))));
    EXPECT_FALSE(sameCellValue(QVariant(-0.0), QVariant(0.0)));
    EXPECT_FALSE(sameCellValue(QVariant(1), QVariant(1.0)));
}

TEST(RegionalFormats, KeepFourDigitYearsAndDropTheZone) {
    const RegionalFormat de = RegionalFormat::fromLocale(QLocale(QLocale::German, QLocale::Germany));
    // Four year digits are needed for dates to read back without guessing the century.
    EXPECT_EQ(de.shortDate, "dd.MM.yyyy");
    // In Qt's time patterns the letter t stands for the time zone, so its absence shows that the
    // zone was removed.
    EXPECT_FALSE(de.longTime.contains('t'));
    const RegionalFormat c = RegionalFormat::fromLocale(QLocale::c());
    EXPECT_EQ(c.shortDate, "yyyy-MM-dd");
    EXPECT_EQ(c.longTime, "HH:mm:ss");
}

TEST(Dates, UnixSecondsAndBsonDates) {
    EXPECT_EQ(unixToDateTime(0), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    // 86400 seconds are one day, which shows that the argument counts seconds, while BSON dates
    // count milliseconds.
    EXPECT_EQ(unixToDateTime(86400), QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
    const QDateTime t(QDate(1899, 12, 30), QTime(12, 30), Qt::UTC);
    // The instant lies before 1970, so the value in between is negative and must come back without
    // being shifted by rounding.
    EXPECT_EQ(bsonDateToDateTime(dateTimeToBsonDate(t)), t);
}

} // namespace
} // namespace kelvara
