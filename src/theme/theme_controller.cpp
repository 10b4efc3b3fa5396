/*
 * Chooses between light, dark and system appearance, with an optional daily window that forces
 * dark. load() builds a controller from the preferences, and set() and setSchedule() change it,
 * signal and then store. effectiveMode() works out the result from the clock at each call, so
 * while a schedule is on a one-minute timer repeats changed() to make listeners ask again.
 */
#include "theme/theme_controller.h"

#include "store/prefs_store.h"

#include <exception>

namespace tavo {

namespace {
// The controller constructed last; not owned here.
ThemeController *currentThemeController = nullptr;
} // namespace

ThemeController::ThemeController(Clock clock, QObject *parent)
    : QObject(parent), _clock(clock ? std::move(clock) : Clock([] { return QTime::currentTime(); }))
{
    currentThemeController = this;
}

ThemeController::~ThemeController()
{
    // An older controller that goes away after a newer one was made must not clear the newer one's
    // registration.
    if (currentThemeController == this)
        currentThemeController = nullptr;
}

ThemeController *ThemeController::current()
{
    return currentThemeController;
}

QString ThemeController::modeName(Mode mode)
{
    switch (mode) {
    case Mode::light:
        return QStringLiteral("light");
    case Mode::dark:
        return QStringLiteral("dark");
    case Mode::system:
        break;
    }
    return QStringLiteral("system");
}

// Accepts a minute of the day, 0 to 1439; "1440", "-1" or text that is no number gives the
// fallback.
static int minutesOr(const QString &field, int fallback)
{
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok && value >= 0 && value <= 1439 ? value : fallback;
}

std::unique_ptr<ThemeController> ThemeController::load(Clock clock)
{
    auto controller = std::make_unique<ThemeController>(std::move(clock));
    try {
        PrefsStore &prefs = PrefsStore::shared();
        const std::optional<QString> mode = prefs.getString(modeKey);
        if (mode == QLatin1String("light"))
            controller->_mode = Mode::light;
        else if (mode == QLatin1String("dark"))
            controller->_mode = Mode::dark;
        if (const std::optional<QString> schedule = prefs.getString(scheduleKey)) {
            const QStringList fields = schedule->split(QLatin1Char(';'));
            // A schedule without exactly three fields is ignored whole, while a bad minute in a
            // complete one only falls back to its default.
            if (fields.size() == 3) {
                controller->_scheduleEnabled = fields[0] == QLatin1String("true");
                controller->_fromMinutes = minutesOr(fields[1], defaultFrom);
                controller->_toMinutes = minutesOr(fields[2], defaultTo);
            }
        }
    } catch (const std::exception &) {
        // Undoes a partly read schedule; a mode read before the failure stays.
        controller->_scheduleEnabled = false;
        controller->_fromMinutes = defaultFrom;
        controller->_toMinutes = defaultTo;
    }
    // The fields were written directly, not through setSchedule(), so the timer has to be brought
    // in line here.
    controller->_syncTicker();
    return controller;
}

// The start is inside the window and the end is outside. A window from 1320 (22:00) to 420 (07:00)
// crosses midnight: 1380 and 419 are inside, 420 is not. Equal bounds give an empty window.
bool ThemeController::windowActive(int fromMinutes, int toMinutes, int now)
{
    if (toMinutes < fromMinutes)
        return now >= fromMinutes || now < toMinutes;
    return fromMinutes <= now && now < toMinutes;
}

ThemeController::Mode ThemeController::effectiveMode() const
{
    if (!_scheduleEnabled)
        return _mode;
    const QTime t = _clock();
    const int now = t.hour() * 60 + t.minute();
    // Outside the window the chosen mode applies, so a schedule never forces light.
    return windowActive(_fromMinutes, _toMinutes, now) ? Mode::dark : _mode;
}

void ThemeController::set(Mode mode)
{
    _mode = mode;
    Q_EMIT changed();
    try {
        PrefsStore::shared().setString(modeKey, modeName(mode));
    } catch (const std::exception &) {
    }
}

// A bound that is not given keeps its present value, so the schedule can be switched off and on
// without losing its hours.
void ThemeController::setSchedule(bool enabled, std::optional<int> fromMinutes, std::optional<int> toMinutes)
{
    _scheduleEnabled = enabled;
    if (fromMinutes)
        _fromMinutes = *fromMinutes;
    if (toMinutes)
        _toMinutes = *toMinutes;
    Q_EMIT changed();
    _syncTicker();
    try {
        // The same three fields load() splits, for example "true;1320;420".
        PrefsStore::shared().setString(scheduleKey, QStringLiteral("%1;%2;%3")
                                                         .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"))
                                                         .arg(_fromMinutes)
                                                         .arg(_toMinutes));
    } catch (const std::exception &) {
    }
}

// Can be called repeatedly: it acts only when the timer's existence disagrees with the schedule.
void ThemeController::_syncTicker()
{
    if (_scheduleEnabled && !_ticker) {
        _ticker = new QTimer(this);
        _ticker->setInterval(60000);
        connect(_ticker, &QTimer::timeout, this, &ThemeController::changed);
        _ticker->start();
    } else if (!_scheduleEnabled && _ticker) {
        _ticker->stop();
        // Deletion is deferred because a listener may switch the schedule off from within this
        // timer's own timeout; clearing the pointer lets a later call create a new timer.
        _ticker->deleteLater();
        _ticker = nullptr;
    }
}

} // namespace tavo
