/*
 * Turns a QtPositioning source into single fixes that can be awaited, with each failure given as a
 * typed exception. A position request connects a one-shot waiter to the source and sleeps until
 * the first of three events: a valid position, a source error or the request's own timer. The
 * outcome then updates the refusal and closed flags, which the permission and service queries
 * read, so those report what earlier requests found out. A shared alive flag tells a resumed
 * request whether the locator still exists.
 */
#include "session/geo_locator.h"

#include <QCoro/QCoroSignal>

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace tavo {

namespace {

GeoLocator *g_shared = nullptr;

QString serviceOffText() { return QStringLiteral("служба геолокации выключена"); }
QString deniedText() { return QStringLiteral("нет доступа к геопозиции"); }
QString failedText() { return QStringLiteral("ошибка службы геолокации"); }

// One answer of the source to one request: the fix, or the source's error.
struct FixOutcome {
    // Each handler checks done() before it writes, so an outcome carries the result of one event
    // and the other fields keep their defaults.
    std::optional<QGeoPositionInfo> position;
    QGeoPositionInfoSource::Error error = QGeoPositionInfoSource::NoError;
    bool timedOut = false;
};

// Collects the first answer and reports it once through `settled`.
class FixWaiter : public QObject {
    Q_OBJECT

public:
    FixOutcome outcome;
    void settle()
    {
        if (_done)
            return;
        _done = true;
        Q_EMIT settled();
    }
    bool done() const { return _done; }

Q_SIGNALS:
    void settled();

private:
    bool _done = false;
};

} // namespace

GeoFix GeoFix::fromPosition(const QGeoPositionInfo &position, const QDateTime &received)
{
    GeoFix fix;
    fix.latitude = position.coordinate().latitude();
    fix.longitude = position.coordinate().longitude();
    const double accuracy = position.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
        ? position.attribute(QGeoPositionInfo::HorizontalAccuracy)
        : 0.0;
    // An accuracy that is present but NaN or infinite also becomes 0, the value that means none
    // was given.
    fix.accuracy = std::isfinite(accuracy) ? accuracy : 0.0;
    fix.time = position.timestamp().isValid() ? position.timestamp() : received;
    return fix;
}

GeoLocator &GeoLocator::shared()
{
    // After setShared(nullptr) the next call comes back here; the static inside keeps the standard
    // locator from being made twice.
    if (!g_shared) {
        // Never destroyed: its source (a D-Bus client with geoclue2) must not go down after the
        // application object at exit.
        static QtGeoLocator *standard = new QtGeoLocator();
        g_shared = standard;
    }
    return *g_shared;
}

void GeoLocator::setShared(GeoLocator *locator) { g_shared = locator; }

QtGeoLocator::QtGeoLocator(SourceFactory makeSource) : _makeSource(std::move(makeSource)) {}

// Suspended requests hold their own copy of the pointer, so they can still read this false once
// the object is gone.
QtGeoLocator::~QtGeoLocator() { *_alive = false; }

QGeoPositionInfoSource *QtGeoLocator::makeSource()
{
    const QString nmea = qEnvironmentVariable("TAVO_NMEA_SOURCE");
    if (!nmea.isEmpty()) {
        QVariantMap parameters;
        parameters.insert(QStringLiteral("nmea.source"), nmea);
        return QGeoPositionInfoSource::createSource(QStringLiteral("nmea"), parameters, nullptr);
    }
    return QGeoPositionInfoSource::createDefaultSource(nullptr);
}

QGeoPositionInfoSource *QtGeoLocator::_source()
{
    if (!_tried) {
        // Set before the factory runs: a factory that gives null is not asked again, and the
        // locator stays without a source.
        _tried = true;
        _made.reset(_makeSource ? _makeSource() : nullptr);
        if (_made)
            _made->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    }
    return _made.get();
}

bool QtGeoLocator::serviceEnabled()
{
    QGeoPositionInfoSource *source = _source();
    // Nothing sets _closed back, so after one ClosedError this locator reports the service as off
    // for the rest of its life.
    return source && !_closed && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

GeoPermission QtGeoLocator::permission() { return _denied ? GeoPermission::denied : GeoPermission::granted; }

QCoro::Task<GeoPermission> QtGeoLocator::requestPermission()
{
    const std::shared_ptr<bool> alive = _alive;
    try {
        co_await currentPosition(std::chrono::seconds(15));
    } catch (const std::exception &) {
        // Only a refusal counts here; whatever else failed shows with the next fix request.
    }
    // Read through the local copy, because permission() would touch a destroyed object here.
    if (!*alive)
        co_return GeoPermission::denied;
    co_return permission();
}

QCoro::Task<GeoFix> QtGeoLocator::currentPosition(std::chrono::milliseconds limit)
{
    const std::shared_ptr<bool> alive = _alive;
    // This check also guarantees that the source below is not null.
    if (!serviceEnabled())
        throw GeoLocationError(GeoLocationError::Kind::serviceOff, serviceOffText());
    QGeoPositionInfoSource *source = _source();

    // The waiter outlives this call when the locator goes first; the source's answers after the
    // first are dropped with it.
    auto waiter = std::make_shared<FixWaiter>();
    // The handlers hold a bare pointer: a shared one stored in the connection would keep the
    // waiter alive as long as the source. The waiter is the context object, so its end cuts the
    // connections and the timer.
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, waiter.get(),
                     [w = waiter.get()](const QGeoPositionInfo &position) {
                         // A position without a valid coordinate is passed over, and the wait goes
                         // on until another event or the limit.
                         if (!w->done() && position.coordinate().isValid()) {
                             w->outcome.position = position;
                             w->settle();
                         }
                     });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, waiter.get(),
                     [w = waiter.get()](QGeoPositionInfoSource::Error error) {
                         if (!w->done()) {
                             w->outcome.error = error;
                             w->settle();
                         }
                     });
    // The limit is kept here too: not every source keeps the one it is given.
    QTimer::singleShot(limit, waiter.get(), [w = waiter.get()] {
        if (!w->done()) {
            w->outcome.timedOut = true;
            w->settle();
        }
    });
    source->requestUpdate(static_cast<int>(limit.count()));
    co_await qCoro(waiter.get(), &FixWaiter::settled);

    const FixOutcome outcome = waiter->outcome;
    // A fix clears an earlier refusal, while a timeout or another error leaves _denied as it was.
    if (*alive) {
        if (outcome.error == QGeoPositionInfoSource::AccessError)
            _denied = true;
        else if (outcome.position)
            _denied = false;
        if (outcome.error == QGeoPositionInfoSource::ClosedError)
            _closed = true;
    }
    if (outcome.position)
        co_return GeoFix::fromPosition(*outcome.position, QDateTime::currentDateTime());
    // The own timer and a source that reports its timeout itself end in the same exception.
    if (outcome.timedOut || outcome.error == QGeoPositionInfoSource::UpdateTimeoutError)
        throw TavoTimeoutError(limit);
    if (outcome.error == QGeoPositionInfoSource::AccessError)
        throw GeoLocationError(GeoLocationError::Kind::denied, deniedText());
    if (outcome.error == QGeoPositionInfoSource::ClosedError)
        throw GeoLocationError(GeoLocationError::Kind::serviceOff, serviceOffText());
    throw GeoLocationError(GeoLocationError::Kind::failed, failedText());
}

} // namespace tavo

#include "geo_locator.moc"
