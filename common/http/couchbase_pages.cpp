#include "common/http/couchbase_pages.h"

#include "common/http/couchbase_rest.h"
#include "common/http/rest.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <utility>

namespace kelvara {

namespace {

// The key and document id a position names a row by: a row without "key"
// as null, an id that is no string as empty.
Json rowKey(const Json &row)
{
    const auto key = row.find("key");
    return key == row.end() ? Json() : *key;
}

QString rowId(const Json &row)
{
    const auto id = row.find("id");
    return id != row.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

bool atPosition(const Json &row, const CouchbaseViewPosition &position)
{
    const auto key = row.find("key");
    const auto id = row.find("id");
    return key != row.end() && id != row.end() && id->is_string() &&
           QString::fromStdString(id->get<std::string>()) == position.id && *key == position.key;
}

QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The names of the user's parameters, as the server reads them.
QStringList parameterNames(const QString &params)
{
    QStringList names;
    for (const QString &item : params.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8()).trimmed();
        if (name.startsWith(QLatin1Char('?'))) name.remove(0, 1);
        names << name;
    }
    return names;
}

// A text of the errors member as it came: a string as itself, anything else as its JSON.
QString errorText(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(writeJson(value));
}

// One node of the errors member and why its rows are missing.
QString nodeFailure(const Json &error)
{
    if (!error.is_object()) return errorText(error);
    const auto from = error.find("from");
    const auto reason = error.find("reason");
    // The merge names its own node "local", the others by their address.
    QString node = from == error.end() ? QStringLiteral("an unnamed node") : QStringLiteral("the node ") + errorText(*from);
    if (from != error.end() && *from == "local") node = QStringLiteral("the node the view was asked of");
    return node + QStringLiteral(" (") + (reason == error.end() ? QStringLiteral("no reason given") : errorText(*reason)) +
           QLatin1Char(')');
}

} // namespace

void advanceCouchbasePosition(std::optional<CouchbaseViewPosition> &position, const Json &rows, std::size_t count)
{
    if (count == 0) return;
    const Json &last = rows[count - 1];
    Json key = rowKey(last);
    QString id = rowId(last);
    std::size_t run = 1;
    while (run < count && rowId(rows[count - 1 - run]) == id && rowKey(rows[count - 1 - run]) == key) ++run;
    if (run == count && position && position->id == id && position->key == key) {
        position->rowsAtKey += qint64(run);
        return;
    }
    position = CouchbaseViewPosition{std::move(key), std::move(id), qint64(run)};
}

QString couchbaseViewErrorsMessage(const Json &errors)
{
    QStringList nodes;
    if (errors.is_array())
        for (const Json &e : errors) nodes << nodeFailure(e);
    else
        nodes << nodeFailure(errors);
    return QStringLiteral("Unable to retrieve data: the view could not be read on ") + nodes.join(QStringLiteral(", ")) +
           QLatin1Char('.');
}

CouchbaseViewPager::CouchbaseViewPager(HttpClient &client, QString viewUrl, QString bucket, QString mapFunction,
                                       QString params, int pageSize, std::optional<CouchbaseViewPosition> from,
                                       qint64 skip)
    : client_(client), viewUrl_(std::move(viewUrl)), bucket_(std::move(bucket)), map_(std::move(mapFunction)),
      params_(std::move(params).trimmed()), pageSize_(pageSize), skip_(skip), byKey_(continuesByKey(params_)),
      ownOnError_(parameterNames(params_).contains(QLatin1String("on_error")))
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
    for (const QString &name : parameterNames(params))
        for (const char *fixed : {"key", "keys", "startkey", "start_key", "startkey_docid", "skip"})
            if (name == QLatin1String(fixed)) return false;
    return true;
}

QString CouchbaseViewPager::pageQuery(int limit) const
{
    QString q = QLatin1Char('?') + params_ + QStringLiteral("&stale=false");
    // A node that cannot give its rows ends the reply there, rather than leaving its rows out of full pages.
    if (!ownOnError_) q += QStringLiteral("&on_error=stop");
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
    if (!storeWhenMissing_) {
        viewMissing_ = true;
        return status;
    }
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
    // A reply that does not read as JSON (a string no JSON text may hold, values
    // nested too deep) is named with what is wrong in it.
    Json answer;
    QByteArray reply;
    if (const QString error = restGetJson(client_, path, answer, &reply); !error.isEmpty()) return fail(error);
    if (!answer.is_object())
        return fail(QStringLiteral("Unable to parse server response: ") + QString::fromUtf8(reply).left(200));
    // A node that timed out or is being moved leaves its rows out of a reply that is 200 all the same.
    if (const auto errors = answer.find("errors");
        errors != answer.end() && !errors->is_null() && !(errors->is_array() && errors->empty()))
        return fail(couchbaseViewErrorsMessage(*errors));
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
    advanceCouchbasePosition(position_, rows, rows.size());
    skip_ += qint64(rows.size());
    rowsRead_ += qint64(rows.size());
    return Status::Rows;
}

} // namespace kelvara
