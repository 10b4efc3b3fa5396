#pragma once

// Where the characters of a plain-text `Text` item stand. The item lays its text out itself and
// keeps that layout to itself; this lays the same text out again, as the item does (its font,
// width, wrap mode and alignment, a line feed as a line break, lines stacked by their height),
// for the few questions a bubble asks while the text is pointed at or selected: the position
// under a point, the rectangle of a position, the rectangles of a range. A bubble's text is short,
// and the questions come with a pointer's moves, so nothing of it is kept.

#include <QRectF>
#include <QTextLayout>
#include <QVariantList>

class QFont;
class QQuickItem;

namespace tavo {

// A message text as the plain view shows it, one character a position: a stray U+FFFC, CR or NUL
// becomes an invisible U+2060, as in the rich text; so does U+009C, which a Text item would take
// for the end of the first of several alternative texts and show nothing after.
QString plainViewText(QString text);

class PlainTextLayout {
public:
    // The layout of `text` (a QML Text item in plain format; an item without a text has none).
    explicit PlainTextLayout(const QQuickItem *text);

    // The text position nearest to a point of the item.
    int positionAt(QPointF point) const;
    // The caret's rectangle at a position, in the item's coordinates.
    QRectF positionRect(int position) const;
    // The rectangles covering the positions from `start` to `end` (end excluded), one a line.
    QVariantList rangeRects(int start, int end) const;

private:
    QTextLayout _layout;
    int _length = 0;
};

// The width `text` takes in `font` unwrapped: its widest line. (A wrapping Text item's own
// implicit width is the whole text on one line, line breaks left out.)
qreal plainNaturalWidth(const QString &text, const QFont &font);

// The rectangles of the positions from `start` to `end` (end excluded) that fall in one laid out
// block starting at text position `base`, one a line, appended to `rects` in the view's
// coordinates.
void appendLineRects(const QTextLayout &layout, int base, int start, int end, QVariantList &rects);

} // namespace tavo
