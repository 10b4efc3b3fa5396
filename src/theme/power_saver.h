#pragma once

// Whether optional visual effects may run: page transitions, background blur and motion,
// reaction effects. Saving is off, always on, or on while the battery is low and not charging;
// each effect also has its own switch. Stored under "tavo.power.v1" as
// "<mode>;<threshold>;<five switches as 1/0 joined by ','>".
//
// The battery is read through UPower on the system bus. A machine without a battery, or a
// query that fails, counts as level 100 and charging, so automatic saving never starts there.

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace tavo {

enum class PowerMode { off, always, autoByBattery };

struct BatteryState {
    int level = 100;
    bool charging = true;
};

class PowerSaver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool allowsTransitions READ allowsTransitions NOTIFY changed)
    Q_PROPERTY(bool allowsBlur READ allowsBlur NOTIFY changed)
    Q_PROPERTY(bool allowsMotion READ allowsMotion NOTIFY changed)
    Q_PROPERTY(bool savingActive READ savingActive NOTIFY changed)

public:
    enum Switch { transitions, reservedEffect, blur, motion, reactions };
    static inline const QString storageKey = QStringLiteral("tavo.power.v1");

    using Probe = std::function<QCoro::Task<BatteryState>()>;

    static PowerSaver &I();
    explicit PowerSaver(QObject *parent = nullptr);

    PowerMode mode = PowerMode::off;
    int thresholdPercent = 20;
    bool switches[5] = {true, true, true, true, true};
    int batteryLevel = 100;
    bool charging = true;

    void setProbe(Probe probe) { _probe = std::move(probe); }

    QCoro::Task<void> load();
    // Refreshes the battery state now and on every change UPower reports.
    void start();
    bool savingActive() const;
    bool allows(Switch which) const { return switches[which] && !savingActive(); }
    bool allowsTransitions() const { return allows(transitions); }
    bool allowsBlur() const { return allows(blur); }
    bool allowsMotion() const { return allows(motion); }

    void update(const std::function<void(PowerSaver &)> &change);
    void save();
    QString storedText() const;
    // Applies a stored text field by field; what reads before a bad field stays.
    void applyStored(const QString &text);

    QCoro::Task<void> refreshBattery();
    static QCoro::Task<BatteryState> defaultProbe();
    static QString modeName(PowerMode mode);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void _onUPowerChanged();

private:
    Probe _probe;
    bool _subscribed = false;
};

} // namespace tavo
