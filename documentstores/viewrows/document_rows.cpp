#include "documentstores/viewrows/document_rows.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/gui/cell_text.h"

#include <unordered_map>

namespace kelvara::docrows {

QVariant loadedDocumentCell(const Json &document) { return QString::fromStdString(writeJson(document)); }

QString attributeName(const gui::GridColumn &column)
{
    return column.noted ? gui::columnAttributeName(column) : column.caption;
}

DocumentColumns::DocumentColumns(gui::GridModel &grid, const std::vector<int> &reserved) : grid_(grid)
{
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const gui::GridColumn &col = grid.column(c);
        if (!col.visible || std::find(reserved.begin(), reserved.end(), c) != reserved.end())
            continue;
        const QString name = attributeName(col);
        if (!byName_.contains(name))
            byName_.insert(name, c);
    }
}

int DocumentColumns::find(const QString &name) const { return byName_.value(name, -1); }

int DocumentColumns::column(const QString &name, bool readOnly)
{
    if (const int c = find(name); c >= 0)
        return c;
    const int c = grid_.addColumn(name);
    if (readOnly)
        grid_.setColumnReadOnly(c, true);
    byName_.insert(name, c);
    return c;
}

int DocumentColumns::hiddenColumn(const QString &caption)
{
    for (int c = 0; c < grid_.columnTotal(); ++c)
        if (!grid_.column(c).visible && grid_.isDataColumn(c) && grid_.column(c).caption == caption)
            return c;
    return grid_.addColumn(caption, false);
}

int DocumentColumns::loadedDocumentColumn()
{
    const int c = grid_.roleColumn(gui::ColumnRole::LoadedDocument);
    return c >= 0 ? c : grid_.addRoleColumn(gui::ColumnRole::LoadedDocument, QLatin1String(kLoadedDocumentCaption));
}

gui::GridRow *appendLoadedRow(gui::GridModel &grid, const std::vector<std::pair<int, QVariant>> &cells)
{
    QList<QVariant> byColumn;
    byColumn.resize(grid.columnTotal());
    for (const auto &[c, v] : cells)
        byColumn[c] = v;
    gui::GridRow *row = grid.appendRow(std::move(byColumn));
    gui::backupGridRow(grid, row);
    return row;
}

bool cellChanged(const gui::GridModel &grid, const gui::GridRow *row, int column)
{
    if (!row->backup)
        return true;
    const QVariant now = grid.value(row, column), before = grid.value(row->backup, column);
    const bool nowNull = !now.isValid() || isNullCell(now), beforeNull = !before.isValid() || isNullCell(before);
    if (nowNull || beforeNull)
        return nowNull != beforeNull;
    return now.typeId() != before.typeId() || now != before;
}

std::optional<Json> loadedDocument(const gui::GridModel &grid, const gui::GridRow *row)
{
    const int c = grid.roleColumn(gui::ColumnRole::LoadedDocument);
    if (c < 0)
        return std::nullopt;
    const QVariant v = grid.value(row, c);
    if (!v.isValid() || isNullCell(v))
        return std::nullopt;
    Json doc;
    if (!readJson(v.toString().toStdString(), doc))
        return std::nullopt;
    return doc;
}

void setLoadedDocument(gui::GridModel &grid, gui::GridRow *row, const Json &document)
{
    DocumentColumns columns(grid);
    const int c = columns.loadedDocumentColumn();
    grid.setValue(row, c, loadedDocumentCell(document));
}

namespace {

// Whether a text could stand for a number, a boolean or JSON a post wrote it as.
bool mayBeTyped(const QString &text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('{')) || t.startsWith(QLatin1Char('[')))
        return true;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return true;
    return typedJsonNumber(t).has_value();
}

// The kinds of a grid's columns, each row's document read once for all of them.
class StoredKinds {
public:
    explicit StoredKinds(const gui::GridModel &grid) : grid_(grid) {}

    ColumnKind of(int column)
    {
        std::optional<ColumnKind> seen;
        const std::string name = attributeName(grid_.column(column)).toStdString();
        for (int i = 0; i < grid_.nodeCount(); ++i) {
            const gui::GridRow *row = grid_.node(i);
            if (!row->backup)
                continue;
            const std::optional<ColumnKind> kind = valueKind(row, column, name);
            if (!kind)
                continue;
            if (seen && *seen != *kind)
                return ColumnKind::Mixed;
            seen = kind;
        }
        return seen.value_or(ColumnKind::None);
    }

private:
    static ColumnKind kindOf(const Json &value)
    {
        if (isJsonNumber(value))
            return ColumnKind::Numbers;
        if (value.is_boolean())
            return ColumnKind::Booleans;
        if (value.is_string())
            return ColumnKind::Strings;
        return ColumnKind::Mixed;
    }

    // Nothing for a row that holds no value here, or whose value cannot be told.
    std::optional<ColumnKind> valueKind(const gui::GridRow *row, int column, const std::string &name)
    {
        const QVariant v = grid_.loadedValue(row, column);
        if (!v.isValid() || isNullCell(v))
            return std::nullopt;
        if (isNumericCell(v))
            return ColumnKind::Numbers;
        if (v.typeId() == QMetaType::Bool)
            return ColumnKind::Booleans;
        if (v.typeId() != QMetaType::QString)
            return ColumnKind::Mixed;
        if (!mayBeTyped(v.toString()))
            return ColumnKind::Strings;
        const Json *doc = document(row);
        if (!doc)
            return std::nullopt;
        const auto member = doc->find(name);
        if (member == doc->end() || member->is_null())
            return std::nullopt;
        return kindOf(*member);
    }

    const Json *document(const gui::GridRow *row)
    {
        auto it = documents_.find(row);
        if (it == documents_.end())
            it = documents_.emplace(row, loadedDocument(grid_, row)).first;
        return it->second && it->second->is_object() ? &*it->second : nullptr;
    }

    const gui::GridModel &grid_;
    std::unordered_map<const gui::GridRow *, std::optional<Json>> documents_;
};

} // namespace

ColumnKind columnKind(const gui::GridModel &grid, int column) { return StoredKinds(grid).of(column); }

Json changedDocument(const gui::GridModel &grid, const gui::GridRow *row, const Json &loaded,
                     const ColumnFilter &skip)
{
    Json doc = loaded.is_object() ? loaded : Json::object();
    StoredKinds kinds(grid);
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const gui::GridColumn &col = grid.column(c);
        if (!col.visible || (skip && skip(c)) || !cellChanged(grid, row, c))
            continue;
        const std::string name = attributeName(col).toStdString();
        const auto it = doc.find(name);
        const bool absent = it == doc.end() || it->is_null();
        const std::optional<Json> value =
            editedValue(grid.value(row, c), it != doc.end() ? &*it : nullptr, absent ? kinds.of(c) : ColumnKind::None);
        if (value)
            doc[name] = *value;
        else if (it != doc.end())
            doc.erase(it);
    }
    return doc;
}

Json insertedDocument(const gui::GridModel &grid, const gui::GridRow *row, const ColumnFilter &skip)
{
    Json doc = Json::object();
    StoredKinds kinds(grid);
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const gui::GridColumn &col = grid.column(c);
        if (!col.visible || (skip && skip(c)))
            continue;
        const QVariant cell = grid.value(row, c);
        if (!cell.isValid() || isNullCell(cell))
            continue;
        if (const std::optional<Json> value = editedValue(cell, nullptr, kinds.of(c)))
            doc[attributeName(col).toStdString()] = *value;
    }
    return doc;
}

namespace {

// Each changed visible column of the row with its attribute name.
template <class Visit>
void forChangedColumns(const gui::GridModel &grid, const gui::GridRow *row, const ColumnFilter &skip, Visit visit)
{
    for (int c = 0; c < grid.columnTotal(); ++c) {
        const gui::GridColumn &col = grid.column(c);
        if (col.visible && !(skip && skip(c)) && cellChanged(grid, row, c)) visit(c, attributeName(col).toStdString());
    }
}

} // namespace

void showWrittenCells(gui::GridModel &grid, gui::GridRow *row, const Json &written, const ColumnFilter &skip)
{
    if (!written.is_object())
        return;
    std::vector<std::pair<int, QVariant>> cells;
    forChangedColumns(grid, row, skip, [&](int c, const std::string &name) {
        if (const auto it = written.find(name); it != written.end())
            cells.emplace_back(c, documentCell(*it));
    });
    for (auto &[c, v] : cells)
        grid.setValue(row, c, v);
}

void showWrittenRow(gui::GridModel &grid, gui::GridRow *row, const Json &written, const ColumnFilter &skip)
{
    if (!written.is_object())
        return;
    Json loaded = row->backup ? loadedDocument(grid, row).value_or(Json::object()) : written;
    forChangedColumns(grid, row, skip, [&](int, const std::string &name) {
        if (const auto it = written.find(name); it != written.end())
            loaded[name] = *it;
        else
            loaded.erase(name);
    });
    showWrittenCells(grid, row, written, skip);
    setLoadedDocument(grid, row, loaded);
}

} // namespace kelvara::docrows
