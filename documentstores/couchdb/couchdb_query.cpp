/*
 * Prepares the text of a map function and its parameters, and finds how many rows they give before
 * a load starts. The first three functions work on text alone; getCoachRecCount builds on them and
 * takes the cheapest source that fits: the limit, the reply's total, or a reduce. An empty view
 * and a failed request both end as 0, so a caller that must tell them apart has to look at the
 * client.
 */
#include "documentstores/couchdb/couchdb_query.h"

#include "common/http/couchbase_rest.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

#include <QLocale>
#include <QRegularExpression>
#include <limits>

namespace kelvara {

namespace {

// The "total_rows" of a view's reply without an error; 0 otherwise.
double viewTotalRows(const QString &reply)
{
    // An error reply may still be valid JSON, so it is ruled out before the text is parsed.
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
    // "descending=true&limit=10&skip=5" finds "limit=" at 16, takes the text from 22 on and cuts
    // it at the next "&", which leaves "10".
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
    // The limit is returned without a request, so it is an upper bound: "limit=10" gives 10 even
    // when the view has three rows.
    if (const double limit = limitParameter(parameters); limit > 0)
        return limit;
    try {
        const QString params = countParameters(parameters);
        int skip = 0;
        // Tested after the filter, so "include_docs=true" alone still takes this shorter way.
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
        // A reduce over no rows answers with an empty "rows" array, which counts as 0.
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

} // namespace kelvara
