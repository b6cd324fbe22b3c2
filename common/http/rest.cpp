#include "common/http/rest.h"

#include "common/core/prompt.h"
#include "common/core/utf8_check.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "common/core/json_text.h"

namespace kelvara {

namespace {

using json = nlohmann::ordered_json;

bool isSuccess(int status) { return status >= 200 && status < 300; }

// One attempt's reply text; empty only for a 2xx reply without a body.
QString replyText(const HttpResult &r)
{
    if (r.completed) {
        if (isSuccess(r.status))
            return trimControl(QString::fromUtf8(r.body));
        // 401 and 407 (and anything below 400) are reported by their status
        // line; other error statuses carry their JSON explanation in the body.
        if (r.status < 400 || r.status == 401 || r.status == 407)
            return QStringLiteral("Error code: %1 %2").arg(r.status).arg(r.reason);
        const QString body = trimControl(QString::fromUtf8(r.body));
        if (!body.isEmpty())
            return body;
        return QStringLiteral("Error: %1 %2").arg(r.status).arg(r.reason).trimmed();
    }
    // A reply that did not arrive whole (cut off, too large) is never taken
    // for one, whatever part of its body came.
    return QStringLiteral("Error: ") + r.error;
}

QString request(HttpClient &client, HttpMethod method, const QString &path, const QByteArray &body,
                const QString &contentType)
{
    // Only a GET may be repeated: a POST, PUT or DELETE that reached the
    // server has done its work, and a second one would store or delete twice.
    const int attempts = method == HttpMethod::Get ? 3 : 1;
    HttpResult last;
    for (int i = 0; i < attempts; ++i) {
        last = client.send(method, path, body, contentType);
        const QString reply = replyText(last);
        if (!reply.isEmpty())
            return reply;
    }
    if (method != HttpMethod::Get && last.completed)
        return QStringLiteral("%1 %2").arg(last.status).arg(last.reason).trimmed();
    return noResponseError();
}

// UTF-8 that QString::fromUtf8 reads without replacing or dropping a byte
// (no overlong forms, surrogates or noncharacters, which a converter may
// treat apart), and that holds no byte order mark.
bool plainUtf8(const char *data, qsizetype size)
{
    return isWellFormedUtf8(std::string_view(data, size_t(size)), Utf8Noncharacters::Refused);
}

bool containsNoCase(const QString &text, const char *word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

} // namespace

QString restRequestText(HttpMethod method, const QString &path)
{
    const char *name = "GET";
    switch (method) {
    case HttpMethod::Get: name = "GET"; break;
    case HttpMethod::Post: name = "POST"; break;
    case HttpMethod::Put: name = "PUT"; break;
    case HttpMethod::Delete: name = "DELETE"; break;
    }
    return QString::fromLatin1(name) + QLatin1Char(' ') + path;
}

bool readReplyJson(const QString &reply, const QString &request, Json &out, QString *error, JsonNumbers numbers)
{
    JsonReadError readError;
    if (readJson(reply.toStdString(), out, &readError, numbers))
        return true;
    if (error) {
        const QString shown = reply.size() > 100 ? reply.left(100) + QStringLiteral("...") : reply;
        *error = QStringLiteral("The reply to %1 is no valid JSON: %2\n%3")
                     .arg(request, QString::fromStdString(readError.message), shown);
    }
    return false;
}

QString trimControl(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString noResponseError()
{
    return QStringLiteral(
        R"({ "error" : "No response.", "reason" : "Failed to perform operation. Null response from server." })");
}

Json parseReplyObject(const QString &text)
{
    Json value = parseJson(text.toStdString());
    return value.is_object() ? value : Json();
}

QString restGet(HttpClient &client, const QString &path)
{
    return request(client, HttpMethod::Get, path, {}, {});
}

namespace {

// restGet, but a 2xx reply whose trimmed body is plain UTF-8 (the bytes of the
// text restGet returns) goes to body as it came, with an empty result.
QString restGetUtf8(HttpClient &client, const QString &path, QByteArray &body)
{
    body.clear();
    HttpResult last;
    for (int i = 0; i < 3; ++i) {
        last = client.send(HttpMethod::Get, path);
        if (last.completed && isSuccess(last.status)) {
            // trimControl's blanks and control characters are single bytes in UTF-8.
            qsizetype begin = 0, end = last.body.size();
            while (begin < end && uchar(last.body.at(begin)) <= 32) ++begin;
            while (end > begin && uchar(last.body.at(end - 1)) <= 32) --end;
            if (begin < end && plainUtf8(last.body.constData() + begin, end - begin)) {
                body = begin == 0 && end == last.body.size() ? std::move(last.body) : last.body.sliced(begin, end - begin);
                return {};
            }
        }
        const QString reply = replyText(last);
        if (!reply.isEmpty())
            return reply;
    }
    return noResponseError();
}

} // namespace

QString restGetJson(HttpClient &client, const QString &path, Json &out, QByteArray *body, JsonNumbers numbers)
{
    QByteArray bytes;
    QString reply = restGetUtf8(client, path, bytes);
    if (reply.isEmpty()) {
        // Only a reply naming an error at its top is read again, as every reply's error is.
        if (readJson(std::string_view(bytes.constData(), size_t(bytes.size())), out, nullptr, numbers) &&
            !(out.is_object() && out.contains("error"))) {
            if (body) *body = std::move(bytes);
            return {};
        }
        reply = QString::fromUtf8(bytes);
    }
    if (body) *body = reply.toUtf8();
    if (QString error = getRestError(reply); !error.isEmpty()) return error;
    QString unreadable;
    if (!readReplyJson(reply, restRequestText(HttpMethod::Get, path), out, &unreadable, numbers)) return unreadable;
    return {};
}

QString restPost(HttpClient &client, const QString &path, const QString &body, const QString &contentType)
{
    return request(client, HttpMethod::Post, path, body.toUtf8(), contentType);
}

QString restPut(HttpClient &client, const QString &path, const QByteArray &body, const QString &contentType)
{
    return request(client, HttpMethod::Put, path, body, contentType);
}

QString restDelete(HttpClient &client, const QString &path)
{
    return request(client, HttpMethod::Delete, path, {}, {});
}

QString restGetBytes(HttpClient &client, const QString &path, QByteArray &bytes)
{
    bytes.clear();
    HttpResult last;
    for (int i = 0; i < 3; ++i) {
        last = client.send(HttpMethod::Get, path);
        if (last.completed && isSuccess(last.status) && !last.body.isEmpty()) {
            bytes = last.body;
            return {};
        }
        const QString reply = replyText(last);
        if (!reply.isEmpty())
            return reply;
    }
    return noResponseError();
}

QString getRestError(const QString &reply)
{
    if (reply.isEmpty() || !containsNoCase(reply, "error"))
        return {};
    try {
        const json value = parseJson(reply.toStdString());
        // A JSON list or value is an answer (a list of names may well hold
        // "error"); only text that is no JSON at all is an error text.
        if (value.is_discarded())
            return reply;
        if (!value.is_object())
            return {};
        const auto error = value.find("error");
        if (error == value.end() || !error->is_string() || error->get<std::string>().empty())
            return {};
        std::string reason;
        const auto r = value.find("reason");
        if (r != value.end() && r->is_string())
            reason = r->get<std::string>();
        return QStringLiteral("Error: ") + QString::fromStdString(error->get<std::string>()) +
               QStringLiteral(". Reason: ") + QString::fromStdString(reason);
    } catch (...) {
        return {};
    }
}

QString getRestRev(const QString &reply)
{
    if (!containsNoCase(reply, "rev"))
        return {};
    try {
        const json value = parseJson(reply.toStdString());
        if (value.is_discarded())
            return reply;
        if (!value.is_object())
            return {};
        const auto rev = value.find("rev");
        if (rev == value.end() || !rev->is_string())
            return {};
        return QString::fromStdString(rev->get<std::string>());
    } catch (...) {
        return {};
    }
}

void showRestError(const QString &text)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        return;
    prompt().error(text);
}

} // namespace kelvara
