#include "icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace tavo {

namespace {

const char *const kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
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

} // namespace tavo
