#pragma once
// Bucket administration over the cluster's REST port: the "Create Bucket"
// form, flush, compact and drop, each judged by the HTTP status it gets.
#include <QList>
#include <QPair>
#include <QString>

namespace kelvara {

class HttpClient;

// The rows of the "Create Bucket" form.
struct NewBucketForm {
    QString name;
    QString type = QStringLiteral("Couchbase");   // "Couchbase" or "Memcached"
    QString authType = QStringLiteral("None");    // "None" or "Sasl"
    QString password, repeatPassword;
    bool flushEnabled = false;
    int proxyPort = 20000;
    int ramQuotaMB = 100;
    bool replicaIndex = false;
    int replicaNumber = 1;
    int threadsNumber = 2;
};

// The error box text of a form that cannot be sent; empty when it can.
QString checkNewBucketForm(const NewBucketForm &form);
// The form fields in the order Couchbase's REST interface documents them: a
// "None" bucket gets its proxy port, a "Sasl" bucket its password.
QList<QPair<QString, QString>> newBucketFields(const NewBucketForm &form);

struct BucketCommandOutcome {
    bool ok = false;
    QString message; // the information or error text to show
};

// Each sets the client's URL to clusterUrl first.
BucketCommandOutcome createBucket(HttpClient &client, const QString &clusterUrl, const NewBucketForm &form);
BucketCommandOutcome flushBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket);
BucketCommandOutcome compactBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket);
// "default" (any case) is refused without a request.
BucketCommandOutcome dropBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket);

} // namespace kelvara
