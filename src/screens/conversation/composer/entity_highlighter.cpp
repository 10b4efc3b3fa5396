#include "screens/conversation/composer/entity_highlighter.h"

#include "screens/conversation/composer/format_controller.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace tavo {

EntityHighlighter::EntityHighlighter(QObject *parent) : QSyntaxHighlighter(parent) {}

void EntityHighlighter::setDocument(QQuickTextDocument *document)
{
    if (document == _document)
        return;
    _document = document;
    // The qualified call reaches the base overload this method hides; a null document detaches the
    // highlighter.
    QSyntaxHighlighter::setDocument(document ? document->textDocument() : nullptr);
    Q_EMIT documentChanged();
}

void EntityHighlighter::setController(FormattedTextController *controller)
{
    if (controller == _controller)
        return;
    // Without this the previous controller's entity changes would go on repainting the input.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    _controller = controller;
    if (_controller)
        connect(_controller, &FormattedTextController::entitiesChanged, this, &QSyntaxHighlighter::rehighlight);
    // With no controller highlightBlock sets no formats, so this pass removes the old ones.
    rehighlight();
    Q_EMIT controllerChanged();
}

// Formats hold the colour they were built with, so a new one shows only after a repaint.
void EntityHighlighter::setPrimaryColor(const QColor &color)
{
    if (color == _primary)
        return;
    _primary = color;
    rehighlight();
    Q_EMIT colorsChanged();
}

void EntityHighlighter::setCodeColor(const QColor &color)
{
    if (color == _code)
        return;
    _code = color;
    rehighlight();
    Q_EMIT colorsChanged();
}

void EntityHighlighter::setSpoilerColor(const QColor &color)
{
    if (color == _spoiler)
        return;
    _spoiler = color;
    rehighlight();
    Q_EMIT colorsChanged();
}

void EntityHighlighter::highlightBlock(const QString &text)
{
    if (!_controller)
        return;
    const int blockStart = currentBlock().position();
    const int blockEnd = blockStart + int(text.size());
    // Taking the longer of the two keeps the whole block within the range that gets pieces when
    // the document and the controller's text differ in length.
    const int length = std::max(blockEnd, int(_controller->text().size()));
    for (const StyledPiece &piece : FormattedTextController::styledPieces(length, _controller->entities())) {
        const int from = std::max(piece.start, blockStart);
        const int to = std::min(piece.end, blockEnd);
        if (to <= from || piece.style == PieceStyle{})
            continue;
        const PieceStyle &s = piece.style;
        QTextCharFormat format;
        if (s.weight > 0)
            format.setFontWeight(s.weight);
        if (s.italic)
            format.setFontItalic(true);
        if (s.decoration == PieceStyle::Underline)
            format.setFontUnderline(true);
        else if (s.decoration == PieceStyle::LineThrough)
            format.setFontStrikeOut(true);
        if (s.monospace) {
            // "monospace" as named, then the platform's fixed font where that name is unknown.
            format.setFontFamilies(QStringList{QStringLiteral("monospace"),
                                               QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
            format.setFontFixedPitch(true);
            format.setFontStyleHint(QFont::Monospace);
        }
        if (s.fill == PieceStyle::CodeFill)
            format.setBackground(_code);
        else if (s.fill == PieceStyle::SpoilerFill)
            format.setBackground(_spoiler);
        if (s.primary)
            format.setForeground(_primary);
        // setFormat counts from the block's start: in a block at 10, a piece over 12 to 15 becomes
        // start 2, length 3.
        setFormat(from - blockStart, to - from, format);
    }
    // A custom emoji's stand-in character: invisible, as wide as the picture drawn over it.
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QChar(kEmojiStandIn))
            continue;
        QTextCharFormat format;
        format.setForeground(Qt::transparent);
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(14);
        setFormat(i, 1, format);
    }
}

} // namespace tavo
