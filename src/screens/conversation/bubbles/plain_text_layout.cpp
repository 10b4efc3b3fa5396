/*
 * Lays the text of a QML item out a second time with QTextLayout and answers geometry questions
 * from the result. The constructor does the whole layout; the queries then only read its lines, so
 * a later change of the item needs a new object. Range rectangles come from a shared helper that
 * also serves blocks starting at another text position.
 */
#include "screens/conversation/bubbles/plain_text_layout.h"

#include "widgets/custom_emoji.h"

#include <QFont>
#include <QQuickItem>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tavo {

QString plainViewText(QString text)
{
    // Characters are replaced one for one, never removed, so positions in the result equal
    // positions in the message.
    for (QChar &c : text) {
        if (c == QChar(kCustomEmojiPlaceholder) || c == u'\r' || c == QChar::Null || c == QChar(0x9C))
            c = QChar(0x2060);
    }
    return text;
}

PlainTextLayout::PlainTextLayout(const QQuickItem *text)
{
    if (!text)
        return;
    QString content = text->property("text").toString();
    _length = int(content.size());
    // QTextLayout breaks at a line separator, not at a line feed. The swap is one for one, so
    // `_length` and all positions still hold.
    content.replace(u'\n', QChar::LineSeparator);
    _layout.setText(content);
    _layout.setFont(text->property("font").value<QFont>());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapMode(text->property("wrapMode").toInt()));
    option.setAlignment(Qt::Alignment(text->property("effectiveHorizontalAlignment").toInt()));
    // Text.QtRendering (the default) lays out with design metrics, Text.NativeRendering without.
    option.setUseDesignMetrics(text->property("renderType").toInt() == 0);
    _layout.setTextOption(option);
    // An item without a width yet is laid out as if it had unlimited room, so only its line breaks
    // split it.
    const qreal width = text->width() > 0 ? text->width() : qreal(FLT_MAX);
    qreal y = 0;
    _layout.beginLayout();
    for (QTextLine line = _layout.createLine(); line.isValid(); line = _layout.createLine()) {
        // The width must be set before the height is read: it decides which characters the line
        // takes, and where the next one starts.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    _layout.endLayout();
}

qreal plainNaturalWidth(const QString &text, const QFont &font)
{
    QString content = text;
    content.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(content, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    qreal width = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qreal(FLT_MAX));
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    return width;
}

int PlainTextLayout::positionAt(QPointF point) const
{
    const int lines = _layout.lineCount();
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = _layout.lineAt(i);
        if (point.y() < line.y() + line.height() || i == lines - 1)
            return std::clamp(line.xToCursor(point.x()), 0, _length);
    }
    return _length;
}

QRectF PlainTextLayout::positionRect(int position) const
{
    const int at = std::clamp(position, 0, _length);
    const QTextLine line = _layout.lineForTextPosition(at);
    if (!line.isValid())
        return {};
    return QRectF(line.cursorToX(at), line.y(), 1, line.height());
}

QVariantList PlainTextLayout::rangeRects(int start, int end) const
{
    QVariantList rects;
    if (start >= 0 && end > start)
        appendLineRects(_layout, 0, start, end, rects);
    return rects;
}

// Each line is cut against the range in text positions, then moved back by `base` to ask the
// layout. With base 100, a range 95 to 110 and a line holding characters 0 to 20, the cut is 100
// to 110, so cursors 0 and 10 are measured.
void appendLineRects(const QTextLayout &layout, int base, int start, int end, QVariantList &rects)
{
    const QPointF origin = layout.position();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int from = std::max(start, base + line.textStart());
        const int to = std::min(end, base + line.textStart() + line.textLength());
        if (to <= from)
            continue;
        // In right-to-left text the later position lies further left, hence the smaller x and the
        // absolute width.
        const qreal x1 = line.cursorToX(from - base);
        const qreal x2 = line.cursorToX(to - base);
        rects.append(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()));
    }
}

} // namespace tavo
