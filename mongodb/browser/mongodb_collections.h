#pragma once
// The collection names of a database, listed the way the server allows.
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvara {

namespace mongo {
class MongoClient;
}

// Servers from 3.0 on: through the mongo shell (the driver's own listing when
// no shell is set); older servers: the names in "system.namespaces" without
// index entries and with the database prefix removed.  Nothing after the
// error box.
std::optional<QStringList> listCollectionNames(mongo::MongoClient &client, const QString &connConfig, const QString &db,
                                               bool compatible30);

} // namespace kelvara
