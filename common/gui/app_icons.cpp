#include "common/gui/app_icons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <map>

namespace kelvara::gui {

namespace {

QColor kindColour(const QString &typeName)
{
    static const std::map<QString, QColor> colours = {
        {QStringLiteral("MongoDB"), QColor(46, 139, 87)},    {QStringLiteral("Cassandra"), QColor(30, 110, 180)},
        {QStringLiteral("HBase"), QColor(190, 60, 50)},      {QStringLiteral("CouchDB"), QColor(200, 70, 40)},
        {QStringLiteral("Couchbase"), QColor(220, 40, 60)},
    };
    const auto it = colours.find(typeName);
    return it != colours.end() ? it->second : QColor(110, 110, 110);
}

// A database cylinder in one colour, drawn at a few sizes so it stays sharp.
QIcon cylinder(const QColor &colour)
{
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = size * 0.75, x = (size - w) / 2, top = size * 0.12, h = size * 0.76, cap = size * 0.22;
        QPainterPath body;
        body.moveTo(x, top + cap / 2);
        body.lineTo(x, top + h - cap / 2);
        body.arcTo(QRectF(x, top + h - cap, w, cap), 180, 180);
        body.lineTo(x + w, top + cap / 2);
        body.arcTo(QRectF(x, top, w, cap), 0, -180);
        p.setPen(QPen(colour.darker(140), 1));
        p.setBrush(colour);
        p.drawPath(body);
        p.setBrush(colour.lighter(140));
        p.drawEllipse(QRectF(x, top, w, cap));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// Each window shows dozens of these; the style reads them from image files, so
// they are read once per style.
QIcon styleIcon(QStyle::StandardPixmap sp)
{
    static QPointer<QStyle> style;
    static QHash<int, QIcon> icons;
    if (style != QApplication::style()) {
        style = QApplication::style();
        icons.clear();
    }
    auto it = icons.find(int(sp));
    if (it == icons.end()) it = icons.insert(int(sp), style->standardIcon(sp));
    return *it;
}

} // namespace

QIcon databaseKindIcon(const QString &typeName)
{
    // Every window and tree node of a kind shows the same drawing: it is drawn once.
    static QHash<QString, QIcon> drawn;
    static const bool cleared = [] {
        qAddPostRoutine([] { drawn.clear(); });
        return true;
    }();
    Q_UNUSED(cleared);
    auto it = drawn.find(typeName);
    if (it == drawn.end()) it = drawn.insert(typeName, cylinder(kindColour(typeName)));
    return *it;
}

QIcon treeNodeIcon(int level, const QString &nodeKind, const QString &typeName)
{
    if (level == 0) return databaseKindIcon(typeName);
    if (nodeKind == QLatin1String("GridFS")) return styleIcon(QStyle::SP_DirIcon);
    if (nodeKind == QLatin1String("GridFSFile")) return styleIcon(QStyle::SP_FileIcon);
    if (nodeKind == QLatin1String("Database") || nodeKind == QLatin1String("KeySpace")) return cylinder(QColor(150, 150, 150));
    return styleIcon(QStyle::SP_FileDialogDetailedView);
}

QIcon commandIcon(Command c)
{
    switch (c) {
    case Command::Add: return styleIcon(QStyle::SP_FileDialogNewFolder);
    case Command::Delete: return styleIcon(QStyle::SP_TrashIcon);
    case Command::Post: return styleIcon(QStyle::SP_DialogApplyButton);
    case Command::Clear: return styleIcon(QStyle::SP_LineEditClearButton);
    case Command::Undo: return styleIcon(QStyle::SP_DialogResetButton);
    case Command::AddAttribute: return styleIcon(QStyle::SP_FileDialogListView);
    case Command::AddJson: return styleIcon(QStyle::SP_FileDialogContentsView);
    case Command::First: return styleIcon(QStyle::SP_MediaSkipBackward);
    case Command::PreviousPage: return styleIcon(QStyle::SP_MediaSeekBackward);
    case Command::NextPage: return styleIcon(QStyle::SP_MediaSeekForward);
    case Command::Last: return styleIcon(QStyle::SP_MediaSkipForward);
    case Command::Copy: return styleIcon(QStyle::SP_FileLinkIcon);
    case Command::CopyAll: return styleIcon(QStyle::SP_DirLinkIcon);
    case Command::Print: return styleIcon(QStyle::SP_ComputerIcon);
    case Command::Preview: return styleIcon(QStyle::SP_FileDialogInfoView);
    case Command::Export: return styleIcon(QStyle::SP_DialogSaveButton);
    case Command::Json: return styleIcon(QStyle::SP_FileDialogContentsView);
    case Command::Refresh: return styleIcon(QStyle::SP_BrowserReload);
    case Command::Run: return styleIcon(QStyle::SP_MediaPlay);
    case Command::SaveQuery: return styleIcon(QStyle::SP_DialogSaveButton);
    case Command::LoadQuery: return styleIcon(QStyle::SP_DialogOpenButton);
    case Command::Templates: return styleIcon(QStyle::SP_FileDialogListView);
    case Command::AddTemplate: return styleIcon(QStyle::SP_FileDialogNewFolder);
    case Command::Convert: return styleIcon(QStyle::SP_ArrowRight);
    case Command::Format: return styleIcon(QStyle::SP_FileDialogDetailedView);
    }
    return {};
}

} // namespace kelvara::gui
