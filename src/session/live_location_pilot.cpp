/*
 * Runs live location shares: an installed factory makes the pilots, and the ticking pilot works as
 * a chain in which each tick takes a fix, decides whether to send it and arms the next tick. The
 * pause between ticks depends on how far the device had moved at the last successful send. The
 * record of that send changes only once the send has succeeded, so a failed tick leaves nothing
 * behind. Reaching the end time or calling stop() ends the chain for good.
 */
#include "session/live_location_pilot.h"

#include "session/geodesy.h"

#include <cmath>
#include <limits>

namespace tavo {

namespace {

// Used while no factory is set, so that create() still returns an object that can be started and
// stopped.
class SilentPilot final : public LiveLocationPilot {
public:
    void start() override {}
    void stop() override {}
};

LiveLocationPilot::Factory &factory()
{
    // A static inside the function is built on first use, so setFactory() works whatever the order
    // of static initialisation.
    static LiveLocationPilot::Factory f;
    return f;
}

} // namespace

void LiveLocationPilot::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<LiveLocationPilot> LiveLocationPilot::create(const QDateTime &endsAt, Send send)
{
    if (const auto &f = factory())
        return f(endsAt, std::move(send));
    return std::make_unique<SilentPilot>();
}

void LiveLocationPilot::installTicking()
{
    setFactory([](const QDateTime &endsAt, Send send) -> std::unique_ptr<LiveLocationPilot> {
        return std::make_unique<TickingLocationPilot>(endsAt, std::move(send));
    });
}

QCoro::Task<std::optional<GeoFix>> LiveLocationPilot::defaultGetPosition()
{
    co_return co_await GeoLocator::shared().currentPosition(std::chrono::seconds(15));
}

// ---- The ticking pilot ------------------------------------------------------------------------

TickingLocationPilot::TickingLocationPilot(QDateTime until, Send send, GetPosition getPosition, Clock clock,
                                           Scheduler *scheduler, PilotTuning tuning)
    : _until(std::move(until)), _send(std::move(send)),
      _getPosition(getPosition ? std::move(getPosition) : GetPosition(&LiveLocationPilot::defaultGetPosition)),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      _ownScheduler(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      _scheduler(scheduler ? scheduler : _ownScheduler.get()), _tuning(tuning), _interval(tuning.movingInterval)
{
}

// stop() cancels the timer, whose callback holds a bare this; the flag then covers a tick that is
// suspended in an await.
TickingLocationPilot::~TickingLocationPilot()
{
    stop();
    *_alive = false;
}

void TickingLocationPilot::start()
{
    // A stopped pilot cannot be started again.
    if (_stopped || _started)
        return;
    _started = true;
    _schedule(_tuning.firstDelay);
}

void TickingLocationPilot::stop()
{
    _stopped = true;
    if (_timer)
        _scheduler->cancel(_timer);
    _timer = 0;
}

void TickingLocationPilot::_schedule(std::chrono::milliseconds delay)
{
    if (_timer)
        _scheduler->cancel(_timer);
    _timer = _scheduler->schedule(delay, [this] {
        // The timer has fired, so its id is dropped before the tick; otherwise stop() would cancel
        // a spent id.
        _timer = 0;
        _tick();
    });
}

QCoro::Task<void> TickingLocationPilot::_tick()
{
    const std::shared_ptr<bool> alive = _alive;
    if (_stopped)
        co_return;
    // Taken once, before the awaits: freshness, the resend pause and _lastSendTime all count from
    // the start of the tick.
    const QDateTime now = _clock();
    if (!(now < _until)) {
        stop();
        co_return;
    }
    try {
        // Copies: the pilot may go while the position or the send is awaited.
        const GetPosition getPosition = _getPosition;
        const std::optional<GeoFix> fix = co_await getPosition();
        if (!*alive || _stopped)
            co_return;
        if (!_isStale(fix, now)) {
            // The first fix has nothing to compare with; infinity makes it count as a move, which
            // selects the moving interval.
            const double distance = _lastSent ? _distanceM(*_lastSent, *fix) : std::numeric_limits<double>::infinity();
            if (_shouldSend(distance, now)) {
                const Send send = _send;
                co_await send(_point(*fix));
                if (!*alive || _stopped)
                    co_return;
                _adaptInterval(now, distance);
                _lastSent = fix;
                _lastSendTime = now;
            }
        }
    } catch (...) {
        // A failed position request or send waits for the next tick, with nothing changed.
    }
    // Also reached after a failure or a fix that was not sent. The pause starts at the end of the
    // tick, so time spent waiting for a fix adds to the period.
    if (*alive && !_stopped)
        _schedule(_interval);
}

bool TickingLocationPilot::_isStale(const std::optional<GeoFix> &fix, const QDateTime &now) const
{
    if (!fix || !fix->time.isValid())
        return true;
    // The window is checked both ways because a fix may be taken after the tick began: one taken
    // 10 s into the wait has age -10000 and passes the default 30000.
    const qint64 window = _tuning.staleAfter.count();
    const qint64 age = fix->time.msecsTo(now);
    return age > window || -age > window;
}

bool TickingLocationPilot::_shouldSend(double distanceM, const QDateTime &now) const
{
    if (!_lastSent)
        return true;
    if (distanceM >= _tuning.minMoveM)
        return true;
    // With the defaults, a 10 m shift is held back 45 s after the last send and goes out at 60 s.
    return _lastSendTime.msecsTo(now) >= _tuning.resendAfter.count();
}

void TickingLocationPilot::_adaptInterval(const QDateTime &now, double distanceM)
{
    if (distanceM >= _tuning.minMoveM) {
        _stillSince = QDateTime();
        _interval = _tuning.movingInterval;
        return;
    }
    // Rest is counted from the first send without a move. With the defaults the pause is 60 s
    // until 600 s of rest have passed, and 120 s from then on.
    if (!_stillSince.isValid())
        _stillSince = now;
    _interval = _stillSince.msecsTo(now) < _tuning.warmUp.count() ? _tuning.stillInterval : _tuning.slowInterval;
}

double TickingLocationPilot::_distanceM(const GeoFix &from, const GeoFix &to)
{
    const double metres = vincentyDistanceM(from.latitude, from.longitude, to.latitude, to.longitude);
    // Rounding comes before the comparison with minMoveM, so 24.5 m becomes 25 and counts as a
    // move under the defaults.
    return std::isfinite(metres) ? std::round(metres) : 0.0;
}

tavo::v1::GeoPoint TickingLocationPilot::_point(const GeoFix &fix)
{
    tavo::v1::GeoPoint point;
    point.set_latitude(fix.latitude);
    point.set_longitude(fix.longitude);
    point.set_accuracy_m(fix.accuracy);
    return point;
}

} // namespace tavo
