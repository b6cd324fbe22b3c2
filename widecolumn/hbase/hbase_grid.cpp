#include "widecolumn/hbase/hbase_grid.h"

#include "common/core/json_cell.h"

#include <algorithm>

namespace kelvara::hbase {

using gui::GridModel;
using gui::GridRow;

namespace {

// "cf" and "cf:" name the same cell.
std::string wireKey(const std::string &column)
{
    return column.find(':') == std::string::npos ? column + ':' : column;
}

} // namespace

HBaseGridLayout::HBaseGridLayout(GridModel &grid, const TextEncoding &encoding) : grid_(grid), encoding_(encoding) {}

void HBaseGridLayout::reset()
{
    slotOfWire_.clear();
    wireOfSlot_.clear();
    families_.clear();
    familyOrder_.clear();
    rowKeySlot_ = -1;
    columnOfSlot_.clear();
    unsureRows_.clear();
}

int HBaseGridLayout::columnOfSlot(int slot) const
{
    if (slot < 0)
        return -1;
    if (slot < int(columnOfSlot_.size())) {
        const int c = columnOfSlot_[slot];
        if (c >= 0 && c < grid_.columnTotal() && grid_.column(c).slot == slot)
            return c;
    }
    columnOfSlot_.assign(size_t(slot) + 1, -1);
    for (int c = 0; c < grid_.columnTotal(); ++c) {
        const int s = grid_.column(c).slot;
        if (s >= int(columnOfSlot_.size()))
            columnOfSlot_.resize(size_t(s) + 1, -1);
        columnOfSlot_[s] = c;
    }
    return columnOfSlot_[slot];
}

int HBaseGridLayout::statusColumnIndex() const { return grid_.statusColumn(); }

void HBaseGridLayout::addRowKeyColumn()
{
    const int c = grid_.insertColumn(statusColumnIndex(), QString::fromLatin1(kRowKeyCaption), true, kRowKeyWidth);
    grid_.setColumnBand(c, QString::fromLatin1(kRowKeyBand));
    grid_.setColumnKeyOfStoredRows(c, true);
    rowKeySlot_ = grid_.column(c).slot;
}

int HBaseGridLayout::rowKeyColumn() const { return columnOfSlot(rowKeySlot_); }

void HBaseGridLayout::ensureBand(const std::string &family)
{
    if (families_.count(family))
        return;
    families_[family] = Family{encoding_.decode(family)};
    familyOrder_.push_back(family);
}

int HBaseGridLayout::insertInBand(const std::string &family, const QString &caption)
{
    // After the band's last column; a new band goes before the status column.
    const QString band = families_.at(family).caption;
    int before = -1;
    for (int c = 0; c < grid_.columnTotal(); ++c) {
        const auto it = wireOfSlot_.find(grid_.column(c).slot);
        if (it != wireOfSlot_.end() && it->second.compare(0, family.size() + 1, family + ':') == 0)
            before = c + 1;
    }
    if (before < 0)
        before = statusColumnIndex();
    const int c = grid_.insertColumn(before, caption, true, kFamilyColumnWidth);
    grid_.setColumnBand(c, band);
    return c;
}

void HBaseGridLayout::addDescribedFamily(const std::string &descriptorName)
{
    const size_t colon = descriptorName.find(':');
    const std::string family = colon == std::string::npos ? descriptorName : descriptorName.substr(0, colon);
    columnForCell(family + ':');
}

int HBaseGridLayout::columnForCell(const std::string &wireColumn)
{
    const std::string key = wireKey(wireColumn);
    if (const auto it = slotOfWire_.find(key); it != slotOfWire_.end()) {
        const int c = columnOfSlot(it->second);
        if (c >= 0)
            return c;
    }
    const size_t colon = key.find(':');
    const std::string family = key.substr(0, colon);
    const std::string qualifier = key.substr(colon + 1);
    ensureBand(family);
    const QString caption = qualifier.empty() ? families_.at(family).caption : encoding_.decode(qualifier);
    const int c = insertInBand(family, caption);
    const int slot = grid_.column(c).slot;
    slotOfWire_[key] = slot;
    wireOfSlot_[slot] = key;
    return c;
}

int HBaseGridLayout::slotForCell(const std::string &wireColumn)
{
    // Names come as "cf:q" from the server; only a bare "cf" needs a copy.
    const bool bare = wireColumn.find(':') == std::string::npos;
    const auto it = bare ? slotOfWire_.find(wireColumn + ':') : slotOfWire_.find(wireColumn);
    if (it != slotOfWire_.end())
        return it->second;
    return grid_.column(columnForCell(wireColumn)).slot;
}

GridRow *HBaseGridLayout::appendResult(const TRowResult &result)
{
    // Every cell's column is found (or made) first, so the row's cells are
    // sized once instead of growing cell by cell.
    cellSlots_.clear();
    cellSlots_.reserve(result.columns.size());
    int last = rowKeySlot_;
    for (const auto &entry : result.columns) {
        const int slot = slotForCell(entry.first);
        cellSlots_.push_back(slot);
        last = std::max(last, slot);
    }
    QList<QVariant> values(last + 1);
    values[rowKeySlot_] = hbaseCellText(result.row, encoding_);
    auto slot = cellSlots_.cbegin();
    for (const auto &entry : result.columns)
        values[*slot++] = hbaseCellText(entry.second.value, encoding_);
    GridRow *row = grid_.appendRowBySlot(std::move(values));
    gui::backupGridRow(grid_, row);
    return row;
}

int HBaseGridLayout::addAttribute(const QString &familyBand, const QString &name)
{
    const auto family = wireFamily(familyBand);
    if (!family)
        return -1;
    const QString band = families_.at(*family).caption;
    for (int c = 0; c < grid_.columnTotal(); ++c)
        if (grid_.column(c).band == band && grid_.column(c).caption.compare(name, Qt::CaseInsensitive) == 0)
            return -1;
    const bool own = name.compare(band, Qt::CaseInsensitive) == 0;
    return columnForCell(*family + ':' + (own ? std::string() : encoding_.encode(name)));
}

std::optional<std::string> HBaseGridLayout::wireColumn(int column) const
{
    if (column < 0 || column >= grid_.columnTotal())
        return std::nullopt;
    const auto it = wireOfSlot_.find(grid_.column(column).slot);
    if (it == wireOfSlot_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> HBaseGridLayout::wireFamily(const QString &bandCaption) const
{
    for (const std::string &f : familyOrder_)
        if (families_.at(f).caption == bandCaption)
            return f;
    for (const std::string &f : familyOrder_)
        if (families_.at(f).caption.compare(bandCaption, Qt::CaseInsensitive) == 0)
            return f;
    return std::nullopt;
}

QStringList HBaseGridLayout::familyBands() const
{
    QStringList out;
    for (int c = 0; c < grid_.columnTotal(); ++c) {
        const QString &band = grid_.column(c).band;
        if (!band.isEmpty() && band != QLatin1String(kRowKeyBand) && !out.contains(band))
            out << band;
    }
    return out;
}

std::optional<std::string> HBaseGridLayout::rowKeyBytes(const GridRow *row) const
{
    const int c = rowKeyColumn();
    if (!row || c < 0)
        return std::nullopt;
    const QVariant v = grid_.value(row->backup ? row->backup : row, c);
    if (!v.isValid() || isNullCell(v) || cellText(v).isEmpty())
        return std::nullopt;
    return hbaseCellBytes(cellText(v), encoding_);
}

} // namespace kelvara::hbase
