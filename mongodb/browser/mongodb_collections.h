#pragma once
// The collection names of a database, listed the way the server allows.
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvara {

namespace mongo {
class MongoClient;
}

// The server's version text from buildInfo; "Unknown" when the server does
// not answer.  Servers whose version begins with "2." list their collections
// from "system.namespaces".
QString mongoServerVersion(mongo::MongoClient &client);

// Servers from 3.0 on: the driver's listCollections (the names mongosh's
// getCollectionNames gives, in the server's order); older servers: the names
// in "system.namespaces" without index entries and with the database prefix
// removed.  Nothing after the error box.
std::optional<QStringList> listCollectionNames(mongo::MongoClient &client, const QString &db, bool compatible30);

// The same without the error box, for a helper thread: the error in *error
// (names read before a "not authorized" entry are still given).
std::optional<QStringList> readCollectionNames(mongo::MongoClient &client, const QString &db, bool compatible30, QString *error);

} // namespace kelvara
