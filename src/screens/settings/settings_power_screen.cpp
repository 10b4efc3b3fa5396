/*
 * Feeds the power-saving and language pages by reading live state from PowerSaver and the locale
 * helpers instead of keeping copies. Setters write into PowerSaver, and its changed signal,
 * forwarded from here, makes the page read the getters again. A language switch raises the same
 * signal because some texts are localised. The one value kept here is the background status,
 * filled in by a coroutine that componentComplete starts. A replacement saver or check therefore
 * has to be set before that call.
 */
#include "screens/settings/settings_power_screen.h"

#include "l10n/l10n.h"
#include "native/background_bridge.h"
#include "theme/power_saver.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace tavo {

namespace {

// The shell's answer, or false when it fails or has not answered within `limit`.
QCoro::Task<bool> answerWithin(SettingsPowerScreenController::BackgroundCheck check, std::chrono::milliseconds limit)
{
    // Owned jointly by the waiter and the asking coroutine, so an answer that comes after the
    // limit still writes into live memory.
    struct Race {
        bool answered = false;
        bool value = false;
        QTimer done; // fires at once when the answer is in
    };
    auto race = std::make_shared<Race>();
    race->done.setSingleShot(true);
    // Captures nothing: the check and the race are parameters, which are copied into the coroutine
    // frame and stay alive until the check ends.
    auto ask = [](SettingsPowerScreenController::BackgroundCheck check, std::shared_ptr<Race> race) -> QCoro::Task<void> {
        bool value = false;
        try {
            value = co_await check();
        } catch (...) {
            value = false;
        }
        race->value = value;
        race->answered = true;
        // A zero timeout fires from the event loop, which resumes the waiter below before the
        // limit is up.
        race->done.start(0);
    };
    // The task starts running at once and its handle is dropped. A check that finishes without
    // suspending has already set answered here, so the wait is skipped.
    ask(std::move(check), race);
    if (!race->answered)
        co_await qCoro(&race->done, &QTimer::timeout, limit);
    // The wait can end by answer or by limit, so answered decides; a late answer counts as false.
    co_return race->answered && race->value;
}

} // namespace

SettingsPowerScreenController::SettingsPowerScreenController(QObject *parent)
    : QObject(parent), _check(&BackgroundBridge::isIgnoringBatteryOptimizations)
{
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, &SettingsPowerScreenController::changed);
}

SettingsPowerScreenController::~SettingsPowerScreenController()
{
    *_alive = false;
}

void SettingsPowerScreenController::setPowerSaver(PowerSaver *saver)
{
    if (_power)
        disconnect(_power, nullptr, this, nullptr);
    _power = saver;
    connect(&_saver(), &PowerSaver::changed, this, &SettingsPowerScreenController::changed);
    Q_EMIT changed();
}

void SettingsPowerScreenController::setBackgroundCheck(BackgroundCheck check, std::chrono::milliseconds limit)
{
    _check = std::move(check);
    _limit = limit;
}

PowerSaver &SettingsPowerScreenController::_saver() const
{
    return _power ? *_power : PowerSaver::I();
}

void SettingsPowerScreenController::componentComplete()
{
    // setPowerSaver has already connected a saver of its own; connecting again would deliver
    // changed twice for each update.
    if (!_power)
        connect(&_saver(), &PowerSaver::changed, this, &SettingsPowerScreenController::changed);
    _checkBatteryOptimizations();
}

QCoro::Task<void> SettingsPowerScreenController::_checkBatteryOptimizations()
{
    // This copy outlives the controller. The destructor sets the shared flag to false, so the test
    // after the wait can be made without touching a member.
    const std::shared_ptr<bool> alive = _alive;
    const bool allowed = co_await answerWithin(_check, _limit);
    if (!*alive)
        co_return;
    const QString status = allowed ? QStringLiteral("allowed") : QStringLiteral("unknown");
    if (status != _backgroundStatus) {
        _backgroundStatus = status;
        Q_EMIT backgroundStatusChanged();
    }
}

int SettingsPowerScreenController::mode() const
{
    return int(_saver().mode);
}

void SettingsPowerScreenController::setMode(int mode)
{
    // Only 0 to 2 may reach the PowerMode cast in the update; choosing the current mode again
    // triggers no update.
    if (mode < 0 || mode > 2 || mode == this->mode())
        return;
    _saver().update([mode](PowerSaver &saver) { saver.mode = PowerMode(mode); });
}

int SettingsPowerScreenController::threshold() const
{
    return _saver().thresholdPercent;
}

void SettingsPowerScreenController::setThreshold(int percent)
{
    if (percent == threshold())
        return;
    _saver().update([percent](PowerSaver &saver) { saver.thresholdPercent = percent; });
}

QString SettingsPowerScreenController::thresholdText() const
{
    return L::threshold(threshold());
}

QString SettingsPowerScreenController::autoSubtitle() const
{
    const PowerSaver &saver = _saver();
    // Level and charging state are read on each call, so the text follows the battery as changed
    // arrives.
    if (saver.mode == PowerMode::autoByBattery)
        return L::modeAutoNow(saver.batteryLevel, saver.charging);
    return L::modeAutoSub();
}

bool SettingsPowerScreenController::transitions() const
{
    return _saver().switches[PowerSaver::transitions];
}

bool SettingsPowerScreenController::blur() const
{
    return _saver().switches[PowerSaver::blur];
}

bool SettingsPowerScreenController::motion() const
{
    return _saver().switches[PowerSaver::motion];
}

bool SettingsPowerScreenController::reactions() const
{
    return _saver().switches[PowerSaver::reactions];
}

void SettingsPowerScreenController::setEffect(const QString &name, bool allowed)
{
    // Stays unset for an unknown name, which is why that branch returns before the update can use
    // it as an index.
    PowerSaver::Switch which;
    if (name == QLatin1String("transitions"))
        which = PowerSaver::transitions;
    else if (name == QLatin1String("blur"))
        which = PowerSaver::blur;
    else if (name == QLatin1String("motion"))
        which = PowerSaver::motion;
    else if (name == QLatin1String("reactions"))
        which = PowerSaver::reactions;
    else
        return;
    _saver().update([which, allowed](PowerSaver &saver) { saver.switches[which] = allowed; });
}

SettingsLanguageScreenController::SettingsLanguageScreenController(QObject *parent) : QObject(parent)
{
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, &SettingsLanguageScreenController::codeChanged);
}

QString SettingsLanguageScreenController::code() const
{
    return currentLocale();
}

void SettingsLanguageScreenController::choose(const QString &code)
{
    setLocale(code);
}

} // namespace tavo
