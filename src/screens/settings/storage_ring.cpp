/*
 * Turns byte counts into short localized size texts and draws the ring of coloured parts. A list
 * from QML is converted to RingEntry values and goes through setEntries, which stores it and
 * schedules a repaint only when the picture would differ. Painting comes later and reads that
 * stored list, while paintRing itself keeps no state.
 */
#include "screens/settings/storage_ring.h"

#include "l10n/l10n.h"

#include <QPainter>
#include <QPen>

namespace tavo {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kGiB = 1073741824;

// `value / unit` rounded to a whole number, an exact half away from zero (value >= 0).
qint64 roundedDiv(qint64 value, qint64 unit)
{
    return (value + unit / 2) / unit;
}

// `value / unit` with exactly one decimal, written with a point.
QString tenths(qint64 value, qint64 unit)
{
    // Scaling by ten before the division keeps the tenth in integers: 1310720 bytes (1.25 MiB)
    // give 12.5, rounded to 13 and written as 1.3.
    const qint64 t = roundedDiv(value * 10, unit);
    return QString::number(t / 10) + QLatin1Char('.') + QString::number(t % 10);
}

} // namespace

QString _mb(qint64 bytes)
{
    if (bytes >= 100 * kMiB)
        return QString::number(roundedDiv(bytes, kMiB)) + L::mb();
    return tenths(bytes, kMiB) + L::mb();
}

QString _gb(qint64 bytes)
{
    if (bytes >= 10 * kGiB)
        return QString::number(roundedDiv(bytes, kGiB)) + L::gb();
    return tenths(bytes, kGiB) + L::gb();
}

QString formatBytes(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0") + L::kb();
    if (bytes < kMiB)
        return QString::number(roundedDiv(bytes, kKiB)) + L::kb();
    if (bytes < kGiB)
        return _mb(bytes);
    return _gb(bytes);
}

void paintRing(QPainter &painter, const QSizeF &size, const QList<RingEntry> &entries)
{
    qint64 total = 0;
    // A negative size counts as zero, here and in the sweep below, so it cannot shrink the total
    // and push the other parts past a full circle.
    for (const RingEntry &entry : entries)
        total += qMax<qint64>(entry.bytes, 0);
    QPen pen;
    pen.setWidthF(14);
    pen.setCapStyle(Qt::FlatCap);
    const QRectF rect(8, 8, size.width() - 16, size.height() - 16);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (total < 1) {
        pen.setColor(QColor::fromRgba(0xFFE0E0E0));
        painter.setPen(pen);
        painter.drawEllipse(rect);
        return;
    }
    // QPainter angles: sixteenths of a degree, counter-clockwise from three o'clock. The ring
    // starts at the top and runs clockwise, so the sweeps are negative.
    double start = 90.0;
    for (const RingEntry &entry : entries) {
        // Sizes 1 and 3 give sweeps of 90 and 270 degrees: the first arc runs from 90 to 0, the
        // second from 0 to -270.
        const double sweep = 360.0 * double(qMax<qint64>(entry.bytes, 0)) / double(total);
        if (sweep > 0) {
            pen.setColor(entry.color);
            painter.setPen(pen);
            painter.drawArc(rect, qRound(start * 16), -qRound(sweep * 16));
        }
        // The start stays an unrounded double, so rounding to sixteenths does not add up from part
        // to part.
        start -= sweep;
    }
}

RingChart::RingChart(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(132, 132);
    setAntialiasing(true);
}

void RingChart::setEntries(const QList<RingEntry> &entries)
{
    if (entries == _entries)
        return;
    // Labels are not drawn, so a change of labels alone is stored and signalled without a repaint.
    // The size test comes first because it keeps the index below in range.
    const bool looks = entries.size() != _entries.size()
        || std::any_of(entries.cbegin(), entries.cend(), [this, &entries](const RingEntry &entry) {
               // The position comes from the element's address within the list's contiguous
               // storage.
               const RingEntry &old = _entries.at(&entry - entries.constData());
               return old.bytes != entry.bytes || old.color != entry.color;
           });
    _entries = entries;
    if (looks) {
        ++_repaints;
        update();
    }
    Q_EMIT entriesChanged();
}

QVariantList RingChart::entriesVariant() const
{
    QVariantList list;
    for (const RingEntry &entry : _entries)
        list.append(QVariantMap{{QStringLiteral("bytes"), entry.bytes},
                                {QStringLiteral("color"), entry.color},
                                {QStringLiteral("label"), entry.label}});
    return list;
}

void RingChart::setEntriesVariant(const QVariantList &entries)
{
    QList<RingEntry> list;
    for (const QVariant &item : entries) {
        const QVariantMap map = item.toMap();
        list.append(RingEntry{map.value(QStringLiteral("bytes")).toLongLong(),
                              map.value(QStringLiteral("color")).value<QColor>(),
                              map.value(QStringLiteral("label")).toString()});
    }
    setEntries(list);
}

void RingChart::paint(QPainter *painter)
{
    paintRing(*painter, size(), _entries);
}

} // namespace tavo
