/*
 * Converts between the compact notation and protobuf entities, so that a test table can hold a
 * list of spans as one string. The text gives end offsets where an entity stores a length, so
 * parsing subtracts and formatting adds: 6-11 becomes offset 6 with length 5, and comes back as
 * 6-11.
 */
#pragma once

// Entities written compactly for the composer's test tables: "bold:6-11,text_link:0-5=https://a"
// (type, start and end offsets, an optional value), in list order.

#include "contracts/model.pb.h"
#include "text/formatting.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace composer_test {

inline QList<tavo::v1::Entity> parseEntities(const QString &compact)
{
    QList<tavo::v1::Entity> out;
    for (const QString &item : compact.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        // The search starts at the colon and the first '=' found splits the item, so a value may
        // itself contain colons and equals signs, but no comma.
        const qsizetype eq = item.indexOf(QLatin1Char('='), colon);
        const QString range = item.mid(colon + 1, eq < 0 ? -1 : eq - colon - 1);
        const QStringList ends = range.split(QLatin1Char('-'));
        const qint64 start = ends.value(0).toLongLong();
        const qint64 end = ends.value(1).toLongLong();
        out.append(tavo::_entity(item.left(colon), start, end - start, eq < 0 ? QString() : item.mid(eq + 1)));
    }
    return out;
}

inline QString formatEntities(const QList<tavo::v1::Entity> &entities)
{
    QStringList parts;
    for (const tavo::v1::Entity &e : entities) {
        QString part = QString::fromStdString(e.type()) + QLatin1Char(':') + QString::number(e.offset())
            + QLatin1Char('-') + QString::number(qint64(e.offset()) + qint64(e.length()));
        if (!e.value().empty())
            part += QLatin1Char('=') + QString::fromStdString(e.value());
        parts.append(part);
    }
    return parts.join(QLatin1Char(','));
}

} // namespace composer_test
