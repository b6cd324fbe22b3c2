#include "common/gui/widget_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kelvara::gui {

QWidget *WidgetPrompt::owner() const { return parent_ ? parent_ : QApplication::activeWindow(); }

void WidgetPrompt::error(const QString &text) { QMessageBox::critical(owner(), QObject::tr("Error"), text); }

void WidgetPrompt::warning(const QString &text) { QMessageBox::warning(owner(), QObject::tr("Warning"), text); }

void WidgetPrompt::information(const QString &text)
{
    QMessageBox::information(owner(), QObject::tr("Information"), text);
}

Answer WidgetPrompt::question(const QString &text, QuestionButtons buttons)
{
    QMessageBox::StandardButtons b = QMessageBox::Yes | QMessageBox::No;
    if (buttons == QuestionButtons::YesNoCancel) b |= QMessageBox::Cancel;
    if (buttons == QuestionButtons::OkCancel) b = QMessageBox::Ok | QMessageBox::Cancel;
    switch (QMessageBox::question(owner(), QObject::tr("Confirm"), text, b)) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Ok: return Answer::Ok;
    default: return Answer::Cancel;
    }
}

QString WidgetPrompt::qtFilter(const QString &filter)
{
    if (!filter.contains(QLatin1Char('|'))) return filter;
    // Windows-style pairs: description|pattern|description|pattern.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        const QString pattern = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        out << (desc.contains(QLatin1Char('(')) ? desc : desc + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

std::optional<QString> WidgetPrompt::openFileName(const QString &caption, const QString &filter, const QString &dir)
{
    const QString f = QFileDialog::getOpenFileName(owner(), caption, dir, qtFilter(filter));
    if (f.isEmpty()) return std::nullopt;
    return f;
}

std::optional<QString> WidgetPrompt::openExecutableName(const QString &caption, const QString &filter, const QString &dir)
{
    // Qt's own dialog: the platform's may not offer hidden folders, and npm puts programs in node_modules/.bin.
    QFileDialog d(owner(), caption, dir, qtFilter(filter));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setFilter(QDir::AllEntries | QDir::AllDirs | QDir::Hidden | QDir::NoDot);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().first();
}

std::optional<QStringList> WidgetPrompt::openFileNames(const QString &caption, const QString &filter,
                                                      const QString &dir)
{
    const QStringList files = QFileDialog::getOpenFileNames(owner(), caption, dir, qtFilter(filter));
    if (files.isEmpty()) return std::nullopt;
    return files;
}

std::optional<QString> WidgetPrompt::saveFileName(const QString &caption, const QString &filter,
                                                  const QString &suggested)
{
    const QString f = QFileDialog::getSaveFileName(owner(), caption, suggested, qtFilter(filter));
    if (f.isEmpty()) return std::nullopt;
    return f;
}

std::optional<QString> WidgetPrompt::inputText(const QString &caption, const QString &label, const QString &initial)
{
    bool ok = false;
    const QString t = QInputDialog::getText(owner(), caption, label, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return t;
}

} // namespace kelvara::gui
