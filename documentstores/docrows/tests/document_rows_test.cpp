// Documents as grid rows: what a view row shows, and what a row's edits write back.
#include "common/core/json_cell.h"
#include "documentstores/docrows/document_rows.h"

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

Json parse(const char *text) { return Json::parse(text); }

TEST(CellToJson, EditedTextKeepsTheTypeOfTheValueItReplaces)
{
    struct Case {
        const char *original; // JSON, or nullptr for a new attribute
        QVariant cell;
        const char *expected;
    };
    const Case cases[] = {
        {R"("123")", QStringLiteral("124"), R"("124")"},           // a string stays a string
        {R"("x")", QStringLiteral("  padded &quot; "), R"("  padded &quot; ")"},
        {R"("x")", QStringLiteral("{\"a\":1}"), R"("{\"a\":1}")"},  // JSON text in a string stays text
        {R"(7)", QStringLiteral("8"), R"(8)"},
        {R"(7)", QStringLiteral("8.5"), R"(8.5)"},
        {R"(1.5)", QStringLiteral("2"), R"(2.0)"},
        {R"(7)", QStringLiteral("seven"), R"("seven")"},            // does not fit: a string
        {R"(true)", QStringLiteral("FALSE"), R"(false)"},
        {R"(true)", QStringLiteral("no"), R"("no")"},
        {R"({"a":1})", QStringLiteral("{\"a\":2}"), R"({"a":2})"},
        {R"({"a":1})", QStringLiteral("[1]"), R"([1])"},            // no object: the new attribute rules
        {R"([1])", QStringLiteral("[1, 2]"), R"([1,2])"},
        {R"("s")", QVariant(qlonglong(5)), R"("5")"},                // a number from the JSON view into a string
        {nullptr, QStringLiteral("42"), R"("42")"},                  // new attributes: text stays text
        {nullptr, QStringLiteral("true"), R"(true)"},
        {nullptr, QStringLiteral("{\"n\": [1]}"), R"({"n":[1]})"},
        {nullptr, QStringLiteral("&base64;AAE="), R"("&base64;AAE=")"},
        {nullptr, QVariant(3.25), R"(3.25)"},
        {nullptr, QVariant(true), R"(true)"},
        {R"(1)", nullCell(), R"(null)"},
    };
    for (const Case &c : cases) {
        const Json original = c.original ? parse(c.original) : Json();
        EXPECT_EQ(cellToJson(c.cell, c.original ? &original : nullptr), parse(c.expected))
            << (c.original ? c.original : "new") << " <- " << cellText(c.cell).toStdString();
    }
}

TEST(JsonToCell, CellsKeepTypesAndExactText)
{
    EXPECT_EQ(jsonToCell(parse("true")), QVariant(true));
    EXPECT_EQ(jsonToCell(parse("12")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(jsonToCell(parse("1.5")), QVariant(1.5));
    EXPECT_EQ(jsonToCell(parse(R"("  a &quot;b&str; ")")), QVariant(QStringLiteral("  a &quot;b&str; ")));
    EXPECT_TRUE(isNullCell(jsonToCell(parse("null"))));
    EXPECT_EQ(jsonToCell(parse(R"({"a":[1,2]})")).toString(), QString::fromStdString(parse(R"({"a":[1,2]})").dump(2)));
}

class ViewRows : public ::testing::Test {
protected:
    GridModel grid;
    DocumentColumns layout{QStringLiteral("id"), false, QStringLiteral("id"), {QStringLiteral("id"), QStringLiteral("key")}, {}};

    QStringList captions() const
    {
        QStringList out;
        for (int c = 0; c < grid.columnTotal(); ++c) out << grid.column(c).caption;
        return out;
    }
    QVariant cell(int row, const QString &column) const
    {
        return grid.value(grid.rowOfView(row), getColIndexByName(grid, column));
    }
};

TEST_F(ViewRows, ColumnsComeFromAttributesByExactName)
{
    ViewRowReader reader(grid, layout);
    reader.addKeyColumns();
    ASSERT_TRUE(reader.addRow(parse(R"({"id":"a","key":null,"value":{"id":"ignored","Name":"x","name":"y","ID":5}})")));
    ASSERT_TRUE(reader.addRow(parse(R"({"id":"b","key":null,"value":{"later":[1]}})")));
    EXPECT_EQ(captions(), (QStringList{"id", "Name", "name", "ID", "later"}));
    EXPECT_EQ(cell(0, "id"), QVariant(QStringLiteral("a")));
    EXPECT_EQ(cell(0, "Name"), QVariant(QStringLiteral("x")));
    EXPECT_EQ(cell(0, "name"), QVariant(QStringLiteral("y")));
    EXPECT_TRUE(grid.column(getColIndexByName(grid, "ID")).readOnly);
    EXPECT_FALSE(grid.column(getColIndexByName(grid, "Name")).readOnly);
    EXPECT_EQ(grid.nodeCount(), 4);  // every row has its backup
    EXPECT_EQ(reader.addRow(parse(R"({"id":"c","key":null})")), nullptr);
}

TEST_F(ViewRows, ScalarValuesShowTheRowItself)
{
    layout.keyColumn = true;
    ViewRowReader reader(grid, layout);
    reader.addKeyColumns();
    ASSERT_TRUE(reader.addRow(parse(R"({"id":"a","key":["k",1],"value":42})")));
    EXPECT_EQ(captions(), (QStringList{"id", "key", "value"}));
    EXPECT_EQ(cell(0, "value"), QVariant(qlonglong(42)));
    EXPECT_TRUE(grid.column(1).readOnly);
}

TEST_F(ViewRows, OnlyEditedCellsReachTheStoredDocument)
{
    ViewRowReader reader(grid, layout);
    reader.addKeyColumns();
    const Json stored = parse(R"({"id":"a","s":"  keep &quot;me&quot; ","n":1,"b":true,"o":{"x":[1]},"gone":"y","note":"z"})");
    GridRow *row = reader.addRow(Json{{"id", "a"}, {"key", nullptr}, {"value", stored}});
    ASSERT_TRUE(row);
    const auto attributes = attributeColumns(grid, {QStringLiteral("id")});

    Json doc = stored;
    EXPECT_EQ(applyRowEdits(doc, grid, row, attributes), 0);
    EXPECT_EQ(doc, stored);

    grid.setValue(row, getColIndexByName(grid, "n"), QStringLiteral("2"));
    grid.setValue(row, getColIndexByName(grid, "gone"), QVariant());
    const int added = grid.addColumn(QStringLiteral("added"));
    grid.setValue(row, added, QStringLiteral("new text"));
    // The stored document has moved on meanwhile: what nobody edited here stays as stored now.
    doc = stored;
    doc["note"] = "changed elsewhere";
    EXPECT_EQ(applyRowEdits(doc, grid, row, attributes), 3);
    EXPECT_EQ(doc, parse(R"({"id":"a","s":"  keep &quot;me&quot; ","n":2,"b":true,"o":{"x":[1]},)"
                         R"("note":"changed elsewhere","added":"new text"})"));
}

TEST_F(ViewRows, RowKeyIsTheLoadedKeyOfAStoredDocument)
{
    ViewRowReader reader(grid, layout);
    reader.addKeyColumns();
    GridRow *row = reader.addRow(parse(R"({"id":"a","key":null,"value":{}})"));
    grid.setValue(row, 0, QStringLiteral("typed over"));
    EXPECT_EQ(rowKey(grid, row, 0), "a");
    GridRow *fresh = grid.addInsertedRow(true);
    EXPECT_EQ(rowKey(grid, fresh, 0), "");
    grid.setValue(fresh, 0, QStringLiteral(" k "));
    EXPECT_EQ(rowKey(grid, fresh, 0), " k ");
}

} // namespace
