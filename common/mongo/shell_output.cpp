#include "common/mongo/shell_output.h"

#include "common/core/json_cell.h"
#include "common/core/iso_dates.h"
#include "common/core/json_conversion.h"

#include <QByteArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace kelvara::mongo {

namespace {

// ---------------------------------------------------------------- dates

// Dates go out as the program's own date-time text, which the JSON conversion reads back.
QString standardDateTimeText(const QDateTime &utc) { return dateTimeText(utc); }

std::optional<QDateTime> parseIsoDate(const QString &s)
{
    // Years before 1 as ISO 8601 and the shell count them ("0000" is 1 BC, "-000001" 2 BC).
    if (const std::optional<QDateTime> iso = readIsoDateTime(s)) return iso->toUTC();
    // Qt's own reader gets the text that readIsoDateTime refused; if it fails too, the caller gets
    // nothing rather than a made-up date.
    const QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid()) return std::nullopt;
    return dt.toUTC();
}

// ---------------------------------------------------------------- printed values

struct SMember;

// One printed value of any type; kind tells which of the other fields count. For numbers, text
// keeps the digits as printed, so that emitJson can repeat them without rounding.
struct SVal {
    enum Kind { Null, Bool, Int32, Int64, Double, Decimal, String, Oid, Date, Binary, Timestamp, Regex, MinKey, MaxKey, Object, Array };
    Kind kind = Null;
    bool b = false;
    // The whole number of an Int32 or Int64, or for a Date the milliseconds since 1970 in UTC.
    int64_t i = 0;
    double d = 0;
    std::string text;   // number text, string, decimal, hex, pattern
    std::string extra;  // regex flags
    std::string bytes;  // binary payload
    int sub = 0;
    uint32_t t = 0, inc = 0;
    // False for a date whose text could not be read; it becomes an empty string in JSON and null
    // in BSON.
    bool dateValid = true;
    // SMember is still incomplete here, as the two types contain each other; std::vector allows
    // that, a plain member would not. A list also keeps the printed order and repeated keys.
    std::vector<SMember> members;
    std::vector<SVal> items;
};

struct SMember {
    std::string key;
    SVal value;
};

// Text of JavaScript's number grammar as the shell prints it: digits with an
// optional fraction and exponent, each part with at least one digit.
bool isNumberText(std::string_view t, bool integerOnly)
{
    size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    const size_t intStart = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    size_t digits = i - intStart;
    // With integerOnly nothing may follow the digits, so "12" passes and "12.0" does not.
    if (integerOnly) return digits > 0 && i == t.size();
    if (i < t.size() && t[i] == '.') {
        const size_t fracStart = ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        digits += i - fracStart;
    }
    // The digits before and after the point are counted together, so "5." and ".5" pass while "."
    // and "-" fail.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const size_t expStart = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        // An exponent without digits, as in "1e" or "1e+", is refused.
        if (i == expStart) return false;
    }
    return i == t.size();
}

// The whole text must be one number that fits: "12a", "+5", an empty text and
// "9223372036854775808" (one above the largest value) all give nothing.
std::optional<int64_t> int64FromText(std::string_view t)
{
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// Recursive-descent reader over one text. The readers share the cursor p_ and start on the
// character that made value() or object() choose them. On false the cursor and *out may be left
// half-way, so callers must pass the failure up at once.
class Parser {
public:
    explicit Parser(std::string s) : s_(std::move(s)) {}

    bool parseWhole(SVal *out)
    {
        ws();
        if (!value(out)) return false;
        ws();
        // Two values in a row, such as "{} {}", are refused here instead of losing the second.
        if (p_ != s_.size()) return fail("unexpected text after the value");
        return true;
    }
    const std::string &error() const { return err_; }

private:
    bool fail(const std::string &why)
    {
        // Only the first message is kept: it comes from the innermost reader, where the cursor
        // stands at the trouble.
        if (err_.empty()) err_ = why + " at offset " + std::to_string(p_);
        return false;
    }
    bool eof() const { return p_ >= s_.size(); }
    // Gives NUL past the end, so a test for a particular character needs no separate check for the
    // end of the text.
    char peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
    void ws()
    {
        while (!eof() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    static bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
    static bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

    std::string identifier()
    {
        const size_t start = p_;
        while (!eof() && identChar(s_[p_])) ++p_;
        return s_.substr(start, p_ - start);
    }

    // Writes a code point as one to four UTF-8 bytes: U+00E9 becomes 0xC3 (0xC0 | 3) and 0xA9
    // (0x80 | 0x29). Halves of surrogate pairs must be dealt with before the call.
    static void appendUtf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly n hexadecimal digits: "41" gives 4 * 16 + 1 = 65. At the end of the text
    // peek() returns NUL, which is no digit, so a cut-off escape fails.
    bool hex(size_t n, uint32_t *v)
    {
        *v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = peek();
            if (!std::isxdigit(static_cast<unsigned char>(c))) return fail("bad escape");
            *v = *v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
            ++p_;
        }
        return true;
    }

    // After "\\u": four hexadecimal digits, or a code point in braces.
    bool unicodeEscape(uint32_t *v)
    {
        if (peek() != '{') return hex(4, v);
        ++p_;
        *v = 0;
        size_t digits = 0;
        // Ends on unfinished text as well, because hex() fails there.
        while (peek() != '}') {
            uint32_t d;
            if (!hex(1, &d)) return false;
            *v = *v * 16 + d;
            // Checked after each digit, so a long row of digits is stopped well before the 32-bit
            // value could overflow.
            if (*v > 0x10FFFF) return fail("bad escape");
            ++digits;
        }
        ++p_;
        return digits > 0 || fail("bad escape");
    }

    // Starts on the opening quote and ends at the next unescaped quote of the same sort, so the
    // other two sorts may stand inside as they are.
    bool string(std::string *out)
    {
        const char q = s_[p_++];
        out->clear();
        while (!eof()) {
            const char c = s_[p_++];
            if (c == q) return true;
            if (c != '\\') { out->push_back(c); continue; }
            // A backslash as the very last character leaves nothing to escape and ends in the
            // error below.
            if (eof()) break;
            const char e = s_[p_++];
            switch (e) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'v': out->push_back('\v'); break;
            case '0': out->push_back('\0'); break;
            // The two digits are a code point, not a raw byte: \xE9 is stored as the two UTF-8
            // bytes of U+00E9.
            case 'x': { uint32_t v; if (!hex(2, &v)) return false; appendUtf8(*out, v); break; }
            case 'u': {
                uint32_t v;
                if (!unicodeEscape(&v)) return false;
                if (v >= 0xD800 && v < 0xDC00 && peek() == '\\' && peek(1) == 'u') {
                    // Kept so that the cursor can go back when the second escape turns out not to
                    // be a low half; that escape is then read as a character of its own.
                    const size_t save = p_;
                    p_ += 2;
                    uint32_t lo;
                    if (!unicodeEscape(&lo)) return false;
                    if (lo >= 0xDC00 && lo < 0xE000) v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    else p_ = save; // the next escape stands on its own
                }
                // A surrogate without its other half has no UTF-8 form.
                appendUtf8(*out, v >= 0xD800 && v < 0xE000 ? 0xFFFD : v);
                break;
            }
            case '\n': break; // line continuation
            // Covers escaped quotes and backslashes, and takes an unknown escape as the character
            // itself.
            default: out->push_back(e); break;
            }
        }
        return fail("unterminated string");
    }

    // Gathers the characters loosely and lets isNumberText judge the piece. A whole number within
    // 32 bits becomes Int32; one outside, or one with a point or exponent, becomes Double, so
    // 2147483647 is Int32 while 2147483648 and 5.0 are Double.
    bool number(SVal *out)
    {
        const size_t start = p_;
        if (peek() == '-' || peek() == '+') ++p_;
        if (s_.compare(p_, 8, "Infinity") == 0) {
            p_ += 8;
            out->kind = SVal::Double;
            out->d = s_[start] == '-' ? -INFINITY : INFINITY;
            out->text = s_.substr(start, p_ - start);
            return true;
        }
        bool isFloat = false;
        while (!eof() && std::isdigit(static_cast<unsigned char>(peek()))) ++p_;
        if (peek() == '.') { isFloat = true; ++p_; while (!eof() && std::isdigit(static_cast<unsigned char>(peek()))) ++p_; }
        if (peek() == 'e' || peek() == 'E') {
            isFloat = true;
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            while (!eof() && std::isdigit(static_cast<unsigned char>(peek()))) ++p_;
        }
        std::string t = s_.substr(start, p_ - start);
        // Neither isNumberText nor int64FromText accepts a plus sign.
        if (!t.empty() && t[0] == '+') t.erase(0, 1);
        if (peek() == 'n') { // BigInt
            ++p_;
            if (!isNumberText(t, true)) return fail("bad number");
            out->text = t;
            // Beyond a long it stays exact as decimal text.
            const std::optional<int64_t> v = int64FromText(t);
            // 9223372036854775807n is the largest value that stays Int64; one more makes it
            // Decimal with its digits in text.
            out->kind = v ? SVal::Int64 : SVal::Decimal;
            out->i = v.value_or(0);
            return true;
        }
        if (!isNumberText(t, false)) return fail("bad number");
        out->text = t;
        if (!isFloat) {
            const std::optional<int64_t> v = int64FromText(t);
            if (v && *v >= INT32_MIN && *v <= INT32_MAX) {
                out->kind = SVal::Int32;
                out->i = *v;
                return true;
            }
        }
        // strtod sets errno only when it fails, so an old value has to be cleared first. A number
        // too small for a double also sets ERANGE, but is not infinite and stays Double.
        errno = 0;
        out->d = std::strtod(t.c_str(), nullptr);
        // A number no double can hold is kept as decimal text, not made infinite.
        out->kind = errno == ERANGE && std::isinf(out->d) ? SVal::Decimal : SVal::Double;
        return true;
    }

    // Starts on the opening slash. A slash inside a character class does not end the pattern:
    // /[/]x/i gives the pattern "[/]x" and the flags "i".
    bool regex(SVal *out)
    {
        ++p_;
        std::string pat;
        bool inClass = false;
        while (!eof()) {
            const char c = s_[p_++];
            // An escaped character is copied together with its backslash, so "\/" neither ends the
            // pattern nor loses its escape.
            if (c == '\\' && !eof()) { pat += c; pat += s_[p_++]; continue; }
            if (c == '[') inClass = true;
            else if (c == ']') inClass = false;
            else if (c == '/' && !inClass) {
                out->kind = SVal::Regex;
                out->text = pat;
                out->extra = identifier();
                return true;
            }
            pat += c;
        }
        return fail("unterminated regular expression");
    }

    bool array(SVal *out)
    {
        // Set up before enter(), which raises the depth even when it refuses; the destructor then
        // lowers it on each way out.
        const Leave leave{depth_};
        if (!enter()) return false;
        ++p_;
        ws();
        // The inspector's stand-ins for values it did not print.
        if (identStart(peek())) {
            const size_t save = p_;
            identifier();
            if (peek() == ']' || peek() == ':' || peek() == ' ') return fail("the shell did not print this value in full");
            // The word was only looked at; an item such as ObjectId(...) has to be read again from
            // its first letter by value().
            p_ = save;
        }
        out->kind = SVal::Array;
        for (;;) {
            ws();
            // Tested before each item, which lets through an empty list and also a comma after the
            // last item.
            if (peek() == ']') { ++p_; return true; }
            // Matches a closing note such as "... 5 more items"; accepting it would silently drop
            // the items not printed.
            if (peek() == '.' && peek(1) == '.' && peek(2) == '.') return fail("the shell printed only part of a list");
            // Empty slots are printed as "<2 empty items>", which holds no values to read.
            if (peek() == '<') return fail("the shell printed an incomplete list");
            SVal item;
            if (!value(&item)) return false;
            out->items.push_back(std::move(item));
            ws();
            if (peek() == ',') { ++p_; continue; }
            if (peek() == ']') { ++p_; return true; }
            return fail("expected , or ]");
        }
    }

    // Reads members until the closing brace. A key may be quoted or a bare word or number; a
    // repeated key is kept as a further member, in printed order.
    bool object(SVal *out)
    {
        const Leave leave{depth_};
        if (!enter()) return false;
        ++p_;
        out->kind = SVal::Object;
        for (;;) {
            ws();
            if (peek() == '}') { ++p_; return true; }
            if (peek() == '.' && peek(1) == '.' && peek(2) == '.') return fail("the shell printed only part of an object");
            std::string key;
            if (peek() == '\'' || peek() == '"' || peek() == '`') {
                if (!string(&key)) return false;
            } else if (identStart(peek()) || std::isdigit(static_cast<unsigned char>(peek()))) {
                // Bare keys are taken more loosely than JavaScript does: they may start with a
                // digit and contain dots.
                const size_t start = p_;
                while (!eof() && (identChar(peek()) || peek() == '.')) ++p_;
                key = s_.substr(start, p_ - start);
            } else if (peek() == '[') {
                return fail("the shell printed a symbol key");
            } else {
                return fail("expected a key");
            }
            ws();
            if (peek() != ':') return fail("expected :");
            ++p_;
            ws();
            SVal v;
            if (!value(&v)) return false;
            out->members.push_back(SMember{std::move(key), std::move(v)});
            ws();
            if (peek() == ',') { ++p_; continue; }
            if (peek() == '}') { ++p_; return true; }
            return fail("expected , or }");
        }
    }

    // Reads the bracketed arguments of a wrapper; "()" gives an empty list. It takes a nesting
    // level like objects and arrays, since wrappers can stand inside each other.
    bool args(std::vector<SVal> *out)
    {
        const Leave leave{depth_};
        if (!enter()) return false;
        ++p_; // (
        for (;;) {
            ws();
            if (peek() == ')') { ++p_; return true; }
            SVal v;
            if (!value(&v)) return false;
            out->push_back(std::move(v));
            ws();
            if (peek() == ',') { ++p_; continue; }
            if (peek() == ')') { ++p_; return true; }
            return fail("expected , or )");
        }
    }

    // Gives an empty text for a missing argument, and also for one whose kind sets no text, such
    // as an object.
    static std::string argText(const std::vector<SVal> &a, size_t k)
    {
        if (k >= a.size()) return {};
        return a[k].text;
    }
    // The argument as a whole number within [lo, hi]; nothing for any other value.
    static std::optional<int64_t> argInt(const std::vector<SVal> &a, size_t k, int64_t lo, int64_t hi)
    {
        // A missing argument counts as 0, so Int32() is 0 and a Binary without a subtype gets 0. A
        // wrapper that must have an argument has to test for that itself.
        if (k >= a.size()) return 0;
        const SVal &v = a[k];
        std::optional<int64_t> n;
        if (v.kind == SVal::Int32 || v.kind == SVal::Int64) n = v.i;
        else if (v.kind == SVal::Double) {
            // Only whole values pass: 5.0 gives 5, while 5.5, NaN and the infinities give nothing.
            // The bounds lie just inside the 64-bit range, so the cast cannot overflow.
            if (std::isfinite(v.d) && v.d == std::trunc(v.d) && v.d >= -9.2e18 && v.d <= 9.2e18) n = static_cast<int64_t>(v.d);
        } else if (v.kind == SVal::String) {
            n = int64FromText(v.text);
        }
        if (!n || *n < lo || *n > hi) return std::nullopt;
        return n;
    }
    bool subtype(const std::vector<SVal> &a, size_t k, int *sub)
    {
        // BSON stores the subtype in a single byte.
        const std::optional<int64_t> n = argInt(a, k, 0, 255);
        if (!n) return fail("bad binary subtype");
        *sub = static_cast<int>(*n);
        return true;
    }

    bool binaryFrom(const QByteArray &bytes, int sub, SVal *out)
    {
        out->kind = SVal::Binary;
        out->bytes = bytes.toStdString();
        out->sub = sub;
        return true;
    }

    // Reads the arguments first, whatever the name, and then builds the value the name stands for;
    // several names are accepted in two spellings. An unknown name is an error, so that a value is
    // not taken for something else.
    bool wrapper(const std::string &name, SVal *out)
    {
        std::vector<SVal> a;
        if (!args(&a)) return false;
        if (name == "ObjectId" || name == "ObjectID") {
            const std::string h = argText(a, 0);
            // appendBson turns this text into an id without checking it again, so only 24
            // hexadecimal digits may pass.
            if (h.size() != 24 || !bson_oid_is_valid(h.c_str(), h.size())) return fail("bad ObjectId");
            out->kind = SVal::Oid;
            out->text = h;
            return true;
        }
        if (name == "ISODate" || name == "Date") {
            out->kind = SVal::Date;
            const std::optional<QDateTime> dt = parseIsoDate(QString::fromStdString(argText(a, 0)));
            // An unreadable date does not fail the parse; it is only marked, so the rest of the
            // output is still converted.
            out->dateValid = dt.has_value();
            if (dt) out->i = dt->toMSecsSinceEpoch();
            return true;
        }
        if (name == "Long" || name == "NumberLong") {
            // argInt would turn the missing argument into 0, so it is refused first.
            if (a.empty()) return fail("bad Long");
            // The digits as printed, exact; a number written otherwise (1e3) by its value.
            std::optional<int64_t> v = int64FromText(a[0].text);
            // For Long(1e3) the text is not a row of digits, so the value 1000 comes from the
            // double. Plain digits do not take this way: 9007199254740993 would lose its last
            // digit in a double.
            if (!v && a[0].kind == SVal::Double) v = argInt(a, 0, INT64_MIN, INT64_MAX);
            if (!v) return fail("bad Long");
            out->kind = SVal::Int64;
            out->i = *v;
            out->text = std::to_string(*v);
            return true;
        }
        if (name == "Int32" || name == "NumberInt") {
            const std::optional<int64_t> v = argInt(a, 0, INT32_MIN, INT32_MAX);
            if (!v) return fail("bad Int32");
            out->kind = SVal::Int32;
            out->i = *v;
            out->text = std::to_string(*v);
            return true;
        }
        if (name == "Double") {
            if (a.empty()) return fail("bad Double");
            const SVal &v = a[0];
            if (v.kind == SVal::Int32 || v.kind == SVal::Int64) out->d = static_cast<double>(v.i);
            else if (v.kind == SVal::Double) out->d = v.d;
            else if (v.kind == SVal::Decimal) out->d = std::strtod(v.text.c_str(), nullptr);
            else return fail("bad Double");
            out->kind = SVal::Double;
            // Keeps the inner digits: Double(5) is written as 5 in JSON but stays a double in
            // BSON.
            out->text = v.text;
            return true;
        }
        if (name == "Decimal128" || name == "NumberDecimal") {
            out->kind = SVal::Decimal;
            // Not checked here: emitJson quotes what is no JSON number, and appendBson stores what
            // is no decimal as a string.
            out->text = argText(a, 0);
            return true;
        }
        if (name == "Binary.createFromBase64" || name == "Binary.createFromHexString") {
            int sub = 0;
            // The payload comes first and the subtype second here; BinData below has them the
            // other way round.
            if (!subtype(a, 1, &sub)) return false;
            const QByteArray text = QByteArray::fromStdString(argText(a, 0));
            return binaryFrom(name == "Binary.createFromBase64" ? QByteArray::fromBase64(text) : QByteArray::fromHex(text), sub, out);
        }
        if (name == "BinData") {
            int sub = 0;
            if (!subtype(a, 0, &sub)) return false;
            return binaryFrom(QByteArray::fromBase64(QByteArray::fromStdString(argText(a, 1))), sub, out);
        }
        if (name == "UUID" || name == "MD5") {
            std::string h = argText(a, 0);
            // Hyphens only group the digits of a UUID; without them its 32 digits give 16 bytes.
            // In BSON, subtype 4 is a UUID and 5 an MD5 hash.
            h.erase(std::remove(h.begin(), h.end(), '-'), h.end());
            return binaryFrom(QByteArray::fromHex(QByteArray::fromStdString(h)), name == "UUID" ? 4 : 5, out);
        }
        if (name == "Timestamp") {
            out->kind = SVal::Timestamp;
            std::vector<SVal> parts = a;
            // The object form, as in Timestamp({ t: 1, i: 2 }), is brought into the order of the
            // form Timestamp(1, 2). A field that is absent counts as 0.
            if (a.size() == 1 && a[0].kind == SVal::Object) {
                SVal zero;
                zero.kind = SVal::Int32;
                parts.assign(2, zero);
                for (const auto &[k, v] : a[0].members) {
                    if (k == "t") parts[0] = v;
                    if (k == "i") parts[1] = v;
                }
            }
            // Both halves are unsigned 32-bit numbers in BSON, so larger or negative ones are
            // refused instead of being cut.
            const std::optional<int64_t> t = argInt(parts, 0, 0, UINT32_MAX), inc = argInt(parts, 1, 0, UINT32_MAX);
            if (!t || !inc) return fail("bad Timestamp");
            out->t = static_cast<uint32_t>(*t);
            out->inc = static_cast<uint32_t>(*inc);
            return true;
        }
        if (name == "MinKey") { out->kind = SVal::MinKey; return true; }
        if (name == "MaxKey") { out->kind = SVal::MaxKey; return true; }
        if (name == "BSONRegExp") {
            out->kind = SVal::Regex;
            out->text = argText(a, 0);
            out->extra = argText(a, 1);
            return true;
        }
        // Becomes a plain string made of the first argument.
        if (name == "Code" || name == "BSONSymbol") {
            out->kind = SVal::String;
            out->text = argText(a, 0);
            return true;
        }
        // Written as the ordinary object that BSON uses for a reference; its fields have to come
        // in the order $ref, $id, $db.
        if (name == "DBRef") {
            out->kind = SVal::Object;
            SVal ref;
            ref.kind = SVal::String;
            ref.text = argText(a, 0);
            out->members.push_back(SMember{"$ref", ref});
            if (a.size() > 1) out->members.push_back(SMember{"$id", a[1]});
            if (a.size() > 2) out->members.push_back(SMember{"$db", a[2]});
            return true;
        }
        return fail("unknown shell type " + name);
    }

    // Picks the reader by the first character. Words come last, because a name may turn out to be
    // a wrapper call, a constant or an unknown word.
    bool value(SVal *out)
    {
        ws();
        const char c = peek();
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '\'' || c == '"' || c == '`') {
            out->kind = SVal::String;
            return string(&out->text);
        }
        if (c == '/') return regex(out);
        if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))))
            return number(out);
        if (identStart(c)) {
            std::string name = identifier();
            // "new Date(...)" is read just like "Date(...)".
            if (name == "new") { ws(); name = identifier(); }
            // Joins dotted names, so that wrapper() can compare "Binary.createFromBase64" as a
            // single name.
            while (peek() == '.' && identStart(peek(1))) { ++p_; name += "." + identifier(); }
            if (peek() == '(') return wrapper(name, out);
            if (name == "true" || name == "false") { out->kind = SVal::Bool; out->b = name == "true"; return true; }
            // JSON and BSON output have no separate form for undefined here, so it becomes null.
            if (name == "null" || name == "undefined") { out->kind = SVal::Null; return true; }
            if (name == "NaN") { out->kind = SVal::Double; out->d = NAN; out->text = "NaN"; return true; }
            if (name == "Infinity") { out->kind = SVal::Double; out->d = INFINITY; out->text = "Infinity"; return true; }
            return fail("unknown word " + name);
        }
        return fail(eof() ? "no value" : std::string("unexpected character ") + c);
    }

    // Objects, arrays and wrapper arguments each take a level; past the limit
    // the parser stops instead of recursing on.
    bool enter()
    {
        if (++depth_ > kMaxJsonNesting)
            return fail("the value is nested more than " + std::to_string(kMaxJsonNesting) + " levels deep");
        return true;
    }
    // Gives back the nesting level when the reader returns, on success and failure alike; without
    // it, values side by side would add up as if nested.
    struct Leave {
        int &depth;
        ~Leave() { --depth; }
    };

    std::string s_;
    size_t p_ = 0;
    int depth_ = 0;
    std::string err_;
};

// ---------------------------------------------------------------- emitters

std::string jsonString(const std::string &s)
{
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    // Other non-ASCII characters are written as they are.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Stricter than isNumberText: "5.", ".5" and "007" are no JSON numbers and have to be written in
// another way.
bool isJsonNumber(const std::string &t)
{
    static const QRegularExpression re(QStringLiteral("^-?(0|[1-9]\\d*)(\\.\\d+)?([eE][+-]?\\d+)?$"));
    return re.match(QString::fromStdString(t)).hasMatch();
}

// Appends v as compact JSON. Types that JSON lacks become strings or small objects; the recursion
// is no deeper than the nesting the parser let through.
void emitJson(const SVal &v, std::string &out)
{
    switch (v.kind) {
    case SVal::Null: out += "null"; break;
    case SVal::Bool: out += v.b ? "true" : "false"; break;
    case SVal::Int32:
    case SVal::Int64: out += std::to_string(v.i); break;
    case SVal::Double:
        // JSON has no literals for these three values, so they are written as strings.
        if (std::isnan(v.d)) out += "\"NaN\"";
        else if (std::isinf(v.d)) out += v.d < 0 ? "\"-Infinity\"" : "\"Infinity\"";
        else if (isJsonNumber(v.text)) out += v.text;
        else {
            char buf[40];
            // Seventeen digits are enough to read back the same double. The printed text is
            // preferred above because 0.1 would come out here as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", v.d);
            out += buf;
        }
        break;
    // A decimal keeps all its digits as a bare number; "NaN" and "Infinity" are quoted.
    case SVal::Decimal: out += isJsonNumber(v.text) ? v.text : jsonString(v.text); break;
    case SVal::String: out += jsonString(v.text); break;
    case SVal::Oid: out += jsonString(v.text); break;
    case SVal::Date:
        out += v.dateValid ? jsonString(standardDateTimeText(QDateTime::fromMSecsSinceEpoch(v.i, QTimeZone::utc())).toStdString())
                           : std::string("\"\"");
        break;
    case SVal::Binary:
        // The prefix marks the string as binary data, the same mark that unwrapShellType writes.
        // The subtype is not carried over.
        out += jsonString("&base64;" + QByteArray::fromStdString(v.bytes).toBase64().toStdString());
        break;
    case SVal::Timestamp: out += "{\"t\":" + std::to_string(v.t) + ",\"i\":" + std::to_string(v.inc) + "}"; break;
    case SVal::Regex: out += jsonString("/" + v.text + "/" + v.extra); break;
    case SVal::MinKey: out += "{\"$minKey\":1}"; break;
    case SVal::MaxKey: out += "{\"$maxKey\":1}"; break;
    case SVal::Object: {
        out += '{';
        bool first = true;
        for (const auto &[k, m] : v.members) {
            if (!first) out += ',';
            first = false;
            out += jsonString(k);
            out += ':';
            emitJson(m, out);
        }
        out += '}';
        break;
    }
    case SVal::Array: {
        out += '[';
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k) out += ',';
            emitJson(v.items[k], out);
        }
        out += ']';
        break;
    }
    }
}

// Appends v under key; false with *error set when BSON cannot hold it.  Every
// append is checked: a refused one leaves a child document unusable.
bool appendBson(bson_t *doc, const std::string &key, const SVal &v, std::string *error)
{
    if (key.find('\0') != std::string::npos) {
        *error = "a key holds a NUL character, which no BSON document can hold";
        return false;
    }
    const char *k = key.c_str();
    const int kl = static_cast<int>(key.size());
    // Stays false when a child cannot be opened, so that those cases reach the common message at
    // the end.
    bool ok = false;
    switch (v.kind) {
    case SVal::Null: ok = bson_append_null(doc, k, kl); break;
    case SVal::Bool: ok = bson_append_bool(doc, k, kl, v.b); break;
    // The parser gives this kind only to values within 32 bits, so the cast loses nothing.
    case SVal::Int32: ok = bson_append_int32(doc, k, kl, static_cast<int32_t>(v.i)); break;
    case SVal::Int64: ok = bson_append_int64(doc, k, kl, v.i); break;
    case SVal::Double: ok = bson_append_double(doc, k, kl, v.d); break;
    case SVal::Decimal: {
        // Text a decimal cannot hold (too many digits come back as NaN) stays text.
        bson_decimal128_t dec;
        bool exact = bson_decimal128_from_string(v.text.c_str(), &dec);
        if (exact) {
            char back[BSON_DECIMAL128_STRING];
            bson_decimal128_to_string(&dec, back);
            // Text that says "NaN" itself is a real decimal NaN and stays one.
            exact = std::string_view(back) != "NaN" || v.text == "NaN";
        }
        ok = exact ? bson_append_decimal128(doc, k, kl, &dec)
                   : bson_append_utf8(doc, k, kl, v.text.c_str(), static_cast<int>(v.text.size()));
        break;
    }
    case SVal::String: ok = bson_append_utf8(doc, k, kl, v.text.c_str(), static_cast<int>(v.text.size())); break;
    case SVal::Oid: {
        bson_oid_t oid;
        // wrapper() has already made sure that this is a valid id of 24 digits.
        bson_oid_init_from_string(&oid, v.text.c_str());
        ok = bson_append_oid(doc, k, kl, &oid);
        break;
    }
    case SVal::Date:
        ok = v.dateValid ? bson_append_date_time(doc, k, kl, v.i) : bson_append_null(doc, k, kl);
        break;
    case SVal::Binary:
        ok = bson_append_binary(doc, k, kl, static_cast<bson_subtype_t>(v.sub), reinterpret_cast<const uint8_t *>(v.bytes.data()),
                                static_cast<uint32_t>(v.bytes.size()));
        break;
    case SVal::Timestamp: ok = bson_append_timestamp(doc, k, kl, v.t, v.inc); break;
    case SVal::Regex:
        // Pattern and flags are C strings in BSON: a NUL would cut them short.
        if (v.text.find('\0') != std::string::npos || v.extra.find('\0') != std::string::npos) {
            *error = "a regular expression holds a NUL character, which BSON cannot hold";
            return false;
        }
        ok = bson_append_regex(doc, k, kl, v.text.c_str(), v.extra.c_str());
        break;
    case SVal::MinKey: ok = bson_append_minkey(doc, k, kl); break;
    case SVal::MaxKey: ok = bson_append_maxkey(doc, k, kl); break;
    case SVal::Object: {
        // The child writes into its parent's buffer, so doc must not be touched until the child is
        // ended. That is why the failure path below ends it too before returning.
        bson_t child;
        if (!bson_append_document_begin(doc, k, kl, &child)) break;
        for (const auto &[mk, m] : v.members)
            if (!appendBson(&child, mk, m, error)) {
                bson_append_document_end(doc, &child);
                return false;
            }
        ok = bson_append_document_end(doc, &child);
        break;
    }
    case SVal::Array: {
        bson_t child;
        if (!bson_append_array_begin(doc, k, kl, &child)) break;
        // A BSON array is a document whose keys are "0", "1", "2" and so on, in order.
        for (size_t n = 0; n < v.items.size(); ++n)
            if (!appendBson(&child, std::to_string(n), v.items[n], error)) {
                bson_append_array_end(doc, &child);
                return false;
            }
        ok = bson_append_array_end(doc, &child);
        break;
    }
    }
    // A message already set by a nested value is more exact and is left alone.
    if (!ok && error->empty()) *error = "the value of \"" + key + "\" does not fit in a BSON document";
    return ok;
}

// Makes a document of one value. An object's members become its fields; another value is put under
// the key "Value", so 5 becomes {"Value": 5}.
std::optional<BsonDocument> toDocument(const SVal &v, std::string *error)
{
    BsonDocument d;
    if (v.kind == SVal::Object) {
        for (const auto &[k, m] : v.members)
            if (!appendBson(d.get(), k, m, error)) return std::nullopt;
    } else if (!appendBson(d.get(), "Value", v, error)) {
        return std::nullopt;
    }
    return d;
}

// Fallback for text that Parser refused: plain replacement, wrapper by wrapper, with no check that
// the result is valid JSON.
QString legacyUnwrapAll(const QString &text)
{
    QString t = text;
    for (const char *w : {"NumberLong", "NumberInt", "ISODate", "ObjectId", "BinData"})
        t = unwrapShellType(t, QString::fromLatin1(w));
    static const QRegularExpression nan(QStringLiteral(" NaN"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression inf(QStringLiteral(" Infinity"), QRegularExpression::CaseInsensitiveOption);
    // The space belongs to the match and is replaced too: "{a: NaN}" becomes "{a:"NaN"}".
    t.replace(nan, QStringLiteral("\"NaN\""));
    t.replace(inf, QStringLiteral("\"Infinity\""));
    return t.trimmed();
}

} // namespace

// Reads "year-month-day", optionally followed by a time, as UTC. A form or a date that does not
// exist, such as month 13, gives nothing.
std::optional<QDateTime> parseShellDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([+-]?\\d{4,6})-(\\d{1,2})-(\\d{1,2})(?: (\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,9}))?)?)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int year = qtYearOfIso(m.captured(1).toLongLong());
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    // Qt's calendar has no year 0, so 0 cannot be a real result of the conversion.
    if (year == 0 || !date.isValid()) return std::nullopt;
    QTime time(0, 0);
    // Hour and minute come together or not at all; without them the time is midnight. Seconds and
    // their fraction may be left out.
    if (m.hasCaptured(4)) {
        int ms = 0;
        // Filled up with zeros and cut to three digits: "5" becomes "500", which is 500 ms, and
        // "123456" becomes 123 ms, cut and not rounded.
        if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
        if (!time.isValid()) return std::nullopt;
    }
    return QDateTime(date, time, QTimeZone::utc());
}

// Takes one kind of wrapper out of the text, so NumberLong("5") becomes 5. Each pass handles the
// first opening still there and then searches again from the front, which also reaches one that
// was nested.
QString unwrapShellType(const QString &text, const QString &wrapper)
{
    QString t = text;
    const QString open = wrapper + QLatin1Char('(');
    for (qsizetype at = t.indexOf(open); at >= 0; at = t.indexOf(open)) {
        const QString prefix = t.left(at);
        const QString rest = t.mid(at + open.size());
        const qsizetype close = rest.indexOf(QLatin1Char(')'));
        QString inner = close < 0 ? QString() : rest.left(close);
        // Without a closing bracket only the opening is dropped and the rest stays as it is.
        const QString tail = close < 0 ? rest : rest.mid(close + 1);
        if (close >= 0) {
            // JSON knows only double quotes. For a wrapper without a case of its own below, such
            // as ObjectId, this is all that changes.
            inner.replace(QLatin1Char('\''), QLatin1Char('"'));
            if (wrapper == QLatin1String("NumberLong") || wrapper == QLatin1String("NumberInt")) {
                inner.remove(QLatin1Char('"'));
            } else if (wrapper == QLatin1String("BinData")) {
                // The payload follows the subtype: BinData(0,"AQI=") becomes "&base64;AQI=".
                const qsizetype comma = inner.indexOf(QLatin1Char(','));
                QString b64 = comma < 0 ? QString() : inner.mid(comma + 1);
                b64.remove(QLatin1Char('"'));
                inner = QStringLiteral("\"&base64;") + b64.trimmed() + QLatin1Char('"');
            } else if (wrapper == QLatin1String("ISODate")) {
                QString d = inner;
                // Brings the date into the form parseShellDate reads: "2020-01-02T03:04:05Z"
                // becomes "2020-01-02 03:04:05".
                d.replace(QLatin1Char('T'), QLatin1Char(' '), Qt::CaseInsensitive);
                d.remove(QLatin1Char('Z'), Qt::CaseInsensitive);
                d = d.trimmed();
                d.remove(QLatin1Char('"'));
                d = d.trimmed();
                const std::optional<QDateTime> dt = parseShellDate(d);
                // An unreadable date becomes an empty string, as it does in emitJson.
                inner = dt ? QString::fromStdString(jsonString(standardDateTimeText(*dt).toStdString())) : QStringLiteral("\"\"");
            }
        }
        t = prefix + inner + tail;
    }
    return t;
}

// Always returns text and reports no failure; after the fallback the caller must be ready for text
// that is not valid JSON.
QString shellOutputToJson(const QString &text)
{
    Parser p(text.trimmed().toStdString());
    SVal v;
    if (p.parseWhole(&v)) {
        std::string out;
        emitJson(v, out);
        return QString::fromStdString(out);
    }
    return legacyUnwrapAll(text);
}

// Gives one document for each item of an outer array, or a single one for another value. An empty
// array gives an empty list, which differs from the nothing returned on failure; error may be
// null.
std::optional<std::vector<BsonDocument>> shellOutputToBson(const QString &text, QString *error)
{
    Parser p(text.trimmed().toStdString());
    SVal v;
    if (!p.parseWhole(&v)) {
        if (error) *error = QStringLiteral("Unable to read the shell output: ") + QString::fromStdString(p.error());
        return std::nullopt;
    }
    std::vector<BsonDocument> docs;
    std::string why;
    // Returns false for the first item that cannot be converted, which makes all_of stop there.
    const auto add = [&](const SVal &one) {
        std::optional<BsonDocument> d = toDocument(one, &why);
        if (d) docs.push_back(std::move(*d));
        return d.has_value();
    };
    const bool ok = v.kind == SVal::Array ? std::all_of(v.items.begin(), v.items.end(), add) : add(v);
    if (!ok) {
        if (error) {
            *error = QStringLiteral("Unable to read the shell output: ") + QString::fromStdString(why);
            // docs holds the items converted before the failing one: with two done, the message
            // names document 3.
            if (v.kind == SVal::Array) *error += QStringLiteral(" (document %1)").arg(docs.size() + 1);
        }
        return std::nullopt;
    }
    return docs;
}

// Returns the next object or array at or after *pos and moves *pos just behind it, so repeated
// calls walk through a printout. Text before the opening bracket is skipped. When nothing is left
// the result is empty and *pos is at the end.
QString nextShellValue(const QString &text, qsizetype *pos)
{
    const qsizetype n = text.size();
    qsizetype i = *pos;
    while (i < n && text[i] != QLatin1Char('{') && text[i] != QLatin1Char('[')) ++i;
    if (i >= n) {
        *pos = n;
        return {};
    }
    const qsizetype start = i;
    int depth = 0;
    // The last character that was not a space, a string counting by its quote; it tells whether a
    // slash can begin a regular expression.
    QChar prevSignificant;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // Brackets inside a string must not count. A backslash takes the next character with
            // it, so an escaped quote does not end the string.
            for (++i; i < n && text[i] != c; ++i)
                if (text[i] == QLatin1Char('\\')) ++i;
        } else if (c == QLatin1Char('/') && (prevSignificant == QLatin1Char(':') || prevSignificant == QLatin1Char(',') ||
                                             prevSignificant == QLatin1Char('[') || prevSignificant == QLatin1Char('('))) {
            // A slash where a value can begin opens a regular expression. Its brackets are
            // skipped, so the brace in {a: /[}]/} does not close the object.
            bool inClass = false;
            for (++i; i < n; ++i) {
                if (text[i] == QLatin1Char('\\')) { ++i; continue; }
                if (text[i] == QLatin1Char('[')) inClass = true;
                else if (text[i] == QLatin1Char(']')) inClass = false;
                else if (text[i] == QLatin1Char('/') && !inClass) break;
            }
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            // Braces and square brackets share one count, so the value ends where the first
            // bracket opened is closed again.
            if (--depth == 0) {
                *pos = i + 1;
                return text.mid(start, i + 1 - start);
            }
        }
        if (!c.isSpace()) prevSignificant = c;
    }
    *pos = n;
    // The value was not closed. What is left is returned anyway, so that a parser given it can say
    // what is wrong.
    return text.mid(start).trimmed();
}

bool shellOutputReportsError(const QString &output)
{
    // mongosh prints the lines inside a value indented and the value itself
    // beginning with a bracket, so an error line is one that starts at the margin
    // with one of the shell's own error forms.
    static const QRegularExpression errorLine(
        QStringLiteral("^(?:Uncaught(?:$|[\\s:])|(?:[A-Za-z_$][\\w$]*)?(?:Error|Exception)(?:\\[[^\\]]*\\])?:(?:$|\\s)|"
                       "\\S+\\s+E\\s+QUERY\\s|@src/mongo/shell/|@\\(shell\\))"));
    for (const QStringView line : QStringView(output).split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.front().isSpace() || line.front() == QLatin1Char('{') || line.front() == QLatin1Char('['))
            continue;
        // "MongoServerError[Unauthorized]: no" matches, as does "TypeError: x". "Errors: 0" does
        // not, because the colon or a bracketed name must directly follow the word.
        if (errorLine.match(line).hasMatch()) return true;
    }
    return false;
}

} // namespace kelvara::mongo
