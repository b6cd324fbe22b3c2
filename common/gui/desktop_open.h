#pragma once
// Opens a file with the program the desktop has for it (a PDF viewer, an
// image viewer, ...).  Tests replace the opener to see what would be opened.
#include <QString>
#include <functional>

namespace kelvara::gui {

// The opener in force.  The default one is false, opening nothing, when the
// desktop has no program for the file's type (or no way to start one).
std::function<bool(const QString &path)> &desktopOpener();
inline bool openWithDesktop(const QString &path) { return desktopOpener()(path); }

} // namespace kelvara::gui
