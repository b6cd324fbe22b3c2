// Edits, adds and deletes posted from the window over the data port (binary
// protocol, SASL) and over a bucket's proxy port, each write read back with a
// separate memcached client.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/core/json_cell.h"
#include "common/gui/progress_dialog.h"
#include "common/http/rest.h"
#include "common/core/document_file.h"
#include "tests/support/grid_exports.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

using kelvara::testing::button;
using kelvara::testing::rowOf;
using kelvara::testing::type;

const char *const kConflictsHead = "These documents were left as another client wrote them; their rows keep your edits "
                                   "(Refresh shows what the bucket holds now):\n";

struct Port {
    const char *name;
    bool binary;
};

class CouchbaseWindowPosting : public ::testing::TestWithParam<Port> {
protected:
    CouchbaseWindowPosting()
        : fx({"--bucket", "target:tpw", "--bucket", "textual::" + std::to_string(textPort)}, 0, 2)
    {
    }
    QString bucketName() const { return GetParam().binary ? "target" : "textual"; }
    QString password() const { return GetParam().binary ? "tpw" : ""; }
    Json stored(const QString &key) const
    {
        const QString text = fx.cluster.stored(bucketName(), password(), key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }
    void seed(const QString &key, const char *json)
    {
        fx.cluster.plain(bucketName(), password())->set(key.toStdString(), json);
    }
    CouchbaseView *open()
    {
        CouchbaseView *w = fx.openBucket(bucketName());
        if (GetParam().binary) QTest::keyClicks(w->saslPasswordEdit(), password());
        return w;
    }
    void post(CouchbaseView *w, gui::DataGrid *grid)
    {
        ASSERT_TRUE(w->postButton(grid)->isEnabled());
        QTest::mouseClick(w->postButton(grid), Qt::LeftButton);
    }

    int textPort = test::freePort();
    kelvara::testing::CouchbaseWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_P(CouchbaseWindowPosting, EditsAddsAndDeletesAreWrittenAsTyped)
{
    seed("a", R"({"id":"a","n":1,"s":"  keep  ","flag":true})");
    seed("b", R"({"id":"b","n":2})");
    CouchbaseView *w = open();
    EXPECT_EQ(w->saslPasswordEdit()->isReadOnly(), !GetParam().binary);
    EXPECT_EQ(w->bucketPort(), GetParam().binary ? fx.cluster.dataPort() : textPort);
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);

    type(g, rowOf(*m, "a"), "n", "42");
    g->focusRow(rowOf(*m, "b"));
    QTest::mouseClick(button(w, "bDelRow"), Qt::LeftButton);
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *added = g->focusedRow();
    type(g, added, "id", "c");
    type(g, added, "s", "new text");
    prompt.script.clear();
    post(w, g);
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to post data changes to the current bucket?"});
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","n":42,"s":"  keep  ","flag":true})"));
    EXPECT_TRUE(stored("b").is_null());
    EXPECT_EQ(stored("c"), Json::parse(R"({"id":"c","s":"new text"})"));
    EXPECT_FALSE(w->postButton(g)->isEnabled());
    EXPECT_TRUE(m->column(gui::getColIndexByName(*m, "id")).readOnly);
    EXPECT_TRUE(m->nodeList().empty());
}

// Another client's document under the key typed is left as it is: a warning names it.
TEST_P(CouchbaseWindowPosting, AnInsertOnAnExistingKeyIsLeftAsItIsAndNamed)
{
    seed("a", R"({"id":"a","n":1})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *clash = g->focusedRow();
    type(g, clash, "id", "a");
    type(g, clash, "n", "99");
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning),
              QStringList{QString::fromLatin1(kConflictsHead) +
                          "key a: a document with this key already exists\nNothing else was written."});
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","n":1})"));
    EXPECT_EQ(w->viewModel()->rowStatus(clash), "Inserted");
    EXPECT_TRUE(w->postButton(g)->isEnabled());
    EXPECT_TRUE(w->isEnabled());
}

// Another client writes between the load and the post: item2's qty, which
// the user edits too, and item1's name, which the user does not.  Their qty
// stays and is named, the user's edit stays in the grid; item1 gets both.
TEST_P(CouchbaseWindowPosting, AValueAnotherClientChangedSinceTheLoadIsNotWrittenOver)
{
    seed("item1", R"({"id":"item1","name":"bolt","qty":5})");
    seed("item2", R"({"id":"item2","name":"nut","qty":12})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2) << prompt.script.errors().join("|").toStdString();
    seed("item2", R"({"id":"item2","name":"nut","qty":99})");
    seed("item1", R"({"id":"item1","name":"screw","qty":5})");

    type(g, rowOf(*m, "item2"), "qty", "14");
    type(g, rowOf(*m, "item1"), "qty", "7");
    prompt.script.clear();
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning),
              QStringList{QString::fromLatin1(kConflictsHead) +
                          "key item2: another client changed \"qty\" since it was read\n"
                          "The other rows were posted: 0 inserted, 1 changed, 0 deleted."});
    EXPECT_EQ(stored("item2"), Json::parse(R"({"id":"item2","name":"nut","qty":99})"));
    EXPECT_EQ(stored("item1"), Json::parse(R"({"id":"item1","name":"screw","qty":7})"));
    EXPECT_EQ(m->rowStatus(rowOf(*m, "item2")), "Changed");
    EXPECT_EQ(cellText(m->value(rowOf(*m, "item2"), gui::getColIndexByName(*m, "qty"))), "14");
    EXPECT_TRUE(w->postButton(g)->isEnabled());

    // After a Refresh shows their 99, the value typed over it is written.
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    if (GetParam().binary) QTest::keyClicks(w->saslPasswordEdit(), password());
    ASSERT_EQ(cellText(m->value(rowOf(*m, "item2"), gui::getColIndexByName(*m, "qty"))), "99");
    type(g, rowOf(*m, "item2"), "qty", "14");
    prompt.script.clear();
    post(w, g);
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty());
    EXPECT_EQ(stored("item2"), Json::parse(R"({"id":"item2","name":"nut","qty":14})"));
}

// A document written by an SDK carries its JSON format flags, a session or a
// cache entry a time to live: an edit posted from the window keeps both (the
// proxy port's text protocol cannot read an expiry; it keeps the flags).
TEST_P(CouchbaseWindowPosting, AnEditedDocumentKeepsItsFlagsAndOnTheDataPortItsExpiry)
{
    constexpr uint32_t kSdkJsonFlags = 0x02000006;
    auto other = fx.cluster.plain(bucketName(), password());
    other->set("session", R"({"id":"session","user":"ann","hits":1})", kSdkJsonFlags, 3600);
    const auto before = other->meta("session");
    ASSERT_TRUE(before && before->expiry > 0);
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 1) << prompt.script.errors().join("|").toStdString();
    type(g, rowOf(*m, "session"), "hits", "2");
    prompt.script.clear();
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(stored("session"), Json::parse(R"({"id":"session","user":"ann","hits":2})"));
    const auto after = other->meta("session");
    ASSERT_TRUE(after && !after->deleted);
    EXPECT_EQ(after->flags, kSdkJsonFlags);
    if (GetParam().binary) {
        EXPECT_EQ(after->expiry, before->expiry);
    }
}

// A value the user did not touch is written back with the bytes it was stored
// with, whatever its kind; a typed number keeps every digit typed; a new row's
// cell is a number in a column of numbers and text in a column of text.
TEST_P(CouchbaseWindowPosting, UntouchedValuesKeepTheirBytesAndTypedNumbersTheirDigits)
{
    const auto document = [](const std::string &n) {
        return R"({"id":"x","n":)" + n +
               R"(,"big":123456789012345678901,"pi":3.14159265358979323846264,"odd":9007199254740993,)"
               R"("low":-9223372036854775809,"u64":18446744073709551615,"huge":1e400,"kept":1.50,)"
               R"("max":1.7976931348623157e+308,"tenth":0.1,"uni":"ünï 日本 😀","empty":"","nul":null,"t":true,)"
               R"("f":false,"nested":{"a":[1,{"b":null},"",[]],"c":{"d":123456789012345678901},"e":{}},)"
               R"("ctl":"\u001b[31mred\u0000x\ttab"})";
    };
    seed("x", document("1").c_str());
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 1) << prompt.script.errors().join("|").toStdString();

    type(g, rowOf(*m, "x"), "n", "9007199254740993");
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *added = g->focusedRow();
    type(g, added, "id", "y");
    type(g, added, "n", "123456789012345678901");
    type(g, added, "uni", "007");
    prompt.script.clear();
    post(w, g);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored(bucketName(), password(), "x").toStdString(), document("9007199254740993"));
    EXPECT_EQ(fx.cluster.stored(bucketName(), password(), "y").toStdString(),
              R"({"id":"y","n":123456789012345678901,"uni":"007"})");
}

// A number typed into a column of numbers is stored as a number, also after
// an earlier post of the same grid left typed text in its cells; a text typed
// into a column of strings stays that text, whatever it reads like.
TEST_P(CouchbaseWindowPosting, NumbersTypedIntoColumnsOfNumbersStayNumbersAfterAPost)
{
    seed("item1", R"({"id":"item1","name":"bolt","qty":5,"price":0.25,"ok":true})");
    seed("item2", R"({"id":"item2","name":"nut","qty":12,"price":0.1,"ok":false})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2);

    type(g, rowOf(*m, "item1"), "qty", "3");
    type(g, rowOf(*m, "item1"), "price", "0.3");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(stored("item1"), Json::parse(R"({"id":"item1","name":"bolt","qty":3,"price":0.3,"ok":true})"));

    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *added = g->focusedRow();
    type(g, added, "id", "item3");
    type(g, added, "name", "42");
    type(g, added, "qty", "3");
    type(g, added, "price", "2.5");
    type(g, added, "ok", "true");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored(bucketName(), password(), "item3").toStdString(),
              R"({"id":"item3","name":"42","qty":3,"price":2.5,"ok":true})");

    // Once more after that row was posted too; a text that reads as a boolean
    // is text in a column of strings.
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    added = g->focusedRow();
    type(g, added, "id", "item4");
    type(g, added, "name", "true");
    type(g, added, "qty", "7");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored(bucketName(), password(), "item4").toStdString(),
              R"({"id":"item4","name":"true","qty":7})");
}

// A posted edit shows in the grid's exports as the bucket holds it, as an
// export after a Refresh does: a number typed over a number is a number, a
// boolean a boolean, text stays text, and the JSON export reads the document
// as written, not as it was loaded.
TEST_P(CouchbaseWindowPosting, ExportsAfterAPostShowWhatTheBucketHoldsAsAfterARefresh)
{
    seed("a", R"({"id":"a","qty":5,"price":2.25,"ok":false,"note":"x"})");
    seed("b", R"({"id":"b","qty":7,"price":1.5,"ok":true,"note":"y"})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2) << prompt.script.errors().join("|").toStdString();
    type(g, rowOf(*m, "a"), "qty", "3");
    type(g, rowOf(*m, "a"), "price", "2.5");
    type(g, rowOf(*m, "a"), "ok", "true");
    type(g, rowOf(*m, "a"), "note", "42");
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *added = g->focusedRow();
    type(g, added, "id", "c");
    type(g, added, "note", "z");
    post(w, g);
    ASSERT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    ASSERT_EQ(stored("a"), Json::parse(R"({"id":"a","qty":3,"price":2.5,"ok":true,"note":"42"})"));

    test::TempDir files;
    const auto exportBoth = [&](const std::string &name) {
        test::exportGridJson(prompt.script, g, QString::fromStdString(files.file(name + ".jsn")));
        test::exportGridExcel(prompt.script, g, QString::fromStdString(files.file(name + ".xlsx")));
    };
    const auto documents = [&](const std::string &name) {
        std::map<std::string, Json> out;
        JsonDocumentReader reader(QString::fromStdString(files.file(name + ".jsn")));
        Json o;
        if (reader.open())
            while (reader.next(o) == JsonDocumentReader::Status::Document) out[o.value("id", "")] = o;
        return out;
    };
    const auto sheet = [&](const std::string &name) {
        return test::workbookRows(test::workbookCells(QString::fromStdString(files.file(name + ".xlsx"))), "id");
    };
    exportBoth("posted");
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    ASSERT_EQ(m->rowCount(), 3);
    exportBoth("refreshed");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    const auto posted = documents("posted");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted, documents("refreshed"));
    EXPECT_EQ(posted.at("a"), Json::parse(R"({"id":"a","qty":3,"price":2.5,"ok":true,"note":"42"})"));
    const auto postedSheet = sheet("posted");
    ASSERT_EQ(postedSheet.size(), 3);
    EXPECT_EQ(postedSheet, sheet("refreshed"));
    EXPECT_TRUE(postedSheet.value("a").value("qty").number);
    EXPECT_TRUE(postedSheet.value("a").value("ok").boolean);
}

INSTANTIATE_TEST_SUITE_P(Ports, CouchbaseWindowPosting,
                         ::testing::Values(Port{"DataPortWithSasl", true}, Port{"ProxyPort", false}),
                         [](const auto &info) { return std::string(info.param.name); });

class CouchbaseWindowWriteChecks : public ::testing::Test {
protected:
    kelvara::testing::CouchbaseWindowFixture fx{{}, 3};
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseWindowWriteChecks, PasswordsArePromptedAndRefusedOnesSaidSo)
{
    fx.cluster.plain("sasl", "saslpw")->set("a", R"({"id":"a","name":"x"})");
    CouchbaseView *w = fx.openBucket("sasl");
    gui::DataGrid *g = w->viewGrid();
    type(g, w->viewModel()->rowOfView(0), "name", "changed");
    // No password typed for a bucket that has one.
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"You must specify SASL password for the bucket."});
    prompt.script.clear();
    QTest::keyClicks(w->saslPasswordEdit(), "wrong");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    // The registered database's user is tried too, and named.
    EXPECT_EQ(prompt.script.errors(),
              QStringList{"Error performing SASL authentication for the bucket sasl: the server refused the bucket's name "
                          "with the SASL password given (Authentication error), and the user Administrator of the "
                          "registered database (Authentication error). On Couchbase Server 5.0 and later the user "
                          "needs data access to the bucket."});
    EXPECT_EQ(w->viewModel()->rowStatus(w->viewModel()->rowOfView(0)), "Changed");
    // A server that offers no PLAIN mechanism cannot be given the password either.
    prompt.script.clear();
    w->saslPasswordEdit()->setText("saslpw");
    fx.cluster.hook("mechs CRAM-MD5");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    fx.cluster.hook("reset");
    EXPECT_EQ(prompt.script.errors(), QStringList{"Error performing SASL authentication for the bucket sasl"});
    EXPECT_EQ(w->viewModel()->rowStatus(w->viewModel()->rowOfView(0)), "Changed");
    // Declining the question sends nothing.
    prompt.script.clear();
    prompt.script.answers.push_back(Answer::No);
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    EXPECT_EQ(w->viewModel()->rowStatus(w->viewModel()->rowOfView(0)), "Changed");
}

// Closing the window with an unposted edit asks once, naming the window: its
// Yes posts the edit without asking again whether to post to the bucket.
TEST_F(CouchbaseWindowWriteChecks, ClosingWithAnEditAsksOnceAndYesPostsIt)
{
    fx.cluster.plain("sasl", "saslpw")->set("a", R"({"id":"a","name":"x"})");
    CouchbaseView *w = fx.openBucket("sasl");
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w->saslPasswordEdit(), "saslpw");
    type(w->viewGrid(), w->viewModel()->rowOfView(0), "name", "changed");
    prompt.script.clear();
    prompt.script.answers = {Answer::Yes};
    EXPECT_TRUE(fx.main->mdiArea()->subWindowList().last()->close());
    const QStringList questions = prompt.script.texts(PromptKind::Question);
    ASSERT_EQ(questions.size(), 1) << questions.join(" | ").toStdString();
    EXPECT_TRUE(questions[0].startsWith("Couchbase :: Local Couchbase\n")) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].endsWith("\n\nThis window has changes that have not been posted. Post them before it closes?"))
        << questions[0].toStdString();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored("sasl", "saslpw", "a"), R"({"id":"a","name":"changed"})");
}

// Writes whose answer is lost may have landed: the window reads the key back
// before it calls the row written or not, and says "may have been written"
// only when the bucket cannot tell; a refused 4 GB reply is named as such.
TEST_F(CouchbaseWindowWriteChecks, AnswersLostDuringAPostAreCheckedAndNamed)
{
    settings().couchBaseTimeout = 1;
    auto other = fx.cluster.plain("sasl", "saslpw");
    other->set("a", R"({"id":"a","n":1})");
    other->set("b", R"({"id":"b","n":1})");
    CouchbaseView *w = fx.openBucket("sasl");
    QTest::keyClicks(w->saslPasswordEdit(), "saslpw");
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    auto stored = [&](const char *key) { return Json::parse(fx.cluster.stored("sasl", "saslpw", key).toStdString()); };

    // The replace of "a" is carried out but its answer is lost: read back, it landed.
    type(g, rowOf(*m, "a"), "n", "2");
    fx.cluster.hook("mute 1 replace");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","n":2})"));
    EXPECT_EQ(m->rowStatus(rowOf(*m, "a")), "");

    // The stored document is read with a reply that announces 4 GB.
    fx.cluster.hook("reset");
    prompt.script.clear();
    type(g, rowOf(*m, "a"), "n", "3");
    fx.cluster.hook("huge 1 get");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith(
        "Data change error for the document with key a: The server's reply announces 4294967295 bytes, more than the "
        "64 MB a reply may hold; it was refused"))
        << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(prompt.script.errors()[0].endsWith("\nNothing was written."));
    EXPECT_EQ(m->rowStatus(rowOf(*m, "a")), "Changed");

    // "b" is written; then neither the replace of "a" nor the read back answers.
    fx.cluster.hook("reset");
    prompt.script.clear();
    m->nodeList().clear();
    m->setRowStatus(rowOf(*m, "a"), {});
    type(g, rowOf(*m, "b"), "n", "5");
    type(g, rowOf(*m, "a"), "n", "4");
    fx.cluster.hook("stall 1 replace 1");
    fx.cluster.hook("stall 1 get 2");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    const QString error = prompt.script.errors()[0];
    EXPECT_TRUE(error.startsWith("Data change error for the document with key a: the server did not answer after the "
                                 "request was sent ("))
        << error.toStdString();
    EXPECT_TRUE(error.contains("it may have been written")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("Written before it and now posted: 0 inserted, 1 changed, 0 deleted.")) << error.toStdString();
    EXPECT_EQ(stored("b"), Json::parse(R"({"id":"b","n":5})"));
    EXPECT_EQ(m->rowStatus(rowOf(*m, "b")), "");
    EXPECT_EQ(m->rowStatus(rowOf(*m, "a")), "Changed");
    fx.cluster.hook("reset");
}

// Cancel ends a post that waits for a server that holds its answer: the GUI
// keeps running meanwhile, the row stays marked, and the window stays usable.
TEST_F(CouchbaseWindowWriteChecks, CancelEndsAPostThatWaitsForTheServer)
{
    settings().couchBaseTimeout = 60;
    const int delay = gui::progressDelayMs();
    gui::setProgressDelayMs(0);
    fx.cluster.plain("sasl", "saslpw")->set("a", R"({"id":"a","n":1})");
    CouchbaseView *w = fx.openBucket("sasl");
    QTest::keyClicks(w->saslPasswordEdit(), "saslpw");
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    type(g, rowOf(*m, "a"), "n", "2");
    fx.cluster.hook("stall 1 replace");
    int ticks = 0;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        // Cancel once the write waits: logging in to the bucket, quick here,
        // would be cancelled too (the post then ends before writing anything),
        // while the stalled write waits for as long as it takes.
        if (++ticks < 25) return;
        for (auto *d : w->findChildren<gui::ProgressDialog *>())
            if (d->isVisible()) QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    canceller.start(20);
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    canceller.stop();
    gui::setProgressDelayMs(delay);
    fx.cluster.hook("reset");
    EXPECT_GT(ticks, 0) << "the GUI went on while the post waited";
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].contains("Cancelled")) << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(prompt.script.errors()[0].contains("may have been written")) << prompt.script.errors()[0].toStdString();
    EXPECT_EQ(m->rowStatus(rowOf(*m, "a")), "Changed");
    EXPECT_TRUE(w->isEnabled());
    // The next post writes it.
    prompt.script.clear();
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored("sasl", "saslpw", "a"), R"({"id":"a","n":2})");
}

// The bucket's password is a value: a ";" in it reaches the server as typed,
// for posts and imports alike.
TEST(CouchbaseWindowPasswords, ABucketWhosePasswordHoldsASemicolonIsWritten)
{
    kelvara::testing::CouchbaseWindowFixture fx({"--bucket", "semi:pa;ss"}, 0);
    ScopedScriptedPrompt prompt;
    fx.cluster.plain("semi", "pa;ss")->set("a", R"({"id":"a","n":1})");
    CouchbaseView *w = fx.openBucket("semi");
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w->saslPasswordEdit(), "pa;ss");
    type(w->viewGrid(), rowOf(*w->viewModel(), "a"), "n", "2");
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored("semi", "pa;ss", "a"), R"({"id":"a","n":2})");

    const test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("in.jsn"));
    test::writeFile(file.toStdString(), "{\"id\": \"b\", \"n\": 3}\r\n");
    prompt.script.clear();
    prompt.script.answers = {Answer::Yes};
    prompt.script.fileNames = {file};
    w->importFromJson();
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(fx.cluster.stored("semi", "pa;ss", "b"), R"({"id":"b","n":3})");
}

// Names are data: a bucket whose legal name holds "%" and a document key with
// path and query characters are written, read back, changed and deleted as
// themselves, through the view port, the cluster port and the data port.
TEST(CouchbaseWindowNames, AKeyWithUrlCharactersRoundTripsThroughPostAndLoad)
{
    kelvara::testing::CouchbaseWindowFixture fx({"--bucket", "odd%2Fname:opw"}, 0);
    ScopedScriptedPrompt prompt;
    const QString bucket = "odd%2Fname", key = "a/b+c?d#e%f g";
    auto stored = [&] {
        const QString text = fx.cluster.stored(bucket, "opw", key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    };
    fx.cluster.plain(bucket, "opw")->set("plain", R"({"id":"plain","s":"x"})");
    CouchbaseView *w = fx.openBucket(bucket);
    ASSERT_NE(w, nullptr);
    QTest::keyClicks(w->saslPasswordEdit(), "opw");
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 1) << prompt.script.errors().join("|").toStdString();

    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    GridRow *added = g->focusedRow();
    type(g, added, "id", key);
    type(g, added, "s", "one");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_EQ(stored(), Json::parse(R"({"id":"a/b+c?d#e%f g","s":"one"})"));

    // Every load empties the password field.
    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    QTest::keyClicks(w->saslPasswordEdit(), "opw");
    ASSERT_EQ(m->rowCount(), 2);
    GridRow *row = rowOf(*m, key);
    ASSERT_NE(row, nullptr);
    type(g, row, "s", "two");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_EQ(stored(), Json::parse(R"({"id":"a/b+c?d#e%f g","s":"two"})"));

    QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
    QTest::keyClicks(w->saslPasswordEdit(), "opw");
    g->focusRow(rowOf(*m, key));
    QTest::mouseClick(button(w, "bDelRow"), Qt::LeftButton);
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_TRUE(stored().is_null());
    EXPECT_EQ(fx.cluster.stored(bucket, "opw", "plain"), R"({"id":"plain","s":"x"})");
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();

    // The window's view went to this bucket, under the bucket's own name.
    auto client = fx.cluster.client();
    client->setUrl(fx.cluster.viewUrl());
    EXPECT_EQ(getRestError(restGet(*client, couchbaseMapDesignPath(bucket, getDefaultMapFunction()))), "");
}

} // namespace
