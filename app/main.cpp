/*
 * Sets up the Qt application, then a prompt, a crash handler and one main window, and returns the
 * event loop's exit code. The connectors, a window kind for each of five database types and the
 * transfer command are registered on that window before it is shown. The objects are locals of
 * main, destroyed in reverse order after the loop ends.
 */
#include "common/core/settings.h"
#include "common/gui/widget_prompt.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "documentstores/couchdb/couchdb_view.h"
#include "mongodb/browser/mongodb_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/application.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "transfer/window/transfer_window.h"
#include "widecolumn/cassandra/cassandra_view.h"
#include "widecolumn/hbase/hbase_view.h"

int main(int argc, char **argv)
{
    kelvara::Application app(argc, argv);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setOrganizationName(QStringLiteral("OrbelinSoftware"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvara"));

    kelvara::gui::WidgetPrompt prompt;
    kelvara::setPrompt(&prompt);
    const QString dataDir = kelvara::getAppDataDir();
    // The path is joined without a separator, so dataDir has to end in one.
    kelvara::Application::installCrashHandler(dataDir + QStringLiteral("logs/crash.log"));

    using kelvara::DatabaseType;
    kelvara::MainWindow window;
    kelvara::registerConnectors(window);
    kelvara::registerObjectWindow(window, DatabaseType::MongoDB, kelvara::mongoDBWindowKind());
    kelvara::registerObjectWindow(window, DatabaseType::Cassandra, kelvara::cassandraWindowKind());
    kelvara::registerObjectWindow(window, DatabaseType::HBase, kelvara::hbaseWindowKind());
    kelvara::registerObjectWindow(window, DatabaseType::CouchDB, kelvara::couchDBWindowKind());
    kelvara::registerCommand(window, QStringLiteral("actDataTransfer"), [&window] { kelvara::openTransferWindow(window); });
    kelvara::registerObjectWindow(window, DatabaseType::Couchbase, kelvara::couchbaseWindowKind());
    const QStringList args = QCoreApplication::arguments();
    // "debug" counts in any letter case, but only as the first argument; the size check keeps
    // at(1) inside the list.
    kelvara::Application::setDebugLog(dataDir + QStringLiteral("data/debug.log"),
                                      args.size() > 1 && args.at(1).toLower() == QLatin1String("debug"));
    QApplication::restoreOverrideCursor();
    window.show();
    const int rc = app.exec();
    // The prompt is a local, so the pointer to it is withdrawn before it goes out of scope.
    kelvara::setPrompt(nullptr);
    return rc;
}
