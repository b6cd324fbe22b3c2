#include "common/gui/window_helpers.h"

#include "common/gui/cell_text.h"

#include <QAbstractButton>
#include <QApplication>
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

} // namespace kelvara::gui
