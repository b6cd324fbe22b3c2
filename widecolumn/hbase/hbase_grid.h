#pragma once
// How the HBase window lays a table out in a grid: the row-key band first,
// then one band per column family holding the family's own column (cells
// without a qualifier) and one column per qualifier.  Every data column
// remembers the column name it came from on the wire, so a cell is written
// back to exactly the cell it was read from, whatever its caption shows.
#include "common/core/text_encoding.h"
#include "common/gui/grid_model.h"
#include "common/hbase/hbase_cells.h"
#include "common/hbase/hbase_client.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvara::hbase {

inline constexpr const char *kRowKeyBand = "Column Families/Attributes";
inline constexpr const char *kRowKeyCaption = "rowkey";
inline constexpr int kRowKeyWidth = 150;
inline constexpr int kFamilyColumnWidth = 100;

// Puts a cell's bytes into a row being built as the text hbaseCellText
// makes of them, read back the same; plain text of the encoding goes in as
// its bytes without a QString made first.
void setHBaseCell(gui::CellRowBuilder &cells, int slot, std::string_view bytes, const TextEncoding &encoding);

class HBaseGridLayout {
public:
    HBaseGridLayout(gui::GridModel &grid, const TextEncoding &encoding);

    gui::GridModel &grid() const { return grid_; }
    const TextEncoding &encoding() const { return encoding_; }
    // The connection's encoding; set before the first load.
    void setEncoding(const TextEncoding &encoding) { encoding_ = encoding; }

    // Forgets every column; the caller has emptied the grid.
    void reset();
    // The "rowkey" column (read-only on stored rows) in the "Column Families/Attributes" band.
    void addRowKeyColumn();
    // A family's band with its own column, from a descriptor's name ("cf:").
    void addDescribedFamily(const std::string &descriptorName);
    // The column of a cell by its wire name ("cf:q", "cf:" or "cf"); a band
    // and a column are added when the grid has none yet.
    int columnForCell(const std::string &wireColumn);
    // Adds one scanner row to the grid (with its backup) and returns it.
    gui::GridRow *appendResult(const TRowResult &result);

    // A qualifier column the user adds to a family's band; a name equal to the
    // family's (any case) stands for the family's own column.  -1 when that
    // band has a column of that caption in any case already.
    int addAttribute(const QString &familyBand, const QString &name);

    int rowKeyColumn() const;
    // The wire column name of a data column; nothing for the row key, the
    // status column or a column this layout did not make.
    std::optional<std::string> wireColumn(int column) const;
    // The wire family name of a band's caption; nothing for an unknown band.
    std::optional<std::string> wireFamily(const QString &bandCaption) const;
    // Captions of the family bands in grid order.
    QStringList familyBands() const;
    // The bytes of a row's key: the loaded key of a stored row (kept in its
    // backup), else the key cell's text; nothing when the cell is blank.
    std::optional<std::string> rowKeyBytes(const gui::GridRow *row) const;

    // Rows whose last write may have reached the table or not (the server
    // gave no answer once the request had left): read back before they are
    // written again.  Forgotten with the layout.
    void markUnsure(const gui::GridRow *row) { unsureRows_.insert(row); }
    void clearUnsure(const gui::GridRow *row) { unsureRows_.erase(row); }
    bool isUnsure(const gui::GridRow *row) const { return unsureRows_.count(row) > 0; }

private:
    struct Family {
        QString caption;
    };
    // Column indexes move when columns are inserted or removed; slots do not.
    int columnOfSlot(int slot) const;
    int slotForCell(const std::string &wireColumn);
    int insertInBand(const std::string &family, const QString &caption);
    void ensureBand(const std::string &family);
    int statusColumnIndex() const;

    gui::GridModel &grid_;
    TextEncoding encoding_;
    std::unordered_map<std::string, int> slotOfWire_;  // "cf:q" -> slot
    std::unordered_map<int, std::string> wireOfSlot_;
    std::unordered_map<std::string, Family> families_; // wire family -> band
    std::vector<std::string> familyOrder_;
    int rowKeySlot_ = -1;
    mutable std::vector<int> columnOfSlot_;            // cache, rebuilt when stale
    gui::CellRowBuilder cells_;                        // appendResult's row, its buffers kept
    std::vector<std::pair<std::string, int>> slotOfPlace_; // appendResult's last row: wire name and slot by place
    std::unordered_set<const gui::GridRow *> unsureRows_;
};

} // namespace kelvara::hbase
