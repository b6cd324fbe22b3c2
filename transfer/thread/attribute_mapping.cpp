#include "transfer/thread/attribute_mapping.h"

#include <QVariant>
#include <limits>

namespace kelvara {

AttributeMapping::AttributeMapping(const QStringList &targets, const QStringList &sources)
{
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Row r;
        r.target = targets[i];
        r.source = i < sources.size() ? sources[i] : QString();
        r.targetUtf8 = r.target.toStdString();
        rows_.push_back(std::move(r));
    }
}

std::vector<const AttributeMapping::Row *> AttributeMapping::targetsOf(const QString &field) const
{
    std::vector<const Row *> out;
    for (const Row &r : rows_)
        if (!r.source.isEmpty() && r.source.compare(field, Qt::CaseInsensitive) == 0)
            out.push_back(&r);
    if (!out.empty())
        return out;
    for (const Row &r : rows_)
        if (r.source.isEmpty() && r.target.compare(field, Qt::CaseInsensitive) == 0) {
            out.push_back(&r);
            break;
        }
    return out;
}

Json mappedValue(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::array: return copyJsonList(value);
    case Json::value_t::object: return copyJsonObj(value);
    case Json::value_t::string: return variantToJson(QString::fromStdString(value.get<std::string>()));
    case Json::value_t::boolean: return variantToJson(value.get<bool>());
    case Json::value_t::number_integer: return variantToJson(qlonglong(value.get<int64_t>()));
    case Json::value_t::number_unsigned:
        if (value.get<uint64_t>() <= uint64_t(std::numeric_limits<qlonglong>::max()))
            return variantToJson(qlonglong(value.get<uint64_t>()));
        return value;
    case Json::value_t::number_float: return variantToJson(value.get<double>());
    default: return value;
    }
}

Json AttributeMapping::apply(const Json &source) const
{
    Json mapped = Json::object();
    if (!source.is_object())
        return mapped;
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (it.value().is_null())
            continue;
        for (const Row *r : targetsOf(QString::fromStdString(it.key()))) {
            // The first field written under a name keeps it.
            if (!mapped.contains(r->targetUtf8))
                mapped[r->targetUtf8] = mappedValue(it.value());
        }
    }
    return mapped;
}

BsonDocument AttributeMapping::apply(const BsonDocument &source) const
{
    BsonDocument mapped;
    bson_iter_t it;
    if (!bson_iter_init(&it, source.get()))
        return mapped;
    while (bson_iter_next(&it)) {
        const bson_type_t type = bson_iter_type(&it);
        if (type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED)
            continue;
        for (const Row *r : targetsOf(QString::fromUtf8(bson_iter_key(&it)))) {
            if (!mapped.contains(r->targetUtf8))
                mapped.appendField(r->targetUtf8, *bson_iter_value(&it));
        }
    }
    return mapped;
}

std::optional<Json> AttributeMapping::idFromRows(const Json &source) const
{
    if (!source.is_object())
        return std::nullopt;
    for (const Row &r : rows_) {
        if (r.target.compare(QLatin1String("id"), Qt::CaseInsensitive) != 0 || r.source.trimmed().isEmpty())
            continue;
        for (auto it = source.begin(); it != source.end(); ++it) {
            if (QString::fromStdString(it.key()).compare(r.source, Qt::CaseInsensitive) != 0)
                continue;
            if (it.value().is_null())
                return std::nullopt;
            return mappedValue(it.value());
        }
    }
    return std::nullopt;
}

} // namespace kelvara
