#pragma once

// The body of a location message. Its view (SnapshotBubbleController::view) holds, for a cached
// snapshot: hasPoint, latitude, longitude (0 without a point: the map stays grey, with no
// marker), running, mine, canStop (running and mine), caption, addressLine (empty: no line) and
// metaLine. Every 10 s the view is built again, so that the time texts move on; the address is
// asked for once per four-decimal cell of the point (none without a point), and its line shows
// the short address (cut to a few lines), the coordinates when the lookup gave nothing, or
// nothing while the first lookup runs. `stop` ends the own running share, one request at a time.

#include "screens/polls/snapshot_bubble.h"

#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class AddressLookup;

class LocationBubbleController : public SnapshotBubbleController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)

public:
    explicit LocationBubbleController(QObject *parent = nullptr);

    bool stopping() const { return _stopping; }
    Q_INVOKABLE void stop();
    // The 10 s timer's step: builds the view again.
    Q_INVOKABLE void tick();
    const AddressLookup &addressLookup() const { return *_address; }

Q_SIGNALS:
    void stoppingChanged();

protected:
    bool _hasSnapshot() const override;
    QCoro::Task<void> _fetch(TavoSession &session, bool force) const override;
    QVariantMap _cardView() const override;
    QByteArray _cardInput() const override;

private:
    void _maybeResolveAddress();
    static QCoro::Task<void> _runStop(QPointer<LocationBubbleController> self, QCoro::Task<void> request);

    AddressLookup *_address;
    QTimer _timer;
    bool _stopping = false;
};

} // namespace tavo
