/*
 * Turns a stored power mode, a battery threshold and per-effect switches into one answer: may an
 * effect run now. Settings travel as a single text between the preferences and the public fields,
 * through applyStored() and storedText(). Battery readings come from UPower over D-Bus by way of
 * the replaceable _probe, and refreshBattery() copies them into the fields and signals only a real
 * difference. load() restores the settings and takes a first reading; start() is needed as well
 * for later battery changes to arrive.
 */
#include "theme/power_saver.h"

#include "store/prefs_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QCoro/QCoroSignal>

#include <exception>
#include <memory>

namespace tavo {

namespace {
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kDisplayDevice = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kDeviceIface = QStringLiteral("org.freedesktop.UPower.Device");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// One property of the display device, or an invalid value after 2 s or on any error.
QCoro::Task<QVariant> upowerProperty(QString name)
{
    // The name parameter is taken by value because the coroutine outlives the caller's argument
    // while it waits for the reply.
    QDBusMessage call = QDBusMessage::createMethodCall(kUPower, kDisplayDevice, kProps, QStringLiteral("Get"));
    call << kDeviceIface << name;
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(call, 2000);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return QVariant();
    QVariant value = reply.arguments().first();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    co_return value;
}
} // namespace

PowerSaver &PowerSaver::I()
{
    static PowerSaver instance;
    return instance;
}

PowerSaver::PowerSaver(QObject *parent) : QObject(parent), _probe([] { return defaultProbe(); }) {}

QString PowerSaver::modeName(PowerMode mode)
{
    switch (mode) {
    case PowerMode::always:
        return QStringLiteral("always");
    case PowerMode::autoByBattery:
        return QStringLiteral("autoByBattery");
    case PowerMode::off:
        break;
    }
    return QStringLiteral("off");
}

// The threshold itself counts as low: on battery with a threshold of 20, a level of 20 saves and
// 21 does not.
bool PowerSaver::savingActive() const
{
    if (mode == PowerMode::always)
        return true;
    return mode == PowerMode::autoByBattery && !charging && batteryLevel <= thresholdPercent;
}

// Each field is checked on its own and a bad one keeps the current value. With "always;60;1,0" the
// mode becomes always, the threshold stays because 60 is outside 5 to 50, and the switches stay
// because there are two parts instead of five.
void PowerSaver::applyStored(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(';'));
    for (PowerMode m : {PowerMode::off, PowerMode::always, PowerMode::autoByBattery}) {
        if (fields[0] == modeName(m))
            mode = m;
    }
    if (fields.size() >= 2) {
        bool ok = false;
        const int t = fields[1].toInt(&ok, 10);
        if (ok && t >= 5 && t <= 50)
            thresholdPercent = t;
    }
    if (fields.size() >= 3) {
        const QStringList parts = fields[2].split(QLatin1Char(','));
        if (parts.size() == 5) {
            // Positions follow the Switch enum, so reordering it would change the meaning of texts
            // already stored. Anything but "1" turns a switch off.
            for (int i = 0; i < 5; ++i)
                switches[i] = parts[i] == QLatin1String("1");
        }
    }
}

QString PowerSaver::storedText() const
{
    QStringList parts;
    for (bool on : switches)
        parts.append(on ? QStringLiteral("1") : QStringLiteral("0"));
    return modeName(mode) + QLatin1Char(';') + QString::number(thresholdPercent) + QLatin1Char(';')
        + parts.join(QLatin1Char(','));
}

QCoro::Task<void> PowerSaver::load()
{
    try {
        if (const std::optional<QString> stored = PrefsStore::shared().getString(storageKey))
            applyStored(*stored);
    } catch (const std::exception &) {
    }
    // Sent before the battery is asked, so the restored settings take effect without waiting for
    // D-Bus.
    Q_EMIT changed();
    co_await refreshBattery();
}

void PowerSaver::save()
{
    try {
        PrefsStore::shared().setString(storageKey, storedText());
    } catch (const std::exception &) {
    }
}

// Settings changed through here reach listeners and storage; writing the public fields directly
// does neither. Listeners hear of the change before it is saved, and a failed save leaves it in
// force in memory.
void PowerSaver::update(const std::function<void(PowerSaver &)> &change)
{
    change(*this);
    Q_EMIT changed();
    save();
}

QCoro::Task<BatteryState> PowerSaver::defaultProbe()
{
    BatteryState state;
    try {
        // A machine without a battery has a display device that is not present.
        const QVariant present = co_await upowerProperty(QStringLiteral("IsPresent"));
        if (!present.isValid() || !present.toBool())
            co_return state;
        const QVariant level = co_await upowerProperty(QStringLiteral("Percentage"));
        // Rounded, then held within 0 to 100, so 19.6 counts as 20. No answer gives 100, which
        // keeps automatic saving off.
        state.level = level.isValid() ? qBound(0, qRound(level.toDouble()), 100) : 100;
        const QVariant raw = co_await upowerProperty(QStringLiteral("State"));
        // UPower: 1 charging, 2 discharging, 4 fully charged; anything else or no answer is
        // not charging.
        const uint s = raw.isValid() ? raw.toUInt() : 0;
        state.charging = s == 1 || s == 4;
    } catch (...) {
        // Drops a level that was already read, so that a half-finished query never mixes with
        // defaults.
        state = BatteryState{};
    }
    co_return state;
}

QCoro::Task<void> PowerSaver::refreshBattery()
{
    // The object can be destroyed while the probe is awaited; the guarded pointer tells this
    // afterwards, before any member is touched.
    QPointer<PowerSaver> self(this);
    BatteryState state;
    try {
        state = co_await _probe();
    } catch (...) {
        state = BatteryState{};
    }
    if (!self)
        co_return;
    if (state.level != batteryLevel || state.charging != charging) {
        batteryLevel = state.level;
        charging = state.charging;
        Q_EMIT changed();
    }
}

void PowerSaver::start()
{
    refreshBattery();
    if (!_subscribed) {
        // The flag keeps a repeated start() from connecting twice, and stays false after a failed
        // connection so that the next start() tries again. The slot is found by its name at run
        // time, so renaming it means changing this text too.
        _subscribed = QDBusConnection::systemBus().connect(kUPower, kDisplayDevice, kProps,
                                                           QStringLiteral("PropertiesChanged"), this,
                                                           SLOT(_onUPowerChanged()));
    }
}

// The signal's arguments are not taken; every change leads to a full new reading through the
// probe.
void PowerSaver::_onUPowerChanged()
{
    refreshBattery();
}

} // namespace tavo
