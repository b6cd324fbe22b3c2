/*
 * Guards the core conversions against never-set cells and converts between Qt and standard strings
 * on the way in and out. isNullCell decides what counts as Null, and the text, blank, binary and
 * escape functions build on it. A Null result leaves as an invalid QVariant, while forCore turns
 * that state into the core's own Null before a value enters a JSON tree. The functions keep no
 * state between calls.
 */
#include "common/gui/cell_text.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"

#include <QDateTime>

// The shared conversions live in common/core; this file only adapts them to
// the grids, where a never-set cell (an invalid QVariant) is Null as well.

namespace kelvara::gui {

// Validity is tested first, so the core test is not asked about a never-set cell; a variant that
// Qt itself reports as null counts as well.
bool isNullCell(const QVariant &v) { return !v.isValid() || kelvara::isNullCell(v) || v.isNull(); }

bool isNumericCell(const QVariant &v) { return kelvara::isNumericCell(v); }

QString cellText(const QVariant &v) { return isNullCell(v) ? QString() : kelvara::cellText(v); }

bool isBlankCell(const QVariant &v) { return isNullCell(v) || kelvara::isBlankCell(v); }

bool isBinaryText(const QVariant &v, bool ignoreLineBreaks)
{
    return !isNullCell(v) && kelvara::isBinaryText(v, ignoreLineBreaks);
}

bool isJsonTextLoose(const QVariant &v) { return !isNullCell(v) && kelvara::isJsonText(v); }

bool parseJsonObjectOrList(const QString &text, Json *out, QString *error)
{
    // Parsing goes into a local value, so out keeps its old content when the text is refused.
    Json parsed;
    kelvara::JsonReadError readError;
    if (!kelvara::readJson(text.trimmed().toStdString(), parsed, &readError)) {
        if (error) *error = QString::fromStdString(readError.message);
        return false;
    }
    // A lone scalar such as 42 reads as JSON but is refused here. The emptied error tells the
    // caller this case apart from text that failed to parse.
    if (!parsed.is_object() && !parsed.is_array()) {
        if (error) error->clear();
        return false;
    }
    if (out) *out = std::move(parsed);
    return true;
}

QString invalidJsonDocumentMessage(const QString &text)
{
    Json parsed;
    kelvara::JsonReadError readError;
    QString message = QStringLiteral("Invalid JSON document.");
    // The text is parsed again only to learn why it failed; readError counts only after a failed
    // read, and errors other than depth keep the plain message.
    if (!kelvara::readJson(text.trimmed().toStdString(), parsed, &readError) && readError.tooDeep)
        message += QLatin1Char('\n') + QString::fromStdString(readError.message);
    return message;
}

QVariant unescapeValue(const QVariant &v)
{
    if (isNullCell(v)) return {};
    return kelvara::unescapeValue(v);
}

QVariant escapeValue(const QVariant &v)
{
    // Blank text becomes Null here, whereas unescapeValue turns only Null into Null and hands
    // blank text to the core.
    if (isBlankCell(v)) return {};
    return kelvara::escapeValue(v);
}

QByteArray strToBytes(const QString &text) { return QByteArray::fromStdString(kelvara::strToBytes(text)); }

QString stripBase64Prefix(const QString &text) { return QString::fromStdString(kelvara::stripBase64Prefix(text)); }

QString base64Lines(const QByteArray &bytes)
{
    // The length is passed along because binary data may hold zero bytes, which would end a plain
    // C string early.
    return QString::fromStdString(kelvara::base64Encode(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

QByteArray decodeBase64Loose(const QString &payload)
{
    return QByteArray::fromStdString(kelvara::base64Decode(payload.toStdString()));
}

QByteArray cellBytes(const QVariant &v) { return QByteArray::fromStdString(kelvara::binaryTextBytes(cellText(v))); }

QVariant cellValueFromBytes(const QByteArray &bytes)
{
    // No bytes give Null rather than a bare prefix.
    if (bytes.isEmpty()) return {};
    return kelvara::base64Text(std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool readUserNumber(const QString &text, double *out)
{
    // On failure out is left unchanged; with a null out the call only tests the text.
    const auto d = kelvara::readNumber(text.trimmed());
    if (d && out) *out = *d;
    return d.has_value();
}

bool readUserDateTime(const QString &text, QDateTime *out)
{
    const auto dt = kelvara::readDateTime(text.trimmed());
    if (dt && out) *out = *dt;
    return dt.has_value();
}

namespace {

QVariant forCore(const QVariant &v) { return isNullCell(v) ? kelvara::nullCell() : v; }

} // namespace

void addVariantToJsonObj(Json &obj, const QString &name, const QVariant &v)
{
    // A default-constructed Json is null, not an object, so nothing is added to it; the caller has
    // to start from Json::object().
    if (!obj.is_object()) return;
    kelvara::addVariantToJsonObj(&obj, name.toStdString(), forCore(v));
}

void addVariantToJsonList(Json &list, const QVariant &v)
{
    if (!list.is_array()) return;
    kelvara::addVariantToJsonList(&list, forCore(v));
}

std::optional<Json> editedLike(const QString &text, const Json &original)
{
    // The kind of the old value decides, not the look of the text: 12 typed over a string stays
    // the string "12".
    if (original.is_string()) return Json(text.toStdString());
    if (original.is_boolean()) {
        // The text is not trimmed, so "TRUE" gives true, but "1" or " true" gives nothing.
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Json(true);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Json(false);
        return std::nullopt;
    }
    if (kelvara::isJsonNumber(original)) return typedNumber(text);
    return std::nullopt;
}

QString readableJson(const Json &j) { return QString::fromStdString(kelvara::writeJsonIndented(j, 2)); }

QVariant jsonNumberCellValue(const Json &j) { return kelvara::jsonNumberToCell(j); }

std::optional<Json> typedNumber(const QString &text) { return kelvara::typedJsonNumber(text); }

QVariant jsonToCell(const Json &j)
{
    if (j.is_null()) return {};
    // The capitalised words still fit editedLike, which compares without regard to case.
    if (j.is_boolean()) return j.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (kelvara::isJsonNumber(j)) return kelvara::jsonNumberToCell(j);
    if (j.is_string()) return unescapeValue(kelvara::utf8Text(j.get_ref<const std::string &>()));
    return readableJson(j);
}

} // namespace kelvara::gui
