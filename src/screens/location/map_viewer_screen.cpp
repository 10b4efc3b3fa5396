/*
 * Keeps the state of the map viewer for one message, named by chat and seq, and publishes it as a
 * single map of values. Inputs, session changes, the timer and the address lookup lead to
 * _rebuild, which reads the cached snapshot afresh and signals when a value differs. The camera
 * goes its own way: _followIfPointMoved, returnToPoint and setZoom move it through _moveCamera,
 * and cameraChanged brings back what the map did. The map refuses moves before it is ready. The
 * two coroutines hold the controller by QPointer because it may be gone when they resume.
 */
#include "screens/location/map_viewer_screen.h"

#include "screens/location/address_lookup.h"
#include "screens/location/location_texts.h"
#include "screens/location/location_view.h"
#include "screens/location/tavo_map.h"
#include "screens/polls/attempt.h"
#include "session/map_services.h"
#include "session/session.h"
#include "text/shown_text.h"

#include <QDesktopServices>
#include <QProcess>

#include <cmath>

namespace tavo {

namespace {

// The desktop's handler of "geo:" links, as xdg-mime names it; empty when none (or no xdg-mime).
QString desktopGeoHandler()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                            QStringLiteral("x-scheme-handler/geo")});
    // Blocks the calling thread for up to 3 s. When xdg-mime cannot be started, waitForFinished
    // returns false and the answer is empty, as it is for a failed exit.
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

} // namespace

MapViewerController::MapViewerController(QObject *parent)
    : SessionBoundController(parent), _address(new AddressLookup(this)),
      _open([](const QUrl &url) { return QDesktopServices::openUrl(url); }), _geoHandler(&desktopGeoHandler)
{
    connect(_address, &AddressLookup::changed, this, &MapViewerController::_rebuild);
    // The time left and the age in the texts change with the clock alone, when no session change
    // announces it.
    _timer.setInterval(10000);
    connect(&_timer, &QTimer::timeout, this, &MapViewerController::tick);
    _timer.start();
}

void MapViewerController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT inputChanged();
    // _start does nothing until both chat and seq are set, so the two properties may come in
    // either order.
    _start();
}

void MapViewerController::setSeq(qint64 seq)
{
    if (seq == _seq)
        return;
    _seq = seq;
    Q_EMIT inputChanged();
    _start();
}

QObject *MapViewerController::mapObject() const { return _map; }

void MapViewerController::setMapObject(QObject *map)
{
    // An object of another type casts to null and so clears the map.
    auto *controller = qobject_cast<TavoMapController *>(map);
    if (controller == _map)
        return;
    _map = controller;
    Q_EMIT mapChanged();
}

void MapViewerController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &MapViewerController::_onSessionChanged);
}

void MapViewerController::sessionReplaced() { _start(); }

void MapViewerController::_start()
{
    if (!_session || _chatId == 0 || _seq == 0)
        return;
    _maybeResolveAddress();
    const auto snapshot = _session->locationOf(_chatId, _seq);
    if (snapshot && !_recipientsAsked) {
        const LocationView location = LocationView::of(*snapshot, *_session);
        // The recipients line is shown for the account's own running share, so the members are
        // loaded for no other. The flag is set before the load starts, which keeps a later _start
        // from asking again.
        if (location.mine && location.running(_now())) {
            _recipientsAsked = true;
            _loadRecipients(this);
        }
    }
    _rebuild();
}

void MapViewerController::_onSessionChanged()
{
    // While the message has no snapshot, a session change leaves the view as it was.
    if (!_session || !_session->locationOf(_chatId, _seq))
        return;
    _maybeResolveAddress();
    _followIfPointMoved();
    _rebuild();
}

void MapViewerController::tick() { _rebuild(); }

std::optional<std::pair<double, double>> MapViewerController::_point() const
{
    const auto snapshot = _session ? _session->locationOf(_chatId, _seq) : std::nullopt;
    return snapshot ? LocationView::pointOf(*snapshot) : std::nullopt;
}

void MapViewerController::_maybeResolveAddress()
{
    if (const auto point = _point())
        _address->maybeResolve(point->first, point->second);
}

bool MapViewerController::_moveCamera(double latitude, double longitude, double zoom)
{
    return _map && _map->moveTo(latitude, longitude, zoom);
}

void MapViewerController::mapReady()
{
    _ready = true;
    // The point at hand counts as followed already, so the next session change does not move the
    // camera unless the point itself has moved.
    if (const auto point = _point())
        _followed = point;
}

void MapViewerController::_followIfPointMoved()
{
    if (!_following || !_ready || !_map)
        return;
    const auto point = _point();
    // The comparison is exact: an update with a new time but the same coordinates leaves the
    // camera alone.
    if (!point || _followed == point)
        return;
    _followed = point;
    _moveCamera(point->first, point->second, _map->zoom());
}

void MapViewerController::cameraChanged(bool byGesture)
{
    if (byGesture && _following) {
        // The return button shows from the next rebuild.
        _following = false;
        Q_EMIT followingChanged();
    }
    // Measured from the zoom last shown, so small steps add up: from 15, a zoom of 15.004 is not
    // announced and 15.008 is.
    if (_map && std::abs(_map->zoom() - _shownZoom) > 0.005) {
        _shownZoom = _map->zoom();
        Q_EMIT shownZoomChanged();
    }
}

void MapViewerController::returnToPoint()
{
    const auto point = _point();
    if (!point)
        return;
    _following = true;
    Q_EMIT followingChanged();
    // Noted here so that the next session change does not repeat the move.
    _followed = point;
    if (_map)
        _moveCamera(_followed->first, _followed->second, _map->zoom());
}

void MapViewerController::zoomStep(int direction) { setZoom(locationTexts::nextStepZoom(direction, _shownZoom)); }

void MapViewerController::setZoom(double zoom)
{
    // A NaN would come out of the clamp below unchanged, as comparisons with it are false.
    if (!_ready || !_map || std::isnan(zoom))
        return;
    const double to = std::clamp(zoom, locationTexts::kViewerMinZoom, locationTexts::kViewerMaxZoom);
    // The centre is read back from the map, so the zoom alone changes. A refused move leaves the
    // shown zoom as it was.
    if (!_moveCamera(_map->latitude(), _map->longitude(), to))
        return;
    _shownZoom = to;
    Q_EMIT shownZoomChanged();
}

void MapViewerController::rulerAt(double y, double height) { setZoom(locationTexts::rulerZoomAt(y, height)); }

double MapViewerController::rulerThumbCentre(double zoom, double height) const
{
    return locationTexts::rulerThumbCentre(zoom, height);
}

void MapViewerController::stop()
{
    if (_stopping || !_session)
        return;
    // Set before the request starts, so a second call while it runs returns above.
    _stopping = true;
    Q_EMIT stoppingChanged();
    _rebuild();
    _runStop(this);
}

QCoro::Task<void> MapViewerController::_runStop(QPointer<MapViewerController> self)
{
    const Failure failure = co_await attempt(self->_session->stopLiveLocation(self->_chatId, self->_seq));
    if (!self)
        co_return;
    if (failure)
        Q_EMIT self->notice(TavoSession::friendlyError(failure.error));
    // Cleared after a failure as well as a success, so that stop can be called again.
    self->_stopping = false;
    Q_EMIT self->stoppingChanged();
    self->_rebuild();
}

QCoro::Task<void> MapViewerController::_loadRecipients(QPointer<MapViewerController> self)
{
    std::optional<QList<ChatMemberInfo>> members = self->_session->cachedMembers(self->_chatId);
    if (!members) {
        // Local copies, so that the wait does not depend on the controller staying alive.
        QPointer<TavoSession> session = self->_session;
        const qint64 chatId = self->_chatId;
        try {
            members = co_await session->loadMembers(chatId);
        } catch (...) {
            members.reset(); // offline or refused: no recipients line
        }
    }
    // The page may have closed or the session gone during the wait, so both are checked again
    // before use.
    if (!self || !self->_session || !members)
        co_return;
    const qint64 me = self->_session->me() ? self->_session->me()->id() : 0;
    QStringList names;
    for (const ChatMemberInfo &member : *members) {
        if (member.accountId == me)
            continue;
        names << shownPersonName(member.displayName, member.username, QStringLiteral("@"));
    }
    // The rebuild that follows shows the line at once instead of at the next timer step.
    self->_recipients = names;
    self->_rebuild();
}

void MapViewerController::openExternal()
{
    const auto point = _point();
    if (!point)
        return;
    const auto [latitude, longitude] = *point;
    // The label travels in one argument of the handler's command line, which the system caps
    // (128 KiB on Linux): a line's worth of the address.
    const QString label = _address->address()
        ? shownText(GeoAddressResolver::shortLabel(*_address->address()), kShownLineChars)
        : QString();
    if (!_geoHandler().isEmpty() && _open(QUrl(locationTexts::geoUri(latitude, longitude, label))))
        return;
    // The web page takes a whole level within the viewer's range: 15.4 becomes 15.
    const double zoom = std::clamp(_shownZoom, locationTexts::kViewerMinZoom, locationTexts::kViewerMaxZoom);
    if (_open(mapServices::webMapPage(latitude, longitude, int(std::lround(zoom)))))
        return;
    Q_EMIT notice(QStringLiteral("Не удалось открыть приложение карт"));
}

void MapViewerController::_rebuild()
{
    QVariantMap next;
    const auto snapshot = _session && _chatId != 0 ? _session->locationOf(_chatId, _seq) : std::nullopt;
    if (!snapshot || !LocationView::pointOf(*snapshot)) {
        // The waiting view holds no other key, so the page has to look at the state before it
        // reads the rest.
        next.insert(QStringLiteral("state"), QStringLiteral("waiting"));
    } else {
        const LocationView location = LocationView::of(*snapshot, *_session);
        // One moment for the whole view, so that the running flag, the caption and the meta line
        // cannot disagree just as the share expires.
        const QDateTime now = _now();
        const bool running = location.running(now);
        const QString coordinates = locationTexts::coordinates(location.latitude, location.longitude);
        QString addressLine = coordinates;
        if (_address->failed())
            addressLine = QStringLiteral("Адрес недоступен · ") + coordinates;
        else if (_address->address())
            addressLine = shownText(*_address->address(), kShownLineChars);
        next = {
            {QStringLiteral("state"), QStringLiteral("map")},
            {QStringLiteral("latitude"), location.latitude},
            {QStringLiteral("longitude"), location.longitude},
            {QStringLiteral("running"), running},
            {QStringLiteral("mine"), location.mine},
            {QStringLiteral("canStop"), running && location.mine},
            {QStringLiteral("caption"), location.caption(now)},
            {QStringLiteral("addressLine"), addressLine},
            {QStringLiteral("metaLine"), location.metaLine(now)},
            {QStringLiteral("recipientsLine"),
             running && location.mine ? locationTexts::formatRecipients(_recipients) : QString()},
            {QStringLiteral("following"), _following},
        };
    }
    // A timer step that changes no value ends here, without making the page evaluate its bindings
    // again.
    if (next == _view)
        return;
    _view = next;
    Q_EMIT viewChanged();
}

} // namespace tavo
