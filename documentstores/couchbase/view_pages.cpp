#include "documentstores/couchbase/view_pages.h"

#include "common/core/freed_memory.h"
#include "common/core/read_ahead.h"
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"

#include <QUrl>
#include <algorithm>
#include <utility>

namespace kelvara {

namespace {

// Moves a position past one more row read.
void advance(std::optional<CouchbaseViewPosition> &position, const Json &row)
{
    const auto key = row.find("key");
    const Json keyValue = key == row.end() ? Json() : *key;
    const auto id = row.find("id");
    const QString idText = id != row.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
    if (position && position->id == idText && position->key == keyValue) {
        ++position->rowsAtKey;
        return;
    }
    position = CouchbaseViewPosition{keyValue, idText, 1};
}

bool atPosition(const Json &row, const CouchbaseViewPosition &position)
{
    const auto key = row.find("key");
    const auto id = row.find("id");
    return key != row.end() && id != row.end() && id->is_string() &&
           QString::fromStdString(id->get<std::string>()) == position.id && *key == position.key;
}

QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// A page read ahead: the pager's status after it and its rows.
struct PageRead {
    CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
    Json rows;
};

// The pages of a pager read on a thread of their own, at most two waiting to
// be taken; the reading stops at the pager's end or error.  Whatever stops
// it aborts the request in progress (again until the reading is over, as a
// page may make two requests) and waits for it, so the client is idle again.
ReadAhead<PageRead>::Steps pagesOf(CouchbaseViewPager &pager, HttpClient &client)
{
    ReadAhead<PageRead>::Steps steps;
    steps.read = [&pager](PageRead &page) {
        page.status = pager.next(page.rows);
        return page.status == CouchbaseViewPager::Status::Rows;
    };
    steps.interrupt = [&client] { client.abort(); };
    steps.interruptUntilOver = true;
    return steps;
}

} // namespace

int couchbaseBulkPageSize(qint64 rowLimit)
{
    return rowLimit <= 0 ? 0 : int(std::min<qint64>(std::max<qint64>(rowLimit, 1000), 1000000));
}

CouchbaseRowReader::CouchbaseRowReader(gui::GridModel &grid, bool queryPage)
    : grid_(grid), queryPage_(queryPage), columns_(grid), cells_(grid)
{
}

int CouchbaseRowReader::column(const QString &name)
{
    const bool keyName = name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0 ||
                         name.compare(QLatin1String("key"), Qt::CaseInsensitive) == 0;
    return columns_.column(name, keyName);
}

void CouchbaseRowReader::addKeyColumns()
{
    column(QStringLiteral("id"));
    if (queryPage_) column(QStringLiteral("key"));
}

gui::GridRow *CouchbaseRowReader::addRow(const Json &viewRow)
{
    if (!viewRow.is_object() || !viewRow.contains("value")) return nullptr;
    const auto id = viewRow.find("id");
    int idCol = -1;
    if (id != viewRow.end()) {
        idCol = column(QStringLiteral("id"));
        cells_.setCell(idCol, docrows::documentCell(*id));
    }
    if (queryPage_)
        if (const auto key = viewRow.find("key"); key != viewRow.end())
            cells_.setCell(column(QStringLiteral("key")), docrows::documentCell(*key));
    const Json &value = viewRow["value"];
    const Json &document = value.is_object() ? value : viewRow;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() == "id") {
            // Shown as the key; the document is made from that cell when it holds this very text.
            if (idCol >= 0) cells_.addShownAttribute(idCol, it.value(), *id);
            else cells_.keepDocumentText();
            continue;
        }
        cells_.addAttribute(column(QString::fromStdString(it.key())), it.value());
    }
    // The document as read, for the JSON view, the grid's JSON export and the posts.
    return cells_.append(columns_, &document);
}

CouchbaseViewPager::CouchbaseViewPager(HttpClient &client, QString viewUrl, QString bucket, QString mapFunction,
                                       QString params, int pageSize, std::optional<CouchbaseViewPosition> from,
                                       qint64 skip)
    : client_(client), viewUrl_(std::move(viewUrl)), bucket_(std::move(bucket)), map_(std::move(mapFunction)),
      params_(std::move(params).trimmed()), pageSize_(pageSize), skip_(skip), byKey_(continuesByKey(params_))
{
    if (byKey_ && from) {
        position_ = std::move(from);
        skip_ = 0;
    }
    if (!byKey_) {
        // The user's own skip is where the pages start; one skip per request.
        QStringList items = params_.split(QLatin1Char('&'), Qt::KeepEmptyParts);
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            if (items[i].section(QLatin1Char('='), 0, 0).trimmed() != QLatin1String("skip")) continue;
            bool number = false;
            const qint64 given = items[i].section(QLatin1Char('='), 1).trimmed().toLongLong(&number);
            if (!number || given < 0) continue; // the server says what is wrong with it
            skip_ += given;
            items.removeAt(i);
        }
        params_ = items.join(QLatin1Char('&'));
    }
}

bool CouchbaseViewPager::continuesByKey(const QString &params)
{
    for (const QString &item : params.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8()).trimmed();
        if (name.startsWith(QLatin1Char('?'))) name.remove(0, 1);
        for (const char *fixed : {"key", "keys", "startkey", "start_key", "startkey_docid", "skip"})
            if (name == QLatin1String(fixed)) return false;
    }
    return true;
}

QString CouchbaseViewPager::pageQuery(int limit) const
{
    QString q = QLatin1Char('?') + params_ + QStringLiteral("&stale=false");
    if (byKey_ && position_) {
        q += QStringLiteral("&startkey=") +
             encoded(QString::fromStdString(writeJson(position_->key))) +
             QStringLiteral("&startkey_docid=") + encoded(position_->id);
    }
    if (limit > 0) q += QStringLiteral("&limit=%1").arg(limit);
    if (!byKey_ || !position_) {
        if (limit > 0 && !byKey_) q += QStringLiteral("&skip=%1").arg(skip_);
        else if (skip_ > 0) q += QStringLiteral("&skip=%1").arg(skip_);
    }
    return q;
}

CouchbaseViewPager::Status CouchbaseViewPager::next(Json &rows)
{
    const Status status = read(rows);
    if (!std::exchange(viewAssumed_, false) || status != Status::Error || client_.statusCode() != 404) return status;
    // The view has gone since (its design document deleted: "not_found"): made sure of, then asked again.
    stored_ = done_ = false;
    error_.clear();
    return read(rows);
}

CouchbaseViewPager::Status CouchbaseViewPager::read(Json &rows)
{
    rows = Json::array();
    if (done_) return Status::End;
    client_.setUrl(viewUrl_);
    auto fail = [this](const QString &why) {
        done_ = true;
        error_ = why;
        return Status::Error;
    };
    if (!stored_) {
        // The map function's view is made sure of once for all the pages of this read.
        if (const QString error = storeCouchbaseMapView(client_, bucket_, map_); !error.isEmpty()) return fail(error);
        stored_ = true;
    }
    // Rows of the last position read already come first again: ask for as many more.
    const qint64 again = byKey_ && position_ ? position_->rowsAtKey : 0;
    const int limit = pageSize_ > 0 ? int(std::min<qint64>(pageSize_ + again, 2'000'000'000)) : 0;
    const QString path = couchbaseMapViewPath(bucket_, map_) + pageQuery(limit);
    const QString reply = restGet(client_, path);
    if (const QString error = getRestError(reply); !error.isEmpty()) return fail(error);
    // A reply that does not read as JSON (a string no JSON text may hold, values
    // nested too deep) is named with what is wrong in it.
    Json answer;
    QString unreadable;
    if (!readReplyJson(reply, restRequestText(HttpMethod::Get, path), answer, &unreadable)) return fail(unreadable);
    if (!answer.is_object()) return fail(QStringLiteral("Unable to parse server response: ") + reply.left(200));
    auto found = answer.find("rows");
    if (found == answer.end()) return fail(QStringLiteral("Unable to retrieve data: Attribute [rows] not found"));
    if (!found->is_array() || found->empty()) {
        done_ = true;
        return Status::End;
    }
    const qint64 received = qint64(found->size());
    if (limit <= 0 || received < limit) done_ = true;
    qint64 first = 0;
    while (first < again && first < received && atPosition((*found)[std::size_t(first)], *position_)) ++first;
    if (first > 0) found->erase(found->begin(), found->begin() + first);
    if (found->empty()) {
        done_ = true;
        return Status::End;
    }
    rows = std::move(*found);
    for (const Json &row : rows) advance(position_, row);
    skip_ += qint64(rows.size());
    return Status::Rows;
}

CouchbaseLoadResult loadCouchbaseRows(HttpClient &client, const QString &clusterUrl, const QString &viewUrl,
                                      gui::GridModel &grid, CouchbaseRowReader &reader, const CouchbaseLoad &load,
                                      const RowProgress &progress, const CallRunner &call)
{
    CouchbaseLoadResult r;
    r.end = load.from;
    // The view stays in the bucket: other readers of the same map function share it.
    auto fail = [&](const QString &error) {
        r.error = error;
        if (client.lastRequestLost()) r.lost = client.lastFailure();
        return r;
    };
    if (const double limit = couchbaseQueryLimit(load.params); limit > 0 || load.itemCount) {
        r.total = qint64(limit > 0 ? limit : *load.itemCount);
    } else {
        try {
            runCall(call, [&] {
                client.setUrl(clusterUrl);
                r.total = qint64(getCouchbaseItemCount(client, load.bucket, load.params));
            });
        } catch (const RestError &e) {
            return fail(e.message());
        }
    }
    if (r.total <= 0) {
        r.noData = true;
        return r;
    }
    const bool onePage = load.rowLimit > 0 && !load.all;
    r.target = onePage && load.rowLimit < r.total ? load.rowLimit : std::max<qint64>(r.total - load.loaded, 0);
    const int pageSize = onePage ? int(std::min<qint64>(load.rowLimit, 1'000'000'000))
                                 : couchbaseBulkPageSize(load.rowLimit);
    CouchbaseViewPager pager(client, viewUrl, load.bucket, load.mapFunction, load.params, pageSize, load.from,
                             load.loaded);
    if (load.viewFound) pager.setViewFound();
    // The rows of one page into the grid; false when the load ends with them
    // (an error, a cancel, a full page).
    const auto addRows = [&](const Json &rows) {
        for (const Json &row : rows) {
            if (!reader.addRow(row)) {
                gui::clearGrid(grid);
                grid.removeAllColumns();
                r.added = 0;
                r.end.reset();
                // (No lost server: the client's state is the reading thread's.)
                r.error = QStringLiteral("Unable to retrieve data: Attribute [value] not found");
                return false;
            }
            ++r.added;
            advance(r.end, row);
            if (progress && !progress(r.added, std::max(r.target, r.added))) {
                r.cancelled = true;
                return false;
            }
            if (onePage && r.added >= load.rowLimit) return false;
        }
        return true;
    };
    if (onePage) {
        Json rows;
        CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
        runCall(call, [&] { status = pager.next(rows); });
        if (status == CouchbaseViewPager::Status::Error) return fail(pager.error());
        if (status == CouchbaseViewPager::Status::Rows) addRows(rows);
        return r;
    }
    // Reading everything, the pages are read (and parsed) on a thread of their
    // own, a few ahead of the grid, while the grid takes the rows read before.
    // Whatever ends the load ends that reading first.
    {
        ReadAhead<PageRead> ahead(2, pagesOf(pager, client));
        for (;;) {
            PageRead page;
            // A page read already is taken at once: no wait, no progress dialog turn.
            if (ahead.ready()) ahead.take(page);
            else runCall(call, [&] { ahead.take(page); });
            if (page.status == CouchbaseViewPager::Status::Error) {
                fail(pager.error());
                break;
            }
            if (page.status == CouchbaseViewPager::Status::End) break;
            if (!addRows(page.rows)) break;
        }
    }
    // The pages were parsed and freed on the reading thread.
    giveFreedMemoryBack();
    return r;
}

} // namespace kelvara
