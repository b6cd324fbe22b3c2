/*
 * Exports an HBase table to a file of JSON documents and imports such a file, returning counts,
 * errors and cancellation in an HBaseJsonResult. Export takes batches from a scanner and writes
 * each row as hbaseResultDocument shapes it. Import fetches the table's families, then turns each
 * document into BSON with hbaseImportDocument and writes it with insertHBase through
 * WatchedWrites, which notes whether a failed write may still have arrived. Row work runs inside
 * runCall and progress is reported between those calls; the lambdas share locals by reference, so
 * each call must finish before the code goes on.
 */
#include "widecolumn/hbase/hbase_json_io.h"

#include "common/core/document_file.h"
#include "common/core/json_cell.h"
#include "common/hbase/hbase_names.h"
#include "common/hbase/hbase_row_writer.h"
#include "widecolumn/hbase/hbase_loader.h"

#include <QElapsedTimer>
#include <memory>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace kelvara::hbase {

// kFullTable stands for a total that is not known, so only the rows done are shown.
QString exportProgressText(qint64 done, qint64 total)
{
    if (total == kFullTable)
        return QStringLiteral("Export Progress :: %1 rows exported.").arg(done);
    return QStringLiteral("Export Progress :: %1 of %2 rows exported.").arg(done).arg(total);
}

QString importProgressText(qint64 done) { return QStringLiteral("Import Progress :: %1 rows imported.").arg(done); }

// A limit of zero or less means the whole table. When a later batch fails to arrive, r.error tells
// why and r.count still holds the rows of the batches before it.
HBaseJsonResult exportHBaseTableJson(HBaseConnection &connection, const QString &table, const TextEncoding &encoding,
                                     const QString &path, qint64 limit, const std::optional<QStringList> &attributes,
                                     const HBaseJsonProgress &progress, const CallRunner &run)
{
    HBaseJsonResult r;
    JsonDocumentWriter out(path);
    if (!out.open()) {
        r.error = out.errorMessage();
        return r;
    }
    const qint64 total = limit > 0 ? limit : kFullTable;
    HBaseScanner scanner(connection);
    scanner.start(encoding.encode(table));
    try {
        while (r.count < total && !r.cancelled) {
            // A batch is read and written to the file in one trip.
            qint64 written = r.count;
            bool more = false;
            runCall(run, [&] {
                // The last batch shrinks to what the limit leaves: with a limit of 250 and 240
                // rows written, at most 10 are asked for.
                const int want = int(std::min<qint64>(kScanBatch, total - r.count));
                const std::vector<TRowResult> rows = scanner.next(want);
                // Fewer rows than asked: the scan has passed the table's last row.
                more = int(rows.size()) == want;
                for (const TRowResult &row : rows) {
                    // A failed write leaves only the lambda, and more may be true by then, so the
                    // loop ends through the r.error test below.
                    if (!out.writeJson(hbaseResultDocument(row, encoding, attributes))) {
                        r.error = out.errorMessage();
                        return;
                    }
                    ++written;
                }
            });
            // Rows are reported one by one after the batch is in the file; cancelling stops the
            // reports but takes no row back.
            for (; r.count < written && !r.cancelled; ++r.count)
                if (progress && !progress(r.count + 1, total))
                    r.cancelled = true;
            // Brings the count to what was written: a cancel at the 30th row of a first batch of
            // 100 still gives 100.
            r.count = written;
            if (!more || !r.error.isEmpty())
                break;
        }
    } catch (const std::exception &e) {
        r.error = hbaseErrorMessage(e);
        if (dynamic_cast<const apache::thrift::transport::TTransportException *>(&e)) {
            scanner.forget(); // the connection, which the next command needs whole, is opened anew
            runCall(run, [&] {
                // A failure to reopen is dropped, so r.error keeps the one that ended the export.
                try {
                    connection.reopen();
                } catch (...) {
                }
            });
        }
    }
    if (scanner.isOpen())
        runCall(run, [&] { scanner.close(); });
    out.close();
    return r;
}

namespace {

// "a", "b"
QString quotedNames(const QStringList &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// Accepts "rowkey", as the export writes it, and "Row Key", as the BSON document names it, in any
// case; "row_key" is not a key.
bool isRowKeyName(const std::string &name)
{
    const QString n = QString::fromStdString(name);
    return n.compare(QLatin1String(kRowKeyCaption), Qt::CaseInsensitive) == 0
        || n.compare(QLatin1String("Row Key"), Qt::CaseInsensitive) == 0;
}

// Declared ahead because convertObject and putValue call each other for nested values.
void putValue(BsonDocument &doc, const std::string &name, const Json &v, bool array);

// Array elements go in without a name. putValue adds nothing for null, so [1, null, 2] becomes an
// array of two and 2 moves up a place.
BsonDocument convertObject(const Json &object, bool array)
{
    BsonDocument d(array);
    if (array) {
        for (const Json &v : object)
            putValue(d, {}, v, true);
    } else {
        for (const auto &[k, v] : object.items())
            putValue(d, k, v, false);
    }
    return d;
}

// Adds one value to doc, under name or, for an array, at its end. A scalar is first put into a
// one-field document and its raw value taken from there, so one append at the end serves the
// scalar types; objects and arrays recurse and return earlier.
void putValue(BsonDocument &doc, const std::string &name, const Json &v, bool array)
{
    BsonDocument one;
    switch (v.type()) {
    case Json::value_t::null:
        return; // nothing to write
    case Json::value_t::string: {
        const QString text = QString::fromStdString(v.get<std::string>());
        // Marked text becomes the bytes it stands for and is stored as binary, which keeps it
        // apart from ordinary strings.
        if (text.startsWith(QLatin1String(kBase64Marker), Qt::CaseInsensitive))
            one.putBinary("v", hbaseCellBytes(text, TextEncoding()));
        else
            one.putString("v", v.get<std::string>());
        break;
    }
    case Json::value_t::boolean: one.putBool("v", v.get<bool>()); break;
    case Json::value_t::number_integer: one.putInt64("v", v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: {
        const uint64_t u = v.get<uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast, so it goes in
        // as text.
        if (u <= uint64_t(INT64_MAX))
            one.putInt64("v", int64_t(u));
        else
            one.putString("v", writeJson(v)); // beyond 64 signed bits: its digits as they stand
        break;
    }
    case Json::value_t::number_float: one.putDouble("v", v.get<double>()); break;
    case Json::value_t::object:
    case Json::value_t::array: {
        // Tested before converting, as each level of nesting adds two calls to the stack.
        if (jsonNestedTooDeep(v))
            throw JsonNestingError();
        const BsonDocument sub = convertObject(v, v.is_array());
        if (array)
            doc.append(sub);
        else
            doc.appendField(name, sub);
        return;
    }
    default: return;
    }
    const BsonValue value = one.value("v");
    if (array)
        doc.append(value.raw());
    else
        doc.appendField(name, value.raw());
}

} // namespace

// Builds the document insertHBase takes, or throws HBaseImportRefusal with the reason. The key is
// settled first, then the top-level fields are matched to families. Fields that match none are
// collected in unknownFields and lead to a refusal only when no cell was found.
HBaseImportDocument hbaseImportDocument(const Json &object, const QStringList &families)
{
    if (!object.is_object())
        throw HBaseImportRefusal(QStringLiteral("it is not a JSON object."));
    const Json *key = nullptr;
    for (const auto &[k, v] : object.items())
        if (isRowKeyName(k)) {
            // The first matching name wins; the loop over the cells passes over any further one,
            // so it is not taken for a family.
            key = &v;
            break;
        }
    // The number 0 and false pass as keys: only a missing field, null and an empty string count as
    // none.
    if (!key || key->is_null() || (key->is_string() && key->get<std::string>().empty()))
        throw HBaseImportRefusal(QStringLiteral("it has no row key (\"rowkey\")."));
    if (key->is_object() || key->is_array())
        throw HBaseImportRefusal(QStringLiteral("its row key is not a single value."));
    HBaseImportDocument out;
    // Whatever spelling the file used, the key goes in as "Row Key", ahead of the cells.
    putValue(out.document, "Row Key", *key, false);
    bool cells = false;
    for (const auto &[k, v] : object.items()) {
        if (isRowKeyName(k))
            continue;
        const QString name = QString::fromStdString(k);
        if (!families.contains(name, Qt::CaseInsensitive)) {
            out.unknownFields << name;
            continue;
        }
        // These bring no cell: {"rowkey": "a", "cf": {}} leaves cells false and is refused below.
        if (v.is_null() || (v.is_object() && v.empty()))
            continue;
        putValue(out.document, k, v, false);
        cells = true;
    }
    if (!cells && !out.unknownFields.isEmpty())
        throw HBaseImportRefusal(QStringLiteral("none of its fields names a column family of the table (%1).")
                                     .arg(quotedNames(out.unknownFields)));
    if (!cells)
        throw HBaseImportRefusal(QStringLiteral("it has no cell value."));
    return out;
}

HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const QString &jsonConfig,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress,
                                    const CallRunner &run)
{
    return importHBaseJsonFile(connection, table, parseConnConfigOrEmpty(DatabaseType::HBase, jsonConfig), path,
                               progress, run);
}

namespace {

// The window's client as insertHBase sees it: a row's write is sent, then its
// answer awaited, so a failure tells whether the request had left.
class WatchedWrites : public HbaseIf {
public:
    explicit WatchedWrites(HbaseClient &api) : api_(api) {}
    // The last mutateRow left but no answer came: the row may have been written.
    bool unanswered = false;

    // Splitting the call tells the failures apart. If sending throws, unanswered stays false; if a
    // transport or protocol error comes while waiting, the server may have applied the row
    // already. An error the server itself reports is an answer, so it passes on with the flag
    // false.
    void mutateRow(const std::string &table, const std::string &row, const std::vector<Mutation> &mutations,
                   const std::map<std::string, std::string> &attributes) override
    {
        unanswered = false;
        api_.send_mutateRow(table, row, mutations, attributes);
        try {
            api_.recv_mutateRow();
        } catch (const apache::thrift::transport::TTransportException &) {
            unanswered = true;
            throw;
        } catch (const apache::thrift::protocol::TProtocolException &) {
            // The reply could not be decoded, so the outcome is as unknown as without one.
            unanswered = true;
            throw;
        }
    }
    // This and the calls below pass straight through and leave unanswered as it was.
    void enableTable(const std::string &t) override { api_.enableTable(t); }
    void disableTable(const std::string &t) override { api_.disableTable(t); }
    bool isTableEnabled(const std::string &t) override { return api_.isTableEnabled(t); }
    void compact(const std::string &t) override { api_.compact(t); }
    void majorCompact(const std::string &t) override { api_.majorCompact(t); }
    void getTableNames(std::vector<std::string> &out) override { api_.getTableNames(out); }
    void getColumnDescriptors(std::map<std::string, ColumnDescriptor> &out, const std::string &t) override
    {
        api_.getColumnDescriptors(out, t);
    }
    void createTable(const std::string &t, const std::vector<ColumnDescriptor> &families) override
    {
        api_.createTable(t, families);
    }
    void deleteTable(const std::string &t) override { api_.deleteTable(t); }
    void deleteAllRow(const std::string &t, const std::string &row, const std::map<std::string, std::string> &a) override
    {
        api_.deleteAllRow(t, row, a);
    }
    ScannerID scannerOpenWithScan(const std::string &t, const TScan &scan, const std::map<std::string, std::string> &a) override
    {
        return api_.scannerOpenWithScan(t, scan, a);
    }
    ScannerID scannerOpen(const std::string &t, const std::string &start, const std::vector<std::string> &columns,
                          const std::map<std::string, std::string> &a) override
    {
        return api_.scannerOpen(t, start, columns, a);
    }
    void scannerGet(std::vector<TRowResult> &out, ScannerID id) override { api_.scannerGet(out, id); }
    void scannerGetList(std::vector<TRowResult> &out, ScannerID id, int32_t n) override { api_.scannerGetList(out, id, n); }
    void scannerClose(ScannerID id) override { api_.scannerClose(id); }
    TThriftServerType::type getThriftServerType() override { return api_.getThriftServerType(); }

private:
    HbaseClient &api_;
};

// Documents read and written in one trip off the GUI thread, at most.
constexpr int kImportChunk = 200;
// The longest such a trip runs before the progress dialog is updated (ms).
constexpr int kImportChunkMs = 100;

} // namespace

// A refused document is skipped and the import goes on; a document that cannot be read, or an
// exception from a write, stops it. Rows written before that stay in the table and in r.count.
HBaseJsonResult importHBaseJsonFile(HBaseConnection &connection, const QString &table, const ConnectionConfig &config,
                                    const QString &path, const std::function<bool(qint64 rows, int percent)> &progress,
                                    const CallRunner &run)
{
    HBaseJsonResult r;
    const TextEncoding encoding = getTextEncoding(config);
    JsonDocumentReader reader(path, encoding);
    if (!reader.open()) {
        r.error = reader.errorMessage();
        return r;
    }
    // Counts each skip but names only the first kNamedImportSkips, which bounds the list for a
    // file full of refused documents.
    auto skip = [&r](qint64 place, const QString &why) {
        ++r.skipped;
        if (r.skippedNames.size() < kNamedImportSkips)
            r.skippedNames << QStringLiteral("document %1: %2").arg(place).arg(why);
    };
    // Number of the current document, counted from 1 with skipped ones included; 0 tells the
    // handler below that none was reached.
    qint64 place = 0;
    bool ended = false;
    // Declared outside the try so that the handler can still read unanswered.
    std::unique_ptr<WatchedWrites> api;
    try {
        QStringList families;
        runCall(run, [&] {
            api = std::make_unique<WatchedWrites>(connection.api());
            std::map<std::string, ColumnDescriptor> descriptors;
            api->getColumnDescriptors(descriptors, encoding.encode(table));
            for (const auto &[name, d] : descriptors)
                families << familyFromDescriptorName(d.name.empty() ? name : d.name, encoding);
        });
        // One document: false when the file has ended or the import must stop.
        Json object;
        auto importOne = [&]() -> bool {
            const JsonDocumentReader::Status s = reader.next(object);
            if (s == JsonDocumentReader::Status::End) {
                ended = true;
                return false;
            }
            // Raised before the status is examined, so an unreadable document is reported under
            // its own number.
            ++place;
            if (s == JsonDocumentReader::Status::Error) {
                r.error = QStringLiteral("Document %1 was not imported: %2").arg(place).arg(reader.errorMessage());
                return false;
            }
            std::optional<HBaseImportDocument> doc;
            try {
                doc = hbaseImportDocument(object, families);
            } catch (const HBaseImportRefusal &e) {
                skip(place, e.why());
                return true;
            }
            // Any result but 1 is a skip, so r.count grows only for documents insertHBase reports
            // as one row.
            if (insertHBase(*api, table, doc->document.get(), config, -1) != 1) {
                skip(place, QStringLiteral("none of its fields names a column family of the table."));
                return true;
            }
            ++r.count;
            // Such a document counts in both r.count and r.trimmed.
            if (!doc->unknownFields.isEmpty()) {
                ++r.trimmed;
                if (r.trimmedNames.size() < kNamedImportSkips)
                    r.trimmedNames << QStringLiteral("document %1: %2").arg(place).arg(quotedNames(doc->unknownFields));
            }
            return true;
        };
        while (!ended && r.error.isEmpty()) {
            runCall(run, [&] {
                QElapsedTimer chunk;
                chunk.start();
                // Both limits are tested between documents, so a single slow write can run past
                // 100 ms.
                for (int n = 0; n < kImportChunk && chunk.elapsed() < kImportChunkMs; ++n)
                    if (!importOne())
                        return;
            });
            // Asked between trips, so a cancel may wait for up to 200 documents. Once the file has
            // ended there is nothing left to stop, and r.cancelled stays false.
            if (progress && !progress(r.count, reader.percent())) {
                r.cancelled = !ended;
                break;
            }
        }
    } catch (const std::exception &e) {
        const bool unknown = api && api->unanswered;
        // At place 0 the failure came before the first document, for instance while fetching the
        // families, so the message names none. Otherwise unknown decides between "may have been
        // imported or not" and a plain "was not imported".
        const QString at = place == 0 ? QString()
            : unknown ? QStringLiteral("Document %1 may have been imported or not: no answer came from the server. ").arg(place)
                      : QStringLiteral("Document %1 was not imported: ").arg(place);
        r.error = at + hbaseErrorMessage(e);
        if (dynamic_cast<const apache::thrift::transport::TTransportException *>(&e))
            runCall(run, [&] {
                try {
                    connection.reopen();
                } catch (...) {
                }
            });
    }
    return r;
}

namespace {

// Gives an empty text for a total of 0, so the caller can append it unasked. With a total of 12
// and 10 names, the heading shows 12, ten lines follow and "..." stands for the rest.
QString namedLines(const QString &heading, qint64 total, const QStringList &names)
{
    if (total == 0)
        return {};
    QString text = QLatin1Char('\n') + heading.arg(total);
    for (const QString &n : names)
        text += QStringLiteral("\n  ") + n;
    if (total > names.size())
        text += QStringLiteral("\n  ...");
    return text;
}

} // namespace

// Picks one of three opening sentences, each with the rows imported so far. The two lists follow
// whichever it is, so skipped and trimmed documents are told even when the import stopped early.
QString importClosingMessage(const HBaseJsonResult &r, const QString &table)
{
    QString text;
    if (r.ok())
        text = QStringLiteral("%1 rows have been imported to the table %2").arg(r.count).arg(table);
    else if (r.cancelled)
        text = QStringLiteral("The import was cancelled: %1 rows have been imported to the table %2 before it stopped.")
                   .arg(r.count)
                   .arg(table);
    else
        text = QStringLiteral("%1\n%2 rows have been imported to the table %3 before it stopped.")
                   .arg(r.error)
                   .arg(r.count)
                   .arg(table);
    text += namedLines(QStringLiteral("%1 documents were not imported:"), r.skipped, r.skippedNames);
    text += namedLines(QStringLiteral("%1 documents were imported without the fields that name no column family "
                                      "of the table:"),
                       r.trimmed, r.trimmedNames);
    return text;
}

} // namespace kelvara::hbase
