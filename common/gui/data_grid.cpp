#include "common/gui/data_grid.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/cell_text.h"
#include "common/gui/picture_cells.h"

#include <QApplication>
#include <QCursor>
#include <QCheckBox>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QToolButton>

#include <array>

namespace kelvara::gui {

namespace {

const QColor kOddRow(200, 205, 210);
const QColor kFocusedCell(173, 198, 230);

// A text field with a button that opens the cell popup; binary cells show the button alone.
class CellEditor : public QWidget {
public:
    CellEditor(QWidget *parent, bool buttonOnly, DataGrid *grid) : QWidget(parent)
    {
        auto *lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        lay->addWidget(edit, 1);
        auto *button = new QToolButton(this);
        button->setText(QStringLiteral("…"));
        button->setToolTip(QObject::tr("Open the cell popup"));
        button->setFocusPolicy(Qt::NoFocus);
        lay->addWidget(button);
        if (buttonOnly) {
            edit->setVisible(false);
            lay->insertStretch(0, 1);
        }
        setFocusProxy(edit);
        QObject::connect(button, &QToolButton::clicked, grid, [grid] { grid->openCellPopup(); });
        this->buttonOnly = buttonOnly;
    }
    QLineEdit *edit;
    bool buttonOnly;
};

// The editor of a True/False column: a check box that writes at once.
class BoolEditor : public QCheckBox {
public:
    explicit BoolEditor(QWidget *parent) : QCheckBox(parent)
    {
        setAutoFillBackground(true);
        connect(this, &QCheckBox::toggled, this, [this](bool on) { setText(on ? QStringLiteral("True") : QStringLiteral("False")); });
        connect(this, &QCheckBox::clicked, this, [this] { touched = true; });
    }
    bool touched = false; // only a click writes: opening the editor on a null cell changes nothing
};

bool isTrueText(const QString &text) { return text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

void drawIcon(QPainter *p, const QRect &cell, CellIcon icon)
{
    const QRect r(cell.left() + cell.width() / 2 - 12, cell.center().y() - 8, 24, 16);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    QColor fill, ink;
    QString label;
    switch (icon) {
    case CellIcon::Json: fill = QColor(222, 235, 252); ink = QColor(30, 80, 160); label = QStringLiteral("{ }"); break;
    case CellIcon::Binary: fill = QColor(235, 235, 235); ink = QColor(70, 70, 70); label = QStringLiteral("01"); break;
    case CellIcon::Picture: fill = QColor(225, 245, 225); ink = QColor(30, 120, 50); break;
    case CellIcon::None: p->restore(); return;
    }
    p->fillPath(path, fill);
    p->setPen(ink);
    p->drawPath(path);
    if (icon == CellIcon::Picture) {
        // A hill and a sun.
        QPainterPath hill;
        hill.moveTo(r.left() + 3, r.bottom() - 3);
        hill.lineTo(r.left() + 10, r.top() + 6);
        hill.lineTo(r.left() + 15, r.bottom() - 6);
        hill.lineTo(r.left() + 18, r.top() + 9);
        hill.lineTo(r.right() - 3, r.bottom() - 3);
        hill.closeSubpath();
        p->fillPath(hill, ink);
        p->setBrush(QColor(230, 170, 30));
        p->setPen(Qt::NoPen);
        p->drawEllipse(QPointF(r.right() - 6, r.top() + 5), 2.5, 2.5);
    } else {
        QFont f = p->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 0.8);
        p->setFont(f);
        p->drawText(r, Qt::AlignCenter, label);
    }
    p->restore();
}

// A header that keeps each section's measured size while its font and style
// stay: the view lays itself out again after every load and the header would
// measure every caption or row number's text for it (the view may ask before
// the header hears of a change, so they are compared, not waited for).
//
// After a reset (a refresh) it repaints only when its sections look different
// from before: the rows read again under the same captions and row numbers
// leave it as it is.
class MeasuredHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

    // Before the model is reset: what the header shows, laid out as it is.
    void noteShownSections()
    {
        shownBefore_.reset();
        if (!isVisible() || !updatesEnabled() || !viewport()->updatesEnabled()) return;
        executeDelayedItemsLayout();
        shownBefore_ = shownSections();
    }
    bool noted() const { return shownBefore_.has_value(); }
    // The grid no longer holds the viewport: a repaint found due meanwhile is asked for.
    void holdEnded()
    {
        if (std::exchange(repaintDue_, false)) viewport()->update();
    }

protected:
    // As the header lays out (QHeaderView::doItemsLayout), but repainting
    // nothing when its sections look as they did before the reset.
    void doItemsLayout() override
    {
        std::optional<ShownSections> before = std::exchange(shownBefore_, std::nullopt);
        if (!before || !isVisible()) {
            QHeaderView::doItemsLayout();
            return;
        }
        initializeSections();
        updateGeometries();
        // A section under the mouse may have been painted as hovered.
        if (!before->hovered && shownSections() == *before) return;
        // Laid out while the grid holds the viewport through a reset (a slot
        // of the reset asked for the layout), the repaint is asked for once
        // the hold ends: asked for now, it would be dropped.
        if (viewport()->updatesEnabled()) viewport()->update();
        else repaintDue_ = true;
    }
    bool viewportEvent(QEvent *e) override
    {
        // What was noted is not what the viewport shows any more.
        if (e->type() == QEvent::Paint || e->type() == QEvent::Hide) shownBefore_.reset();
        return QHeaderView::viewportEvent(e);
    }

    QSize sectionSizeFromContents(int section) const override
    {
        const QAbstractItemModel *m = model();
        if (!m || m->headerData(section, orientation(), Qt::SizeHintRole).isValid() ||
            m->headerData(section, orientation(), Qt::FontRole).isValid() ||
            m->headerData(section, orientation(), Qt::DecorationRole).isValid())
            return QHeaderView::sectionSizeFromContents(section);
        // The sort mark, shown on this column or another, takes room beside the caption.
        const int marks = (isSortIndicatorShown() ? 1 : 0) | (sortIndicatorSection() == section ? 2 : 0);
        const std::pair<QString, int> key(m->headerData(section, orientation(), Qt::DisplayRole).toString(), marks);
        if (sizesStyle_ != style() || !(sizesFont_ == font())) {
            sizes_.clear();
            sizesStyle_ = style();
            sizesFont_ = font();
        }
        if (const auto it = sizes_.constFind(key); it != sizes_.constEnd()) return *it;
        const QSize size = QHeaderView::sectionSizeFromContents(section);
        if (sizes_.size() >= 4096) sizes_.clear();
        sizes_.insert(key, size);
        return size;
    }

private:
    // A section in the viewport: where it is and what it shows.
    struct ShownSection {
        int logical, pos, size;
        QVariant text;
        bool lit; // highlighted with the selection or the current cell
        bool operator==(const ShownSection &) const = default;
    };
    // What a header's paint depends on besides its sections' texts and places.
    struct ShownSections {
        PaintEnvironment environment;
        int offset, count;
        bool hovered, sortShown;
        int sortSection;
        Qt::SortOrder sortOrder;
        std::vector<ShownSection> sections;
        // Every section's band: a band's caption spans its neighbours, shown or not.
        std::vector<QVariant> bands;
        bool operator==(const ShownSections &) const = default;
    };
    ShownSections shownSections() const
    {
        ShownSections shown{paintEnvironmentOf(*this), offset(), count(), viewport()->underMouse(), isSortIndicatorShown(),
                            sortIndicatorSection(), sortIndicatorOrder(), {}, {}};
        const QAbstractItemModel *m = model();
        const QItemSelectionModel *selection = highlightSections() ? selectionModel() : nullptr;
        const QModelIndex current = selection ? selection->currentIndex() : QModelIndex();
        const bool anySelected = selection && selection->hasSelection();
        const bool horizontal = orientation() == Qt::Horizontal;
        const auto lit = [&](int logical) {
            if (!selection) return false;
            if (current.isValid() && (horizontal ? current.column() : current.row()) == logical) return true;
            if (!anySelected) return false;
            return horizontal ? selection->columnIntersectsSelection(logical, rootIndex())
                              : selection->rowIntersectsSelection(logical, rootIndex());
        };
        const int length = horizontal ? viewport()->width() : viewport()->height();
        for (int v = std::max(0, visualIndexAt(0)); v < count(); ++v) {
            const int logical = logicalIndex(v);
            const int pos = sectionViewportPosition(logical);
            if (pos >= length) break;
            if (isSectionHidden(logical)) continue;
            shown.sections.push_back({logical, pos, sectionSize(logical),
                                      m ? m->headerData(logical, orientation(), Qt::DisplayRole) : QVariant(), lit(logical)});
        }
        if (m && horizontal)
            for (int section = 0; section < count(); ++section) shown.bands.push_back(m->headerData(section, orientation(), kBandRole));
        return shown;
    }

    std::optional<ShownSections> shownBefore_;
    bool repaintDue_ = false;
    mutable QHash<std::pair<QString, int>, QSize> sizes_; // by text and sort marks
    mutable const QStyle *sizesStyle_ = nullptr;          // what they were measured with
    mutable QFont sizesFont_;
};

// The row numbers: a number is as wide as the number of its digits written
// with the font's widest digit, measured once per digit count, font and style;
// a page of new rows measures no new text (a number of other digits, or
// another header text, is measured as the header measures its captions).
class RowNumberHeader : public MeasuredHeader {
public:
    explicit RowNumberHeader(QWidget *parent) : MeasuredHeader(Qt::Vertical, parent) {}

    // What the header's own gives (the largest size of its first and last
    // hundred shown sections) without measuring two hundred numbers after
    // every page: a grid's row numbers are the rows' places, so the last
    // shown row's number has the most digits, and the size of a number is
    // that of its digit count.
    QSize sizeHint() const override
    {
        if (!qobject_cast<const GridModel *>(model())) return MeasuredHeader::sizeHint();
        int last = count() - 1;
        while (last >= 0 && isSectionHidden(last)) --last;
        return last < 0 ? QSize(0, 0) : sectionSizeFromContents(last).expandedTo(QSize(0, 0));
    }

protected:
    QSize sectionSizeFromContents(int section) const override
    {
        const QAbstractItemModel *m = model();
        const QVariant number = m ? m->headerData(section, orientation(), Qt::DisplayRole) : QVariant();
        if (number.typeId() != QMetaType::Int || number.toInt() < 0 ||
            m->headerData(section, orientation(), Qt::SizeHintRole).isValid() ||
            m->headerData(section, orientation(), Qt::FontRole).isValid() ||
            m->headerData(section, orientation(), Qt::DecorationRole).isValid())
            return MeasuredHeader::sectionSizeFromContents(section);
        int digits = 1;
        for (int n = number.toInt(); n >= 10; n /= 10) ++digits;
        if (sizesStyle_ != style() || !(sizesFont_ == font()) || sortShown_ != isSortIndicatorShown()) {
            sizes_.fill(QSize());
            sizesStyle_ = style();
            sizesFont_ = font();
            sortShown_ = isSortIndicatorShown();
        }
        QSize &size = sizes_[size_t(digits)];
        if (!size.isValid()) size = measure(section, digits);
        return size;
    }

private:
    // What the header measures for a number of digits written with the widest digit.
    QSize measure(int section, int digits) const
    {
        ensurePolished();
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.section = section;
        QFont bold = font();
        bold.setBold(true);
        opt.fontMetrics = QFontMetrics(bold);
        QChar widest = QLatin1Char('0');
        for (char c = '1'; c <= '9'; ++c)
            if (opt.fontMetrics.horizontalAdvance(QLatin1Char(c)) > opt.fontMetrics.horizontalAdvance(widest)) widest = QLatin1Char(c);
        opt.text = QString(digits, widest);
        if (isSortIndicatorShown()) opt.sortIndicator = QStyleOptionHeader::SortDown;
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this);
    }

    mutable std::array<QSize, 11> sizes_; // by digit count (an int has at most 10)
    mutable const QStyle *sizesStyle_ = nullptr;
    mutable QFont sizesFont_;
    mutable bool sortShown_ = false;
};

// Column headers with a band row above them when any column has a band:
// neighbouring columns of one band share one band caption.
class BandHeader : public MeasuredHeader {
public:
    explicit BandHeader(QWidget *parent) : MeasuredHeader(Qt::Horizontal, parent) { setSectionsClickable(true); }

    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        if (hasBands()) s.setHeight(s.height() * 2);
        return s;
    }

protected:
    // A caption wider than its column ends in "…" instead of losing both ends
    // (this Qt's header draws it centred and clipped).
    void initStyleOptionForIndex(QStyleOptionHeader *option, int section) const override
    {
        QHeaderView::initStyleOptionForIndex(option, section);
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, option, this);
        int room = sectionSize(section) - 2 * margin;
        if (isSortIndicatorShown() && sortIndicatorSection() == section)
            room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, option, this) + margin;
        option->text = fontMetrics().elidedText(option->text, Qt::ElideRight, std::max(0, room));
    }

    void paintSection(QPainter *p, const QRect &rect, int section) const override
    {
        if (!hasBands()) {
            QHeaderView::paintSection(p, rect, section);
            return;
        }
        const int h = rect.height() / 2;
        QHeaderView::paintSection(p, QRect(rect.left(), rect.top() + h, rect.width(), rect.height() - h), section);
        const QString band = bandOf(section);
        int first = section, last = section;
        while (first > 0 && bandOf(first - 1) == band) --first;
        while (last + 1 < count() && bandOf(last + 1) == band) ++last;
        const QRect span(sectionViewportPosition(first), rect.top(),
                         sectionViewportPosition(last) + sectionSize(last) - sectionViewportPosition(first), h);
        p->save();
        p->setClipRect(QRect(rect.left(), rect.top(), rect.width(), h));
        p->fillRect(span, palette().button());
        p->setPen(palette().mid().color());
        p->drawRect(span.adjusted(0, 0, -1, -1));
        p->setPen(palette().buttonText().color());
        QFont f = p->font();
        f.setBold(true);
        p->setFont(f);
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        p->drawText(span, Qt::AlignCenter, QFontMetrics(f).elidedText(band, Qt::ElideRight, std::max(0, span.width() - 2 * margin)));
        p->restore();
    }

private:
    QString bandOf(int section) const { return model() ? model()->headerData(section, Qt::Horizontal, kBandRole).toString() : QString(); }
    bool hasBands() const
    {
        for (int i = 0; i < count(); ++i)
            if (!bandOf(i).isEmpty()) return true;
        return false;
    }
};

} // namespace

PaintEnvironment paintEnvironmentOf(const QAbstractScrollArea &area)
{
    return {area.viewport()->geometry(), area.font(), area.palette().cacheKey(), area.style(), area.isEnabled(),
            area.isActiveWindow()};
}

bool DataGrid::showJsonIcon() const
{
    return showJsonIcon_.value_or(settings().showJsonIcon.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0);
}

CellIcon cellIconFor(const QVariant &v, bool showJsonIcon) { return cellIconFor(v, cellText(v), showJsonIcon); }

CellIcon cellIconFor(const QVariant &v, const QString &shownText, bool showJsonIcon)
{
    if (isNullCell(v)) return CellIcon::None;
    // Both braces or both brackets (isJsonTextLoose), read off the text already made.
    const auto holds = [&](char open, char close) { return shownText.contains(QLatin1Char(open)) && shownText.contains(QLatin1Char(close)); };
    if (showJsonIcon && (holds('{', '}') || holds('[', ']'))) return CellIcon::Json;
    // Binary text begins with the marker (isBinaryText); numbers never do.
    if (isNumericCell(v) || !shownText.startsWith(QLatin1String(kBase64Prefix), Qt::CaseInsensitive)) return CellIcon::None;
    // Only the signature is decoded; the grid never decodes a whole value.
    const QString t = cellText(v);
    if (t.contains(QLatin1String(kBase64Prefix), Qt::CaseInsensitive)) {
        const QString payload = stripBase64Prefix(t.left(t.indexOf(QLatin1String(kBase64Prefix), 0, Qt::CaseInsensitive) + 8 + 96));
        if (detectGraphicClass(decodeBase64Loose(payload)) != GraphicClass::None) return CellIcon::Picture;
    }
    return CellIcon::Binary;
}

GridDelegate::GridDelegate(DataGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

void GridDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &idx) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, idx);
    const bool selected = opt.state & QStyle::State_Selected;
    const bool focusedCell = grid_->currentIndex() == idx;
    const QVariant v = idx.data(Qt::EditRole);
    const CellIcon icon = cellIconFor(v, opt.text, grid_->showJsonIcon());
    if (focusedCell) {
        p->fillRect(opt.rect, kFocusedCell);
        opt.palette.setColor(QPalette::Text, Qt::black);
        opt.palette.setColor(QPalette::HighlightedText, Qt::black);
        opt.state &= ~QStyle::State_Selected;
        opt.backgroundBrush = kFocusedCell;
    } else if (!selected && idx.row() % 2 == 1) {
        opt.backgroundBrush = kOddRow;
        opt.palette.setColor(QPalette::Text, Qt::black);
    }
    opt.state &= ~QStyle::State_HasFocus;
    if (!grid_->rowAutoHeight() && (opt.text.contains(QLatin1Char('\n')) || opt.text.contains(QChar::LineSeparator)))
        opt.text = opt.text.simplified(); // one line: nested JSON reads as {"a": 1, ...}
    if (icon != CellIcon::None) {
        opt.text.clear();
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, w);
        drawIcon(p, opt.rect, icon);
        return;
    }
    painter_.paint(p, opt);
}

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &idx) const
{
    GridModel *model = grid_->gridModel();
    const CellInput input = model->column(model->columnOfView(idx.column())).input;
    if (input == CellInput::Boolean) {
        auto *b = new BoolEditor(parent);
        // A click is the change: marked, written and ended at once.
        connect(b, &QCheckBox::clicked, this, [this, b, at = QPersistentModelIndex(idx)] {
            GridModel *m = grid_->gridModel();
            if (m->trackEdits() && at.isValid() && at.row() < m->rowCount()) m->markChanged(m->rowOfView(at.row()));
            emit const_cast<GridDelegate *>(this)->commitData(b);
        });
        return b;
    }
    auto *e = new CellEditor(parent, grid_->buttonOnlyCell(idx), grid_);
    if (input == CellInput::Integer) {
        e->edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]*")), e->edit));
    } else if (input == CellInput::Number) {
        const QString point = QRegularExpression::escape(QLocale().decimalPoint());
        e->edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[-+]?([0-9]*(%1[0-9]*)?([eE][-+]?[0-9]*)?|NaN|Infinity)").arg(point)), e->edit));
    }
    // Typing is a change at once: the row is marked and post and undo come on
    // while the value is still in the editor (the mark's rowsChanged is the
    // grid's changesPending).
    connect(e->edit, &QLineEdit::textEdited, this, [this, at = QPersistentModelIndex(idx)] {
        GridModel *m = grid_->gridModel();
        if (!m->trackEdits() || !at.isValid() || at.row() >= m->rowCount()) return;
        m->markChanged(m->rowOfView(at.row()));
    });
    // Enter in the inner field posts the value, as it does in a plain field.
    connect(e->edit, &QLineEdit::returnPressed, this, [this, e] {
        emit const_cast<GridDelegate *>(this)->commitData(e);
        emit const_cast<GridDelegate *>(this)->closeEditor(e, QAbstractItemDelegate::NoHint);
    });
    return e;
}

void GridDelegate::setEditorData(QWidget *editor, const QModelIndex &idx) const
{
    if (auto *b = dynamic_cast<BoolEditor *>(editor)) {
        const bool on = isTrueText(cellText(idx.data(Qt::EditRole)));
        b->setChecked(on);
        b->setText(on ? QStringLiteral("True") : QStringLiteral("False"));
        return;
    }
    auto *e = static_cast<CellEditor *>(editor);
    e->edit->setText(cellText(idx.data(Qt::EditRole)));
}

void GridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &idx) const
{
    if (auto *b = dynamic_cast<BoolEditor *>(editor)) {
        const QString text = b->isChecked() ? QStringLiteral("True") : QStringLiteral("False");
        const QVariant before = idx.data(Qt::EditRole);
        if (!b->touched || (!isNullCell(before) && before.isValid() && cellText(before) == text)) return;
        model->setData(idx, text, Qt::EditRole);
        if (grid_->gridModel()->trackEdits()) emit grid_->changesPending();
        return;
    }
    auto *e = static_cast<CellEditor *>(editor);
    if (e->buttonOnly || !e->edit->isModified()) return;
    QString text = e->edit->text();
    if (const CellTextReader &read = grid_->cellTextReader()) {
        GridModel *m = grid_->gridModel();
        if (idx.row() < m->rowCount() && idx.column() < m->columnCount()) {
            const TypedText typed = read(*m, m->rowOfView(idx.row()), m->columnOfView(idx.column()), text);
            if (!typed.refusal.isEmpty()) {
                grid_->refuseEdit(editor, idx, typed.refusal);
                return;
            }
            text = typed.text;
        }
    }
    model->setData(idx, text, Qt::EditRole);
    if (grid_->gridModel()->trackEdits()) emit grid_->changesPending();
}

void GridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &opt, const QModelIndex &) const
{
    editor->setGeometry(opt.rect);
}

DataGrid::DataGrid(GridModel *model, CellPopup::Kind popupKind, QWidget *parent)
    : QTableView(parent), model_(model), popupKind_(popupKind)
{
    setHorizontalHeader(new BandHeader(this));
    // Row numbers are measured once per digit count; clickable and lit as the view's own header.
    auto *rowNumbers = new RowNumberHeader(this);
    rowNumbers->setSectionsClickable(true);
    rowNumbers->setHighlightSections(true);
    setVerticalHeader(rowNumbers);
    setModel(model);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setGridStyle(Qt::SolidLine);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    setRowAutoHeight(settings().rowAutoHeight);
    setColAutoWidth(settings().colAutoWidth);
    connect(model_, &GridModel::rowsChanged, this, &DataGrid::changesPending);
    connect(model_, &QAbstractItemModel::modelReset, this, &DataGrid::applyColumnLayout);
    connect(model_, &QAbstractItemModel::modelReset, this, &DataGrid::followBands);
    connect(model_, &QAbstractItemModel::headerDataChanged, this, &DataGrid::followBands);
    connect(model_, &QAbstractItemModel::columnsInserted, this, &DataGrid::applyColumnLayout);
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int first, int) {
        noteShownCells(first);
        // Rows appended below the row numbers in view change none of them:
        // the repaint of every number in view that the header's insert asks
        // for is held back (a change of the header's width or place repaints
        // it all the same).
        QHeaderView *numbers = verticalHeader();
        if (first >= numbers->count() && numbers->count() > 0 && numbers->viewport()->updatesEnabled() &&
            numbers->length() - numbers->offset() >= numbers->viewport()->height()) {
            numbers->viewport()->setAttribute(Qt::WA_UpdatesDisabled);
            numbersHeld_ = true;
        }
    });
    // The header has taken the rows (it is told before the grid).
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        if (std::exchange(numbersHeld_, false)) verticalHeader()->viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
    });
    // A reset (a refresh reading the rows shown again) repaints what it made
    // look different too: rows read as they were repaint nothing.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, rowNumbers] {
        noteShownCells(-1);
        auto *captions = static_cast<MeasuredHeader *>(horizontalHeader());
        captions->noteShownSections();
        rowNumbers->noteShownSections();
        // Until the reset ends the model is half made (a refresh waits for its
        // server meanwhile, and the window may paint): a paint then would show
        // it, and drop what was noted, so the layout after the reset would
        // repaint everything.  What is noted stays on screen until then.
        const auto hold = [this](QWidget *vp, bool noted) {
            if (!noted || !vp->updatesEnabled()) return;
            vp->setAttribute(Qt::WA_UpdatesDisabled);
            heldInReset_.emplace_back(vp);
        };
        hold(viewport(), shownBefore_.has_value());
        hold(captions->viewport(), captions->noted());
        hold(rowNumbers->viewport(), rowNumbers->noted());
    });
    // The layouts due compare what the grid and its headers show now with what
    // was noted, and repaint what differs.
    connect(model_, &QAbstractItemModel::modelReset, this, [this, rowNumbers] {
        for (const QPointer<QWidget> &vp : std::exchange(heldInReset_, {}))
            if (vp) vp->setAttribute(Qt::WA_UpdatesDisabled, false);
        static_cast<MeasuredHeader *>(horizontalHeader())->holdEnded();
        rowNumbers->holdEnded();
    });
}

void DataGrid::setRowAutoHeight(bool on)
{
    rowAutoHeight_ = on;
    setWordWrap(on);
    verticalHeader()->setSectionResizeMode(on ? QHeaderView::ResizeToContents : QHeaderView::Interactive);
}

void DataGrid::setColAutoWidth(bool on)
{
    colAutoWidth_ = on;
    applyColumnLayout();
}

void DataGrid::applyColumnLayout()
{
    QHeaderView *h = horizontalHeader();
    if (colAutoWidth_) {
        // The columns already share the width as they are (a refresh of the
        // same columns): setting the mode again would lay the header out and
        // repaint it all for nothing.
        if (stretchedSections_ == h->count() && h->count() > 0 && h->length() == h->viewport()->width()) {
            bool stretched = true;
            for (int s = 0; s < h->count() && stretched; ++s) stretched = h->sectionResizeMode(s) == QHeaderView::Stretch;
            if (stretched) return;
        }
        h->setSectionResizeMode(QHeaderView::Stretch);
        stretchedSections_ = h->count();
        return;
    }
    stretchedSections_ = -1;
    h->setSectionResizeMode(QHeaderView::Interactive);
    for (int vc = 0; vc < model_->columnCount(); ++vc) {
        const int w = model_->column(model_->columnOfView(vc)).width;
        if (w > 0) h->resizeSection(vc, w);
    }
}

void DataGrid::followBands()
{
    // A load keeping the number of columns does not make the view measure its header again.
    const bool banded = model_->hasBands();
    if (banded == banded_) return;
    banded_ = banded;
    updateGeometries();
}

GridRow *DataGrid::focusedRow() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() && i.row() < model_->rowCount() ? model_->rowOfView(i.row()) : nullptr;
}

int DataGrid::focusedColumn() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() && i.column() < model_->columnCount() ? model_->columnOfView(i.column()) : -1;
}

void DataGrid::focusRow(GridRow *row, int column)
{
    const int vr = model_->viewOfRow(row);
    if (vr < 0) return;
    int vc = column >= 0 ? model_->viewOfColumn(column) : currentIndex().column();
    if (vc < 0) vc = 0;
    const QModelIndex idx = model_->index(vr, vc);
    setCurrentIndex(idx);
    scrollTo(idx);
}

std::vector<GridRow *> DataGrid::selectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex &i : selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    std::vector<GridRow *> out;
    for (int r : rows) out.push_back(model_->rowOfView(r));
    return out;
}

bool DataGrid::buttonOnlyCell(const QModelIndex &idx) const
{
    const QVariant v = idx.data(Qt::EditRole);
    if (popupKind_ == CellPopup::Kind::Editor) return !isNullCell(v) && isBinaryText(v, true);
    return isBinaryText(v) && !isJsonTextLoose(v);
}

bool DataGrid::commitOpenEdit()
{
    QWidget *editor = refused_ ? refused_.data() : indexWidget(currentIndex());
    if (!editor) return true;
    emit itemDelegate()->commitData(editor);
    emit itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    return !refused_;
}

void DataGrid::refuseEdit(QWidget *editor, const QModelIndex &index, const QString &refusal)
{
    refused_ = editor;
    refusedAt_ = index;
    refusal_ = refusal;
}

void DataGrid::commitData(QWidget *editor)
{
    // The text was refused and the user has not read why yet: a focus change
    // (the message box's own) writes nothing.
    if (refusalPending_ && editor == refused_) return;
    QTableView::commitData(editor);
}

void DataGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (!editor || editor != refused_ || hint == QAbstractItemDelegate::RevertModelCache) {
        if (editor == refused_) refused_ = nullptr;
        QTableView::closeEditor(editor, hint);
        return;
    }
    // The editor stays, with the text as typed; the message comes once the
    // event that ended the edit is over (a key, a click on another cell).
    if (refusalPending_) return;
    refusalPending_ = true;
    QTimer::singleShot(0, this, [this] {
        prompt().error(refusal_);
        refusalPending_ = false;
        QWidget *editor = refused_;
        refused_ = nullptr;
        if (!editor) return;
        if (refusedAt_.isValid() && currentIndex() != refusedAt_) setCurrentIndex(refusedAt_);
        editor->setFocus();
    });
}

CellPopup *DataGrid::popup() const
{
    // Made when first wanted: most grids never open it, and a window has several grids.
    if (!popup_) {
        auto *self = const_cast<DataGrid *>(this);
        popup_ = new CellPopup(popupKind_, self);
        connect(popup_, &CellPopup::editJsonRequested, self, &DataGrid::editJsonRequested);
    }
    return popup_;
}

void DataGrid::openCellPopup()
{
    const QModelIndex idx = currentIndex();
    if (!idx.isValid()) return;
    const QRect r = visualRect(idx);
    popup()->openFor(this, viewport()->mapToGlobal(r.bottomLeft()));
}

bool DataGrid::hasFocusedCell() const { return focusedRow() && focusedColumn() >= 0; }

QVariant DataGrid::focusedValue() const { return model_->value(focusedRow(), focusedColumn()); }

bool DataGrid::focusedColumnReadOnly() const
{
    const int c = focusedColumn();
    return c < 0 || model_->cellReadOnly(focusedRow(), c);
}

QString DataGrid::focusedColumnCaption() const
{
    const int c = focusedColumn();
    return c < 0 ? QString() : model_->column(c).caption;
}

void DataGrid::writeFocused(const QVariant &v)
{
    GridRow *row = focusedRow();
    const int c = focusedColumn();
    if (!row || c < 0) return;
    model_->setValue(row, c, v);
    if (popupKind_ == CellPopup::Kind::Browser || popupKind_ == CellPopup::Kind::DocumentStore) {
        model_->markChanged(row);
        emit changesPending();
    }
}

void DataGrid::afterWrite(bool jsonOrBinary)
{
    // A new editor picks up the button-only style of the new value.
    const QModelIndex idx = currentIndex();
    if (idx.isValid() && isPersistentEditorOpen(idx)) closePersistentEditor(idx);
    if (jsonOrBinary) {
        viewport()->update();
        QCoreApplication::processEvents();
    }
}

void DataGrid::emitSelectionStatus()
{
    if (popupKind_ == CellPopup::Kind::Browser || popupKind_ == CellPopup::Kind::DocumentStore) {
        const int selected = int(selectionModel() ? selectionModel()->selectedRows().size() : 0);
        emit statusText(QStringLiteral("Selected :: %1 of total %2").arg(selected).arg(model_->rowCount()));
    }
}

void DataGrid::keyPressEvent(QKeyEvent *e)
{
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const bool typing = !e->text().isEmpty() && e->text().at(0).isPrint() && !(e->modifiers() & commands);
    if (!typing || state() == EditingState) {
        QTableView::keyPressEvent(e);
        return;
    }
    // The view would search the rows for the key when a click's delayed edit is
    // pending, moving the current cell and the rest of the typing to another row.
    const QModelIndex idx = currentIndex();
    if (idx.isValid() && (model_->flags(idx) & Qt::ItemIsEditable)) {
        edit(idx, CurrentChanged, nullptr); // ends the pending edit of a click, opens nothing
        if (edit(idx, AnyKeyPressed, e)) return;
    } else if (idx.isValid()) {
        emit readOnlyTyped(idx);
    }
    e->accept();
}

void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    viewport()->update();
    emitSelectionStatus();
}

void DataGrid::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTableView::selectionChanged(selected, deselected);
    emitSelectionStatus();
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    QTableView::mouseDoubleClickEvent(e);
    emit jsonViewRequested();
}

// ---- repainting what a change of rows made different ------------------------------------
// Rows inserted (a page appended) and a reset (rows read again) are noted.

DataGrid::ShownCells DataGrid::shownCells(bool withCells) const
{
    ShownCells shown;
    const QWidget *vp = viewport();
    shown.environment = paintEnvironmentOf(*this);
    shown.offset = QPoint(horizontalOffset(), verticalOffset());
    shown.rowAutoHeight = rowAutoHeight_;
    shown.jsonIcon = showJsonIcon();
    shown.showGrid = showGrid();
    const QScrollBar *bar = verticalScrollBar();
    shown.scrolled = bar->value();
    shown.scrolledToEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    for (int r = std::max(0, rowAt(0)); r < rows; ++r) {
        const int y = rowViewportPosition(r);
        if (y >= vp->height()) break;
        if (!isRowHidden(r)) shown.rows.push_back({r, y, rowHeight(r)});
    }
    for (int c = std::max(0, columnAt(0)); c < columns; ++c) {
        const int x = columnViewportPosition(c);
        if (x >= vp->width()) break;
        if (!isColumnHidden(c)) shown.columns.push_back({c, x, columnWidth(c)});
    }
    shown.withCells = withCells;
    if (!withCells) return shown;
    shown.numberTexts = model_->numberTextsAligned();
    shown.rowCells.reserve(shown.rows.size());
    for (const Band &r : shown.rows) shown.rowCells.push_back(model_->rowOfView(r.index)->values);
    shown.columnCells.reserve(shown.columns.size());
    for (const Band &c : shown.columns) {
        const GridColumn &column = model_->column(model_->columnOfView(c.index));
        shown.columnCells.push_back({column.slot, column.input == CellInput::Integer || column.input == CellInput::Number});
    }
    shown.states.assign(shown.rows.size() * shown.columns.size(), 0);
    const QModelIndex current = currentIndex();
    const QItemSelectionModel *selection = selectionModel();
    const bool selected = selection && selection->hasSelection();
    if (!selected && !current.isValid()) return shown;
    for (size_t i = 0; i < shown.rows.size(); ++i)
        for (size_t c = 0; c < shown.columns.size(); ++c) {
            const QModelIndex idx = model_->index(shown.rows[i].index, shown.columns[c].index);
            shown.states[i * shown.columns.size() + c] =
                (selected && selection->isSelected(idx) ? ShownCells::kSelected : 0) | (idx == current ? ShownCells::kCurrent : 0);
        }
    return shown;
}

void DataGrid::noteShownCells(int first)
{
    layoutAhead_ = true;
    // The header still counts the rows from before the insert; a reset
    // (first < 0) may change any row.
    const bool appended = first >= 0 && first >= verticalHeader()->count();
    if (shownBefore_) appendedOnly_ = appendedOnly_ && appended;
    else appendedOnly_ = appended;
    if (shownBefore_ || !isVisible() || !updatesEnabled() || !viewport()->updatesEnabled()) return;
    // A layout still due from before lays out (and repaints) what it is due for first.
    executeDelayedItemsLayout();
    shownBefore_ = shownCells(!appendedOnly_);
}

QRegion DataGrid::changedRegion(const ShownCells &before, const ShownCells &now) const
{
    const QRect all = viewport()->rect();
    if (!(before.environment == now.environment) || before.offset != now.offset ||
        before.rowAutoHeight != now.rowAutoHeight || before.jsonIcon != now.jsonIcon ||
        before.showGrid != now.showGrid || before.columns != now.columns ||
        // Rows inserted among the rows noted by their places alone.
        before.withCells != now.withCells)
        return all;
    QRegion changed;
    const size_t columns = now.columns.size();
    const auto band = [&](const Band &r) { return QRect(0, r.pos, all.width(), r.size); };
    for (size_t i = 0; i < std::max(before.rows.size(), now.rows.size()); ++i) {
        const bool inBefore = i < before.rows.size(), inNow = i < now.rows.size();
        if (!inBefore || !inNow || !(before.rows[i] == now.rows[i])) {
            if (inBefore) changed += band(before.rows[i]);
            if (inNow) changed += band(now.rows[i]);
            continue;
        }
        for (size_t c = 0; c < columns && now.withCells; ++c) {
            const ShownColumn &was = before.columnCells[c], &is = now.columnCells[c];
            bool differs = before.states[i * columns + c] != now.states[i * columns + c] ||
                           !CellRow::sameCell(before.rowCells[i], was.slot, now.rowCells[i], is.slot);
            // A cell of the same value stands where it stood unless its column or
            // the number texts were told to stand elsewhere.
            if (!differs && (was.numbers != is.numbers || before.numberTexts != now.numberTexts)) {
                const QVariant v = now.rowCells[i].value(is.slot);
                differs = GridModel::showsNumber(was.numbers, v, before.numberTexts) != GridModel::showsNumber(is.numbers, v, now.numberTexts);
            }
            if (differs) changed += QRect(now.columns[c].pos, now.rows[i].pos, now.columns[c].size, now.rows[i].size);
        }
    }
    // Below the rows: empty before or now.
    const auto bottom = [](const ShownCells &s) { return s.rows.empty() ? 0 : s.rows.back().pos + s.rows.back().size; };
    if (bottom(before) != bottom(now)) {
        const int from = std::min(bottom(before), bottom(now));
        changed += QRect(0, from, all.width(), all.height() - from);
    }
    // The cell under the mouse may have been painted as hovered.
    if (viewport()->underMouse()) {
        const QModelIndex hovered = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
        if (hovered.isValid()) changed += visualRect(hovered);
    }
    return changed;
}

void DataGrid::doItemsLayout()
{
    std::optional<ShownCells> before = std::exchange(shownBefore_, std::nullopt);
    layoutAhead_ = false;
    if (!before || !isVisible()) {
        QTableView::doItemsLayout();
        return;
    }
    // As the view lays out (QTableView::doItemsLayout), but repainting only
    // the cells that look different instead of the whole viewport: rows
    // appended below the rows in view repaint nothing of them.
    // The row numbers in view are repainted below when the layout moves or
    // resizes them, not for the header's scrolls there and back.
    QHeaderView *numbers = verticalHeader();
    const QRect numbersAt = numbers->geometry();
    const bool holdNumbers = numbers->viewport()->updatesEnabled();
    if (holdNumbers) numbers->viewport()->setAttribute(Qt::WA_UpdatesDisabled);
    updateGeometries();
    // Scrolled to the end a row at a time, the view shows the last row's
    // bottom at the viewport's bottom; rows appended below would move it to
    // the top of the row the scroll bar is at, a part of a row up.  It stays
    // where it was instead: the rows in view stay in their places.
    // (Rows of their texts' heights are measured after the layout: they move as the view lays them out.)
    if (appendedOnly_ && !rowAutoHeight_ && before->scrolledToEnd && verticalScrollMode() == ScrollPerItem &&
        verticalScrollBar()->value() == before->scrolled && verticalOffset() != before->offset.y() &&
        horizontalOffset() == before->offset.x())
        verticalHeader()->setOffset(before->offset.y());
    if (holdNumbers) {
        numbers->viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
        if (numbers->geometry() != numbersAt || verticalOffset() != before->offset.y()) numbers->viewport()->update();
    }
    if (!verticalHeader()->updatesEnabled()) verticalHeader()->setUpdatesEnabled(true);
    const QRegion changed = changedRegion(*before, shownCells(before->withCells || !appendedOnly_));
    if (!changed.isEmpty()) viewport()->update(changed);
}

void DataGrid::setRootIndex(const QModelIndex &index)
{
    // The view's reset sets the root it has again, which repaints the whole
    // viewport; with what it showed noted, the layout due repaints what changed.
    if (shownBefore_ && index == rootIndex()) {
        scheduleDelayedItemsLayout();
        return;
    }
    QTableView::setRootIndex(index);
}

bool DataGrid::viewportEvent(QEvent *e)
{
    // A paint due from before the rows changed (a cell the window updated
    // while the page loaded) comes ahead of the layout's timer: the rows are
    // laid out first, against what was noted, so the layout repaints only
    // what they made look different instead of the whole viewport.
    if (e->type() == QEvent::Paint && shownBefore_ && layoutAhead_) executeDelayedItemsLayout();
    // What was noted as shown is not what the viewport shows any more; a
    // paint shows the rows laid out (the view lays out what is due first).
    if (e->type() == QEvent::Paint || e->type() == QEvent::Hide) shownBefore_.reset();
    if (e->type() == QEvent::Paint) layoutAhead_ = false;
    return QTableView::viewportEvent(e);
}

} // namespace kelvara::gui
