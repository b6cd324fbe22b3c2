#include "common/gui/cell_painter.h"

#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara::gui;

namespace {

constexpr QStyle::State kActive = QStyle::State_Enabled | QStyle::State_Active;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

struct CellCase {
    const char *name;
    QString text;
    int width;          // > 0: pixels; else the text's own width plus margins, plus this
    bool drawnHere;     // drawn here rather than by the style
    Qt::Alignment align = kLeft;
    QStyle::State state = kActive;
    bool decorationSelected = false;
    QStyleOptionViewItem::ViewItemFeatures features = QStyleOptionViewItem::HasDisplay;
    bool bold = false;  // a larger bold font than the others
};

// The cell drawn into a picture of its own, by the painter or, without one, by the style.
QImage paintCell(const QStyleOptionViewItem &opt, CellPainter *painter, bool *drawnHere = nullptr)
{
    QImage img(opt.rect.right() + 10, opt.rect.bottom() + 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(opt.font);
    if (!painter) opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, &p, opt.widget);
    else *drawnHere = painter->paint(&p, opt);
    return img;
}

// A text cell of the view in a cell of this width, elided at its right end.
QStyleOptionViewItem elidedCell(QTableView &view, const QString &text, Qt::Alignment align, int width)
{
    QStyleOptionViewItem opt;
    opt.initFrom(&view);
    opt.widget = &view;
    opt.font = view.font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.text = text;
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.displayAlignment = align;
    opt.textElideMode = Qt::ElideRight;
    opt.rect = QRect(2, 1, width, opt.fontMetrics.height() + 6);
    return opt;
}

TEST(CellPainter, DrawsEveryCellExactlyAsTheStyleDoes)
{
    QTableView view; // the widget the style draws for: its font, palette and metrics
    const std::vector<CellCase> cases = {
        {"short text", "ann", 120, true},
        {"empty", "", 120, true},
        {"digits", "12345.678", 90, true},
        {"larger bold font", "heavy", 120, true, kLeft, kActive, false, QStyleOptionViewItem::HasDisplay, true},
        {"accents and symbols", QString::fromUtf8("Zoë – Ørsted ✓"), 160, true},
        {"right-to-left script", QString::fromUtf8("שלום world"), 160, false},
        {"a direction mark", QString::fromUtf8("abc\u200Fdef"), 160, false},
        {"a character from another font", QString::fromUtf8("smile 😀"), 160, false},
        {"a text on two lines", "a" + QString(QChar::LineSeparator) + "b", 160, false},
        {"fits exactly", "exactly", 0, true},
        {"one pixel too narrow: elided", "exactly", -1, true},
        {"too long: elided", "a rather long customer name that cannot fit", 80, true},
        {"trailing blanks", "ann   ", 120, false},
        {"a tab", "a\tb", 120, false},
        {"selected", "bob", 120, true, kLeft, kActive | QStyle::State_Selected},
        {"selected in an inactive window", "bob", 120, true, kLeft, QStyle::State_Enabled | QStyle::State_Selected},
        {"inactive window", "bob", 120, true, kLeft, QStyle::State_Enabled},
        {"disabled", "bob", 120, true, kLeft, QStyle::State_None},
        {"top aligned", "top", 120, true, Qt::AlignLeft | Qt::AlignTop},
        {"right aligned, text placed in its cell", "42", 120, true, kRight, kActive, true},
        {"right aligned, text placed by its width", "42", 120, true, kRight},
        {"right aligned, a fraction", "12345.678", 90, true, kRight},
        {"right aligned, elided", "1234567890123456789012345678901234567890", 80, true, kRight},
        {"right aligned, selected", "-7.25", 120, true, kRight, kActive | QStyle::State_Selected},
        {"centred", "mid", 120, false, Qt::AlignCenter},
        {"focus frame", "bob", 120, false, kLeft, kActive | QStyle::State_HasFocus},
        {"wrapped", "two words", 40, false, kLeft, kActive, false, QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::WrapText},
    };
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    CellPainter painter; // one for all, as a grid has: its font metrics must follow each cell's font
    for (const CellCase &c : cases) {
        for (const bool shaded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shaded ? ", shaded row" : ""));
            QStyleOptionViewItem opt;
            opt.initFrom(&view);
            opt.widget = &view;
            // Every colour group tells itself apart, so a text in the wrong one shows.
            opt.palette.setColor(QPalette::Inactive, QPalette::Text, Qt::darkGreen);
            opt.palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::yellow);
            opt.palette.setColor(QPalette::Disabled, QPalette::Text, Qt::darkRed);
            opt.font = view.font();
            if (c.bold) {
                opt.font.setBold(true);
                opt.font.setPointSizeF(opt.font.pointSizeF() * 1.6);
            }
            opt.fontMetrics = QFontMetrics(opt.font);
            opt.text = c.text;
            opt.features = c.features;
            opt.displayAlignment = c.align;
            opt.state = c.state;
            opt.showDecorationSelected = c.decorationSelected;
            opt.textElideMode = Qt::ElideRight;
            if (shaded) opt.backgroundBrush = QColor(200, 205, 210);
            const int width = c.width > 0 ? c.width
                                          : int(std::ceil(QFontMetricsF(opt.font).horizontalAdvance(c.text))) + 2 * margin + c.width;
            opt.rect = QRect(7, 3, width, opt.fontMetrics.height() + 8);
            bool drawnHere = false;
            const QImage mine = paintCell(opt, &painter, &drawnHere);
            EXPECT_EQ(drawnHere, c.drawnHere);
            EXPECT_TRUE(mine == paintCell(opt, nullptr));
        }
    }
}

// A text far longer than any cell (a document pasted into it) is drawn as the
// style draws it whole, though only its head is laid out; in a cell about as
// wide as its head, it is laid out whole.
TEST(CellPainter, ALongTextIsDrawnAsTheStyleDrawsItWhole)
{
    QTableView view;
    CellPainter painter;
    const QString text = QStringLiteral("lorem ipsum dolor sit amet, ").repeated(2000) + QStringLiteral("the end");
    for (const Qt::Alignment align : {kLeft, kRight})
        for (const int width : {1, 40, 250, 3000, 20000}) {
            SCOPED_TRACE(std::to_string(width) + " pixels" + (align == kRight ? ", right-aligned" : ""));
            const QStyleOptionViewItem opt = elidedCell(view, text, align, width);
            bool drawnHere = false;
            const QImage mine = paintCell(opt, &painter, &drawnHere);
            EXPECT_TRUE(drawnHere);
            EXPECT_TRUE(mine == paintCell(opt, nullptr));
            // Painted again (a grid paints a cell many times), from what was kept.
            EXPECT_TRUE(paintCell(opt, &painter, &drawnHere) == mine);
        }
}

// Eliding, where a grid's JSON and key columns spend most of their paint:
// every width from none to more than the text needs.
TEST(CellPainter, ElidesAtEveryWidthAsTheStyleDoes)
{
    QTableView view;
    CellPainter painter;
    const QStringList texts = {QStringLiteral("{\"city\" : \"Oslo\", \"zip\" : \"0150\"}"), QStringLiteral("5f2b9c0e8a1d4e3f6b7c8d9e"),
                               QString::fromUtf8("Zoë Ørsted – ✓ ÅÄÖ"), QStringLiteral("ends in blanks   "),
                               QString::fromUtf8("שלום world")};
    for (const QString &text : texts) {
        for (const Qt::Alignment align : {kLeft, kRight})
        for (const bool decorationSelected : {false, true}) {
            for (int width = 0; width <= 260; ++width) {
                SCOPED_TRACE(text.toStdString() + " in " + std::to_string(width) + " pixels" + (decorationSelected ? ", decoration selected" : "") +
                             (align == kRight ? ", right-aligned" : ""));
                QStyleOptionViewItem opt = elidedCell(view, text, align, width);
                opt.showDecorationSelected = decorationSelected;
                bool drawnHere = false;
                const QImage mine = paintCell(opt, &painter, &drawnHere);
                ASSERT_TRUE(mine == paintCell(opt, nullptr));
            }
        }
    }
}

} // namespace
