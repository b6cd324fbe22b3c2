#pragma once
// Shared by the windows' picture tools: a throw-away user folder and
// saving a window's picture once it has painted.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>

namespace kelvara::tools {

// Settings and data go to a temporary folder, never the user's own.
inline void useTemporaryUserDirs(const QTemporaryDir &home)
{
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
}

inline void savePicture(QWidget *w, const QString &path)
{
    QApplication::processEvents();
    QTest::qWait(100);
    w->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace kelvara::tools
