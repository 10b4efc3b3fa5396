#include "icon_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>

#include <memory>
#include <vector>

namespace tavo {

namespace {

const char *const kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

// The text families views name themselves (the sign-in forms' fields), which take no family list.
const char *const kNamedFamilies[] = {
    "JetBrains Mono",
};

} // namespace

IconFont::IconFont(QObject *parent) : QObject(parent) {}

QString IconFont::drawing(const QString &name) const
{
    if (name == QLatin1String("phone_outline"))
        return QStringLiteral(
            "M6.6 10.8c1.45 2.83 3.77 5.14 6.6 6.6l2.2-2.2c.27-.27.67-.36 1.02-.24 1.12.37 2.33.57 3.58.57.55 0 1 .45 "
            "1 1V20c0 .55-.45 1-1 1C10.6 21 3 13.4 3 4c0-.55.45-1 1-1h3.5c.55 0 1 .45 1 1 0 1.25.2 2.45.57 3.57.11.35.03"
            ".74-.25 1.02z");
    if (name == QLatin1String("settings_outline"))
        return QStringLiteral(
            "M19.9 10.6 L22.1 10.9 L22.1 13.1 L19.9 13.4 L19.4 15.1 L18.5 16.6 L20.0 18.4 L18.4 20.0 L16.6 18.5 L15.1 "
            "19.4 L13.4 19.9 L13.1 22.1 L10.9 22.1 L10.6 19.9 L8.9 19.4 L7.4 18.5 L5.6 20.0 L4.0 18.4 L5.5 16.6 L4.6 "
            "15.1 L4.1 13.4 L1.9 13.1 L1.9 10.9 L4.1 10.6 L4.6 8.9 L5.5 7.4 L4.0 5.6 L5.6 4.0 L7.4 5.5 L8.9 4.6 L10.6 "
            "4.1 L10.9 1.9 L13.1 1.9 L13.4 4.1 L15.1 4.6 L16.6 5.5 L18.4 4.0 L20.0 5.6 L18.5 7.4 L19.4 8.9 Z");
    return {};
}

QByteArray IconFont::drawingSvg(const QString &name, const QColor &color)
{
    const QString path = IconFont().drawing(name);
    if (path.isEmpty())
        return {};
    const QColor rgb = color.toRgb();
    const QString stroke = QStringLiteral("stroke=\"rgb(%1,%2,%3)\" stroke-opacity=\"%4\"")
                               .arg(rgb.red())
                               .arg(rgb.green())
                               .arg(rgb.blue())
                               .arg(rgb.alphaF());
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                                 "viewBox=\"0 0 24 24\"><path d=\"")
        + path + QStringLiteral("\" fill=\"none\" ") + stroke
        + QStringLiteral(" stroke-width=\"1.7\" stroke-linejoin=\"round\"/>");
    // The gear's hub.
    if (name == QLatin1String("settings_outline"))
        svg += QStringLiteral("<circle cx=\"12\" cy=\"12\" r=\"3.2\" fill=\"none\" ") + stroke
            + QStringLiteral(" stroke-width=\"1.7\"/>");
    svg += QStringLiteral("</svg>");
    return svg.toUtf8();
}

IconDrawing::IconDrawing(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void IconDrawing::setName(const QString &name)
{
    if (name == _name)
        return;
    _name = name;
    update();
    Q_EMIT nameChanged();
}

void IconDrawing::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void IconDrawing::paint(QPainter *painter)
{
    const QByteArray svg = IconFont::drawingSvg(_name, _color);
    if (svg.isEmpty())
        return;
    // Made and gone within this call: paint() may run on the scene graph's thread.
    QSvgRenderer renderer(svg);
    painter->setRenderHint(QPainter::Antialiasing);
    renderer.render(painter, QRectF(0, 0, width(), height()));
}

QString IconFont::family()
{
    static const QString loaded = [] {
        for (const char *path : kFontFiles) {
            if (!QFile::exists(QString::fromUtf8(path)))
                continue;
            const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.first();
        }
        // Without the font the names show as words; the views stay usable.
        return QStringLiteral("Material Icons");
    }();
    return loaded;
}

void installAppFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // First the icon font: adding a font resets Qt's font database, which is then read once,
    // on the first use below, with the icon font in it.
    IconFont::family();
    QFont font = QGuiApplication::font();
    // The platform names an alias ("Sans Serif"); the list needs the family it stands for, or
    // Qt would take spaces and digits from the emoji font too.
    const QString letters = QFontInfo(font).family();
    font.setFamilies({letters, QString::fromLatin1(kEmojiFamily)});
    QGuiApplication::setFont(font);
    // Qt tries a family's substitutes the same way, before the system's fallback fonts.
    for (const char *family : kNamedFamilies)
        QFont::insertSubstitution(QString::fromLatin1(family), QString::fromLatin1(kEmojiFamily));
}

namespace {

// Lays a sample out in `font`: Qt then matches the face, opens its file and shapes with it, and
// keeps the open face for every later text of that family and style.
void openFace(const QFont &font, const QString &sample)
{
    QTextLayout layout(sample, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

void preloadStep(QPointer<QObject> context, std::shared_ptr<std::vector<QFont>> faces, size_t next)
{
    if (!context || next >= faces->size())
        return;
    // Letters, then an emoji: the family list's second font opens too.
    openFace((*faces)[next], QStringLiteral("Aa \U0001F600"));
    QTimer::singleShot(0, context, [context, faces, next] { preloadStep(context, faces, next + 1); });
}

} // namespace

void preloadFontFaces(QObject *context)
{
    static bool started = false;
    if (started || !context)
        return;
    started = true;
    auto faces = std::make_shared<std::vector<QFont>>();
    const QFont base = QGuiApplication::font();
    faces->push_back(base);
    QFont bold = base;
    bold.setBold(true);
    faces->push_back(bold);
    QFont italic = base;
    italic.setItalic(true);
    faces->push_back(italic);
    QFont mono = base;
    mono.setFamilies({QStringLiteral("monospace")});
    faces->push_back(mono);
    mono.setItalic(true);
    faces->push_back(mono);
    faces->push_back(QFont(IconFont::family()));
    QTimer::singleShot(0, context, [context = QPointer<QObject>(context), faces] { preloadStep(context, faces, 0); });
}

} // namespace tavo
