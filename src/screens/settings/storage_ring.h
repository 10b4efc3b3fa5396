#pragma once

// The short size texts of the storage screen and the ring that shows how the used space divides
// into parts.

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tavo {

// A byte count as "12 КБ", "1.3 МБ", "100 МБ", "2.0 ГБ" in the current language. Whole
// numbers and tenths are rounded half away from zero in integer arithmetic, so no float ever
// turns 99.95 into 99.9.
QString formatBytes(qint64 bytes);
QString _mb(qint64 bytes);
QString _gb(qint64 bytes);

// One part of the ring.
struct RingEntry {
    qint64 bytes = 0;
    QColor color;
    QString label;
    bool operator==(const RingEntry &) const = default;
};

// Paints the ring into `size`: a 14 px stroke whose centre line runs 8 px inside the edge,
// the parts clockwise from the top in list order; a grey full circle when there is nothing.
void paintRing(QPainter &painter, const QSizeF &size, const QList<RingEntry> &entries);

// The ring as a view. `entries`: a list of {bytes, color, label}. Any change of bytes or
// colours repaints it (a theme switch recolours the parts).
class RingChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList entries READ entriesVariant WRITE setEntriesVariant NOTIFY entriesChanged)

public:
    explicit RingChart(QQuickItem *parent = nullptr);

    QList<RingEntry> entries() const { return _entries; }
    void setEntries(const QList<RingEntry> &entries);
    QVariantList entriesVariant() const;
    void setEntriesVariant(const QVariantList &entries);
    // How many times the ring asked to be repainted (for tests).
    int repaintCount() const { return _repaints; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void entriesChanged();

private:
    QList<RingEntry> _entries;
    int _repaints = 0;
};

} // namespace tavo
