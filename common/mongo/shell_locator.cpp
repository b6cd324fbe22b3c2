/*
 * Finds the mongo shell's executable and remembers it in the settings. resolveMongoShell tries the
 * configured path first, then findMongoShell with the default folders and the PATH, and saves what
 * it finds. ensureMongoShell adds the last resort of asking the user, and saves the choice only
 * once it proves to be an executable file. The search folders can be replaced through one static
 * optional shared by the whole process.
 */
#include "common/mongo/shell_locator.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/mongo/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kelvara::mongo {

namespace {

QString shellName() { return QString::fromLatin1(kMongoShellName); }

std::optional<QStringList> &searchFoldersOverride()
{
    static std::optional<QStringList> folders;
    return folders;
}

} // namespace

QString findMongoShell(const QStringList &startFolders)
{
    const QString relative = QStringLiteral("node_modules/.bin/") + shellName();
    for (const QString &start : startFolders) {
        if (start.isEmpty()) continue;
        // Made absolute so that the climb below passes through the real parent folders of a
        // relative start.
        QDir dir(QFileInfo(start).absoluteFilePath());
        for (;;) {
            const QString candidate = dir.filePath(relative);
            if (isExecutableFile(candidate)) return QFileInfo(candidate).absoluteFilePath();
            // cdUp fails at the root, which ends the climb. From /opt/a/b the folders tried are
            // /opt/a/b, /opt/a, /opt and /.
            if (!dir.cdUp()) break;
        }
    }
    return QStandardPaths::findExecutable(shellName());
}

void setMongoShellSearchFolders(const std::optional<QStringList> &folders) { searchFoldersOverride() = folders; }

QStringList mongoShellSearchFolders()
{
    // An override with an empty list still counts and leaves only the PATH to search; an unset
    // optional means the default folders.
    if (searchFoldersOverride()) return *searchFoldersOverride();
    QStringList folders;
    // applicationDirPath needs an application object to work from.
    if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
#ifdef KELVARA_SOURCE_TREE
    folders << QStringLiteral(KELVARA_SOURCE_TREE);
#endif
    return folders;
}

QString resolveMongoShell()
{
    const QString configured = settings().mongoDBshellExe.trimmed();
    if (!configured.isEmpty() && isExecutableFile(configured)) return configured;
    // Nothing set, or a shell that is gone (a moved or removed installation): look where it is installed.
    const QString found = findMongoShell(mongoShellSearchFolders());
    // When nothing is found the configured path stays as it was, even if its file is gone for now.
    if (!found.isEmpty()) {
        settings().mongoDBshellExe = found;
        saveSettings();
    }
    return found;
}

QString missingMongoShellText()
{
    return QStringLiteral("The MongoDB shell %1 is missing: it is neither in node_modules/.bin beside Kelvara nor on the PATH. "
                          "You must specify MongoDB shell executable file %1")
        .arg(shellName());
}

std::optional<QString> ensureMongoShell(const QString &cancelText)
{
    const QString found = resolveMongoShell();
    if (!found.isEmpty()) return found;
    prompt().information(QStringLiteral("Please specify MongoDB shell executable file ") + shellName());
    const std::optional<QString> chosen =
        prompt().openExecutableName(QStringLiteral("Find MongoDB Shell Executable"),
                                    QStringLiteral("Mongo Shell Executable|") + shellName() + QStringLiteral(";mongo"));
    // A cancelled dialog and an empty name are treated alike: one error message, and the settings
    // stay untouched.
    if (!chosen || chosen->isEmpty()) {
        prompt().error(cancelText.isEmpty() ? missingMongoShellText() : cancelText);
        return std::nullopt;
    }
    if (!isExecutableFile(*chosen)) {
        prompt().error(QStringLiteral("The file ") + *chosen + QStringLiteral(" is not an executable MongoDB shell."));
        return std::nullopt;
    }
    settings().mongoDBshellExe = *chosen;
    saveSettings();
    return *chosen;
}

} // namespace kelvara::mongo
