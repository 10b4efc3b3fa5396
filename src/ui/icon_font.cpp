#include "icon_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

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

} // namespace tavo
