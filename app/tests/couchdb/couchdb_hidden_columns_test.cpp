// The grid's own hidden columns (the change status, the document as read) are
// found by their role: a document field of the same name is an attribute like
// any other, shown, kept and posted as such.
#include "common/core/json_cell.h"
#include "common/gui/data_grid.h"
#include "app/tests/couchdb/couchdb_window_fixture.h"

#include <QLineEdit>
#include <QTest>

using namespace kelvara;
using namespace kelvara::test;
using gui::GridModel;
using gui::GridRow;

namespace {

class CouchHiddenColumns : public CouchWindowTest {
protected:
    GridRow *row(const GridModel &m, const QString &id)
    {
        const int c = gui::getColIndexByName(m, "_id");
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.value(m.rowOfView(r), c).toString() == id) return m.rowOfView(r);
        return nullptr;
    }
};

TEST_F(CouchHiddenColumns, AFieldNamedLikeAHiddenColumnIsDataAndPostingAnotherRowLeavesIt)
{
    // Both documents hold fields named like the grid's hidden columns, with
    // texts a status could have.
    const QString db = makeDatabase(Json::parse(R"([
        {"_id": "a", "$ChangeStatus$": "Deleted", "$Document$": "{}", "n": 1},
        {"_id": "b", "$ChangeStatus$": "Inserted", "$Document$": "[1]", "n": 2}])"));
    CouchDBView *w = open(db);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);
    const int field = gui::getColIndexByName(*m, "$ChangeStatus$");
    ASSERT_GE(field, 0) << "the field has a column of its own";
    EXPECT_TRUE(m->column(field).visible);
    EXPECT_NE(field, gui::getChangeStatusCol(*m));
    EXPECT_EQ(m->value(row(*m, "a"), field).toString(), "Deleted");
    for (const char *id : {"a", "b"}) EXPECT_EQ(m->rowStatus(row(*m, id)), "") << id << ": a loaded row has no status";

    // The user edits "n" of b and posts: a is not deleted, and neither field is rewritten.
    gui::DataGrid *g = w->viewGrid();
    g->setFocus();
    g->focusRow(row(*m, "b"), gui::getColIndexByName(*m, "n"));
    g->edit(g->currentIndex());
    auto *line = g->indexWidget(g->currentIndex())->findChild<QLineEdit *>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, "7");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(m->rowStatus(row(*m, "b")), "Changed");
    EXPECT_EQ(m->value(row(*m, "b"), field).toString(), "Inserted");
    prompt.script.answers.push_back(Answer::Yes);
    button(w, "bPostChanges")->click();
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();

    const Json a = get("/" + db + "/a");
    EXPECT_EQ(a["$ChangeStatus$"], "Deleted");
    EXPECT_EQ(a["n"], 1);
    EXPECT_TRUE(QString::fromStdString(a["_rev"].get<std::string>()).startsWith("1-")) << "a was not written";
    const Json b = get("/" + db + "/b");
    EXPECT_EQ(b["$ChangeStatus$"], "Inserted");
    EXPECT_EQ(b["$Document$"], "[1]");
    EXPECT_EQ(b["n"], 7);
    EXPECT_EQ(m->rowStatus(row(*m, "b")), "");
    EXPECT_EQ(m->value(row(*m, "b"), field).toString(), "Inserted");
}

} // namespace
