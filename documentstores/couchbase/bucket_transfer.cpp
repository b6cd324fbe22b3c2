/*
 * Moves documents between JSON files and buckets: import reads a file into a BucketWriter, export
 * pages through a view into a file, and copy pages through a view into a BucketWriter. Each
 * transfer fills one BucketTransferResult with counts, skipped names and the reason it stopped,
 * and the matching closing message turns that into text. Export and copy share BucketPages, whose
 * total() must run before next() and whose tellNotInView() belongs after the last page. Requests
 * run through the CallRunner, and progress callbacks come between calls and can cancel by
 * returning false.
 */
#include "documentstores/couchbase/bucket_transfer.h"

#include "common/core/document_file.h"
#include "common/core/json_import_reader.h"
#include "common/http/couchbase_rest.h"
#include "common/http/http_client.h"
#include "common/http/rest.h"
#include "documentstores/couchbase/bucket_writer.h"

#include <chrono>
#include <functional>

namespace kelvara {

namespace {

// Limits the names kept for the closing message, so a large transfer with many unusable rows does
// not fill the message box.
constexpr int kNamedSkips = 20;

// The count goes on rising after the list of names is full, and skippedLines relies on that
// difference.
void skip(BucketTransferResult &r, const QString &what)
{
    ++r.skipped;
    if (r.skippedNames.size() < kNamedSkips) r.skippedNames << what;
}

QString skippedLines(const BucketTransferResult &r, const QString &verb)
{
    if (r.skipped == 0) return {};
    QString text = QStringLiteral("\n%1 documents were not %2:").arg(r.skipped).arg(verb);
    for (const QString &n : r.skippedNames) text += QStringLiteral("\n  ") + n;
    // With 25 skipped documents the message gives the count 25, lists 20 names and ends with "..."
    // for the other five.
    if (r.skipped > r.skippedNames.size()) text += QStringLiteral("\n  ...");
    return text;
}

// How far the read of the view had come when it stopped.
QString afterRowsRead(const BucketTransferResult &r)
{
    return r.rowsRead > 0 ? QStringLiteral(", after %1 rows of the view").arg(r.rowsRead) : QString();
}

QString notInViewLine(const BucketTransferResult &r) { return r.notInView.isEmpty() ? QString() : QLatin1Char('\n') + r.notInView; }

// A document key from a JSON "id": a string as it is, a number as its JSON text.
std::optional<QString> keyOf(const Json &id)
{
    // The string "7" and the number 7 both give the key 7. Null, booleans, arrays and objects give
    // no key, and the caller decides what to do then.
    if (id.is_string()) return QString::fromStdString(id.get<std::string>());
    if (isJsonNumber(id)) return QString::fromStdString(writeJson(id));
    return std::nullopt;
}

QString rowKeyText(const Json &row)
{
    // For messages only: a missing id gives empty text, and an id that cannot be a key is shown as
    // its JSON, such as null.
    const auto id = row.find("id");
    if (id == row.end()) return {};
    return keyOf(*id).value_or(QString::fromStdString(writeJson(*id)));
}

// Deletes attributes of these names in any case (the last of each, like deleteJsonField, until none is left).
void dropAttributes(Json &doc, const QStringList &names)
{
    // The inner loop has an empty body because deleteJsonField does the work in the condition; its
    // false result moves on to the next name.
    for (const QString &n : names)
        while (deleteJsonField(doc, n.toStdString())) {
        }
}

} // namespace

namespace {

// How long one call of a bulk write runs before the window shows progress again.
constexpr auto kWriteSlice = std::chrono::milliseconds(100);

// The documents of a bucket through the default map function, page by page.
class BucketPages {
public:
    // The count is asked of clusterUrl, while the pager is given viewUrl for the rows.
    BucketPages(HttpClient &client, const QString &clusterUrl, const QString &viewUrl, const QString &bucket,
                int pageSize, const CallRunner &call)
        : client_(client), clusterUrl_(clusterUrl), bucket_(bucket), call_(call),
          pager_(client, viewUrl, bucket, getDefaultMapFunction(), QString(), pageSize)
    {
    }
    // The bucket's item count, or limit when that is above 0; 0 sets r.nothing,
    // a failure r.error.
    qint64 total(qint64 limit, BucketTransferResult &r)
    {
        try {
            // The call captures members by reference, so it must have finished by the time runCall
            // returns. The catch below also counts on runCall passing a RestError on to this
            // thread of control.
            runCall(call_, [&] {
                client_.setUrl(clusterUrl_);
                itemCount_ = qint64(getCouchbaseItemCount(client_, bucket_, QString()));
            });
        } catch (const RestError &e) {
            r.error = e.message();
            return 0;
        }
        // Keeps an empty bucket apart from a failed request: both return 0, but only the first
        // sets r.nothing and only the second sets r.error.
        if (itemCount_ <= 0) r.nothing = true;
        // A bucket of 80 items gives 80 without a limit and 50 with a limit of 50. An empty bucket
        // gives 0 even with a limit, so callers can stop on a total of 0 or less.
        return limit > 0 && itemCount_ > 0 ? limit : itemCount_;
    }
    // The next page's rows; false at the end, and with r.error on a failure.
    bool next(Json &rows, BucketTransferResult &r)
    {
        CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
        runCall(call_, [&] { status = pager_.next(rows); });
        if (status == CouchbaseViewPager::Status::Error) r.error = pager_.error();
        // Copied after a failure too, so the closing message can say how many rows came before it.
        r.rowsRead = pager_.rowsRead();
        // True only when the view itself reported its end. After an error, a cancel or an early
        // stop it stays false, and tellNotInView then adds nothing, since unread rows are not
        // missing ones.
        ended_ = status == CouchbaseViewPager::Status::End;
        return status == CouchbaseViewPager::Status::Rows;
    }
    // Once the view was read to its end: the documents of the bucket it did not give.
    void tellNotInView(BucketTransferResult &r) const
    {
        if (ended_) r.notInView = couchbaseViewShortfall(pager_.rowsRead(), itemCount_, bucket_);
    }

private:
    HttpClient &client_;
    QString clusterUrl_, bucket_;
    // Held by reference, as is the client, so both must outlive this object.
    const CallRunner &call_;
    CouchbaseViewPager pager_;
    qint64 itemCount_ = 0;
    bool ended_ = false;
};

// The row's document: its "value" when that is an object; otherwise it is skipped and named.
Json *rowDocument(Json &row, BucketTransferResult &r)
{
    auto value = row.find("value");
    // The pointer leads into the caller's row. Changes made through it alter the page, and it is
    // valid only while that page is kept.
    if (value != row.end() && value->is_object()) return &*value;
    skip(r, QStringLiteral("key %1: the document is no JSON object").arg(rowKeyText(row)));
    return nullptr;
}

Json rowId(const Json &row)
{
    // A row without an id gives a null value, which is not a usable key.
    const auto id = row.find("id");
    return id == row.end() ? Json() : *id;
}

} // namespace

void putKeyAsId(Json &document, const Json &key)
{
    const auto own = document.find("id");
    // Ids are compared as keys, not as JSON: a document holding the number 7 under the key "7"
    // keeps its number, while a missing or different id is replaced.
    if (own == document.end() || keyOf(*own) != keyOf(key)) document["id"] = key;
}

// ---- import ----------------------------------------------------------------------------

BucketTransferResult importJsonFileToBucket(const QString &path, BucketWriter &writer, const ImportProgress &progress,
                                            const CouchbaseStoreOptions &options, const CallRunner &call)
{
    BucketTransferResult r;
    JsonImportReader source(path);
    // Numbers go to the bucket with the digits the file gives them.
    source.setNumbers(JsonNumbers::Exact);
    if (!source.open()) {
        r.error = source.errorMessage();
        return r;
    }
    // Set inside the call below, where a return leaves only the lambda; this flag is what ends the
    // outer loop.
    bool ended = false;
    qint64 number = 0;
    while (!ended) {
        // Objects are read and stored in short calls, progress shown between them.
        try {
            runCall(call, [&] {
                const auto start = std::chrono::steady_clock::now();
                Json object;
                // The clock is read between objects, so a slow store can overrun the slice but is
                // not interrupted by it.
                while (std::chrono::steady_clock::now() - start < kWriteSlice) {
                    // Counted before the read, so messages number the objects from 1 and a parse
                    // error names the object that failed.
                    ++number;
                    const JsonDocumentReader::Status status = source.next(object);
                    if (status == JsonDocumentReader::Status::End) {
                        ended = true;
                        return;
                    }
                    if (status == JsonDocumentReader::Status::Error) {
                        r.error = source.errorMessage() + QStringLiteral("\nObject %1 of the file.").arg(number);
                        ended = true;
                        return;
                    }
                    const auto id = object.find("id");
                    const std::optional<QString> key = id == object.end() ? std::nullopt : keyOf(*id);
                    // An object without a usable key is skipped and the import goes on; a read or
                    // store error ends it.
                    if (!key) {
                        skip(r, QStringLiteral("object %1: its \"id\" is %2")
                                    .arg(number)
                                    .arg(id == object.end() ? QStringLiteral("missing")
                                                            : QStringLiteral("neither a string nor a number")));
                        continue;
                    }
                    try {
                        // The object is stored whole, with its "id" still inside, and counted only
                        // once store() has returned.
                        writer.store(*key, QString::fromStdString(writeJson(object)), options);
                        ++r.written;
                    } catch (const CouchbaseStoreCancelled &) {
                        r.cancelled = true;
                        ended = true;
                        return;
                    } catch (const CouchbaseStoreError &e) {
                        r.error = QStringLiteral("Object %1 of the file, key %2: ").arg(number).arg(*key) + e.message();
                        ended = true;
                        return;
                    }
                }
            });
        } catch (const std::exception &e) {
            // Catches whatever else leaves the slice. Objects stored before it remain counted in
            // r.written.
            r.error = QString::fromUtf8(e.what());
            break;
        }
        if (ended) break;
        // Reached only while the file has more to read, so a cancel here stops between two
        // objects.
        if (progress && !progress(r.written, source.percent())) {
            r.cancelled = true;
            break;
        }
    }
    // The final call reports 100 after an error as well as after a full read; its answer is
    // ignored because nothing is left to cancel.
    if (progress && !r.cancelled) progress(r.written, 100);
    return r;
}

QString importClosingMessage(const BucketTransferResult &r, const QString &bucket)
{
    QString text;
    // An error takes precedence over a cancel. The count follows in either case, since objects
    // stored before the stop stay in the bucket.
    if (!r.error.isEmpty()) text = r.error + QStringLiteral("\nThe import stopped there.\n");
    else if (r.cancelled) text = QStringLiteral("The import was cancelled.\n");
    text += QStringLiteral("%1 objects have been imported to the bucket %2").arg(r.written).arg(bucket);
    return text + skippedLines(r, QStringLiteral("imported"));
}

// ---- export ----------------------------------------------------------------------------

BucketTransferResult exportBucketToJson(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                        const BucketExport &exp, const RowProgress &progress, const CallRunner &call)
{
    BucketTransferResult r;
    BucketPages pages(client, clusterUrl, viewUrl, exp.bucket, exp.pageSize, call);
    const qint64 total = pages.total(exp.limit, r);
    // Covers both an empty bucket and a failed count, before the file is touched.
    if (total <= 0) return r;
    JsonDocumentWriter file(exp.path.trimmed());
    bool opened = false;
    qint64 handled = 0;
    Json rows;
    // Handles one row and returns false only when r.error is set. Skipped and emptied documents
    // return true, so the export continues past them.
    auto write = [&](Json &row) {
        Json *doc = rowDocument(row, r);
        if (!doc) return true;
        // The file is made only once there is something to export.
        if (!opened && !(opened = file.open())) {
            r.error = file.errorMessage();
            return false;
        }
        // Comes before the attribute filter, so the key is treated like any other attribute and is
        // written only if "id" was chosen.
        putKeyAsId(*doc, rowId(row));
        if (exp.attributes)
            for (auto it = doc->begin(); it != doc->end();) {
                // Names are matched with exact case. erase() already returns the next element, so
                // only the kept branch advances the iterator.
                if (exp.attributes->contains(QString::fromStdString(it.key()))) ++it;
                else it = doc->erase(it);
            }
        // With the key just put in, a document can be empty only because the filter removed
        // everything; it is counted apart from the skipped ones.
        if (doc->empty()) {
            ++r.empty;
            return true;
        }
        if (!file.writeJson(*doc)) {
            r.error = file.errorMessage();
            return false;
        }
        ++r.written;
        return true;
    };
    while (pages.next(rows, r)) {
        for (Json &row : rows) {
            // Counts rows, not written documents: with a limit of 10 and two rows skipped, eight
            // documents at most reach the file.
            ++handled;
            if (!write(row)) break;
            // The larger of the two numbers is passed as the total, so a bucket that grows during
            // the export does not push progress past 100 percent.
            if (progress && !progress(handled, std::max(total, handled))) {
                r.cancelled = true;
                break;
            }
            if (exp.limit > 0 && handled >= exp.limit) break;
        }
        // Repeats the inner loop's stop conditions, because a break there leaves only the current
        // page. With a limit of 150 and pages of 100, the export ends at row 50 of the second
        // page.
        if (!r.error.isEmpty() || r.cancelled || (exp.limit > 0 && handled >= exp.limit)) break;
    }
    // With a limit the view is left unread on purpose, so a shortfall would mean nothing.
    if (exp.limit <= 0) pages.tellNotInView(r);
    file.close();
    return r;
}

QString exportClosingMessage(const BucketTransferResult &r, const QString &bucket, const QString &path)
{
    if (r.nothing)
        return QStringLiteral("There is nothing to export because no documents loaded from the bucket ") + bucket;
    QString text;
    // The number of rows read can exceed the number written, since rows may be skipped or left
    // empty.
    if (!r.error.isEmpty()) text = r.error + QStringLiteral("\nThe export stopped there") + afterRowsRead(r) + QStringLiteral(".\n");
    else if (r.cancelled) text = QStringLiteral("The export was cancelled.\n");
    text += QStringLiteral("%1 documents of the bucket %2 have been exported to the file %3").arg(r.written).arg(bucket).arg(path);
    if (r.empty > 0)
        text += QStringLiteral("\n%1 documents had none of the chosen attributes and were not written.").arg(r.empty);
    return text + skippedLines(r, QStringLiteral("exported")) + notInViewLine(r);
}

// ---- copy ------------------------------------------------------------------------------

BucketTransferResult copyBucket(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                const BucketCopy &copy, BucketWriter &writer, const RowProgress &progress,
                                const CouchbaseStoreOptions &options, const CallRunner &call)
{
    BucketTransferResult r;
    BucketPages pages(client, clusterUrl, viewUrl, copy.bucket, copy.pageSize, call);
    // A copy has no limit, so 0 asks for the bucket's full item count.
    const qint64 total = pages.total(0, r);
    if (total <= 0) return r;
    qint64 handled = 0;
    Json rows;
    while (pages.next(rows, r)) {
        // Lives outside the slices, so each call resumes at the row where the previous one ran out
        // of time.
        std::size_t at = 0;
        bool stop = false;
        while (at < rows.size() && !stop) {
            // The page's documents are stored in short calls, progress shown between them.
            QString key;
            // The key is declared outside the call so that the handler below can name the document
            // whose store failed.
            try {
                runCall(call, [&] {
                    const auto start = std::chrono::steady_clock::now();
                    for (; at < rows.size() && std::chrono::steady_clock::now() - start < kWriteSlice; ++at) {
                        Json &row = rows[at];
                        ++handled;
                        Json *doc = rowDocument(row, r);
                        // Still advances to the next row, as the step is in the loop header; the
                        // skipped row counts as handled but not as written.
                        if (!doc) continue;
                        dropAttributes(*doc, copy.dropped);
                        const Json id = rowId(row);
                        // An id that is neither string nor number is not skipped here but used as
                        // its JSON text. The import, by contrast, skips such objects.
                        key = keyOf(id).value_or(QString::fromStdString(writeJson(id)));
                        writer.store(key, QString::fromStdString(writeJson(*doc)), options);
                        ++r.written;
                    }
                });
            } catch (const CouchbaseStoreCancelled &) {
                r.cancelled = true;
                stop = true;
            } catch (const CouchbaseStoreError &e) {
                r.error = QStringLiteral("Key %1: ").arg(key) + e.message();
                stop = true;
            }
            // Left out after an error or a cancel, so the callback is not asked again once the
            // copy has stopped.
            if (!stop && progress && !progress(handled, std::max(total, handled))) {
                r.cancelled = true;
                stop = true;
            }
        }
        if (stop) break;
    }
    // Safe to call on every way out, because it adds text only if the view was read to its end.
    pages.tellNotInView(r);
    return r;
}

QString copyClosingMessage(const BucketTransferResult &r, const QString &targetBucket)
{
    // Only an empty source bucket gets this text; a failed count leaves r.nothing unset and is
    // reported as an error below.
    if (r.nothing) return QStringLiteral("No data to copy");
    QString text;
    if (!r.error.isEmpty()) text = r.error + QStringLiteral("\nThe copy stopped there") + afterRowsRead(r) + QStringLiteral(".\n");
    else if (r.cancelled) text = QStringLiteral("The copy was cancelled.\n");
    text += QStringLiteral("%1 objects have been copied to the bucket %2").arg(r.written).arg(targetBucket);
    return text + skippedLines(r, QStringLiteral("copied")) + notInViewLine(r);
}

QStringList copyAttributeNames(HttpClient &client, const QString &viewUrl, const QString &bucket, QString *error,
                               const CallRunner &call)
{
    // A page size of 1 fetches a single document, so the names are those of the first one and
    // attributes found only in later documents do not appear.
    CouchbaseViewPager pager(client, viewUrl, bucket, getDefaultMapFunction(), QString(), 1);
    Json rows;
    QStringList names;
    CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
    runCall(call, [&] { status = pager.next(rows); });
    if (status == CouchbaseViewPager::Status::Error) {
        // The caller may pass null for error; the list is then empty just as for a bucket without
        // documents.
        if (error) *error = pager.error();
        return names;
    }
    if (!rows.empty() && rows[0].contains("value") && rows[0]["value"].is_object())
        for (auto it = rows[0]["value"].begin(); it != rows[0]["value"].end(); ++it) {
            const QString name = QString::fromStdString(it.key());
            // A first document of {"id":1,"Key":2,"n":3} offers "id" and "n"; "key" is left out in
            // any case.
            if (name.compare(QLatin1String("key"), Qt::CaseInsensitive) != 0) names << name;
        }
    return names;
}

} // namespace kelvara
