#include "common/gui/desktop_open.h"

#include <QDesktopServices>
#include <QUrl>

namespace kelvara::gui {

std::function<bool(const QString &)> &desktopOpener()
{
    static std::function<bool(const QString &)> opener = [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

} // namespace kelvara::gui
