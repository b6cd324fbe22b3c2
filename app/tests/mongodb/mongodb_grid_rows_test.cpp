// The MongoDB window's grid as a user meets it: a field named like the grid's
// hidden status column is data, typing on a freshly clicked cell edits that
// cell, and the counts follow adds and deletes.
#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/gui/data_grid.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "app/tests/window_widgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;
using kelvara::testing::button;

namespace {

// The data column of that caption, never the status column a field may be named like; -1 when none.
int dataColumn(const GridModel &m, const QString &caption)
{
    for (int c = 0; c < m.columnTotal(); ++c)
        if (m.isDataColumn(c) && m.column(c).caption == caption) return c;
    return -1;
}

// The first shown row whose data column of that caption reads text.
GridRow *rowWithData(const GridModel &m, const QString &caption, const QString &text)
{
    const int c = dataColumn(m, caption);
    for (int r = 0; r < m.rowCount(); ++r)
        if (cellText(m.value(m.rowOfView(r), c)) == text) return m.rowOfView(r);
    return nullptr;
}

QStringList columnTexts(const GridModel &m, const QString &caption)
{
    QStringList out;
    const int c = dataColumn(m, caption);
    for (int r = 0; r < m.rowCount(); ++r) out << cellText(m.value(m.rowOfView(r), c));
    return out;
}

class MongoGridRows : public ::testing::Test {
protected:
    MongoGridRows() : reader(fx.peer.options()) {}
    mongo::MongoCollection collection(const char *name) { return reader.database("shop").collection(name); }
    void post(MongoDBView *w)
    {
        prompt.script.answers.push_back(Answer::Yes);
        ASSERT_TRUE(w->postButton(w->viewGrid())->isEnabled());
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    }
    // Types text as a user does: each key to whatever widget has the focus.
    static void typeKeys(QWidget *fallback, const QString &text)
    {
        for (const QChar ch : text) {
            QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
            QTest::keyClick(to, ch.toLatin1());
        }
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : fallback, Qt::Key_Return);
    }

    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    mongo::MongoClient reader; // another connection, as another user sees the server
};

TEST_F(MongoGridRows, AFieldNamedLikeTheStatusColumnIsDataAndPostingAnotherRowLeavesIt)
{
    std::vector<mongo::BsonDocument> docs(2);
    docs[0].putInt32("_id", 1);
    docs[0].putString("$ChangeStatus$", "Deleted");
    docs[0].putInt32("n", 1);
    docs[1].putInt32("_id", 2);
    docs[1].putString("$ChangeStatus$", "Inserted");
    docs[1].putInt32("n", 2);
    collection("marked").insertMany(docs);
    fx.main->tree().addObject(fx.main->tree().index(0, 0, fx.db), "marked", "Collection", "shop", "Collection");

    MongoDBView *w = fx.openCollection("marked");
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);
    const int field = dataColumn(*m, "$ChangeStatus$");
    ASSERT_GE(field, 0);
    EXPECT_TRUE(m->column(field).visible);
    EXPECT_NE(field, gui::getChangeStatusCol(*m));
    for (int r = 0; r < 2; ++r) EXPECT_EQ(m->rowStatus(m->rowOfView(r)), "") << r;

    GridRow *second = rowWithData(*m, "n", "2");
    m->setData(m->index(m->viewOfRow(second), m->viewOfColumn(dataColumn(*m, "n"))), QStringLiteral("20"));
    EXPECT_EQ(m->rowStatus(second), "Changed");
    post(w);

    const auto first = collection("marked").findOne(mongo::BsonDocument::fromJson(R"({"_id": 1})").get());
    ASSERT_TRUE(first) << "the row whose field says Deleted was not deleted";
    EXPECT_EQ(first->stringField("$ChangeStatus$"), "Deleted");
    const auto changed = collection("marked").findOne(mongo::BsonDocument::fromJson(R"({"_id": 2})").get());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->stringField("$ChangeStatus$"), "Inserted");
    EXPECT_EQ(changed->intField("n"), 20);
    EXPECT_EQ(cellText(m->value(second, field)), "Inserted");
    EXPECT_EQ(m->rowStatus(second), "");
}

TEST_F(MongoGridRows, TypingOnAFreshlyClickedCellOfAnAddedRowEditsOnlyThatCell)
{
    MongoDBView *w = fx.openCollection("items");
    // Keys reach the cell editor as they would on a screen: through the active window.
    w->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->window()));
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    const QStringList citiesBefore = columnTexts(*m, "city");
    ASSERT_TRUE(citiesBefore.contains("Oslo")) << "a row whose text starts with the typed letter";

    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(m->rowStatus(added), "Inserted");
    // The added row is selected; a click on one of its cells, and typing at once.
    const QModelIndex cityCell = m->index(m->viewOfRow(added), m->viewOfColumn(dataColumn(*m, "city")));
    g->scrollTo(cityCell);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(cityCell).center());
    ASSERT_EQ(g->currentIndex(), cityCell);
    typeKeys(g, "Oslo");

    EXPECT_EQ(cellText(m->value(added, dataColumn(*m, "city"))), "Oslo");
    QStringList citiesAfter = columnTexts(*m, "city");
    citiesAfter.removeAt(m->viewOfRow(added));
    EXPECT_EQ(citiesAfter, citiesBefore) << "no other row changed";
    ASSERT_EQ(m->nodeList().size(), 1u);
    EXPECT_EQ(m->nodeList().front(), added);
    EXPECT_EQ(g->focusedRow(), added);

    // A read-only cell takes no key and the current cell stays where it is.
    const QModelIndex loadedCity = m->index(m->viewOfRow(rowWithData(*m, "n", "5")), cityCell.column());
    m->setColumnReadOnly(dataColumn(*m, "city"), true);
    g->setCurrentIndex(loadedCity);
    QTest::keyClick(g, 'O');
    EXPECT_EQ(g->currentIndex(), loadedCity);
}

TEST_F(MongoGridRows, CountsStayTrueAfterAddsDeletesAndPosts)
{
    MongoDBView *w = fx.openCollection("items");
    GridModel *m = w->viewModel();
    gui::DataGrid *g = w->viewGrid();
    QString selected;
    QObject::connect(g, &gui::DataGrid::statusText, g, [&](const QString &t) { selected = t; });
    QString loadStatus; // the status line as the last load left it
    QObject::connect(w, &ViewWindow::loaded, w, [&] { loadStatus = w->statusText(); });
    // The status line as a click on a row writes it.
    auto selectRow = [&](int viewRow) {
        g->clearSelection();
        selected.clear();
        g->selectRow(viewRow);
    };
    ASSERT_EQ(m->rowCount(), 100);

    button(w, "bAddRow")->click();
    GridRow *added = g->focusedRow();
    m->setData(m->index(m->viewOfRow(added), m->viewOfColumn(dataColumn(*m, "n"))), QStringLiteral("1000"));
    g->selectRow(m->viewOfRow(rowWithData(*m, "n", "7")));
    button(w, "bDelRow")->click();
    selectRow(0);
    EXPECT_EQ(selected, "Selected :: 1 of total 100");
    post(w);
    EXPECT_EQ(collection("items").count(mongo::BsonDocument().get()), 250);
    selectRow(1);
    EXPECT_EQ(selected, "Selected :: 1 of total 100") << "one added and one deleted: as many as before";

    // A second add and delete, not posted, count as shown.
    button(w, "bAddRow")->click();
    g->selectRow(m->viewOfRow(rowWithData(*m, "n", "8")));
    button(w, "bDelRow")->click();
    button(w, "bAddRow")->click();
    selectRow(0);
    EXPECT_EQ(selected, "Selected :: 1 of total 101");

    // The next page continues after the rows the server holds; the status counts what is shown.
    g->focusRow(m->rowOfView(m->rowCount() - 1));
    QTest::mouseClick(button(w, "bNextPage"), Qt::LeftButton);
    EXPECT_EQ(m->rowCount(), 201);
    EXPECT_EQ(loadStatus, "Collection Status :: 201 of total 250 documents loaded. ");
    selectRow(0);
    EXPECT_EQ(selected, "Selected :: 1 of total 201");
}

} // namespace
