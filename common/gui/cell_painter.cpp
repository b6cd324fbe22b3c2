#include "common/gui/cell_painter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelvara::gui {

namespace {

Qt::Alignment horizontal(const QStyleOptionViewItem &opt)
{
    return opt.displayAlignment & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute;
}

// Options drawn here: a text alone, left- or right-aligned (numbers), left to right.
bool plainTextCell(const QStyleOptionViewItem &opt)
{
    constexpr QStyleOptionViewItem::ViewItemFeatures others =
        QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
    return !(opt.features & others) && !(opt.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
           opt.direction == Qt::LeftToRight && (horizontal(opt) == Qt::AlignLeft || horizontal(opt) == Qt::AlignRight);
}

// A character that a straight draw would not place as a layout does: one
// that reorders the line (right-to-left scripts, direction marks and
// embeddings) or ends it, or a tab.
bool needsLayout(QChar c)
{
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\n' || c == u'\r' || c == u'\t') return true;
    switch (c.direction()) {
    case QChar::DirL: case QChar::DirEN: case QChar::DirES: case QChar::DirET: case QChar::DirCS:
    case QChar::DirWS: case QChar::DirON: case QChar::DirNSM: case QChar::DirBN: return false;
    default: return true;
    }
}

// A text drawn straight: on one line, left to right, measuring the same for a
// layout and for eliding (a layout leaves trailing blanks out of a line's
// width), with every character from the font itself, so its line has the
// font's metrics.
bool straightText(const QString &text, const QFontMetrics &fm)
{
    for (const QChar c : text)
        if (needsLayout(c) || c.isSurrogate() || !fm.inFont(c)) return false;
    return text.isEmpty() || !text.back().isSpace();
}

QStaticText laidOutText(const QString &text, const QFont &font)
{
    QStaticText t(text);
    t.setTextFormat(Qt::PlainText);
    t.prepare(QTransform(), font);
    return t;
}

// A straight text longer than this is elided from its head alone when the
// head is already far wider than the cell: what lies beyond never shows, and
// a text of megabytes laid out whole would take seconds on every paint.
constexpr qsizetype kLongText = 4096;

} // namespace

int CellPainter::fontIndex(const QFont &font)
{
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i].font == font) return int(i);
    // A grid paints in a font or two; many more and the texts kept are forgotten with their fonts.
    if (fonts_.size() >= 8) {
        fonts_.clear();
        laidOut_.clear();
        uncachedKey_.reset();
    }
    QTextLayout probe(QStringLiteral("x"), font);
    probe.beginLayout();
    const QTextLine line = probe.createLine();
    probe.endLayout();
    fonts_.push_back({font, line.ascent(), line.height()});
    return int(fonts_.size() - 1);
}

const CellPainter::LaidOut *CellPainter::layOut(const QStyleOptionViewItem &opt, int font, int width)
{
    Key key{opt.text, font, width, int(opt.textElideMode)};
    if (const LaidOut *kept = laidOut_.object(key)) return kept;
    if (uncachedKey_ == key) return &uncached_;
    auto made = std::make_unique<LaidOut>();
    const QFontMetrics fm(opt.font);
    made->straight = straightText(opt.text, fm);
    QString head;
    if (made->straight && opt.text.size() > kLongText && opt.textElideMode == Qt::ElideRight) {
        head = opt.text.left(kLongText);
        if (fm.horizontalAdvance(head) <= 2 * std::max(width, 1)) head.clear();
    }
    if (!head.isEmpty()) {
        made->whole = false;
        made->shown = laidOutText(fm.elidedText(head, Qt::ElideRight, width), opt.font);
        made->advance = made->shown.size().width();
    } else if (made->straight && !opt.text.isEmpty()) {
        // The text laid out whole gives its advance; only a text too wide for
        // its cell is cut (with the elision mark) and laid out again.
        made->shown = laidOutText(opt.text, opt.font);
        made->advance = made->shown.size().width();
        if (made->advance > width) {
            const QString shown = fm.elidedText(opt.text, opt.textElideMode, width);
            made->whole = shown == opt.text;
            if (!made->whole) {
                made->shown = laidOutText(shown, opt.font);
                made->advance = made->shown.size().width();
            }
        }
    }
    const qsizetype cost = key.text.size() + 64;
    if (cost > laidOut_.maxCost()) {
        uncached_ = std::move(*made);
        uncachedKey_ = std::move(key);
        return &uncached_;
    }
    LaidOut *kept = made.release();
    laidOut_.insert(std::move(key), kept, cost);
    return kept;
}

bool CellPainter::paint(QPainter *p, const QStyleOptionViewItem &opt)
{
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    const QRect display = opt.rect;
    const LaidOut *text = nullptr;
    int font = -1;
    if (plainTextCell(opt)) {
        font = fontIndex(opt.font);
        text = layOut(opt, font, display.width() - 2 * margin);
    }
    if (!text || !text->straight) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
        return false;
    }
    p->save();
    p->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, opt.widget);
    if (!text->shown.text().isEmpty()) {
        const FontLines &line = fonts_[size_t(font)];
        // The style's text rectangle: the whole cell, or the text's height
        // placed in it when the decoration is not drawn as selected.
        QRect textRect = display;
        if (!opt.showDecorationSelected && text->whole) {
            const QSize size(display.width(), int(std::ceil(line.height)));
            textRect = QStyle::alignedRect(opt.direction, opt.displayAlignment, size.boundedTo(display.size()), display);
        }
        textRect.adjust(margin, 0, -margin, 0);
        const QRect placed = QStyle::alignedRect(opt.direction, opt.displayAlignment & Qt::AlignVertical_Mask,
                                                 QSize(textRect.width(), int(line.height)), textRect);
        QPalette::ColorGroup cg = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (cg == QPalette::Normal && !(opt.state & QStyle::State_Active)) cg = QPalette::Inactive;
        p->setPen(opt.palette.color(cg, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        p->setFont(opt.font);
        // A right-aligned line ends at the text rectangle's right edge, as a layout places it.
        const qreal x = horizontal(opt) == Qt::AlignRight ? textRect.x() + textRect.width() - text->advance : textRect.x();
        p->drawStaticText(QPointF(x, placed.top()), text->shown);
    }
    p->restore();
    return true;
}

} // namespace kelvara::gui
