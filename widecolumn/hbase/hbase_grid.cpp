#include "widecolumn/hbase/hbase_grid.h"

#include "common/core/json_cell.h"

#include <algorithm>
#include <cstring>

namespace kelvara::hbase {

using gui::GridModel;
using gui::GridRow;

namespace {

// "cf" and "cf:" name the same cell.
std::string wireKey(const std::string &column)
{
    return column.find(':') == std::string::npos ? column + ':' : column;
}

// Whether a character read from the bytes stands as itself in hbaseCellText's text.
bool plainCharacter(uint32_t c) { return c >= 32 || c == 9 || c == 10 || c == 13; }

// Whether every byte is a printable ASCII character (a blank up to '~' or
// DEL): such bytes are their own text in UTF-8 and one byte a character.
bool printableAscii(std::string_view bytes)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    constexpr uint64_t high = 0x8080808080808080ULL, blanks = 0x2020202020202020ULL;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & high) != 0 || ((w - blanks) & ~w & high) != 0) return false;
    }
    for (; p < end; ++p)
        if (uchar(*p) < 32 || uchar(*p) >= 0x80) return false;
    return true;
}

// The bytes as UTF-8 text that QString::fromUtf8 reads whole, and that
// hbaseCellText keeps as it reads it (no control character, no byte-order
// mark first, no noncharacter at the end of the plane).  latin1 gets the text
// one byte a character when every character fits (it is left with any length
// otherwise); units counts UTF-16 units.
bool plainUtf8(std::string_view bytes, std::string &latin1, bool &allLatin1, size_t &units)
{
    latin1.resize(bytes.size());
    char *out = latin1.data();
    allLatin1 = true;
    units = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Eight ASCII characters at a time while none is below a blank.
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            constexpr uint64_t high = 0x8080808080808080ULL, blanks = 0x2020202020202020ULL;
            if ((w & high) == 0 && ((w - blanks) & ~w & high) == 0) {
                std::memcpy(out, p, 8);
                out += 8;
                units += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char b = *p;
        if (b < 0x80) {
            // ASCII, the most of most texts: stands as itself or not at all.
            if (b < 32 && b != 9 && b != 10 && b != 13) return false;
            *out++ = char(b);
            ++units;
            ++p;
            continue;
        }
        uint32_t c;
        int more;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) {
            c = b & 0x1f;
            more = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            c = b & 0x0f;
            more = 2;
            if (b == 0xe0) lo = 0xa0;      // no overlong form
            else if (b == 0xed) hi = 0x9f; // no surrogate
        } else if (b >= 0xf0 && b <= 0xf4) {
            c = b & 0x07;
            more = 3;
            if (b == 0xf0) lo = 0x90;      // no overlong form
            else if (b == 0xf4) hi = 0x8f; // nothing past U+10FFFF
        } else {
            return false;
        }
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            const unsigned char n = p[i];
            if (n < (i == 1 ? lo : 0x80) || n > (i == 1 ? hi : 0xbf)) return false;
            c = (c << 6) | (n & 0x3f);
        }
        p += more + 1;
        if (!plainCharacter(c) || c == 0xfffe || c == 0xffff || (c == 0xfeff && units == 0)) return false;
        if (c < 256) *out++ = char(c);
        else allLatin1 = false;
        units += c >= 0x10000 ? 2 : 1;
    }
    latin1.resize(size_t(out - latin1.data()));
    return true;
}

} // namespace

void setHBaseCell(gui::CellRowBuilder &cells, int slot, std::string_view bytes, const TextEncoding &encoding)
{
    // A text that begins as the base64 marker does is hbaseCellText's to write.
    if (!bytes.empty() && bytes.front() != '&') {
        switch (encoding.kind()) {
        case TextEncoding::Kind::Utf8:
        case TextEncoding::Kind::OperatingSystemDefault: {
            // The most of most tables: kept as they are, without a copy made first.
            if (printableAscii(bytes)) {
                cells.setLatin1(slot, bytes.data(), bytes.size());
                return;
            }
            thread_local std::string latin1;
            bool allLatin1 = true;
            size_t units = 0;
            if (plainUtf8(bytes, latin1, allLatin1, units)) {
                // Kept as the grid keeps that text: one byte a character, or UTF-8 where it is the shorter.
                if (allLatin1) {
                    cells.setLatin1(slot, latin1.data(), latin1.size());
                    return;
                }
                if (bytes.size() < units * 2) {
                    cells.setUtf8(slot, bytes.data(), bytes.size());
                    return;
                }
            }
            break;
        }
        case TextEncoding::Kind::EightBit:
            if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return plainCharacter(uchar(b)); })) {
                cells.setLatin1(slot, bytes.data(), bytes.size());
                return;
            }
            break;
        default:
            break;
        }
    }
    cells.setValue(slot, hbaseCellText(bytes, encoding));
}

HBaseGridLayout::HBaseGridLayout(GridModel &grid, const TextEncoding &encoding) : grid_(grid), encoding_(encoding) {}

void HBaseGridLayout::reset()
{
    slotOfWire_.clear();
    wireOfSlot_.clear();
    families_.clear();
    familyOrder_.clear();
    rowKeySlot_ = -1;
    columnOfSlot_.clear();
    slotOfPlace_.clear();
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
    // The row's cells go into one block by slot, which a column made on the way does not move.
    setHBaseCell(cells_, rowKeySlot_, result.row, encoding_);
    // Rows of a table mostly carry the same columns in the same (sorted)
    // order: the slot of the row before at the same place is taken when the
    // name matches, without a lookup.
    size_t i = 0;
    for (const auto &entry : result.columns) {
        if (i == slotOfPlace_.size()) slotOfPlace_.emplace_back();
        auto &[name, slot] = slotOfPlace_[i++];
        if (name != entry.first) {
            slot = slotForCell(entry.first);
            name = entry.first;
        }
        setHBaseCell(cells_, slot, entry.second.value, encoding_);
    }
    GridRow *row = grid_.appendRowCells(cells_.take());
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
