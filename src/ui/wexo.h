#pragma once

// The avatar colour rule, initials and signs that every avatar shares.

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

struct Wexo {
    static inline const quint32 palette[7] = {0xFFE17076, 0xFFFAA774, 0xFFA695E7, 0xFF7BC862,
                                              0xFF6EC9CB, 0xFF65AADD, 0xFFEE7AAE};
    // The palette entry a name picks ("?" for an empty name).
    static int paletteIndex(const QString &name);
    // Two colours, top to bottom: the palette colour moved 18 % towards white, then the colour.
    static QList<QColor> avatarGradient(const QString &name);
    // The first UTF-16 code unit upper-cased; "?" for an empty name.
    static QString initial(const QString &name);
    // The first user-perceived character upper-cased; "?" for an empty name.
    static QString graphemeInitial(const QString &name);
};

// The same for QML.
class AvatarStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QColor gradientTop(const QString &name) const { return Wexo::avatarGradient(name).at(0); }
    Q_INVOKABLE QColor gradientBottom(const QString &name) const { return Wexo::avatarGradient(name).at(1); }
    Q_INVOKABLE QString initial(const QString &name) const { return Wexo::initial(name); }
    Q_INVOKABLE QString graphemeInitial(const QString &name) const { return Wexo::graphemeInitial(name); }
    // The icon font's glyph for a chat kind's sign ("bookmark", "megaphone", "group"); "" for
    // any other name.
    Q_INVOKABLE QString signGlyph(const QString &sign) const
    {
        if (sign == QLatin1String("bookmark") || sign == QLatin1String("group"))
            return sign;
        if (sign == QLatin1String("megaphone"))
            return QStringLiteral("campaign");
        return {};
    }
};

} // namespace tavo
