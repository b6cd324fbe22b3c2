#pragma once
// What a Cassandra grid remembers beside its cells, so nothing is written
// back from a display text that lost something:
//  - the stored bytes of a loaded cell whose shown text would not give those
//    bytes back (a decimal key 1E+2 shown "100", a varint with a leading zero
//    byte, a set of such decimals, text in an encoding that drops characters):
//    keys are bound with these bytes, untouched collection elements keep them;
//  - the writes of a post whose outcome is unknown (the request left, no
//    answer came), so the next post reads the row before it writes it again.
#include "common/core/text_encoding.h"
#include "common/gui/grid_model.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvara {

class CassStoredCells {
public:
    void clear() { cells_.clear(); }
    // The connection's text encoding and collection format the bytes are read with.
    void setFormat(const TextEncoding &encoding, int protocolVersion)
    {
        encoding_ = encoding;
        protocolVersion_ = protocolVersion;
    }
    const TextEncoding &encoding() const { return encoding_; }
    int protocolVersion() const { return protocolVersion_; }

    // Keeps the bytes of a cell when its shown value would not encode back to them.
    void keepIfLossy(const gui::GridRow *row, int column, const QString &type, std::string_view bytes, const QVariant &shown);
    // The same for a cell of a row just loaded, shown as the text its bytes give.
    void keepLoaded(const gui::GridRow *row, int column, const QString &type, std::string_view bytes, const QVariant &shown);
    // The same, the shown value asked for only when its text may not give the bytes back.
    void keepLoaded(const gui::GridRow *row, int column, const QString &type, std::string_view bytes,
                    const std::function<QVariant()> &shown);
    // keepLoaded for a cell whose shown text is known to give its bytes back
    // (shownTextKeeps): nothing is kept for it.
    void keepLoadedAsShown(const gui::GridRow *row, int column)
    {
        if (!cells_.empty()) keep(row, column, {}, QVariant(), false);
    }
    // The bytes the cell was stored with, while it still shows what it showed then.
    const std::string *find(const gui::GridRow *row, int column, const QVariant &shown) const;
    size_t size() const;

    // Whether the type's display text can lose something of its bytes (checked at load).
    static bool mayLose(const QString &type, bool key);
    // Whether the text these bytes show as is known to write them back, without making it.
    static bool shownTextKeeps(const QString &type, std::string_view bytes);
    // The same with the type looked at once (a load's column): what each
    // value's bytes are checked for.
    enum class ShownCheck : uint8_t { Never, Tinyint, Smallint, Int, Bigint, Time, Timestamp, Uuid };
    static ShownCheck shownCheck(const QString &type);
    // timestampsKept: whether the locale's date and time texts keep every
    // field of a timestamp (timestampTextsKept(), asked once by the caller).
    static bool shownTextKeeps(ShownCheck check, std::string_view bytes, bool timestampsKept);
    static bool timestampTextsKept();

private:
    void keep(const gui::GridRow *row, int column, std::string_view bytes, const QVariant &shown, bool lossy);

    struct Cell {
        int column;
        std::string bytes;
        QString shown;
    };
    std::unordered_map<const gui::GridRow *, std::vector<Cell>> cells_;
    TextEncoding encoding_;
    int protocolVersion_ = 0;
};

// The bytes a cell of a CQL type is bound as; collections written from their
// text, each element that still reads as one of loaded's keeping its bytes.
// Throws CassandraError when the text does not fit the type.
std::string cassEncodeCell(const QVariant &cell, const QString &type, const TextEncoding &encoding, int protocolVersion,
                           std::string_view loaded = {});

// A write sent whose answer never came.
struct CassUnknownWrite {
    struct Column {
        QString name, type;
        std::optional<std::string> value; // nothing: set to null
    };
    QString statement;
    std::vector<std::string> values;
    std::vector<Column> key;     // the row's key, as bound
    std::vector<Column> columns; // what the write set; none for a delete
    bool isDelete = false;
};

struct CassGridMemory {
    CassStoredCells stored;
    std::unordered_map<const gui::GridRow *, CassUnknownWrite> unknown;
    void clear()
    {
        stored.clear();
        unknown.clear();
    }
};

} // namespace kelvara
