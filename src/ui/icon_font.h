#pragma once

// The fonts of the views. `installAppFonts` sets them up once, before the first window is made:
//  - the icon font (Material Icons, from the system's fonts) joins the application's font
//    database. Added later, it would make every window lay all of its text out again.
//  - the application font becomes a family list: the letters' font, then the colour emoji font.
//    Qt tries the families of the list before the system's fallback fonts, and those (DejaVu
//    Sans, Noto Sans Symbols2) hold monochrome glyphs for some emoji (thumbs, faces, the heart)
//    that would otherwise win. The letters' font comes first, so no letter, digit or space
//    changes its font; only code points it lacks go on to the emoji font.
// Every text item takes the application font unless it names a family of its own; the text
// families the views name (the fields' JetBrains Mono) get the emoji font as their substitute,
// which Qt tries in the same place.

#include <QColor>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

// The colour emoji font placed after the letters' font.
inline constexpr char kEmojiFamily[] = "Noto Color Emoji";

// Sets up the fonts as described above; once per process, later calls do nothing. Call it after
// the application object exists and before the first window and the first text layout.
void installAppFonts();

// Opens the faces the views draw formatted messages with (bold, italic, the monospace family, the
// emoji and icon fonts), one per turn of the event loop, so that the first page that shows them
// finds them open instead of matching and reading font files before its first frame. Once per
// process; call it after the first frame. Stops early when `context` is destroyed.
void preloadFontFaces(QObject *context);

class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    explicit IconFont(QObject *parent = nullptr);
    // The family to set on a Text that shows icon names. Loads the font when `installAppFonts`
    // has not (a view shown without the program's start, as in tests).
    static QString family();
    // The outline drawn for an icon name the font lacks ("phone_outline", "settings_outline"):
    // an SVG path on a 24-unit square; empty for every other name.
    Q_INVOKABLE QString drawing(const QString &name) const;
    // The whole picture of such an outline stroked in `color`: an SVG document on a 24-unit square
    // (the colour as SVG takes it: rgb() and a separate opacity); empty for other names.
    static QByteArray drawingSvg(const QString &name, const QColor &color);
};

// One of those outlines, drawn in the frame the item first shows in: the picture is painted while
// the scene is prepared, not decoded from a URL on the image loader's thread and shown a frame or
// more later (as an Image of the same SVG was).
class IconDrawing : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit IconDrawing(QQuickItem *parent = nullptr);

    QString name() const { return _name; }
    void setName(const QString &name);
    QColor color() const { return _color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString _name;
    QColor _color = Qt::black;
};

} // namespace tavo
