// Bucket administration: the form's checks, what the server receives, and
// how each status is reported.
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/bucket_admin.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// Tests the form's check by itself, then runs create, flush, compact and drop against one test
// cluster that the fixture's tests share. Calls go out through the test's own HTTP client, and the
// outcome is compared with the expected text. What reached the server is read back from the bodies
// and log the cluster records, or from the bucket's details. A bucket stays on the cluster until
// it is dropped, so a new one needs a name and proxy port not in use.
TEST(NewBucketFormChecks, RefusedFormsSendNothing)
{
    NewBucketForm f;
    EXPECT_EQ(checkNewBucketForm(f), "Bucket name is not specified.");
    f.name = "  ";
    EXPECT_EQ(checkNewBucketForm(f), "Bucket name is not specified.");
    f.name = "b";
    EXPECT_EQ(checkNewBucketForm(f), "");
    f.authType = "Sasl";
    EXPECT_EQ(checkNewBucketForm(f), "Please specify bucket password.");
    f.password = "one";
    f.repeatPassword = "two";
    EXPECT_EQ(checkNewBucketForm(f), "Passwords do not match.");
    // The comparison ignores outer blanks: " one " and "one" count as the same password.
    f.repeatPassword = " one ";
    EXPECT_EQ(checkNewBucketForm(f), "");
}

class BucketAdmin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new test::CouchbaseCluster; }
    static void TearDownTestSuite() { delete cluster; }
    static test::CouchbaseCluster *cluster;
    // Initialized when the fixture object is built, once per test and after SetUpTestSuite, so
    // cluster already points to a running cluster here.
    std::unique_ptr<HttpClient> client = cluster->client();
    const QString url = cluster->clusterUrl();
};
test::CouchbaseCluster *BucketAdmin::cluster = nullptr;

TEST_F(BucketAdmin, CreateSendsTheFormEncodedAsTyped)
{
    NewBucketForm none;
    // The outer blanks must go before the name is sent: the message and the body below both have
    // plain.
    none.name = " plain ";
    none.proxyPort = test::freePort();
    BucketCommandOutcome o = createBucket(*client, url, none);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, "The bucket plain has been created.");

    NewBucketForm sasl;
    sasl.name = "secured";
    sasl.type = "Memcached";
    sasl.authType = "Sasl";
    // Holds &, = and +, which have a meaning in a form body. Unescaped, the & would end the
    // password after p and the + would be read as a blank.
    sasl.password = sasl.repeatPassword = "p&w=1+2";
    sasl.flushEnabled = true;
    sasl.ramQuotaMB = 256;
    sasl.replicaIndex = true;
    sasl.replicaNumber = 2;
    sasl.threadsNumber = 4;
    ASSERT_TRUE(createBucket(*client, url, sasl).ok);

    // Bodies of earlier creations would be in this list too, so the two just sent are taken from
    // its end. The size is checked first because size() - 2 is unsigned and would wrap below 2.
    const auto bodies = cluster->bodiesOf("POST /pools/default/buckets");
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[bodies.size() - 2],
              QStringLiteral("name=plain&bucketType=couchbase&authType=none&flushEnabled=0&ramQuotaMB=100&replicaIndex=0"
                             "&replicaNumber=1&threadsNumber=2&proxyPort=%1")
                  .arg(none.proxyPort)
                  .toStdString());
    // With SASL the body ends in saslPassword and has no proxyPort; without authentication it is
    // the other way round.
    EXPECT_EQ(bodies.back(), "name=secured&bucketType=memcached&authType=sasl&flushEnabled=1&ramQuotaMB=256&replicaIndex=1"
                             "&replicaNumber=2&threadsNumber=4&saslPassword=p%26w%3D1%2B2");
    // The password reached the server as typed.
    EXPECT_FALSE(getCouchbaseBucketInfo(*client, "secured").knownEmptyPassword);
    const QString details = restGet(*client, "/pools/default/buckets/secured");
    EXPECT_TRUE(details.contains("\"saslPassword\":\"p&w=1+2\"")) << details.toStdString();
    EXPECT_EQ(getCouchbaseBucketInfo(*client, "plain").port(), none.proxyPort);
}

TEST_F(BucketAdmin, RefusedCreationsGiveTheServersReasons)
{
    NewBucketForm f;
    f.name = "bad name!";
    f.proxyPort = cluster->proxyPort();  // taken by "proxied"
    const BucketCommandOutcome o = createBucket(*client, url, f);
    EXPECT_FALSE(o.ok);
    // Name and port are both refused, and each reason gets its own line with the field in front.
    EXPECT_EQ(o.message, "Unable to create bucket. Errors: \n"
                         "name:Bucket name can only contain characters in range A-Z, a-z, 0-9 as well as underscore, "
                         "period, dash & percent. Consult the documentation.\n"
                         "proxyPort:port is already in use");
}

TEST_F(BucketAdmin, FlushCompactAndDropReportEveryStatus)
{
    NewBucketForm f;
    f.name = "flushless";
    f.proxyPort = test::freePort();
    ASSERT_TRUE(createBucket(*client, url, f).ok);

    BucketCommandOutcome o = flushBucket(*client, url, "flushless");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "Unable to flush bucket. Error code: 400 Bad Request Flush is disabled for the bucket");
    o = flushBucket(*client, url, "sasl");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, "Flushing job for the bucket sasl has been submitted. Note that the bucket data might be not "
                         "removed immediately.");
    o = compactBucket(*client, url, "sasl");
    EXPECT_EQ(o.message, "Compaction job for the bucket sasl has been submitted.");

    // The capital D shows that case does not matter to this refusal. It is made before any
    // request: the log check at the end finds no DELETE for this name.
    o = dropBucket(*client, url, "Default");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "Unable to drop default bucket.");
    o = dropBucket(*client, url, "flushless");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, "The bucket flushless has been dropped.");
    // A flush that finds no bucket (404) is an error, never "submitted".
    o = flushBucket(*client, url, "flushless");
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.message.startsWith("Unable to flush bucket. Error code: 404")) << o.message.toStdString();
    o = compactBucket(*client, url, "flushless");
    EXPECT_TRUE(o.message.startsWith("Unable to compact bucket. Error code: 404")) << o.message.toStdString();
    EXPECT_FALSE(listCouchbaseBuckets(*client).contains("flushless"));
    EXPECT_EQ(cluster->log().find("DELETE /pools/default/buckets/Default"), std::string::npos);
}

} // namespace
