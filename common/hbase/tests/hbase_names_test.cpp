/*
 * Checks the pure text helpers of the HBase code without a server: splitting column names,
 * decoding family names, tidying filter strings and finding grid bands and columns. Most tests run
 * a table of inputs and expected outputs through one function and print the input on a mismatch.
 * The texts are UTF-8 literals turned into QString, so letters outside ASCII are covered too.
 */
#include "common/hbase/hbase_names.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;

TEST(SplitHBaseColumn, SplitsAtTheFirstColonAndFallsBackToTheFamily)
{
    // Blanks around both parts are dropped. With no qualifier, as in "cf:" or "cf", the family
    // name stands in for it, and a second colon stays in the qualifier: "cf:a:b" gives "a:b".
    struct Case {
        const char *column, *family, *qualifier;
    } cases[] = {
        {"cf:q", "cf", "q"},
        {" cf : q ", "cf", "q"},
        {"cf:", "cf", "cf"},
        {"cf", "cf", "cf"},
        {"cf:a:b", "cf", "a:b"},
        {"grüße:straße", "grüße", "straße"},
    };
    for (const auto &c : cases) {
        const auto n = splitHBaseColumn(QString::fromUtf8(c.column));
        EXPECT_EQ(n.family, QString::fromUtf8(c.family)) << c.column;
        EXPECT_EQ(n.qualifier, QString::fromUtf8(c.qualifier)) << c.column;
    }
}

TEST(FamilyFromDescriptorName, DecodesWithTheConnectionEncodingAndDropsColons)
{
    EXPECT_EQ(familyFromDescriptorName("cf:", TextEncoding()), QStringLiteral("cf"));
    // The literal is split before the "e", which would otherwise be read as one more hex digit of
    // \x9f.
    EXPECT_EQ(familyFromDescriptorName("gr\xc3\xbc\xc3\x9f" "e:", TextEncoding()), QString::fromUtf8("grüße"));
    // The single byte 0xFC is "ü" in the 8 bit encoding but not valid UTF-8, so this passes only
    // if the given encoding is used.
    EXPECT_EQ(familyFromDescriptorName("gr\xfc:", TextEncoding(TextEncoding::Kind::EightBit)), QString::fromUtf8("grü"));
}

TEST(NormalizeHBaseFilter, UpperCasesOperatorWordsBetweenBlanksAndJoinsLines)
{
    // A line break counts as one blank, also when it is "\r\n" or U+2029, so a keyword on a line
    // of its own is still found. Inside quotes both case and line breaks stay.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"PrefixFilter ('a') or PrefixFilter ('b')", "PrefixFilter ('a') OR PrefixFilter ('b')"},
        {"A and B Or C", "A AND B OR C"},
        {"PrefixFilter ('a')\r\nand\r\nKeyOnlyFilter ()", "PrefixFilter ('a') AND KeyOnlyFilter ()"},
        {"PrefixFilter ('a')\nand KeyOnlyFilter ()", "PrefixFilter ('a') AND KeyOnlyFilter ()"},
        {"PrefixFilter ('a')\u2029or KeyOnlyFilter ()", "PrefixFilter ('a') OR KeyOnlyFilter ()"},
        {"x skip y while z", "x SKIP y WHILE z"},
        {"v less w less_or_equal x not_equal y greater_or_equal z greater q equal r no_op s",
         "v LESS w LESS_OR_EQUAL x NOT_EQUAL y GREATER_OR_EQUAL z GREATER q EQUAL r NO_OP s"},
        // Only whole words between blanks: at the very start or end, or inside a word, nothing changes.
        {"or x and", "or x and"},
        {"RowFilter (=, 'binary:orange')", "RowFilter (=, 'binary:orange')"},
        {" x or y ", " x OR y "},
        // Quoted values are what is searched for: left exactly as typed.
        {"ValueFilter (=, 'binary:cats and dogs')", "ValueFilter (=, 'binary:cats and dogs')"},
        {"RowFilter (=, 'substring: or ') and RowFilter (=, 'x\r\ny')", "RowFilter (=, 'substring: or ') AND RowFilter (=, 'x\r\ny')"},
        {"ValueFilter (=, 'it''s or not') or KeyOnlyFilter ()", "ValueFilter (=, 'it''s or not') OR KeyOnlyFilter ()"},
        {"PrefixFilter ('open and", "PrefixFilter ('open and"},
        // Letters that only fold to a keyword's (the long s, the Kelvin sign) are no keyword.
        {"RowFilter (=, 'a') \u017fkip ValueFilter (=, 'b') \u017f\u212Aip c", "RowFilter (=, 'a') \u017fkip ValueFilter (=, 'b') \u017f\u212Aip c"},
        {"a LeSs b", "a LESS b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizeHBaseFilter(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(GridBands, FindBandsAndColumnsInAnyCase)
{
    // The result is an index into this list, or -1 when no caption matches.
    const QStringList bands = {"Column Families/Attributes", "cf", "Info"};
    EXPECT_EQ(getBandByCaption(bands, "CF"), 1);
    EXPECT_EQ(getBandByCaption(bands, "info"), 2);
    EXPECT_EQ(getBandByCaption(bands, "missing"), -1);

    // Band and column must match in the same entry: "name" occurs under both "cf" and "info", and
    // "age" under neither.
    const std::vector<GridBandColumn> cols = {
        {"Column Families/Attributes", "rowkey"}, {"cf", "cf"}, {"cf", "name"}, {"info", "name"}, {"info", "Name"}};
    // Entries 3 and 4 differ only in case, so both match "NAME" and the lower index is returned.
    EXPECT_EQ(getBandColIndex(cols, "INFO", "NAME"), 3); // the first match wins
    EXPECT_EQ(getBandColIndex(cols, "cf", "Name"), 2);
    EXPECT_EQ(getBandColIndex(cols, "cf", "age"), -1);
    EXPECT_EQ(getBandColIndex(cols, "other", "name"), -1);
}
