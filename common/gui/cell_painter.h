#pragma once
// Painting item view cells for less: the style's own item painting lays a
// cell's text out three times (to size it, to see whether it needs eliding
// and to draw it) and draws it through a text layout.  A plain one-line,
// left-aligned text is measured once here (eliding it where it is too wide)
// and drawn straight, exactly where and how the style draws it; every other
// cell is left to the style.
#include <QFont>
#include <QStyleOptionViewItem>

#include <optional>

class QPainter;

namespace kelvara::gui {

class CellPainter {
public:
    // Paints the cell (background and text) as the style's CE_ItemViewItem
    // does; true when it drew the cell itself, false when it left it to the style.
    bool paint(QPainter *p, const QStyleOptionViewItem &opt);

private:
    // A text line's ascent and height in a font: the same for every text
    // whose characters the font holds.
    struct LineMetrics {
        QFont font;
        qreal ascent = 0;
        qreal height = 0;
    };
    const LineMetrics &lineMetrics(const QFont &font);

    std::optional<LineMetrics> metrics_;
};

} // namespace kelvara::gui
