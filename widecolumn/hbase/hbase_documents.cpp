/*
 * Turns the cells of one HBase row, from the grid or from a scanner result, into a JSON object,
 * and names cells for the export's attribute list. Both row functions reduce their source to a key
 * text and a list of wire column names with texts; hbaseDocument then filters these, groups them
 * by family and builds the object. The list hbaseGridAttributes returns fits that filter because
 * both take their names from hbaseAttributeName.
 */
#include "widecolumn/hbase/hbase_documents.h"

#include "common/core/json_cell.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kelvara::hbase {

using gui::GridModel;
using gui::GridRow;

namespace {

struct SplitName {
    std::string family;
    std::string qualifier;
};

// Cuts at the first colon, so a qualifier may hold colons itself: "cf:a:b" gives "cf" and "a:b".
// "cf" and "cf:" both give an empty qualifier.
SplitName split(const std::string &wireColumn)
{
    const size_t colon = wireColumn.find(':');
    if (colon == std::string::npos)
        return {wireColumn, {}};
    return {wireColumn.substr(0, colon), wireColumn.substr(colon + 1)};
}

// No list keeps every name, while an empty list keeps none.
bool listed(const std::optional<QStringList> &attributes, const QString &name)
{
    return !attributes || attributes->contains(name, Qt::CaseInsensitive);
}

} // namespace

QString hbaseAttributeName(const std::string &wireColumn, const TextEncoding &encoding)
{
    const SplitName n = split(wireColumn);
    const QString family = encoding.decode(n.family);
    return n.qualifier.empty() ? family : family + QLatin1Char('.') + encoding.decode(n.qualifier);
}

Json hbaseCellJson(const QString &text)
{
    // Whole numbers as the row writer writes them back: no sign but "-", no
    // leading zero, within 64 bits.
    static const QRegularExpression whole(QStringLiteral("^-?(0|[1-9][0-9]{0,17})$"));
    // The pattern admits at most 18 digits, so toLongLong cannot overflow. "-0" is kept out
    // because it would come back as "0"; "007" fails the pattern and stays text.
    if (text != QLatin1String("-0") && whole.match(text).hasMatch())
        return Json(text.toLongLong());
    // Fractions the same way, in the user's number format.
    QLocale loc;
    // With group separators, 1234.5 could be written as "1,234.5" and fail the comparison below.
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    if (text.contains(loc.decimalPoint())) {
        bool ok = false;
        const double d = loc.toDouble(text, &ok);
        // Where the decimal sign is a point, "0.5" becomes a number, but "0.50" formats back as
        // "0.5" and stays a string.
        if (ok && std::isfinite(d) && loc.toString(d, 'g', 15) == text)
            return Json(d);
    }
    return Json(text.toStdString());
}

Json hbaseDocument(const QString &rowKey, const std::vector<HBaseDocumentCell> &cells, const TextEncoding &encoding,
                   const std::optional<QStringList> &attributes)
{
    Json doc = Json::object();
    if (!rowKey.isEmpty() && listed(attributes, QString::fromLatin1(kRowKeyCaption)))
        doc[kRowKeyCaption] = rowKey.toStdString(); // a key is bytes, never a number
    // Families in the order their first cell comes.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const HBaseDocumentCell *>> byFamily;
    for (const HBaseDocumentCell &c : cells) {
        // Filtering before grouping decides the shape: with only "cf" listed, the cells "cf:" and
        // "cf:a" leave a plain field "cf", not an object.
        if (!listed(attributes, hbaseAttributeName(c.wireColumn, encoding)))
            continue;
        const std::string family = split(c.wireColumn).family;
        auto &list = byFamily[family];
        // An empty list means the family is new; byFamily sorts its keys, so only this vector
        // remembers first appearance.
        if (list.empty())
            order.push_back(family);
        list.push_back(&c);
    }
    for (const std::string &family : order) {
        const auto &list = byFamily[family];
        const std::string name = encoding.decode(family).toStdString();
        if (list.size() == 1 && split(list[0]->wireColumn).qualifier.empty()) {
            doc[name] = hbaseCellJson(list[0]->text);
            continue;
        }
        Json members = Json::object();
        for (const HBaseDocumentCell *c : list) {
            const std::string qualifier = split(c->wireColumn).qualifier;
            members[qualifier.empty() ? name : encoding.decode(qualifier).toStdString()] = hbaseCellJson(c->text);
        }
        doc[name] = std::move(members);
    }
    return doc;
}

Json hbaseGridRowDocument(const HBaseGridLayout &layout, const GridRow *row, const std::optional<QStringList> &attributes)
{
    const GridModel &grid = layout.grid();
    std::vector<HBaseDocumentCell> cells;
    QString key;
    for (int vc = 0; vc < grid.columnCount(); ++vc) {
        // The loop runs over view positions, but the value, the key test and the wire name all go
        // by column index.
        const int c = grid.columnOfView(vc);
        const QVariant v = grid.value(row, c);
        if (!v.isValid() || isNullCell(v))
            continue;
        if (c == layout.rowKeyColumn()) {
            key = cellText(v);
            continue;
        }
        // A column without a wire name, such as the status column, adds nothing.
        if (const auto wire = layout.wireColumn(c))
            cells.push_back({*wire, cellText(v)});
    }
    return hbaseDocument(key, cells, layout.encoding(), attributes);
}

Json hbaseResultDocument(const TRowResult &result, const TextEncoding &encoding,
                         const std::optional<QStringList> &attributes)
{
    std::vector<HBaseDocumentCell> cells;
    cells.reserve(result.columns.size());
    for (const auto &[name, cell] : result.columns)
        cells.push_back({name.find(':') == std::string::npos ? name + ':' : name, hbaseCellText(cell.value, encoding)});
    return hbaseDocument(hbaseCellText(result.row, encoding), cells, encoding, attributes);
}

QStringList hbaseGridAttributes(const HBaseGridLayout &layout)
{
    const GridModel &grid = layout.grid();
    QStringList out;
    for (int vc = 0; vc < grid.columnCount(); ++vc) {
        const int c = grid.columnOfView(vc);
        if (c == layout.rowKeyColumn())
            out << QString::fromLatin1(kRowKeyCaption);
        else if (const auto wire = layout.wireColumn(c))
            out << hbaseAttributeName(*wire, layout.encoding());
    }
    return out;
}

} // namespace kelvara::hbase
