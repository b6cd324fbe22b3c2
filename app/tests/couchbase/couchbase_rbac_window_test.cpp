// A server of Couchbase 5.0 and later, whose buckets have no password of their
// own: a database registered with a user that has data access to a bucket
// posts, imports and copies into it without a SASL password typed; a user
// without that access gets the message that says so; a node that stops
// serving the bucket during a post is said so, never taken for another
// client's delete nor for a delete done.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/viewwindow/copy_page.h"
#include "tests/support/plain_couchbase_client.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;
using kelvara::testing::rowOf;
using kelvara::testing::type;

namespace {

using kelvara::testing::button;

class CouchbaseRbacWindow : public ::testing::Test {
protected:
    CouchbaseRbacWindow()
        : fx({"--rbac", "--no-default-bucket", "--bucket", "modern", "--bucket", "copyto", "--bucket", "closed",
              "--rbac-user", "app:apppw:modern,copyto"},
             0, 2)
    {
        app = fx.addDatabase("App user", fx.cluster, "app", "apppw");
    }
    Json stored(const QString &bucket, const QString &key) const
    {
        const QString text = fx.cluster.stored(bucket, {}, key);
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }

    kelvara::testing::CouchbaseWindowFixture fx;
    QPersistentModelIndex app;
    ScopedScriptedPrompt prompt;
    test::TempDir dir;
};

TEST_F(CouchbaseRbacWindow, PostImportAndCopyLogInAsTheRegisteredUser)
{
    fx.cluster.plain("modern", {})->set("a", R"({"id":"a","n":1})");
    CouchbaseView *w = fx.openBucket("modern", 100, app);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 1) << prompt.script.errors().join("|").toStdString();
    EXPECT_TRUE(w->saslPasswordEdit()->text().isEmpty());

    type(w->viewGrid(), rowOf(*w->viewModel(), "a"), "n", "2");
    QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(stored("modern", "a"), Json::parse(R"({"id":"a","n":2})"));

    const QString file = QString::fromStdString(dir.file("in.jsn"));
    test::writeFile(file.toStdString(), "{\"id\": \"b\", \"n\": 3}\r\n{\"id\": \"c\", \"n\": 4}\r\n");
    prompt.script.clear();
    prompt.script.fileNames = {file};
    QTest::mouseClick(button(w, "bLoadFromJson"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"2 objects have been imported to the bucket modern"});
    EXPECT_EQ(stored("modern", "c")["n"], 4);

    QTest::mouseClick(w->refreshButton(), Qt::LeftButton);
    ASSERT_EQ(w->viewModel()->rowCount(), 3);
    prompt.script.clear();
    QTest::mouseClick(button(w, "bCopy"), Qt::LeftButton);
    CopyPage *page = w->copyPage();
    ASSERT_EQ(w->pages()->currentWidget(), page);
    const int target = page->targetConnections()->findText("App user");
    ASSERT_GE(target, 0);
    page->targetConnections()->setCurrentIndex(target);
    emit page->targetConnections()->activated(target);
    ASSERT_NE(page->targetObjects()->findText("copyto"), -1) << prompt.script.errors().join("|").toStdString();
    page->targetObjects()->setCurrentText("copyto");
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"3 objects have been copied to the bucket copyto"});
    for (const char *key : {"a", "b", "c"}) EXPECT_EQ(stored("copyto", key), stored("modern", key)) << key;

    // The user may not write to a bucket it has no access to: the copy says both ways it tried.
    prompt.script.clear();
    page->targetObjects()->setCurrentText("closed");
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(),
              QStringList{"Error performing SASL authentication for the bucket closed: the server refused the bucket's "
                          "name with no SASL password (Authentication error), and the user app of the registered "
                          "database (No access). On Couchbase Server 5.0 and later the user needs data access to the "
                          "bucket."});
}

// The delete of a post reaches its node as the node stops serving the
// bucket: not carried out, its answer lost.  Read back, the key cannot be
// read there, which says nothing of the delete: it is named as maybe done and
// its row stays.  The next post finds the bucket still gone from that node and
// says so, and writes once the node serves it again.
TEST_F(CouchbaseRbacWindow, ABucketGoneFromANodeIsNeitherAnotherClientsDeleteNorADeleteDone)
{
    // Two keys of the second node (its half of the vbuckets).
    QStringList keys;
    for (int i = 0; keys.size() < 2; ++i) {
        const std::string k = "k" + std::to_string(i);
        if (test::PlainCouchbaseClient::vbucketOf(k, fx.cluster.vbuckets()) >= fx.cluster.vbuckets() / 2)
            keys << QString::fromStdString(k);
    }
    const QString changed = keys[0], deleted = keys[1];
    for (const QString &k : keys)
        fx.cluster.plain("modern", {})->set(k.toStdString(), QStringLiteral(R"({"id":"%1","n":1})").arg(k).toStdString());
    CouchbaseView *w = fx.openBucket("modern", 100, app);
    ASSERT_NE(w, nullptr);
    gui::DataGrid *g = w->viewGrid();
    gui::GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 2) << prompt.script.errors().join("|").toStdString();

    type(g, rowOf(*m, changed), "n", "2");
    g->focusRow(rowOf(*m, deleted));
    QTest::mouseClick(button(w, "bDelRow"), Qt::LeftButton);
    fx.cluster.hook("unserve modern 1 delete");
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1) << prompt.script.errors().join("|").toStdString();
    const QString error = prompt.script.errors()[0];
    EXPECT_TRUE(error.startsWith("Data delete error for the document with key " + deleted +
                                 ": the server did not answer after the request was sent ("))
        << error.toStdString();
    EXPECT_TRUE(error.contains("it may have been deleted")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("Written before it and now posted: 0 inserted, 1 changed, 0 deleted.")) << error.toStdString();
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty()) << "no other client deleted anything";
    // Only the deleted row is left to post.
    ASSERT_EQ(m->nodeList().size(), 1u);
    EXPECT_EQ(m->rowStatus(m->nodeList().front()), "Deleted");
    EXPECT_EQ(m->rowStatus(rowOf(*m, changed)), "");

    // The node still does not serve the bucket at the next post.
    prompt.script.clear();
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(),
              QStringList{QStringLiteral("Data delete error for the document with key %1: No bucket modern on node "
                                         "127.0.0.1:%2 (it is not there, or not ready yet); the request was not sent.\n"
                                         "Nothing was written.")
                              .arg(deleted)
                              .arg(fx.cluster.dataPorts()[1])});
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty());
    ASSERT_EQ(m->nodeList().size(), 1u);

    fx.cluster.hook("reset");
    EXPECT_EQ(stored("modern", deleted)["n"], 1) << "the delete was not carried out";
    EXPECT_EQ(stored("modern", changed)["n"], 2);
    prompt.script.clear();
    QTest::mouseClick(w->postButton(g), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_TRUE(stored("modern", deleted).is_null());
}

} // namespace
