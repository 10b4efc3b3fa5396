#include "icon_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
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
