#include "common/cassandra/cql_values.h"

#include "common/cassandra/cassandra_error.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvara {

namespace {

template <typename T>
std::string writeBigEndian(T value)
{
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    std::string out(sizeof(T), '\0');
    for (int i = int(sizeof(T)) - 1; i >= 0; --i) {
        out[size_t(i)] = static_cast<char>(v & 0xFF);
        v = static_cast<U>(v >> 8);
    }
    return out;
}

[[noreturn]] void badValue(const QString &text, const QString &type)
{
    throw CassandraError(QStringLiteral("Value \"%1\" is not a valid %2.").arg(text, type).toStdString());
}

QString localeNumber(QString plain)
{
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        plain.replace(QLatin1Char('.'), point);
    return plain;
}

// Shortest text that reads back as the same value, never in exponent form.
template <typename F>
QString shortestFixed(F v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

// At least two decimals, as many more as the value needs.
QString withTwoDecimals(QString s)
{
    if (s.startsWith(QLatin1Char('N')) || s.contains(QLatin1String("Infinity")))
        return s;
    int dot = s.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        s += QLatin1String(".00");
    } else if (s.size() - dot - 1 < 2) {
        s += QString(2 - (s.size() - dot - 1), QLatin1Char('0'));
    }
    return s;
}

[[noreturn]] void undecodable(const QString &why)
{
    throw CassandraError(why.toStdString());
}

// The value's bytes when it has the width its type stores; throws otherwise (a
// shorter or longer value would show another number).
std::string_view fixedWidth(std::string_view b, size_t width, const char *type)
{
    if (b.size() != width)
        undecodable(QStringLiteral("A %1 value of %2 bytes cannot be decoded.").arg(QLatin1String(type)).arg(b.size()));
    return b;
}

constexpr uint32_t kChunk = 1000000000; // nine decimal digits per step

// Two's-complement big-endian bytes to decimal text.  Works on 32-bit limbs,
// nine digits per division; values beyond kMaxCqlVarintBytes throw.
QString varintToDecimal(std::string_view b)
{
    if (b.empty())
        return QString();
    if (b.size() > kMaxCqlVarintBytes)
        undecodable(QStringLiteral("A varint of %1 bytes is too long to show.").arg(b.size()));
    std::vector<unsigned char> mag(b.begin(), b.end());
    const bool negative = mag[0] & 0x80;
    if (negative) {
        for (auto &c : mag)
            c = static_cast<unsigned char>(~c);
        for (int i = int(mag.size()) - 1; i >= 0; --i)
            if (++mag[size_t(i)] != 0)
                break;
    }
    // Little-endian limbs of the magnitude.
    std::vector<uint32_t> limbs((mag.size() + 3) / 4, 0);
    for (size_t i = 0; i < mag.size(); ++i) {
        const size_t fromEnd = mag.size() - 1 - i;
        limbs[fromEnd / 4] |= uint32_t(mag[i]) << (8 * (fromEnd % 4));
    }
    while (!limbs.empty() && limbs.back() == 0)
        limbs.pop_back();
    std::vector<uint32_t> chunks; // base 10^9, least significant first
    while (!limbs.empty()) {
        uint64_t rem = 0;
        for (size_t i = limbs.size(); i-- > 0;) {
            const uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = uint32_t(cur / kChunk);
            rem = cur % kChunk;
        }
        chunks.push_back(uint32_t(rem));
        while (!limbs.empty() && limbs.back() == 0)
            limbs.pop_back();
    }
    if (chunks.empty())
        return QStringLiteral("0");
    std::string out = negative ? "-" : "";
    out += std::to_string(chunks.back());
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(chunks[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return QString::fromLatin1(out);
}

// Decimal digits (with optional sign) to minimal two's-complement bytes; false
// when not an integer or longer than the grids would show (kMaxCqlVarintBytes).
bool decimalToVarint(QString text, std::string &out)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text[0] == QLatin1Char('-');
        text.remove(0, 1);
    }
    // More digits than kMaxCqlVarintBytes can hold are refused before any work.
    if (text.isEmpty() || size_t(text.size()) > kMaxCqlVarintBytes * 8 * 302 / 1000 + 1)
        return false;
    for (QChar ch : text)
        if (ch.unicode() < '0' || ch.unicode() > '9')
            return false;
    std::vector<uint32_t> limbs; // little-endian base 2^32
    // Nine digits at a time: limbs = limbs * 10^k + chunk.
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = std::min<qsizetype>(9, text.size() - at);
        uint32_t chunk = 0, scale = 1;
        for (qsizetype k = 0; k < n; ++k, ++at) {
            chunk = chunk * 10 + uint32_t(text[at].unicode() - '0');
            scale *= 10;
        }
        uint64_t carry = chunk;
        for (auto &l : limbs) {
            const uint64_t cur = uint64_t(l) * scale + carry;
            l = uint32_t(cur);
            carry = cur >> 32;
        }
        if (carry)
            limbs.push_back(uint32_t(carry));
    }
    std::vector<unsigned char> mag; // big-endian
    for (size_t i = limbs.size(); i-- > 0;)
        for (int shift = 24; shift >= 0; shift -= 8)
            mag.push_back(static_cast<unsigned char>(limbs[i] >> shift));
    size_t first = 0;
    while (first + 1 < mag.size() && mag[first] == 0)
        ++first;
    mag.erase(mag.begin(), mag.begin() + std::ptrdiff_t(first));
    if (mag.empty())
        mag.push_back(0);
    const bool isZero = mag.size() == 1 && mag[0] == 0;
    if (!negative || isZero) {
        if (mag[0] & 0x80)
            mag.insert(mag.begin(), 0);
    } else {
        mag.insert(mag.begin(), 0);
        for (auto &c : mag)
            c = static_cast<unsigned char>(~c);
        for (int i = int(mag.size()) - 1; i >= 0; --i)
            if (++mag[size_t(i)] != 0)
                break;
        size_t drop = 0;
        while (drop + 1 < mag.size() && mag[drop] == 0xFF && (mag[drop + 1] & 0x80))
            ++drop;
        mag.erase(mag.begin(), mag.begin() + std::ptrdiff_t(drop));
    }
    if (mag.size() > kMaxCqlVarintBytes)
        return false;
    out.assign(mag.begin(), mag.end());
    return true;
}

bool isNumericVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::Long:
        return true;
    default:
        return false;
    }
}

bool parseDouble(const QVariant &value, double &d)
{
    if (isNumericVariant(value)) {
        d = value.toDouble();
        return true;
    }
    const QString t = value.toString().trimmed();
    bool ok = false;
    d = QLocale().toDouble(t, &ok);
    if (!ok)
        d = QLocale::c().toDouble(t, &ok);
    if (!ok) {
        const QString l = t.toLower();
        if (l == QLatin1String("nan")) { d = NAN; ok = true; }
        else if (l == QLatin1String("infinity")) { d = INFINITY; ok = true; }
        else if (l == QLatin1String("-infinity")) { d = -INFINITY; ok = true; }
    }
    return ok;
}

bool parseInt64(const QVariant &value, int64_t &n)
{
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        if (d != std::floor(d) || std::fabs(d) > 9.2e18)
            return false;
        n = static_cast<int64_t>(d);
        return true;
    }
    if (isNumericVariant(value)) {
        n = value.toLongLong();
        return true;
    }
    const QString t = value.toString().trimmed();
    bool ok = false;
    n = t.toLongLong(&ok);
    if (!ok)
        n = QLocale().toLongLong(t, &ok);
    return ok;
}

QString cqlNumberJson(const QString &type, std::string_view b)
{
    if (type == QLatin1String("float")) {
        uint32_t u = readBigEndian<uint32_t>(fixedWidth(b, 4, "float"));
        float f;
        std::memcpy(&f, &u, 4);
        return shortestFixed(f);
    }
    if (type == QLatin1String("double")) {
        uint64_t u = readBigEndian<uint64_t>(fixedWidth(b, 8, "double"));
        double d;
        std::memcpy(&d, &u, 8);
        return shortestFixed(d);
    }
    if (type == QLatin1String("int"))
        return cqlIntToStr(b);
    if (type == QLatin1String("bigint") || type == QLatin1String("counter"))
        return cqlBigintToStr(b);
    if (type == QLatin1String("varint"))
        return varintToDecimal(b);
    // decimal
    QString s = cqlDecimalToStr(b);
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        s.replace(point, QLatin1String("."));
    return s;
}

bool isNumericType(const QString &t)
{
    static const QStringList kinds{"int", "bigint", "varint", "counter", "decimal", "float", "double"};
    return kinds.contains(t);
}

// One element of a collection as JSON-shaped text, so the text reads back.
QString collectionItemText(const QString &type, std::string_view bytes, const TextEncoding &enc)
{
    if (bytes.empty() && type != QLatin1String("text") && type != QLatin1String("varchar")
        && type != QLatin1String("ascii") && type != QLatin1String("blob"))
        return QStringLiteral("null");
    if (isNumericType(type)) {
        const QString n = cqlNumberJson(type, bytes);
        if (n.startsWith(QLatin1Char('N')) || n.contains(QLatin1String("Infinity")))
            return QStringLiteral("\"%1\"").arg(n);
        return n;
    }
    if (type == QLatin1String("boolean"))
        return (!bytes.empty() && bytes[0] == 1) ? QStringLiteral("true") : QStringLiteral("false");
    const QString text = cqlValueToStr(type, bytes, enc, false);
    return QString::fromStdString(nlohmann::json(text.toStdString()).dump());
}

QString dateFormatFourDigitYear()
{
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

QString timeFormatWithoutZone()
{
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    f.replace(zone, QStringLiteral(" "));
    f = f.trimmed();
    if (!f.contains(QLatin1String("ss")))
        f = QStringLiteral("HH:mm:ss");
    return f;
}

// A date or time format of numeric fields (d, dd, M, MM, yy, yyyy, h, hh, H,
// HH, m, mm, s, ss, zzz), AM/PM (AP, A, ap, a) and plain characters, written
// without parsing the format for each value; the text is the one QLocale
// writes.  Formats with names, quotes or other fields, and locales that do not
// write ASCII digits, are left to QLocale.
class DateTimePattern {
public:
    static std::optional<DateTimePattern> compile(const QString &format, const QLocale &locale)
    {
        if (locale.zeroDigit() != QLatin1String("0")) return std::nullopt;
        DateTimePattern p;
        for (qsizetype i = 0; i < format.size();) {
            const QChar c = format.at(i);
            if (c.unicode() > 127 || !c.isLetter()) {
                if (c == QLatin1Char('\'')) return std::nullopt;
                p.literal(c);
                ++i;
                continue;
            }
            qsizetype n = 1;
            while (i + n < format.size() && format.at(i + n) == c) ++n;
            const char l = char(c.unicode());
            Field f;
            if ((l == 'A' || l == 'a') && n == 1) {
                const bool pair = i + 1 < format.size() && format.at(i + 1) == QLatin1Char(l == 'A' ? 'P' : 'p');
                f = l == 'A' ? Field::AmPmUpper : Field::AmPmLower;
                p.amPm_ = true;
                if (pair) ++n;
            } else if (n <= 2 && (l == 'd' || l == 'M' || l == 'h' || l == 'H' || l == 'm' || l == 's')) {
                f = Field(int(Field::Day) + int(std::string_view("dMhHms").find(l)));
            } else if (l == 'y' && (n == 2 || n == 4)) {
                f = n == 2 ? Field::Year2 : Field::Year4;
            } else if (l == 'z' && n == 3) {
                f = Field::Msec;
            } else {
                return std::nullopt;
            }
            p.parts_.push_back({f, int(n), {}});
            i += n;
        }
        p.am_ = locale.amText();
        p.pm_ = locale.pmText();
        return p;
    }

    // Appends the text of the fields; false (nothing appended) for a year QLocale writes otherwise.
    bool write(QString &out, int year, int month, int day, int hour, int minute, int second, int msec) const
    {
        if (year < 0 || year > 9999) return false;
        for (const Part &part : parts_) {
            switch (part.field) {
            case Field::Literal: out += part.text; break;
            case Field::Day: number(out, day, part.width); break;
            case Field::Month: number(out, month, part.width); break;
            case Field::Hour12: number(out, amPm_ ? (hour % 12 == 0 ? 12 : hour % 12) : hour, part.width); break;
            case Field::Hour24: number(out, hour, part.width); break;
            case Field::Minute: number(out, minute, part.width); break;
            case Field::Second: number(out, second, part.width); break;
            case Field::Year2: number(out, year % 100, 2); break;
            case Field::Year4: number(out, year, 4); break;
            case Field::Msec: number(out, msec, 3); break;
            case Field::AmPmUpper: out += (hour < 12 ? am_ : pm_).toUpper(); break;
            case Field::AmPmLower: out += (hour < 12 ? am_ : pm_).toLower(); break;
            }
        }
        return true;
    }

private:
    // Day to Second follow the order of "dMhHms".
    enum class Field { Literal, Day, Month, Hour12, Hour24, Minute, Second, Year2, Year4, Msec, AmPmUpper, AmPmLower };
    struct Part {
        Field field;
        int width;
        QString text;
    };
    void literal(QChar c)
    {
        if (parts_.empty() || parts_.back().field != Field::Literal) parts_.push_back({Field::Literal, 0, {}});
        parts_.back().text += c;
    }
    static void number(QString &out, int value, int width)
    {
        char digits[8];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 8);
        for (int pad = n; pad < width; ++pad) out += QLatin1Char('0');
        while (n > 0) out += QLatin1Char(digits[--n]);
    }

    std::vector<Part> parts_;
    bool amPm_ = false;
    QString am_, pm_;
};

// The default locale and the formats a date-time is shown in under it, made
// once per locale: a grid asks for the text of every timestamp cell it paints.
struct DateTimeFormats {
    QLocale locale;
    QString date, time, timeMs;
    std::optional<DateTimePattern> datePattern, timePattern, timeMsPattern;
};

const DateTimeFormats &dateTimeFormats()
{
    thread_local std::optional<DateTimeFormats> f;
    const QLocale now;
    if (!f || !(f->locale == now)) {
        f.emplace();
        f->locale = now;
        f->date = dateFormatFourDigitYear();
        f->time = timeFormatWithoutZone();
        f->timeMs = f->time;
        f->timeMs.replace(QLatin1String("ss"), QLatin1String("ss.zzz"));
        f->datePattern = DateTimePattern::compile(f->date, now);
        f->timePattern = DateTimePattern::compile(f->time, now);
        f->timeMsPattern = DateTimePattern::compile(f->timeMs, now);
    }
    return *f;
}

} // namespace

int readBytesAt(std::string_view buffer, int index, int count, std::string &part)
{
    if (index < 0 || count < 0 || size_t(index) + size_t(count) > buffer.size())
        return 0;
    part.assign(buffer.substr(size_t(index), size_t(count)));
    return index + count;
}

int writeBytesAt(std::string &buffer, std::string_view data, int index, int count)
{
    if (index < 0 || count < 0 || size_t(index) + size_t(count) > buffer.size() || size_t(count) > data.size())
        return 0;
    std::memcpy(buffer.data() + index, data.data(), size_t(count));
    return index + count;
}

QString bytesToText(std::string_view bytes, const TextEncoding &encoding)
{
    return bytes.empty() ? QString() : encoding.decode(bytes);
}

int collectionFieldWidth(int protocolVersion) { return protocolVersion >= 3 ? 4 : 2; }

std::string cqlCollectionSize(int64_t n, int protocolVersion)
{
    return collectionFieldWidth(protocolVersion) == 4 ? writeBigEndian<int32_t>(static_cast<int32_t>(n))
                                                      : cqlShortToBytes(static_cast<int>(n));
}

void parseMapType(const QString &type, QString &keyType, QString &valueType)
{
    const int lt = type.indexOf(QLatin1Char('<'));
    const int comma = type.indexOf(QLatin1Char(','), lt + 1);
    const int gt = type.indexOf(QLatin1Char('>'), comma + 1);
    keyType = (lt >= 0 && comma > lt) ? type.mid(lt + 1, comma - lt - 1).trimmed().toLower() : QString();
    valueType = (comma >= 0 && gt > comma) ? type.mid(comma + 1, gt - comma - 1).trimmed().toLower() : QString();
}

QString parseCollectionType(const QString &type)
{
    const int lt = type.indexOf(QLatin1Char('<'));
    const int gt = type.indexOf(QLatin1Char('>'), lt + 1);
    if (lt < 0 || gt < 0)
        return QString();
    return type.mid(lt + 1, gt - lt - 1).trimmed().toLower();
}

bool isCollectionType(const QString &type)
{
    const QString t = type.toLower();
    return t.contains(QLatin1String("map<")) || t.contains(QLatin1String("set<")) || t.contains(QLatin1String("list<"));
}

QString validatorToCqlType(const QString &validator)
{
    const QString v = validator.toLower();
    if (v.contains(QLatin1String("listtype(")))
        return QStringLiteral("list<%1>").arg(validatorArgsToCql(validator));
    if (v.contains(QLatin1String("maptype(")))
        return QStringLiteral("map<%1>").arg(validatorArgsToCql(validator));
    if (v.contains(QLatin1String("settype(")))
        return QStringLiteral("set<%1>").arg(validatorArgsToCql(validator));
    // Counter, inet and time-based uuid classes come before the classes their names contain.
    static const std::pair<const char *, const char *> rules[] = {
        {"countercolumntype", "counter"}, {"inetaddresstype", "inet"}, {"timeuuidtype", "timeuuid"},
        {"asciitype", "ascii"},         {"longtype", "bigint"},       {"bytestype", "blob"},
        {"booleantype", "boolean"},     {"decimaltype", "decimal"},   {"doubletype", "double"},
        {"floattype", "float"},         {"int32type", "int"},         {"utf8type", "text"},
        {"timestamptype", "timestamp"}, {"datetype", "timestamp"},    {"uuidtype", "uuid"},
        {"integertype", "varint"},      {"text", "text"},
    };
    for (const auto &r : rules)
        if (v.contains(QLatin1String(r.first)))
            return QString::fromLatin1(r.second);
    return QStringLiteral("unknown");
}

QString validatorArgsToCql(const QString &validator)
{
    const int open = validator.indexOf(QLatin1Char('('));
    if (open < 0)
        return QString();
    QString rest = validator.mid(open + 1).trimmed();
    const int close = rest.indexOf(QLatin1Char(')'));
    if (close >= 0)
        rest = rest.left(close);
    rest = rest.trimmed();
    QStringList out;
    for (const QString &part : rest.split(QLatin1Char(',')))
        out << validatorToCqlType(part.trimmed());
    return out.join(QLatin1Char(','));
}

QString cqlIntToStr(std::string_view b) { return QString::number(readBigEndian<int32_t>(fixedWidth(b, 4, "int"))); }
QString cqlBigintToStr(std::string_view b) { return QString::number(readBigEndian<int64_t>(fixedWidth(b, 8, "bigint"))); }
QString cqlVarintToStr(std::string_view b) { return varintToDecimal(b); }

QString cqlDecimalToStr(std::string_view b)
{
    if (b.size() < 4)
        undecodable(QStringLiteral("A decimal value of %1 bytes cannot be decoded.").arg(b.size()));
    // Checked before any padding: a scale of 2^31 - 1 would ask for that many zeros.
    const int32_t scale = readBigEndian<int32_t>(b.substr(0, 4));
    if (scale > kMaxCqlDecimalScale || scale < -kMaxCqlDecimalScale)
        undecodable(QStringLiteral("A decimal with the scale %1 is too long to show.").arg(scale));
    QString digits = varintToDecimal(b.substr(4));
    if (digits.isEmpty())
        digits = QStringLiteral("0");
    bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative)
        digits.remove(0, 1);
    if (scale <= 0) {
        if (digits != QLatin1String("0"))
            digits += QString(-scale, QLatin1Char('0'));
    } else {
        if (digits.size() <= scale)
            digits = QString(scale - digits.size() + 1, QLatin1Char('0')) + digits;
        digits.insert(digits.size() - scale, QLocale().decimalPoint());
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

QString cqlFloatToStr(std::string_view b)
{
    uint32_t u = readBigEndian<uint32_t>(fixedWidth(b, 4, "float"));
    float f;
    std::memcpy(&f, &u, 4);
    return localeNumber(withTwoDecimals(shortestFixed(f)));
}

QString cqlDoubleToStr(std::string_view b)
{
    uint64_t u = readBigEndian<uint64_t>(fixedWidth(b, 8, "double"));
    double d;
    std::memcpy(&d, &u, 8);
    return localeNumber(withTwoDecimals(shortestFixed(d)));
}

QString cqlBooleanToStr(std::string_view b)
{
    if (b.size() > 1)
        fixedWidth(b, 1, "boolean");
    return (!b.empty() && b[0] == 1) ? QStringLiteral("True") : QStringLiteral("False");
}

QString cqlTimestampToStr(std::string_view b)
{
    return cqlDateTimeText(QDateTime::fromMSecsSinceEpoch(cqlTimestampMsecs(b), QTimeZone::utc()));
}

int64_t cqlTimestampMsecs(std::string_view b) { return readBigEndian<int64_t>(fixedWidth(b, 8, "timestamp")); }

QString cqlUuidToStr(std::string_view b)
{
    return QUuid::fromRfc4122(QByteArrayView(fixedWidth(b, 16, "uuid").data(), 16)).toString(QUuid::WithoutBraces);
}

QString cqlInetToStr(std::string_view b)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (b.size() == 4 && inet_ntop(AF_INET, b.data(), buf, sizeof buf))
        return QString::fromLatin1(buf);
    if (b.size() == 16 && inet_ntop(AF_INET6, b.data(), buf, sizeof buf))
        return QString::fromLatin1(buf);
    undecodable(QStringLiteral("An inet value of %1 bytes cannot be decoded.").arg(b.size()));
}

QString cqlValueToStr(const QString &type, std::string_view bytes, const TextEncoding &encoding, bool quote)
{
    if (bytes.empty())
        return QString();
    const QString t = type.trimmed().toLower();
    QString s;
    if (t == QLatin1String("ascii") || t == QLatin1String("text") || t == QLatin1String("varchar")) {
        s = encoding.decode(bytes);
        return quote ? QLatin1Char('\'') + s + QLatin1Char('\'') : s;
    }
    if (t == QLatin1String("blob")) {
        s = encoding.decode(bytes);
        // Bytes that do not survive the encoding, or hold control characters, are binary.
        bool binary = encoding.encodeLossy(s) != bytes;
        for (unsigned char c : bytes)
            if (c < 32 && c != 9 && c != 10 && c != 13)
                binary = true;
        if (s.left(8).toLower() == QLatin1String("&base64;"))
            binary = true;
        if (!binary || s.contains(QLatin1String("&base64;")))
            return s;
        return QStringLiteral("&base64;") + base64Lines(bytes);
    }
    if (t == QLatin1String("int"))
        return cqlIntToStr(bytes);
    if (t == QLatin1String("bigint") || t == QLatin1String("counter"))
        return cqlBigintToStr(bytes);
    if (t == QLatin1String("varint"))
        return cqlVarintToStr(bytes);
    if (t == QLatin1String("decimal"))
        return cqlDecimalToStr(bytes);
    if (t == QLatin1String("float"))
        return cqlFloatToStr(bytes);
    if (t == QLatin1String("double"))
        return cqlDoubleToStr(bytes);
    if (t == QLatin1String("boolean"))
        return cqlBooleanToStr(bytes);
    if (t == QLatin1String("timestamp")) {
        s = cqlTimestampToStr(bytes);
        return quote ? QLatin1Char('\'') + s + QLatin1Char('\'') : s;
    }
    if (t == QLatin1String("uuid") || t == QLatin1String("timeuuid"))
        return cqlUuidToStr(bytes);
    if (t == QLatin1String("inet"))
        return cqlInetToStr(bytes);
    return encoding.decode(bytes);
}

QString cqlMapToStr(std::string_view bytes, const QString &keyType, const QString &valueType,
                    const TextEncoding &encoding, int protocolVersion)
{
    if (bytes.empty())
        return QString();
    const int w = collectionFieldWidth(protocolVersion);
    auto readSize = [&](int &pos, int64_t &n) {
        std::string part;
        const int next = readBytesAt(bytes, pos, w, part);
        if (!next)
            return false;
        pos = next;
        n = w == 4 ? readBigEndian<int32_t>(part) : readBigEndian<uint16_t>(part);
        return true;
    };
    auto readItem = [&](int &pos, std::string &item) {
        int64_t len = 0;
        if (!readSize(pos, len) || len < 0)
            return false;
        const int next = readBytesAt(bytes, pos, int(len), item);
        if (!next && len > 0)
            return false;
        pos = next ? next : pos;
        if (len == 0)
            item.clear();
        return true;
    };
    int pos = 0;
    int64_t count = 0;
    if (!readSize(pos, count) || count <= 0)
        return QString();
    const QString kt = keyType.trimmed().toLower(), vt = valueType.trimmed().toLower();
    QStringList entries;
    for (int64_t i = 0; i < count; ++i) {
        std::string k, v;
        if (!readItem(pos, k) || !readItem(pos, v))
            break;
        const QString keyText = cqlValueToStr(kt, k, encoding, false);
        entries << QString::fromStdString(nlohmann::json(keyText.toStdString()).dump()) + QStringLiteral(" : ")
                       + collectionItemText(vt, v, encoding);
    }
    if (entries.isEmpty())
        return QString();
    return QStringLiteral("{ ") + entries.join(QStringLiteral(" , ")) + QStringLiteral(" }");
}

QString cqlCollectionToStr(std::string_view bytes, const QString &kind, const QString &elementType,
                           const TextEncoding &encoding, int protocolVersion)
{
    if (bytes.empty())
        return QString();
    const int w = collectionFieldWidth(protocolVersion);
    int pos = 0;
    std::string part;
    if (!readBytesAt(bytes, pos, w, part))
        return QString();
    pos = w;
    const int64_t count = w == 4 ? readBigEndian<int32_t>(part) : readBigEndian<uint16_t>(part);
    if (count <= 0)
        return QString();
    const QString et = elementType.trimmed().toLower();
    QStringList items;
    for (int64_t i = 0; i < count; ++i) {
        if (!readBytesAt(bytes, pos, w, part))
            break;
        pos += w;
        const int64_t len = w == 4 ? readBigEndian<int32_t>(part) : readBigEndian<uint16_t>(part);
        std::string item;
        if (len > 0) {
            if (!readBytesAt(bytes, pos, int(len), item))
                break;
            pos += int(len);
        }
        items << collectionItemText(et, item, encoding);
    }
    if (items.isEmpty())
        return QString();
    const bool list = kind.toLower() == QLatin1String("list");
    return (list ? QStringLiteral("[ ") : QStringLiteral("{ ")) + items.join(QStringLiteral(" , "))
           + (list ? QStringLiteral(" ]") : QStringLiteral(" }"));
}

QString cqlAnyToStr(const QString &type, std::string_view bytes, const TextEncoding &encoding, int protocolVersion)
{
    const QString t = type.toLower();
    if (t.contains(QLatin1String("map<"))) {
        QString k, v;
        parseMapType(t, k, v);
        return cqlMapToStr(bytes, k, v, encoding, protocolVersion);
    }
    if (t.contains(QLatin1String("set<")))
        return cqlCollectionToStr(bytes, QStringLiteral("set"), parseCollectionType(t), encoding, protocolVersion);
    if (t.contains(QLatin1String("list<")))
        return cqlCollectionToStr(bytes, QStringLiteral("list"), parseCollectionType(t), encoding, protocolVersion);
    return cqlValueToStr(type, bytes, encoding, false);
}

QString cqlCellText(const QString &type, std::string_view bytes, const TextEncoding &encoding, int protocolVersion)
{
    try {
        return cqlAnyToStr(type, bytes, encoding, protocolVersion);
    } catch (const CassandraError &) {
        return QString::fromLatin1(kUnknownCqlValue);
    }
}

std::string cqlIntToBytes(int32_t v) { return writeBigEndian(v); }
std::string cqlBigintToBytes(int64_t v) { return writeBigEndian(v); }
std::string cqlShortToBytes(int v) { return writeBigEndian(static_cast<uint16_t>(v & 0xFFFF)); }

std::string cqlFloatToBytes(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return writeBigEndian(u);
}

std::string cqlDoubleToBytes(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return writeBigEndian(u);
}

std::string cqlBooleanToBytes(bool v) { return std::string(1, v ? '\1' : '\0'); }
std::string cqlTimestampToBytes(int64_t ms) { return writeBigEndian(ms); }

std::string cqlUuidToBytes(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\{?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}?$"));
    const QString t = text.trimmed();
    if (!shape.match(t).hasMatch())
        badValue(text, QStringLiteral("uuid"));
    const QByteArray raw = QUuid::fromString(t).toRfc4122();
    return std::string(raw.constData(), size_t(raw.size()));
}

std::string cqlValueToBytes(const QString &type, const QVariant &value, const TextEncoding &encoding)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray raw = value.toByteArray();
        if (type.trimmed().toLower() == QLatin1String("blob"))
            return std::string(raw.constData(), size_t(raw.size()));
    }
    QString text = value.typeId() == QMetaType::QDateTime ? cqlDateTimeText(value.toDateTime().toUTC())
                                                          : value.toString();
    if (value.typeId() == QMetaType::Bool)
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (text.isEmpty())
        return {};
    const QString t = type.trimmed().toLower();
    if (t == QLatin1String("ascii")) {
        for (QChar c : text)
            if (c.unicode() > 127)
                badValue(text, t);
        return text.toStdString();
    }
    if (t == QLatin1String("text") || t == QLatin1String("varchar"))
        return encoding.encode(text);
    if (t == QLatin1String("double") || t == QLatin1String("float")) {
        double d = 0;
        if (!parseDouble(value, d))
            badValue(text, t);
        return t == QLatin1String("double") ? cqlDoubleToBytes(d) : cqlFloatToBytes(static_cast<float>(d));
    }
    if (t == QLatin1String("bigint") || t == QLatin1String("counter")) {
        int64_t n = 0;
        if (!parseInt64(value, n))
            badValue(text, t);
        return cqlBigintToBytes(n);
    }
    if (t == QLatin1String("int")) {
        int64_t n = 0;
        if (!parseInt64(value, n) || n < INT32_MIN || n > INT32_MAX)
            badValue(text, t);
        return cqlIntToBytes(static_cast<int32_t>(n));
    }
    if (t == QLatin1String("varint")) {
        std::string out;
        QString digits = text;
        if (value.typeId() == QMetaType::Double) {
            int64_t n = 0;
            if (!parseInt64(value, n))
                badValue(text, t);
            digits = QString::number(n);
        }
        if (!decimalToVarint(digits, out))
            badValue(text, t);
        return out;
    }
    if (t == QLatin1String("decimal")) {
        QString s = text.trimmed();
        const QString point = QLocale().decimalPoint();
        if (point != QLatin1String("."))
            s.replace(point, QLatin1String("."));
        static const QRegularExpression shape(QStringLiteral("^([-+]?)(\\d*)(?:\\.(\\d*))?(?:[eE]([-+]?\\d+))?$"));
        const auto m = shape.match(s);
        if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
            badValue(text, t);
        // The exponent is checked before it moves the scale: "1.5e-2147483648"
        // must not wrap around into a small scale.
        qint64 exponent = 0;
        if (!m.captured(4).isEmpty()) {
            bool ok = false;
            exponent = m.captured(4).toLongLong(&ok);
            if (!ok || exponent > kMaxCqlDecimalScale || exponent < -kMaxCqlDecimalScale)
                badValue(text, t);
        }
        const qint64 scale = qint64(m.captured(3).size()) - exponent;
        std::string unscaled;
        if (scale > kMaxCqlDecimalScale || scale < -kMaxCqlDecimalScale
            || !decimalToVarint(m.captured(1) + m.captured(2) + m.captured(3), unscaled))
            badValue(text, t);
        return cqlIntToBytes(static_cast<int32_t>(scale)) + unscaled;
    }
    if (t == QLatin1String("boolean")) {
        const QString l = text.trimmed().toLower();
        if (l == QLatin1String("true") || l == QLatin1String("1"))
            return cqlBooleanToBytes(true);
        if (l == QLatin1String("false") || l == QLatin1String("0"))
            return cqlBooleanToBytes(false);
        badValue(text, t);
    }
    if (t == QLatin1String("timestamp")) {
        if (value.typeId() == QMetaType::QDateTime)
            return cqlTimestampToBytes(value.toDateTime().toMSecsSinceEpoch());
        if (text.trimmed().isEmpty())
            return {};
        QDateTime dt;
        if (!parseCqlDateTime(text, dt))
            badValue(text, t);
        return cqlTimestampToBytes(dt.toMSecsSinceEpoch());
    }
    if (t == QLatin1String("uuid") || t == QLatin1String("timeuuid"))
        return cqlUuidToBytes(text);
    if (t == QLatin1String("inet")) {
        const QByteArray a = text.trimmed().toLatin1();
        unsigned char buf[16];
        if (inet_pton(AF_INET, a.constData(), buf) == 1)
            return std::string(reinterpret_cast<char *>(buf), 4);
        if (inet_pton(AF_INET6, a.constData(), buf) == 1)
            return std::string(reinterpret_cast<char *>(buf), 16);
        badValue(text, t);
    }
    if (t == QLatin1String("blob") && text.left(8).toLower() == QLatin1String("&base64;"))
        return fromBase64Lines(text.mid(8));
    return encoding.encode(text);
}

namespace {

// One element of a collection text as written.
struct TextElement {
    enum class Kind { String, Number, Boolean, Null };
    Kind kind = Kind::Null;
    QString text; // a string's content, a number's or boolean's own text
    bool operator==(const TextElement &o) const = default;
};

// Reads collection texts: "[ 1 , 2 ]", "{ "a" , "b" }", "{ "k" : 1.50 }".
class CollectionTextReader {
public:
    explicit CollectionTextReader(const QString &text) : s_(text) {}

    // Elements of a list or set (map false), or keys and values of a map.
    bool read(bool map, std::vector<std::pair<TextElement, TextElement>> &out)
    {
        skipBlank();
        if (at_ >= s_.size()) return false;
        const QChar open = s_[at_];
        if (open != QLatin1Char('[') && open != QLatin1Char('{')) return false;
        if (map && open != QLatin1Char('{')) return false;
        const QChar close = open == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('}');
        ++at_;
        skipBlank();
        if (at_ < s_.size() && s_[at_] == close) {
            ++at_;
            return atEnd();
        }
        while (true) {
            TextElement first, second;
            if (!value(first)) return false;
            skipBlank();
            if (map) {
                if (at_ >= s_.size() || s_[at_] != QLatin1Char(':')) return false;
                ++at_;
                if (!value(second)) return false;
                out.emplace_back(first, second);
            } else {
                out.emplace_back(TextElement{}, first);
            }
            skipBlank();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == close) {
                ++at_;
                return atEnd();
            }
            if (s_[at_] != QLatin1Char(',')) return false;
            ++at_;
        }
    }

private:
    void skipBlank()
    {
        while (at_ < s_.size() && s_[at_].isSpace()) ++at_;
    }
    bool atEnd()
    {
        skipBlank();
        return at_ == s_.size();
    }

    bool value(TextElement &e)
    {
        skipBlank();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == QLatin1Char('"')) return string(e);
        // A bare word or number runs to the next separator.
        const qsizetype start = at_;
        while (at_ < s_.size() && !s_[at_].isSpace() && s_[at_] != QLatin1Char(',') && s_[at_] != QLatin1Char(':') &&
               s_[at_] != QLatin1Char(']') && s_[at_] != QLatin1Char('}') && s_[at_] != QLatin1Char('[') &&
               s_[at_] != QLatin1Char('{'))
            ++at_;
        const QString word = s_.mid(start, at_ - start);
        if (word.isEmpty()) return false;
        static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
        const QString lower = word.toLower();
        if (lower == QLatin1String("null")) {
            e = {TextElement::Kind::Null, {}};
        } else if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
            e = {TextElement::Kind::Boolean, lower};
        } else if (number.match(word).hasMatch() || lower == QLatin1String("nan") || lower == QLatin1String("infinity") ||
                   lower == QLatin1String("-infinity")) {
            e = {TextElement::Kind::Number, word};
        } else {
            return false;
        }
        return true;
    }

    // A JSON string, its escapes read as JSON reads them.
    bool string(TextElement &e)
    {
        const qsizetype start = at_++;
        while (at_ < s_.size() && s_[at_] != QLatin1Char('"')) {
            if (s_[at_] == QLatin1Char('\\')) ++at_;
            ++at_;
        }
        if (at_ >= s_.size()) return false;
        ++at_;
        const nlohmann::json j = nlohmann::json::parse(s_.mid(start, at_ - start).toStdString(), nullptr, false);
        // A string JSON would not take (a raw line break in it) is taken as it stands.
        e = {TextElement::Kind::String, j.is_string() ? QString::fromStdString(j.get<std::string>())
                                                      : s_.mid(start + 1, at_ - start - 2)};
        return true;
    }

    const QString s_;
    qsizetype at_ = 0;
};

std::string elementBytes(const QString &type, const TextElement &e, const TextEncoding &enc)
{
    switch (e.kind) {
    case TextElement::Kind::Null: return {};
    case TextElement::Kind::Boolean: return cqlValueToBytes(type, QVariant(e.text == QLatin1String("true")), enc);
    case TextElement::Kind::Number:
    case TextElement::Kind::String: break;
    }
    if (e.text.isEmpty()) return {};
    return cqlValueToBytes(type, e.text, enc);
}

std::string withLength(const std::string &bytes, int pv) { return cqlCollectionSize(int64_t(bytes.size()), pv) + bytes; }

} // namespace

bool splitCqlCollection(std::string_view bytes, bool map, int protocolVersion, std::vector<CqlCollectionItem> &items)
{
    items.clear();
    if (bytes.empty()) return true;
    const size_t w = size_t(collectionFieldWidth(protocolVersion));
    size_t pos = 0;
    auto readSize = [&](int64_t &n) {
        if (pos + w > bytes.size()) return false;
        n = w == 4 ? readBigEndian<int32_t>(bytes.substr(pos, 4)) : readBigEndian<uint16_t>(bytes.substr(pos, 2));
        pos += w;
        return true;
    };
    auto readItem = [&](std::string &out) {
        int64_t len = 0;
        if (!readSize(len) || len < 0 || pos + size_t(len) > bytes.size()) return false;
        out.assign(bytes.substr(pos, size_t(len)));
        pos += size_t(len);
        return true;
    };
    int64_t count = 0;
    if (!readSize(count) || count < 0) return false;
    for (int64_t i = 0; i < count; ++i) {
        CqlCollectionItem item;
        if ((map && !readItem(item.key)) || !readItem(item.value)) return false;
        items.push_back(std::move(item));
    }
    return pos == bytes.size();
}

std::string cqlCollectionFromText(const QString &typeIn, const QString &text, const TextEncoding &enc, int pv,
                                  std::string_view loaded)
{
    const QString type = typeIn.trimmed().toLower();
    const bool map = type.contains(QLatin1String("map<"));
    QString keyType, valueType;
    if (map) parseMapType(type, keyType, valueType);
    else valueType = parseCollectionType(type);
    const QString kind = map ? QStringLiteral("map") : type.contains(QLatin1String("set<")) ? QStringLiteral("set")
                                                                                             : QStringLiteral("list");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return cqlCollectionSize(0, pv);

    std::vector<std::pair<TextElement, TextElement>> elements;
    if (!CollectionTextReader(trimmed).read(map, elements))
        badValue(trimmed, map ? QStringLiteral("map") : QStringLiteral("set or list"));

    // The stored elements as the grid shows them, each with its own bytes.
    std::vector<std::pair<TextElement, TextElement>> shown;
    std::vector<CqlCollectionItem> stored;
    std::vector<bool> used;
    if (!loaded.empty() && splitCqlCollection(loaded, map, pv, stored)) {
        const QString display = cqlAnyToStr(type, loaded, enc, pv);
        if (!CollectionTextReader(display).read(map, shown) || shown.size() != stored.size()) shown.clear();
        used.assign(shown.size(), false);
    }

    std::string out = cqlCollectionSize(int64_t(elements.size()), pv);
    for (const auto &[key, value] : elements) {
        size_t match = shown.size();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (used[i] || shown[i].second != value) continue;
            // A map's key is compared by its text: a string and a number of the same text are one key.
            if (map && shown[i].first.text != key.text) continue;
            match = i;
            break;
        }
        if (match < shown.size()) {
            used[match] = true;
            if (map) out += withLength(stored[match].key, pv);
            out += withLength(stored[match].value, pv);
            continue;
        }
        try {
            if (map) out += withLength(elementBytes(keyType, key, enc), pv);
            out += withLength(elementBytes(valueType, value, enc), pv);
        } catch (const CassandraError &e) {
            throw CassandraError(QStringLiteral("%1 (in the %2 %3)")
                                     .arg(QString::fromUtf8(e.what()), kind, trimmed.left(200))
                                     .toStdString());
        }
    }
    return out;
}

QString cqlDecimalExactText(std::string_view b)
{
    if (b.size() < 4)
        undecodable(QStringLiteral("A decimal value of %1 bytes cannot be decoded.").arg(b.size()));
    const int32_t scale = readBigEndian<int32_t>(b.substr(0, 4));
    if (scale >= 0) {
        QString s = cqlDecimalToStr(b);
        const QString point = QLocale().decimalPoint();
        if (point != QLatin1String(".")) s.replace(point, QLatin1String("."));
        return s;
    }
    QString digits = varintToDecimal(b.substr(4));
    if (digits.isEmpty()) digits = QStringLiteral("0");
    return digits + QStringLiteral("E+") + QString::number(-qint64(scale));
}

QString cqlDateTimeText(const QDateTime &utcIn)
{
    const QDateTime utc = utcIn.toUTC();
    const DateTimeFormats &f = dateTimeFormats();
    const QDate d = utc.date();
    const QTime time = utc.time();
    const bool midnight = time == QTime(0, 0);
    const bool ms = time.msec() != 0;
    const std::optional<DateTimePattern> &timePattern = ms ? f.timeMsPattern : f.timePattern;
    if (f.datePattern && (midnight || timePattern)) {
        QString out;
        out.reserve(32);
        if (f.datePattern->write(out, d.year(), d.month(), d.day(), 0, 0, 0, 0)) {
            if (midnight) return out;
            out += QLatin1Char(' ');
            timePattern->write(out, d.year(), d.month(), d.day(), time.hour(), time.minute(), time.second(), time.msec());
            return out;
        }
    }
    const QString date = f.locale.toString(d, f.date);
    if (midnight)
        return date;
    return date + QLatin1Char(' ') + f.locale.toString(time, ms ? f.timeMs : f.time);
}

bool parseCqlDateTime(const QString &textIn, QDateTime &utc)
{
    const QString text = textIn.trimmed();
    if (text.isEmpty())
        return false;
    const QString df = dateFormatFourDigitYear();
    QString tf = timeFormatWithoutZone();
    QString tfMs = tf;
    tfMs.replace(QLatin1String("ss"), QLatin1String("ss.zzz"));
    const QLocale loc;
    for (const QString &f : {df + QLatin1Char(' ') + tfMs, df + QLatin1Char(' ') + tf, df}) {
        const QDateTime dt = loc.toDateTime(text, f);
        if (dt.isValid()) {
            utc = QDateTime(dt.date(), dt.time(), QTimeZone::utc());
            return true;
        }
    }
    QString iso = text;
    if (iso.size() > 10 && iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (dt.isValid()) {
        utc = dt.timeSpec() == Qt::LocalTime ? QDateTime(dt.date(), dt.time(), QTimeZone::utc()) : dt.toUTC();
        return true;
    }
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    if (ok) {
        utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        return true;
    }
    return false;
}

QString base64Lines(std::string_view bytes)
{
    const QString b64 = QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64());
    QString out;
    for (int i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        if (b64.size() - i >= 76)
            out += QLatin1String("\r\n");
    }
    return out;
}

std::string fromBase64Lines(const QString &text)
{
    QByteArray clean;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
            || u == '=')
            clean.append(char(u));
    }
    const QByteArray raw = QByteArray::fromBase64(clean);
    return std::string(raw.constData(), size_t(raw.size()));
}

} // namespace kelvara
