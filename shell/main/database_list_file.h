#pragma once
// The list of registered databases between runs: "templates/dblist.dat" in the
// application-data folder, a versioned JSON document written atomically with
// the previous file kept as "dblist.dat.bak".
#include <QString>
#include <vector>

namespace kelvara {

class DatabaseTreeModel;

struct DatabaseListEntry {
    QString name;   // display name
    QString type;   // "MongoDB", "Cassandra", ...
    QString config; // connConfig text
};

class DatabaseListFile {
public:
    // The list file of the application-data folder.
    static QString defaultPath();

    explicit DatabaseListFile(QString path = defaultPath()) : path_(std::move(path)) {}
    const QString &path() const { return path_; }

    enum class LoadResult { Loaded, Missing, Corrupted };

    // Reads the list into the model (each database with its placeholder child).
    // A missing file gives an empty tree without a message.  A corrupted file is
    // reported through prompt(), moved aside to "<path>.corrupt" so that the next
    // save cannot overwrite it, and leaves the databases read before the fault.
    LoadResult load(DatabaseTreeModel &model);

    // Writes the registered databases (level 0 only, no objects, no connections).
    // Returns false (and reports through prompt()) when it cannot be written;
    // the old file then stays as it was.
    bool save(const DatabaseTreeModel &model);

    static std::vector<DatabaseListEntry> fromModel(const DatabaseTreeModel &model);

private:
    QString path_;
};

} // namespace kelvara
