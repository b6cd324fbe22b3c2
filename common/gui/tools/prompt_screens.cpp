// Shows the message boxes of the application's prompt, and the same boxes as
// plain Qt shows them, and saves a picture of the whole screen with each
// (window title bars included) into the folder given as the first argument.
// Run under xvfb-run with a window manager, so a person can look at them.
#include "common/gui/widget_prompt.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace kelvara;

namespace {

// Saves the screen once the next box has shown, then closes the box.
void pictureOfNextBox(const QString &path)
{
    QTimer::singleShot(800, [path] {
        QWidget *box = QApplication::activeModalWidget();
        QApplication::primaryScreen()->grabWindow(0).save(path);
        std::printf("%s\n", qPrintable(path));
        if (auto *b = qobject_cast<QMessageBox *>(box)) b->done(QMessageBox::Ok);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvara"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    gui::WidgetPrompt prompt;
    const struct {
        const char *name;
        std::function<void()> show;
    } boxes[] = {
        {"information-plain", [] { QMessageBox::information(nullptr, QStringLiteral("Information"), QStringLiteral("Done.")); }},
        {"information", [&] { prompt.information(QStringLiteral("Done.")); }},
        {"question-plain", [] { QMessageBox::question(nullptr, QStringLiteral("Confirm"), QStringLiteral("Are you sure?")); }},
        {"question", [&] { prompt.question(QStringLiteral("Are you sure?")); }},
    };
    for (const auto &b : boxes) {
        pictureOfNextBox(out + QStringLiteral("/box-") + QString::fromLatin1(b.name) + QStringLiteral(".png"));
        b.show();
    }
    return 0;
}
