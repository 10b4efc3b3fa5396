/*
 * Derives an avatar's colours and letter from the name alone, so equal names look alike without
 * anything being stored.
 */
#include "wexo.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace tavo {

int Wexo::paletteIndex(const QString &name)
{
    const QString s = name.isEmpty() ? QStringLiteral("?") : name;
    quint32 h = 0;
    // The mask keeps 31 bits, so the value fits an int. "AB" gives 31 × 65 + 66 = 2081, and 2081 %
    // 7 = 2.
    for (const QChar c : s)
        h = (31u * h + c.unicode()) & 0x7FFFFFFFu;
    return int(h % 7u);
}

QList<QColor> Wexo::avatarGradient(const QString &name)
{
    const QColor base = QColor::fromRgba(palette[paletteIndex(name)]);
    auto lift = [](int channel) {
        const double f = channel / 255.0;
        // A channel of 225 becomes 225 + 30 × 0.18 = 230.4, rounded to 230.
        return int(std::lround((f + (1.0 - f) * 0.18) * 255.0));
    };
    const QColor light(lift(base.red()), lift(base.green()), lift(base.blue()), 255);
    return {light, base};
}

QString Wexo::initial(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    return QString(name.at(0)).toUpper();
}

QString Wexo::graphemeInitial(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    // A letter and its combining accent stay together; without a boundary one code unit is taken.
    return name.left(end > 0 ? end : 1).toUpper();
}

} // namespace tavo
