#pragma once
// The CQL of keyspace and column-family definition, and the column list of
// the "Manage Column Family" page with its rules.  Keyspace, table and column
// names are lower-cased, as CQL does with names it reads unquoted, and the
// same lower-cased name is used in the statement, the selectors and
// set_keyspace; a name that needs quotes (a keyword, a blank) gets them.
#include "widecolumn/cassandra/cassandra_schema.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kelvara {

// The name a definition gives a keyspace, table or column: trimmed, lower-cased.
QString cassDefinedName(const QString &typed);

QString createKeyspaceStatement(const QString &name, const QString &replication, bool durableWrites);
QString dropKeyspaceStatement(const QString &keyspace);
QString dropColumnFamilyStatement(const QString &columnFamily);
QString truncateStatement(const QString &keyspace, const QString &columnFamily);

// The "Options" tab of the designer with its defaults.
struct CassTableOptions {
    QString comment;
    double readRepairChance = 0.1;
    double dclocalReadRepairChance = 0;
    int gcGraceSeconds = 864000;
    double bloomFilterFpChance = 0.00075;
    QString compaction = QStringLiteral("{ 'class' : 'LeveledCompactionStrategy' } ");
    QString compression;
    bool replicateOnWrite = true;
    QString caching = QStringLiteral("keys_only"); // "all", "keys_only", "rows_only", "none"
};

// One row of the designer's column list.
struct CassDesignColumn {
    QString name, type;
    bool key = false;
    bool operator==(const CassDesignColumn &o) const = default;
};

// "create columnfamily users (id uuid,name text, PRIMARY KEY ( id ) ) WITH ..."
// with the options the server's release takes: replicate_on_write only before
// 2.1, caching as a text before 3.0 and as a map from 3.0.
QString createColumnFamilyStatement(const QString &name, const std::vector<CassDesignColumn> &columns,
                                    const CassTableOptions &options, const CassRelease &release);
// Checks of the designer's free-text fields, before any statement is built.
// A collection type must be "map<T,T>", "set<T>" or "list<T>" (the kind the
// data type chose) over the types of the list's "Data Type" column; the
// canonical text, or an empty text and *error naming the field.
QString checkCollectionType(const QString &kind, const QString &text, QString *error);
// A CQL map of quoted names and constants, { 'class' : 'SizeTieredCompactionStrategy', 'min_threshold' : 4 },
// and nothing after it: empty when text is one, else the error naming the field.
QString checkOptionMap(const QString &field, const QString &text, const QString &example);
// The compaction and compression texts of the "Options" tab (blank ones are left out of the statement).
QString checkTableOptions(const CassTableOptions &options);

// The statements that turn the columns read from the server into the edited
// list: type changes, then dropped columns, then added ones.
QStringList alterColumnFamilyStatements(const QString &name, const std::vector<CassDesignColumn> &original,
                                        const std::vector<CassDesignColumn> &edited);

// The designer's column list and its rules.  In create mode every column may
// be a key; in alter mode key columns stay as they are.
class CassTableDesign {
public:
    enum class Mode { Create, Alter };
    static const QStringList &dataTypes(); // the "Data Type" choices of the column properties
    static const QStringList &gridTypes(); // the choices of the list's "Data Type" column

    void startCreate();
    // The columns as read from the server.
    void startAlter(std::vector<CassDesignColumn> columns);
    Mode mode() const { return mode_; }
    const std::vector<CassDesignColumn> &columns() const { return columns_; }
    const std::vector<CassDesignColumn> &original() const { return original_; }
    // Index of the first column named like name (any case); -1 when none.
    int find(const QString &name) const;

    // "Add column": an error text, or empty when the column was added or
    // changed (*row: its index).  collectionType is the full collection type
    // for "map", "set" and "list".
    QString addColumn(const QString &name, const QString &type, const QString &collectionType, bool key, int *row = nullptr);
    // "Remove column": keyLocked is true while the key box is disabled (alter
    // mode or a collection type chosen).
    QString removeColumn(int row, bool keyLocked);
    void clear();
    // Moves a row one place up or down; the row's new index.
    int moveUp(int row);
    int moveDown(int row);
    // Changes the type of an existing row from the list (alter mode: only a
    // non-key, non-collection column).
    bool setType(int row, const QString &type);
    bool typeEditable(int row) const;

    // The checks of "Apply" (create and alter): an error text or empty.
    QString checkApply(const QString &name) const;

private:
    Mode mode_ = Mode::Create;
    std::vector<CassDesignColumn> columns_, original_;
};

} // namespace kelvara
