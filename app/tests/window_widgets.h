#pragma once
// Finding a window's controls by object name and reading them, as the window
// suites of every kind do.
#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kelvara::testing {

// The push button of that object name inside w; nullptr when none.
inline QPushButton *button(QWidget *w, const char *name) { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }

// The texts of the box's entries, in their order.
inline QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

} // namespace kelvara::testing
