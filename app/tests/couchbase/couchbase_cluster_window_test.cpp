// The window against a cluster of two nodes: posted documents land in their
// own vbuckets on their own nodes (checked with a plain client that hashes keys
// as Couchbase clients do), an edit of a document another client wrote changes
// that very document, a rebalance between two posts is followed, and "load
// all" says how many documents the view left out.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;
using gui::GridModel;
using gui::GridRow;

namespace {

using kelvara::testing::button;
using kelvara::testing::rowOf;
using kelvara::testing::type;

class CouchbaseClusterWindow : public ::testing::Test {
protected:
    std::optional<Json> stored(const std::string &key) const
    {
        const std::optional<std::string> text = plain->get(key);
        return text ? std::optional<Json>(Json::parse(*text)) : std::nullopt;
    }
    // Found in its own vbucket, and in no other.
    std::vector<int> holding(const std::string &key) const { return plain->vbucketsHolding(key); }
    std::vector<int> own(const std::string &key) const { return {plain->vbucketOf(key)}; }
    CouchbaseView *open(qint64 rowLimit = 100)
    {
        CouchbaseView *w = fx.openBucket("sasl", rowLimit);
        QTest::keyClicks(w->saslPasswordEdit(), "saslpw");
        return w;
    }
    void post(CouchbaseView *w)
    {
        prompt.script.clear();
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    }

    kelvara::testing::CouchbaseWindowFixture fx{{"--view-size-limit", "300"}, 0, 2};
    std::unique_ptr<test::PlainCouchbaseClient> plain = fx.cluster.plain("sasl", "saslpw");
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseClusterWindow, PostsReachEachKeysOwnVBucketAndChangeTheDocumentsOthersWrote)
{
    // Written by another application, each in its own vbucket.
    const std::vector<std::string> keys{"a", "b", "c", "d", "e", "f"};
    for (const std::string &k : keys) plain->set(k, R"({"id":")" + k + R"(","n":1,"s":"kept"})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    ASSERT_EQ(m->rowCount(), 6);
    for (const std::string &k : keys) type(g, rowOf(*m, QString::fromStdString(k)), "n", "2");
    g->focusRow(rowOf(*m, "a"));
    QTest::mouseClick(button(w, "bDelRow"), Qt::LeftButton);
    QTest::mouseClick(button(w, "bAddRow"), Qt::LeftButton);
    type(g, g->focusedRow(), "id", "new");
    type(g, g->focusedRow(), "s", "added");
    post(w);

    EXPECT_EQ(holding("a"), std::vector<int>{});
    for (const std::string k : {"b", "c", "d", "e", "f"}) {
        EXPECT_EQ(stored(k), Json::parse(R"({"id":")" + std::string(k) + R"(","n":2,"s":"kept"})")) << k;
        EXPECT_EQ(holding(k), own(k)) << k << ": the edit made a second copy";
    }
    EXPECT_EQ(stored("new"), Json::parse(R"({"id":"new","s":"added"})"));
    EXPECT_EQ(holding("new"), own("new"));
    std::set<int> nodes;
    for (const std::string &k : keys) nodes.insert(plain->vbucketOf(k) < 32 ? 0 : 1);
    EXPECT_EQ(nodes.size(), 2u) << "the documents must lie on both nodes for this test to mean anything";
}

TEST_F(CouchbaseClusterWindow, ARebalanceBetweenTwoPostsIsFollowed)
{
    plain->set("a", R"({"id":"a","n":1})");
    plain->set("b", R"({"id":"b","n":1})");
    CouchbaseView *w = open();
    gui::DataGrid *g = w->viewGrid();
    GridModel *m = w->viewModel();
    type(g, rowOf(*m, "a"), "n", "2");
    post(w);
    // Every vbucket moves to the other node between the two posts.
    fx.cluster.hook("move all other");
    type(g, rowOf(*m, "b"), "n", "3");
    post(w);
    EXPECT_EQ(stored("a"), Json::parse(R"({"id":"a","n":2})"));
    EXPECT_EQ(stored("b"), Json::parse(R"({"id":"b","n":3})"));
    EXPECT_EQ(holding("b"), own("b"));
    EXPECT_EQ(m->rowStatus(rowOf(*m, "b")), "");
}

TEST_F(CouchbaseClusterWindow, LoadAllSaysHowManyDocumentsTheViewLeftOut)
{
    for (int i = 0; i < 5; ++i) plain->set("doc-" + std::to_string(i), R"({"n":)" + std::to_string(i) + "}");
    // Above the server's view size limit (300 bytes here): in no view.
    plain->set("big", R"({"text":")" + std::string(400, 'x') + "\"}");
    CouchbaseView *w = open(2);
    EXPECT_EQ(w->viewModel()->rowCount(), 2);
    EXPECT_TRUE(prompt.script.texts(PromptKind::Warning).isEmpty()) << "a first page is no read of the whole bucket";
    prompt.script.clear();
    QTest::mouseClick(button(w, "bLast"), Qt::LeftButton);
    EXPECT_EQ(w->viewModel()->rowCount(), 5);
    ASSERT_EQ(prompt.script.texts(PromptKind::Warning).size(), 1);
    EXPECT_EQ(prompt.script.texts(PromptKind::Warning)[0],
              "1 of the 6 documents of the bucket sasl were not in its view and were not read. A document whose "
              "emitted value is above the server's view size limit (1 MB unless the server is set otherwise) is left "
              "out of every view, and a view holds only documents already persisted to disk, so a document written "
              "in the last few seconds may not be in it yet; documents written or deleted while the bucket was read "
              "make a difference too.");
    EXPECT_TRUE(prompt.script.errors().isEmpty());
}

} // namespace
