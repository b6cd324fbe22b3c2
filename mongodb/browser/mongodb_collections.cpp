#include "mongodb/browser/mongodb_collections.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/password_codec.h"
#include "common/core/prompt.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/mongo_shell.h"

namespace kelvara {

QString mongoServerVersion(mongo::MongoClient &client, const QString &connConfig, const QString &db)
{
    std::optional<QString> v;
    if (!mongo::resolveMongoShell().isEmpty()) {
        QString error;
        v = mongo::shellServerVersion(&client, connConfig, db, &ds(), &error);
    }
    if (!v || v->trimmed().isEmpty()) {
        try {
            v = QString::fromStdString(client.serverVersion());
        } catch (const std::exception &) {
            v.reset();
        }
    }
    return v && !v->trimmed().isEmpty() ? v->trimmed() : QStringLiteral("Unknown");
}

std::optional<QStringList> listCollectionNames(mongo::MongoClient &client, const QString &connConfig, const QString &db,
                                               bool compatible30)
{
    QStringList names;
    if (compatible30 && !mongo::resolveMongoShell().isEmpty()) {
        QString error;
        if (auto n = mongo::shellGetCollectionNames(&client, connConfig, db, &ds(), &error)) return *n;
        prompt().error(error);
        return std::nullopt;
    }
    try {
        if (compatible30) {
            for (const std::string &n : client.database(db.toStdString()).collectionNames()) names << QString::fromStdString(n);
            return names;
        }
        mongo::MongoCollection ns = client.database(db.toStdString()).collection("system.namespaces");
        bson_t empty = BSON_INITIALIZER;
        mongo::MongoCursor cur = ns.find(&empty);
        while (const bson_t *doc = cur.next()) {
            bson_iter_t it;
            if (!bson_iter_init(&it, doc) || !bson_iter_next(&it)) continue;
            const QString n = bsonValueCellText(BsonValue(*bson_iter_value(&it)));
            if (n.contains(QLatin1String("system.indexes")) || n.contains(QLatin1String(".$"))) continue;
            if (n.contains(QLatin1String("not authorized"), Qt::CaseInsensitive)) {
                prompt().error(QStringLiteral("The user is not authorized to query this database."));
                break;
            }
            QString name = n;
            const int at = name.indexOf(db + QLatin1Char('.'), 0, Qt::CaseInsensitive);
            if (at >= 0) name.remove(at, db.size() + 1);
            names << name;
        }
    } catch (const std::exception &e) {
        prompt().error(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    return names;
}

} // namespace kelvara
