#pragma once
// The collection names of a database, listed the way the server allows.
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvara {

namespace mongo {
class MongoClient;
}

// The server's version text: the mongo shell's answer when a shell is set,
// else the driver's; "Unknown" when neither answers.  Servers whose version
// begins with "2." list their collections from "system.namespaces".
QString mongoServerVersion(mongo::MongoClient &client, const QString &connConfig, const QString &db);

// Servers from 3.0 on: through the mongo shell (the driver's own listing when
// no shell is set); older servers: the names in "system.namespaces" without
// index entries and with the database prefix removed.  Nothing after the
// error box.
std::optional<QStringList> listCollectionNames(mongo::MongoClient &client, const QString &connConfig, const QString &db,
                                               bool compatible30);

} // namespace kelvara
