#pragma once
// A grid row's cells, kept compact: one block per row holds every cell in its
// native form (numbers as numbers, date-times as milliseconds, text as Latin-1,
// UTF-8 or UTF-16 bytes, BSON values as their bytes, and texts a loader's
// decoder makes from a number or a value's bytes), and a cell becomes a
// QVariant only when it is read (painted, edited, posted, exported).  What is
// read back is what was stored: the same QVariant type and the same value.
// A row and its backup share one block until either is changed, so the
// backup of an unchanged row costs a reference.
#include <QByteArrayView>
#include <QList>
#include <QVariant>

#include <bson/bson.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::gui {

class CellRowBuilder;

// Makes the text of a cell a loader kept as bytes (CellRowBuilder::setMadeText).
// It is called each time the cell is read, so it must give the same text for
// the same bytes and accept every bytes it was handed at load.
using CellTextMaker = QString (*)(std::string_view bytes);
// The number a maker is kept under in a cell: the same for the same maker, for
// the whole run.  At most 256 makers.
uint8_t cellTextMakerId(CellTextMaker maker);

// Bytes of a made text that many rows hold alike (a document store's attribute
// order, the same in row after row): kept once, each row's cell holding its
// number.  Copies share it; it goes with its last copy and the last cell.
class SharedCellBytes {
public:
    SharedCellBytes() = default;
    // The bytes a maker (cellTextMakerId) reads.
    SharedCellBytes(uint8_t maker, std::string_view bytes);
    SharedCellBytes(const SharedCellBytes &other) noexcept;
    SharedCellBytes &operator=(const SharedCellBytes &other) noexcept;
    ~SharedCellBytes();

    bool isNull() const { return id_ == 0; }

private:
    friend class CellRowBuilder;
    uint32_t id_ = 0;  // 0: none
};

// The cells of one row by column slot.  Copies share the block; a change
// copies it first when it is shared.
class CellRow {
public:
    CellRow() = default;
    CellRow(const CellRow &other) noexcept;
    CellRow &operator=(const CellRow &other) noexcept;
    CellRow(CellRow &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    CellRow &operator=(CellRow &&other) noexcept;
    ~CellRow();

    // The cells by slot, each value as it is.
    static CellRow fromValues(const QList<QVariant> &bySlot);

    // Slots held; reading beyond them gives a never-set cell.
    int size() const;
    // The cell as stored; an invalid QVariant for a never-set cell.
    QVariant value(int slot) const;
    void setValue(int slot, const QVariant &v);
    // Whether the cell was never set or holds Null (no QVariant made).
    bool isNullOrEmpty(int slot) const;
    // The bytes of a cell made by that maker (CellRowBuilder::setMadeText), as
    // handed over, valid while this row lives; nothing for any other cell.
    std::optional<std::string_view> madeTextBytes(int slot, uint8_t maker) const;

    // Whether cell slotA of a reads as the same value as cell slotB of b: the
    // same QVariant type and the same value, bit for bit (a number's sign of
    // zero and a NaN's bits count).  Told from the stored cells where both are
    // of one kind, without making a QVariant; false may also be said of two
    // encodings of one text (bytes a decoder reads alike).
    static bool sameCell(const CellRow &a, int slotA, const CellRow &b, int slotB);

    // Whether both rows use one block (a backup not yet parted from its row).
    bool sharesWith(const CellRow &other) const { return block_ && block_ == other.block_; }
    // Bytes the block takes (0 without one).
    size_t blockBytes() const;

private:
    friend class CellRowBuilder;
    struct Block;
    explicit CellRow(Block *b) : block_(b) {}
    Block *block_ = nullptr;
};

// Makes a row's cells at once, in one block of the exact size.  Loaders that
// read values in their native form hand them over here without making a
// QVariant first.  take() leaves the builder empty with its buffers kept, so
// one builder serves a whole load.
class CellRowBuilder {
public:
    CellRowBuilder();
    ~CellRowBuilder();
    CellRowBuilder(const CellRowBuilder &) = delete;
    CellRowBuilder &operator=(const CellRowBuilder &) = delete;

    void setValue(int slot, const QVariant &v);
    void setNull(int slot);                               // reads as the Null cell
    void setBool(int slot, bool v);
    void setInt32(int slot, int32_t v);                   // reads as int
    void setInt64(int slot, int64_t v);                   // reads as qlonglong
    void setDouble(int slot, double v);
    void setUtcDateTime(int slot, int64_t msSinceEpoch);  // reads as a UTC QDateTime
    void setUtf8(int slot, const char *utf8, size_t length); // reads as QString::fromUtf8
    void setLatin1(int slot, const char *latin1, size_t length); // reads as QString::fromLatin1
    // Reads as the text of the number, QString::number(v).
    void setNumberText(int slot, int64_t v);
    // Reads as the text the maker (cellTextMakerId) makes of these bytes.
    void setMadeText(int slot, uint8_t maker, const char *bytes, size_t length);
    // Reads as setMadeText of the shared bytes; the cell keeps their number only.
    void setSharedMadeText(int slot, const SharedCellBytes &shared);
    // Any BSON value: the common kinds natively, the others as their bytes,
    // read back as bsonValueToCell makes them.
    void setBsonValue(int slot, const bson_value_t &v);
    bool isEmpty() const { return entries_.empty(); }

    CellRow take();

private:
    friend class CellRow;
    struct Entry {
        int slot;
        uint8_t kind;
        uint64_t payload;     // number bits, or a QVariant* for kind Variant
        uint32_t dataOffset;  // in data_
        uint32_t dataLength;
    };
    void add(int slot, uint8_t kind, uint64_t payload);
    // Lets go of what an entry owns (a QVariant, a shared text); it reads as never set.
    static void drop(Entry &e) noexcept;
    void addData(int slot, uint8_t kind, const char *data, size_t length);

    std::vector<Entry> entries_;
    std::string data_;
    std::vector<int> entryOfSlot_;
    bson_t scratch_;
};

// A row's attribute order as column slots, shared by the rows of one order.
class KeyOrder {
public:
    KeyOrder() = default;
    KeyOrder(const QList<int> &order);
    KeyOrder(std::initializer_list<int> order) : KeyOrder(QList<int>(order)) {}
    KeyOrder(const KeyOrder &other) noexcept;
    KeyOrder &operator=(const KeyOrder &other) noexcept;
    ~KeyOrder();

    bool isEmpty() const { return !d_ || d_->order.isEmpty(); }
    qsizetype size() const { return d_ ? d_->order.size() : 0; }
    const int *begin() const { return d_ ? d_->order.constData() : nullptr; }
    const int *end() const { return d_ ? d_->order.constData() + d_->order.size() : nullptr; }
    QList<int> toList() const { return d_ ? d_->order : QList<int>(); }
    bool operator==(const KeyOrder &other) const { return toList() == other.toList(); }

private:
    struct Data {
        std::atomic<int> ref{1};
        QList<int> order;
    };
    Data *d_ = nullptr;
};

} // namespace kelvara::gui
