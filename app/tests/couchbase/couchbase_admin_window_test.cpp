// Bucket administration from the window: the "Create Bucket" form (what the
// server receives is read from its log), flush, compact and drop.
#include "app/tests/couchbase/couchbase_window_fixture.h"
#include "app/tests/window_widgets.h"

#include "common/gui/grid_model.h"
#include "documentstores/couchbase/bucket_form_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

using kelvara::testing::button;

// Both tests click through one window against the fixture's Couchbase cluster, while the scripted
// prompt answers the message boxes and keeps their texts. The steps of a test build on each other:
// a bucket made early is selected, compared or dropped later, so their order matters. Clearing the
// script before a step lets the exact lists that follow hold that step's messages alone. Results
// are checked on several sides: the messages, the window's selector and rows, and the server's own
// request log or bucket list.
class CouchbaseWindowAdmin : public ::testing::Test {
protected:
    // The second argument is the number of documents in "shop": the flush test starts from exactly
    // these 5 rows.
    kelvara::testing::CouchbaseWindowFixture fx{{}, 5};
    ScopedScriptedPrompt prompt;
};

TEST_F(CouchbaseWindowAdmin, TheBucketFormCreatesBucketsWithEveryFieldAsTyped)
{
    CouchbaseView *w = fx.openBucket("shop");
    BucketFormPage *form = w->bucketForm();
    QTest::mouseClick(button(w, "bCreateNewBucket"), Qt::LeftButton);
    EXPECT_EQ(w->pages()->currentWidget(), form);
    // The form opens with "None" chosen, so the password is locked and the proxy port counts;
    // "Sasl" below swaps the two.
    EXPECT_TRUE(form->passwordEdit()->isReadOnly());
    EXPECT_EQ(form->proxyPortEdit()->value(), 20000);
    EXPECT_EQ(form->ramEdit()->value(), 100);

    // "None": the bucket gets its own proxy port.
    const int proxy = test::freePort();
    QTest::keyClicks(form->nameEdit(), "plain");
    // The default 20000 may be taken on the machine running the test, so a port known to be free
    // replaces it.
    form->proxyPortEdit()->setValue(proxy);
    QTest::mouseClick(form->applyButton(), Qt::LeftButton);
    // Two messages, in this order: after creating the bucket the window switches to it and loads
    // it, and a new bucket is empty.
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              (QStringList{"The bucket plain has been created.", "No data found in the bucket."}));
    EXPECT_EQ(w->bucket(), "plain");
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
    EXPECT_EQ(w->bucketPort(), proxy);

    // "Sasl": two different passwords are refused before anything is sent.
    prompt.script.clear();
    QTest::mouseClick(button(w, "bCreateNewBucket"), Qt::LeftButton);
    // Key clicks add to what a field already holds, so "name=secured" in the body below also shows
    // that "plain" was not left in front of it.
    QTest::keyClicks(form->nameEdit(), "secured");
    form->typeBox()->setCurrentText("Memcached");
    form->authTypeBox()->setCurrentText("Sasl");
    EXPECT_FALSE(form->passwordEdit()->isReadOnly());
    EXPECT_TRUE(form->proxyPortEdit()->isReadOnly());
    // The characters & = + each have a meaning in a form body, so this password arrives intact
    // only if it is percent-encoded.
    QTest::keyClicks(form->passwordEdit(), "p&w=1+2");
    QTest::keyClicks(form->repeatPasswordEdit(), "other");
    form->flushEnabledBox()->setChecked(true);
    form->ramEdit()->setValue(256);
    form->replicaIndexBox()->setChecked(true);
    form->replicaNumberEdit()->setValue(2);
    form->threadsEdit()->setValue(4);
    // Counted just before the refused click, so the comparison does not depend on how many buckets
    // were created earlier.
    const size_t posted = fx.cluster.bodiesOf("POST /pools/default/buckets").size();
    QTest::mouseClick(form->applyButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Passwords do not match."});
    EXPECT_EQ(fx.cluster.bodiesOf("POST /pools/default/buckets").size(), posted);
    prompt.script.clear();
    // Replaces the whole text; more key clicks would have given "otherp&w=1+2" and a second
    // mismatch.
    form->repeatPasswordEdit()->setText("p&w=1+2");
    QTest::mouseClick(form->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    EXPECT_EQ(w->bucket(), "secured");

    const auto bodies = fx.cluster.bodiesOf("POST /pools/default/buckets");
    ASSERT_EQ(bodies.size(), posted + 1);
    // The accepted "secured" request is last, so "plain" is the one before it. Its replicaNumber=1
    // and threadsNumber=2 are the form's defaults, as the test never set them.
    EXPECT_EQ(bodies[bodies.size() - 2],
              QStringLiteral("name=plain&bucketType=couchbase&authType=none&flushEnabled=0&ramQuotaMB=100&replicaIndex=0"
                             "&replicaNumber=1&threadsNumber=2&proxyPort=%1")
                  .arg(proxy)
                  .toStdString());
    // With "Sasl" the body ends in saslPassword and has no proxyPort: & became %26, = became %3D
    // and + became %2B.
    EXPECT_EQ(bodies.back(), "name=secured&bucketType=memcached&authType=sasl&flushEnabled=1&ramQuotaMB=256&replicaIndex=1"
                             "&replicaNumber=2&threadsNumber=4&saslPassword=p%26w%3D1%2B2");
    // The password works for the data port exactly as typed.
    EXPECT_NO_THROW(fx.cluster.plain("secured", "p&w=1+2")->get("any"));

    // A refused name: the server's reasons, the selector unchanged.
    prompt.script.clear();
    QTest::mouseClick(button(w, "bCreateNewBucket"), Qt::LeftButton);
    QTest::keyClicks(form->nameEdit(), "bad name");
    QTest::mouseClick(form->applyButton(), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Unable to create bucket. Errors: \nname:Bucket name can only contain"))
        << prompt.script.errors()[0].toStdString();
    EXPECT_EQ(w->bucket(), "secured");
    QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(w->pages()->currentWidget(), w->viewPage());
}

TEST_F(CouchbaseWindowAdmin, FlushCompactAndDrop)
{
    CouchbaseView *w = fx.openBucket("shop");
    ASSERT_EQ(w->viewModel()->rowCount(), 5);
    QTest::mouseClick(button(w, "bCompactDB"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to compact bucket shop ?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"Compaction job for the bucket shop has been submitted."});

    prompt.script.clear();
    QTest::mouseClick(button(w, "bClearBucket"), Qt::LeftButton);
    // The list fixes the order too: the emptied bucket is reported before the note that the flush
    // was submitted.
    EXPECT_EQ(prompt.script.texts(PromptKind::Information),
              (QStringList{"No data found in the bucket.",
                           "Flushing job for the bucket shop has been submitted. Note that the bucket data might be not "
                           "removed immediately."}));
    EXPECT_EQ(w->viewModel()->rowCount(), 0);

    // A bucket made without flush: Couchbase refuses, and the window says so.
    NewBucketForm f;
    f.name = "noflush";
    f.proxyPort = test::freePort();
    auto admin = fx.cluster.client();
    ASSERT_TRUE(createBucket(*admin, fx.cluster.clusterUrl(), f).ok);
    // The bucket was created over REST behind the window's back, so the selector needs the entry
    // added by hand.
    w->bucketBox()->addItem("noflush");
    w->selectBucket("noflush");
    prompt.script.clear();
    QTest::mouseClick(button(w, "bClearBucket"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Unable to flush bucket. Error code: 400 Bad Request Flush is disabled for the bucket"});

    prompt.script.clear();
    w->selectBucket("default");
    QTest::mouseClick(button(w, "bDropBucket"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.errors(), QStringList{"Unable to drop default bucket."});
    // The refusal comes before the confirmation, so no question was asked.
    EXPECT_TRUE(prompt.script.texts(PromptKind::Question).isEmpty());

    prompt.script.clear();
    w->selectBucket("noflush");
    QTest::mouseClick(button(w, "bDropBucket"), Qt::LeftButton);
    EXPECT_EQ(prompt.script.texts(PromptKind::Question), QStringList{"Are you sure to drop bucket noflush ?"});
    EXPECT_EQ(prompt.script.texts(PromptKind::Information), QStringList{"The bucket noflush has been dropped."});
    // No other bucket is selected in place of the dropped one, and the grid is emptied with it.
    EXPECT_EQ(w->bucketBox()->currentIndex(), -1);
    EXPECT_EQ(w->bucketBox()->findText("noflush"), -1);
    EXPECT_EQ(w->viewModel()->rowCount(), 0);
    EXPECT_FALSE(listCouchbaseBuckets(*admin).contains("noflush"));

    // Dropped meanwhile by someone else: flushing it is an error (404), never "submitted".
    w->bucketBox()->addItem("noflush");
    w->selectBucket("noflush");
    prompt.script.clear();
    QTest::mouseClick(button(w, "bClearBucket"), Qt::LeftButton);
    ASSERT_EQ(prompt.script.errors().size(), 1);
    EXPECT_TRUE(prompt.script.errors()[0].startsWith("Unable to flush bucket. Error code: 404")) << prompt.script.errors()[0].toStdString();
    EXPECT_TRUE(prompt.script.texts(PromptKind::Information).isEmpty());
}

} // namespace
