#pragma once
// Reading a CQL statement the way the query page needs it: what kind it is,
// the keyspace and table it names, and the text that is sent.  Words are
// recognised only outside string literals, quoted names and comments, so a
// column named "selection" or a value 'from x' changes nothing.
#include <QString>
#include <QStringList>

namespace kelvara {

// The statement without its ";" separators; a ";" inside a string literal,
// a quoted name or a comment stays.
QString removeStatementSeparators(const QString &statement);

// The words of a statement outside literals, quoted names and comments, lower-cased.
QStringList cqlWords(const QString &statement);
// True when the statement holds the word (any case) outside literals, quoted names and comments.
bool cqlHasWord(const QString &statement, const QString &word);

// A SELECT: the word "select" outside literals.
bool isCqlSelect(const QString &statement);

struct CqlTarget {
    QString keyspace;     // as the server knows it: unquoted names lower-cased, quoted ones exact
    QString columnFamily;
};
// The table after the first "from": "ks.cf", "cf", "\"MyKs\".\"Cf\"".  An empty
// keyspace becomes selectedKeyspace.
CqlTarget getKeyspaceAndColFamily(const QString &statement, const QString &selectedKeyspace = {});

// The select the query page sends: the statement unchanged when rowLimit is 0
// or less, when it counts, when it has its own limit, or when all rows are
// wanted; else with " limit " + (rowLimit + alreadyShown).
QString cqlSelectToSend(const QString &statement, qint64 rowLimit, qint64 alreadyShown, bool allRows);

// "system", "system_auth" and "system_traces" in any case: shown read-only,
// never changed.
bool isSystemKeyspace(const QString &keyspace);

} // namespace kelvara
