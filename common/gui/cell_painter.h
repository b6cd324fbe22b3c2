#pragma once
// Painting item view cells for less: the style's own item painting lays a
// cell's text out three times (to size it, to see whether it needs eliding
// and to draw it) and draws it through a text layout, on every paint.  A
// plain one-line, left- or right-aligned text is laid out here once for its
// font and the width it has (elided where it is too wide), kept, and drawn
// from what was kept, exactly where and how the style draws it; every other
// cell is left to the style.
#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyleOptionViewItem>

#include <optional>
#include <vector>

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
    struct FontLines {
        QFont font;
        qreal ascent = 0;
        qreal height = 0;
    };
    // A text as drawn in a width: whether it is drawn here at all, the text
    // shown (elided or whole), laid out, and its advance.
    struct LaidOut {
        bool straight = false;
        bool whole = true;
        QStaticText shown;
        qreal advance = 0;
    };
    struct Key {
        QString text;
        int font;
        int width;
        int elide;
        bool operator==(const Key &o) const = default;
        friend size_t qHash(const Key &k, size_t seed = 0) { return qHashMulti(seed, k.text, k.font, k.width, k.elide); }
    };
    // The index of font in fonts_, measuring it when it is new.
    int fontIndex(const QFont &font);
    const LaidOut *layOut(const QStyleOptionViewItem &opt, int font, int width);

    std::vector<FontLines> fonts_;
    // Bounded by the characters of the texts kept; a text too long to keep
    // there is kept alone, the last one laid out.
    QCache<Key, LaidOut> laidOut_{1 << 19};
    LaidOut uncached_;
    std::optional<Key> uncachedKey_;
};

} // namespace kelvara::gui
