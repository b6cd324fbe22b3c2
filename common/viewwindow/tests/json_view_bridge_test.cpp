// Between a grid row and the JSON view, on a grid alone.
#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"
#include "common/viewwindow/json_view_bridge.h"

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

// Rows {_id, n, name} with a status column, as a loaded page has them.
struct Rows {
    Rows()
    {
        for (const char *c : {"_id", "n", "name"}) m.addColumn(QString::fromLatin1(c), true, 80);
        m.addStatusColumn();
        add({QStringLiteral("a1"), 1, QStringLiteral("one")});
        add({QStringLiteral(" B2 "), 2, QStringLiteral("two")});
        add({QStringLiteral("7"), 3, QStringLiteral("seven")});
    }
    void add(const QList<QVariant> &values) { gui::backupGridRow(m, m.appendRow(values)); }
    QString cell(GridRow *row, const char *caption) const
    {
        return gui::cellText(m.value(row, gui::getColIndexByName(m, QString::fromLatin1(caption))));
    }
    GridModel m;
};

} // namespace

TEST(JsonViewBridge, ADocumentFindsItsRowByTheIdAttribute)
{
    Rows r;
    struct Case {
        Json doc;
        int row; // -1: none
    };
    const Case cases[] = {
        {{{"_id", "a1"}}, 0},
        {{{"_id", "b2"}}, 1},       // trimmed, any case
        {{{"_id", 7}}, 2},          // a number as its text
        {{{"_id", "zz"}}, -1},
        {{{"id", "a1"}}, -1},       // no such attribute in the document
    };
    for (const Case &c : cases) {
        GridRow *found = findRowById(r.m, c.doc, QStringLiteral("_id"));
        EXPECT_EQ(found, c.row < 0 ? nullptr : r.m.rowOfView(c.row)) << c.doc.dump();
    }
    // A grid without the id column ties nothing.
    EXPECT_EQ(findRowById(r.m, {{"id", "a1"}}, QStringLiteral("id")), nullptr);
    EXPECT_EQ(jsonNoMatchMessage(QStringLiteral("id")),
              "The document's id matches no document of the grid. Use \"Add as JSON document\" to add it as a new document.");
}

TEST(JsonViewBridge, OnlyWhatTheDocumentChangesReachesTheRow)
{
    Rows r;
    GridRow *row = r.m.rowOfView(1);
    const Json shown = {{"_id", " B2 "}, {"n", 2}, {"name", "two"}};
    std::vector<int> converted;
    const auto toCell = [&](int column, const Json &v) {
        converted.push_back(column);
        return defaultJsonCell(v);
    };
    // Nothing changed: no cell is written and the row keeps no status.
    EXPECT_FALSE(mergeDocumentIntoRow(r.m, row, shown, shown, toCell));
    EXPECT_TRUE(converted.empty());
    EXPECT_TRUE(r.m.rowStatus(row).isEmpty());

    // "n" changed, "name" dropped, "Name" new (its own column: names are case-sensitive).
    const Json edited = {{"_id", " B2 "}, {"n", 20}, {"Name", "Two"}};
    EXPECT_TRUE(mergeDocumentIntoRow(r.m, row, shown, edited, toCell));
    EXPECT_EQ(r.cell(row, "n"), "20");
    EXPECT_TRUE(gui::isNullCell(r.m.value(row, gui::getColIndexByName(r.m, QStringLiteral("name")))));
    const int upper = gui::getColIndexByName(r.m, QStringLiteral("Name"));
    ASSERT_GE(upper, 0);
    EXPECT_NE(upper, gui::getColIndexByName(r.m, QStringLiteral("name")));
    EXPECT_EQ(r.cell(row, "Name"), "Two");
    EXPECT_EQ(r.cell(row, "_id"), " B2 "); // unchanged: as it was, not re-typed
    EXPECT_EQ(converted.size(), 2u);
    EXPECT_EQ(r.m.rowStatus(row), gui::kStatusChanged);
    EXPECT_TRUE(r.m.rowStatus(r.m.rowOfView(0)).isEmpty());
}

TEST(JsonViewBridge, JsonValuesBecomeCells)
{
    struct Case {
        Json value;
        QVariant cell;
    };
    const Case cases[] = {
        {true, QStringLiteral("True")},
        {false, QStringLiteral("False")},
        {Json(9007199254740993LL), qlonglong(9007199254740993LL)},
        {1.5, 1.5},
        {"text", QStringLiteral("text")},
        {nullptr, QVariant()},
    };
    for (const Case &c : cases) EXPECT_EQ(defaultJsonCell(c.value), c.cell) << c.value.dump();
    const QString nested = defaultJsonCell(Json::parse(R"({"a": [1, 2]})")).toString();
    EXPECT_TRUE(nested.contains("\"a\"") && nested.contains('\n')) << nested.toStdString();
}
