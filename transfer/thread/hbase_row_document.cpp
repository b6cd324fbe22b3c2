#include "transfer/thread/hbase_row_document.h"

#include "common/core/json_cell.h"
#include "common/hbase/hbase_names.h"

#include <set>

namespace kelvara {

Json hbaseCellValue(const std::string &bytes, const TextEncoding &encoding)
{
    const QString text = encoding.decode(bytes);
    // Bytes the encoding cannot give back unchanged are binary data, as are texts with control characters.
    bool binary = encoding.encodeLossy(text) != bytes;
    for (const QChar ch : text)
        binary = binary || (ch.unicode() < 0x20 && ch != QLatin1Char('\r') && ch != QLatin1Char('\n') && ch != QLatin1Char('\t'));
    if (binary && !text.contains(QLatin1String(kBase64Marker), Qt::CaseInsensitive))
        return base64Text(bytes).toStdString();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    Json parsed;
    if (isJsonText(QVariant(text)) && isJsonText(QVariant(text), &parsed) && !jsonNestedTooDeep(parsed))
        return parsed;
    return text.toStdString();
}

HBaseRowDocuments::Family &HBaseRowDocuments::family(const QString &name)
{
    for (Family &f : families_)
        if (f.name == name)
            return f;
    families_.push_back(Family{name, {}});
    return families_.back();
}

Json HBaseRowDocuments::document(const hbase::TRowResult &row)
{
    // The row's cells by family and qualifier, recording new ones in the run's order.
    struct Cell {
        QString family, qualifier;
        const std::string *value;
    };
    std::vector<Cell> cells;
    auto add = [&](const std::string &column, const std::string &value) {
        const hbase::HBaseColumnName name = hbase::splitHBaseColumn(encoding_.decode(column));
        Family &f = family(name.family);
        if (std::find(f.qualifiers.begin(), f.qualifiers.end(), name.qualifier) == f.qualifiers.end())
            f.qualifiers.push_back(name.qualifier);
        cells.push_back(Cell{name.family, name.qualifier, &value});
    };
    if (!row.columns.empty())
        for (const auto &[column, cell] : row.columns)
            add(column, cell.value);
    else
        for (const auto &c : row.sortedColumns)
            add(c.columnName, c.cell.value);

    Json doc = Json::object();
    doc[kRowKeyField] = encoding_.decode(row.row).toStdString();
    // Names a family object takes are known first, so a single cell cannot claim them.
    std::set<std::string> taken{kRowKeyField};
    std::vector<std::vector<const Cell *>> byFamily(families_.size());
    for (size_t i = 0; i < families_.size(); ++i) {
        for (const QString &q : families_[i].qualifiers)
            for (const Cell &c : cells)
                if (c.family == families_[i].name && c.qualifier == q)
                    byFamily[i].push_back(&c);
        if (byFamily[i].size() > 1)
            taken.insert(families_[i].name.toStdString());
    }
    for (size_t i = 0; i < families_.size(); ++i) {
        const auto &group = byFamily[i];
        if (group.empty())
            continue;
        const std::string familyName = families_[i].name.toStdString();
        if (group.size() == 1) {
            const std::string qualifier = group.front()->qualifier.toStdString();
            if (taken.insert(qualifier).second) {
                doc[qualifier] = hbaseCellValue(*group.front()->value, encoding_);
                continue;
            }
            if (!taken.insert(familyName).second) {
                doc[familyName + ':' + qualifier] = hbaseCellValue(*group.front()->value, encoding_);
                continue;
            }
        }
        Json nested = Json::object();
        for (const Cell *c : group)
            nested[c->qualifier.toStdString()] = hbaseCellValue(*c->value, encoding_);
        doc[familyName] = std::move(nested);
    }
    return doc;
}

} // namespace kelvara
