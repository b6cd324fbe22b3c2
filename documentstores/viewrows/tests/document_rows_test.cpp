// Documents to grid rows and back: what the user did not touch goes back as
// it was read, what the user typed keeps the type of what it replaces.
#include "documentstores/viewrows/document_rows.h"

#include "common/core/json_cell.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::docrows;

namespace {

// A grid holding one document loaded the way a view loader does it.
struct LoadedGrid {
    gui::GridModel grid;
    gui::GridRow *row = nullptr;

    explicit LoadedGrid(const Json &doc)
    {
        DocumentColumns columns(grid);
        std::vector<std::pair<int, QVariant>> cells;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            cells.emplace_back(columns.column(QString::fromStdString(it.key())), documentCell(*it));
        cells.emplace_back(columns.loadedDocumentColumn(), QString::fromStdString(doc.dump()));
        row = appendLoadedRow(grid, cells);
    }
    int col(const char *name) const { return gui::getColIndexByName(grid, QString::fromLatin1(name)); }
    void set(const char *name, const QVariant &v) { grid.setValue(row, col(name), v); }
    Json posted() const { return changedDocument(grid, row, *loadedDocument(grid, row)); }
};

TEST(DocumentRows, UntouchedValuesGoBackExactlyAsRead)
{
    const Json doc = Json::parse(R"({
        "_id": "a", "_rev": "1-x",
        "quoted": "say \"hi\"", "blanks": "  padded  ", "entity": "&quot;kept&quot;",
        "looksLikeJson": "{\"a\":1}", "looksTrue": "true", "binaryish": "&base64;AAAA",
        "int": 12345678901234, "float": 1.5, "bool": false, "none": null,
        "nested": {"b": [1, 2, {"c": "d"}]}, "big": 18446744073709551615 })");
    LoadedGrid g(doc);
    g.set("int", QStringLiteral("7"));  // one edit, so the row is a changed row
    Json expected = doc;
    expected["int"] = 7;
    EXPECT_EQ(g.posted().dump(), expected.dump());
}

TEST(DocumentRows, CellsShowWhatWasRead)
{
    EXPECT_EQ(documentCell(Json("  x  ")).toString(), "  x  ");
    EXPECT_EQ(documentCell(Json(true)).typeId(), QMetaType::Bool);
    EXPECT_EQ(cellText(documentCell(Json(false))), "False");
    EXPECT_EQ(documentCell(Json(42)).toLongLong(), 42);
    EXPECT_TRUE(isNullCell(documentCell(Json())));
    EXPECT_EQ(documentCell(Json::parse(R"({"a":1})")).toString(), "{\n  \"a\": 1\n}");
}

TEST(DocumentRows, TypedTextKeepsTheTypeOfWhatItReplaces)
{
    struct Case {
        const char *replaced;  // JSON, or nullptr for a new attribute
        QVariant cell;
        const char *expected;  // JSON, or nullptr for a removed attribute
    };
    const Case cases[] = {
        {"5", QStringLiteral("6"), "6"},
        {"5", QStringLiteral("6.5"), "6.5"},
        {"1.5", QStringLiteral("2"), "2.0"},
        {"5", QStringLiteral("six"), "\"six\""},
        {"true", QStringLiteral("False"), "false"},
        {"true", QStringLiteral("no"), "\"no\""},
        {"\"old\"", QStringLiteral("true"), "\"true\""},
        {"\"old\"", QStringLiteral("{\"a\":1}"), "\"{\\\"a\\\":1}\""},
        {"\"old\"", QStringLiteral("  spaced "), "\"  spaced \""},
        {"{\"a\":1}", QStringLiteral("{\"a\":2}"), "{\"a\":2}"},
        {"{\"a\":1}", QStringLiteral("{broken"), "\"{broken\""},
        {nullptr, QStringLiteral("[1,2]"), "[1,2]"},
        {nullptr, QStringLiteral("TRUE"), "true"},
        {nullptr, QStringLiteral("42"), "\"42\""},
        {"null", QStringLiteral("false"), "false"},
        {nullptr, QVariant(3.25), "3.25"},
        {nullptr, QVariant(true), "true"},
        {"\"x\"", QVariant(), nullptr},
        {"\"x\"", QString(), nullptr},
    };
    for (const Case &c : cases) {
        const Json replaced = c.replaced ? Json::parse(c.replaced) : Json();
        const auto value = editedValue(c.cell, c.replaced ? &replaced : nullptr);
        const std::string label = std::string(c.replaced ? c.replaced : "(new)") + " <- " + c.cell.toString().toStdString();
        if (!c.expected) {
            EXPECT_FALSE(value) << label;
            continue;
        }
        ASSERT_TRUE(value) << label;
        EXPECT_EQ(value->dump(), Json::parse(c.expected).dump()) << label;
    }
}

TEST(DocumentRows, ClearedCellRemovesAndNewColumnAddsAnAttribute)
{
    LoadedGrid g(Json::parse(R"({"_id":"a","Name":"upper","name":"lower","gone":"x"})"));
    EXPECT_NE(g.col("Name"), g.col("name"));  // two attributes, two columns
    g.set("gone", nullCell());
    const int added = DocumentColumns(g.grid).column(QStringLiteral("added"));
    g.grid.setValue(g.row, added, QStringLiteral("new"));
    g.set("name", QStringLiteral("changed"));
    EXPECT_EQ(g.posted().dump(), R"({"_id":"a","Name":"upper","name":"changed","added":"new"})");
}

TEST(DocumentRows, SkippedColumnsAndNewRows)
{
    LoadedGrid g(Json::parse(R"({"_id":"a","key":"k","v":1})"));
    const int key = g.col("key");
    g.set("key", QStringLiteral("other"));
    const Json posted = changedDocument(g.grid, g.row, *loadedDocument(g.grid, g.row), [&](int c) { return c == key; });
    EXPECT_EQ(posted["key"], "k");

    gui::GridRow *fresh = g.grid.addInsertedRow();
    g.grid.setValue(fresh, g.col("v"), QStringLiteral("{\"x\":[1]}"));
    g.grid.setValue(fresh, key, QStringLiteral("kept out"));
    EXPECT_FALSE(loadedDocument(g.grid, fresh));
    EXPECT_EQ(insertedDocument(g.grid, fresh, [&](int c) { return c == key; }).dump(), R"({"v":{"x":[1]}})");
}

} // namespace
