#include "screens/location/location_bubble.h"

#include "screens/location/address_lookup.h"
#include "screens/location/location_view.h"
#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

LocationBubbleController::LocationBubbleController(QObject *parent)
    : SnapshotBubbleController(parent), _address(new AddressLookup(this))
{
    connect(_address, &AddressLookup::changed, this, &LocationBubbleController::_refresh);
    // A new view may carry a point in another cell: the first one after the fetch, a live move.
    connect(this, &SnapshotBubbleController::viewChanged, this, &LocationBubbleController::_maybeResolveAddress);
    _timer.setInterval(10000);
    connect(&_timer, &QTimer::timeout, this, &LocationBubbleController::tick);
    _timer.start();
}

bool LocationBubbleController::_hasSnapshot() const
{
    return _session && _session->locationOf(chatId(), seq()).has_value();
}

QCoro::Task<void> LocationBubbleController::_fetch(TavoSession &session, bool) const
{
    return discard(session.holdLocation(chatId(), seq()));
}

void LocationBubbleController::tick()
{
    if (_hasSnapshot())
        _refresh();
}

void LocationBubbleController::_maybeResolveAddress()
{
    if (!_hasSnapshot())
        return;
    const LocationView location = LocationView::of(*_session->locationOf(chatId(), seq()), *_session);
    // Without a point there is nothing to look up.
    if (location.hasPoint)
        _address->maybeResolve(location.latitude, location.longitude);
}

QByteArray LocationBubbleController::_cardInput() const
{
    const v1::LocationSnapshot snapshot = *_session->locationOf(chatId(), seq());
    const LocationView location = LocationView::of(snapshot, *_session);
    const QDateTime at = now();
    QByteArray input = QByteArray::fromStdString(snapshot.SerializeAsString());
    input += '\0' + location.caption(at).toUtf8() + '\0' + location.metaLine(at).toUtf8();
    input += '\0' + _address->address().value_or(QString()).toUtf8();
    input += char('0' + _address->failed()) + char('0' + _address->firstPending()) + char('0' + location.mine)
        + char('0' + _stopping);
    return input;
}

QVariantMap LocationBubbleController::_cardView() const
{
    const LocationView location = LocationView::of(*_session->locationOf(chatId(), seq()), *_session);
    const QDateTime at = now();
    const bool running = location.running(at);
    QString addressLine;
    if (location.hasPoint) {
        if (_address->failed())
            addressLine = locationTexts::coordinates(location.latitude, location.longitude);
        else if (_address->address())
            addressLine = shownText(GeoAddressResolver::shortLabel(*_address->address()), kShownLineChars);
    }
    return {
        {QStringLiteral("hasPoint"), location.hasPoint},
        {QStringLiteral("latitude"), location.latitude},
        {QStringLiteral("longitude"), location.longitude},
        {QStringLiteral("running"), running},
        {QStringLiteral("mine"), location.mine},
        {QStringLiteral("canStop"), running && location.mine},
        {QStringLiteral("caption"), location.caption(at)},
        {QStringLiteral("addressLine"), addressLine},
        {QStringLiteral("metaLine"), location.metaLine(at)},
    };
}

void LocationBubbleController::stop()
{
    if (_stopping || !_session)
        return;
    _stopping = true;
    Q_EMIT stoppingChanged();
    _runStop(this, discard(_session->stopLiveLocation(chatId(), seq())));
}

QCoro::Task<void> LocationBubbleController::_runStop(QPointer<LocationBubbleController> self, QCoro::Task<void> request)
{
    const Failure failure = co_await attempt(std::move(request));
    if (!self)
        co_return;
    if (failure)
        self->_toast(failure.error);
    self->_stopping = false;
    Q_EMIT self->stoppingChanged();
}

} // namespace tavo
