/*
 * Turns type texts into PType trees and back, and checks, converts and compares values of those
 * types in Cassandra's binary layouts. TypeReader parses both declared CQL and the kept text that
 * storedTypeText writes, which carries user type fields inline so that storedType can parse it
 * without a type registry. For values, validateValue, storedValue, wireValue and compareTyped all
 * split composite bytes with parts. Values are kept with 4-byte sizes (format 3), and wireFormat
 * picks the older 2-byte layout (format 2) where a client needs it. storedValue does not check the
 * contents of elements, so validateValue belongs before it. The only mutable shared state is
 * storedType's cache, guarded by a mutex.
 */
#include "peer_types.h"

#include "cass_engine.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace kelvara::peer {

const char *const kMarshal = "org.apache.cassandra.db.marshal.";

// Does not return, which lets callers such as name() and type() end in a refusal without a return
// value. Throwing by value also means nothing after a failed check runs.
[[noreturn]] void refuse(const std::string &why)
{
    cql::InvalidRequestException e;
    e.why = why;
    throw e;
}

// Big-endian encoding in exactly width bytes: be(300, 2) gives 01 2C. Bits that do not fit in
// width are dropped, so the caller picks a width that holds the value.
std::string be(uint64_t v, int width)
{
    std::string out(size_t(width), '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[size_t(i)] = char(v & 0xFF);
        v >>= 8;
    }
    return out;
}

// Inverse of be. There is no bounds check here: the caller must know that at + width lies within
// b, as readSize in parts does before calling.
uint64_t readBe(const std::string &b, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    return v;
}

namespace {

struct NativeInfo {
    const char *name, *marshal;
    int major, minor; // the first release that has it
};

// Each row maps a CQL name to its marshal class and gates it by release. varchar has no row
// because type() rewrites it to text before the lookup.
const NativeInfo kNatives[] = {
    {"ascii", "AsciiType", 2, 0},       {"bigint", "LongType", 2, 0},        {"blob", "BytesType", 2, 0},
    {"boolean", "BooleanType", 2, 0},   {"counter", "CounterColumnType", 2, 0}, {"decimal", "DecimalType", 2, 0},
    {"double", "DoubleType", 2, 0},     {"float", "FloatType", 2, 0},        {"inet", "InetAddressType", 2, 0},
    {"int", "Int32Type", 2, 0},         {"text", "UTF8Type", 2, 0},          {"timestamp", "TimestampType", 2, 0},
    {"timeuuid", "TimeUUIDType", 2, 0}, {"uuid", "UUIDType", 2, 0},          {"varint", "IntegerType", 2, 0},
    {"date", "SimpleDateType", 2, 2},   {"time", "TimeType", 2, 2},          {"smallint", "ShortType", 2, 2},
    {"tinyint", "ByteType", 2, 2},      {"duration", "DurationType", 3, 10},
};

// Returns a pointer into the static table, or null for a name without a row, such as a custom
// class.
const NativeInfo *native(const std::string &name)
{
    for (const NativeInfo &n : kNatives)
        if (name == n.name) return &n;
    return nullptr;
}

// Writes a name so that TypeReader::name reads the same name back. Bare output needs a leading
// lower-case letter, then lower-case letters, digits or underscores, since unquoted names are
// folded to lower case on reading. Street is written as "Street", and a quote inside a name is
// doubled.
std::string quoteName(const std::string &name)
{
    bool plain = !name.empty() && std::islower(static_cast<unsigned char>(name[0]));
    for (char c : name)
        plain = plain && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_');
    if (plain) return name;
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Reads type texts: declared ones ("frozen<list<int>>", "address") and kept ones ("ks.address{street text}").
class TypeReader {
public:
    // Keeps a reference to text, so the string must outlive the reader. types is null for kept
    // texts, whose user types are written out in full, and declared turns on the nesting rules
    // that apply only to what a user typed.
    TypeReader(const std::string &text, const std::string &keyspace, const UserTypes *types, Release release, bool declared)
        : s_(text), keyspace_(keyspace), types_(types), release_(release), declared_(declared)
    {
    }

    PType read()
    {
        PType t = type(0);
        blank();
        // Leftover text such as the second ">" in "list<int>>" makes the whole text invalid.
        if (at_ != s_.size()) refuse("Unknown type " + s_);
        return t;
    }

private:
    void blank()
    {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    // Consumes the character only when it matches, after skipping blanks, so callers can use it to
    // try one alternative after another.
    bool symbol(char c)
    {
        blank();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Reads one identifier and reports whether it was quoted, because a quoted name keeps its case
    // and is not taken for a built-in type.
    std::string name(bool &quoted)
    {
        blank();
        quoted = at_ < s_.size() && s_[at_] == '"';
        std::string out;
        if (quoted) {
            for (++at_; at_ < s_.size(); ++at_) {
                if (s_[at_] == '"') {
                    // A doubled quote stands for one quote character in the name; a single one
                    // ends it.
                    if (at_ + 1 < s_.size() && s_[at_ + 1] == '"') {
                        out += '"';
                        ++at_;
                        continue;
                    }
                    ++at_;
                    return out;
                }
                out += s_[at_];
            }
            // Reached when the text ends before the closing quote.
            refuse("Unknown type " + s_);
        }
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_'))
            out += char(std::tolower(static_cast<unsigned char>(s_[at_++])));
        if (out.empty()) refuse("Unknown type " + s_);
        return out;
    }

    // Inside a collection, tuple or user type everything is frozen.
    void inside(PType &parent, PType &item, const std::string &whole)
    {
        // Checked for declared and kept texts alike. Only the direct item is looked at, which is
        // enough because each enclosing level runs its own check as the recursion unwinds.
        if (item.isNative("counter")) {
            if (parent.kind == PType::Kind::Tuple) refuse("Counters are not allowed inside tuples");
            if (parent.kind == PType::Kind::Udt) refuse("A user type cannot contain counters");
            refuse("Counters are not allowed inside collections: " + whole);
        }
        // Only declared collections insist on an explicit frozen<>. In a tuple, an unfrozen
        // collection is accepted and frozen by the last step below.
        if (declared_ && parent.isCollection()) {
            if (item.isCollection() && !item.frozen) refuse("Non-frozen collections are not allowed inside collections: " + whole);
            if (item.kind == PType::Kind::Udt && !item.frozen) {
                if (release_.atLeast(3, 6)) refuse("Non-frozen UDTs are not allowed inside collections: " + whole);
                refuse("Non-frozen User-Defined types are not supported, please use frozen<>");
            }
        }
        // Set on the item itself, so later code can rely on the flag of a nested type without
        // knowing its parent. Tuples need no such step, as they are created frozen.
        if (item.isCollection() || item.kind == PType::Kind::Udt) item.frozen = true;
    }

    PType type(int depth)
    {
        // Bounds the recursion, so a deeply nested text is refused instead of exhausting the
        // stack.
        if (depth > 64) refuse("Unknown type " + s_);
        blank();
        if (at_ < s_.size() && s_[at_] == '\'') {
            // A custom type: its marshal class, kept as "'class'".
            const size_t end = s_.find('\'', at_ + 1);
            if (end == std::string::npos) refuse("Unknown type " + s_);
            PType t;
            // The quotes stay in the name; marshalName recognises a custom class by the leading
            // one and strips both.
            t.name = s_.substr(at_, end - at_ + 1);
            at_ = end + 1;
            return t;
        }
        // Remembered so that refusals can quote just this part of a longer text.
        const size_t start = at_;
        bool quoted = false;
        std::string n = name(quoted);
        // A user type named with its keyspace.
        std::string ks = keyspace_;
        if (symbol('.')) {
            ks = n;
            n = name(quoted);
        }
        // A quoted name is not tried as a parameterised type, so "list" in quotes can still name a
        // user type.
        if (!quoted && symbol('<')) {
            std::vector<PType> args;
            do args.push_back(type(depth + 1));
            while (symbol(','));
            if (!symbol('>')) refuse("Unknown type " + s_);
            const std::string whole = s_.substr(start, at_ - start);
            if (n == "frozen") {
                if (!release_.atLeast(2, 1)) refuse("Unknown type frozen");
                if (args.size() != 1) refuse("Unknown type " + whole);
                PType t = args.front();
                // Custom classes are refused here too, since they keep the Native kind.
                if (t.kind == PType::Kind::Native)
                    refuse("frozen<> is only allowed on collections, tuples, and user-defined types (got " + t.name + ")");
                // Marks only the outermost type; inside() has already frozen what lies beneath it.
                t.frozen = true;
                return t;
            }
            // The argument count is part of the match, so list<int, text> or map<int> ends in the
            // refusal below.
            PType t;
            if (n == "list" && args.size() == 1) t.kind = PType::Kind::List;
            else if (n == "set" && args.size() == 1) t.kind = PType::Kind::Set;
            else if (n == "map" && args.size() == 2) t.kind = PType::Kind::Map;
            else if (n == "tuple" && release_.atLeast(2, 1)) t.kind = PType::Kind::Tuple;
            else refuse("Unknown type " + whole);
            // A tuple is frozen whether or not the text says so; collections start unfrozen until
            // frozen<> or inside() marks them.
            t.frozen = t.kind == PType::Kind::Tuple;
            t.items = std::move(args);
            for (PType &i : t.items) inside(t, i, whole);
            // Only the direct element or key is checked. Map values and list elements may be
            // durations.
            if (release_.atLeast(3, 10)) {
                if (t.kind == PType::Kind::Set && t.items[0].isNative("duration"))
                    refuse("Durations are not allowed inside sets: " + whole);
                if (t.kind == PType::Kind::Map && t.items[0].isNative("duration"))
                    refuse("Durations are not allowed as map keys: " + whole);
            }
            return t;
        }
        if (symbol('{')) {
            // A kept user type: keyspace.name{field type, ...}.
            PType t;
            t.kind = PType::Kind::Udt;
            t.keyspace = ks;
            t.name = n;
            if (!symbol('}')) {
                do {
                    bool q = false;
                    // One name and one type are pushed per round, so fields[i] always belongs to
                    // items[i]; the writers below index both with the same i.
                    t.fields.push_back(name(q));
                    t.items.push_back(type(depth + 1));
                } while (symbol(','));
                if (!symbol('}')) refuse("Unknown type " + s_);
            }
            for (PType &i : t.items) inside(t, i, s_);
            return t;
        }
        if (!quoted) {
            if (n == "varchar") n = "text";
            // A type newer than the release falls through to the user types, so on 2.1 the word
            // date can still name a user type.
            if (const NativeInfo *info = native(n); info && release_.atLeast(info->major, info->minor)) {
                PType t;
                t.name = n;
                return t;
            }
        }
        if (types_ && release_.atLeast(2, 1)) {
            // Applies to a qualified name whose keyspace differs from the statement's. It comes
            // before the lookup because the registry is searched by type name alone.
            if (ks != keyspace_)
                refuse("Statement on keyspace " + keyspace_ + " cannot refer to a user type in keyspace " + ks +
                       "; user types can only be used in the keyspace they are defined in");
            auto it = types_->find(n);
            if (it != types_->end()) {
                PType t = it->second;
                // A reference to a user type starts unfrozen whatever the registered copy says; an
                // enclosing frozen<> or inside() sets the flag afterwards.
                t.frozen = false;
                return t;
            }
        }
        refuse("Unknown type " + (release_.atLeast(2, 1) ? ks + "." : std::string()) + n);
    }

    const std::string &s_;
    std::string keyspace_;
    const UserTypes *types_;
    Release release_;
    bool declared_;
    size_t at_ = 0;
};

// Two lower-case digits per byte: "street" becomes 737472656574. In a marshal name this keeps
// commas, colons or brackets in a name from reading as separators.
std::string hexOf(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool validUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes announced by the lead byte, or -1 for a byte that cannot
        // start a character.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A multi-byte character must end inside the string: E2 as the first of two bytes
        // announces two more, and 0 + 2 >= 2 refuses it. For a single byte the added 1 keeps the
        // test from failing at the last position.
        if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + size_t(k)]) >> 6) != 2) return false;
        i += size_t(n) + 1;
    }
    return true;
}

// Cassandra's variable-length integer: the first byte's leading one bits count the bytes after it.
bool readVint(const std::string &b, size_t &pos, int64_t &value)
{
    if (pos >= b.size()) return false;
    const unsigned char first = static_cast<unsigned char>(b[pos++]);
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra))) ++extra;
    // pos is already past the first byte here, so this covers exactly the announced bytes.
    if (pos + size_t(extra) > b.size()) return false;
    // Strips the length bits from the first byte. 81 00 has one extra byte, leaves 01 from the
    // first and yields 256 before the sign is decoded.
    uint64_t v = extra == 8 ? 0 : uint64_t(first & (0xFF >> extra));
    for (int i = 0; i < extra; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos++]);
    // Zigzag decoding: the lowest bit holds the sign, so 256 becomes 128 and 3 becomes -2.
    value = int64_t(v >> 1) ^ -int64_t(v & 1);
    return true;
}

// Checks the bytes of one scalar. Types without a branch, such as blob, varint and custom classes,
// accept any bytes.
void validateNative(const PType &t, const std::string &b, const std::string &column)
{
    const std::string &type = t.name;
    auto fixed = [&](size_t n, const char *what) {
        if (!b.empty() && b.size() != n)
            refuse("Expected " + std::to_string(n) + " or 0 byte " + what + " (" + std::to_string(b.size()) + ") for column " +
                   column);
    };
    // The types of 2.2 and later take no empty value.
    auto exact = [&](size_t n, const std::string &what) {
        if (b.size() != n) refuse(what + " (" + std::to_string(b.size()) + ")");
    };
    if (type == "int") fixed(4, "int");
    else if (type == "bigint" || type == "counter" || type == "timestamp") fixed(8, "long");
    else if (type == "double") fixed(8, "value");
    else if (type == "float") fixed(4, "value");
    else if (type == "boolean") fixed(1, "value");
    else if (type == "smallint") exact(2, "Expected 2 bytes for a smallint");
    else if (type == "tinyint") exact(1, "Expected 1 byte for a tinyint");
    else if (type == "date") exact(4, "Expected 4 byte long for date");
    // Cassandra's TimeSerializer.validate checks the width alone (apache/cassandra,
    // src/java/org/apache/cassandra/serializers/TimeSerializer.java, 2.2 to 3.11):
    // a bound value outside the day is stored.  Only its text form is held to the day.
    else if (type == "time") exact(8, "Expected 8 byte long for time");
    else if (type == "duration") {
        // Months, days and nanoseconds take at least one byte each.
        if (b.size() < 3) refuse("Expected at least 3 bytes for a duration (" + std::to_string(b.size()) + ")");
        size_t pos = 0;
        int64_t m = 0, d = 0, n = 0;
        // The reads share pos and must run in this order; bytes left over after the third number
        // are refused as well.
        if (!readVint(b, pos, m) || !readVint(b, pos, d) || !readVint(b, pos, n) || pos != b.size())
            refuse("Invalid duration value for column " + column);
        // Zero fits either sign: 0, -2, -5 passes, while 1, -2, 0 is refused.
        if (!((m >= 0 && d >= 0 && n >= 0) || (m <= 0 && d <= 0 && n <= 0)))
            refuse("The duration months, days and nanoseconds must be all of the same sign (" + std::to_string(m) + ", " +
                   std::to_string(d) + ", " + std::to_string(n) + ")");
    } else if (type == "uuid" || type == "timeuuid") {
        if (!b.empty() && b.size() != 16)
            refuse("UUID should be 16 or 0 bytes (" + std::to_string(b.size()) + ") for column " + column);
        // The version number of a UUID is the high half of byte 6, and time-based UUIDs are
        // version 1. The size check above makes this index valid.
        if (type == "timeuuid" && !b.empty() && ((static_cast<unsigned char>(b[6]) >> 4) != 1))
            refuse("Invalid version for TimeUUID type for column " + column);
    } else if (type == "inet") {
        if (!b.empty() && b.size() != 4 && b.size() != 16) refuse("Invalid inet address bytes for column " + column);
    } else if (type == "decimal") {
        // The first four bytes of a decimal hold its scale, so a shorter value cannot be read.
        if (!b.empty() && b.size() < 4) refuse("Invalid decimal bytes for column " + column);
    } else if (type == "ascii") {
        // Iterating as unsigned char matters: with a signed char, bytes above 127 would be
        // negative and pass the test.
        for (unsigned char c : b)
            if (c > 127) refuse("Invalid byte for ascii: " + std::to_string(c) + " for column " + column);
    } else if (type == "text") {
        if (!validUtf8(b)) refuse("String didn't validate. Invalid UTF-8 bytes for column " + column);
    }
}

const char *kindWord(const PType &t)
{
    return t.kind == PType::Kind::Map ? "map" : t.kind == PType::Kind::Set ? "set" : "list";
}

// The parts of a collection, tuple or user type (a map's keys and values in
// turn; a null part has no value), validated; refusals as Cassandra's.
struct Part {
    bool null = false;
    std::string bytes;
};

// Splits a composite value by its size prefixes. Broken framing is refused even when check is
// false; check only adds validation of each part's contents. Empty bytes are refused for a
// collection, so callers handle them first.
std::vector<Part> parts(const PType &t, const std::string &b, int format, const std::string &column, bool check)
{
    std::vector<Part> out;
    size_t pos = 0;
    // Only collections have a 2-byte layout; tuples and user types use 4-byte sizes in either
    // format. In format 2, a list holding the int 7 is 00 01, 00 04, 00 00 00 07.
    const bool wide = format >= 3 || !t.isCollection();
    auto readSize = [&](int64_t &n, const char *what) {
        const size_t w = wide ? 4 : 2;
        if (pos + w > b.size()) refuse(what);
        // Going through int32_t makes FF FF FF FF read as -1, the null marker. A 2-byte size is
        // unsigned, so it reaches 65535 and cannot express null.
        n = wide ? int64_t(int32_t(uint32_t(readBe(b, pos, 4)))) : int64_t(readBe(b, pos, 2));
        pos += w;
    };
    if (t.isCollection()) {
        const std::string notEnough = std::string("Not enough bytes to read a ") + kindWord(t) + " for column " + column;
        int64_t count = 0;
        readSize(count, notEnough.c_str());
        if (count < 0) refuse("Negative collection size for column " + column);
        const size_t per = t.kind == PType::Kind::Map ? 2 : 1;
        // A map's count is in pairs, so count 3 means six parts, with keys at even and values at
        // odd positions.
        for (int64_t i = 0; i < count * int64_t(per); ++i) {
            int64_t n = 0;
            readSize(n, notEnough.c_str());
            if (n < 0) refuse("null is not supported inside collections");
            if (pos + size_t(n) > b.size()) refuse(notEnough);
            Part p{false, b.substr(pos, size_t(n))};
            pos += size_t(n);
            if (check) {
                const PType &it = t.items[per == 2 ? size_t(i % 2) : 0];
                // Nested values use format 3 even when the outer collection arrived in format 2.
                validateValue(it, p.bytes, 3, column);
            }
            out.push_back(std::move(p));
        }
        if (pos != b.size()) refuse(std::string("Unexpected extraneous bytes after ") + kindWord(t) + " value");
        return out;
    }
    const bool udt = t.kind == PType::Kind::Udt;
    // A value may stop early, as when it was written before the user type gained a field. The
    // result can therefore be shorter than t.items, and callers must not index it by field without
    // checking.
    for (size_t i = 0; i < t.items.size() && pos < b.size(); ++i) {
        int64_t n = 0;
        const std::string sizeMsg = "Not enough bytes to read size of " + std::to_string(i) + "th component";
        readSize(n, sizeMsg.c_str());
        if (n < 0) {
            out.push_back({true, {}});
            continue;
        }
        if (pos + size_t(n) > b.size()) refuse("Not enough bytes to read " + std::to_string(i) + "th component");
        Part p{false, b.substr(pos, size_t(n))};
        pos += size_t(n);
        if (check) validateValue(t.items[i], p.bytes, 3, column);
        out.push_back(std::move(p));
    }
    // Bytes remain only when every known component has been read and the value holds more.
    if (pos != b.size())
        refuse(udt ? "Invalid remaining data after end of UDT value" : "Invalid remaining data after end of tuple value");
    return out;
}

} // namespace

// Parses a type as a statement spells it. The unfrozen user type check sits here because only the
// top level can still be unfrozen: the reader has dealt with nested ones.
PType parseDeclaredType(const std::string &text, const std::string &keyspace, const UserTypes &types, Release release)
{
    PType t = TypeReader(text, keyspace, &types, release, true).read();
    if (t.kind == PType::Kind::Udt && !t.frozen && !release.atLeast(3, 6))
        refuse("Non-frozen User-Defined types are not supported, please use frozen<>");
    return t;
}

// Writes the text that storedType reads back, with user types spelled out: an unfrozen address
// becomes ks.address{street text}. A later change to this format must keep older kept texts
// readable by TypeReader.
std::string storedTypeText(const PType &t)
{
    auto join = [&t]() {
        std::string out;
        for (size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + storedTypeText(t.items[i]);
        return out;
    };
    switch (t.kind) {
    case PType::Kind::Native: return t.name;
    case PType::Kind::Tuple: return "frozen<tuple<" + join() + ">>";
    case PType::Kind::Udt: {
        std::string body = quoteName(t.keyspace) + "." + quoteName(t.name) + "{";
        for (size_t i = 0; i < t.items.size(); ++i)
            body += (i ? ", " : "") + quoteName(t.fields[i]) + " " + storedTypeText(t.items[i]);
        body += "}";
        return t.frozen ? "frozen<" + body + ">" : body;
    }
    default: {
        const std::string body =
            std::string(t.kind == PType::Kind::List ? "list<" : t.kind == PType::Kind::Set ? "set<" : "map<") + join() + ">";
        return t.frozen ? "frozen<" + body + ">" : body;
    }
    }
}

// Parses each distinct text once. Entries are never removed, so the returned reference stays valid
// for the life of the process and may be used after the lock is gone. A text that is refused
// throws before anything is inserted.
const PType &storedType(const std::string &text)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const PType>> cache;
    // Held during parsing too, which cannot deadlock because TypeReader does not call back into
    // this function.
    std::lock_guard lock(mutex);
    auto it = cache.find(text);
    // The high release passes every version gate, since the text was already judged against the
    // real release when declared.
    if (it == cache.end())
        it = cache.emplace(text, std::make_shared<const PType>(TypeReader(text, "", nullptr, Release{99, 0}, false).read())).first;
    return *it->second;
}

// Like storedTypeText, but a user type appears by name alone, as in frozen<address>. The result
// lacks the fields, so it cannot be given to storedType.
std::string cqlTypeName(const PType &t)
{
    auto join = [&t]() {
        std::string out;
        for (size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + cqlTypeName(t.items[i]);
        return out;
    };
    switch (t.kind) {
    case PType::Kind::Native: return t.name;
    case PType::Kind::Tuple: return "frozen<tuple<" + join() + ">>";
    case PType::Kind::Udt: return t.frozen ? "frozen<" + quoteName(t.name) + ">" : quoteName(t.name);
    default: {
        const std::string body =
            std::string(t.kind == PType::Kind::List ? "list<" : t.kind == PType::Kind::Set ? "set<" : "map<") + join() + ">";
        return t.frozen ? "frozen<" + body + ">" : body;
    }
    }
}

// Builds the marshal class text. FrozenType appears only at the outermost frozen level: without
// prefixes, list<frozen<list<int>>> gives ListType(FrozenType(ListType(Int32Type))), while
// freezing the outer list too gives FrozenType(ListType(ListType(Int32Type))). v3 affects only
// whether a frozen user type gets that wrapper.
std::string marshalName(const PType &t, bool v3, bool ignoreFreezing)
{
    const bool frozenWrapper = !ignoreFreezing && t.frozen;
    auto args = [&](bool ignore) {
        std::string out = "(";
        for (size_t i = 0; i < t.items.size(); ++i) out += (i ? "," : "") + marshalName(t.items[i], v3, ignore);
        return out + ")";
    };
    switch (t.kind) {
    case PType::Kind::Native: {
        if (t.name.front() == '\'') return t.name.substr(1, t.name.size() - 2); // a custom class
        const NativeInfo *info = native(t.name);
        return std::string(kMarshal) + (info ? info->marshal : "BytesType");
    }
    case PType::Kind::Tuple: return std::string(kMarshal) + "TupleType" + args(true);
    case PType::Kind::Udt: {
        // (keyspace,hex name,hex field:type,...); 3.x marks a frozen one as other frozen types.
        std::string body = std::string(kMarshal) + "UserType(" + t.keyspace + "," + hexOf(t.name);
        for (size_t i = 0; i < t.items.size(); ++i)
            body += "," + hexOf(t.fields[i]) + ":" + marshalName(t.items[i], v3, true);
        body += ")";
        return v3 && frozenWrapper ? std::string(kMarshal) + "FrozenType(" + body + ")" : body;
    }
    default: {
        const char *cls = t.kind == PType::Kind::List ? "ListType" : t.kind == PType::Kind::Set ? "SetType" : "MapType";
        // Once this level is frozen, its arguments are told to leave out their own wrappers.
        const std::string body = std::string(kMarshal) + cls + args(ignoreFreezing || t.frozen);
        return frozenWrapper ? std::string(kMarshal) + "FrozenType(" + body + ")" : body;
    }
    }
}

// Format 2 is left only for collections before 3.0, and there a frozen collection that is not a
// key is still read in format 3.
int wireFormat(const PType &t, bool key, bool reading, Release release)
{
    if (release.major >= 3 || !t.isCollection()) return 3;
    if (!t.frozen || key || !reading) return 2;
    return 3;
}

void validateValue(const PType &t, const std::string &bytes, int format, const std::string &column)
{
    if (t.kind == PType::Kind::Native) {
        validateNative(t, bytes, column);
        return;
    }
    // An empty composite value is accepted here, because parts would refuse it for a collection.
    // Scalars have their own rules for emptiness above.
    if (bytes.empty()) return;
    parts(t, bytes, format, column, true);
}

// Encodes items in format 3. Sets and maps are sorted and freed of repeats, while a list keeps its
// order and duplicates. No items gives a four-byte zero count, not an empty string.
std::string storedCollection(const PType &t, std::vector<std::pair<std::string, std::string>> items)
{
    const bool map = t.kind == PType::Kind::Map;
    if (map || t.kind == PType::Kind::Set) {
        const PType &kt = t.items[0];
        // The sort must be stable: equal keys keep their incoming order, which is what lets the
        // later one win below. b:1, a:2, b:3 sorts to a:2, b:1, b:3 and ends as a:2, b:3.
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto &a, const auto &b) { return compareTyped(kt, a.first, b.first) < 0; });
        // The last value of a repeated key wins.
        std::vector<std::pair<std::string, std::string>> unique;
        for (auto &it : items) {
            if (!unique.empty() && compareTyped(kt, unique.back().first, it.first) == 0) unique.back() = it;
            else unique.push_back(it);
        }
        items.swap(unique);
    }
    std::string out = be(items.size(), 4);
    for (const auto &it : items) {
        out += be(it.first.size(), 4) + it.first;
        if (map) out += be(it.second.size(), 4) + it.second;
    }
    return out;
}

std::string storedValue(const PType &t, const std::string &bytes, int format)
{
    if (t.kind == PType::Kind::Udt && !t.frozen && !bytes.empty()) {
        // Kept field by field: every field, null when the value had none.
        std::string out = bytes;
        // With three fields and only the first present, two null markers are appended. parts runs
        // once, to find the first missing index.
        for (size_t i = parts(t, bytes, 3, "", false).size(); i < t.items.size(); ++i) out += be(0xFFFFFFFFu, 4);
        return out;
    }
    // Scalars, tuples and frozen user types are kept byte for byte, without padding.
    if (!t.isCollection() || bytes.empty()) return bytes;
    const std::vector<Part> ps = parts(t, bytes, format, "", false);
    std::vector<std::pair<std::string, std::string>> items;
    const bool map = t.kind == PType::Kind::Map;
    // Reading ps[i + 1] is in range because parts returns a key and a value for each counted pair
    // of a map.
    for (size_t i = 0; i < ps.size(); i += map ? 2 : 1)
        items.emplace_back(ps[i].bytes, map ? ps[i + 1].bytes : std::string());
    return storedCollection(t, std::move(items));
}

// Re-encodes a kept value for the client. Stored bytes already are format 3, so only a collection
// in format 2 needs work.
std::string wireValue(const PType &t, const std::string &stored, int format)
{
    if (format >= 3 || !t.isCollection() || stored.empty()) return stored;
    const std::vector<Part> ps = parts(t, stored, 3, "", false);
    const size_t per = t.kind == PType::Kind::Map ? 2 : 1;
    size_t count = ps.size() / per;
    // A 2-byte count reaches 65535, so an unfrozen collection of 70000 elements is sent as its
    // first 65535. For a map the limit counts pairs.
    if (!t.frozen) count = std::min<size_t>(count, 65535);
    std::string out = be(count, 2);
    for (size_t i = 0; i < count * per; ++i) out += be(ps[i].bytes.size(), 2) + ps[i].bytes;
    return out;
}

// Orders two stored values, returning a negative, zero or positive number. storedCollection relies
// on it for both sorting and finding repeats, so a change here changes the order of kept sets and
// maps.
int compareTyped(const PType &t, const std::string &a, const std::string &b)
{
    if (t.kind == PType::Kind::Native) {
        if (t.isNative("smallint") || t.isNative("tinyint") || t.isNative("time")) return compareValues("bigint", a, b);
        return compareValues(t.name, a, b);
    }
    // Empty sorts before non-empty, and two empty values are equal. This also keeps empty bytes
    // away from parts.
    if (a.empty() || b.empty()) return int(!a.empty()) - int(!b.empty());
    const std::vector<Part> x = parts(t, a, 3, "", false), y = parts(t, b, 3, "", false);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // A null component sorts before one that has a value.
        if (x[i].null != y[i].null) return x[i].null ? -1 : 1;
        const PType &it = t.isCollection() ? t.items[t.kind == PType::Kind::Map ? i % 2 : 0] : t.items[i];
        const int c = compareTyped(it, x[i].bytes, y[i].bytes);
        if (c != 0) return c;
    }
    // All shared parts were equal, so the shorter value comes first: [1, 2] sorts before [1, 2,
    // 3], whereas [1, 3] sorts after [1, 2, 9].
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

} // namespace kelvara::peer
