/*
 * Turns the two ways Cassandra names a column type, CQL text such as map<text, int> and server
 * marshal class names such as MapType(...), into one CqlType tree, and writes such a tree back as
 * text. The text reader hands single-quoted classes to the marshal parser, so both forms can mix
 * in one type. Input that cannot be parsed gives no error: it becomes an Unknown type that keeps
 * the text. Both parsers apply the same freezing rule to nested types, so equal types print alike
 * whichever form they came from. Lookup by text goes through a per-thread cache, and the last
 * function picks the collection encoding for a protocol version.
 */
#include "common/cassandra/cql_type.h"

#include <QByteArray>
#include <QRegularExpression>

namespace kelvara {

namespace {

const char *const kNatives[] = {"ascii", "bigint",  "blob",   "boolean",  "counter",   "date",     "decimal",
                                "double", "duration", "float", "inet",     "int",       "smallint", "text",
                                "time",  "timestamp", "timeuuid", "tinyint", "uuid",   "varint"};

// A name as it stands in a type text: bare when CQL would read it so, else in double quotes.
QString typeName(const QString &name)
{
    // Capitals force quotes because the reader lower-cases bare names: My"T is written as "My""T"
    // and reads back unchanged.
    static const QRegularExpression plain(QStringLiteral("^[a-z][a-z0-9_]*$"));
    if (plain.match(name).hasMatch()) return name;
    QString inner = name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The fallback for both parsers. Keeping the trimmed text as the name lets text() write it back in
// single quotes.
CqlType unknown(const QString &text)
{
    CqlType t;
    t.kind = CqlType::Kind::Unknown;
    t.name = text.trimmed();
    return t;
}

CqlType native(const QString &name)
{
    CqlType t;
    t.kind = CqlType::Kind::Native;
    t.name = name;
    return t;
}

// Everything inside a collection, tuple or user type is frozen.
void freezeInside(CqlType &t)
{
    for (CqlType &i : t.items) {
        if (i.kind == CqlType::Kind::List || i.kind == CqlType::Kind::Set || i.kind == CqlType::Kind::Map ||
            i.kind == CqlType::Kind::Udt)
            i.frozen = true;
        freezeInside(i);
    }
}

// Reads CQL type texts: names, "<" ">" "," "{" "}", "double quoted" names and 'single quoted' classes.
class TypeTextReader {
public:
    TypeTextReader(const QString &s, const CqlUserTypes *userTypes) : s_(s), userTypes_(userTypes) {}

    // Text left over after a complete type is a failure, so "int int" is rejected as a whole
    // instead of being read as int.
    bool read(CqlType &out)
    {
        if (!type(out, 0)) return false;
        blank();
        return at_ == s_.size();
    }

private:
    void blank()
    {
        while (at_ < s_.size() && s_[at_].isSpace()) ++at_;
    }
    // Consumes the character only on a match. On a mismatch just the blanks before it are skipped,
    // so callers can try another symbol next.
    bool symbol(QChar c)
    {
        blank();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peek(QChar c)
    {
        blank();
        return at_ < s_.size() && s_[at_] == c;
    }
    // A bare name (lower-cased) or a quoted one (as it is); quoted tells which.
    bool name(QString &out, bool &quoted)
    {
        blank();
        quoted = false;
        if (at_ >= s_.size()) return false;
        if (s_[at_] == QLatin1Char('"')) {
            quoted = true;
            out.clear();
            ++at_;
            while (at_ < s_.size()) {
                if (s_[at_] == QLatin1Char('"')) {
                    // A doubled quote stands for one quote inside the name; a single one ends it.
                    // Reaching the end of the text without a closing quote is a failure.
                    if (at_ + 1 < s_.size() && s_[at_ + 1] == QLatin1Char('"')) {
                        out += QLatin1Char('"');
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    return true;
                }
                out += s_[at_++];
            }
            return false;
        }
        const qsizetype start = at_;
        while (at_ < s_.size() && (s_[at_].isLetterOrNumber() || s_[at_] == QLatin1Char('_'))) ++at_;
        if (at_ == start) return false;
        out = s_.mid(start, at_ - start).toLower();
        return true;
    }

    // Recursive descent over one type, moving at_ forward without ever backing up. A false return
    // ends the whole read, and the caller then discards the partial result.
    bool type(CqlType &out, int depth)
    {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
        if (depth > 64) return false;
        blank();
        if (at_ < s_.size() && s_[at_] == QLatin1Char('\'')) {
            // A custom class, its quotes doubled inside.
            QString cls;
            ++at_;
            while (at_ < s_.size()) {
                if (s_[at_] == QLatin1Char('\'')) {
                    if (at_ + 1 < s_.size() && s_[at_ + 1] == QLatin1Char('\'')) {
                        cls += QLatin1Char('\'');
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    out = cqlTypeFromMarshal(cls);
                    return true;
                }
                cls += s_[at_++];
            }
            return false;
        }
        QString n;
        bool quoted = false;
        if (!name(n, quoted)) return false;
        // Only a bare name can open an argument list: a quoted "list" is an ordinary user type
        // name.
        if (!quoted && peek(QLatin1Char('<'))) {
            symbol(QLatin1Char('<'));
            std::vector<CqlType> args;
            // At least one argument is required, so list<> fails, as does a comma with no type
            // after it.
            do {
                CqlType a;
                if (!type(a, depth + 1)) return false;
                args.push_back(std::move(a));
            } while (symbol(QLatin1Char(',')));
            if (!symbol(QLatin1Char('>'))) return false;
            // frozen is no type of its own: it yields its argument with the flag set. Around a
            // native type it has no effect, and a tuple is frozen already.
            if (n == QLatin1String("frozen")) {
                if (args.size() != 1) return false;
                out = std::move(args.front());
                if (out.kind == CqlType::Kind::List || out.kind == CqlType::Kind::Set ||
                    out.kind == CqlType::Kind::Map || out.kind == CqlType::Kind::Udt)
                    out.frozen = true;
                return true;
            }
            CqlType t;
            if (n == QLatin1String("list") && args.size() == 1) t.kind = CqlType::Kind::List;
            else if (n == QLatin1String("set") && args.size() == 1) t.kind = CqlType::Kind::Set;
            else if (n == QLatin1String("map") && args.size() == 2) t.kind = CqlType::Kind::Map;
            else if (n == QLatin1String("tuple")) t.kind = CqlType::Kind::Tuple;
            else return false;
            t.frozen = t.kind == CqlType::Kind::Tuple;
            t.items = std::move(args);
            freezeInside(t);
            out = std::move(t);
            return true;
        }
        if (peek(QLatin1Char('{'))) {
            // A user type with its fields: name{field type, ...}.
            symbol(QLatin1Char('{'));
            CqlType t;
            t.kind = CqlType::Kind::Udt;
            t.name = n;
            // An empty pair of braces is accepted, giving a user type without fields. Otherwise
            // fields and items grow together, so the same index gives a field's name and its type.
            if (!symbol(QLatin1Char('}'))) {
                do {
                    QString field;
                    bool q = false;
                    CqlType ft;
                    if (!name(field, q) || !type(ft, depth + 1)) return false;
                    t.fields << field;
                    t.items.push_back(std::move(ft));
                } while (symbol(QLatin1Char(',')));
                if (!symbol(QLatin1Char('}'))) return false;
            }
            freezeInside(t);
            out = std::move(t);
            return true;
        }
        if (!quoted) {
            // varchar is an alias that the native list lacks, so it must be renamed before the
            // lookup.
            if (n == QLatin1String("varchar")) n = QStringLiteral("text");
            if (isCqlNativeType(n)) {
                out = native(n);
                return true;
            }
        }
        // A user type known by its name alone.
        if (userTypes_) {
            auto it = userTypes_->constFind(n);
            if (it != userTypes_->constEnd()) {
                out = *it;
                // The text decides, not the stored entry: a plain name is unfrozen, while an
                // enclosing frozen<...>, collection, tuple or user type sets the flag again
                // afterwards.
                out.frozen = false;
                return true;
            }
        }
        out = unknown(n);
        return true;
    }

    // Held by reference, so the text must outlive the reader.
    const QString &s_;
    // May be null; a name that is neither native nor given with its fields then becomes Unknown.
    const CqlUserTypes *userTypes_;
    qsizetype at_ = 0;
};

// The parts of a marshal class's argument list, split at the commas outside brackets.
QStringList marshalArgs(const QString &args)
{
    QStringList out;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QChar c = args[i];
        if (c == QLatin1Char('(')) ++depth;
        else if (c == QLatin1Char(')')) --depth;
        else if (c == QLatin1Char(',') && depth == 0) {
            out << args.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    out << args.mid(start).trimmed();
    return out;
}

// Names in a UserType are the hex of their UTF-8 bytes: 61646472 gives addr.
QString fromHexName(const QString &hex)
{
    return QString::fromUtf8(QByteArray::fromHex(hex.trimmed().toLatin1()));
}

// Unlike the text reader, a bad inner part spoils only itself: a list of a foreign class stays a
// List with an Unknown item, which isKnown() then reports.
CqlType fromMarshal(const QString &textIn, int depth)
{
    const QString text = textIn.trimmed();
    if (depth > 64 || text.isEmpty()) return unknown(text);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    // The class is cut off before its last dot is sought; otherwise a dot inside the arguments
    // would be found instead.
    QString cls = (open < 0 ? text : text.left(open)).trimmed();
    const qsizetype dot = cls.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        // Only Cassandra's own marshal classes are known.
        if (cls.left(dot) != QLatin1String("org.apache.cassandra.db.marshal")) return unknown(text);
        cls = cls.mid(dot + 1);
    }
    QStringList args;
    if (open >= 0) {
        if (!text.endsWith(QLatin1Char(')'))) return unknown(text);
        // Drops both outer brackets. For ListType(Int32Type) the size is 19 and open is 8, so 9
        // characters from index 9 remain.
        args = marshalArgs(text.mid(open + 1, text.size() - open - 2));
    }
    auto inner = [&](int n, CqlType &t) {
        if (args.size() != n) return false;
        for (const QString &a : args) {
            t.items.push_back(fromMarshal(a, depth + 1));
        }
        return true;
    };
    CqlType t;
    if (cls == QLatin1String("ReversedType") || cls == QLatin1String("FrozenType")) {
        if (args.size() != 1) return unknown(text);
        // ReversedType only tells the sort order, so the inner type is returned as it is.
        CqlType in = fromMarshal(args.front(), depth + 1);
        if (cls == QLatin1String("FrozenType") && (in.isCollection() || in.kind == CqlType::Kind::Udt)) in.frozen = true;
        return in;
    }
    if (cls == QLatin1String("ListType") || cls == QLatin1String("SetType") || cls == QLatin1String("MapType")) {
        t.kind = cls == QLatin1String("ListType") ? CqlType::Kind::List
                 : cls == QLatin1String("SetType") ? CqlType::Kind::Set
                                                   : CqlType::Kind::Map;
        if (!inner(t.kind == CqlType::Kind::Map ? 2 : 1, t)) return unknown(text);
        freezeInside(t);
        return t;
    }
    if (cls == QLatin1String("TupleType")) {
        t.kind = CqlType::Kind::Tuple;
        t.frozen = true;
        if (!inner(int(args.size()), t) || args.isEmpty()) return unknown(text);
        freezeInside(t);
        return t;
    }
    if (cls == QLatin1String("UserType")) {
        // (keyspace, hex name, hex field:type, ...)
        if (args.size() < 2) return unknown(text);
        // Before 3.6 every user type is frozen, and a 2.x server names it without FrozenType.
        t.kind = CqlType::Kind::Udt;
        t.frozen = true;
        t.name = fromHexName(args[1]);
        for (qsizetype i = 2; i < args.size(); ++i) {
            // The first colon is the right one: the hex name before it holds none, while the type
            // after it may be another UserType with colons of its own.
            const qsizetype colon = args[i].indexOf(QLatin1Char(':'));
            if (colon < 0) return unknown(text);
            t.fields << fromHexName(args[i].left(colon));
            t.items.push_back(fromMarshal(args[i].mid(colon + 1), depth + 1));
        }
        freezeInside(t);
        return t;
    }
    // The native classes take no arguments, so any other class with a list stays Unknown.
    if (!args.isEmpty()) return unknown(text);
    static const QHash<QString, QString> natives{
        {"AsciiType", "ascii"},         {"LongType", "bigint"},       {"BytesType", "blob"},
        {"BooleanType", "boolean"},     {"CounterColumnType", "counter"}, {"SimpleDateType", "date"},
        {"DecimalType", "decimal"},     {"DoubleType", "double"},     {"DurationType", "duration"},
        {"FloatType", "float"},         {"InetAddressType", "inet"},  {"Int32Type", "int"},
        {"ShortType", "smallint"},      {"UTF8Type", "text"},         {"TimeType", "time"},
        {"TimestampType", "timestamp"}, {"DateType", "timestamp"},    {"TimeUUIDType", "timeuuid"},
        {"ByteType", "tinyint"},        {"UUIDType", "uuid"},         {"IntegerType", "varint"}};
    auto it = natives.constFind(cls);
    return it == natives.constEnd() ? unknown(text) : native(*it);
}

} // namespace

// Matches exact lower-case names only; varchar is not among them.
bool isCqlNativeType(const QString &name)
{
    for (const char *n : kNatives)
        if (name == QLatin1String(n)) return true;
    return false;
}

// One Unknown at any depth makes the whole type unknown.
bool CqlType::isKnown() const
{
    if (kind == Kind::Unknown) return false;
    for (const CqlType &i : items)
        if (!i.isKnown()) return false;
    return true;
}

// Writes the syntax that parseCqlType reads. A tuple is always printed inside frozen<...>,
// whatever its flag says.
QString CqlType::text() const
{
    auto join = [this] {
        QStringList parts;
        for (const CqlType &i : items) parts << i.text();
        return parts.join(QStringLiteral(", "));
    };
    switch (kind) {
    case Kind::Native: return name;
    case Kind::Unknown: {
        QString inner = name;
        inner.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + inner + QLatin1Char('\'');
    }
    case Kind::Tuple: return QStringLiteral("frozen<tuple<") + join() + QStringLiteral(">>");
    case Kind::List:
    case Kind::Set:
    case Kind::Map: {
        const QString body = QLatin1String(kind == Kind::List ? "list<" : kind == Kind::Set ? "set<" : "map<") + join() +
                             QLatin1Char('>');
        return frozen ? QStringLiteral("frozen<") + body + QLatin1Char('>') : body;
    }
    case Kind::Udt: {
        QStringList parts;
        for (size_t i = 0; i < items.size(); ++i) parts << typeName(fields.value(qsizetype(i))) + QLatin1Char(' ') + items[i].text();
        const QString body = typeName(name) + QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        return frozen ? QStringLiteral("frozen<") + body + QLatin1Char('>') : body;
    }
    }
    return name;
}

CqlType parseCqlType(const QString &text, const CqlUserTypes *userTypes)
{
    CqlType out;
    if (!TypeTextReader(text, userTypes).read(out)) return unknown(text);
    return out;
}

CqlType cqlTypeFromMarshal(const QString &validator) { return fromMarshal(validator, 0); }

const CqlType &cqlType(const QString &text)
{
    // One cache per thread, so no lock is needed. Holding each type by pointer keeps its address
    // when the hash grows and moves its entries.
    thread_local QHash<QString, std::shared_ptr<const CqlType>> cache;
    auto it = cache.constFind(text);
    if (it != cache.constEnd()) return **it;
    // Bounds the memory by dropping everything at once, which also ends the references returned
    // earlier on this thread.
    if (cache.size() > 4096) cache.clear();
    auto parsed = std::make_shared<const CqlType>(parseCqlType(text));
    return **cache.insert(text, std::move(parsed));
}

// Returns the protocol version whose collection layout applies: 3 has four-byte counts and
// lengths, 2 has two-byte ones. With protocol 2, a frozen<list<int>> outside a key is read as 3
// but written as 2, and an unfrozen list uses 2 both ways.
int cqlWireFormat(const CqlType &type, bool key, bool reading, int protocolVersion)
{
    if (protocolVersion >= 3 || !type.isCollection()) return 3;
    if (!type.frozen || key || !reading) return 2;
    return 3;
}

} // namespace kelvara
