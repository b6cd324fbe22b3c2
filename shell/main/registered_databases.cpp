#include "shell/main/registered_databases.h"

#include "shell/main/database_tree_model.h"

namespace kelvara {

RegisteredDatabases::RegisteredDatabases(DatabaseTreeModel &tree, std::function<bool(const QModelIndex &)> connect)
    : tree_(tree), connect_(std::move(connect))
{
}

RegisteredDatabase RegisteredDatabases::entryAt(const QModelIndex &node) const
{
    RegisteredDatabase db;
    db.node = node;
    db.name = tree_.text(node, DatabaseTreeModel::NameColumn);
    db.type = databaseTypeFromName(tree_.text(node, DatabaseTreeModel::TypeColumn)).value_or(DatabaseType::MongoDB);
    db.configText = tree_.text(node, DatabaseTreeModel::ConfigColumn);
    if (auto parsed = parseConnConfig(db.type, db.configText)) {
        db.config = *parsed;
        db.configValid = true;
    } else {
        db.config.type = db.type;
    }
    return db;
}

std::vector<RegisteredDatabase> RegisteredDatabases::list(std::optional<DatabaseType> type, bool includeHidden) const
{
    std::vector<RegisteredDatabase> out;
    for (int r = 0; r < tree_.databaseCount(); ++r) {
        const QModelIndex node = tree_.databaseAt(r);
        if (!includeHidden && tree_.isHidden(node)) continue;
        const auto kind = databaseTypeFromName(tree_.text(node, DatabaseTreeModel::TypeColumn));
        if (!kind || (type && *kind != *type)) continue;
        out.push_back(entryAt(node));
    }
    return out;
}

std::optional<RegisteredDatabase> RegisteredDatabases::databaseOf(const QModelIndex &node) const
{
    const QModelIndex db = tree_.databaseOf(node);
    if (!db.isValid() || !databaseTypeFromName(tree_.text(db, DatabaseTreeModel::TypeColumn))) return std::nullopt;
    return entryAt(db);
}

bool RegisteredDatabases::isConnected(const RegisteredDatabase &db) const
{
    return db.node.isValid() && tree_.isConnected(db.node);
}

bool RegisteredDatabases::connect(const RegisteredDatabase &db)
{
    if (!db.node.isValid()) return false;
    if (isConnected(db)) return true;
    return connect_ && connect_(db.node);
}

const std::any *RegisteredDatabases::heldConnection(const RegisteredDatabase &db) const
{
    if (!db.node.isValid()) return nullptr;
    return &tree_.connection(db.node);
}

} // namespace kelvara
