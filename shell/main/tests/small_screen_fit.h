#pragma once
// Whether a child window fits the smallest screens the application is made
// for: 1280 x 800 with the navigation pane open, 1024 x 768 with it collapsed.
// Every page of the window counts, shown or not (a hidden page's minimum
// width widens the whole window once it is opened).
#include "shell/main/main_window.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QToolButton>

namespace kelvara::test {

// What does not fit, one line each; empty when the window fits both screens.
inline QStringList smallScreenMisfits(MainWindow &main, QMdiSubWindow *sub)
{
    QStringList misfits;
    const QRect kept = main.geometry();
    auto *collapse = main.findChild<QToolButton *>(QStringLiteral("bCollapse"));
    if (!collapse) return {QStringLiteral("no navigation pane button")};
    sub->showMaximized();
    auto check = [&](QSize screen, const QString &how) {
        main.setGeometry(QRect(QPoint(0, 0), screen));
        QApplication::processEvents();
        const QString where = QStringLiteral("%1x%2 %3: ").arg(screen.width()).arg(screen.height()).arg(how);
        if (main.minimumSizeHint().width() > screen.width())
            misfits << where + QStringLiteral("main window minimum width %1").arg(main.minimumSizeHint().width());
        const QSize room = main.mdiArea()->viewport()->size();
        const QSize need = sub->widget()->minimumSizeHint();
        if (need.width() > room.width() || need.height() > room.height())
            misfits << where + QStringLiteral("window minimum %1x%2, child area %3x%4")
                                   .arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
        if (main.mdiArea()->horizontalScrollBar()->isVisible() || main.mdiArea()->verticalScrollBar()->isVisible())
            misfits << where + QStringLiteral("the child area scrolls");
    };
    check({1280, 800}, QStringLiteral("pane open"));
    QTest::mouseClick(collapse, Qt::LeftButton);
    check({1024, 768}, QStringLiteral("pane collapsed"));
    QTest::mouseClick(collapse, Qt::LeftButton);
    main.setGeometry(kept);
    QApplication::processEvents();
    return misfits;
}

} // namespace kelvara::test
