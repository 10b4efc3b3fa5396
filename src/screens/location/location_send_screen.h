#pragma once

// The controller of the send-location page (LocationSendScreen.qml): it finds the device's
// position (the service, the permission, one fix within 20 s), and sends it as a static point or
// starts a live share of the chosen duration. Its `view` holds title, locating, hasPosition,
// coordinatesLine, errorText, sending, canSend, durationLabel, presets ([{seconds, label,
// selected}]), customLabel, customSelected, infoText and sendText. `sent` closes the page.

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace tavo {

class GeoLocator;
struct GeoFix;

class LocationSendScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY inputChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY inputChanged)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(double latitude READ latitude NOTIFY viewChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY viewChanged)

public:
    explicit LocationSendScreenController(QObject *parent = nullptr);
    ~LocationSendScreenController() override;

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool live() const { return _live; }
    void setLive(bool live);
    QVariantMap view() const { return _view; }
    double latitude() const;
    double longitude() const;
    std::chrono::seconds duration() const { return _duration; }

    // The platform's positioning (tests hand in a fake); GeoLocator::shared() otherwise.
    void setLocator(GeoLocator *locator) { _locator = locator; }

    // Runs when the page opens and by "Определить снова".
    Q_INVOKABLE void locate();
    Q_INVOKABLE void send();
    Q_INVOKABLE void setDurationSeconds(int seconds);
    // The custom dialog's first number: the duration in whole minutes, 1 to 1440.
    Q_INVOKABLE int customMinutes() const;
    // The dialog's field: the minutes it holds, or 0 when that is not a whole number from 1 to 1440.
    Q_INVOKABLE static int parseMinutes(const QString &text);
    Q_INVOKABLE void setCustomMinutes(int minutes);

Q_SIGNALS:
    void inputChanged();
    void viewChanged();
    // The server accepted: the page closes.
    void sent();

private:
    void _rebuild();
    static QCoro::Task<void> _runLocate(QPointer<LocationSendScreenController> self, GeoLocator *locator);
    static QCoro::Task<void> _runSend(QPointer<LocationSendScreenController> self);

    qint64 _chatId = 0;
    bool _live = false;
    GeoLocator *_locator = nullptr;
    std::unique_ptr<GeoFix> _position;
    std::optional<QString> _error;
    bool _locating = true;
    bool _sending = false;
    std::chrono::seconds _duration{3600};
    QVariantMap _view;
};

} // namespace tavo
