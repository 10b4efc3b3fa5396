/*
 * Edits lists of formatting spans by treating each as a half-open range from its offset to its
 * offset plus length. applyFormat cuts one style out of a range and may put it back, while
 * mergeEntities trims added spans to fit around existing ones. Both build a new list and pass it
 * through _normalize, so their results are free of duplicates and in one fixed order.
 */
#include "text/formatting.h"

#include <QSet>

#include <algorithm>

namespace tavo {

namespace {

// Widened before adding, because the sum of two 32-bit values could wrap.
qint64 endOf(const v1::Entity &e) { return qint64(e.offset()) + qint64(e.length()); }

QString typeOf(const v1::Entity &e) { return QString::fromStdString(e.type()); }

QString valueOf(const v1::Entity &e) { return QString::fromStdString(e.value()); }

} // namespace

v1::Entity _entity(const QString &type, qint64 offset, qint64 length, const QString &value)
{
    v1::Entity e;
    e.set_type(type.toStdString());
    // Offset and length are narrowed to unsigned 32 bits, so neither may be negative.
    e.set_offset(quint32(offset));
    e.set_length(quint32(length));
    if (!value.isEmpty())
        e.set_value(value.toStdString());
    return e;
}

QList<v1::Entity> _normalize(const QList<v1::Entity> &entities)
{
    QList<v1::Entity> out;
    out.reserve(entities.size());
    QSet<QString> seen;
    for (const v1::Entity &e : entities) {
        const QString key = typeOf(e) + QLatin1Char(':') + QString::number(e.offset()) + QLatin1Char(':')
            + QString::number(e.length()) + QLatin1Char(':') + valueOf(e);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(e);
    }
    // With equal offsets an enclosing span comes before those nested in it. The stable sort keeps
    // input order for spans of different types over the same range.
    std::stable_sort(out.begin(), out.end(), [](const v1::Entity &a, const v1::Entity &b) {
        if (a.offset() != b.offset())
            return a.offset() < b.offset();
        return a.length() > b.length();
    });
    return out;
}

QList<v1::Entity> applyFormat(const QList<v1::Entity> &entities, const QString &type, qint64 start, qint64 end,
                              const QString &value)
{
    const std::string wanted = type.toStdString();
    QList<v1::Entity> out;
    bool exact = false;
    for (const v1::Entity &e : entities) {
        const qint64 s = e.offset();
        const qint64 t = endOf(e);
        // Spans of another type, and spans that merely touch the range at an edge, pass through
        // unchanged.
        if (e.type() != wanted || t <= start || s >= end) {
            out.append(e);
            continue;
        }
        // Only the parts outside the range survive. Bold over 0..10 with the range 3..6 leaves
        // 0..3 and 6..10, and 3..6 is added again below because no span matched it exactly.
        if (s < start)
            out.append(_entity(type, s, start - s, valueOf(e)));
        if (t > end)
            out.append(_entity(type, end, t - end, valueOf(e)));
        if (s == start && t == end)
            exact = true;
    }
    if (!exact && !(type == QLatin1String("text_link") && value.isEmpty()))
        out.append(_entity(type, start, end - start, value));
    return _normalize(out);
}

QList<v1::Entity> mergeEntities(const QList<v1::Entity> &added, const QList<v1::Entity> &base)
{
    // Sorted order matters to the loop below, which trims each added span from left to right.
    const QList<v1::Entity> canonical = _normalize(base);
    QList<v1::Entity> out = canonical;
    for (const v1::Entity &x : added) {
        qint64 s = x.offset();
        qint64 e = endOf(x);
        bool appended = false;
        for (const v1::Entity &b : canonical) {
            const qint64 bs = b.offset();
            const qint64 be = endOf(b);
            if (be <= s || bs >= e)
                continue;
            if (s >= bs && e <= be) {
                out.append(x);
                appended = true;
                break;
            }
            // An added span 0..10 against a base span 4..6 ends at 4, and its part after 6 is
            // dropped. An added span 5..10 against 3..7 starts at 7 instead.
            if (s < bs)
                e = bs;
            else
                s = be;
        }
        if (!appended && s < e)
            out.append(_entity(typeOf(x), s, e - s, valueOf(x)));
    }
    return _normalize(out);
}

} // namespace tavo
