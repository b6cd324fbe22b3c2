// Rows that keep each value once: the cells show what documentCell shows, and
// the row's document is made from its loaded cells exactly as it was read,
// whatever the user does to the row's cells since.
#include "documentstores/viewrows/document_rows.h"

#include "common/core/json_cell.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::docrows;

namespace {

// The document as the window kept it before: its compact text read back.
std::string asKept(const Json &doc)
{
    Json back;
    EXPECT_TRUE(readJson(writeJson(doc), back));
    return writeJson(back);
}

struct BuiltGrid {
    gui::GridModel grid;
    DocumentColumns columns{grid};
    DocumentRowBuilder builder{grid};

    // A row of every attribute of doc, "_id" shown in the "_id" column as a
    // view row's id when given, "_attachments" in a hidden column.
    gui::GridRow *add(const Json &doc, const Json *rowId = nullptr)
    {
        if (rowId) builder.setCell(columns.column(QStringLiteral("_id"), true), QString::fromStdString(rowId->get<std::string>()));
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() == "_id" && rowId) builder.addShownAttribute(columns.column(QStringLiteral("_id")), *it, *rowId);
            else if (it.key() == "_attachments") builder.addAttribute(columns.hiddenColumn(QStringLiteral("_attachments")), *it, true);
            else builder.addAttribute(columns.column(QString::fromStdString(it.key())), *it);
        }
        return builder.append(columns, &doc);
    }
    int col(const char *name) const { return gui::getColIndexByName(grid, QString::fromUtf8(name)); }
    // Whether the row keeps its document's text beside its cells.
    bool keepsText(const gui::GridRow *row) const
    {
        return !grid.value(row, grid.roleColumn(gui::ColumnRole::LoadedDocument)).toString().isEmpty();
    }
};

} // namespace

TEST(DocumentRowBuilder, DocumentsComeBackExactlyFromTheirCells)
{
    const char *documents[] = {
        R"({"_id":"a","_rev":"1-x","quoted":"say \"hi\"","blanks":"  padded  ","looksLikeJson":"{\"a\":1}",
            "looksLikeList":"[1]","list":[1],"looksTrue":"true","int":12345678901234,"negative":-5,"float":1.5,
            "one":1.0,"tiny":1e-300,"huge":1E400,"digits":3.14159265358979323846264338327950288,
            "big":18446744073709551615,"bool":false,"none":null,"empty":"","nested":{"b":[1,2,{"c":"d","e":1.10}]},
            "emptyObject":{},"emptyList":[]})",
        R"({"Name":"upper","name":"lower","ünï":"Zoë ☃ 😀","bom":"\uFEFFx","nul":"a\u0000b","\u00e9":{"\u00e9":"\u00e9"}})",
        R"({"z":1,"a":2,"m":{"z":1,"a":2}})",  // attribute order as stored, inside objects too
        R"({"_id":"b","_attachments":{"f.txt":{"content_type":"text/plain","length":3,"stub":true}},"v":[]})",
    };
    for (const char *text : documents) {
        SCOPED_TRACE(text);
        const Json doc = parseDocumentJson(text);
        ASSERT_TRUE(doc.is_object());
        BuiltGrid g;
        const Json id = doc.value("_id", Json());
        gui::GridRow *row = g.add(doc, id.is_string() ? &id : nullptr);
        EXPECT_FALSE(g.keepsText(row));
        const auto loaded = loadedDocument(g.grid, row);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(writeJson(*loaded), asKept(doc));
        // Each cell shows what documentCell shows (the hidden attachments their compact JSON).
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const QVariant cell = g.grid.value(row, g.col(it.key().c_str()));
            const QVariant want = it.key() == "_attachments" ? QVariant(QString::fromStdString(writeJson(*it)))
                                  : it.key() == "_id"        ? QVariant(QString::fromStdString(it->get<std::string>()))
                                                             : documentCell(*it);
            EXPECT_EQ(cell.typeId(), want.typeId()) << it.key();
            EXPECT_EQ(cellText(cell), cellText(want)) << it.key();
        }
    }
}

// Where the cells cannot give the document back, the row keeps its text, and
// the document is still the one read.
TEST(DocumentRowBuilder, RowsWhoseCellsCannotGiveTheDocumentBackKeepItsText)
{
    struct Case {
        const char *name;
        std::function<gui::GridRow *(BuiltGrid &, const Json &)> load;
    };
    const Json doc = parseDocumentJson(R"({"_id":"a","v":1,"w":"x"})");
    const Case cases[] = {
        {"an id cell that holds another id",
         [](BuiltGrid &g, const Json &d) {
             const Json other("b");
             return g.add(d, &other);
         }},
        {"two attributes in one cell",
         [](BuiltGrid &g, const Json &d) {
             for (auto it = d.begin(); it != d.end(); ++it) g.builder.addAttribute(g.columns.column(QStringLiteral("one")), *it);
             return g.builder.append(g.columns, &d);
         }},
        {"an attribute left out",
         [](BuiltGrid &g, const Json &d) {
             g.builder.keepDocumentText();
             g.builder.addAttribute(g.columns.column(QStringLiteral("v")), d["v"]);
             return g.builder.append(g.columns, &d);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltGrid g;
        gui::GridRow *row = c.load(g, doc);
        EXPECT_TRUE(g.keepsText(row));
        ASSERT_TRUE(loadedDocument(g.grid, row));
        EXPECT_EQ(writeJson(*loadedDocument(g.grid, row)), asKept(doc));
    }
    // A string that is no valid UTF-8 shows as the cell documentCell makes;
    // the document as the window kept it before.
    BuiltGrid g;
    const Json bad = Json::object({{"s", std::string("a\xff" "b")}});
    gui::GridRow *row = g.add(bad);
    EXPECT_TRUE(g.keepsText(row));
    EXPECT_EQ(g.grid.value(row, g.col("s")).toString(), documentCell(bad["s"]).toString());
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, row)), asKept(bad));
}

// Edits change the row's cells, never the document it was loaded from; an
// undo, a later load beside it and a written document keep each row's own.
TEST(DocumentRowBuilder, TheLoadedDocumentFollowsTheLoadedCellsNotTheEdits)
{
    BuiltGrid g;
    const Json first = parseDocumentJson(R"({"n":5,"s":"text","o":{"k":[1,2]}})");
    const Json second = parseDocumentJson(R"({"s":"other","n":6})");  // another order
    g.grid.addStatusColumn();
    gui::GridRow *a = g.add(first);
    gui::GridRow *b = g.add(second);
    g.grid.setValue(a, g.col("n"), QStringLiteral("7"));
    g.grid.setValue(a, g.col("o"), nullCell());
    g.grid.markChanged(a);
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, a)), writeJson(first));
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, b)), writeJson(second));
    EXPECT_EQ(changedDocument(g.grid, a, *loadedDocument(g.grid, a)).dump(), R"({"n":7,"s":"text"})");

    gui::undoGridChanges(&g.grid);
    a = g.grid.rowOfView(0);  // the loaded copy took the row's place
    EXPECT_EQ(g.grid.value(a, g.col("n")).toLongLong(), 5);
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, a)), writeJson(first));

    // A post: the written document is the row's from then on.
    g.grid.setValue(a, g.col("s"), QStringLiteral("new"));
    g.grid.markChanged(a);
    const Json written = parseDocumentJson(R"({"n":5,"s":"new","o":{"k":[1,2]}})");
    showWrittenRow(g.grid, a, written);
    gui::acceptGridChanges(&g.grid);
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, a)), writeJson(written));
    EXPECT_EQ(writeJson(*loadedDocument(g.grid, b)), writeJson(second));
}

// Rows of one shape read one after another keep their attribute order once
// between them; each row's document still comes back exactly, in its own
// order, through edits that move its cells, undo, rows freed and made again.
TEST(DocumentRowBuilder, RowsOfOneShapeShareTheirOrderAndEachGivesItsDocumentBack)
{
    BuiltGrid g;
    g.grid.addStatusColumn();
    auto doc = [](int i, bool reversed) {
        const std::string n = std::to_string(i);
        return parseDocumentJson(reversed ? R"({"qty":)" + n + R"(,"name":"item)" + n + R"(","price":)" + n + ".5}"
                                          : R"({"name":"item)" + n + R"(","qty":)" + n + R"(,"price":)" + n + ".5}");
    };
    // Runs of one order, another order between them, and a row alone.
    const std::vector<bool> reversedAt = {false, false, false, true, true, false, true, false, false, false};
    std::vector<Json> docs;
    for (size_t i = 0; i < reversedAt.size(); ++i) {
        docs.push_back(doc(int(i), reversedAt[i]));
        g.add(docs.back());
    }
    auto expectDocuments = [&](const std::string &what) {
        ASSERT_EQ(g.grid.rowCount(), int(docs.size())) << what;
        for (int r = 0; r < g.grid.rowCount(); ++r) {
            const gui::GridRow *row = g.grid.rowOfView(r);
            EXPECT_FALSE(g.keepsText(row)) << what << " row " << r;
            const auto loaded = loadedDocument(g.grid, row);
            ASSERT_TRUE(loaded) << what << " row " << r;
            EXPECT_EQ(writeJson(*loaded), writeJson(docs[size_t(r)])) << what << " row " << r;
        }
    };
    expectDocuments("loaded");
    // A row that repeats the order before it keeps none of its own: its cells
    // take less room than the first row's of the run, whose values are as long.
    EXPECT_LT(g.grid.rowOfView(1)->values.blockBytes(), g.grid.rowOfView(0)->values.blockBytes());
    EXPECT_EQ(g.grid.rowOfView(2)->values.blockBytes(), g.grid.rowOfView(1)->values.blockBytes());

    // Edits that outgrow the rows' blocks, on a sharing row and on the first of a run.
    for (const int r : {1, 8, 0}) {
        gui::GridRow *row = g.grid.rowOfView(r);
        g.grid.setValue(row, g.col("name"), QString(200, QLatin1Char('x')));
        g.grid.markChanged(row);
    }
    expectDocuments("edited");
    gui::undoGridChanges(&g.grid);
    expectDocuments("undone");
    EXPECT_EQ(g.grid.value(g.grid.rowOfView(1), g.col("name")).toString(), "item1");

    // Rows freed (those holding the order among them) and rows of that order made again.
    for (int r = 0; r < 3; ++r) g.grid.freeNode(g.grid.rowOfView(0));
    docs.erase(docs.begin(), docs.begin() + 3);
    for (int i = 10; i < 13; ++i) {
        docs.push_back(doc(i, false));
        g.add(docs.back());
    }
    expectDocuments("freed and made again");
}
