#include "documentstores/couchdb/couchdb_admin.h"

#include "common/core/prompt.h"
#include "common/gui/window_helpers.h"
#include "common/http/couchdb_rest.h"
#include "common/http/rest.h"

#include <QThread>

namespace kelvara {

namespace {
const QString kJson = QStringLiteral("application/json");
} // namespace

QString CouchDBAdmin::request(const std::function<QString()> &send)
{
    gui::WaitCursor wait;
    QString reply;
    runCall(run_, [&] { reply = send(); });
    return reply;
}

bool CouchDBAdmin::check(const QString &database)
{
    QString error, serverError;
    bool ok = false;
    {
        gui::WaitCursor wait;
        runCall(run_, [&] { ok = checkCouchDB(client_, database, error, false, &serverError); });
    }
    if (ok)
        return true;
    if (!serverError.isEmpty())
        prompt().error(serverError);
    prompt().error(QStringLiteral("Error for the database ") + database + QStringLiteral(": ") + error);
    return false;
}

bool CouchDBAdmin::compactionRunning(const QString &database)
{
    gui::WaitCursor wait;
    QString running;
    runCall(run_, [&] { running = getCouchDBInfoValue(client_, database.trimmed(), QStringLiteral("compact_running")); });
    return running == QLatin1String("true");
}

bool CouchDBAdmin::createDatabase(const QString &typedName, const QStringList &listed)
{
    const QString name = typedName.trimmed();
    if (name.isEmpty()) {
        prompt().error(QStringLiteral("Database name is not specified."));
        return false;
    }
    for (const QString &l : listed)
        if (l.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            prompt().error(QStringLiteral("Database already exists."));
            return false;
        }
    const QString reply = request([&] { return restPut(client_, restPath({name}), {}, kJson); });
    if (const QString error = getRestError(reply); !error.isEmpty()) {
        prompt().error(QStringLiteral("Database creation failed: ") + error);
        return false;
    }
    prompt().information(QStringLiteral("CouchDB database ") + name + QStringLiteral(" has been created."));
    return true;
}

bool CouchDBAdmin::dropDatabase(const QString &database)
{
    const QString db = database.trimmed();
    if (db.isEmpty())
        return false;
    if (prompt().question(QStringLiteral("Are you sure to drop the database ") + database + QStringLiteral(" ?")) !=
        Answer::Yes)
        return false;
    if (!check(db))
        return false;
    const QString reply = request([&] { return restDelete(client_, restPath({db})); });
    if (const QString error = getRestError(reply); !error.isEmpty()) {
        prompt().error(QStringLiteral("Database deletion operation failed: ") + error);
        return false;
    }
    prompt().information(QStringLiteral("Database has been successfully dropped."));
    return true;
}

bool CouchDBAdmin::clearDatabase(const QString &database)
{
    const QString db = database.trimmed();
    if (database.isEmpty() || db.isEmpty())
        return false;
    if (!check(db))
        return false;
    if (compactionRunning(db)) {
        prompt().error(QStringLiteral("Unable to clear database. Compact operation is running."));
        return false;
    }
    if (prompt().question(QStringLiteral("Are you sure to remove all documents from the database ") + database +
                          QStringLiteral(" ? Note that the database will be completely recreated and all data will "
                                         "be lost.")) != Answer::Yes)
        return false;
    // Its members and admins live in the database and go with it: they are
    // read first and written back to the new one.
    const QString securityPath = restPath({db, QStringLiteral("_security")});
    const QString security = request([&] { return restGet(client_, securityPath); });
    {
        Json object;
        QString why = getRestError(security);
        if (why.isEmpty() && (!readReplyJson(security, restRequestText(HttpMethod::Get, securityPath), object, &why) ||
                              !object.is_object()))
            why = why.isEmpty() ? QStringLiteral("the reply is no JSON object: ") + security : why;
        if (!why.isEmpty()) {
            prompt().error(QStringLiteral("Unable to read the security object of the database ") + database +
                           QStringLiteral(": ") + why + QStringLiteral("\nThe database ") + database +
                           QStringLiteral(" has been left as it was."));
            return false;
        }
    }
    const QString restoreHint = QStringLiteral("\nIts security object (members and admins) was:\n") + security +
                                QStringLiteral("\nWrite it to /") + db + QStringLiteral("/_security to restore them.");
    const QString deleted = request([&] { return restDelete(client_, restPath({db})); });
    if (const QString error = getRestError(deleted); !error.isEmpty()) {
        prompt().error(QStringLiteral("Database deletion operation failed: ") + error +
                       QStringLiteral("\nThe database ") + database + QStringLiteral(" has been left as it was."));
        return false;
    }
    // A server may still be letting go of the old database for a moment.
    QString error;
    for (int attempt = 1; attempt <= kRecreateAttempts; ++attempt) {
        error = getRestError(request([&] {
            if (attempt > 1)
                QThread::msleep(200 * (attempt - 1));
            return restPut(client_, restPath({db}), {}, kJson);
        }));
        if (error.isEmpty())
            break;
    }
    if (!error.isEmpty()) {
        prompt().error(QStringLiteral("Database creation failed: ") + error + QStringLiteral("\nThe database ") +
                       database +
                       QStringLiteral(" has been deleted with all its documents and could not be created again, so "
                                      "it no longer exists. Create it again with \"Create Database\" under the same "
                                      "name.") +
                       restoreHint);
        return false;
    }
    // Written back as it was read, byte for byte.
    const QString restored = request([&] { return restPut(client_, securityPath, security.toUtf8(), kJson); });
    if (const QString failed = getRestError(restored); !failed.isEmpty()) {
        // The database stands, empty, but without the access its users had.
        prompt().error(QStringLiteral("Database ") + database +
                       QStringLiteral(" has been cleared, but its security object could not be written back: ") +
                       failed + restoreHint);
        return true;
    }
    prompt().information(QStringLiteral("Database ") + database + QStringLiteral(" has been successfully cleared."));
    return true;
}

bool CouchDBAdmin::compactDatabase(const QString &database)
{
    const QString db = database.trimmed();
    if (db.isEmpty())
        return false;
    if (!check(db))
        return false;
    if (compactionRunning(db)) {
        prompt().error(QStringLiteral("Compact operation is already running."));
        return false;
    }
    if (prompt().question(QStringLiteral("Are you sure to compact the current database?")) != Answer::Yes)
        return false;
    const QString reply = request([&] { return restPost(client_, restPath({db, QStringLiteral("_compact")}), {}, kJson); });
    if (const QString error = getRestError(reply); !error.isEmpty()) {
        prompt().error(QStringLiteral("Database compact operation failed: ") + error);
        return false;
    }
    prompt().information(QStringLiteral("Compact request has been sent to the database \"") + database +
                         QLatin1Char('"'));
    return true;
}

} // namespace kelvara
