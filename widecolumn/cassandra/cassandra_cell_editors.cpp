#include "widecolumn/cassandra/cassandra_cell_editors.h"

#include "common/cassandra/cql_values.h"
#include "common/core/json_cell.h"
#include "widecolumn/cassandra/cassandra_loader.h"

#include <QDateTimeEdit>
#include <QLocale>
#include <QRegularExpression>

namespace kelvara {

namespace {

// The editor's range: what QDateTimeEdit can show.
const QDateTime kFirst(QDate(100, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kLast(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);

class TimestampEditor : public QDateTimeEdit {
public:
    using QDateTimeEdit::QDateTimeEdit;
    QDateTime shown;      // the instant the cell showed when the editor opened
    bool touched = false; // the user set another instant
};

// The instant a cell shows; nothing for an empty cell, false for text that is no instant the editor can hold.
bool cellInstant(const QVariant &cell, std::optional<QDateTime> &out)
{
    out.reset();
    if (!cell.isValid() || isNullCell(cell) || cellText(cell).trimmed().isEmpty()) return true;
    QDateTime dt;
    if (!parseCqlDateTime(cellText(cell), dt) || dt < kFirst || dt > kLast) return false;
    out = dt;
    return true;
}

} // namespace

QString cassTimestampEditFormat()
{
    QString date = QLocale().dateFormat(QLocale::ShortFormat);
    if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    QString time = QLocale().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    time.replace(zone, QStringLiteral(" "));
    time = time.trimmed();
    if (!time.contains(QLatin1String("ss"))) time = QStringLiteral("HH:mm:ss");
    time.replace(QLatin1String("ss"), QLatin1String("ss.zzz"));
    return date + QLatin1Char(' ') + time;
}

CassandraCellDelegate::CassandraCellDelegate(gui::DataGrid *grid) : gui::GridDelegate(grid), grid_(grid) {}

bool CassandraCellDelegate::isTimestamp(const QModelIndex &idx) const
{
    const gui::GridModel *m = grid_->gridModel();
    if (!idx.isValid() || idx.column() >= m->columnCount()) return false;
    return cassColumnType(*m, m->columnOfView(idx.column())).compare(QLatin1String("timestamp"), Qt::CaseInsensitive) == 0;
}

QWidget *CassandraCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &opt, const QModelIndex &idx) const
{
    std::optional<QDateTime> instant;
    // A value the date editor cannot hold is edited as text.
    if (!isTimestamp(idx) || !cellInstant(idx.data(Qt::EditRole), instant)) return gui::GridDelegate::createEditor(parent, opt, idx);
    auto *e = new TimestampEditor(parent);
    e->setObjectName(QStringLiteral("timestampEditor"));
    e->setTimeSpec(Qt::UTC);
    e->setDateTimeRange(kFirst, kLast);
    e->setDisplayFormat(cassTimestampEditFormat());
    e->setCalendarPopup(true);
    e->setFrame(false);
    // A change is a change at once: the row is marked while the value is still in the editor.
    connect(e, &QDateTimeEdit::dateTimeChanged, this, [this, e, at = QPersistentModelIndex(idx)](const QDateTime &now) {
        // Return re-announces the instant shown: that is no change.
        if (now == e->shown) return;
        e->touched = true;
        gui::GridModel *m = grid_->gridModel();
        if (!m->trackEdits() || !at.isValid() || at.row() >= m->rowCount()) return;
        m->markChanged(m->rowOfView(at.row()));
    });
    return e;
}

void CassandraCellDelegate::setEditorData(QWidget *editor, const QModelIndex &idx) const
{
    auto *e = dynamic_cast<TimestampEditor *>(editor);
    if (!e) {
        gui::GridDelegate::setEditorData(editor, idx);
        return;
    }
    std::optional<QDateTime> instant;
    cellInstant(idx.data(Qt::EditRole), instant);
    const QSignalBlocker quiet(e);
    e->setDateTime(instant.value_or(QDateTime(QDateTime::currentDateTimeUtc().date(), QTime(0, 0), Qt::UTC)));
    e->shown = e->dateTime();
    e->touched = false;
}

void CassandraCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &idx) const
{
    auto *e = dynamic_cast<TimestampEditor *>(editor);
    if (!e) {
        gui::GridDelegate::setModelData(editor, model, idx);
        return;
    }
    if (!e->touched) return;
    model->setData(idx, cqlDateTimeText(e->dateTime()), Qt::EditRole);
    if (grid_->gridModel()->trackEdits()) emit grid_->changesPending();
}

} // namespace kelvara
