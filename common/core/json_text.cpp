/*
 * Reads JSON text into nlohmann trees and writes such trees back. readJson() runs a Parser over
 * the text, and the other reading functions wrap it with a fixed number mode or an exception. In
 * Exact mode a number that no int64, uint64 or double would write back with the same characters is
 * stored as its text, in a binary value with the subtype kJsonNumberSubtype. Code that walks such
 * a tree therefore has to ask isJsonNumber(), not is_number(). Parser and appendJson() both keep
 * their open containers in a list instead of recursing.
 */
#include "common/core/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// ---- number text ---------------------------------------------------------------

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at s[i], 0 when it is none.
size_t utf8SequenceLength(std::string_view s, size_t i)
{
    // i must lie inside s; the bytes after it are checked against the end by cont, so a sequence
    // that is cut off gives 0. Lead bytes 0xC0 and 0xC1 fall through to 0 because they could only
    // spell ASCII in two bytes, and those from 0xF5 on because they lie beyond U+10FFFF.
    const auto c = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // Two lead bytes narrow the range of the second byte: E0 80 80 would be a long form of
        // U+0000, and ED A0 80 would be the surrogate U+D800.
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 80 80 80 would be a long form again, and F4 90 80 80 would be U+110000, one past the
        // last code point.
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}


// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumberGrammar(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n || !isDigit(s[i])) return false;
    // A leading zero ends the integer part at once, so "01" stops at index 1 and fails the length
    // comparison at the end.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(s[i])) ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !isDigit(s[i])) return false;
        while (i < n && isDigit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !isDigit(s[i])) return false;
        while (i < n && isDigit(s[i])) ++i;
    }
    return i == n;
}

// What dump() writes for a double (nlohmann's shortest form: "1.5", "2.0",
// "1e+300"); "null" for NaN and the infinities.
std::string doubleText(double d)
{
    return Json(d).dump();
}

Json exactNumber(std::string_view text)
{
    // The characters are copied into the value, so it does not depend on the memory behind text.
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonNumberSubtype);
}

std::string_view exactText(const Json &value)
{
    // The view points into the bytes of value and must not be used after value changes or goes
    // away. get_binary() throws for other types, so callers check isExactJsonNumber() first.
    const auto &bin = value.get_binary();
    return std::string_view(reinterpret_cast<const char *>(bin.data()), bin.size());
}

// The tree form of a number whose text follows JSON's grammar.
Json numberOfGrammarText(std::string_view text)
{
    // "-0" is kept out of this branch because an int64 has no negative zero. As a double it would
    // be written "-0.0", so it ends up as exact text.
    if (isJsonIntegerText(text) && text != "-0") {
        std::int64_t i = 0;
        if (auto r = std::from_chars(text.data(), text.data() + text.size(), i); r.ec == std::errc() &&
                                                                                  r.ptr == text.data() + text.size())
            return Json(i);
        // 9223372036854775808 is one too large for int64 and fits here; 18446744073709551616 does
        // not and stays text. An unsigned from_chars takes no minus sign, so negatives below the
        // int64 range stay text as well.
        std::uint64_t u = 0;
        if (auto r = std::from_chars(text.data(), text.data() + text.size(), u); r.ec == std::errc() &&
                                                                                  r.ptr == text.data() + text.size())
            return Json(u);
        return exactNumber(text);
    }
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // A double is used only if writing it gives the same characters again. 1.5 passes, but 1.50
    // would come back as 1.5 and 1e5 as 100000.0, so these two keep their text.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(d) && doubleText(d) == text)
        return Json(d);
    return exactNumber(text);
}

} // namespace

bool isExactJsonNumber(const Json &value)
{
    // The subtype has to match as well, because ordinary bytes are binary values too and must not
    // pass for a number.
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kJsonNumberSubtype;
}

bool isJsonNumber(const Json &value) { return value.is_number() || isExactJsonNumber(value); }

bool isJsonIntegerText(std::string_view numberText)
{
    // The text must already follow the number grammar: this only looks for a point or an exponent,
    // so "xyz" would pass.
    return !numberText.empty() && numberText.find_first_of(".eE") == std::string_view::npos;
}

std::string jsonNumberText(const Json &value)
{
    // An exact number gives its stored text and a native one its dump, such as "2.0" for the
    // double 2. A value that is no number gives an empty string, which no number does.
    if (isExactJsonNumber(value)) return std::string(exactText(value));
    if (value.is_number()) return value.dump();
    return {};
}

double jsonNumberDouble(const Json &value)
{
    // Integers beyond 2^53 may be rounded here. A value that is no number gives NaN instead of an
    // exception.
    if (value.is_number()) return value.get<double>();
    if (!isExactJsonNumber(value)) return std::numeric_limits<double>::quiet_NaN();
    const std::string_view text = exactText(value);
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinite, or zero for tiny magnitudes.
        const size_t e = text.find_first_of("eE");
        const bool negativeExponent = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        const bool negative = !text.empty() && text[0] == '-';
        if (negativeExponent) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (r.ec != std::errc()) return std::numeric_limits<double>::quiet_NaN();
    return d;
}

std::optional<Json> jsonNumberFromText(std::string_view text)
{
    // The check has to come first, because numberOfGrammarText() would store any other text as an
    // exact number.
    if (!isJsonNumberGrammar(text)) return std::nullopt;
    return numberOfGrammarText(text);
}

std::optional<Json> jsonNumberFromTyped(std::string_view typed, char decimalPoint)
{
    // The text is split into sign, whole part, fraction and exponent and then put together as
    // JSON. With ',' as decimalPoint, " +007,50 " gives the whole part 007 and the fraction 50,
    // and so the text 7.50 with its last zero kept.
    size_t b = 0, e = typed.size();
    while (b < e && static_cast<unsigned char>(typed[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(typed[e - 1]) <= 32) --e;
    const std::string_view t = typed.substr(b, e - b);
    size_t i = 0;
    std::string sign;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-') sign = "-";
        ++i;
    }
    std::string whole, fraction, exponent;
    bool point = false;
    while (i < t.size() && isDigit(t[i])) whole += t[i++];
    // A full stop is accepted besides decimalPoint, but only one point is read. With ',' as
    // decimalPoint, 1.234,5 leaves ",5" over and is refused below, not taken for a number with
    // grouped digits.
    if (i < t.size() && (t[i] == decimalPoint || t[i] == '.')) {
        point = true;
        ++i;
        while (i < t.size() && isDigit(t[i])) fraction += t[i++];
    }
    // One side of the point may be empty: ".5" becomes 0.5 and "5." becomes 5. A lone sign or
    // point has no digit at all and is refused.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent += t[i++];
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) exponent += t[i++];
        const size_t digits = i;
        while (i < t.size() && isDigit(t[i])) exponent += t[i++];
        // An exponent sign needs digits after it, so "2e" and "2e+" are refused.
        if (i == digits) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    // Zeros in front of the integer part are no JSON; every other digit stays.
    const size_t firstNonZero = whole.find_first_not_of('0');
    // npos covers an empty whole part as well as one made of zeros only; both become a single 0.
    whole = firstNonZero == std::string::npos ? std::string("0") : whole.substr(firstNonZero);
    std::string text = sign + whole;
    if (point && !fraction.empty()) text += '.' + fraction;
    text += exponent;
    return jsonNumberFromText(text);
}

bool sameJsonNumber(const Json &a, const Json &b)
{
    if (!isJsonNumber(a) || !isJsonNumber(b)) return false;
    // The comparison is by text, not by value: 1.50 and 1.5 differ, and so do 1 and 1.0, while 5
    // held as int64 equals 5 held as uint64.
    return jsonNumberText(a) == jsonNumberText(b);
}

// ---- reading -----------------------------------------------------------------------

std::string jsonNestingMessage()
{
    return "The JSON value is nested more than " + std::to_string(kMaxJsonNesting) + " levels deep.";
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> plain{};
    // 0x7F counts as plain, since JSON asks for escapes only below 0x20 and for the quote and the
    // backslash. Bytes from 0x80 stay false, so that Parser::string() stops at them and checks
    // their UTF-8.
    for (int c = 0x20; c < 0x80; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

// The members of one object by name: an open-addressing table of their
// places in the object's list (places stay valid as the list grows, and the
// names are not copied).  Empty until it is built.
class NameIndex {
public:
    static constexpr std::size_t npos = std::size_t(-1);

    // find() must not run on an empty table, as it needs a free slot to stop at; member()
    // therefore asks this and builds first.
    bool empty() const { return slots_.empty(); }
    // Forgets the object indexed.
    void clear()
    {
        slots_.clear();
        used_ = 0;
    }
    void build(const Json::object_t &members)
    {
        // Twice as many slots as members leaves the table at most half full. The names must
        // differ, since place() does not look for repeats.
        resize(members.size() * 2);
        for (std::size_t at = 0; at < members.size(); ++at) place(hashOf(nameAt(members, at)), at);
    }
    std::size_t find(const Json::object_t &members, std::string_view name) const
    {
        const std::size_t hash = hashOf(name);
        // The walk starts at the slot the hash points to and wraps round at the end of the table.
        // It ends because at least half of the slots are free, and a free slot proves the name
        // absent because single names are never removed.
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.member == 0) return npos;
            // Comparing the hashes first avoids needless string comparisons. The name still
            // decides, since two names can share a hash.
            if (s.hash == hash && nameAt(members, s.member - 1) == name) return s.member - 1;
        }
    }
    // The name about to be added at place `at`.
    void add(std::string_view name, std::size_t at)
    {
        // The table grows before it would be more than half full. Built from 32 members it has 64
        // slots; for the 33rd, 33 * 2 = 66 exceeds 64 and it doubles to 128. The caller must have
        // found the name absent before.
        if ((used_ + 1) * 2 > slots_.size()) resize(slots_.size() * 2);
        place(hashOf(name), at);
    }

private:
    struct Slot {
        // Kept so that resize() can place a name again without reading the object.
        std::size_t hash = 0;
        std::size_t member = 0; // its place + 1; 0 for none
    };
    static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
    // (The object's own operator[] takes a name.)
    static const std::string &nameAt(const Json::object_t &members, std::size_t at)
    {
        return (members.begin() + std::ptrdiff_t(at))->first;
    }

    void place(std::size_t hash, std::size_t at)
    {
        // Masking stands for the remainder by the slot count, which works only because that count
        // is a power of two.
        std::size_t i = hash & mask_;
        while (slots_[i].member != 0) i = (i + 1) & mask_;
        slots_[i] = {hash, at + 1};
        ++used_;
    }
    // At least `least` slots, a power of two; the names so far placed again.
    void resize(std::size_t least)
    {
        std::size_t n = 64;
        while (n < least) n *= 2;
        // The old slots are moved out before the new ones are made, and used_ restarts at 0
        // because place() counts each name again.
        const std::vector<Slot> old = std::exchange(slots_, {});
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        used_ = 0;
        for (const Slot &s : old)
            if (s.member != 0) place(s.hash, s.member - 1);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// A parser that keeps its open containers in a list of its own, so nesting
// costs no stack, and stops at the nesting limit.  It accepts exactly JSON
// (RFC 8259): strict UTF-8, no comments, no trailing commas, nothing after the
// value but white space; a UTF-8 byte-order mark in front is skipped.
class Parser {
public:
    // Only a view of the text is kept, so its bytes must stay in place until parse() returns. A
    // Parser reads one text, because parse() does not reset its position or its lists.
    Parser(std::string_view text, JsonNumbers numbers, int maxNesting)
        : t_(text), numbers_(numbers), maxNesting_(maxNesting)
    {
    }

    bool parse(Json &root)
    {
        // Moving i_ instead of shortening t_ keeps error offsets counted from the start of the
        // caller's text, the mark included.
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        // slot says where the next value is written. The pointers in stack_ stay valid because a
        // container's list grows only while it is on top of the stack, when none of its children
        // is open.
        Json *slot = &root;
        for (;;) {
            // A value goes into slot.
            skipBlanks();
            if (i_ >= t_.size()) return fail("unexpected end of text; a value was expected");
            const char c = t_[i_];
            bool opened = false;
            if (c == '{' || c == '[') {
                // The limit counts open containers: with a limit of 2, [[1]] is read and the third
                // bracket of [[[1]]] stops the parser. No message is set here, as readJson() makes
                // it from tooDeep().
                if (static_cast<int>(stack_.size()) >= maxNesting_) {
                    tooDeep_ = true;
                    offset_ = i_;
                    return false;
                }
                *slot = c == '{' ? Json::object() : Json::array();
                if (c == '{') {
                    // This and the index reset below must come before the push, because both take
                    // the new object's depth from stack_.size().
                    reserveMembers(*slot);
                    // The index of an object closed before at this depth is not this one's.
                    if (stack_.size() < indexes_.size()) indexes_[stack_.size()].clear();
                }
                stack_.push_back(slot);
                ++i_;
                opened = true;
            } else if (c == '"') {
                std::string s;
                if (!string(s)) return false;
                *slot = std::move(s);
            } else if (c == '-' || isDigit(c)) {
                if (!number(*slot)) return false;
            } else if (!literal(*slot)) {
                return false;
            }
            // Where the next value goes, closing what is complete on the way.
            slot = nullptr;
            // Only a container that was just opened may close without a member. After a comma a
            // member is required, so in [1,] the bracket stands where a value must and is refused.
            if (opened) {
                skipBlanks();
                Json *container = stack_.back();
                const char close = container->is_object() ? '}' : ']';
                if (i_ < t_.size() && t_[i_] == close) {
                    ++i_;
                    closeContainer();
                } else {
                    slot = member(*container);
                    if (!slot) return false;
                    continue;
                }
            }
            // Each pass finds the next slot, closes one container or returns. The two closing
            // brackets of [[1]] are thus taken in two passes, without going back to the outer
            // loop.
            while (!slot) {
                // A scalar at the root never enters stack_, so it arrives here on its first pass.
                if (stack_.empty()) {
                    skipBlanks();
                    if (i_ < t_.size()) return fail("unexpected text after the value");
                    return true;
                }
                skipBlanks();
                Json *container = stack_.back();
                const char close = container->is_object() ? '}' : ']';
                if (i_ >= t_.size()) return fail(std::string("unexpected end of text; ',' or '") + close + "' was expected");
                if (t_[i_] == ',') {
                    ++i_;
                    skipBlanks();
                    slot = member(*container);
                    if (!slot) return false;
                } else if (t_[i_] == close) {
                    ++i_;
                    closeContainer();
                } else {
                    return fail(std::string("unexpected ") + shown(t_[i_]) + "; ',' or '" + close + "' was expected");
                }
            }
        }
    }

    bool tooDeep() const { return tooDeep_; }
    std::size_t offset() const { return offset_; }
    const std::string &message() const { return message_; }

private:
    static std::string shown(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        // Other bytes are shown in hexadecimal, a line feed as "byte 0x0A", so the result is
        // always printable ASCII.
        if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
        static constexpr char hex[] = "0123456789ABCDEF";
        return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
    }

    bool fail(const std::string &message)
    {
        // The offset is taken from i_, so a caller that found the bad byte further on moves i_
        // there first. The result is always false, which lets callers return it directly.
        offset_ = std::min(i_, t_.size());
        message_ = message;
        return false;
    }

    void skipBlanks()
    {
        while (i_ < t_.size() && isBlank(t_[i_])) ++i_;
    }

    // The slot of the next member of container: a new array element, or the
    // value of an object's next key (a repeated key replaces the earlier value
    // in its place).
    Json *member(Json &container)
    {
        if (container.is_array()) {
            // The null is a placeholder that parse() overwrites. The pointer holds until the array
            // grows again, and by then the value in it is complete.
            container.push_back(nullptr);
            return &container.back();
        }
        skipBlanks();
        if (i_ >= t_.size()) {
            fail("unexpected end of text; a name in double quotes was expected");
            return nullptr;
        }
        if (t_[i_] != '"') {
            fail("unexpected " + shown(t_[i_]) + "; a name in double quotes was expected");
            return nullptr;
        }
        std::string key;
        if (!string(key)) return nullptr;
        skipBlanks();
        if (i_ >= t_.size() || t_[i_] != ':') {
            fail(i_ >= t_.size() ? std::string("unexpected end of text; ':' was expected")
                                 : "unexpected " + shown(t_[i_]) + "; ':' was expected");
            return nullptr;
        }
        ++i_;
        auto &members = container.get_ref<Json::object_t &>();
        // In {"a":1,"b":2,"a":3} the second "a" gets the slot of the first, so the object ends as
        // "a" 3, "b" 2, in that order.
        if (members.size() < kIndexedFrom) {
            for (auto &m : members)
                if (m.first == key) return &m.second;
        } else {
            // A large object: its names are looked up in an index, so each
            // new name costs the same however many came before.
            const std::size_t depth = stack_.size() - 1;
            // The reference below is taken after this resize, which may move the tables in memory.
            if (indexes_.size() <= depth) indexes_.resize(depth + 1);
            NameIndex &index = indexes_[depth];
            // parse() clears the table when an object opens at this depth, so an empty one means
            // that this object has just reached the threshold. The 32 names it already has are
            // taken in here.
            if (index.empty()) index.build(members);
            if (const std::size_t at = index.find(members, key); at != NameIndex::npos)
                return &(members.begin() + std::ptrdiff_t(at))->second;
            // This must precede the emplace_back below, which moves key away and raises
            // members.size() past the place meant here.
            index.add(key, members.size());
        }
        members.emplace_back(std::move(key), nullptr);
        return &members.back().second;
    }

    // An object's members are kept in a list that grows as they come: it is
    // made as long as the last object closed at the same depth was (rows of
    // one shape, one after another), so each object takes one allocation
    // instead of one per doubling (and no copies of its names on the way).
    void reserveMembers(Json &object)
    {
        const std::size_t depth = stack_.size();
        if (depth < objectSizes_.size() && objectSizes_[depth] > 0)
            object.get_ref<Json::object_t &>().reserve(objectSizes_[depth]);
    }

    void closeContainer()
    {
        // The pointer leads into the tree and not into stack_, so it can still be read after the
        // pop.
        const Json *closed = stack_.back();
        stack_.pop_back();
        if (!closed->is_object()) return;
        // Taken after the pop, the depth equals the one reserveMembers() sees before the push, so
        // both use the same entry.
        const std::size_t depth = stack_.size();
        if (depth >= objectSizes_.size()) objectSizes_.resize(depth + 1, 0);
        // (Bounded, so that one large object does not make every small one after it large.)
        objectSizes_[depth] = static_cast<std::uint32_t>(std::min<std::size_t>(closed->size(), kMaxReservedMembers));
    }

    bool literal(Json &out)
    {
        // substr() stops at the end of the text, so a word cut short, such as "tru", just compares
        // unequal. Of "truex" the first four letters are taken, and parse() then refuses the x.
        const std::string_view rest = t_.substr(i_);
        if (rest.substr(0, 4) == "true") {
            out = true;
            i_ += 4;
        } else if (rest.substr(0, 5) == "false") {
            out = false;
            i_ += 5;
        } else if (rest.substr(0, 4) == "null") {
            out = nullptr;
            i_ += 4;
        } else {
            return fail("unexpected " + shown(t_[i_]) + "; a value was expected");
        }
        return true;
    }

    bool number(Json &out)
    {
        // The number grammar is walked here byte by byte because the end of the number is not
        // known yet, and an error has to point at the byte that breaks it.
        const size_t start = i_;
        size_t j = i_;
        const size_t n = t_.size();
        if (t_[j] == '-') ++j;
        // The message quotes the number up to and including the bad byte: for 1.x it shows "1.x"
        // and the offset is that of the x. The min() covers a number cut off by the end of the
        // text.
        auto bad = [&](size_t at) {
            i_ = at;
            return fail("invalid number " + std::string(t_.substr(start, std::min<size_t>(at + 1, n) - start)));
        };
        if (j >= n || !isDigit(t_[j])) return bad(j);
        // Of 01 only the 0 is taken; parse() then refuses the 1, as it may not follow a finished
        // value.
        if (t_[j] == '0') ++j;
        else
            while (j < n && isDigit(t_[j])) ++j;
        if (j < n && t_[j] == '.') {
            ++j;
            if (j >= n || !isDigit(t_[j])) return bad(j);
            while (j < n && isDigit(t_[j])) ++j;
        }
        if (j < n && (t_[j] == 'e' || t_[j] == 'E')) {
            ++j;
            if (j < n && (t_[j] == '+' || t_[j] == '-')) ++j;
            if (j >= n || !isDigit(t_[j])) return bad(j);
            while (j < n && isDigit(t_[j])) ++j;
        }
        const std::string_view text = t_.substr(start, j - start);
        i_ = j;
        // From here Exact mode cannot fail: a number such as 1e400 is kept as text.
        if (numbers_ == JsonNumbers::Exact) {
            out = numberOfGrammarText(text);
            return true;
        }
        // As nlohmann's parser reads numbers: 64-bit integers, else a double.
        if (isJsonIntegerText(text)) {
            // The grammar is already checked, so a successful from_chars has read the whole text.
            // 9223372036854775808 misses int64 and becomes a uint64; 18446744073709551616 misses
            // both and goes on to the double. "-0" becomes the integer 0.
            std::int64_t v = 0;
            if (auto r = std::from_chars(text.data(), text.data() + text.size(), v); r.ec == std::errc()) {
                out = v;
                return true;
            }
            std::uint64_t u = 0;
            if (auto r = std::from_chars(text.data(), text.data() + text.size(), u); r.ec == std::errc()) {
                out = u;
                return true;
            }
        }
        // The text is wrapped as an exact number so that jsonNumberDouble() can convert it. 1e400
        // comes back infinite and is refused, since JSON has no way to write infinity.
        const double d = jsonNumberDouble(exactNumber(text));
        if (!std::isfinite(d)) {
            // i_ returns to the first character, so the offset names the start of the number. The
            // message quotes at most 40 characters of it.
            i_ = start;
            return fail("the number " + std::string(text.substr(0, 40)) + " lies beyond the range of a double");
        }
        out = d;
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(size_t at, unsigned &v)
    {
        // On success i_ is left alone and the caller steps over the escape. On failure i_ moves to
        // the wrong digit, or to the end of the text, so that fail() reports that place. The
        // digits 00e9 give 0xE9.
        v = 0;
        for (size_t k = 0; k < 4; ++k) {
            if (at + k >= t_.size()) {
                i_ = t_.size();
                return fail("unexpected end of text in a \\u escape");
            }
            const int h = hexValue(t_[at + k]);
            if (h < 0) {
                i_ = at + k;
                return fail("invalid \\u escape: four hexadecimal digits are needed");
            }
            v = v * 16 + static_cast<unsigned>(h);
        }
        return true;
    }

    static void putUtf8(std::string &out, unsigned cp)
    {
        // cp must be at most 0x10FFFF and no surrogate, which string() ensures before the call.
        // U+20AC, for instance, takes the three-byte branch and becomes E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A string from its opening quote at i_; i_ ends after the closing quote.
    bool string(std::string &out)
    {
        // Text is appended to out without clearing it, so callers pass an empty string.
        ++i_;
        const size_t n = t_.size();
        for (;;) {
            size_t j = i_;
            // Plain ASCII runs are copied whole.
            while (j < n && kPlainStringByte[static_cast<unsigned char>(t_[j])]) ++j;
            out.append(t_.data() + i_, j - i_);
            i_ = j;
            if (i_ >= n) return fail("unexpected end of text inside a string");
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return fail("control character " + shown(t_[i_]) + " inside a string must be escaped");
            if (c >= 0x80) {
                // Once found valid, the sequence is copied unchanged. An invalid one ends the
                // read, where appendString() would put a replacement character.
                const size_t len = utf8SequenceLength(t_, i_);
                if (len == 0) return fail("invalid UTF-8 " + shown(t_[i_]) + " inside a string");
                out.append(t_.data() + i_, len);
                i_ += len;
                continue;
            }
            // A backslash.
            if (i_ + 1 >= n) {
                i_ = n;
                return fail("unexpected end of text inside a string");
            }
            const char e = t_[i_ + 1];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(i_ + 2, cp)) return false;
                size_t used = 6;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid \\u escape: a low surrogate without a high one");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // The next two bytes must exist before they are compared. The digits of the
                    // low half then start at i_ + 8, after the 6 bytes of the first escape and the
                    // 2 that open the second.
                    if (i_ + 7 >= n || t_[i_ + 6] != '\\' || t_[i_ + 7] != 'u')
                        return fail("invalid \\u escape: a high surrogate must be followed by a low one");
                    unsigned low = 0;
                    if (!hex4(i_ + 8, low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("invalid \\u escape: a high surrogate must be followed by a low one");
                    // Each half carries 10 bits of the code point less 0x10000. For D83D and DE00
                    // that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                }
                putUtf8(out, cp);
                // The whole escape is 6 bytes long, or 12 for a pair; the continue avoids the step
                // of 2 that the short escapes take.
                i_ += used;
                continue;
            }
            default:
                return fail("invalid escape \\" + std::string(1, e) + " inside a string");
            }
            i_ += 2;
        }
    }

    std::string_view t_;
    JsonNumbers numbers_;
    int maxNesting_;
    size_t i_ = 0;
    // The open containers, outermost first, as pointers into the tree being built. Their number is
    // the current depth.
    std::vector<Json *> stack_;
    // Objects of up to this many members look a name up among the names before it.
    static constexpr std::size_t kIndexedFrom = 32;
    // By depth: the names of the object open there, once it is large (made
    // only as deep as a large object was).
    std::vector<NameIndex> indexes_;
    static constexpr std::size_t kMaxReservedMembers = 64;
    // By depth: the member count of the last object closed there.
    std::vector<std::uint32_t> objectSizes_;
    bool tooDeep_ = false;
    size_t offset_ = 0;
    std::string message_;
};

} // namespace

bool readJson(std::string_view text, Json &out, JsonReadError *error, JsonNumbers numbers, int maxNesting)
{
    // The parser fills a local value, so the caller never gets a half-read tree: out holds either
    // the whole value or a discarded one.
    Json result;
    Parser parser(text, numbers, maxNesting);
    if (parser.parse(result)) {
        out = std::move(result);
        return true;
    }
    out = Json(Json::value_t::discarded);
    // error may be null. It is written only on failure, so after a success it still holds what it
    // held before.
    if (error) {
        error->tooDeep = parser.tooDeep();
        error->offset = parser.offset();
        if (parser.tooDeep())
            error->message = jsonNestingMessage() + " (at byte " + std::to_string(error->offset) + ")";
        else
            error->message = "Invalid JSON at byte " + std::to_string(error->offset) + ": " + parser.message();
    }
    return false;
}

Json parseDocumentJson(std::string_view text)
{
    Json out;
    // The result can be ignored because a failed read leaves out discarded; callers detect that
    // with is_discarded().
    readJson(text, out, nullptr, JsonNumbers::Exact);
    return out;
}

Json parseJson(std::string_view text)
{
    Json out;
    // In this mode 1.50 becomes the double 1.5 and 1e400 makes the whole read fail, while
    // parseDocumentJson() keeps both as text. A failure again gives a discarded value.
    readJson(text, out, nullptr, JsonNumbers::Plain);
    return out;
}

Json readJsonOrThrow(std::string_view text, JsonNumbers numbers)
{
    Json out;
    JsonReadError error;
    // The position and the message travel in the exception, so a value returned from here is never
    // a discarded one.
    if (!readJson(text, out, &error, numbers)) throw JsonReadFailure(error);
    return out;
}

// ---- writing -------------------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendString(std::string &out, std::string_view s)
{
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // These are the same bytes that kPlainStringByte marks for reading; a run of them is
        // appended in one piece.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            size_t j = i + 1;
            while (j < s.size()) {
                const auto d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++j;
            }
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        switch (c) {
        case '"': out.append("\\\""); ++i; continue;
        case '\\': out.append("\\\\"); ++i; continue;
        case '\b': out.append("\\b"); ++i; continue;
        case '\f': out.append("\\f"); ++i; continue;
        case '\n': out.append("\\n"); ++i; continue;
        case '\r': out.append("\\r"); ++i; continue;
        case '\t': out.append("\\t"); ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            ++i;
            continue;
        }
        const size_t n = utf8SequenceLength(s, i);
        // One byte is replaced and the scan goes on with the next, so the cut-off sequence E2 82
        // gives two replacement characters. The output is therefore valid UTF-8 whatever s holds.
        if (n == 0) {
            out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no valid sequence
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    out.push_back('"');
}

void appendScalar(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out.append(v.dump()); return;
    case Json::value_t::string: appendString(out, v.get_ref<const std::string &>()); return;
    case Json::value_t::binary:
        // The stored text goes out without quotes, so a number read in Exact mode is written with
        // the characters it had.
        if (isExactJsonNumber(v)) {
            out.append(exactText(v));
        } else {
            // Bytes travel as base64Text in this program.
            static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const auto &b = v.get_binary();
            std::string text = "&base64;";
            size_t i = 0;
            // Three bytes form 24 bits, which are taken from the top in four groups of 6. 4D 61 6E
            // gives 19, 22, 5 and 46, written TWFu.
            for (; i + 3 <= b.size(); i += 3) {
                const unsigned n = (unsigned(b[i]) << 16) | (unsigned(b[i + 1]) << 8) | b[i + 2];
                for (int k = 18; k >= 0; k -= 6) text.push_back(alphabet[(n >> k) & 63]);
            }
            // A remainder of one byte fills two characters and one of two bytes fills three,
            // padded with = to four: 4D gives TQ== and 4D 61 gives TWE=.
            if (b.size() - i == 1) {
                const unsigned n = unsigned(b[i]) << 16;
                text.push_back(alphabet[(n >> 18) & 63]);
                text.push_back(alphabet[(n >> 12) & 63]);
                text.append("==");
            } else if (b.size() - i == 2) {
                const unsigned n = (unsigned(b[i]) << 16) | (unsigned(b[i + 1]) << 8);
                text.push_back(alphabet[(n >> 18) & 63]);
                text.push_back(alphabet[(n >> 12) & 63]);
                text.push_back(alphabet[(n >> 6) & 63]);
                text.push_back('=');
            }
            appendString(out, text);
        }
        return;
    // This is no JSON, so a caller that needs JSON must rule out a discarded value before writing.
    case Json::value_t::discarded: out.append("<discarded>"); return;
    // appendJson() handles containers itself and calls this only for other values.
    case Json::value_t::object:
    case Json::value_t::array: return;
    }
}

} // namespace

void appendJson(std::string &out, const Json &value, const JsonLayout &layout)
{
    // A negative indent leaves out the line breaks; an indent of 0 still writes layout.newline,
    // with no blanks after it. The lambda below runs only when this is true, so its cast never
    // sees a negative number.
    const bool indented = layout.indent >= 0;
    auto newline = [&](size_t depth) {
        out.append(layout.newline);
        // The cap keeps the lines of a very deep tree from growing with its depth.
        const size_t levels = std::min<size_t>(depth, kMaxIndentLevels);
        out.append(levels * static_cast<size_t>(layout.indent), ' ');
    };
    // Each open container with the position of its next member.
    struct Open {
        const Json *container;
        Json::const_iterator next;
    };
    // Holds pointers and iterators into value, which must not change while it is being written.
    std::vector<Open> stack;
    const Json *current = &value;
    // Each pass writes current, if there is one, and then takes one step in the innermost open
    // container. For [1,[]] the passes write "[1", then ",", then "[]" and "]" together with the
    // steps between them.
    for (;;) {
        if (current) {
            if (current->is_structured()) {
                const bool object = current->is_object();
                if (current->empty()) {
                    out.append(object ? "{}" : "[]");
                } else {
                    out.push_back(object ? '{' : '[');
                    stack.push_back({current, current->cbegin()});
                }
            } else {
                appendScalar(out, *current);
            }
            current = nullptr;
        }
        if (stack.empty()) return;
        Open &top = stack.back();
        // Copied out of top because the pop below ends the life of that reference, and the closing
        // bracket still depends on it.
        const bool object = top.container->is_object();
        if (top.next == top.container->cend()) {
            stack.pop_back();
            // After the pop the stack size is the depth of the line the container was opened on,
            // so the closing bracket lines up with that line.
            if (indented) newline(stack.size());
            out.push_back(object ? '}' : ']');
            continue;
        }
        // The comma is written before each member but the first, so none is left over at the end.
        if (top.next != top.container->cbegin()) out.push_back(',');
        if (indented) newline(stack.size());
        if (object) {
            appendString(out, top.next.key());
            out.push_back(':');
            if (indented && layout.blankAfterColon) out.push_back(' ');
        }
        current = &*top.next;
        // The step is taken before the member is written, so when a nested container has closed,
        // its parent already stands at the following member.
        ++top.next;
    }
}

std::string writeJson(const Json &value, const JsonLayout &layout)
{
    std::string out;
    appendJson(out, value, layout);
    return out;
}

} // namespace kelvara
