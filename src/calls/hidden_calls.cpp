// The stored list of hidden call ids: a comma-separated text of decimal ids.

#include "calls/hidden_calls.h"

#include "store/local_db.h"

#include <QSet>
#include <QStringList>

namespace tavo::hiddenCalls {

// Keeps ids as comma-joined decimal text in one meta row; an addition reads the whole list,
// changes it in memory and writes the whole row back.
QList<qint64> read(LocalDb *db)
{
    QList<qint64> ids;
    if (!db)
        return ids;
    try {
        const QString text = db->queryMeta(key).value_or(QString());
        QSet<qint64> seen;
        for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 id = piece.toLongLong(&ok);
            // A repeat keeps its first place and junk is skipped: "5,x,7,5" reads as 5, 7.
            if (ok && !seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
            }
        }
    } catch (...) {
        return {};
    }
    return ids;
}

void write(LocalDb *db, const QList<qint64> &ids)
{
    if (!db)
        return;
    QStringList pieces;
    for (const qint64 id : ids)
        pieces.append(QString::number(id));
    db->executeMeta(key, pieces.join(QLatin1Char(',')));
}

void add(LocalDb *db, qint64 id, qsizetype limit)
{
    QList<qint64> ids = read(db);
    if (ids.contains(id))
        return;
    ids.append(id);
    // The oldest ids stand at the front, so the excess goes from there: with limit 3, adding 4 to
    // 1,2,3 leaves 2,3,4.
    if (ids.size() > limit)
        ids.remove(0, ids.size() - limit);
    try {
        write(db, ids);
    } catch (...) {
    }
}

} // namespace tavo::hiddenCalls
