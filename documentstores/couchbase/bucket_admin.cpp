/*
 * Turns each bucket command into a REST call through the given client and its reply into an
 * outcome with text ready to show. For a new bucket, checkNewBucketForm gives the first complaint,
 * newBucketFields builds the fields and createBucket sends them. createBucket does not run the
 * check itself, so a caller has to do that first. The commands set the cluster URL on the shared
 * client, and that URL stays set after they return. Failures without a more specific text go
 * through statusText.
 */
#include "documentstores/couchbase/bucket_admin.h"

#include "common/core/json_conversion.h"
#include "common/http/couchbase_rest.h"
#include "common/http/http_client.h"

namespace kelvara {

namespace {

// The check and the field list both decide by this test, so a password is demanded exactly when it
// will be sent. Case is ignored: "sasl" counts as well as "Sasl".
bool isSasl(const NewBucketForm &form) { return form.authType.compare(QLatin1String("Sasl"), Qt::CaseInsensitive) == 0; }

// "Error code: 400 Bad Request" and what the server said.
QString statusText(const BucketCommandReply &r)
{
    // With status 0 there is no code to report, so the reply itself is the whole text.
    if (r.status == 0) return r.reply;
    QString text = QStringLiteral("Error code: %1 %2").arg(r.status).arg(r.reason);
    // Status 400, reason "Bad Request" and the body {"_":"Invalid"} give "Error code: 400 Bad
    // Request Invalid". Without a string under "_" the raw reply is appended, unless it is empty
    // or already starts with "Error".
    const Json body = parseJson(r.reply.toStdString());
    if (body.is_object() && body.contains("_") && body["_"].is_string())
        text += QLatin1Char(' ') + QString::fromStdString(body["_"].get<std::string>());
    else if (!r.reply.isEmpty() && !r.reply.startsWith(QLatin1String("Error")))
        text += QLatin1Char(' ') + r.reply;
    return text;
}

// Used for creation only; the other commands compare the status themselves and do not take 202 as
// success.
bool succeeded(const BucketCommandReply &r) { return r.status == 200 || r.status == 202; }

} // namespace

// Stops at the first problem, the name before the passwords. Values are compared trimmed because
// newBucketFields sends them trimmed: a name of blanks counts as missing, and "abc " matches
// "abc".
QString checkNewBucketForm(const NewBucketForm &form)
{
    if (form.name.trimmed().isEmpty()) return QStringLiteral("Bucket name is not specified.");
    if (isSasl(form)) {
        if (form.password.trimmed().isEmpty() || form.repeatPassword.trimmed().isEmpty())
            return QStringLiteral("Please specify bucket password.");
        if (form.password.trimmed() != form.repeatPassword.trimmed()) return QStringLiteral("Passwords do not match.");
    }
    return {};
}

// Flags are sent as "1" or "0" and the two type names in lower case, so "Memcached" becomes
// "memcached".
QList<QPair<QString, QString>> newBucketFields(const NewBucketForm &form)
{
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    QList<QPair<QString, QString>> f{
        {QStringLiteral("name"), form.name.trimmed()},
        {QStringLiteral("bucketType"), form.type.toLower()},
        {QStringLiteral("authType"), form.authType.toLower()},
        {QStringLiteral("flushEnabled"), flag(form.flushEnabled)},
        {QStringLiteral("ramQuotaMB"), QString::number(form.ramQuotaMB)},
        {QStringLiteral("replicaIndex"), flag(form.replicaIndex)},
        {QStringLiteral("replicaNumber"), QString::number(form.replicaNumber)},
        {QStringLiteral("threadsNumber"), QString::number(form.threadsNumber)},
    };
    // Exactly one of the two fields is sent, whatever the form holds for the other.
    if (isSasl(form)) f.append({QStringLiteral("saslPassword"), form.password.trimmed()});
    else f.append({QStringLiteral("proxyPort"), QString::number(form.proxyPort)});
    return f;
}

BucketCommandOutcome createBucket(HttpClient &client, const QString &clusterUrl, const NewBucketForm &form)
{
    client.setUrl(clusterUrl);
    const BucketCommandReply r = createCouchbaseBucket(client, newBucketFields(form));
    // Couchbase accepts a new bucket with 202 and builds it in the background.
    if (succeeded(r)) return {true, QStringLiteral("The bucket ") + form.name.trimmed() + QStringLiteral(" has been created.")};
    const Json body = parseJson(r.reply.toStdString());
    // A body of {"errors":{"name":"taken","ramQuotaMB":[1]}} becomes the lines "name:taken" and
    // "ramQuotaMB:[1]"; values that are not strings are shown as JSON. An empty or missing
    // "errors" object falls through to the status text.
    if (body.is_object() && body.contains("errors") && body["errors"].is_object() && !body["errors"].empty()) {
        QString lines;
        for (auto it = body["errors"].begin(); it != body["errors"].end(); ++it)
            lines += QString::fromStdString(it.key()) + QLatin1Char(':') +
                     (it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(writeJson(*it))) +
                     QLatin1Char('\n');
        return {false, QStringLiteral("Unable to create bucket. Errors: \n") + lines.trimmed()};
    }
    return {false, QStringLiteral("Unable to create bucket. ") + statusText(r)};
}

BucketCommandOutcome flushBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket)
{
    client.setUrl(clusterUrl);
    const BucketCommandReply r = flushCouchbaseBucket(client, bucket);
    // Success means only that the job was submitted; nothing here waits for it to finish.
    if (r.status == 200)
        return {true, QStringLiteral("Flushing job for the bucket ") + bucket +
                          QStringLiteral(" has been submitted. Note that the bucket data might be not removed immediately.")};
    return {false, QStringLiteral("Unable to flush bucket. ") + statusText(r)};
}

BucketCommandOutcome compactBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket)
{
    client.setUrl(clusterUrl);
    const BucketCommandReply r = compactCouchbaseBucket(client, bucket);
    if (r.status == 200)
        return {true, QStringLiteral("Compaction job for the bucket ") + bucket + QStringLiteral(" has been submitted.")};
    return {false, QStringLiteral("Unable to compact bucket. ") + statusText(r)};
}

BucketCommandOutcome dropBucket(HttpClient &client, const QString &clusterUrl, const QString &bucket)
{
    // Trimming and ignoring case apply to this test alone, so " Default " is refused too, while
    // any other name goes to the request as given.
    if (bucket.trimmed().compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
        return {false, QStringLiteral("Unable to drop default bucket.")};
    client.setUrl(clusterUrl);
    const BucketCommandReply r = dropCouchbaseBucket(client, bucket);
    // 404: somebody dropped it already; it is gone either way.
    if (r.status == 200 || r.status == 404)
        return {true, QStringLiteral("The bucket ") + bucket + QStringLiteral(" has been dropped.")};
    return {false, QStringLiteral("Unable to drop bucket. ") + statusText(r)};
}

} // namespace kelvara
