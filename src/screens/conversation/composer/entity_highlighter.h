#pragma once

// Draws the composer's formatting in its input: a syntax highlighter on the input's text
// document that paints each piece of the text with the styles of the entities covering it
// (FormattedTextController::styledPieces). The text itself stays plain. A custom emoji's stand-in
// character is made invisible and given the room of the picture the view draws over it.

#include <QColor>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

namespace tavo {

class FormattedTextController;

// The character the input shows in place of a custom emoji's U+FFFC placeholder (a text edit does
// not draw a line holding U+FFFC); Composer.qml maps between the two.
inline constexpr char16_t kEmojiStandIn = u'\uE0FC';

class EntityHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/composer/format_controller.h")
    // The input's `textDocument`.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(tavo::FormattedTextController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor WRITE setPrimaryColor NOTIFY colorsChanged)
    // The fill behind code, and behind a spoiler (its text stays visible while writing).
    Q_PROPERTY(QColor codeColor READ codeColor WRITE setCodeColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor spoilerColor READ spoilerColor WRITE setSpoilerColor NOTIFY colorsChanged)

public:
    explicit EntityHighlighter(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return _document.data(); }
    void setDocument(QQuickTextDocument *document);
    FormattedTextController *controller() const { return _controller.data(); }
    void setController(FormattedTextController *controller);
    QColor primaryColor() const { return _primary; }
    void setPrimaryColor(const QColor &color);
    QColor codeColor() const { return _code; }
    void setCodeColor(const QColor &color);
    QColor spoilerColor() const { return _spoiler; }
    void setSpoilerColor(const QColor &color);

Q_SIGNALS:
    void documentChanged();
    void controllerChanged();
    void colorsChanged();

protected:
    void highlightBlock(const QString &text) override;

private:
    QPointer<QQuickTextDocument> _document;
    QPointer<FormattedTextController> _controller;
    QColor _primary = QColor(0xFF3390EC);
    QColor _code = QColor(0xFFE7E8EC);
    QColor _spoiler = QColor(0xFFC4C6CF);
};

} // namespace tavo
