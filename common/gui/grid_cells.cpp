#include "common/gui/grid_cells.h"

#include "common/core/bson_document.h"
#include "common/gui/slab_memory.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kelvara::gui {

namespace {

// What a cell holds.  Numbers sit in the payload; text and BSON bytes in the
// block's data area (payload: offset and length); anything else is a QVariant
// of its own the block owns (payload: its address).
enum Kind : uint8_t {
    kEmpty,        // never set: an invalid QVariant
    kNull,         // the Null cell (std::nullptr_t)
    kBool,
    kInt,
    kUInt,
    kLongLong,
    kULongLong,
    kShort,
    kUShort,
    kUChar,
    kSChar,
    kFloat,
    kDouble,
    kUtcDateTime,  // milliseconds since 1970, read as a QDateTime in UTC
    kNullString,   // QString()
    kEmptyString,  // QString(""), not null
    kLatin1,       // text whose every character is below 256, one byte each
    kUtf8,         // text as a loader read it, decoded by QString::fromUtf8
    kUtf16,        // any other text, its UTF-16 units as they are
    kBson,         // a BSON value: its type byte, then its value bytes as a BSON element holds them
    kVariant,      // any other QVariant, kept whole
    kNumberText,   // a number read as its decimal text
    kMadeText,     // text a maker makes when read: the maker's number, then the bytes it reads
    kSharedText,   // a made text whose bytes many rows share (payload: their number, SharedCellBytes)
    kTrueText,     // the text "True", no bytes kept (a boolean's text)
    kFalseText,    // the text "False"
    // From here on, below 0x80: text the maker of number kind - kMadeInKind
    // makes of the cell's bytes, the maker's number in the kind rather than in the bytes.
    kMadeInKind = 32,
};
// Makers with a number below this are kept in the kind byte.
constexpr int kMakersInKind = 0x80 - kMadeInKind;

bool madeInKind(uint8_t kind) { return kind >= kMadeInKind && kind < 0x80; }

constexpr uint32_t kDataKinds = (1u << kLatin1) | (1u << kUtf8) | (1u << kUtf16) | (1u << kBson) | (1u << kMadeText);

bool hasData(uint8_t kind) { return kind < kMadeInKind ? (kDataKinds >> kind) & 1 : kind < 0x80; }

// A text that needs no bytes: its kind, or kEmpty (bytes, Latin-1 or UTF-8, or a QString).
template <class Text>
uint8_t bytelessText(const Text &text)
{
    if (text == QLatin1StringView("True")) return kTrueText;
    if (text == QLatin1StringView("False")) return kFalseText;
    return kEmpty;
}

uint8_t bytelessText(const char *text, size_t length) { return bytelessText(QLatin1StringView(text, qsizetype(length))); }

// The makers by number; a slot once filled never changes, so readers need no lock.
std::atomic<CellTextMaker> makers[256];
std::atomic<int> makerCount{0};
std::mutex makerLock;

QVariant madeText(uint8_t maker, std::string_view bytes)
{
    const CellTextMaker make = makers[maker].load(std::memory_order_acquire);
    return make ? QVariant(make(bytes)) : QVariant(QString());
}

// A made text whose bytes begin with the maker's number.
QVariant madeText(const char *bytes, uint32_t length)
{
    return madeText(uchar(bytes[0]), std::string_view(bytes + 1, length - 1));
}

// Values many cells or rows hold alike, by number (number - 1 is the place):
// shared made-text bytes (SharedCellBytes) and attribute orders (KeyOrder).
// Each counts the cells and handles that hold it.  Entries never move while
// held, so their values are read outside the lock.
template <class T>
class SharedValues {
public:
    uint32_t make(T value)
    {
        auto e = std::make_unique<Entry>();
        e->ref = 1;
        e->value = std::move(value);
        std::lock_guard<std::mutex> g(lock_);
        if (!freeIds_.empty()) {
            const uint32_t id = freeIds_.back();
            freeIds_.pop_back();
            entries_[id - 1] = std::move(e);
            return id;
        }
        if (entries_.size() >= 0xffffffffu) throw std::length_error("too many shared cell values");
        entries_.push_back(std::move(e));
        return uint32_t(entries_.size());
    }

    void acquire(uint32_t id)
    {
        if (!id) return;
        std::lock_guard<std::mutex> g(lock_);
        ++entries_[id - 1]->ref;
    }

    void release(uint32_t id) noexcept
    {
        if (!id) return;
        std::unique_ptr<Entry> gone; // freed once the lock is let go
        std::lock_guard<std::mutex> g(lock_);
        std::unique_ptr<Entry> &e = entries_[id - 1];
        if (--e->ref > 0) return;
        gone = std::move(e);
        freeIds_.push_back(id);
    }

    // The value of a number held by the caller.
    const T &value(uint32_t id)
    {
        const Entry *e;
        {
            std::lock_guard<std::mutex> g(lock_);
            e = entries_[id - 1].get();
        }
        return e->value;
    }

private:
    struct Entry {
        int ref = 0;
        T value;
    };
    std::mutex lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<uint32_t> freeIds_;
};

// Made-text bytes: the maker's number, then the bytes it reads.
SharedValues<std::string> &sharedTable()
{
    static auto *t = new SharedValues<std::string>; // never destroyed: cells may outlive static destruction
    return *t;
}

uint32_t sharedMake(std::string bytes) { return sharedTable().make(std::move(bytes)); }
void sharedAcquire(uint32_t id) { sharedTable().acquire(id); }
void sharedRelease(uint32_t id) noexcept { sharedTable().release(id); }
std::string_view sharedBytes(uint32_t id) { return sharedTable().value(id); }

uint64_t bitsOf(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double doubleOf(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

uint64_t packData(uint32_t offset, uint32_t length) { return (uint64_t(offset) << 32) | length; }
uint32_t dataOffset(uint64_t payload) { return uint32_t(payload >> 32); }
uint32_t dataLength(uint64_t payload) { return uint32_t(payload); }

// The element bytes of one BSON value: its type byte, then its value bytes.
void appendBsonValue(bson_t *scratch, const bson_value_t &v, std::string &out)
{
    bson_reinit(scratch);
    bson_append_value(scratch, "", 0, &v);
    const uint8_t *doc = bson_get_data(scratch);
    // A document: int32 length, then type, empty key (one NUL), the value, and a closing NUL.
    const uint32_t len = scratch->len;
    out.push_back(char(doc[4]));
    out.append(reinterpret_cast<const char *>(doc) + 6, len - 7);
}

QVariant bsonCell(const char *bytes, uint32_t length)
{
    // The value as a one-field document with an empty key, read back by libbson.
    thread_local std::string doc;
    const uint32_t total = length + 6;
    doc.assign(4, '\0');
    std::memcpy(doc.data(), &total, 4); // BSON is little-endian, as every platform we build for
    doc.push_back(bytes[0]);
    doc.push_back('\0');
    doc.append(bytes + 1, length - 1);
    doc.push_back('\0');
    bson_iter_t it;
    if (!bson_iter_init_from_data(&it, reinterpret_cast<const uint8_t *>(doc.data()), doc.size()) || !bson_iter_next(&it))
        return {};
    return QVariant::fromValue(BsonValue::fromIter(it));
}

// Every surrogate in its pair: the text goes to UTF-8 and back unchanged.
bool wellFormed(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else if (c.isSurrogate()) return false;
    }
    return true;
}

bool isLatin1(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() > 0xff) return false;
    return true;
}

// One cell in its compact form: kind, payload, and for text and BSON its
// bytes appended to data (payload then gives their place in data).
struct Encoder {
    bson_t scratch;
    Encoder() { bson_init(&scratch); }
    ~Encoder() { bson_destroy(&scratch); }

    void bson(const bson_value_t &v, uint8_t &kind, uint64_t &payload, std::string &data)
    {
        switch (v.value_type) {
        case BSON_TYPE_INT32: kind = kInt; payload = uint64_t(int64_t(v.value.v_int32)); return;
        case BSON_TYPE_INT64: kind = kLongLong; payload = uint64_t(v.value.v_int64); return;
        case BSON_TYPE_DOUBLE: kind = kDouble; payload = bitsOf(v.value.v_double); return;
        case BSON_TYPE_BOOL: kind = kBool; payload = v.value.v_bool ? 1 : 0; return;
        case BSON_TYPE_DATE_TIME: kind = kUtcDateTime; payload = uint64_t(v.value.v_datetime); return;
        case BSON_TYPE_NULL: kind = kNull; payload = 0; return;
        case BSON_TYPE_UTF8: {
            kind = kUtf8;
            const size_t at = data.size();
            data.append(v.value.v_utf8.str, v.value.v_utf8.len);
            payload = packData(uint32_t(at), uint32_t(data.size() - at));
            return;
        }
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY:
        case BSON_TYPE_OID: {
            // Their value bytes as an element holds them, as they are: no document made for them.
            kind = kBson;
            const size_t at = data.size();
            data.push_back(char(v.value_type));
            if (v.value_type == BSON_TYPE_OID) data.append(reinterpret_cast<const char *>(v.value.v_oid.bytes), 12);
            else data.append(reinterpret_cast<const char *>(v.value.v_doc.data), v.value.v_doc.data_len);
            payload = packData(uint32_t(at), uint32_t(data.size() - at));
            return;
        }
        default: {
            kind = kBson;
            const size_t at = data.size();
            appendBsonValue(&scratch, v, data);
            payload = packData(uint32_t(at), uint32_t(data.size() - at));
            return;
        }
        }
    }

    void variant(const QVariant &v, uint8_t &kind, uint64_t &payload, std::string &data)
    {
        payload = 0;
        if (!v.isValid()) {
            kind = kEmpty;
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Nullptr: kind = kNull; return;
        case QMetaType::Bool: kind = kBool; payload = v.toBool() ? 1 : 0; return;
        case QMetaType::Int: kind = kInt; payload = uint64_t(int64_t(v.toInt())); return;
        case QMetaType::UInt: kind = kUInt; payload = v.toUInt(); return;
        case QMetaType::LongLong: kind = kLongLong; payload = uint64_t(v.toLongLong()); return;
        case QMetaType::ULongLong: kind = kULongLong; payload = v.toULongLong(); return;
        case QMetaType::Short: kind = kShort; payload = uint64_t(int64_t(v.value<short>())); return;
        case QMetaType::UShort: kind = kUShort; payload = v.value<ushort>(); return;
        case QMetaType::UChar: kind = kUChar; payload = v.value<uchar>(); return;
        case QMetaType::SChar: kind = kSChar; payload = uint64_t(int64_t(v.value<signed char>())); return;
        case QMetaType::Float: {
            const float f = v.value<float>();
            uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            kind = kFloat;
            payload = u;
            return;
        }
        case QMetaType::Double: kind = kDouble; payload = bitsOf(v.toDouble()); return;
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            if (dt.isValid() && dt.timeSpec() == Qt::UTC) {
                kind = kUtcDateTime;
                payload = uint64_t(dt.toMSecsSinceEpoch());
                return;
            }
            break;
        }
        case QMetaType::QString: {
            const QString s = v.toString();
            if (s.isNull()) {
                kind = kNullString;
                return;
            }
            if (s.isEmpty()) {
                kind = kEmptyString;
                return;
            }
            if (const uint8_t k = bytelessText(s)) {
                kind = k;
                return;
            }
            const size_t at = data.size();
            if (isLatin1(s)) {
                kind = kLatin1;
                data.resize(at + size_t(s.size()));
                char *out = data.data() + at;
                for (const QChar c : s) *out++ = char(uchar(c.unicode()));
            } else if (const QByteArray utf8 = wellFormed(s) ? s.toUtf8() : QByteArray(); !utf8.isEmpty() && utf8.size() < s.size() * 2) {
                kind = kUtf8; // shorter, and decodes to this same text
                data.append(utf8.constData(), size_t(utf8.size()));
            } else {
                kind = kUtf16;
                data.append(reinterpret_cast<const char *>(s.utf16()), size_t(s.size()) * 2);
            }
            payload = packData(uint32_t(at), uint32_t(data.size() - at));
            return;
        }
        default:
            if (v.metaType() == QMetaType::fromType<BsonValue>()) {
                const BsonValue b = v.value<BsonValue>();
                if (b.isValid()) {
                    // Kept as bytes only where reading them gives this same BsonValue back.
                    const bson_type_t t = b.type();
                    if (t != BSON_TYPE_INT32 && t != BSON_TYPE_INT64 && t != BSON_TYPE_DOUBLE && t != BSON_TYPE_BOOL &&
                        t != BSON_TYPE_DATE_TIME && t != BSON_TYPE_NULL && t != BSON_TYPE_UTF8) {
                        bson(b.raw(), kind, payload, data);
                        return;
                    }
                }
            }
            break;
        }
        kind = kVariant;
        payload = reinterpret_cast<uintptr_t>(new QVariant(v));
    }
};

Encoder &encoder()
{
    thread_local Encoder e;
    return e;
}

} // namespace

// ---- the block ----------------------------------------------------------------

namespace {

// Signed kinds: their payload is a sign-extended 64-bit number.
bool signedPayload(uint8_t kind)
{
    return kind == kInt || kind == kLongLong || kind == kShort || kind == kSChar || kind == kUtcDateTime || kind == kNumberText;
}

// A number payload as a narrow block keeps it: an unsigned number whose high
// zero bytes are left out.  Signed numbers zigzagged (small negative ones are
// small too), a double's and a float's bytes turned round (the low bytes of
// their mantissa, zero in many values, come last).
uint64_t packedNumber(uint8_t kind, uint64_t p)
{
    if (signedPayload(kind)) return (p << 1) ^ uint64_t(int64_t(p) >> 63);
    if (kind == kDouble) return __builtin_bswap64(p);
    if (kind == kFloat) return __builtin_bswap32(uint32_t(p));
    return p;
}

uint64_t unpackedNumber(uint8_t kind, uint64_t u)
{
    if (signedPayload(kind)) return (u >> 1) ^ (uint64_t(0) - (u & 1));
    if (kind == kDouble) return __builtin_bswap64(u);
    if (kind == kFloat) return __builtin_bswap32(uint32_t(u));
    return u;
}

// Bytes a packed number takes: 0 for 0.
uint32_t numberBytes(uint64_t u) { return uint32_t((std::bit_width(u) + 7) / 8); }

// Writes a packed number's bytes (numberBytes of them), low byte first; their count.
uint32_t putNumber(char *to, uint64_t u)
{
    uint32_t n = 0;
    for (; u; u >>= 8) to[n++] = char(u & 0xff);
    return n;
}

uint64_t getNumber(const char *from, uint32_t n)
{
    uint64_t u = 0;
    for (uint32_t j = 0; j < n; ++j) u |= uint64_t(uchar(from[j])) << (8 * j);
    return u;
}

// Blocks whose data area is smaller than this (and of at most 65,535 slots) are narrow.
constexpr uint32_t kNarrowData = 0x10000;

} // namespace

// Header, then the slots and the data area.  One piece per row
// (slab_memory.h).  A block of at most 65,535 slots whose data area is under
// 64 KiB (nearly every row) is narrow: a 6-byte header, where each slot's
// bytes end in the data area (16 bits; they begin where the slot before ends),
// each slot's kind, then the cells' bytes in slot order: a text's or a value's
// bytes as they are, a number in the fewest bytes that hold it
// (packedNumber), nothing for Null, an empty text and the like.  3 bytes a
// slot beside its data, and no room to spare: the data area ends where the
// last slot's bytes end, and a cell changed to one of another size makes a
// new block.
// Other blocks are wide: a 16-byte header, 8-byte payloads (numbers as they
// are, data as 32-bit offset and length), the kinds and the data area, whose
// bytes in use are not kept: they end where the last live cell's bytes end
// (usedData), so bytes of cells replaced at the end are used again.
struct CellRow::Block {
    std::atomic<uint32_t> ref;
    uint16_t narrowWidth;     // a narrow block's slots; 0 for a wide block, whose WideHead follows at 8

    struct WideHead {
        uint32_t width;
        uint32_t capacity;
    };
    static constexpr size_t kNarrowHead = 6;
    static constexpr size_t kWideHead = 16;

    static bool canBeNarrow(uint32_t width, size_t capacity) { return width <= 0xffffu && capacity < kNarrowData; }
    static size_t slotBytes(bool narrow) { return narrow ? 3 : 9; }
    static size_t headBytes(bool narrow) { return narrow ? kNarrowHead : kWideHead; }

    bool narrow() const { return narrowWidth != 0; }
    const WideHead &wideHead() const { return *reinterpret_cast<const WideHead *>(reinterpret_cast<const char *>(this) + 8); }
    uint32_t width() const { return narrow() ? narrowWidth : wideHead().width; }
    uint32_t capacity() const { return narrow() ? end(narrowWidth - 1u) : wideHead().capacity; }

    // A narrow block's ends, a wide one's payloads.
    char *base() { return reinterpret_cast<char *>(this) + headBytes(narrow()); }
    const char *base() const { return reinterpret_cast<const char *>(this) + headBytes(narrow()); }
    uint8_t *kinds() { return reinterpret_cast<uint8_t *>(base() + size_t(width()) * (narrow() ? 2 : 8)); }
    const uint8_t *kinds() const { return reinterpret_cast<const uint8_t *>(base() + size_t(width()) * (narrow() ? 2 : 8)); }
    char *data() { return reinterpret_cast<char *>(kinds() + width()); }
    const char *data() const { return reinterpret_cast<const char *>(kinds() + width()); }
    // Offset of the data area from the block's start: a wide block places UTF-16 text at even addresses.
    size_t dataStart() const { return headBytes(narrow()) + size_t(width()) * slotBytes(narrow()); }

    // Where a narrow block's slot's bytes end, and begin.
    uint32_t end(uint32_t i) const
    {
        uint16_t e;
        std::memcpy(&e, base() + size_t(i) * 2, 2);
        return e;
    }
    void setEnd(uint32_t i, uint32_t e)
    {
        const auto v = uint16_t(e);
        std::memcpy(base() + size_t(i) * 2, &v, 2);
    }
    uint32_t begin(uint32_t i) const { return i ? end(i - 1) : 0; }

    static size_t bytesFor(uint32_t width, uint32_t capacity, bool narrow)
    {
        return headBytes(narrow) + size_t(width) * slotBytes(narrow) + capacity;
    }

    // A block of at least one slot, every slot never set; narrow only where
    // canBeNarrow, with capacity the exact bytes its cells take.  Fill its
    // slots with fill().
    static Block *make(uint32_t width, uint32_t capacity, bool narrow)
    {
        char *mem = static_cast<char *>(takeSlabPiece(bytesFor(width, capacity, narrow)));
        static_assert(offsetof(Block, narrowWidth) + sizeof(narrowWidth) == kNarrowHead);
        auto *b = new (mem) Block{{1}, narrow ? uint16_t(width) : uint16_t(0)};
        if (!narrow) new (mem + 8) WideHead{width, capacity};
        std::memset(b->base(), 0, size_t(width) * slotBytes(narrow));
        if (narrow) b->setEnd(width - 1, capacity); // until filled: what the piece's size is read from
        return b;
    }

    uint8_t kind(uint32_t i) const { return kinds()[i]; }

    // Cell i's kind, and in p a number kind's number or a data kind's
    // packData (offset and length in the data area).
    uint8_t cell(uint32_t i, uint64_t &p) const
    {
        if (!narrow()) {
            std::memcpy(&p, base() + size_t(i) * 8, 8);
            return kinds()[i];
        }
        const char *ends = reinterpret_cast<const char *>(this) + kNarrowHead;
        const size_t w = narrowWidth;
        uint16_t b = 0, e;
        std::memcpy(&e, ends + size_t(i) * 2, 2);
        if (i) std::memcpy(&b, ends + size_t(i) * 2 - 2, 2);
        const auto k = uint8_t(ends[w * 2 + i]);
        p = hasData(k) ? packData(b, uint32_t(e - b)) : unpackedNumber(k, getNumber(ends + w * 3 + b, uint32_t(e - b)));
        return k;
    }

    uint64_t payload(uint32_t i) const
    {
        uint64_t p;
        cell(i, p);
        return p;
    }

    // Where the data bytes of the live cells end.
    uint32_t usedData() const
    {
        if (narrow()) return end(width() - 1);
        uint32_t used = 0;
        for (uint32_t i = 0, w = width(); i < w; ++i) {
            if (hasData(kinds()[i])) {
                const uint64_t p = payload(i);
                used = std::max(used, dataOffset(p) + dataLength(p));
            }
        }
        return used;
    }

    // Bytes a cell takes in a narrow block's data area: its data (length) or its packed number.
    static uint32_t narrowBytes(uint8_t k, uint64_t p, uint32_t length) { return hasData(k) ? length : numberBytes(packedNumber(k, p)); }
    // Bytes cell i would take in a narrow block.
    uint32_t narrowBytes(uint32_t i) const
    {
        if (narrow()) return end(i) - begin(i);
        const uint8_t k = kind(i);
        const uint64_t p = payload(i);
        return narrowBytes(k, p, hasData(k) ? dataLength(p) : 0);
    }

    // Appends bytes to a wide block's data area at used (room must be there); their payload.
    uint64_t append(uint8_t kind, const char *bytes, uint32_t length, uint32_t &used)
    {
        if (kind == kUtf16 && (dataStart() + used) % 2) ++used;
        const uint32_t at = used;
        if (length) std::memcpy(data() + at, bytes, length);
        used += length;
        return packData(at, length);
    }

    // Sets slot i of a block being filled: kind, and the bytes of a data kind
    // or the payload of any other.  used: where the data in use ends, moved
    // past the cell's bytes; room must be there.  A narrow block is filled in
    // slot order, every slot (kEmpty for one never set), a wide one in any.
    void fill(uint32_t i, uint8_t k, uint64_t p, const char *bytes, uint32_t length, uint32_t &used)
    {
        kinds()[i] = k;
        if (!narrow()) {
            if (hasData(k)) p = append(k, bytes, length, used);
            std::memcpy(base() + size_t(i) * 8, &p, 8);
            return;
        }
        if (hasData(k)) {
            if (length) std::memcpy(data() + used, bytes, length);
            used += length;
        } else {
            used += putNumber(data() + used, packedNumber(k, p));
        }
        setEnd(i, used);
    }

    // Lets go of what a cell owns (a QVariant, a shared text).
    void release(uint32_t i) noexcept
    {
        const uint8_t k = kind(i);
        if (k == kVariant) delete reinterpret_cast<QVariant *>(payload(i));
        else if (k == kSharedText) sharedRelease(uint32_t(payload(i)));
    }

    // Sets cell i of a block this row alone holds, where the data area has
    // room for it (in a narrow block: where the new cell takes as many bytes
    // as the old); false, with nothing changed, where it has not.
    bool replace(uint32_t i, uint8_t k, uint64_t p, const char *bytes, uint32_t length)
    {
        if (!narrow()) {
            uint32_t used = usedData();
            if (hasData(k) && used + length + (k == kUtf16 ? 1 : 0) > capacity()) return false;
            release(i);
            fill(i, k, p, bytes, length, used);
            return true;
        }
        const uint32_t b = begin(i), e = end(i);
        const uint64_t u = hasData(k) ? 0 : packedNumber(k, p);
        const uint32_t n = hasData(k) ? length : numberBytes(u);
        if (n != e - b) return false;
        release(i);
        if (hasData(k) && n) std::memcpy(data() + b, bytes, n);
        else if (!hasData(k)) putNumber(data() + b, u);
        kinds()[i] = k;
        return true;
    }

    void destroy()
    {
        const uint32_t w = width();
        const uint8_t *k = kinds();
        for (uint32_t i = 0; i < w; ++i)
            if (k[i] == kVariant || k[i] == kSharedText) release(i);
        const size_t bytes = bytesFor(w, capacity(), narrow());
        this->~Block();
        giveSlabPiece(this, bytes);
    }

    // Bytes of live data a fresh copy needs in either form (at most): UTF-16
    // padding and 8 for each number included.
    uint32_t liveData() const
    {
        uint32_t n = 0;
        for (uint32_t i = 0, w = width(); i < w; ++i) n += liveData(i);
        return n;
    }
    // What cell i adds to liveData().
    uint32_t liveData(uint32_t i) const
    {
        const uint8_t k = kind(i);
        return hasData(k) ? dataLength(payload(i)) + 1 : k != kEmpty ? 8 : 0;
    }
};

CellRow::CellRow(const CellRow &other) noexcept : block_(other.block_)
{
    if (block_) block_->ref.fetch_add(1, std::memory_order_relaxed);
}

CellRow &CellRow::operator=(const CellRow &other) noexcept
{
    if (other.block_) other.block_->ref.fetch_add(1, std::memory_order_relaxed);
    Block *old = block_;
    block_ = other.block_;
    if (old && old->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) old->destroy();
    return *this;
}

CellRow &CellRow::operator=(CellRow &&other) noexcept
{
    if (this != &other) {
        Block *old = block_;
        block_ = other.block_;
        other.block_ = nullptr;
        if (old && old->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) old->destroy();
    }
    return *this;
}

CellRow::~CellRow()
{
    if (block_ && block_->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) block_->destroy();
}

CellRow CellRow::fromValues(const QList<QVariant> &bySlot)
{
    thread_local CellRowBuilder builder;
    for (int s = 0; s < bySlot.size(); ++s) {
        const QVariant &v = bySlot.at(s);
        if (v.isValid()) builder.setValue(s, v);
    }
    return builder.take();
}

int CellRow::size() const { return block_ ? int(block_->width()) : 0; }

size_t CellRow::blockBytes() const { return block_ ? Block::bytesFor(block_->width(), block_->capacity(), block_->narrow()) : 0; }

bool CellRow::isNullOrEmpty(int slot) const
{
    if (!block_ || slot < 0 || uint32_t(slot) >= block_->width()) return true;
    const uint8_t k = block_->kind(uint32_t(slot));
    return k == kEmpty || k == kNull;
}

std::optional<std::string_view> CellRow::madeTextBytes(int slot, uint8_t maker) const
{
    if (!block_ || slot < 0 || uint32_t(slot) >= block_->width()) return std::nullopt;
    const uint8_t k = block_->kind(uint32_t(slot));
    const uint64_t p = block_->payload(uint32_t(slot));
    std::string_view bytes;
    if (madeInKind(k)) {
        if (k - kMadeInKind != maker) return std::nullopt;
        return std::string_view(block_->data() + dataOffset(p), dataLength(p));
    }
    if (k == kMadeText) bytes = std::string_view(block_->data() + dataOffset(p), dataLength(p));
    else if (k == kSharedText) bytes = sharedBytes(uint32_t(p));
    else return std::nullopt;
    if (uint8_t(bytes[0]) != maker) return std::nullopt;
    return bytes.substr(1);
}

bool CellRow::sameCell(const CellRow &a, int slotA, const CellRow &b, int slotB)
{
    const auto cellOf = [](const CellRow &row, int slot, uint64_t &p) -> uint8_t {
        p = 0;
        if (!row.block_ || slot < 0 || uint32_t(slot) >= row.block_->width()) return kEmpty;
        return row.block_->cell(uint32_t(slot), p);
    };
    uint64_t pa, pb;
    const uint8_t ka = cellOf(a, slotA, pa), kb = cellOf(b, slotB, pb);
    if (ka != kb) {
        // Two kinds may still read as one value (a text as Latin-1 and as UTF-8).
        const QVariant va = a.value(slotA), vb = b.value(slotB);
        return va.typeId() == vb.typeId() && va == vb;
    }
    if (hasData(ka))
        return std::string_view(a.block_->data() + dataOffset(pa), dataLength(pa)) ==
               std::string_view(b.block_->data() + dataOffset(pb), dataLength(pb));
    switch (ka) {
    case kVariant: {
        const QVariant &va = *reinterpret_cast<const QVariant *>(pa), &vb = *reinterpret_cast<const QVariant *>(pb);
        return va.typeId() == vb.typeId() && va == vb;
    }
    case kSharedText: return pa == pb || sharedBytes(uint32_t(pa)) == sharedBytes(uint32_t(pb));
    default: return pa == pb; // a number, or a kind that holds nothing else
    }
}

QVariant CellRow::value(int slot) const
{
    if (!block_ || slot < 0 || uint32_t(slot) >= block_->width()) return {};
    uint64_t p;
    const uint8_t kind = block_->cell(uint32_t(slot), p);
    switch (kind) {
    case kEmpty: return {};
    case kNull: return QVariant::fromValue(nullptr);
    case kBool: return QVariant(p != 0);
    case kInt: return QVariant(int(int64_t(p)));
    case kUInt: return QVariant(uint(p));
    case kLongLong: return QVariant(qlonglong(p));
    case kULongLong: return QVariant(qulonglong(p));
    case kShort: return QVariant::fromValue(short(int64_t(p)));
    case kUShort: return QVariant::fromValue(ushort(p));
    case kUChar: return QVariant::fromValue(uchar(p));
    case kSChar: return QVariant::fromValue((signed char)(int64_t(p)));
    case kFloat: {
        const uint32_t u = uint32_t(p);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return QVariant(f);
    }
    case kDouble: return QVariant(doubleOf(p));
    case kUtcDateTime: return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(p), Qt::UTC));
    case kNullString: return QVariant(QString());
    case kEmptyString: return QVariant(QString(QLatin1StringView("", qsizetype(0))));
    case kLatin1: return QVariant(QString::fromLatin1(block_->data() + dataOffset(p), qsizetype(dataLength(p))));
    case kUtf8: return QVariant(QString::fromUtf8(block_->data() + dataOffset(p), qsizetype(dataLength(p))));
    case kUtf16: {
        // Copied byte for byte: a narrow block keeps no alignment for its data.
        QString text(qsizetype(dataLength(p) / 2), Qt::Uninitialized);
        std::memcpy(text.data(), block_->data() + dataOffset(p), size_t(text.size()) * 2);
        return QVariant(text);
    }
    case kBson: return bsonCell(block_->data() + dataOffset(p), dataLength(p));
    case kVariant: return *reinterpret_cast<const QVariant *>(p);
    case kNumberText: return QVariant(QString::number(qint64(p)));
    case kMadeText: return madeText(block_->data() + dataOffset(p), dataLength(p));
    case kSharedText: {
        const std::string_view bytes = sharedBytes(uint32_t(p));
        return madeText(bytes.data(), uint32_t(bytes.size()));
    }
    case kTrueText: return QVariant(QStringLiteral("True"));
    case kFalseText: return QVariant(QStringLiteral("False"));
    default:
        if (madeInKind(kind))
            return madeText(uint8_t(kind - kMadeInKind), std::string_view(block_->data() + dataOffset(p), dataLength(p)));
        return {};
    }
}

void CellRow::setValue(int slot, const QVariant &v)
{
    if (slot < 0) return;
    thread_local std::string bytes;
    bytes.clear();
    uint8_t kind;
    uint64_t payload;
    encoder().variant(v, kind, payload, bytes);
    const auto length = uint32_t(bytes.size());
    const auto at = uint32_t(slot);

    // In place when the block is this row's alone and has room, but for a wide
    // block whose cells would fit a narrow one once this cell is set.
    const bool own = block_ && block_->ref.load(std::memory_order_acquire) == 1;
    if (own && at < block_->width()) {
        const bool narrower = !block_->narrow() && Block::canBeNarrow(block_->width(), block_->liveData() - block_->liveData(at) + length + 9);
        if (!narrower && block_->replace(at, kind, payload, bytes.data(), length)) return;
    }

    // A new block: the old cells (shared ones copied), this one in its slot;
    // narrow where they fit one, else wide with room for edits in place.
    const uint32_t oldSlots = block_ ? block_->width() : 0;
    const uint32_t width = std::max(oldSlots, at + 1);
    size_t narrowData = Block::narrowBytes(kind, payload, length);
    for (uint32_t i = 0; i < oldSlots; ++i)
        if (i != at) narrowData += block_->narrowBytes(i);
    const bool narrow = Block::canBeNarrow(width, narrowData);
    const uint32_t capacity =
        narrow ? uint32_t(narrowData) : (block_ ? block_->liveData() - (at < oldSlots ? block_->liveData(at) : 0) : 0) + length + 9;
    Block *fresh = Block::make(width, capacity, narrow);
    uint32_t used = 0;
    for (uint32_t i = 0; i < width; ++i) {
        if (i == at) {
            fresh->fill(i, kind, payload, bytes.data(), length, used);
            continue;
        }
        if (i >= oldSlots) {
            fresh->fill(i, kEmpty, 0, nullptr, 0, used);
            continue;
        }
        const uint8_t k = block_->kind(i);
        uint64_t p = block_->payload(i);
        const char *from = nullptr;
        uint32_t n = 0;
        if (hasData(k)) {
            from = block_->data() + dataOffset(p);
            n = dataLength(p);
        } else if (k == kVariant) {
            if (own) block_->kinds()[i] = kEmpty; // moved: the old block must not free it
            else p = reinterpret_cast<uintptr_t>(new QVariant(*reinterpret_cast<const QVariant *>(p)));
        } else if (k == kSharedText) {
            if (own) block_->kinds()[i] = kEmpty; // moved: the old block must not let it go
            else sharedAcquire(uint32_t(p));
        }
        fresh->fill(i, k, p, from, n, used);
    }
    *this = CellRow(fresh);
}

// ---- the builder --------------------------------------------------------------

CellRowBuilder::CellRowBuilder() { bson_init(&scratch_); }

CellRowBuilder::~CellRowBuilder()
{
    for (Entry &e : entries_) drop(e);
    bson_destroy(&scratch_);
}

void CellRowBuilder::add(int slot, uint8_t kind, uint64_t payload)
{
    if (slot < 0) {
        Entry e{slot, kind, payload, 0, 0};
        drop(e);
        return;
    }
    entries_.push_back({slot, kind, payload, 0, 0});
}

void CellRowBuilder::drop(Entry &e) noexcept
{
    if (e.kind == kVariant) delete reinterpret_cast<QVariant *>(e.payload);
    else if (e.kind == kSharedText) sharedRelease(uint32_t(e.payload));
    e.kind = kEmpty;
}

void CellRowBuilder::addData(int slot, uint8_t kind, const char *data, size_t length)
{
    if (slot < 0) return;
    const auto at = uint32_t(data_.size());
    data_.append(data, length);
    entries_.push_back({slot, kind, 0, at, uint32_t(length)});
}

void CellRowBuilder::setValue(int slot, const QVariant &v)
{
    uint8_t kind;
    uint64_t payload;
    const size_t before = data_.size();
    encoder().variant(v, kind, payload, data_);
    if (hasData(kind)) {
        if (slot < 0) {
            data_.resize(before);
            return;
        }
        entries_.push_back({slot, kind, 0, dataOffset(payload), dataLength(payload)});
    } else {
        add(slot, kind, payload);
    }
}

void CellRowBuilder::setNull(int slot) { add(slot, kNull, 0); }
void CellRowBuilder::setBool(int slot, bool v) { add(slot, kBool, v ? 1 : 0); }
void CellRowBuilder::setInt32(int slot, int32_t v) { add(slot, kInt, uint64_t(int64_t(v))); }
void CellRowBuilder::setInt64(int slot, int64_t v) { add(slot, kLongLong, uint64_t(v)); }
void CellRowBuilder::setDouble(int slot, double v) { add(slot, kDouble, bitsOf(v)); }
void CellRowBuilder::setUtcDateTime(int slot, int64_t ms) { add(slot, kUtcDateTime, uint64_t(ms)); }
void CellRowBuilder::setUtf8(int slot, const char *utf8, size_t length)
{
    if (const uint8_t k = bytelessText(utf8, length)) add(slot, k, 0);
    else addData(slot, kUtf8, utf8, length);
}

void CellRowBuilder::setLatin1(int slot, const char *latin1, size_t length)
{
    if (const uint8_t k = bytelessText(latin1, length)) add(slot, k, 0);
    else addData(slot, kLatin1, latin1, length);
}
void CellRowBuilder::setNumberText(int slot, int64_t v) { add(slot, kNumberText, uint64_t(v)); }

void CellRowBuilder::setMadeText(int slot, uint8_t maker, const char *bytes, size_t length)
{
    if (slot < 0) return;
    if (maker < kMakersInKind) {
        addData(slot, uint8_t(kMadeInKind + maker), bytes, length);
        return;
    }
    const auto at = uint32_t(data_.size());
    data_.push_back(char(maker));
    data_.append(bytes, length);
    entries_.push_back({slot, kMadeText, 0, at, uint32_t(length + 1)});
}

void CellRowBuilder::setSharedMadeText(int slot, const SharedCellBytes &shared)
{
    if (slot < 0 || shared.isNull()) return;
    sharedAcquire(shared.id_);
    add(slot, kSharedText, shared.id_);
}

void CellRowBuilder::setBsonValue(int slot, const bson_value_t &v)
{
    if (slot < 0) return;
    uint8_t kind;
    uint64_t payload;
    const size_t before = data_.size();
    encoder().bson(v, kind, payload, data_);
    (void)before;
    if (hasData(kind)) entries_.push_back({slot, kind, 0, dataOffset(payload), dataLength(payload)});
    else add(slot, kind, payload);
}

CellRow CellRowBuilder::take()
{
    if (entries_.empty()) {
        data_.clear();
        return {};
    }
    // The last value set for a slot wins.
    int width = 0;
    for (const Entry &e : entries_) width = std::max(width, e.slot + 1);
    entryOfSlot_.assign(size_t(width), -1);
    for (int i = 0; i < int(entries_.size()); ++i) {
        const Entry &e = entries_[size_t(i)];
        const int was = entryOfSlot_[size_t(e.slot)];
        if (was >= 0) drop(entries_[size_t(was)]);
        entryOfSlot_[size_t(e.slot)] = i;
    }
    // The data area of either form: a narrow block's holds the numbers too, a
    // wide block's a byte more for each UTF-16 text (to start at an even address).
    uint32_t narrowData = 0, wideData = 0;
    for (const int i : entryOfSlot_) {
        if (i < 0) continue;
        const Entry &e = entries_[size_t(i)];
        narrowData += CellRow::Block::narrowBytes(e.kind, e.payload, e.dataLength);
        if (hasData(e.kind)) wideData += e.dataLength + (e.kind == kUtf16 ? 1 : 0);
    }
    const bool narrow = CellRow::Block::canBeNarrow(uint32_t(width), narrowData);
    auto *b = CellRow::Block::make(uint32_t(width), narrow ? narrowData : wideData, narrow);
    uint32_t used = 0;
    if (narrow) {
        // As fill() does, slot after slot, with the block's places found once.
        char *ends = b->base();
        uint8_t *kinds = b->kinds();
        char *data = b->data();
        for (int s = 0; s < width; ++s) {
            if (const int i = entryOfSlot_[size_t(s)]; i >= 0) {
                const Entry &e = entries_[size_t(i)];
                kinds[s] = e.kind;
                if (!hasData(e.kind)) {
                    used += putNumber(data + used, packedNumber(e.kind, e.payload));
                } else if (e.dataLength) {
                    std::memcpy(data + used, data_.data() + e.dataOffset, e.dataLength);
                    used += e.dataLength;
                }
            }
            const auto end = uint16_t(used);
            std::memcpy(ends + size_t(s) * 2, &end, 2);
        }
    } else {
        for (int s = 0; s < width; ++s) {
            const int i = entryOfSlot_[size_t(s)];
            if (i < 0) continue;
            const Entry &e = entries_[size_t(i)];
            b->fill(uint32_t(s), e.kind, e.payload, data_.data() + e.dataOffset, e.dataLength, used);
        }
    }
    entries_.clear();
    data_.clear();
    return CellRow(b);
}

uint8_t cellTextMakerId(CellTextMaker maker)
{
    const int known = makerCount.load(std::memory_order_acquire);
    for (int i = 0; i < known; ++i)
        if (makers[i].load(std::memory_order_relaxed) == maker) return uint8_t(i);
    std::lock_guard<std::mutex> g(makerLock);
    const int n = makerCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (makers[i].load(std::memory_order_relaxed) == maker) return uint8_t(i);
    if (n >= 256) throw std::length_error("too many cell text makers");
    makers[n].store(maker, std::memory_order_release);
    makerCount.store(n + 1, std::memory_order_release);
    return uint8_t(n);
}

// ---- shared bytes ---------------------------------------------------------------

SharedCellBytes::SharedCellBytes(uint8_t maker, std::string_view bytes)
{
    std::string kept;
    kept.reserve(bytes.size() + 1);
    kept.push_back(char(maker));
    kept.append(bytes);
    id_ = sharedMake(std::move(kept));
}

SharedCellBytes::SharedCellBytes(const SharedCellBytes &other) noexcept : id_(other.id_) { sharedAcquire(id_); }

SharedCellBytes &SharedCellBytes::operator=(const SharedCellBytes &other) noexcept
{
    sharedAcquire(other.id_);
    sharedRelease(std::exchange(id_, other.id_));
    return *this;
}

SharedCellBytes::~SharedCellBytes() { sharedRelease(id_); }

// ---- key order ------------------------------------------------------------------

KeyOrder::KeyOrder(const QList<int> &order)
{
    if (!order.isEmpty()) {
        d_ = new Data;
        d_->order = order;
    }
}

KeyOrder::KeyOrder(const KeyOrder &other) noexcept : d_(other.d_)
{
    if (d_) d_->ref.fetch_add(1, std::memory_order_relaxed);
}

KeyOrder &KeyOrder::operator=(const KeyOrder &other) noexcept
{
    if (other.d_) other.d_->ref.fetch_add(1, std::memory_order_relaxed);
    Data *old = d_;
    d_ = other.d_;
    if (old && old->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
    return *this;
}

KeyOrder::~KeyOrder()
{
    if (d_ && d_->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d_;
}

} // namespace kelvara::gui
