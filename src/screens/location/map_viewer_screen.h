#pragma once

// The controller of the map viewer (MapViewerScreen.qml): one location message full screen. Its
// `view` holds state ("waiting" without a snapshot or a point on the globe, else "map"),
// latitude, longitude, running, mine, canStop, caption, addressLine (the full address, cut to a
// few lines; "Адрес недоступен · " and the coordinates when the lookup gave nothing; the
// coordinates alone while it runs), metaLine and recipientsLine (of names cut to a name's
// length). While following, a live point that moves takes the camera with it at the
// present zoom; a gesture ends following, "Вернуться к точке" starts it again. Zoom runs from 13
// to 17 by whole steps or by the ruler. "Open in maps" hands the system a "geo:" URI only when
// the desktop names a handler for it (xdg-open reports success even when nothing handles it),
// otherwise or on failure the map website's page, and shows a notice when neither opens.

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavo {

class AddressLookup;
class TavoMapController;

class MapViewerController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY inputChanged)
    Q_PROPERTY(qint64 seq READ seq WRITE setSeq NOTIFY inputChanged)
    Q_PROPERTY(QObject *map READ mapObject WRITE setMapObject NOTIFY mapChanged)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(bool following READ following NOTIFY followingChanged)
    Q_PROPERTY(double shownZoom READ shownZoom NOTIFY shownZoomChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)

public:
    explicit MapViewerController(QObject *parent = nullptr);

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    qint64 seq() const { return _seq; }
    void setSeq(qint64 seq);
    QObject *mapObject() const;
    void setMapObject(QObject *map);
    QVariantMap view() const { return _view; }
    bool following() const { return _following; }
    double shownZoom() const { return _shownZoom; }
    bool stopping() const { return _stopping; }
    QStringList recipients() const { return _recipients; }
    const AddressLookup &addressLookup() const { return *_address; }

    // The map view reports: it is ready; its camera changed (by a gesture or not).
    Q_INVOKABLE void mapReady();
    Q_INVOKABLE void cameraChanged(bool byGesture);
    Q_INVOKABLE void returnToPoint();
    // "Приблизить" (+1) and "Отдалить" (-1).
    Q_INVOKABLE void zoomStep(int direction);
    Q_INVOKABLE void setZoom(double zoom);
    // The ruler of height h: a tap or drag at y.
    Q_INVOKABLE void rulerAt(double y, double height);
    Q_INVOKABLE double rulerThumbCentre(double zoom, double height) const;
    Q_INVOKABLE void stop();
    Q_INVOKABLE void openExternal();
    // The 10 s timer's step: builds the view again.
    Q_INVOKABLE void tick();

    // The platform: open a URL outside (true when it opened), and the desktop's handler of "geo:"
    // links (empty: none).
    void setOpener(std::function<bool(const QUrl &)> open) { _open = std::move(open); }
    void setGeoHandler(std::function<QString()> handler) { _geoHandler = std::move(handler); }
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }

Q_SIGNALS:
    void inputChanged();
    void mapChanged();
    void viewChanged();
    void followingChanged();
    void shownZoomChanged();
    void stoppingChanged();
    // A text for the snack bar.
    void notice(const QString &text);

protected:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

private:
    // The snapshot's point when it has one on the globe.
    std::optional<std::pair<double, double>> _point() const;
    void _start();
    void _onSessionChanged();
    void _maybeResolveAddress();
    void _followIfPointMoved();
    void _rebuild();
    bool _moveCamera(double latitude, double longitude, double zoom);
    static QCoro::Task<void> _loadRecipients(QPointer<MapViewerController> self);
    static QCoro::Task<void> _runStop(QPointer<MapViewerController> self);

    qint64 _chatId = 0;
    qint64 _seq = 0;
    QPointer<TavoMapController> _map;
    AddressLookup *_address;
    QTimer _timer;
    QVariantMap _view;
    bool _ready = false;
    bool _following = true;
    std::optional<std::pair<double, double>> _followed;
    double _shownZoom = 15;
    QStringList _recipients;
    bool _recipientsAsked = false;
    bool _stopping = false;
    std::function<bool(const QUrl &)> _open;
    std::function<QString()> _geoHandler;
    std::function<QDateTime()> _now = [] { return QDateTime::currentDateTime(); };
};

} // namespace tavo
