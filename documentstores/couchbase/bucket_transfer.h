#pragma once
// Moving whole sets of documents: a JSON document file into a bucket, a bucket
// into a JSON document file, and a bucket into a bucket of another (or the
// same) cluster.  Each goes document by document with a progress callback,
// and never leaves a document out without saying which and why.
#include "documentstores/couchbase/view_pages.h"
#include "common/couchbase/couchbase_store.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kelvara {

class BucketWriter;

// Rows a bulk read asks for at a time.
inline constexpr int kBulkPageSize = 1000;

struct BucketTransferResult {
    qint64 written = 0;       // documents stored, exported or copied
    qint64 skipped = 0;       // documents left out, each named in skippedNames (the first ones)
    QStringList skippedNames; // "<where>: <why>"
    qint64 empty = 0;         // exported documents that had none of the chosen attributes
    bool cancelled = false;
    bool nothing = false;     // the source had no documents: nothing was done
    QString error;            // what stopped it
    qint64 rowsRead = 0;      // rows of the bucket's view read (an export or a copy)
    // A read of a whole bucket that got fewer rows from its view than the bucket's
    // item count: how many were not in the view and why (couchbaseViewShortfall).
    QString notInView;
    bool complete() const { return error.isEmpty() && !cancelled && skipped == 0 && notInView.isEmpty(); }
};

// Puts a document's key into it as "id", the way exports carry keys; a stored
// "id" of the same text (7 for the key "7") is kept as it is.
void putKeyAsId(Json &document, const Json &key);

// imported so far, percent of the file read; false cancels.
using ImportProgress = std::function<bool(qint64 imported, int percent)>;

// Stores every object of a JSON document file (or of a JSON array of objects)
// under its "id" (a string, or a number written as text) with set.  An object
// whose "id" is missing or of another kind is skipped and named; a broken
// object or a document the bucket refuses stops the import there.
// Objects are read and stored through call in short runs (a tenth of a
// second), progress asked between them.
BucketTransferResult importJsonFileToBucket(const QString &path, BucketWriter &writer,
                                            const ImportProgress &progress = {},
                                            const CouchbaseStoreOptions &options = {}, const CallRunner &call = {});
// "<n> objects have been imported to the bucket <b>", after the reason it stopped
// and followed by what was skipped.
QString importClosingMessage(const BucketTransferResult &r, const QString &bucket);

struct BucketExport {
    QString bucket;
    QString path;
    qint64 limit = 0;                       // documents; 0 for all
    std::optional<QStringList> attributes;  // the top-level names kept; none keeps all
    int pageSize = kBulkPageSize;
};
// Writes the bucket's documents (read again from the server, the default map
// function) to a JSON document file, each with its key as "id" (a stored "id"
// of the same text is kept as it is).  Values are written exactly as stored.
// A whole bucket (no limit) read to its end with fewer rows than its item
// count (read first) sets notInView.
BucketTransferResult exportBucketToJson(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                        const BucketExport &exp, const RowProgress &progress = {},
                                        const CallRunner &call = {});
QString exportClosingMessage(const BucketTransferResult &r, const QString &bucket, const QString &path);

struct BucketCopy {
    QString bucket;             // the source bucket
    QStringList dropped;        // attributes not copied (any case)
    int pageSize = kBulkPageSize;
};
// Copies every document of the source bucket (client, clusterUrl, viewUrl)
// into the target's bucket through writer (set, with retries), without the
// dropped attributes.  A document the target refuses stops the copy there.
// Fewer rows than the source's item count (read first) sets notInView.
// A page's documents are stored through call in short runs, progress asked
// between them.
BucketTransferResult copyBucket(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                const BucketCopy &copy, BucketWriter &writer, const RowProgress &progress = {},
                                const CouchbaseStoreOptions &options = {}, const CallRunner &call = {});
QString copyClosingMessage(const BucketTransferResult &r, const QString &targetBucket);

// The attributes of the bucket's first document, except "key" (any case), for
// the copy page; nothing with *error set when the bucket cannot be read.
QStringList copyAttributeNames(HttpClient &client, const QString &viewUrl, const QString &bucket, QString *error,
                               const CallRunner &call = {});

} // namespace kelvara
