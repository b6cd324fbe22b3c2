/*
 * Writes single BSON values as text and reads UTC date-time text back. bsonValueText picks a form
 * by element type: dates go through exactDateTimeText, documents and arrays through the JSON
 * writer, and types without a case of their own to bsonValueCellText. readExactDateTimeText
 * reverses the UTC form and accepts only text that exactDateTimeText would write again unchanged.
 */
#include "common/core/bson_text.h"

#include "common/core/bson_document.h"
#include "common/core/json_cell.h"
#include "common/core/iso_dates.h"
#include "common/core/json_conversion.h"
#include "common/core/json_text.h"
#include "common/core/json_writer.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kelvara {

QString exactDateTimeText(const QDateTime &dt)
{
    // UTC can be set as a time spec or as a time zone; both have to take this branch so that the
    // same instant gets the same text.
    if (dt.timeSpec() == Qt::UTC || (dt.timeSpec() == Qt::TimeZone && dt.timeZone() == QTimeZone::utc()))
        return isoDateTimeText(dt.toUTC());
    // A local or zoned value keeps its own clock time with its real offset.
    return isoDateTimeText(dt.toOffsetFromUtc(dt.offsetFromUtc()));
}

std::optional<QDateTime> readExactDateTimeText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(R"(^[+-]?\d{4,9}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const std::optional<QDateTime> read = readIsoDateTime(text);
    if (!read)
        return std::nullopt;
    const QDateTime dt = read->toUTC();
    // Writing the value again and comparing refuses any other spelling of a date that
    // readIsoDateTime may accept, so text that gets through survives a round trip.
    if (exactDateTimeText(dt) != text)
        return std::nullopt;
    return dt;
}

std::optional<QString> bsonValueText(const bson_iter_t &it)
{
    const bson_value_t &v = *bson_iter_value(const_cast<bson_iter_t *>(&it));
    switch (v.value_type) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return std::nullopt;
    case BSON_TYPE_UTF8: return QString::fromUtf8(v.value.v_utf8.str, qsizetype(v.value.v_utf8.len));
    case BSON_TYPE_INT32: return QString::number(v.value.v_int32);
    case BSON_TYPE_INT64: return QString::number(v.value.v_int64);
    case BSON_TYPE_DOUBLE: return numberText(v.value.v_double);
    case BSON_TYPE_BOOL: return v.value.v_bool ? QStringLiteral("True") : QStringLiteral("False");
    case BSON_TYPE_DATE_TIME:
        return exactDateTimeText(QDateTime::fromMSecsSinceEpoch(v.value.v_datetime, QTimeZone::utc()));
    case BSON_TYPE_TIMESTAMP:
        return exactDateTimeText(QDateTime::fromSecsSinceEpoch(v.value.v_timestamp.timestamp, QTimeZone::utc()));
    case BSON_TYPE_DECIMAL128: return QString::fromStdString(decimal128Text(v.value.v_decimal128));
    case BSON_TYPE_REGEX:
        return QLatin1Char('/') + QString::fromUtf8(v.value.v_regex.regex) + QLatin1Char('/') +
               QString::fromUtf8(v.value.v_regex.options);
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        uint32_t len = 0;
        const uint8_t *data = nullptr;
        if (v.value_type == BSON_TYPE_ARRAY)
            bson_iter_array(&it, &len, &data);
        else
            bson_iter_document(&it, &len, &data);
        // sub is a view of the iterator's own bytes, so it needs no bson_destroy. If the bytes do
        // not form a document the result is an empty string, since nullopt stands for null and
        // undefined.
        bson_t sub;
        if (!bson_init_static(&sub, data, len))
            return QString();
        return QString::fromStdString(TJsonWriter::toJsonReadable(&sub, v.value_type == BSON_TYPE_ARRAY));
    }
    case BSON_TYPE_MINKEY:
    case BSON_TYPE_MAXKEY:
    case BSON_TYPE_DBPOINTER: {
        // No text of their own: MongoDB's extended JSON names them.
        bson_t wrap = BSON_INITIALIZER;
        // libbson writes JSON for whole documents only, so the value is wrapped as field "v" and
        // taken out after parsing. A MinKey becomes { "v" : { "$minKey" : 1 } }, and the inner
        // object is the text.
        bson_append_value(&wrap, "v", 1, &v);
        size_t n = 0;
        char *json = bson_as_canonical_extended_json(&wrap, &n);
        const Json parsed = parseJson(json ? json : "");
        bson_free(json);
        bson_destroy(&wrap);
        return parsed.is_object() && parsed.contains("v") ? QString::fromStdString(writeJson(parsed["v"])) : QString();
    }
    default: return bsonValueCellText(BsonValue(v));
    }
}

} // namespace kelvara
