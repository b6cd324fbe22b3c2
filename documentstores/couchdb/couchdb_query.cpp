#include "documentstores/couchdb/couchdb_query.h"

#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

#include <QLocale>
#include <QRegularExpression>
#include <limits>

namespace kelvara {

namespace {

int clampInt(qint64 v) { return int(std::min<qint64>(v, std::numeric_limits<int>::max())); }

// The "total_rows" of a view's reply without an error; 0 otherwise.
double viewTotalRows(const QString &reply)
{
    if (!getRestError(reply).isEmpty())
        return 0;
    const Json object = parseJson(reply.toStdString());
    if (!object.is_object() || !object.contains("total_rows") || !object["total_rows"].is_number())
        return 0;
    return object["total_rows"].get<double>();
}

} // namespace

QString mapFunctionFromText(const QString &text)
{
    QString map = text;
    // A selection holds paragraph separators where the lines break.
    map.replace(QChar(0x2029), QLatin1Char('\n'));
    map = map.trimmed();
    return map.isEmpty() ? getDefaultMapFunction() : map;
}

double limitParameter(const QString &parameters)
{
    const qsizetype at = parameters.indexOf(QLatin1String("limit="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return 0;
    QString number = parameters.mid(at + 6);
    const qsizetype amp = number.indexOf(QLatin1Char('&'));
    if (amp >= 0)
        number = number.left(amp);
    bool ok = false;
    const double d = number.trimmed().toDouble(&ok);
    return ok && d > 0 ? d : 0;
}

QString countParameters(const QString &parameters)
{
    QStringList kept;
    for (const QString &p : parameters.split(QLatin1Char('&'), Qt::SkipEmptyParts))
        if (!p.trimmed().startsWith(QLatin1String("include_docs="), Qt::CaseInsensitive))
            kept << p;
    return kept.join(QLatin1Char('&')).trimmed();
}

double getCoachRecCount(HttpClient &client, const QString &database, const QString &mapFunction,
                        const QString &parameters, CouchTempView *view)
{
    if (const double limit = limitParameter(parameters); limit > 0)
        return limit;
    try {
        const QString params = countParameters(parameters);
        int skip = 0;
        if (params.isEmpty()) {
            return viewTotalRows(view ? view->query(QStringLiteral("limit=0"), 0, skip, true)
                                      : queryCouchDBView(client, database, CouchViewPager::mapJson(mapFunction.trimmed()),
                                                         QStringLiteral("limit=0"), 0, skip, true));
        }
        const QString reply =
            queryCouchDBView(client, database, couchMapJson(mapFunction.trimmed(), QStringLiteral("_count")), params,
                             1, skip, true);
        if (!getRestError(reply).isEmpty())
            return 0;
        const Json object = parseJson(reply.toStdString());
        if (!object.is_object() || !object.contains("rows") || !object["rows"].is_array() || object["rows"].empty())
            return 0;
        const Json &first = object["rows"][0];
        if (!first.is_object() || !first.contains("value") || !first["value"].is_number())
            return 0;
        return first["value"].get<double>();
    } catch (...) {
        return 0;
    }
}

QString unreadableReplyMessage(const QString &reply)
{
    const QString start = reply.left(100);
    return QStringLiteral("Unable to retrieve data: the server's reply is no JSON object: ") +
           (reply.isEmpty() ? QStringLiteral("(an empty reply)") : start + (reply.size() > 100 ? "..." : ""));
}

CouchViewPager::CouchViewPager(HttpClient &client, const QString &database, const QString &mapFunction,
                               const QString &parameters, qint64 skip, int batchSize)
    : client_(&client), database_(database), mapJson_(mapJson(mapFunction)), parameters_(parameters.trimmed()),
      skip_(skip), batchSize_(batchSize)
{
}

CouchViewPager::CouchViewPager(CouchTempView &view, const QString &parameters, qint64 skip, int batchSize)
    : view_(&view), mapJson_(view.mapJson()), parameters_(parameters.trimmed()), skip_(skip), batchSize_(batchSize)
{
}

QString CouchViewPager::mapJson(const QString &mapFunction) { return couchMapJson(mapFunction); }

CouchViewPager::Batch CouchViewPager::next()
{
    rows_ = Json::array();
    if (done_)
        return Batch::End;
    QString params = parameters_;
    int skip = 0;
    if (startKey_) {
        params = restQuery({{QStringLiteral("startkey"), QString::fromStdString(writeJson(*startKey_))}}).mid(1);
        skip = clampInt(readAtKey_);
    } else {
        skip = clampInt(skip_);
    }
    reply_ = view_ ? view_->query(params, batchSize_, skip, showErrors_)
                   : queryCouchDBView(*client_, database_, mapJson_, params, batchSize_, skip, showErrors_);
    if (!getRestError(reply_).isEmpty()) {
        done_ = true;
        return Batch::Failed;
    }
    object_ = parseDocumentJson(reply_.toStdString());
    if (!object_.is_object()) {
        done_ = true;
        return Batch::NotJson;
    }
    const auto rows = object_.find("rows");
    if (rows == object_.end() || !rows->is_array()) {
        done_ = true;
        return Batch::NoRows;
    }
    rows_ = std::move(*rows);
    object_.erase("rows");
    if (rows_.empty() || batchSize_ <= 0 || qint64(rows_.size()) < batchSize_) {
        done_ = true;
        return rows_.empty() ? Batch::End : Batch::Rows;
    }
    if (!parameters_.isEmpty()) {
        skip_ += qint64(rows_.size());
        return Batch::Rows;
    }
    // The next batch starts at the last key; the rows of that key read so far are skipped.
    const Json &last = rows_.back().is_object() && rows_.back().contains("key") ? rows_.back()["key"] : Json();
    qint64 atLast = 0;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        const Json key = it->is_object() && it->contains("key") ? (*it)["key"] : Json();
        if (key != last)
            break;
        ++atLast;
    }
    if (startKey_ && *startKey_ == last && atLast == qint64(rows_.size()))
        readAtKey_ += atLast;
    else
        readAtKey_ = atLast;
    startKey_ = last;
    return Batch::Rows;
}

} // namespace kelvara
