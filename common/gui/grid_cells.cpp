#include "common/gui/grid_cells.h"

#include "common/core/bson_document.h"
#include "common/gui/slab_memory.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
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
    // From here on, below kSpilled: text the maker of number kind - kMadeInKind
    // makes of the cell's bytes, the maker's number in the kind rather than in the bytes.
    kMadeInKind = 32,
};
// Makers with a number below this are kept in the kind byte.
constexpr int kMakersInKind = 0x80 - kMadeInKind;

bool madeInKind(uint8_t kind) { return kind >= kMadeInKind && kind < 0x80; }

bool hasData(uint8_t kind)
{
    return kind == kLatin1 || kind == kUtf8 || kind == kUtf16 || kind == kBson || kind == kMadeText || madeInKind(kind);
}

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

// Shared made-text bytes by number (number - 1 is the place); each counts the
// cells and handles that hold it.  Entries never move while held, so their
// bytes are read outside the lock.
struct SharedEntry {
    int ref = 0;
    std::string bytes;  // the maker's number, then the bytes it reads
};

struct SharedTable {
    std::mutex lock;
    std::vector<std::unique_ptr<SharedEntry>> entries;
    std::vector<uint32_t> freeIds;
};

SharedTable &sharedTable()
{
    static SharedTable *t = new SharedTable; // never destroyed: cells may outlive static destruction
    return *t;
}

uint32_t sharedMake(std::string bytes)
{
    SharedTable &t = sharedTable();
    auto e = std::make_unique<SharedEntry>();
    e->ref = 1;
    e->bytes = std::move(bytes);
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.freeIds.empty()) {
        const uint32_t id = t.freeIds.back();
        t.freeIds.pop_back();
        t.entries[id - 1] = std::move(e);
        return id;
    }
    if (t.entries.size() >= 0xffffffffu) throw std::length_error("too many shared cell texts");
    t.entries.push_back(std::move(e));
    return uint32_t(t.entries.size());
}

void sharedAcquire(uint32_t id)
{
    if (!id) return;
    SharedTable &t = sharedTable();
    std::lock_guard<std::mutex> g(t.lock);
    ++t.entries[id - 1]->ref;
}

void sharedRelease(uint32_t id) noexcept
{
    if (!id) return;
    SharedTable &t = sharedTable();
    std::unique_ptr<SharedEntry> gone;
    std::lock_guard<std::mutex> g(t.lock);
    std::unique_ptr<SharedEntry> &e = t.entries[id - 1];
    if (--e->ref > 0) return;
    gone = std::move(e);
    t.freeIds.push_back(id);
}

// The bytes of a number held by the caller.
std::string_view sharedBytes(uint32_t id)
{
    SharedTable &t = sharedTable();
    const SharedEntry *e;
    {
        std::lock_guard<std::mutex> g(t.lock);
        e = t.entries[id - 1].get();
    }
    return e->bytes;
}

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

// Sign-extended kinds: a narrow payload of theirs reads back as int32; the
// others' as uint32.
bool signedPayload(uint8_t kind)
{
    return kind == kInt || kind == kLongLong || kind == kShort || kind == kSChar || kind == kUtcDateTime || kind == kNumberText;
}

// Whether a cell without data bytes keeps its payload in a narrow slot's 4 bytes.
bool fitsNarrow(uint8_t kind, uint64_t payload)
{
    if (kind == kVariant) return false;
    return signedPayload(kind) ? int64_t(payload) == int64_t(int32_t(uint32_t(payload))) : payload <= 0xffffffffu;
}

// A narrow slot's kind with this bit set keeps its 8-byte payload in the data
// area; the slot holds where.
constexpr uint8_t kSpilled = 0x80;
// Blocks whose data area is smaller than this have narrow slots.
constexpr uint32_t kNarrowData = 0x10000;

} // namespace

// Header, then the payloads, the kinds (1 byte a slot) and the data area.  One
// piece per row (slab_memory.h).  A block of at most 65,535 slots whose data
// area is under 64 KiB (nearly every row) is narrow: an 8-byte header and
// 4-byte payloads (data as 16-bit offset and length, numbers that fit 32 bits
// as they are, wider numbers such as doubles, date-times and large integers as
// 8 bytes in the data area).  Other blocks have a 16-byte header and 8-byte
// payloads.  The data bytes in use are not kept: they end where the last live
// cell's bytes end (usedData), so bytes of cells replaced at the end are used again.
struct CellRow::Block {
    std::atomic<uint32_t> ref;
    uint16_t narrowWidth;     // a narrow block's slots; 0 for a wide block, whose WideHead follows
    uint16_t narrowCapacity;  // a narrow block's data bytes allocated

    struct WideHead {
        uint32_t width;
        uint32_t capacity;
    };
    static constexpr size_t kNarrowHead = 8;
    static constexpr size_t kWideHead = 16;

    static bool canBeNarrow(uint32_t width, size_t capacity) { return width <= 0xffffu && capacity < kNarrowData; }
    static size_t slotBytes(bool narrow) { return narrow ? 5 : 9; }
    static size_t headBytes(bool narrow) { return narrow ? kNarrowHead : kWideHead; }

    bool narrow() const { return narrowWidth != 0; }
    const WideHead &wideHead() const { return *reinterpret_cast<const WideHead *>(reinterpret_cast<const char *>(this) + kNarrowHead); }
    uint32_t width() const { return narrow() ? narrowWidth : wideHead().width; }
    uint32_t capacity() const { return narrow() ? narrowCapacity : wideHead().capacity; }

    char *base() { return reinterpret_cast<char *>(this) + headBytes(narrow()); }
    const char *base() const { return reinterpret_cast<const char *>(this) + headBytes(narrow()); }
    uint8_t *kinds() { return reinterpret_cast<uint8_t *>(base() + size_t(width()) * (narrow() ? 4 : 8)); }
    const uint8_t *kinds() const { return reinterpret_cast<const uint8_t *>(base() + size_t(width()) * (narrow() ? 4 : 8)); }
    char *data() { return reinterpret_cast<char *>(kinds() + width()); }
    const char *data() const { return reinterpret_cast<const char *>(kinds() + width()); }
    // Offset of the data area from the block's start: UTF-16 text is placed at even addresses.
    size_t dataStart() const { return headBytes(narrow()) + size_t(width()) * slotBytes(narrow()); }

    static size_t bytesFor(uint32_t width, uint32_t capacity, bool narrow)
    {
        return headBytes(narrow) + size_t(width) * slotBytes(narrow) + capacity;
    }

    // A block of at least one slot; narrow only where canBeNarrow.
    static Block *make(uint32_t width, uint32_t capacity, bool narrow)
    {
        void *mem = takeSlabPiece(bytesFor(width, capacity, narrow));
        auto *b = new (mem) Block{{1}, narrow ? uint16_t(width) : uint16_t(0), narrow ? uint16_t(capacity) : uint16_t(0)};
        if (!narrow) new (static_cast<char *>(mem) + kNarrowHead) WideHead{width, capacity};
        std::memset(b->base(), 0, size_t(width) * slotBytes(narrow));
        return b;
    }

    uint8_t kind(uint32_t i) const { return kinds()[i] & ~kSpilled; }

    uint64_t payload(uint32_t i) const
    {
        if (!narrow()) {
            uint64_t p;
            std::memcpy(&p, base() + size_t(i) * 8, 8);
            return p;
        }
        uint32_t p;
        std::memcpy(&p, base() + size_t(i) * 4, 4);
        const uint8_t k = kinds()[i];
        if (k & kSpilled) {
            uint64_t wide;
            std::memcpy(&wide, data() + p, 8);
            return wide;
        }
        if (hasData(k)) return packData(p >> 16, p & 0xffffu);
        return signedPayload(k) ? uint64_t(int64_t(int32_t(p))) : uint64_t(p);
    }

    // Where the data bytes of the live cells end.
    uint32_t usedData() const
    {
        uint32_t end = 0;
        const bool n = narrow();
        for (uint32_t i = 0, w = width(); i < w; ++i) {
            const uint8_t k = kinds()[i];
            if (n && (k & kSpilled)) {
                uint32_t at;
                std::memcpy(&at, base() + size_t(i) * 4, 4);
                end = std::max(end, at + 8);
            } else if (hasData(k)) {
                const uint64_t p = payload(i);
                end = std::max(end, dataOffset(p) + dataLength(p));
            }
        }
        return end;
    }

    // Room a cell takes in the data area beyond its own bytes.
    uint32_t extraFor(uint8_t k, uint64_t p) const { return narrow() && !hasData(k) && !fitsNarrow(k, p) ? 8 : 0; }

    // Sets a slot: kind and payload (for data kinds, packData of bytes already in
    // the data area).  A wide payload in a narrow block goes to the data area at
    // used, which must have room (extraFor).
    void put(uint32_t i, uint8_t k, uint64_t p, uint32_t &used)
    {
        if (!narrow()) {
            kinds()[i] = k;
            std::memcpy(base() + size_t(i) * 8, &p, 8);
            return;
        }
        uint32_t slot;
        if (hasData(k)) {
            slot = (dataOffset(p) << 16) | dataLength(p);
        } else if (fitsNarrow(k, p)) {
            slot = uint32_t(p);
        } else {
            slot = used;
            std::memcpy(data() + used, &p, 8);
            used += 8;
            k |= kSpilled;
        }
        kinds()[i] = k;
        std::memcpy(base() + size_t(i) * 4, &slot, 4);
    }

    void destroy()
    {
        const uint32_t w = width();
        for (uint32_t i = 0; i < w; ++i) {
            if (kind(i) == kVariant) delete reinterpret_cast<QVariant *>(payload(i));
            else if (kind(i) == kSharedText) sharedRelease(uint32_t(payload(i)));
        }
        const size_t bytes = bytesFor(w, capacity(), narrow());
        this->~Block();
        giveSlabPiece(this, bytes);
    }

    // Bytes of live data (what a fresh copy needs), padding for UTF-16 and
    // numbers kept in the data area included.
    uint32_t liveData() const
    {
        uint32_t n = 0;
        for (uint32_t i = 0, w = width(); i < w; ++i) {
            const uint8_t k = kind(i);
            if (hasData(k)) n += dataLength(payload(i)) + 1;
            else if (k != kEmpty) n += 8;
        }
        return n;
    }

    // Appends bytes to the data area at used (room must be there); their payload.
    uint64_t append(uint8_t kind, const char *bytes, uint32_t length, uint32_t &used)
    {
        if (kind == kUtf16 && (dataStart() + used) % 2) ++used;
        const uint32_t at = used;
        std::memcpy(data() + at, bytes, length);
        used += length;
        return packData(at, length);
    }

    bool fits(uint8_t kind, uint32_t length, uint32_t used) const
    {
        return used + length + (kind == kUtf16 ? 1 : 0) <= capacity();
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

QVariant CellRow::value(int slot) const
{
    if (!block_ || slot < 0 || uint32_t(slot) >= block_->width()) return {};
    const uint64_t p = block_->payload(uint32_t(slot));
    switch (block_->kind(uint32_t(slot))) {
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
    case kUtf16:
        return QVariant(QString(reinterpret_cast<const QChar *>(block_->data() + dataOffset(p)), qsizetype(dataLength(p) / 2)));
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
    default: {
        const uint8_t k = block_->kind(uint32_t(slot));
        if (madeInKind(k))
            return madeText(uint8_t(k - kMadeInKind), std::string_view(block_->data() + dataOffset(p), dataLength(p)));
        return {};
    }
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

    // In place when the block is this row's alone and has room.
    if (block_ && block_->ref.load(std::memory_order_acquire) == 1 && uint32_t(slot) < block_->width()) {
        uint32_t used = block_->usedData();
        if (hasData(kind) ? block_->fits(kind, length, used) : block_->fits(kind, block_->extraFor(kind, payload), used)) {
            const auto i = uint32_t(slot);
            if (block_->kind(i) == kVariant) delete reinterpret_cast<QVariant *>(block_->payload(i));
            else if (block_->kind(i) == kSharedText) sharedRelease(uint32_t(block_->payload(i)));
            block_->put(i, kind, hasData(kind) ? block_->append(kind, bytes.data(), length, used) : payload, used);
            return;
        }
    }

    // A new block: the old cells (shared ones copied), this one in its slot.
    const uint32_t oldSlots = block_ ? block_->width() : 0;
    const uint32_t width = std::max(oldSlots, uint32_t(slot) + 1);
    const uint32_t capacity = (block_ ? block_->liveData() : 0) + length + 9;
    Block *fresh = Block::make(width, capacity, Block::canBeNarrow(width, capacity));
    uint32_t used = 0;
    const bool own = block_ && block_->ref.load(std::memory_order_acquire) == 1;
    for (uint32_t i = 0; i < oldSlots; ++i) {
        if (i == uint32_t(slot)) continue;
        const uint8_t k = block_->kind(i);
        uint64_t p = block_->payload(i);
        if (hasData(k)) {
            p = fresh->append(k, block_->data() + dataOffset(p), dataLength(p), used);
        } else if (k == kVariant) {
            if (own) block_->kinds()[i] = kEmpty; // moved: the old block must not free it
            else p = reinterpret_cast<uintptr_t>(new QVariant(*reinterpret_cast<const QVariant *>(p)));
        } else if (k == kSharedText) {
            if (own) block_->kinds()[i] = kEmpty; // moved: the old block must not let it go
            else sharedAcquire(uint32_t(p));
        }
        fresh->put(i, k, p, used);
    }
    fresh->put(uint32_t(slot), kind, hasData(kind) ? fresh->append(kind, bytes.data(), length, used) : payload, used);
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
    // Data bytes (UTF-16 text one more, to start at an even address), and 8
    // for each number wider than 32 bits: kept in the data area when the block
    // has narrow slots.
    uint32_t capacity = 0, spilled = 0;
    for (const int i : entryOfSlot_) {
        if (i < 0) continue;
        const Entry &e = entries_[size_t(i)];
        if (hasData(e.kind)) capacity += e.dataLength + (e.kind == kUtf16 ? 1 : 0);
        else if (!fitsNarrow(e.kind, e.payload)) spilled += 8;
    }
    const bool narrow = CellRow::Block::canBeNarrow(uint32_t(width), capacity + spilled);
    auto *b = CellRow::Block::make(uint32_t(width), narrow ? capacity + spilled : capacity, narrow);
    uint32_t used = 0;
    for (int s = 0; s < width; ++s) {
        const int i = entryOfSlot_[size_t(s)];
        if (i < 0) continue;
        const Entry &e = entries_[size_t(i)];
        b->put(uint32_t(s), e.kind,
               hasData(e.kind) ? b->append(e.kind, data_.data() + e.dataOffset, e.dataLength, used) : e.payload, used);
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
