// The users and roles page of the MongoDB window against the MongoDB test
// server: listing, creating, changing and dropping users and roles, and the
// grants and revocations "Apply" works out.
#include "common/core/prompt.h"
#include "mongodb/browser/mongodb_admin.h"
#include "mongodb/browser/mongodb_users.h"
#include "app/tests/mongodb/mongodb_fixture.h"
#include "app/tests/window_widgets.h"

#include <QComboBox>
#include <functional>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <nlohmann/json.hpp>

using namespace kelvara;
using kelvara::testing::items;
using mongo::testing::json;
using OJson = nlohmann::ordered_json;
using Page = MongoDBUsersPage;

namespace {

// The name sits in column 1 of the users grid, recognised by its object name "tlUsers", and in
// column 0 of the others. The match is exact and the first row wins, so with two rows of one name
// use the row number that addUser() or addRole() gave. Gives -1 when no row matches. Each row must
// already hold an item in the name column, since item() is dereferenced unchecked.
int rowOf(const QTableWidget *g, const QString &name)
{
    for (int r = 0; r < g->rowCount(); ++r)
        if (g->item(r, 0 + (g->objectName() == "tlUsers" ? 1 : 0))->text() == name) return r;
    return -1;
}

// Tests act on the page through its grids and methods, then ask the server directly through
// server(), userRoles(), role() or canLogIn(), so a check never rests on what the grid claims. The
// page's own commands travel over fx.client as well, which is what lets a CommandLog set on that
// client see them.
class UsersPageTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so nothing in these members carries
    // over. w and page point at widgets reached through fx; nothing here deletes them.
    kelvara::testing::MongoWindowFixture fx;
    MongoDBView *w = nullptr;
    Page *page = nullptr;
    // A failed ASSERT here keeps the test body from running, so tests can use w and page without
    // checking them. The page is not opened yet: a test first stores the users and roles it needs,
    // because open() lists what the server holds at that moment.
    void SetUp() override
    {
        w = fx.openCollection(QStringLiteral("items"));
        ASSERT_NE(w, nullptr);
        page = w->findChild<MongoDBAdmin *>()->usersPage();
        ASSERT_NE(page, nullptr);
    }
    // A refused command is reported with its text by EXPECT, since ASSERT cannot be used in a
    // function that returns a value, and the reply is still parsed and returned. OJson keeps the
    // fields in order and compares them in order, so expected texts in this suite must list their
    // fields in the order the server or the page uses.
    OJson server(const std::string &cmd, const std::string &db = "shop")
    {
        mongo::BsonDocument reply = fx.client->runCommand(db, json(cmd));
        EXPECT_EQ(mongo::getCommandError(reply), "") << cmd;
        return OJson::parse(reply.relaxedJson());
    }
    // The user's roles on the server as "role@db" texts.
    QStringList userRoles(const std::string &user)
    {
        // An existing user without roles gives an empty list, while an unknown user gives the
        // single text "<no user>". Tests lean on that difference to tell "created with no role"
        // from "not created". The user is looked up in "shop" only.
        QStringList out;
        const OJson r = server(R"({"usersInfo": {"user": ")" + user + R"(", "db": "shop"}})");
        if (r["users"].empty()) return {"<no user>"};
        for (const OJson &x : r["users"][0]["roles"]) out << QString::fromStdString(x["role"].get<std::string>() + "@" + x["db"].get<std::string>());
        return out;
    }
    // Gives a null value when the role is missing, which callers test with is_null(). Without
    // showPrivileges the reply would not carry the "privileges" field that several tests read.
    OJson role(const std::string &name)
    {
        const OJson r = server(R"({"rolesInfo": {"role": ")" + name + R"(", "db": "shop"}, "showPrivileges": true})");
        return r["roles"].empty() ? OJson() : r["roles"][0];
    }
    // setText() makes the grid emit itemChanged, so the page can follow the write as it follows a
    // finished edit. It ignores the item's flags, so it also writes into cells a user could not
    // edit.
    void set(QTableWidget *g, int r, int c, const QString &t) { g->item(r, c)->setText(t); }
    // Opens the page, adds a role named name and opens its privilege editor; gives the role's row.
    int openPrivilegesOfNewRole(const QString &name)
    {
        // openPrivilegeEditor() takes no row, so the current cell has to be on the role before the
        // call. The page is opened here, so a test using this helper must store its server data
        // beforehand.
        page->open();
        QTableWidget *g = page->rolesGrid();
        const int r = page->addRole();
        set(g, r, Page::RoleName, name);
        g->setCurrentCell(r, Page::RolePrivileges);
        page->openPrivilegeEditor();
        return r;
    }
    // Logs in through a client of its own, so the answer comes from the password the server has
    // stored. The users of these tests are created in "shop", hence that authentication database.
    // A MongoError of any kind counts as "cannot log in".
    bool canLogIn(const std::string &user, const std::string &pwd)
    {
        mongo::ConnectOptions o = fx.peer.options(user, pwd, "SCRAM-SHA-256");
        o.authDb = "shop";
        try {
            mongo::MongoClient c(o);
            c.connect();
            return true;
        } catch (const mongo::MongoError &) {
            return false;
        }
    }
};

TEST_F(UsersPageTest, ListingShowsThisDatabasesUsersAndHidesSystemRoles)
{
    // One user goes into "shop" and one into "other", so a listing that ignored the selected
    // database would show two rows instead of one.
    server(R"({"createUser": "here", "pwd": "x", "roles": [{"role": "read", "db": "shop"}]})");
    server(R"({"createUser": "elsewhere", "pwd": "x", "roles": []})", "other");
    ScopedScriptedPrompt p;
    page->open();
    EXPECT_EQ(w->pages()->currentWidget(), page->page());
    QTableWidget *u = page->usersGrid();
    ASSERT_EQ(u->rowCount(), 1);
    EXPECT_EQ(u->item(0, Page::UserName)->text(), "here");
    EXPECT_EQ(OJson::parse(u->item(0, Page::UserRoles)->text().toStdString()), OJson::parse(R"([{"role":"read","db":"shop"}])"));
    EXPECT_FALSE(page->applyUsersButton()->isEnabled());
    QTableWidget *r = page->rolesGrid();
    EXPECT_EQ(rowOf(r, "__system"), -1);
    const int read = rowOf(r, "read");
    ASSERT_GE(read, 0);
    EXPECT_EQ(r->item(read, Page::RoleBuiltIn)->text(), "Yes");
    // The filter text is followed by a listRoles() call each time. Rows need only contain the
    // text, so a longer name with "readWrite" inside it may stay too.
    page->roleFilter()->setText("readWrite");
    page->listRoles();
    ASSERT_GE(r->rowCount(), 1);
    for (int i = 0; i < r->rowCount(); ++i) EXPECT_TRUE(r->item(i, Page::RoleName)->text().contains("readWrite"));
    page->roleFilter()->setText("READWRITE"); // letter case counts
    page->listRoles();
    EXPECT_EQ(r->rowCount(), 0);

    // Choosing another database while the page shows lists that database's users.
    w->databaseBox()->addItem("other");
    // No listUsers() follows: the change of index alone has to refill the same grid that u points
    // to.
    w->databaseBox()->setCurrentIndex(w->databaseBox()->findText("other"));
    ASSERT_EQ(u->rowCount(), 1);
    EXPECT_EQ(u->item(0, Page::UserName)->text(), "elsewhere");
    EXPECT_TRUE(p.script.errors().isEmpty());
}

// Takes one user through both ways of applying: first as a new row that must be created, then as a
// loaded row whose password and roles are changed.
TEST_F(UsersPageTest, CreateUserThenChangePasswordAndRevokeARole)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    const int r = page->addUser();
    set(u, r, Page::UserName, "alice");
    set(u, r, Page::UserPassword, "first-pw");
    // The cell shows one star for each character typed: "first-pw" has eight, so eight stars. The
    // text itself is kept apart from the cell and is what the apply sends.
    EXPECT_EQ(u->item(r, Page::UserPassword)->text(), "********");
    set(u, r, Page::UserRoles, R"([{"role":"read","db":"shop"},{"role":"readWrite","db":"shop"}])");
    page->applyUsers();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text, "User changes have been successfully saved.");
    EXPECT_EQ(userRoles("alice"), (QStringList{"read@shop", "readWrite@shop"}));
    EXPECT_TRUE(canLogIn("alice", "first-pw"));
    EXPECT_FALSE(page->applyUsersButton()->isEnabled());

    // A successful apply lists the users again, so the row number from addUser() may no longer be
    // right and the row is looked up by name.
    const int a = rowOf(u, "alice");
    ASSERT_GE(a, 0);
    // The row now comes from the server's listing, so it carries no change mark until the next
    // edit.
    EXPECT_TRUE(u->item(a, Page::UserChanged)->text().isEmpty());
    set(u, a, Page::UserPassword, "second-pw");
    set(u, a, Page::UserRoles, R"([{"role":"read","db":"shop"}])");
    EXPECT_TRUE(page->applyUsersButton()->isEnabled());
    page->applyUsers();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    // The cell went from read and readWrite to read alone, so the apply had to revoke readWrite;
    // granting the new list would not have removed it.
    EXPECT_EQ(userRoles("alice"), QStringList{"read@shop"});
    EXPECT_TRUE(canLogIn("alice", "second-pw"));
    // Together with the login before it, this shows the old password was replaced and did not stay
    // valid beside the new one.
    EXPECT_FALSE(canLogIn("alice", "first-pw"));
}

TEST_F(UsersPageTest, AFailingUserStopsTheApplyAndKeepsTheEdits)
{
    server(R"({"createUser": "taken", "pwd": "x", "roles": []})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    // The stored "taken" is row 0, so these become rows 1, 2 and 3. The clash is put in the middle
    // so that there is a user before it that succeeds and one after it that must not be tried.
    for (const char *name : {"first", "taken", "third"}) {
        const int r = page->addUser();
        set(u, r, Page::UserName, name);
        set(u, r, Page::UserPassword, "pw");
    }
    page->applyUsers();
    ASSERT_EQ(p.script.errors().size(), 1);
    // 51003 is the server's answer to creating a user whose name exists already.
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 51003")) << p.script.errors()[0].toStdString();
    EXPECT_TRUE(p.script.texts(PromptKind::Information).isEmpty());
    // An empty list means "first" was created without roles before the refusal, while "third" does
    // not exist at all.
    EXPECT_EQ(userRoles("first"), QStringList{});
    EXPECT_EQ(userRoles("third"), QStringList{"<no user>"});
    // The stored user plus the three added rows. A failed apply does not read the list again,
    // since that would throw away the edits not yet saved.
    EXPECT_EQ(u->rowCount(), 4);
    // Even row 1 keeps its mark although its user is on the server by now, so the page has to
    // remember by itself that this one needs no second createUser.
    for (int r = 1; r < 4; ++r) EXPECT_EQ(u->item(r, Page::UserChanged)->text(), "changed");
    EXPECT_TRUE(page->applyUsersButton()->isEnabled());

    // With the refused name mended, applying again finishes the work: the user made
    // by the first apply is not created a second time.
    const int taken = 2;
    ASSERT_EQ(u->item(taken, Page::UserName)->text(), "taken");
    set(u, taken, Page::UserName, "second");
    page->applyUsers();
    // The script collects errors over the whole test, so a size still at 1 means the second apply
    // added none. Sending createUser for "first" again would have been refused as a duplicate and
    // made it 2.
    EXPECT_EQ(p.script.errors().size(), 1) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.texts(PromptKind::Information), QStringList{"User changes have been successfully saved."});
    for (const char *name : {"first", "second", "third"}) EXPECT_TRUE(canLogIn(name, "pw")) << name;
}

// The first apply creates a role with one granted role and two privileges; the second one changes
// it so that roles and privileges must each be taken away and a privilege added.
TEST_F(UsersPageTest, ApplyOnAnEditedRoleGrantsAndRevokesTheDifference)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *g = page->rolesGrid();
    const int r = page->addRole();
    set(g, r, Page::RoleName, "reporter");
    set(g, r, Page::RoleGranted, R"([{"role":"read","db":"shop"}])");
    set(g, r, Page::RolePrivileges,
        R"([{"resource":{"db":"shop","collection":"items"},"actions":["find","insert"]},)"
        R"({"resource":{"db":"shop","collection":"empty"},"actions":["remove"]}])");
    // An added role is marked "new", unlike an added user, whose mark reads "changed".
    EXPECT_EQ(g->item(r, Page::RoleChanged)->text(), "new");
    page->applyRoles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    OJson created = role("reporter");
    ASSERT_FALSE(created.is_null());
    EXPECT_EQ(created["roles"], OJson::parse(R"([{"role":"read","db":"shop"}])"));
    EXPECT_EQ(created["privileges"].size(), 2u);

    // The apply read the roles again, so the row is found by name; from here on it is a loaded
    // role and edits mark it "changed".
    const int e = rowOf(g, "reporter");
    ASSERT_GE(e, 0);
    EXPECT_EQ(g->item(e, Page::RoleBuiltIn)->text(), "No");
    // Drop the granted role, keep only "find" on items, no action left on "empty",
    // and add the whole database with the collection as an empty text.
    set(g, e, Page::RoleGranted, "[]");
    set(g, e, Page::RolePrivileges,
        R"([{"resource":{"db":"shop","collection":"items"},"actions":["find"]},)"
        R"({"resource":{"db":"shop","collection":"empty"},"actions":[]},)"
        R"({"resource":{"db":"shop","collection":""},"actions":["update"]}])");
    EXPECT_EQ(g->item(e, Page::RoleChanged)->text(), "changed");
    page->applyRoles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.messages.back().text, "Role changes have been successfully saved.");
    const OJson changed = role("reporter");
    EXPECT_TRUE(changed["roles"].empty());
    // Keyed by collection so that the checks do not depend on the order in which the server lists
    // the privileges.
    std::map<std::string, OJson> byColl;
    for (const OJson &pr : changed["privileges"]) byColl[pr["resource"]["collection"].get<std::string>()] = pr["actions"];
    // Three entries were written but two are stored: an entry without actions means its privilege
    // is to go. This check must come before the lookups below, because operator[] on a map adds a
    // missing key and would alter the size.
    EXPECT_EQ(byColl.size(), 2u);
    // The role had "find" and "insert" on items; "insert" is missing from the edited cell and so
    // was revoked.
    EXPECT_EQ(byColl["items"], OJson::parse(R"(["find"])"));
    // An empty collection name is a real resource in MongoDB, covering the database's collections,
    // and must not be taken for a missing value.
    EXPECT_EQ(byColl[""], OJson::parse(R"(["update"])"));
    // count() is used because byColl["empty"] would create the very entry whose absence is
    // checked.
    EXPECT_FALSE(byColl.count("empty"));
}

TEST_F(UsersPageTest, LoadedRolesKeepTheirNameAndBuiltInRolesCannotBeChanged)
{
    server(R"({"createRole": "mine", "roles": [], "privileges": []})");
    server(R"({"createRole": "other", "roles": [], "privileges": []})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *g = page->rolesGrid();
    const int mine = rowOf(g, "mine");
    ASSERT_GE(mine, 0);
    // The name of a loaded role is its identity on the server, and the role commands offer no
    // rename, so the cell is not editable.
    EXPECT_FALSE(g->item(mine, Page::RoleName)->flags() & Qt::ItemIsEditable);
    // Even a programmatic rename flags nothing; the grants go to the loaded role only.
    set(g, mine, Page::RoleName, "other");
    EXPECT_TRUE(g->item(mine, Page::RoleChanged)->text().isEmpty());
    const int read = rowOf(g, "read");
    EXPECT_FALSE(g->item(read, Page::RoleGranted)->flags() & Qt::ItemIsEditable);
    g->clearSelection();
    // In this mode each selectRow() adds to the selection. In a single-row mode the second call
    // would replace the first, and the built-in role would not be part of the drop.
    g->setSelectionMode(QAbstractItemView::MultiSelection);
    g->selectRow(read);
    g->selectRow(rowOf(g, "other"));
    page->dropSelectedRoles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_TRUE(role("other").is_null());
    // The built-in role was selected for the drop as well, yet its row stays and no error is
    // shown.
    EXPECT_NE(rowOf(g, "read"), -1);
}

TEST_F(UsersPageTest, DroppingTheLoggedInUserNeedsAnAnswerNamingIt)
{
    server(R"({"createUser": "me", "pwd": "pw", "roles": [{"role": "dbOwner", "db": "shop"}]})");
    server(R"({"createUser": "bob", "pwd": "pw", "roles": []})");
    // The question under test depends on who is logged in, so this test builds its own client and
    // view as "me" instead of using the fixture's. The role dbOwner lets "me" list and drop users
    // in "shop".
    mongo::ConnectOptions o = fx.peer.options("me", "pw", "SCRAM-SHA-256");
    o.authDb = "shop";
    auto meClient = std::make_shared<mongo::MongoClient>(o);
    meClient->connect();
    MongoDBView view(fx.main.get(), &fx.main->registeredDatabases(), meClient, fx.peer.connConfig("shop", "me", "pw"));
    view.setDatabases({"shop"});
    view.selectDatabase("shop");
    Page *mePage = view.findChild<MongoDBAdmin *>()->usersPage();
    ASSERT_NE(mePage, nullptr);
    ScopedScriptedPrompt p;
    // The list is loaded directly, without open(), because only the users grid matters here.
    mePage->listUsers();
    QTableWidget *u = mePage->usersGrid();
    ASSERT_EQ(u->rowCount(), 2);
    u->selectAll();
    // Answers are used in order: Yes to dropping the selection as a whole, No to the extra
    // question about the user who is logged in.
    p.script.answers = {Answer::Yes, Answer::No}; // drop the selection, but not "me"
    mePage->dropSelectedUsers();
    const QStringList questions = p.script.texts(PromptKind::Question);
    ASSERT_EQ(questions.size(), 2);
    // Only the second question has to name the user, so that the answer is given knowing whose
    // account is meant.
    EXPECT_TRUE(questions[1].contains("me")) << questions[1].toStdString();
    EXPECT_EQ(userRoles("me"), QStringList{"dbOwner@shop"});
    // No spares "me" alone. It does not call off the run, so bob is dropped, and one row remains.
    EXPECT_EQ(userRoles("bob"), QStringList{"<no user>"});
    EXPECT_EQ(u->rowCount(), 1);
}

// Gives nullptr when no entry has exactly this text, so callers must assert before they use the
// result.
QListWidgetItem *pickerItem(QListWidget *l, const QString &name)
{
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->text() == name) return l->item(i);
    return nullptr;
}

TEST_F(UsersPageTest, RolePickerChecksReferencedRolesAndEditsOnlyThisDatabasesOnes)
{
    // Both roles are called "read" and differ only in their database. A picker matching by name
    // alone would untick or remove the wrong one.
    server(R"({"createUser": "carol", "pwd": "pw", "roles": [{"role": "read", "db": "shop"}, {"role": "read", "db": "other"}]})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    const int r = rowOf(u, "carol");
    ASSERT_GE(r, 0);
    // The picker works on the current cell. Its argument says which grid is meant: false for a
    // user's roles, true for the roles granted to a role.
    u->setCurrentCell(r, Page::UserRoles);
    page->openRolePicker(false);
    EXPECT_TRUE(page->rolePicker()->isVisible());
    EXPECT_EQ(page->pickerDatabases()->currentItem()->text(), "shop");
    QListWidgetItem *read = pickerItem(page->pickerRoles(), "read");
    QListWidgetItem *dbAdmin = pickerItem(page->pickerRoles(), "dbAdmin");
    ASSERT_TRUE(read && dbAdmin);
    EXPECT_EQ(read->checkState(), Qt::Checked);
    EXPECT_EQ(dbAdmin->checkState(), Qt::Unchecked);
    // Each tick is written to the cell at once, without closing the picker. The cell goes from
    // read@shop, read@other to read@shop, read@other, dbAdmin@shop, and then loses read@shop.
    dbAdmin->setCheckState(Qt::Checked);
    read->setCheckState(Qt::Unchecked);
    // New roles are appended and the entry of the other database is kept untouched, although the
    // picker was showing only the roles of "shop".
    EXPECT_EQ(OJson::parse(u->item(r, Page::UserRoles)->text().toStdString()),
              OJson::parse(R"([{"role":"read","db":"other"},{"role":"dbAdmin","db":"shop"}])"));
    EXPECT_EQ(u->item(r, Page::UserChanged)->text(), "changed");
    page->applyUsers();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(userRoles("carol"), (QStringList{"read@other", "dbAdmin@shop"}));

    // A built-in role's granted roles cannot be changed from the picker.
    QTableWidget *g = page->rolesGrid();
    g->setCurrentCell(rowOf(g, "readWrite"), Page::RoleGranted);
    page->openRolePicker(true);
    ASSERT_GT(page->pickerRoles()->count(), 0);
    // The roles are still listed, so the user can see what is granted, but they carry no checkable
    // flag and so cannot be ticked.
    EXPECT_FALSE(page->pickerRoles()->item(0)->flags() & Qt::ItemIsUserCheckable);
}

TEST_F(UsersPageTest, PrivilegeEditorAndActionPickerBuildTheRolesPrivileges)
{
    ScopedScriptedPrompt p;
    const int r = openPrivilegesOfNewRole("editor");
    QTableWidget *g = page->rolesGrid();
    EXPECT_TRUE(page->privilegeEditor()->isVisible());
    EXPECT_EQ(page->privilegeGrid()->rowCount(), 0);
    // No cell is chosen before the action picker opens below, so adding the row must also leave it
    // as the row the picker works on.
    page->addPrivilegeRow();
    QTableWidget *pg = page->privilegeGrid();
    // The spaces around the name are there to be trimmed: the finished privilege must read
    // "items".
    pg->item(0, Page::PrivCollection)->setText(" items "); // database left blank: the selected one
    page->openActionPicker();
    QListWidget *actions = page->actionList();
    ASSERT_GT(actions->count(), 5);
    QStringList all;
    for (int i = 0; i < actions->count(); ++i) all << actions->item(i)->text();
    QStringList sorted = all;
    sorted.sort();
    EXPECT_EQ(all, sorted);
    EXPECT_TRUE(all.contains("find"));
    // Ticked as update, then find, but the cell checked further down reads find, update: the
    // result follows the sorted list, not the order of the ticks.
    for (const char *a : {"update", "find"}) actions->findItems(a, Qt::MatchExactly).first()->setCheckState(Qt::Checked);
    page->addAction("insert"); // already listed: stays one entry
    EXPECT_EQ(actions->findItems("insert", Qt::MatchExactly).size(), 1);
    // Finding selects the first entry holding the text, letter case counting.
    QLineEdit *filter = w->findChild<QLineEdit *>("ePrivFilter");
    ASSERT_NE(filter, nullptr);
    // Setting the text searches at once, without the button. "pdat" is found inside "update", so a
    // match need not start the name.
    filter->setText("pdat");
    ASSERT_NE(actions->currentItem(), nullptr);
    EXPECT_TRUE(actions->currentItem()->text().contains("pdat"));
    // The selection is moved back to the top so that a search without a hit can be told from one
    // that kept the earlier hit.
    actions->setCurrentRow(0);
    filter->setText("PDAT");
    EXPECT_EQ(actions->currentRow(), 0);
    filter->setText("pdat");
    // Setting the filter text has already moved the selection, so it is put back to row 0;
    // otherwise the click below would prove nothing.
    actions->setCurrentRow(0);
    w->findChild<QPushButton *>("bFindPriv")->click();
    EXPECT_TRUE(actions->currentItem()->text().contains("pdat"));
    // A new name typed below the list is added checked and selected.
    w->findChild<QLineEdit *>("ePrivName")->setText(" zzCustomAction ");
    w->findChild<QPushButton *>("bAddPriv")->click();
    ASSERT_NE(actions->currentItem(), nullptr);
    EXPECT_EQ(actions->currentItem()->text(), "zzCustomAction");
    EXPECT_EQ(actions->currentItem()->checkState(), Qt::Checked);
    // Unticked again so that this made-up action stays out of the privileges sent to the server.
    actions->currentItem()->setCheckState(Qt::Unchecked);
    page->closeActionPicker();
    // The results travel upwards in two steps: once the action picker closes, the privilege row
    // holds the action array, and once the privilege editor closes, the role's cell holds the
    // whole list.
    EXPECT_EQ(pg->item(0, Page::PrivActions)->text(), R"(["find","update"])");
    page->closePrivilegeEditor();
    EXPECT_EQ(OJson::parse(g->item(r, Page::RolePrivileges)->text().toStdString()),
              OJson::parse(R"([{"resource":{"db":"shop","collection":"items"},"actions":["find","update"]}])"));
    // Editing the privileges of a role not yet created must leave the mark "new", or the apply
    // would treat it as a stored role.
    EXPECT_EQ(g->item(r, Page::RoleChanged)->text(), "new");
    page->applyRoles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(role("editor")["privileges"], OJson::parse(R"([{"resource":{"db":"shop","collection":"items"},"actions":["find","update"]}])"));

    // A built-in role's privileges open read-only and closing changes nothing.
    const int read = rowOf(g, "read");
    const QString before = g->item(read, Page::RolePrivileges)->text();
    g->setCurrentCell(read, Page::RolePrivileges);
    page->openPrivilegeEditor();
    // The same grid is filled again for the other role, so pg stays usable after the editor was
    // closed and reopened.
    EXPECT_GT(pg->rowCount(), 0);
    EXPECT_FALSE(page->privilegeEditor()->findChild<QPushButton *>("bAddRolePriv")->isEnabled());
    page->closePrivilegeEditor();
    EXPECT_EQ(g->item(read, Page::RolePrivileges)->text(), before);
    EXPECT_TRUE(g->item(read, Page::RoleChanged)->text().isEmpty());
}

// The editor a cell opens, as a double-click would open it.
template <typename Editor>
Editor *openEditor(QTableWidget *g, int row, int column)
{
    // The current cell is set as well as the editor opened, since a double-click would do both.
    g->setCurrentCell(row, column);
    g->editItem(g->item(row, column));
    // Gives nullptr when no editor opened or when it is of another type, so callers assert the
    // result, which also checks the kind of editor the cell uses.
    return qobject_cast<Editor *>(g->indexWidget(g->model()->index(row, column)));
}

// Picks an entry as the editor's own choice does: the index set, then activated().
void activateEntry(QComboBox *box, const QString &text)
{
    // A failed ASSERT leaves only this helper; the calling test goes on, and its later checks fail
    // as well.
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so it is
    // emitted here by hand to make the page take over the value.
    emit box->activated(i);
}

TEST_F(UsersPageTest, DeletingPrivilegeRowsRemovesExactlyTheSelectedOnes)
{
    ScopedScriptedPrompt p;
    openPrivilegesOfNewRole("editor");
    QTableWidget *pg = page->privilegeGrid();
    for (const char *coll : {"a", "b", "c", "d"}) {
        page->addPrivilegeRow();
        pg->item(pg->rowCount() - 1, Page::PrivCollection)->setText(coll);
    }
    pg->clearSelection();
    // Rows 2 and 0 hold "c" and "a": not adjacent, and selected out of order. Removing row 0 first
    // would shift the rest, so that row 2 would then be "d" and "b", "c" would be left instead of
    // "b", "d".
    for (int row : {2, 0}) pg->selectionModel()->select(pg->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page->deletePrivilegeRows();
    QStringList left;
    for (int row = 0; row < pg->rowCount(); ++row) left << pg->item(row, Page::PrivCollection)->text();
    EXPECT_EQ(left, QStringList({"b", "d"}));
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(UsersPageTest, PasswordsAreTypedHiddenAndKeptForApply)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    const int r = page->addUser();
    set(u, r, Page::UserName, "carol");
    // Typed through the real editor and not with set(), because the hidden input and the commit on
    // Return are what this test is about.
    auto *edit = openEditor<QLineEdit>(u, r, Page::UserPassword);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(edit, "s3cret*");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents(); // the editor commits on its next turn
    EXPECT_EQ(u->item(r, Page::UserPassword)->text(), "*******");
    // password() gives the text as typed while the cell holds seven stars. The password contains a
    // star itself, so a star in the text must not be taken for the mask.
    EXPECT_EQ(page->password(r), "s3cret*");
    // Opening the editor again shows the typed password (hidden), not the stars.
    edit = openEditor<QLineEdit>(u, r, Page::UserPassword);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "s3cret*");
    // Escape gives up the edit, and the stored password must survive it; neither the stars nor an
    // empty text may take its place.
    QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(page->password(r), "s3cret*");
    page->applyUsers();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    // The login shows that the server received the typed text and not the stars of the cell.
    EXPECT_TRUE(canLogIn("carol", "s3cret*"));
}

// New users as a user makes them: "Add new user", the name and the password
// typed into their cells, "Apply changes".  The server requires the roles (an
// empty array for a user given none) and a password outside "$external"; a row
// without a password is refused before any row is sent.
TEST_F(UsersPageTest, NewUsersAlwaysSendTheirRolesAndOneWithoutAPasswordStopsTheApplyBeforeAnythingIsSent)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    auto *add = page->page()->findChild<QPushButton *>("bAddUser");
    ASSERT_NE(add, nullptr);
    // ASSERT inside this lambda returns from the lambda only, not from the test.
    auto type = [&](int row, int column, const QString &text) {
        auto *edit = openEditor<QLineEdit>(u, row, column);
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents(); // the editor commits on its next turn
    };
    QTest::mouseClick(add, Qt::LeftButton);
    // The button gives back no row number, unlike addUser(), so the test relies on a new row being
    // added at the end.
    const int ann = u->rowCount() - 1;
    type(ann, Page::UserName, "ann");
    type(ann, Page::UserPassword, "ann-pw");
    // Blank rather than "[]" (the picker alone writes this cell): still no role, sent as an empty array.
    set(u, ann, Page::UserRoles, "");
    QTest::mouseClick(add, Qt::LeftButton);
    const int bob = u->rowCount() - 1;
    type(bob, Page::UserName, "bob");
    ASSERT_EQ(u->item(bob, Page::UserRoles)->text(), "[]") << "a new user starts with no role";

    // ann's row is complete and stands before bob's. It is still not created, because the
    // passwords of new users are checked for the whole grid before the first command goes out.
    QTest::mouseClick(page->applyUsersButton(), Qt::LeftButton);
    EXPECT_EQ(p.script.errors(), QStringList{"Password is not specified for the new user bob: MongoDB creates users without "
                                             "a password only in the $external database."});
    EXPECT_TRUE(p.script.texts(PromptKind::Question).isEmpty());
    EXPECT_EQ(userRoles("ann"), QStringList{"<no user>"}) << "nothing is sent while a row would be refused";
    EXPECT_EQ(userRoles("bob"), QStringList{"<no user>"});
    // The page moves to the refused row, so the user lands where the password is missing.
    EXPECT_EQ(u->currentRow(), bob);
    EXPECT_EQ(u->item(ann, Page::UserChanged)->text(), "changed");
    EXPECT_EQ(u->item(bob, Page::UserChanged)->text(), "changed");
    EXPECT_TRUE(page->applyUsersButton()->isEnabled());

    type(bob, Page::UserPassword, "bob-pw");
    QTest::mouseClick(page->applyUsersButton(), Qt::LeftButton);
    // The count includes the refusal of the first attempt, so 1 means the second apply ran without
    // an error.
    EXPECT_EQ(p.script.errors().size(), 1) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.texts(PromptKind::Information), QStringList{"User changes have been successfully saved."});
    // The blank roles cell of ann and the "[]" of bob end alike: the user exists and holds no
    // role.
    EXPECT_EQ(userRoles("ann"), QStringList{});
    EXPECT_EQ(userRoles("bob"), QStringList{});
    EXPECT_TRUE(canLogIn("ann", "ann-pw"));
    EXPECT_TRUE(canLogIn("bob", "bob-pw"));
}

// Row 0 becomes a cluster privilege and row 1 one on a collection, so both shapes of resource
// appear in the JSON built at the end.
TEST_F(UsersPageTest, PrivilegeRowsTakeTheirTypeDatabaseAndCollectionFromDropDowns)
{
    ScopedScriptedPrompt p;
    const int r = openPrivilegesOfNewRole("auditor");
    QTableWidget *g = page->rolesGrid();
    QTableWidget *pg = page->privilegeGrid();
    page->addPrivilegeRow();
    page->addPrivilegeRow();

    auto *type = openEditor<QComboBox>(pg, 0, Page::PrivType);
    ASSERT_NE(type, nullptr);
    EXPECT_FALSE(type->isEditable()); // a fixed choice
    EXPECT_EQ(items(type), (QStringList{"Database or/and Collection", "Cluster", ""}));
    activateEntry(type, "Cluster");
    EXPECT_EQ(pg->item(0, Page::PrivType)->text(), "Cluster");

    auto *db = openEditor<QComboBox>(pg, 1, Page::PrivDb);
    ASSERT_NE(db, nullptr);
    // The choices are the window's own list of databases, not a separate query result that could
    // differ from it.
    EXPECT_EQ(items(db), items(w->databaseBox()));
    activateEntry(db, "shop");
    EXPECT_EQ(pg->item(1, Page::PrivDb)->text(), "shop");
    // Opened after the database was chosen, because the collections offered depend on the database
    // cell of the same row.
    auto *coll = openEditor<QComboBox>(pg, 1, Page::PrivCollection);
    ASSERT_NE(coll, nullptr);
    QStringList names = items(coll);
    // Sorted first, so the check does not depend on the order in which the collections are listed.
    names.sort();
    EXPECT_EQ(names, (QStringList{"empty", "items"}));
    activateEntry(coll, "items");
    // A row without a database offers no collections.
    pg->item(0, Page::PrivDb)->setText(QString());
    coll = openEditor<QComboBox>(pg, 0, Page::PrivCollection);
    ASSERT_NE(coll, nullptr);
    EXPECT_EQ(coll->count(), 0);
    // Closes the empty drop-down without a choice, so no open editor is left on the grid while the
    // cells are read.
    QTest::keyClick(coll, Qt::Key_Escape);

    // The actions are written directly into the cells, as only the drop-downs are of interest
    // here.
    for (int row : {0, 1}) pg->item(row, Page::PrivActions)->setText(R"(["find"])");
    page->closePrivilegeEditor();
    // The row of type "Cluster" becomes a resource with only "cluster": true, without database or
    // collection. The privileges keep the order of the rows.
    EXPECT_EQ(OJson::parse(g->item(r, Page::RolePrivileges)->text().toStdString()),
              OJson::parse(R"([{"resource":{"cluster":true},"actions":["find"]},
                               {"resource":{"db":"shop","collection":"items"},"actions":["find"]}])"));
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
}

// Used both when logging and when writing expected lists, so that a command with a hidden body can
// still be compared by its name and its place in the order.
OJson redacted(const std::string &name) { return OJson{{"redacted", name}}; }

// Every command the client sends, as the driver reports it.
struct CommandLog {
    // In the order sent. A test should compare them before it calls server(), userRoles() or
    // role(), because those use the same client and are logged too.
    std::vector<OJson> commands;
    // The driver keeps a raw pointer to this object, so the log must not be copied or moved, and
    // the client has to outlive it.
    explicit CommandLog(mongo::MongoClient &c) : client(c.raw())
    {
        mongoc_apm_callbacks_t *cbs = mongoc_apm_callbacks_new();
        // The driver's C interface takes a plain function pointer, so the lambda captures nothing
        // and gets the log back from the event's context.
        mongoc_apm_set_command_started_cb(cbs, [](const mongoc_apm_command_started_t *e) {
            auto *self = static_cast<CommandLog *>(mongoc_apm_command_started_get_context(e));
            OJson cmd = OJson::parse(mongo::BsonDocument(mongoc_apm_command_started_get_command(e)).relaxedJson());
            // The driver adds these to a command, and the session and cluster time differ from run
            // to run, so an exact comparison needs them gone. Erasing a missing key does nothing.
            // This has to come before the test for an empty command.
            for (const char *k : {"$db", "lsid", "$clusterTime", "$readPreference"}) cmd.erase(k);
            // The driver hides the body of commands that carry a password.
            if (cmd.empty()) cmd = redacted(mongoc_apm_command_started_get_command_name(e));
            self->commands.push_back(cmd);
        });
        mongoc_client_set_apm_callbacks(client, cbs, this);
        // The client has taken its own copy of the callbacks, so this set can be freed at once.
        mongoc_apm_callbacks_destroy(cbs);
    }
    // Without this the client would go on calling back with a pointer to a destroyed log at its
    // next command.
    ~CommandLog() { mongoc_client_set_apm_callbacks(client, nullptr, nullptr); }
    mongoc_client_t *client;
};

TEST_F(UsersPageTest, ApplySendsExactlyTheGrantsAndRevocationsOfTheEdit)
{
    server(R"({"createRole": "mine", "roles": [{"role": "read", "db": "shop"}],
               "privileges": [{"resource": {"db": "shop", "collection": "items"}, "actions": ["find", "insert"]}]})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *g = page->rolesGrid();
    const int r = rowOf(g, "mine");
    ASSERT_GE(r, 0);
    set(g, r, Page::RoleGranted, R"([{"role":"readWrite","db":"shop"}])");
    set(g, r, Page::RolePrivileges, R"([{"resource":{"db":"shop","collection":"items"},"actions":["find"]}])");
    // Created after the listing and the edits, so that it holds only what the apply itself sends.
    CommandLog log(*fx.client);
    page->applyRoles();
    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    // The whole wanted list is granted first, then the role is read back and what it holds beyond
    // that list is revoked. Roles: wanted readWrite, held read and readWrite, so read goes.
    // Privileges: wanted find, held find and insert, so insert goes. Granting first means the role
    // never lacks something it had and should keep.
    const std::vector<OJson> expected = {
        OJson::parse(R"({"grantRolesToRole": "mine", "roles": [{"role": "readWrite", "db": "shop"}]})"),
        OJson::parse(R"({"rolesInfo": {"role": "mine", "db": "shop"}})"),
        OJson::parse(R"({"revokeRolesFromRole": "mine", "roles": [{"role": "read", "db": "shop"}]})"),
        OJson::parse(R"({"grantPrivilegesToRole": "mine", "privileges": [{"resource": {"db": "shop", "collection": "items"}, "actions": ["find"]}]})"),
        OJson::parse(R"({"rolesInfo": 1, "showBuiltinRoles": false, "showPrivileges": true})"),
        OJson::parse(R"({"revokePrivilegesFromRole": "mine", "privileges": [{"resource": {"db": "shop", "collection": "items"}, "actions": ["insert"]}]})"),
        OJson::parse(R"({"rolesInfo": 1, "showBuiltinRoles": true, "showPrivileges": true})"), // the list read again
    };
    // ASSERT, because the loop below indexes the log by the length of the expected list.
    ASSERT_EQ(log.commands.size(), expected.size()) << OJson(log.commands).dump();
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.commands[i], expected[i]) << i;
    const OJson after = role("mine");
    EXPECT_EQ(after["roles"], OJson::parse(R"([{"role":"readWrite","db":"shop"}])"));
    EXPECT_EQ(after["privileges"][0]["actions"], OJson::parse(R"(["find"])"));
}

TEST_F(UsersPageTest, DroppingStopsAtTheFirstRefusalAndKeepsTheRowsAfterIt)
{
    for (const char *name : {"u1", "u2", "u3"}) server(std::string(R"({"createUser": ")") + name + R"(", "pwd": "x", "roles": []})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    ASSERT_EQ(u->rowCount(), 3);
    // Dropped behind the page's back, so the grid still offers a user whose dropUser the server
    // will refuse.
    server(R"({"dropUser": "u2"})"); // gone from the server since the listing
    u->selectAll();
    // One answer covers the whole selection, as none of these is the logged-in user.
    p.script.answers = {Answer::Yes};
    page->dropSelectedUsers();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_EQ(userRoles("u1"), QStringList{"<no user>"});
    EXPECT_EQ(userRoles("u3"), QStringList{}) << "the user after the refusal is not dropped";
    // Only the row of u1, which was really dropped, has gone. That u2 is still shown, although the
    // server no longer has it, means the list was not read again after the refusal.
    ASSERT_EQ(u->rowCount(), 2);
    EXPECT_EQ(rowOf(u, "u1"), -1);
    EXPECT_GE(rowOf(u, "u2"), 0);
    EXPECT_GE(rowOf(u, "u3"), 0);
}

TEST_F(UsersPageTest, ABlankNameIsRefusedAndTheNameBeforeItComesBack)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    // The row is given a proper name first, so that there is an earlier value to bring back.
    const int r = page->addUser();
    set(u, r, Page::UserName, "carol");
    EXPECT_TRUE(p.script.errors().isEmpty());
    set(u, r, Page::UserName, "   ");
    EXPECT_EQ(p.script.errors(), QStringList{"User name is not specified."});
    // Spaces alone count as blank, and the cell returns to "carol" instead of keeping the refused
    // text. The same holds below for a role and a wholly empty text.
    EXPECT_EQ(u->item(r, Page::UserName)->text(), "carol");

    QTableWidget *g = page->rolesGrid();
    const int n = page->addRole();
    set(g, n, Page::RoleName, "auditor");
    set(g, n, Page::RoleName, "");
    EXPECT_EQ(p.script.errors().last(), "Role name is not specified.");
    EXPECT_EQ(g->item(n, Page::RoleName)->text(), "auditor");
}

TEST_F(UsersPageTest, AUserOrRoleGoneFromTheServerIsReportedNotSaved)
{
    server(R"({"createUser": "ghost", "pwd": "x", "roles": [{"role": "read", "db": "shop"}]})");
    server(R"({"createRole": "phantom", "roles": [{"role": "read", "db": "shop"}], "privileges": []})");
    ScopedScriptedPrompt p;
    page->open();
    // Done after the page was opened: both rows are loaded, but what they stand for is gone by the
    // time of the apply.
    server(R"({"dropUser": "ghost"})");
    server(R"({"dropRole": "phantom"})");

    QTableWidget *u = page->usersGrid();
    set(u, rowOf(u, "ghost"), Page::UserRoles, "[]"); // unchecking every role sends no grant
    p.script.answers = {Answer::Yes};
    page->applyUsers();
    // With no role to grant, no command would fail by itself: reading a missing user just gives an
    // empty list. The page must notice this and not report a success.
    EXPECT_EQ(p.script.errors(), QStringList{"User ghost was not found on the server; its changes were not saved."});
    EXPECT_TRUE(p.script.texts(PromptKind::Information).isEmpty());
    EXPECT_TRUE(page->applyUsersButton()->isEnabled());

    QTableWidget *g = page->rolesGrid();
    set(g, rowOf(g, "phantom"), Page::RoleGranted, "[]");
    p.script.answers = {Answer::Yes};
    page->applyRoles();
    // The count includes the error from the users above, hence 2 and the index 1 below.
    ASSERT_EQ(p.script.errors().size(), 2);
    EXPECT_EQ(p.script.errors()[1], "Role phantom was not found on the server; its changes were not saved.");
    EXPECT_TRUE(p.script.texts(PromptKind::Information).isEmpty());
}

TEST_F(UsersPageTest, ApplyOnUsersSendsTheCommandsOfEachKindOfEdit)
{
    server(R"({"createUser": "dave", "pwd": "old-pw", "roles": [{"role": "read", "db": "shop"}]})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    // The listing that ends a successful apply; it closes each expected list.
    const OJson relist = OJson::parse(R"({"usersInfo": 1})");
    // The edit is a function, so rowOf() runs when the case's turn comes and finds the row in the
    // grid as the previous apply left it.
    struct Case {
        const char *what;
        std::function<void()> edit;
        std::vector<OJson> expected;
    };
    // The order of the cases matters, as each works on what the one before it left. The first
    // changes only dave's password and keeps read, so there is nothing to revoke; the second can
    // then revoke that same read. The third needs no read-back of the user, only createUser and
    // the new listing.
    const std::vector<Case> cases = {
        {"only the password: the loaded roles are granted again, nothing is revoked",
         [&] { set(u, rowOf(u, "dave"), Page::UserPassword, " new-pw "); },
         {redacted("updateUser"), OJson::parse(R"({"grantRolesToUser": "dave", "roles": [{"role": "read", "db": "shop"}]})"),
          OJson::parse(R"({"usersInfo": {"user": "dave", "db": "shop"}})"), relist}},
        {"every role unchecked: no grant, all current roles revoked",
         [&] { set(u, rowOf(u, "dave"), Page::UserRoles, "[]"); },
         {OJson::parse(R"({"usersInfo": {"user": "dave", "db": "shop"}})"),
          OJson::parse(R"({"revokeRolesFromUser": "dave", "roles": [{"role": "read", "db": "shop"}]})"), relist}},
        {"a new user with a password and no role",
         [&] {
             const int r = page->addUser();
             set(u, r, Page::UserName, "erin");
             set(u, r, Page::UserPassword, "pw");
         },
         {redacted("createUser"), relist}},
    };
    for (const Case &c : cases) {
        c.edit();
        // A new log for each case, made after the edit, so the commands of one case never mix with
        // those of another.
        CommandLog log(*fx.client);
        page->applyUsers();
        EXPECT_TRUE(p.script.errors().isEmpty()) << c.what << ": " << p.script.errors().join(" | ").toStdString();
        EXPECT_EQ(log.commands, c.expected) << c.what << ": " << OJson(log.commands).dump();
    }
    EXPECT_TRUE(canLogIn("dave", "new-pw")); // the password is sent trimmed
    EXPECT_EQ(userRoles("dave"), QStringList{});
    EXPECT_TRUE(canLogIn("erin", "pw"));
    EXPECT_EQ(userRoles("erin"), QStringList{});
}

TEST_F(UsersPageTest, ApplyOnNewRolesCreatesThemOrReportsTheRefusal)
{
    server(R"({"createRole": "mine", "roles": [], "privileges": []})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *g = page->rolesGrid();
    int r = page->addRole();
    set(g, r, Page::RoleName, "plain");
    {
        // A client holds one set of callbacks, so this log is confined to a block and has ended
        // before the next one is set up below.
        CommandLog log(*fx.client);
        page->applyRoles();
        EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
        // The role is created with empty lists, and grants would follow separately. As nothing is
        // to be granted and the read-backs show nothing to take away, only the two reads and the
        // new listing come after it.
        const std::vector<OJson> expected = {
            OJson::parse(R"({"createRole": "plain", "roles": [], "privileges": []})"),
            OJson::parse(R"({"rolesInfo": {"role": "plain", "db": "shop"}})"),
            OJson::parse(R"({"rolesInfo": 1, "showBuiltinRoles": false, "showPrivileges": true})"),
            OJson::parse(R"({"rolesInfo": 1, "showBuiltinRoles": true, "showPrivileges": true})"),
        };
        EXPECT_EQ(log.commands, expected) << OJson(log.commands).dump();
    }
    EXPECT_FALSE(role("plain").is_null());

    // A name the server refuses: its error, nothing else sent, the rows stay new.
    r = page->addRole();
    set(g, r, Page::RoleName, "mine");
    set(g, r, Page::RoleGranted, R"([{"role":"read","db":"shop"}])");
    // A second new role behind the refused one, to show that the apply stops there and does not go
    // on to later rows.
    const int after = page->addRole();
    set(g, after, Page::RoleName, "later");
    CommandLog log(*fx.client);
    page->applyRoles();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 51002")) << p.script.errors()[0].toStdString();
    // Only createRole was sent. Going on to the grant would have given "read" to the stored role
    // of the same name, which the check on "mine" below rules out.
    EXPECT_EQ(log.commands.size(), 1u) << OJson(log.commands).dump();
    EXPECT_TRUE(p.script.texts(PromptKind::Information).size() == 1) << "only the first apply reported success";
    EXPECT_TRUE(role("mine")["roles"].empty());
    EXPECT_TRUE(role("later").is_null());
    EXPECT_EQ(g->item(r, Page::RoleChanged)->text(), "new");
    EXPECT_TRUE(page->applyRolesButton()->isEnabled());
}

TEST_F(UsersPageTest, ARoleCreatedBeforeAFailedGrantIsNotCreatedAgainOnTheNextApply)
{
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *g = page->rolesGrid();
    const int r = page->addRole();
    set(g, r, Page::RoleName, "fresh");
    set(g, r, Page::RoleGranted, R"([{"role":"nosuch","db":"shop"}])");
    page->applyRoles();
    ASSERT_EQ(p.script.errors().size(), 1);
    // The granted role does not exist, so the server accepts createRole and refuses the grant that
    // follows it.
    EXPECT_TRUE(p.script.errors()[0].startsWith("Error Code: 31")) << p.script.errors()[0].toStdString();
    EXPECT_FALSE(role("fresh").is_null()); // created before the refused grant, and kept
    EXPECT_TRUE(page->applyRolesButton()->isEnabled());

    set(g, r, Page::RoleGranted, R"([{"role":"read","db":"shop"}])");
    page->applyRoles();
    // Still the one error from before: a second createRole for "fresh" would have been refused as
    // a duplicate. The page remembers that the role was made, though its row was never saved in
    // full.
    EXPECT_EQ(p.script.errors().size(), 1) << p.script.errors().join(" | ").toStdString();
    EXPECT_EQ(p.script.texts(PromptKind::Information), QStringList{"Role changes have been successfully saved."});
    EXPECT_EQ(role("fresh")["roles"], OJson::parse(R"([{"role":"read","db":"shop"}])"));
}

TEST_F(UsersPageTest, DroppingARowNeverAppliedRemovesItFromTheGridOnly)
{
    // The new rows carry the names of stored ones: those must stay on the server.
    server(R"({"createUser": "alice", "pwd": "pw", "roles": [{"role": "read", "db": "shop"}]})");
    server(R"({"createRole": "mine", "roles": [], "privileges": []})");
    ScopedScriptedPrompt p;
    page->open();
    QTableWidget *u = page->usersGrid();
    const int nu = page->addUser();
    set(u, nu, Page::UserName, "alice");
    QTableWidget *g = page->rolesGrid();
    const int nr = page->addRole();
    set(g, nr, Page::RoleName, "mine");
    // Counted with the new row included, so exactly one less is expected after the drop; the
    // built-in roles are part of the count too.
    const int rolesBefore = g->rowCount();

    CommandLog log(*fx.client);
    // Leaves the new row as the only one selected, since the stored user of the same name must not
    // be part of the drop.
    u->clearSelection();
    u->selectRow(nu);
    p.script.answers = {Answer::Yes};
    page->dropSelectedUsers();
    g->clearSelection();
    g->selectRow(nr);
    p.script.answers = {Answer::Yes};
    page->dropSelectedRoles();

    EXPECT_TRUE(p.script.errors().isEmpty()) << p.script.errors().join(" | ").toStdString();
    // Not even a new listing is sent: a row never applied has nothing on the server, so it is just
    // taken out of the grid.
    EXPECT_TRUE(log.commands.empty()) << OJson(log.commands).dump();
    EXPECT_EQ(userRoles("alice"), QStringList{"read@shop"});
    EXPECT_FALSE(role("mine").is_null());
    ASSERT_EQ(u->rowCount(), 1);
    EXPECT_TRUE(u->item(0, Page::UserChanged)->text().isEmpty()); // the stored row is what is left
    EXPECT_EQ(g->rowCount(), rolesBefore - 1);
    // The row still found under this name is the stored role's.
    EXPECT_GE(rowOf(g, "mine"), 0);
}

} // namespace
