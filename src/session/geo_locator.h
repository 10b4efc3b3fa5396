#pragma once

// The device's position: one fix at a time from the desktop's positioning service (QtPositioning:
// geoclue2 where GeoClue2 runs), or from Qt's NMEA plugin on a socket when TAVO_NMEA_SOURCE names
// one ("socket://127.0.0.1:PORT", for tests and the demo).

#include "protocol/errors.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace tavo {

// One position fix as the platform took it.
struct GeoFix {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0; // metres; 0 when the platform gives none
    QDateTime time;      // when the platform took it

    // A record without a horizontal accuracy gives 0; one without a valid timestamp is dated
    // `received`.
    static GeoFix fromPosition(const QGeoPositionInfo &position, const QDateTime &received);
};

// Linux knows no "denied for good": a refusal is asked again with the next request.
enum class GeoPermission { denied, deniedForever, granted };

// The positioning service is off, or access to it was refused.
class GeoLocationError : public TavoError {
public:
    enum class Kind { serviceOff, denied, failed };
    GeoLocationError(Kind kind, QString text) : TavoError(std::move(text)), _kind(kind) {}
    Kind kind() const noexcept { return _kind; }

private:
    Kind _kind;
};

class GeoLocator {
public:
    virtual ~GeoLocator() = default;

    // A source exists, offers some positioning method and has not closed.
    virtual bool serviceEnabled() = 0;
    // Denied after a request that the service refused, else granted.
    virtual GeoPermission permission() = 0;
    // One more fix request (the desktop's agent may ask the user); answers the new state.
    virtual QCoro::Task<GeoPermission> requestPermission() = 0;
    // One fix within `limit`. Throws GeoLocationError (service off, denied, another platform
    // error) or TavoTimeoutError.
    virtual QCoro::Task<GeoFix> currentPosition(std::chrono::milliseconds limit) = 0;

    // The process-wide locator: the QtPositioning one unless a test set its own.
    static GeoLocator &shared();
    static void setShared(GeoLocator *locator);
};

// Over QtPositioning, with one source made on first use.
class QtGeoLocator : public GeoLocator {
public:
    // Makes the one source on first use; tests hand in their own.
    using SourceFactory = std::function<QGeoPositionInfoSource *()>;
    explicit QtGeoLocator(SourceFactory makeSource = &QtGeoLocator::makeSource);
    ~QtGeoLocator() override;

    bool serviceEnabled() override;
    GeoPermission permission() override;
    QCoro::Task<GeoPermission> requestPermission() override;
    QCoro::Task<GeoFix> currentPosition(std::chrono::milliseconds limit) override;

    // The source that TAVO_NMEA_SOURCE names, else the default one; none when there is none.
    static QGeoPositionInfoSource *makeSource();

private:
    QGeoPositionInfoSource *_source();

    SourceFactory _makeSource;
    std::unique_ptr<QGeoPositionInfoSource> _made;
    bool _tried = false;
    bool _closed = false;
    bool _denied = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
