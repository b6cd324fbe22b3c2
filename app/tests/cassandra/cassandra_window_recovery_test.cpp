// The Cassandra window after its server misbehaved: a hostile reply is an
// error and the next load works; a server stopped during a post times the
// post out, and the next post from the same window writes every row still
// marked, each once.
#include "tests/peers/thrift/thrift_fault_proxy.h"
#include "app/tests/cassandra/cassandra_window_fixture.h"
#include "tests/support/test_support.h"

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <csignal>
#include <thread>

using namespace kelvara;
using namespace kelvara::testing;
using gui::GridModel;
using Fault = kelvara::test::ThriftFaultProxy::Fault;

namespace {

class CassandraWindowRecovery : public CassandraWindowTest {
protected:
    // loggedWrites() counts lines of this log; without the option the stopper thread below would
    // see no progress and wait out its 60 s.
    std::vector<std::string> peerOptions() const override { return {"--log-writes"}; }

    // Registers a second database that reaches the server through a hostile proxy.
    void throughProxy()
    {
        proxy = std::make_unique<test::ThriftFaultProxy>(peer->port());
        // Replaces the fixture's db, so node() and open() now go through the proxy, while reader()
        // and rowsOf() still talk to the server directly.
        db = main->tree().addDatabase(QStringLiteral("Through a proxy"), QStringLiteral("Cassandra"),
                                      cassandraConfig(proxy->port()));
        ASSERT_TRUE(main->connectDatabase(db)) << prompt.script.errors().join("\n").toStdString();
    }

    // Outlives the window's connections through it, since TearDown destroys the main window before
    // the fixture's members go.
    std::unique_ptr<test::ThriftFaultProxy> proxy;
};

TEST_P(CassandraWindowRecovery, AHostileReplyIsAnErrorAndTheNextLoadOfTheSameWindowWorks)
{
    throughProxy();
    CassandraView *w = open("shop", "items", 100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewModel()->rowCount(), 100);
    for (Fault f : {Fault::HugeList, Fault::HugeString, Fault::GarbageAfterFrame}) {
        prompt.script.clear();
        // Reset for each fault, so the bound checked below covers this one refresh and not the
        // loads before it.
        test::resetPeakMemory();
        proxy->arm(f);
        QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
        // Without this check a refresh that never met the fault could be mistaken for one that
        // handled it.
        EXPECT_TRUE(proxy->fired());
        ASSERT_EQ(prompt.script.errors().size(), 1);
        // Either wording will do: the reply may be refused as malformed or as larger than the
        // client's limits.
        EXPECT_TRUE(prompt.script.errors()[0].contains("the stream is corrupt") ||
                    prompt.script.errors()[0].contains("this client accepts"))
            << prompt.script.errors()[0].toStdString();
        EXPECT_LT(test::peakMemoryMb(), 512);
        EXPECT_TRUE(w->isEnabled());

        prompt.script.clear();
        // No fault is armed anew, so this refresh must succeed in the same window and bring back
        // the full 100 rows.
        QTest::mouseClick(button(w, "bRefresh"), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
        EXPECT_EQ(w->viewModel()->rowCount(), 100);
        EXPECT_EQ(w->statusText(), "View Data :: 100 of 100 rows loaded.");
    }
}

TEST_P(CassandraWindowRecovery, AServerStoppedDuringAPostIsTimedOutAndTheNextPostWritesTheRest)
{
    CassandraView *w = open("shop", "items", 10);
    ASSERT_NE(w, nullptr);
    // Changes the deadline alone and keeps the other limits. At 2 s it is shorter than the 3 s
    // pause below, so the pending call expires while the server is still stopped.
    thrift::ThriftLimits limits = w->connection().limits();
    limits.callDeadline = std::chrono::seconds(2);
    w->connection().setLimits(limits);
    GridModel *m = w->viewModel();
    const int id = gui::getColIndexByName(*m, "id"), name = gui::getColIndexByName(*m, "name");
    // Ids 1000 to 1499 cannot collide with the fixture's 0 to 249, so each insert adds a row.
    for (int i = 0; i < 500; ++i) {
        gui::GridRow *r = m->addInsertedRow(false);
        m->setValue(r, id, QString::number(1000 + i));
        m->setValue(r, name, QStringLiteral("posted %1").arg(i));
    }
    ASSERT_TRUE(button(w, "bPostChanges")->isEnabled());

    // The server stops once the post is under way and goes on 3 s later.
    const int before = loggedWrites(*peer);
    // Atomic because the stopper thread writes them while the test thread is busy with the post.
    std::atomic<bool> stopped{false};
    std::atomic<int> writtenWhenStopped{0};
    std::thread stopper([&] {
        // Waits for 20 writes beyond the count before the post, so some rows are already stored
        // when the server stops. The 60 s cap ends the loop if the post never gets that far.
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (loggedWrites(*peer) < before + 20 && std::chrono::steady_clock::now() < give) std::this_thread::yield();
        EXPECT_TRUE(test::stopProcess(peer->pid()));
        stopped = true;
        // Read once the server is stopped: the post may end between a reading before the stop and the stop.
        writtenWhenStopped = loggedWrites(*peer) - before;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(peer->pid(), SIGCONT);
    });
    // The stopper must already be running, because the click returns only when the post has ended.
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    // Joined before any ASSERT can leave the test: destroying a joinable std::thread would
    // terminate the program. It also guarantees that the server has been told to continue before
    // the second post.
    stopper.join();
    ASSERT_TRUE(stopped);
    // With all 500 rows written before the stop there would be nothing left to time out or to post
    // again.
    ASSERT_LT(writtenWhenStopped, 500) << "the post ended before the server could be stopped";
    ASSERT_EQ(prompt.script.errors().size(), 1);
    const QString error = prompt.script.errors()[0];
    EXPECT_TRUE(error.contains("did not answer within 2 seconds")) << error.toStdString();
    // After a timeout the client cannot know whether the last row arrived, so the message has to
    // say so and the row stays marked.
    EXPECT_TRUE(error.contains("may have written this row")) << error.toStdString();
    EXPECT_TRUE(button(w, "bPostChanges")->isEnabled());
    EXPECT_TRUE(w->isEnabled());

    prompt.script.clear();
    // Writes the uncertain row again if need be; an insert with the same primary key overwrites in
    // Cassandra, so this adds no second copy.
    QTest::mouseClick(button(w, "bPostChanges"), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("\n").toStdString();
    EXPECT_FALSE(button(w, "bPostChanges")->isEnabled());
    int marked = 0;
    // A non-empty row status means the row is still waiting to be posted.
    for (int r = 0; r < m->rowCount(); ++r) marked += m->rowStatus(m->rowOfView(r)).isEmpty() ? 0 : 1;
    EXPECT_EQ(marked, 0);
    const QStringList rows = rowsOf("items");
    // 250 rows from the fixture plus 500 posted ones; a lost row would lower the total.
    EXPECT_EQ(rows.size(), 750);
    // For i = 7 this looks for "id=1007|name=posted 7|price=null|tags=null"; price and tags are
    // null because the inserted rows never set them.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(rows.contains(QStringLiteral("id=%1|name=posted %2|price=null|tags=null").arg(1000 + i).arg(i))) << i;
}

KELVARA_BOTH_GENERATIONS(CassandraWindowRecovery);

} // namespace
