#pragma once

// The sender of one of the user's own live locations: on its own schedule it takes the current
// position and sends it, until its end time or until stopped.

#include "contracts/model.pb.h"
#include "session/geo_locator.h"
#include "session/scheduler.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class LiveLocationPilot {
public:
    using Send = std::function<QCoro::Task<void>(const tavo::v1::GeoPoint &point)>;
    // One fix, or none; may throw.
    using GetPosition = std::function<QCoro::Task<std::optional<GeoFix>>()>;

    virtual ~LiveLocationPilot() = default;
    // Schedules the first tick unless stopped or already started.
    virtual void start() = 0;
    // No send happens afterwards.
    virtual void stop() = 0;

    // Makes the pilot for a share ending at `endsAt` that sends through `send`. Until a factory is
    // installed (the program installs `TickingLocationPilot`'s at start), a pilot sends nothing.
    using Factory = std::function<std::unique_ptr<LiveLocationPilot>(const QDateTime &endsAt, Send send)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<LiveLocationPilot> create(const QDateTime &endsAt, Send send);
    // Installs the factory of the ticking pilot with its defaults.
    static void installTicking();

    // One high-accuracy fix of the shared locator within 15 s; its errors are the caller's.
    static QCoro::Task<std::optional<GeoFix>> defaultGetPosition();
};

// The rhythm of a ticking pilot.
struct PilotTuning {
    std::chrono::milliseconds firstDelay{2000};
    std::chrono::milliseconds movingInterval{15000};
    std::chrono::milliseconds stillInterval{60000};
    std::chrono::milliseconds slowInterval{120000};
    std::chrono::milliseconds warmUp{600000};    // still this long: the slow interval
    double minMoveM = 25;                        // a move of at least this is sent at once
    std::chrono::milliseconds resendAfter{60000}; // without a move, one send per this
    std::chrono::milliseconds staleAfter{30000};  // fixes older or newer than now by more are dropped
};

// Asks for one fix per tick, sends it when it is fresh and worth it (the first one, a move, or a
// while since the last send), and ticks faster while the device moves. Ticks never overlap: the
// timer is armed only at the end of a tick. Failures are quiet and never stop it.
class TickingLocationPilot final : public LiveLocationPilot {
public:
    using Clock = std::function<QDateTime()>;

    // Without a scheduler the pilot keeps Qt timers of its own; without a clock it reads the
    // system clock.
    TickingLocationPilot(QDateTime until, Send send, GetPosition getPosition = defaultGetPosition, Clock clock = {},
                         Scheduler *scheduler = nullptr, PilotTuning tuning = {});
    ~TickingLocationPilot() override;

    void start() override;
    void stop() override;

    bool started() const { return _started; }
    bool stopped() const { return _stopped; }
    std::chrono::milliseconds currentInterval() const { return _interval; }

    // Metres between two fixes, rounded to whole metres (halves away from zero); a result that is
    // not finite counts as 0. Throws when the geodesic does not converge.
    static double _distanceM(const GeoFix &from, const GeoFix &to);

private:
    void _schedule(std::chrono::milliseconds delay);
    QCoro::Task<void> _tick();
    bool _isStale(const std::optional<GeoFix> &fix, const QDateTime &now) const;
    bool _shouldSend(double distanceM, const QDateTime &now) const;
    void _adaptInterval(const QDateTime &now, double distanceM);
    static tavo::v1::GeoPoint _point(const GeoFix &fix);

    QDateTime _until;
    Send _send;
    GetPosition _getPosition;
    Clock _clock;
    std::unique_ptr<Scheduler> _ownScheduler;
    Scheduler *_scheduler;
    PilotTuning _tuning;

    int _timer = 0;
    bool _stopped = false;
    bool _started = false;
    std::optional<GeoFix> _lastSent;
    QDateTime _lastSendTime;
    QDateTime _stillSince;
    std::chrono::milliseconds _interval;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
