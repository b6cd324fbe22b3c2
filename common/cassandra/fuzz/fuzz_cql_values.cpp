// Cell values as a Cassandra server (or a broken or hostile one) sends them,
// for every type the grids show: each decodes to text or "<unknown>" at once
// and in little memory, never a crash or a hang.  The values the grids show
// exactly encode back to the bytes they came from (a timestamp and a duration
// to a value of the same text), and so does a collection
// written back from its text with its stored bytes at hand.
#include "common/cassandra/cql_values.h"

#include <QLocale>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kelvara;

namespace {

const char *const kTypes[] = {
    "ascii", "text", "varchar", "blob", "int", "bigint", "counter", "varint", "decimal", "float", "double",
    "boolean", "timestamp", "uuid", "timeuuid", "inet", "no-such-type",
    "list<int>", "list<decimal>", "list<varint>", "list<double>", "list<text>", "list<timestamp>",
    "set<text>", "set<uuid>", "set<bigint>", "set<float>", "set<blob>", "set<boolean>",
    "map<text, int>", "map<int, text>", "map<varint, decimal>", "map<uuid, inet>", "map<text, blob>", "map<timestamp, double>",
    "smallint", "tinyint", "date", "time", "duration", "frozen<list<int>>", "frozen<tuple<int, text, double>>",
    "frozen<address{street text, zip int, since date}>", "list<frozen<list<smallint>>>",
    "map<frozen<tuple<int, text>>, frozen<set<date>>>", "set<frozen<tuple<time, tinyint>>>", "'com.example.Custom'",
};

// Bytes with one shortest form: their shown text must give the same bytes back.
bool roundTrips(const std::string &type, const std::string &bytes)
{
    if (type == "int" || type == "bigint" || type == "counter" || type == "uuid" || type == "timeuuid" || type == "inet" ||
        type == "smallint" || type == "tinyint" || type == "date" || type == "time")
        return true;
    if (type == "float" || type == "double") {
        // NaN has many bit patterns and one text.
        if (type == "float" && bytes.size() == 4)
            return (static_cast<unsigned char>(bytes[0]) & 0x7f) != 0x7f || (static_cast<unsigned char>(bytes[1]) & 0x80) == 0;
        return bytes.size() == 8 &&
               ((static_cast<unsigned char>(bytes[0]) & 0x7f) != 0x7f || (static_cast<unsigned char>(bytes[1]) & 0xf0) != 0xf0);
    }
    if (type == "varint") // the shortest two's complement only
        return bytes.size() == 1 ||
               !((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == '\xff' && (bytes[1] & 0x80)));
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string type = kTypes[data[0] % (sizeof kTypes / sizeof *kTypes)];
    const int protocolVersion = data[1] % 2 ? 3 : 2;
    static const TextEncoding encodings[] = {TextEncoding(), TextEncoding(TextEncoding::Kind::EightBit),
                                             TextEncoding(TextEncoding::Kind::Utf16LE)};
    const TextEncoding &encoding = encodings[(data[1] >> 1) % 3];
    const std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);

    const QString shown = cqlCellText(QString::fromStdString(type), bytes, encoding, protocolVersion);
    if (shown == QLatin1String(kUnknownCqlValue) || bytes.empty())
        return 0;
    // A collection written back from the text it shows, with its stored bytes
    // at hand, is the same bytes: every element keeps its own.
    const QString t = QString::fromStdString(type);
    if (isStructuredType(t)) {
        std::vector<CqlCollectionItem> items;
        if (isCollectionType(t) &&
            (!splitCqlCollection(bytes, t.startsWith(QLatin1String("map<")), protocolVersion, items) || items.empty()))
            return 0;
        try {
            if (cqlCollectionFromText(t, shown, encoding, protocolVersion, bytes) != bytes)
                std::abort();
        } catch (const CassandraError &) {
            std::abort();
        }
        return 0;
    }
    if (type == "timestamp" || type == "duration") {
        // Several byte forms may show one text (a duration's vints, a timestamp's
        // milliseconds where the locale leaves out none): the text posts back as a
        // value that shows it again.
        try {
            if (cqlCellText(t, cqlValueToBytes(t, shown, encoding), encoding, protocolVersion) != shown)
                std::abort();
        } catch (const CassandraError &) {
            std::abort();
        }
        return 0;
    }
    if (!roundTrips(type, bytes))
        return 0;
    try {
        if (cqlValueToBytes(QString::fromStdString(type), shown, encoding) != bytes)
            std::abort();
    } catch (const CassandraError &) {
        std::abort(); // what the grid showed is refused when posted back
    }
    return 0;
}
