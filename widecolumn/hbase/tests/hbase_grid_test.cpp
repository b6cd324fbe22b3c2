// The grid layout of bands and columns.
#include "widecolumn/hbase/hbase_grid.h"

#include "common/core/json_cell.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::hbase;

namespace {

// A row as the server would return it, with each cell under its full "family:qualifier" name. The
// cells are held in a map, so they reach the layout in byte order of their names and not in the
// order written.
TRowResult result(const std::string &key, const std::map<std::string, std::string> &cells)
{
    TRowResult r;
    r.row = key;
    for (const auto &[k, v] : cells) {
        TCell c;
        c.value = v;
        r.columns[k] = c;
    }
    return r;
}

// One "band/caption" string per column in grid order; a column without a band starts with the
// slash.
QStringList layoutOf(const gui::GridModel &grid)
{
    QStringList out;
    for (int c = 0; c < grid.columnTotal(); ++c)
        out << grid.column(c).band + "/" + grid.column(c).caption;
    return out;
}

TEST(HBaseGridLayout, BandsComeFromDescriptorsAndFromCellsAndStayTogether)
{
    // The layout works on this grid, so the grid is declared first and destroyed last.
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    layout.addDescribedFamily("a:");
    layout.addDescribedFamily("b:");
    // Added before any result, yet it must stay the last column: the columns found while loading
    // go in ahead of it.
    grid.addStatusColumn();
    layout.appendResult(result("r1", {{"a:x", "1"}, {"b:y", "2"}, {"c:z", "3"}}));
    // A qualifier found later joins its band, not the end of the grid.
    layout.appendResult(result("r2", {{"a:w", "4"}, {"a:", "own"}, {"b", "bare"}}));
    // Described families start with a column of their own ("a/a", "b/b"), while "c", known only
    // from a cell, has just "c/z". "a:w" from the second row lands at index 3, after "a/x", and
    // moves the columns of "b" and "c" one place on.
    EXPECT_EQ(layoutOf(grid), (QStringList{"Column Families/Attributes/rowkey", "a/a", "a/x", "a/w", "b/b", "b/y",
                                           "c/z", "/$ChangeStatus$"}));
    const gui::GridRow *r2 = grid.rowOfView(1);
    EXPECT_EQ(grid.value(r2, 1).toString(), "own");
    EXPECT_EQ(grid.value(r2, 3).toString(), "4");
    EXPECT_EQ(grid.value(r2, 4).toString(), "bare"); // a name without ":" is the family's own cell
    // r2 has no "a:x" cell, which shows as an invalid value and not as empty text.
    EXPECT_FALSE(grid.value(r2, 2).isValid());
    EXPECT_EQ(layout.familyBands(), (QStringList{"a", "b", "c"}));
    // The wire name is what the server calls the column. The family's own column keeps its colon,
    // and the row key (0) and the status column (7) have none.
    EXPECT_EQ(*layout.wireColumn(3), "a:w");
    EXPECT_EQ(*layout.wireColumn(1), "a:");
    EXPECT_FALSE(layout.wireColumn(0));
    EXPECT_FALSE(layout.wireColumn(7));
    // Every loaded row has its backup.
    EXPECT_EQ(gui::getGridRowCount(&grid), 2);
}

TEST(HBaseGridLayout, QualifiersThatDifferOnlyInCaseOrEqualTheFamilyKeepTheirOwnCells)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    // "cf:" and "cf:cf" would both be captioned "cf", and "Name" and "name" differ only in case.
    // Matching loaded cells by caption would merge them, and one value would hide another.
    layout.appendResult(result("r", {{"cf:", "own"}, {"cf:cf", "named like the family"}, {"cf:Name", "N"},
                                     {"cf:name", "n"}}));
    QStringList wires;
    for (int c = 1; c < grid.columnTotal(); ++c)
        wires << QString::fromStdString(*layout.wireColumn(c));
    // Sorting by code unit makes the check independent of column order; the capital N therefore
    // comes before "cf:cf".
    wires.sort();
    EXPECT_EQ(wires, (QStringList{"cf:", "cf:Name", "cf:cf", "cf:name"}));
}

TEST(HBaseGridLayout, UserAttributesAreRefusedWhenTheBandHasTheCaptionAlready)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    layout.addDescribedFamily("cf:");
    layout.appendResult(result("r", {{"cf:q", "1"}}));
    // A new attribute is compared without regard to case, so "Q" clashes with the loaded "q". This
    // is stricter than for loaded cells, where both spellings get a column.
    EXPECT_EQ(layout.addAttribute("cf", "Q"), -1);
    EXPECT_EQ(layout.addAttribute("CF", "cf"), -1); // the family's own column is there
    // An unknown band is refused too: adding an attribute does not create a family.
    EXPECT_EQ(layout.addAttribute("nope", "x"), -1);
    const int c = layout.addAttribute("cf", QStringLiteral("größe"));
    ASSERT_GE(c, 0);
    EXPECT_EQ(grid.column(c).band, "cf");
    // The wire name is the UTF-8 of the caption. The literal is split before "e" because the hex
    // escape would otherwise take that letter as another digit.
    EXPECT_EQ(*layout.wireColumn(c), "cf:gr\xc3\xb6\xc3\x9f" "e");
}

TEST(HBaseGridLayout, RowKeyBytesComeFromTheLoadedKeyOfAStoredRow)
{
    gui::GridModel grid;
    HBaseGridLayout layout(grid, TextEncoding());
    layout.addRowKeyColumn();
    // The length is given because the leading zero byte would end a C string. The byte ff is not
    // valid UTF-8, so this key could not be rebuilt from its displayed text and has to come from
    // the bytes kept at loading.
    const std::string binaryKey("\x00k\xff", 3);
    gui::GridRow *stored = layout.appendResult(result(binaryKey, {{"cf:q", "1"}}));
    grid.addStatusColumn();
    EXPECT_EQ(*layout.rowKeyBytes(stored), binaryKey);
    // The key column takes edits only on added rows.
    EXPECT_TRUE(grid.cellReadOnly(stored, layout.rowKeyColumn()));
    gui::GridRow *added = grid.addInsertedRow(true);
    EXPECT_FALSE(grid.cellReadOnly(added, layout.rowKeyColumn()));
    // An added row has no key bytes until its key cell is filled; after that they are encoded from
    // the text.
    EXPECT_FALSE(layout.rowKeyBytes(added));
    grid.setValue(added, layout.rowKeyColumn(), QStringLiteral("neu-ü"));
    EXPECT_EQ(*layout.rowKeyBytes(added), "neu-\xc3\xbc");
}

} // namespace

// A loaded cell reads back exactly as hbaseCellText makes it of its bytes
// (the same text, null or empty alike), whether it went in as bytes or as
// that text, in every encoding; and it takes no more room than that text
// would.
TEST(HBaseGridLayout, LoadedCellsReadBackAsTheTextOfTheirBytes)
{
    // Values where storing bytes directly could differ from decoding them first: multi-byte
    // characters, byte-order marks, control characters, base64 markers and malformed or cut
    // sequences.
    const std::vector<std::string> values{
        "",
        "plain ascii",
        "tab\tnew line\ncarriage\r",
        "Zo\xc3\xab caf\xc3\xa9",               // Latin-1 characters in UTF-8
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", // CJK: shorter in UTF-16
        "a\xe6\x97\xa5 bcdefgh",                // mostly ASCII with one CJK character
        "emoji \xf0\x9f\x98\x80 x",
        "\xef\xbb\xbf" "after a byte-order mark",
        "inner \xef\xbb\xbf mark",
        "\xef\xbf\xbd replacement character",
        "non\xef\xbf\xbe" "character",
        std::string("nul\0inside", 10),
        "bell\x07",
        "\x7f delete",
        "\xc2\x85 next line",
        "&base64;aGk=",
        "&BASE64;x",
        "&amp; not a marker",
        "bad \xff byte",
        "overlong \xc0\xaf",
        "overlong \xe0\x80\xaf",
        "surrogate \xed\xa0\x80",
        "past the last \xf4\x90\x80\x80",
        "cut \xe6\x97",
        "\xe9 latin-1 byte",
        // Past eight bytes, where ASCII is read a word at a time.
        "a plain ascii value longer than a word",
        "eight by\x01tes then a control character",
        "seventeen bytes. \x1f",
        "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f deletes",
        "value 12345-3 Zo\xc3\xab and more text",
        "value 12345-3 \xe6\x97\xa5\xe6\x9c\xac after eight",
        "value 12345-3 \xff after eight",
    };
    // Every value goes through every encoding, so UTF-16 also meets byte counts that are odd.
    const std::vector<TextEncoding> encodings{
        TextEncoding(), TextEncoding(TextEncoding::Kind::OperatingSystemDefault), TextEncoding(TextEncoding::Kind::EightBit),
        TextEncoding(TextEncoding::Kind::Ascii), TextEncoding(TextEncoding::Kind::Utf16LE)};
    for (const TextEncoding &encoding : encodings)
        for (const std::string &bytes : values) {
            // The trace shows hex because some values hold zero or malformed bytes that would not
            // print.
            SCOPED_TRACE(encoding.name().toStdString() + ": " + QByteArray::fromStdString(bytes).toHex().toStdString());
            const QString text = hbaseCellText(bytes, encoding);
            // One row is filled from the bytes and one from the decoded text, which serves as the
            // yardstick for both content and size.
            gui::CellRowBuilder direct, viaText;
            setHBaseCell(direct, 1, bytes, encoding);
            viaText.setValue(1, text);
            const gui::CellRow row = direct.take(), expected = viaText.take();
            const QVariant v = row.value(1);
            // The type is checked first because toString would also convert other types and hide a
            // cell stored as something else.
            ASSERT_EQ(v.typeId(), QMetaType::QString);
            EXPECT_EQ(v.toString(), text);
            // Qt compares a null string equal to an empty one, so nullness needs a check of its
            // own.
            EXPECT_EQ(v.toString().isNull(), text.isNull());
            // An upper bound, since the direct way may be smaller. The three CJK characters take
            // nine bytes in UTF-8 but six in UTF-16, so keeping the raw bytes is not always the
            // shorter form.
            EXPECT_LE(row.blockBytes(), expected.blockBytes());
        }
}

