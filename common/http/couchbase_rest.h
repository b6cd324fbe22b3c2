#pragma once
// Couchbase over REST: map queries through the bucket's temporary view, the
// bucket probe, item counts, proxy ports, and the client factory.
#include "common/http/http_client.h"

#include <QString>
#include <memory>

namespace kelvara {

// "/pools/default/buckets/" + the bucket's name encoded as one segment (restSegment).
QString couchbaseBucketPath(const QString &bucket);

// "function(doc) { emit(doc._id, doc); }"
QString getDefaultMapFunction();

// Stores the map function as the bucket's view "_design/_temp_view" (twice,
// so the second store confirms the first) and queries it with the extra query
// text, "stale=false" and, with limit > 0, "limit=&skip=" (skip advances by
// limit); with limit <= 0 skip becomes 0.  The client's URL must be the view
// URL.  timeoutSeconds is accepted but not applied: the client's own time-out
// bounds every request, so the 2 seconds of the bucket check cannot cut a slow
// index build short.
QString queryCouchbase(HttpClient &client, const QString &bucket, const QString &extraQuery,
                       const QString &mapFunction, int limit, int timeoutSeconds, int &skip, bool showErrors);

// A one-row query of the bucket's temporary view ("default" when no name).
bool checkCouchbaseBucket(HttpClient &client, const QString &bucket, QString &errorText, bool showErrors = true);

// The number after "limit=" in the query text when it is above 0, without a
// request; otherwise the bucket's basicStats.itemCount (client URL: the
// cluster URL).  Throws RestError with the whole reply on an error reply.
double getCouchbaseItemCount(HttpClient &client, const QString &bucket, const QString &query);

// The bucket's "proxyPort", 11211 when it is 0 or absent.  Throws RestError.
int getBucketProxyPort(HttpClient &client, const QString &bucket);

// Makes a client from a connection configuration (password already
// decrypted) and tests the "default" bucket's view and "/pools".  On success
// the client's URL is the cluster URL.  clusterUrl and viewUrl are set from
// the configuration whenever it could be read.
std::unique_ptr<HttpClient> createCouchbaseClient(const QString &connConfig, QString &clusterUrl,
                                                  QString &viewUrl, bool showMessages);

} // namespace kelvara
