#include "common/gui/desktop_open.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace kelvara::gui {

namespace {

// Whether the desktop has a program for the file, asked the way xdg-open
// finds one; a desktop that cannot be asked is left to try.
bool desktopHasProgramFor(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) return true;
    QProcess p;
    p.start(query, {QStringLiteral("query"), QStringLiteral("default"), QMimeDatabase().mimeTypeForFile(path).name()});
    if (!p.waitForFinished(5000)) return true;
    return !p.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

std::function<bool(const QString &)> &desktopOpener()
{
    static std::function<bool(const QString &)> opener = [](const QString &path) {
        return desktopHasProgramFor(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

} // namespace kelvara::gui
