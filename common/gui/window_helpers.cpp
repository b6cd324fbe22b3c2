#include "common/gui/window_helpers.h"

#include "common/gui/cell_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QPrinter>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextDocument>
#include <QWidget>

namespace kelvara::gui {

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void clearButtonCaptions(QWidget *window)
{
    if (!window) return;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        if (b->icon().isNull()) continue;
        if (b->toolTip().isEmpty()) b->setToolTip(b->text());
        b->setText(QString());
    }
}

bool keepNonBlankText(QTableWidgetItem *item)
{
    // The last text taken is kept beside the shown one, so a blank edit can be undone.
    constexpr int kTakenText = Qt::UserRole + 1;
    const QSignalBlocker block(item->tableWidget());
    const bool blank = item->text().trimmed().isEmpty();
    if (blank) item->setText(item->data(kTakenText).toString());
    else item->setData(kTakenText, item->text());
    return !blank;
}

namespace {

QString scalarText(const Json &j)
{
    if (j.is_string()) return QString::fromStdString(j.get<std::string>());
    if (j.is_null()) return {};
    return QString::fromStdString(j.dump());
}

} // namespace

QString getHostPortText(const QString &connConfig)
{
    Json cfg;
    if (!parseJsonObjectOrList(connConfig, &cfg) || !cfg.is_object()) return {};
    QString text = scalarText(cfg.value("host", Json()));
    if (cfg.contains("port")) text += QLatin1Char(':') + scalarText(cfg["port"]);
    return QStringLiteral(" (") + text + QLatin1Char(')');
}

void printPlainText(const QString &text, QPrinter *printer)
{
    QTextDocument doc;
    doc.setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    doc.setPlainText(text);
    doc.print(printer);
}

} // namespace kelvara::gui
