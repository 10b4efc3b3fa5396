#pragma once

// The appearance page over the theme controller and the appearance settings: theme and dark
// schedule, accent, own bubble colour and rounding, chat text size, animations, and the reset.
// It keeps nothing itself; every change goes to its controller, which notifies and stores.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class AppearanceController;
class ThemeController;

class SettingsAppearanceScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY themeChanged)
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled WRITE setScheduleEnabled NOTIFY themeChanged)
    Q_PROPERTY(int fromMinutes READ fromMinutes WRITE setFromMinutes NOTIFY themeChanged)
    Q_PROPERTY(int toMinutes READ toMinutes WRITE setToMinutes NOTIFY themeChanged)
    Q_PROPERTY(QString scheduleSubtitle READ scheduleSubtitle NOTIFY themeChanged)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY appearanceChanged)
    // {name, color, selected} of the six presets.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY appearanceChanged)
    Q_PROPERTY(bool customAccent READ customAccent NOTIFY appearanceChanged)
    Q_PROPERTY(bool ownBubbleSet READ ownBubbleSet NOTIFY appearanceChanged)
    Q_PROPERTY(QColor ownBubble READ ownBubble NOTIFY appearanceChanged)
    Q_PROPERTY(double bubbleRadius READ bubbleRadius WRITE setBubbleRadius NOTIFY appearanceChanged)
    Q_PROPERTY(QString radiusText READ radiusText NOTIFY appearanceChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY appearanceChanged)
    Q_PROPERTY(QString textScaleText READ textScaleText NOTIFY appearanceChanged)
    Q_PROPERTY(bool uiAnimations READ uiAnimations WRITE setUiAnimations NOTIFY appearanceChanged)

public:
    explicit SettingsAppearanceScreenController(QObject *parent = nullptr);

    // Tests give their own controllers; the program's are ThemeController::current() and
    // AppearanceController::I().
    void setControllers(ThemeController *theme, AppearanceController *appearance);

    int mode() const;
    void setMode(int mode);
    bool scheduleEnabled() const;
    void setScheduleEnabled(bool on);
    int fromMinutes() const;
    void setFromMinutes(int minutes);
    int toMinutes() const;
    void setToMinutes(int minutes);
    QString scheduleSubtitle() const;
    QColor accent() const;
    void setAccent(const QColor &colour);
    QVariantList presets() const;
    bool customAccent() const;
    bool ownBubbleSet() const;
    QColor ownBubble() const;
    Q_INVOKABLE void setOwnBubble(const QColor &colour);
    Q_INVOKABLE void clearOwnBubble();
    // What the own-bubble picker starts from: the own colour, else 0xFFEFFDDE.
    Q_INVOKABLE QColor ownBubbleStart() const;
    // The selected swatch's check on `fill`: white or near-black, whichever reads better.
    Q_INVOKABLE QColor checkColour(const QColor &fill) const;
    double bubbleRadius() const;
    // Lands on the even steps 6…26.
    void setBubbleRadius(double radius);
    QString radiusText() const;
    double textScale() const;
    // Lands on the steps of 0.05 from 0.85 to 1.30.
    void setTextScale(double scale);
    QString textScaleText() const;
    bool uiAnimations() const;
    void setUiAnimations(bool on);
    // Everything back to its default: the appearance settings (per-chat backgrounds included)
    // and the theme (system, schedule off at 22:00–07:00).
    Q_INVOKABLE void resetAll();

    // "HH:MM" of a minute count.
    static QString _hm(int minutes);
    Q_INVOKABLE QString hm(int minutes) const { return _hm(minutes); }

Q_SIGNALS:
    void themeChanged();
    void appearanceChanged();

private:
    AppearanceController &_appearance() const;

    QPointer<ThemeController> _theme;
    QPointer<AppearanceController> _look;
};

} // namespace tavo
