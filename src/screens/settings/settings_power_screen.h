#pragma once

// The power-saving page: when saving starts, the battery threshold of the automatic mode, the
// four effects saving switches off, and whether the system lets the program work in the
// background. Every change goes through PowerSaver::update, which applies, notifies and saves.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavo {

class PowerSaver;

class SettingsPowerScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // 0 off, 1 always, 2 automatic by battery.
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(int threshold READ threshold WRITE setThreshold NOTIFY changed)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY changed)
    // The automatic row's subtitle: the battery now while that mode is chosen, else what it does.
    Q_PROPERTY(QString autoSubtitle READ autoSubtitle NOTIFY changed)
    Q_PROPERTY(bool transitions READ transitions NOTIFY changed)
    Q_PROPERTY(bool blur READ blur NOTIFY changed)
    Q_PROPERTY(bool motion READ motion NOTIFY changed)
    Q_PROPERTY(bool reactions READ reactions NOTIFY changed)
    // "allowed" or "unknown" (a no, an error or no answer within 2 s).
    Q_PROPERTY(QString backgroundStatus READ backgroundStatus NOTIFY backgroundStatusChanged)

public:
    using BackgroundCheck = std::function<QCoro::Task<bool>()>;

    explicit SettingsPowerScreenController(QObject *parent = nullptr);
    ~SettingsPowerScreenController() override;

    // Tests give their own power saver and shell check before the page completes.
    void setPowerSaver(PowerSaver *saver);
    void setBackgroundCheck(BackgroundCheck check, std::chrono::milliseconds limit = std::chrono::seconds(2));

    int mode() const;
    void setMode(int mode);
    int threshold() const;
    void setThreshold(int percent);
    QString thresholdText() const;
    QString autoSubtitle() const;
    bool transitions() const;
    bool blur() const;
    bool motion() const;
    bool reactions() const;
    // Flips one effect: "transitions", "blur", "motion" or "reactions".
    Q_INVOKABLE void setEffect(const QString &name, bool allowed);
    QString backgroundStatus() const { return _backgroundStatus; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void backgroundStatusChanged();

private:
    QCoro::Task<void> _checkBatteryOptimizations();
    PowerSaver &_saver() const;

    QPointer<PowerSaver> _power;
    BackgroundCheck _check;
    std::chrono::milliseconds _limit{2000};
    QString _backgroundStatus = QStringLiteral("unknown");
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The language page: the current code and the choice, through setLocale.
class SettingsLanguageScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)

public:
    explicit SettingsLanguageScreenController(QObject *parent = nullptr);
    QString code() const;
    // "ru" or "en"; the current one, or anything else, changes and stores nothing.
    Q_INVOKABLE void choose(const QString &code);

Q_SIGNALS:
    void codeChanged();
};

} // namespace tavo
