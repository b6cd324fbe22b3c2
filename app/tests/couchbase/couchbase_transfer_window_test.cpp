// JSON export and import, and a bucket copied to another registered Couchbase
// database, from the window; every key and value read back from the bucket.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/viewwindow/copy_page.h"
#include "common/viewwindow/object_export_popup.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

using kelvara::testing::button;

// Five documents with values a careless copy would change.
std::string seed()
{
    // Keyed by document key. Each call builds the same documents, so the tests call seed() again
    // for the expected values instead of keeping a copy.
    Json docs = Json::object();
    for (int i = 0; i < 5; ++i) {
        const std::string key = "k" + std::to_string(i);
        // Each value tests one kind of loss: leading blanks and a literal &quot; in "s", a string
        // that looks like a date in "when", an array of mixed types inside "nested", and a null
        // next to an empty string. For i = 3 the document has n 3, flag false and s "  padded
        // &quot; 3".
        docs[key] = {{"id", key}, {"n", i}, {"s", "  padded &quot; " + std::to_string(i)}, {"when", "1/2/2020 10:30"},
                     {"flag", i % 2 == 0}, {"nested", {{"a", Json::array({1, "two"})}}}, {"none", nullptr}, {"empty", ""}};
    }
    // The outer key is the bucket name, which is why the tests take ["shop"] from the parsed text.
    return Json{{"shop", docs}}.dump();
}

class CouchbaseWindowTransfer : public ::testing::Test {
protected:
    // Two nodes: every document must reach the node and vbucket of its key.
    CouchbaseWindowTransfer() : fx({"--bucket", "target:tpw", "--seed", seedFile()}, 0, 2) {}
    // Runs while fx is being constructed: the file must be on disk before its path goes into the
    // cluster's arguments.
    std::string seedFile()
    {
        test::writeFile(dir.file("seed.json"), seed());
        return dir.file("seed.json");
    }
    // Reads through the cluster, not the window's grid. A missing document comes back as a null
    // Json, so it fails the comparison under its key instead of throwing from parse.
    Json stored(const test::CouchbaseCluster &c, const QString &bucket, const QString &password, const QString &key) const
    {
        const QString text = c.stored(bucket, password, key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }

    // Must stay declared before fx: members are built in declaration order, and fx's initializer
    // already writes the seed file into this directory.
    test::TempDir dir;
    kelvara::testing::CouchbaseWindowFixture fx;
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseWindowTransfer, ExportThenImportIntoAnEmptyBucket)
{
    CouchbaseView *w = fx.openBucket("shop");
    ASSERT_EQ(w->viewModel()->rowCount(), 5);
    QTest::mouseClick(button(w, "bSaveToJSON"), Qt::LeftButton);
    ASSERT_TRUE(w->exportPopup()->isVisible());
    const QString file = QString::fromStdString(dir.file("shop.jsn"));
    w->exportPopup()->fileEdit()->setText(file);
    w->exportPopup()->click(1);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              QStringList{"5 documents of the bucket shop have been exported to the file " + file});
    EXPECT_FALSE(w->exportPopup()->isVisible());

    // The message checks compare whole lists, so what earlier steps recorded has to go first.
    prompt.script.clear();
    w->selectBucket("target");
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"No data found in the bucket."});
    QTest::keyClicks(w->saslPasswordEdit(), "tpw");
    prompt.script.clear();
    // Queued as the answer to the file dialog that the import opens.
    prompt.script.fileNames.push_back(file);
    QTest::mouseClick(button(w, "bLoadFromJson"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"5 objects have been imported to the bucket target"});
    const Json seeded = Json::parse(seed())["shop"];
    for (auto it = seeded.begin(); it != seeded.end(); ++it)
        EXPECT_EQ(stored(fx.cluster, "target", "tpw", QString::fromStdString(it.key())), it.value()) << it.key();

    // A file that is not JSON: the reason, nothing written, the window usable.
    prompt.script.clear();
    test::writeFile(dir.file("broken.jsn"), "{\"id\": \"x\", \"v\": }");
    prompt.script.fileNames.push_back(QString::fromStdString(dir.file("broken.jsn")));
    QTest::mouseClick(button(w, "bLoadFromJson"), Qt::LeftButton);
    // Stops here unless there is exactly one error, as the next lines index it.
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Unable to parse text {\"id\": \"x\", \"v\": }"));
    EXPECT_TRUE(prompt.script.errors()[0].endsWith("0 objects have been imported to the bucket target"));
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(CouchbaseWindowTransfer, CopyToABucketOfAnotherRegisteredDatabase)
{
    // A second cluster with no seed file, also on two nodes, so that the copy has to leave the
    // source's servers.
    test::CouchbaseCluster other({}, {}, 2);
    fx.addDatabase("Other Couchbase", other);
    CouchbaseView *w = fx.openBucket("shop");
    QTest::mouseClick(button(w, "bCopy"), Qt::LeftButton);
    CopyPage *page = w->copyPage();
    ASSERT_EQ(w->pages()->currentWidget(), page);
    EXPECT_EQ(page->sourceLabel()->text(), "Source Bucket :: shop");
    ASSERT_EQ(page->targetConnections()->count(), 2);
    QStringList attributes;
    // One row per top-level attribute: "nested" is a single row. List position equals grid row,
    // which the unchecking of "when" (row 3) relies on below.
    for (int r = 0; r < page->attributes()->rowCount(); ++r) attributes << page->attributes()->item(r, CopyPage::ColName)->text();
    EXPECT_EQ(attributes, (QStringList{"id", "n", "s", "when", "flag", "nested", "none", "empty"}));

    // The source bucket itself is no target.
    page->targetConnections()->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test
    // emits it itself.
    emit page->targetConnections()->activated(0);
    page->targetObjects()->setCurrentText("shop");
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Source and target buckets must be different."});

    prompt.script.clear();
    page->targetConnections()->setCurrentIndex(1);
    emit page->targetConnections()->activated(1);
    ASSERT_NE(page->targetObjects()->findText("sasl"), -1);
    page->targetObjects()->setCurrentText("sasl");
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"You must specify SASL password for the target bucket."});

    prompt.script.clear();
    QTest::keyClicks(w->targetPasswordEdit(), "saslpw");
    // An unchecked attribute is left out of every copied document, while the others must arrive
    // unchanged.
    page->attributes()->item(attributes.indexOf("when"), CopyPage::ColCopy)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to start data copy?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"5 objects have been copied to the bucket sasl"});
    const Json seeded = Json::parse(seed())["shop"];
    for (auto it = seeded.begin(); it != seeded.end(); ++it) {
        Json expected = it.value();
        expected.erase("when");
        // Read from the other cluster: the local one has a bucket named sasl too, and a copy that
        // landed there must fail here.
        EXPECT_EQ(stored(other, "sasl", "saslpw", QString::fromStdString(it.key())), expected) << it.key();
    }
    // The window still reads its own bucket.
    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 5);
}

// A source that is empty by the time the copy starts: the copy stops with an error.
TEST_F(CouchbaseWindowTransfer, CopyingABucketThatHasBeenEmptiedIsAnError)
{
    CouchbaseView *w = fx.openBucket("shop");
    QTest::mouseClick(button(w, "bCopy"), Qt::LeftButton);
    CopyPage *page = w->copyPage();
    ASSERT_EQ(w->pages()->currentWidget(), page);
    auto client = fx.cluster.client();
    // Emptied behind the window's back, after the grid and the copy page were filled, so the error
    // has to come from reading the bucket anew.
    ASSERT_EQ(flushCouchbaseBucket(*client, "shop").status, 200);
    page->targetConnections()->setCurrentIndex(0);
    emit page->targetConnections()->activated(0);
    // A different bucket with its password given, so neither the same-bucket nor the
    // missing-password error can come first.
    page->targetObjects()->setCurrentText("target");
    QTest::keyClicks(w->targetPasswordEdit(), "tpw");
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"No data to copy"});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
}

} // namespace
