/*
 * Reads CQL text by splitting it into tokens, without parsing its grammar or asking the server
 * whether it is valid. A single scanner decides what is a comment, literal, quoted name, word or
 * symbol, and the statement functions build on it, so a keyword or ";" inside a literal or comment
 * doesn't mislead them. Some collect the tokens, while separator removal uses only the reported
 * positions. No state is kept between calls.
 */
#include "widecolumn/cassandra/cql_statement.h"

#include <vector>

namespace kelvara {

namespace {

// The kind has to be tested along with the text: a String or QuotedName may hold "from" or "."
// without being a keyword or a symbol.
struct CqlToken {
    enum class Kind { Word, QuotedName, String, Symbol };
    Kind kind;
    QString text; // words as written, quoted names without quotes, symbols as the character
};

// Digits count as word characters, so 10 is a Word, while 1.5 gives the Word 1, the Symbol "." and
// the Word 5.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Calls onToken for every token and onSeparator for every ";" outside
// literals, quoted names and comments.  Unterminated literals run to the end.
template <typename TokenFn, typename SeparatorFn>
void scan(const QString &s, TokenFn onToken, SeparatorFn onSeparator)
{
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n') && s.at(i) != QLatin1Char('\r')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('/')) {
            while (i < n && s.at(i) != QLatin1Char('\n') && s.at(i) != QLatin1Char('\r')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            const int end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString text;
            int j = i + 1;
            while (j < n) {
                // A doubled quote stands for one quote character and does not end the token:
                // 'it''s' yields it's.
                if (s.at(j) == c) {
                    if (j + 1 < n && s.at(j + 1) == c) {
                        text += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += s.at(j++);
            }
            onToken(CqlToken{c == QLatin1Char('\'') ? CqlToken::Kind::String : CqlToken::Kind::QuotedName, text}, i, j + 1);
            // For an unterminated quote j is n, so i becomes n + 1; the outer loop must therefore
            // test i < n, not i != n.
            i = j + 1;
        } else if (c == QLatin1Char('$') && i + 1 < n && s.at(i + 1) == QLatin1Char('$')) {
            // $$ ... $$ string literal
            const int end = s.indexOf(QLatin1String("$$"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            onToken(CqlToken{CqlToken::Kind::String, s.mid(i + 2, (end < 0 ? n : end) - i - 2)}, i, stop);
            i = stop;
        } else if (isWordChar(c)) {
            int j = i;
            while (j < n && isWordChar(s.at(j))) ++j;
            onToken(CqlToken{CqlToken::Kind::Word, s.mid(i, j - i)}, i, j);
            i = j;
        } else {
            // A single "-", "/" or "$" that opens no comment or literal also ends up here as a
            // Symbol.
            if (c == QLatin1Char(';')) onSeparator(i);
            else onToken(CqlToken{CqlToken::Kind::Symbol, QString(c)}, i, i + 1);
            ++i;
        }
    }
}

std::vector<CqlToken> tokens(const QString &s)
{
    std::vector<CqlToken> out;
    scan(s, [&](const CqlToken &t, int, int) { out.push_back(t); }, [](int) {});
    return out;
}

// A name token as the server knows it.
bool nameOf(const CqlToken &t, QString &name)
{
    if (t.kind == CqlToken::Kind::QuotedName) {
        name = t.text;
        return true;
    }
    // Unquoted names are case-insensitive in CQL and stored in lower case, so Orders becomes
    // orders, while "Orders" in quotes keeps its capital.
    if (t.kind == CqlToken::Kind::Word) {
        name = t.text.toLower();
        return true;
    }
    return false;
}

} // namespace

QString removeStatementSeparators(const QString &statement)
{
    std::vector<int> at;
    scan(statement, [](const CqlToken &, int, int) {}, [&](int i) { at.push_back(i); });
    QString out = statement;
    // Removes from the back so that the positions still to come stay valid: in "a;b;" index 3 goes
    // first, then 1.
    for (auto it = at.rbegin(); it != at.rend(); ++it) out.remove(*it, 1);
    return out;
}

QStringList cqlWords(const QString &statement)
{
    // Quoted names and literals are left out, so a column written "limit" does not count as the
    // keyword.
    QStringList out;
    for (const CqlToken &t : tokens(statement))
        if (t.kind == CqlToken::Kind::Word) out << t.text.toLower();
    return out;
}

bool cqlHasWord(const QString &statement, const QString &word) { return cqlWords(statement).contains(word.toLower()); }

bool isCqlSelect(const QString &statement) { return cqlHasWord(statement, QStringLiteral("select")); }

CqlTarget getKeyspaceAndColFamily(const QString &statement, const QString &selectedKeyspace)
{
    CqlTarget target;
    const std::vector<CqlToken> t = tokens(statement);
    size_t i = 0;
    // Stops at the first FROM; without one, i reaches t.size(), the column family stays empty and
    // only the selected keyspace is returned.
    while (i < t.size() && !(t[i].kind == CqlToken::Kind::Word && t[i].text.compare(QLatin1String("from"), Qt::CaseInsensitive) == 0))
        ++i;
    QString first;
    if (i + 1 < t.size() && nameOf(t[i + 1], first)) {
        QString second;
        // Needs both the dot and a name after it: FROM Shop."Orders" gives shop and Orders,
        // whereas FROM orders leaves the keyspace to the selection.
        if (i + 3 < t.size() && t[i + 2].kind == CqlToken::Kind::Symbol && t[i + 2].text == QLatin1String(".") &&
            nameOf(t[i + 3], second)) {
            target.keyspace = first;
            target.columnFamily = second;
        } else {
            target.columnFamily = first;
        }
    }
    if (target.keyspace.isEmpty()) target.keyspace = selectedKeyspace;
    return target;
}

QString cqlSelectToSend(const QString &statement, qint64 rowLimit, qint64 alreadyShown, bool allRows)
{
    const QString s = statement.trimmed();
    if (rowLimit <= 0 || allRows) return s;
    // A statement with its own limit, or one that counts, goes out unchanged apart from trimming.
    const QStringList words = cqlWords(s);
    if (words.contains(QLatin1String("count")) || words.contains(QLatin1String("limit"))) return s;
    // The limit counts from the first row, so rows already shown are included: 100 per page with
    // 200 shown sends "limit 300". The text is appended at the very end, so separators must be
    // removed beforehand.
    return s + QStringLiteral(" limit ") + QString::number(rowLimit + alreadyShown);
}

bool isSystemKeyspace(const QString &keyspace)
{
    // Whole names are compared, not the prefix, so a keyspace called system_logs is not treated as
    // a system one.
    const QString k = keyspace.trimmed().toLower();
    return k == QLatin1String("system") || k == QLatin1String("system_auth") || k == QLatin1String("system_traces") ||
           k == QLatin1String("system_schema") || k == QLatin1String("system_distributed");
}

} // namespace kelvara
