#include "documentstores/couchbase/view_pages.h"

#include "common/core/freed_memory.h"
#include "common/core/read_ahead.h"
#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"

#include <algorithm>
#include <mutex>
#include <vector>
#include <utility>

namespace kelvara {

namespace {

// A page read ahead: the pager's status after it and its rows.
struct PageRead {
    CouchbaseViewPager::Status status = CouchbaseViewPager::Status::End;
    Json rows;
};

// Rows the grid has taken, handed back to the reading thread to be freed
// between its reads, so that the grid's thread does not spend its time on it.
struct SpentPages {
    std::mutex mutex;
    std::vector<Json> pages;
    void give(Json &&rows)
    {
        const std::lock_guard lock(mutex);
        pages.push_back(std::move(rows));
    }
    void free()
    {
        std::vector<Json> taken;
        {
            const std::lock_guard lock(mutex);
            taken.swap(pages);
        }
    }
};

// The pages of a pager read on a thread of their own, at most two waiting to
// be taken; the reading stops at the pager's end or error.  Whatever stops
// it aborts the request in progress (again until the reading is over, as a
// page may make two requests) and waits for it, so the client is idle again.
ReadAhead<PageRead>::Steps pagesOf(CouchbaseViewPager &pager, HttpClient &client, SpentPages &spent)
{
    ReadAhead<PageRead>::Steps steps;
    steps.read = [&pager, &spent](PageRead &page) {
        spent.free();
        page.status = pager.next(page.rows);
        return page.status == CouchbaseViewPager::Status::Rows;
    };
    steps.interrupt = [&client] { client.abort(); };
    steps.interruptUntilOver = true;
    return steps;
}

bool isOnePage(const CouchbaseLoad &load) { return load.rowLimit > 0 && !load.all; }

// A view of load.viewFound is taken to be there unless viewMissing (a page
// read beside found it was not); when it is not, it is stored with
// storeWhenMissing, else the page tells it (CouchbasePage::viewMissing).
CouchbaseViewPager pagerOf(HttpClient &client, const QString &viewUrl, const CouchbaseLoad &load,
                           bool storeWhenMissing = true, bool viewMissing = false)
{
    const int pageSize = isOnePage(load) ? int(std::min<qint64>(load.rowLimit, 1'000'000'000))
                                         : couchbaseBulkPageSize(load.rowLimit);
    CouchbaseViewPager pager(client, viewUrl, load.bucket, load.mapFunction, load.params, pageSize, load.from,
                             load.loaded);
    if (load.viewFound && !viewMissing) pager.setViewFound(storeWhenMissing);
    return pager;
}

CouchbasePage readPage(CouchbaseViewPager &pager, HttpClient &client)
{
    CouchbasePage page;
    page.status = pager.next(page.rows);
    page.viewMissing = pager.viewMissing();
    if (page.status == CouchbaseViewPager::Status::Error && !page.viewMissing) {
        page.error = pager.error();
        if (client.lastRequestLost()) page.lost = client.lastFailure();
    }
    return page;
}

} // namespace

CouchbasePage readCouchbasePage(HttpClient &client, const QString &viewUrl, const CouchbaseLoad &load)
{
    CouchbaseViewPager pager = pagerOf(client, viewUrl, load, false);
    return readPage(pager, client);
}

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

int CouchbaseRowReader::attributeColumn(std::size_t at, const std::string &name)
{
    // Rows of one shape name their attributes alike, in the same order.
    if (at < lastNames_.size() && lastNames_[at].first == name) return lastNames_[at].second;
    const int c = column(QString::fromStdString(name));
    if (at >= lastNames_.size()) lastNames_.resize(at + 1);
    lastNames_[at] = {name, c};
    return c;
}

gui::GridRow *CouchbaseRowReader::addRow(const Json &viewRow)
{
    if (!viewRow.is_object()) return nullptr;
    const auto value = viewRow.find("value");
    if (value == viewRow.end()) return nullptr;
    const auto id = viewRow.find("id");
    int idCol = -1;
    if (id != viewRow.end()) {
        if (idColumn_ < 0) idColumn_ = column(QStringLiteral("id"));
        idCol = idColumn_;
        cells_.setDocumentCell(idCol, *id);
    }
    if (queryPage_)
        if (const auto key = viewRow.find("key"); key != viewRow.end()) {
            if (keyColumn_ < 0) keyColumn_ = column(QStringLiteral("key"));
            cells_.setDocumentCell(keyColumn_, *key);
        }
    const Json &document = value->is_object() ? *value : viewRow;
    std::size_t at = 0;
    for (auto it = document.begin(); it != document.end(); ++it, ++at) {
        if (it.key() == "id") {
            // Shown as the key; the document is made from that cell when it holds this very text.
            if (idCol >= 0) cells_.addShownAttribute(idCol, it.value(), *id);
            else cells_.keepDocumentText();
            continue;
        }
        cells_.addAttribute(attributeColumn(at, it.key()), it.value());
    }
    // The document as read, for the JSON view, the grid's JSON export and the posts.
    return cells_.append(columns_, &document);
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
    const bool onePage = isOnePage(load);
    r.target = onePage && load.rowLimit < r.total ? load.rowLimit : std::max<qint64>(r.total - load.loaded, 0);
    // A page read beside found no view where one was taken to be: this load makes sure of it, then asks again.
    const bool viewMissing = load.page && load.page->viewMissing;
    CouchbaseViewPager pager = pagerOf(client, viewUrl, load, true, viewMissing);
    // The rows of one page into the grid; false when the load ends with them
    // (an error, a cancel, a full page).
    const auto addRows = [&](const Json &rows) {
        std::size_t taken = 0;
        const auto addEach = [&] {
            for (const Json &row : rows) {
                if (!reader.addRow(row)) {
                    gui::clearGrid(grid);
                    grid.removeAllColumns();
                    r.added = 0;
                    r.end.reset();
                    taken = 0;
                    // (No lost server: the client's state is the reading thread's.)
                    r.error = QStringLiteral("Unable to retrieve data: Attribute [value] not found");
                    return false;
                }
                ++r.added;
                ++taken;
                if (progress && !progress(r.added, std::max(r.target, r.added))) {
                    r.cancelled = true;
                    return false;
                }
                if (onePage && r.added >= load.rowLimit) return false;
            }
            return true;
        };
        const bool more = addEach();
        advanceCouchbasePosition(r.end, rows, taken);
        return more;
    };
    if (onePage) {
        const bool pageRead = load.page && !viewMissing;
        CouchbasePage asked;
        if (!pageRead) runCall(call, [&] { asked = readPage(pager, client); });
        const CouchbasePage &page = pageRead ? *load.page : asked;
        if (page.status == CouchbaseViewPager::Status::Error) {
            r.error = page.error;
            r.lost = page.lost;
            return r;
        }
        if (page.status == CouchbaseViewPager::Status::Rows) addRows(page.rows);
        return r;
    }
    // Reading everything, the pages are read (and parsed) on a thread of their
    // own, a few ahead of the grid, while the grid takes the rows read before.
    // Whatever ends the load ends that reading first.
    SpentPages spent;
    {
        ReadAhead<PageRead> ahead(2, pagesOf(pager, client, spent));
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
            const bool more = addRows(page.rows);
            spent.give(std::move(page.rows));
            if (!more) break;
        }
    }
    // The pages were parsed and (but for the last) freed on the reading thread.
    spent.free();
    giveFreedMemoryBack();
    return r;
}

} // namespace kelvara
