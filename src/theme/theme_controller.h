#pragma once

// The user's theme choice (follow the system, light, dark) and the optional dark schedule: a
// daily window of local time in which the dark theme is used whatever the choice. Stored under
// "tavo.theme" and "tavo.theme.schedule". While the schedule is on, a 60 s ticker notifies so
// that the root view looks at the window again.

#include <QObject>
#include <QTime>
#include <QTimer>

#include <functional>
#include <memory>

namespace tavo {

class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int mode READ modeIndex NOTIFY changed)
    Q_PROPERTY(int effectiveMode READ effectiveModeIndex NOTIFY changed)
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled NOTIFY changed)

public:
    enum class Mode { system, light, dark };
    static inline const QString modeKey = QStringLiteral("tavo.theme");
    static inline const QString scheduleKey = QStringLiteral("tavo.theme.schedule");
    static constexpr int defaultFrom = 1320;
    static constexpr int defaultTo = 420;

    using Clock = std::function<QTime()>;

    // Reads both keys from the shared preferences store; never fails.
    static std::unique_ptr<ThemeController> load(Clock clock = {});

    explicit ThemeController(Clock clock = {}, QObject *parent = nullptr);
    ~ThemeController() override;
    // The controller the program runs with: the one made last that still lives (the settings
    // pages change the theme through it).
    static ThemeController *current();

    Mode mode() const { return _mode; }
    bool scheduleEnabled() const { return _scheduleEnabled; }
    int fromMinutes() const { return _fromMinutes; }
    int toMinutes() const { return _toMinutes; }
    bool tickerRunning() const { return _ticker != nullptr; }

    // Dark inside the active window, else the chosen mode.
    Mode effectiveMode() const;
    // Whether the window [from, to) of minutes after midnight holds `now`.
    static bool windowActive(int fromMinutes, int toMinutes, int now);

    void set(Mode mode);
    void setSchedule(bool enabled, std::optional<int> fromMinutes = std::nullopt,
                     std::optional<int> toMinutes = std::nullopt);

    static QString modeName(Mode mode);

    int modeIndex() const { return int(_mode); }
    int effectiveModeIndex() const { return int(effectiveMode()); }
    Q_INVOKABLE void setModeIndex(int mode) { set(Mode(qBound(0, mode, 2))); }

Q_SIGNALS:
    void changed();

private:
    void _syncTicker();

    Clock _clock;
    Mode _mode = Mode::system;
    bool _scheduleEnabled = false;
    int _fromMinutes = defaultFrom;
    int _toMinutes = defaultTo;
    QTimer *_ticker = nullptr;
};

} // namespace tavo
