// A date typed into a MongoDB grid, key by key as a user types it, stays a
// date: it is taken as the cells show dates or in ISO 8601 and posted as that
// instant; a text that reads as no date keeps the editor open with a message
// and is neither put into the cell nor posted (it never becomes a string in
// the date's place).
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/json_cell.h"
#include "common/core/prompt.h"
#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;

namespace {

// The user's formats (those of a locale) for the test's life; the C locale's
// (as on a machine with no locale set) unless use() picks another.
class UserFormats {
public:
    UserFormats() : savedFormat_(regionalFormat()) { use(QLocale::c()); }
    ~UserFormats()
    {
        QLocale::setDefault(savedLocale_);
        setRegionalFormat(savedFormat_);
    }
    static void use(const QLocale &locale)
    {
        QLocale::setDefault(locale);
        setRegionalFormat(RegionalFormat::fromLocale(locale));
    }

private:
    QLocale savedLocale_;
    RegionalFormat savedFormat_;
};

class MongoTypedCells : public ::testing::Test {
protected:
    // The "when" of the stored document n, as its BSON type and milliseconds.
    std::pair<bson_type_t, int64_t> storedWhen(int n)
    {
        const auto doc = fx.client->database("shop").collection("items").findOne(
            mongo::BsonDocument::fromJson("{\"n\": " + std::to_string(n) + "}").get());
        bson_iter_t it;
        if (!doc || !bson_iter_init_find(&it, doc->get(), "when")) return {BSON_TYPE_EOD, 0};
        return {bson_iter_type(&it), BSON_ITER_HOLDS_DATE_TIME(&it) ? bson_iter_date_time(&it) : 0};
    }
    QModelIndex whenOf(MongoDBView *w, int viewRow) const
    {
        GridModel *m = w->viewModel();
        return m->index(viewRow, m->viewOfColumn(gui::getColIndexByName(*m, "when")));
    }

    UserFormats formats;
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_F(MongoTypedCells, ADateTypedAsTheCellsShowDatesOrInIso8601IsPostedAsThatInstant)
{
    const auto ms = [](int y, int mo, int d, int h, int mi, int s, int z) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, z), QTimeZone::utc()).toMSecsSinceEpoch();
    };
    struct Case {
        QLocale locale;
        const char *typed;
        int64_t instant;
        const char *shown;
    };
    const QLocale c = QLocale::c(), us(QLocale::English, QLocale::UnitedStates);
    const Case cases[] = {
        {c, "2024-03-06 11:30:00", ms(2024, 3, 6, 11, 30, 0, 0), "2024-03-06 11:30:00"},
        {c, "2024-03-07T08:00:00", ms(2024, 3, 7, 8, 0, 0, 0), "2024-03-07 08:00:00"},
        {c, "2024-03-07T08:00:00.250+01:00", ms(2024, 3, 7, 7, 0, 0, 250), "2024-03-07 07:00:00.250"},
        {c, "2024-03-08", ms(2024, 3, 8, 0, 0, 0, 0), "2024-03-08"},
        {us, "3/6/2024 11:30:00 AM", ms(2024, 3, 6, 11, 30, 0, 0), "3/6/2024 11:30:00 AM"},
        {us, "2024-03-07T08:00:00", ms(2024, 3, 7, 8, 0, 0, 0), "3/7/2024 8:00:00 AM"},
    };
    MongoDBView *w = fx.openCollection("items", 10);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    ASSERT_EQ(gui::cellText(m->value(m->rowOfView(0), gui::getColIndexByName(*m, "when"))), "2024-03-01 10:00:00");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        UserFormats::use(c.locale);
        QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
        test::typeOverCell(w->viewGrid(), whenOf(w, 0), c.typed);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ(w->viewGrid()->indexWidget(whenOf(w, 0)), nullptr) << "Enter took the text";
        EXPECT_EQ(gui::cellText(m->value(m->rowOfView(0), gui::getColIndexByName(*m, "when"))), c.shown);
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ(storedWhen(0), std::make_pair(BSON_TYPE_DATE_TIME, c.instant));
    }
}

TEST_F(MongoTypedCells, ATextThatIsNoDateKeepsItsEditorOpenAndIsNeitherTakenNorPosted)
{
    MongoDBView *w = fx.openCollection("items", 10);
    ASSERT_NE(w, nullptr);
    GridModel *m = w->viewModel();
    const auto stored = storedWhen(1);
    ASSERT_EQ(stored.first, BSON_TYPE_DATE_TIME);
    for (const char *typed : {"6 Mar", "6", "next Tuesday"}) {
        SCOPED_TRACE(typed);
        prompt.script.clear();
        test::typeOverCell(w->viewGrid(), whenOf(w, 1), typed);
        EXPECT_EQ(prompt.script.errors(),
                  QStringList{QStringLiteral("\"%1\" is no date and time. Type one as the cells show them, for example "
                                             "2021-02-03 04:05:06.789, or in ISO 8601, for example 2021-02-03T04:05:06.789Z.")
                                  .arg(typed)});
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the editor stays open";
        EXPECT_EQ(editor->text(), typed);
        EXPECT_EQ(gui::cellText(m->value(m->rowOfView(1), gui::getColIndexByName(*m, "when"))), "2024-03-02 10:00:00");
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(prompt.script.errors().size(), 2) << "the post stops at the editor and says why";
        EXPECT_EQ(storedWhen(1), stored);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
    // Another attribute keeps taking any text: a string stays a string.
    test::typeOverCell(w->viewGrid(), m->index(1, m->viewOfColumn(gui::getColIndexByName(*m, "city"))), "6 Mar");
    EXPECT_EQ(prompt.script.errors().size(), 2) << prompt.script.errors().join("\n").toStdString();
    EXPECT_EQ(gui::cellText(m->value(m->rowOfView(1), gui::getColIndexByName(*m, "city"))), "6 Mar");
}

} // namespace
