/*
 * Turns what a QML page sends into values two controllers accept, one for the theme and its dark
 * schedule, the other for colours, bubble rounding, text size and animations, and formats their
 * state for display. Changes come back through the controllers' own changed signals, which
 * setControllers forwards as themeChanged and appearanceChanged. Getters read the controllers on
 * every call, so there is no copy to go stale. Without a theme controller the theme getters give
 * fallbacks and the theme setters do nothing, while the appearance side falls back to
 * AppearanceController::I().
 */
#include "screens/settings/settings_appearance_screen.h"

#include "l10n/l10n.h"
#include "theme/appearance.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace tavo {

SettingsAppearanceScreenController::SettingsAppearanceScreenController(QObject *parent) : QObject(parent)
{
    setControllers(ThemeController::current(), &AppearanceController::I());
    // The schedule subtitle is built from localized text, so a language change must make bindings
    // read it again although no setting has changed.
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, [this] {
        Q_EMIT themeChanged();
        Q_EMIT appearanceChanged();
    });
}

void SettingsAppearanceScreenController::setControllers(ThemeController *theme, AppearanceController *appearance)
{
    // The old connections go first; otherwise a replaced controller would still fire this page's
    // signals, and passing the same one again would fire them twice per change.
    if (_theme)
        disconnect(_theme, nullptr, this, nullptr);
    if (_look)
        disconnect(_look, nullptr, this, nullptr);
    _theme = theme;
    _look = appearance;
    if (_theme)
        connect(_theme, &ThemeController::changed, this, &SettingsAppearanceScreenController::themeChanged);
    if (_look)
        connect(_look, &AppearanceController::changed, this, &SettingsAppearanceScreenController::appearanceChanged);
    Q_EMIT themeChanged();
    Q_EMIT appearanceChanged();
}

AppearanceController &SettingsAppearanceScreenController::_appearance() const
{
    return _look ? *_look : AppearanceController::I();
}

int SettingsAppearanceScreenController::mode() const
{
    return _theme ? int(_theme->mode()) : 0;
}

void SettingsAppearanceScreenController::setMode(int mode)
{
    // The range test comes before the cast, so a number such as 3 or -1 is not turned into a Mode.
    if (_theme && mode >= 0 && mode <= 2 && mode != this->mode())
        _theme->set(ThemeController::Mode(mode));
}

bool SettingsAppearanceScreenController::scheduleEnabled() const
{
    return _theme && _theme->scheduleEnabled();
}

void SettingsAppearanceScreenController::setScheduleEnabled(bool on)
{
    if (_theme && on != scheduleEnabled())
        _theme->setSchedule(on);
}

int SettingsAppearanceScreenController::fromMinutes() const
{
    return _theme ? _theme->fromMinutes() : ThemeController::defaultFrom;
}

void SettingsAppearanceScreenController::setFromMinutes(int minutes)
{
    // Passing true means that picking a time also switches the schedule on. The other end is sent
    // along as it stands. Valid minutes run from 0 to 1439 (23:59), and a start later than the end
    // is accepted, as 22:00–07:00 (1320 to 420) needs.
    if (_theme && minutes >= 0 && minutes < 1440)
        _theme->setSchedule(true, minutes, toMinutes());
}

int SettingsAppearanceScreenController::toMinutes() const
{
    return _theme ? _theme->toMinutes() : ThemeController::defaultTo;
}

void SettingsAppearanceScreenController::setToMinutes(int minutes)
{
    if (_theme && minutes >= 0 && minutes < 1440)
        _theme->setSchedule(true, fromMinutes(), minutes);
}

QString SettingsAppearanceScreenController::scheduleSubtitle() const
{
    if (!scheduleEnabled())
        return L::darkScheduleSubOff();
    return L::darkScheduleSubOn(_hm(fromMinutes()) + QStringLiteral("–") + _hm(toMinutes()));
}

QString SettingsAppearanceScreenController::_hm(int minutes)
{
    // Both parts are padded to two digits: 425 gives 425 / 60 = 7 and 425 % 60 = 5, so "07:05".
    return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QColor SettingsAppearanceScreenController::accent() const
{
    return QColor::fromRgba(_appearance().accent);
}

void SettingsAppearanceScreenController::setAccent(const QColor &colour)
{
    // Presets are matched on the whole ARGB value, so a leftover alpha would keep a picked colour
    // from equalling an opaque preset.
    QColor opaque = colour;
    opaque.setAlpha(255);
    _appearance().update([argb = opaque.rgba()](AppearanceController &c) { c.accent = argb; });
}

QVariantList SettingsAppearanceScreenController::presets() const
{
    QVariantList list;
    const quint32 current = _appearance().accent;
    for (const AccentPreset &preset : accentPresets())
        list.append(QVariantMap{{QStringLiteral("name"), preset.name},
                                {QStringLiteral("color"), QColor::fromRgba(preset.argb)},
                                {QStringLiteral("selected"), preset.argb == current}});
    return list;
}

bool SettingsAppearanceScreenController::customAccent() const
{
    // True exactly when presets() marks no entry as selected, since both compare the same value.
    const quint32 current = _appearance().accent;
    for (const AccentPreset &preset : accentPresets())
        if (preset.argb == current)
            return false;
    return true;
}

bool SettingsAppearanceScreenController::ownBubbleSet() const
{
    return _appearance().ownBubble.has_value();
}

QColor SettingsAppearanceScreenController::ownBubble() const
{
    return ownBubbleSet() ? QColor::fromRgba(*_appearance().ownBubble) : QColor();
}

void SettingsAppearanceScreenController::setOwnBubble(const QColor &colour)
{
    _appearance().update([argb = colour.rgba()](AppearanceController &c) { c.ownBubble = argb; });
}

void SettingsAppearanceScreenController::clearOwnBubble()
{
    // Emptied rather than set to some default colour, so ownBubbleSet() turns false and
    // ownBubble() returns an invalid QColor.
    _appearance().update([](AppearanceController &c) { c.ownBubble.reset(); });
}

QColor SettingsAppearanceScreenController::ownBubbleStart() const
{
    return ownBubbleSet() ? ownBubble() : QColor::fromRgba(0xFFEFFDDE);
}

QColor SettingsAppearanceScreenController::checkColour(const QColor &fill) const
{
    return readableOn(fill);
}

double SettingsAppearanceScreenController::bubbleRadius() const
{
    return _appearance().bubbleRadius;
}

void SettingsAppearanceScreenController::setBubbleRadius(double radius)
{
    // Rounds to the nearest step of 2 counted from 6, then clamps: 13.2 gives 7.2 / 2 = 3.6,
    // rounded to 4, so 14; 30 stays 30 and is cut to 26. Even whole numbers are exact in a double,
    // so the comparison below reliably drops slider moves within one step.
    const double snapped = std::clamp(6.0 + 2.0 * std::round((radius - 6.0) / 2.0), 6.0, 26.0);
    if (snapped == bubbleRadius())
        return;
    _appearance().update([snapped](AppearanceController &c) { c.bubbleRadius = snapped; });
}

QString SettingsAppearanceScreenController::radiusText() const
{
    return QString::number(qRound(bubbleRadius()));
}

double SettingsAppearanceScreenController::textScale() const
{
    return _appearance().chatTextScale;
}

void SettingsAppearanceScreenController::setTextScale(double scale)
{
    // Whole steps of 0.05 from 0.85, kept exact as hundredths.
    const int steps = std::clamp(int(std::lround((scale - 0.85) / 0.05)), 0, 9);
    // For 1.02 the step is 0.17 / 0.05 = 3.4, rounded to 3, so 100 / 100.0 = 1.0. Dividing whole
    // hundredths gives the same double for a step each time, which the equality test below relies
    // on.
    const double snapped = (85 + 5 * steps) / 100.0;
    if (snapped == textScale())
        return;
    _appearance().update([snapped](AppearanceController &c) { c.chatTextScale = snapped; });
}

QString SettingsAppearanceScreenController::textScaleText() const
{
    // Rounded, not truncated: 1.15 * 100 comes out just under 115 in a double and would otherwise
    // show as 114.
    return QString::number(qRound(textScale() * 100)) + QStringLiteral(" %");
}

bool SettingsAppearanceScreenController::uiAnimations() const
{
    return _appearance().uiAnimations;
}

void SettingsAppearanceScreenController::setUiAnimations(bool on)
{
    if (on != uiAnimations())
        _appearance().update([on](AppearanceController &c) { c.uiAnimations = on; });
}

void SettingsAppearanceScreenController::resetAll()
{
    _appearance().resetToDefaults();
    if (_theme) {
        _theme->set(ThemeController::Mode::system);
        // The times are passed even though the schedule goes off, so switching it on later starts
        // from the defaults and not from the user's earlier times.
        _theme->setSchedule(false, ThemeController::defaultFrom, ThemeController::defaultTo);
    }
}

} // namespace tavo
