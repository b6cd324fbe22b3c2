#pragma once
// The registered databases as browsers and the transfer window see them: each
// one's name, kind, configuration (parsed once) and tree node, connecting one
// when needed, and its live connection as the client type it holds.
//
// What a connected database's node holds:
//   MongoDB               mongo::MongoClient
//   Cassandra             CassandraConnection
//   CouchDB, Couchbase    HttpClient (plain or TLS by "protocol")
//   HBase                 nothing: every HBase window opens a connection of its own
#include "common/core/connection_config.h"

#include <QPersistentModelIndex>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class DatabaseTreeModel;

struct RegisteredDatabase {
    QPersistentModelIndex node; // the registered database's node (level 0)
    QString name;
    DatabaseType type = DatabaseType::MongoDB;
    QString configText;         // the stored `connConfig` text
    ConnectionConfig config;    // read from configText; stored passwords stay encrypted
    // False when the stored text is no JSON object (config then holds defaults).
    bool configValid = false;
};

class RegisteredDatabases {
public:
    // connect lists a registered database's objects and keeps its live
    // connection on its node; false after it reported why.
    RegisteredDatabases(DatabaseTreeModel &tree, std::function<bool(const QModelIndex &db)> connect);

    // The registered databases of one kind (every kind when none), in the tree's
    // order; those the navigation filter hides only when includeHidden.
    std::vector<RegisteredDatabase> list(std::optional<DatabaseType> type = {}, bool includeHidden = false) const;
    // The registered database a tree node belongs to.
    std::optional<RegisteredDatabase> databaseOf(const QModelIndex &node) const;

    bool isConnected(const RegisteredDatabase &db) const;
    // Connects db unless it is connected already; false when it could not be.
    bool connect(const RegisteredDatabase &db);

    // The live connection db's node holds, when it holds a Client; null otherwise.
    template <class Client>
    std::shared_ptr<Client> connection(const RegisteredDatabase &db) const
    {
        const std::any *held = heldConnection(db);
        auto *typed = held ? std::any_cast<std::shared_ptr<Client>>(held) : nullptr;
        return typed ? *typed : nullptr;
    }

    DatabaseTreeModel &tree() const { return tree_; }

private:
    const std::any *heldConnection(const RegisteredDatabase &db) const;
    RegisteredDatabase entryAt(const QModelIndex &node) const;

    DatabaseTreeModel &tree_;
    std::function<bool(const QModelIndex &)> connect_;
};

} // namespace kelvara
