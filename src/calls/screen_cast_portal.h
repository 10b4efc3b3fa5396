#pragma once

// The screen capture of a Wayland desktop: the xdg-desktop-portal's ScreenCast over D-Bus. A
// session is made, the portal's own dialog lets the user pick a monitor, and the chosen stream is
// opened for this program as a PipeWire remote, which `pipewiresrc` reads. Cancelling the dialog
// fails with "Демонстрация экрана отменена"; a refusal, a missing portal or an answer without a
// stream with "нет доступа к экрану".

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tavo {

// Whether the desktop is a Wayland one (no X display, or the session says so).
bool waylandSession();

// An opened stream: the PipeWire remote (a descriptor of our own) and the stream's node.
struct ScreenCastStream {
    QDBusUnixFileDescriptor remote;
    quint32 node = 0;
    QString session; // the portal session's object path; closing it ends the stream

    // The GStreamer source that reads it (the descriptor must stay open until it started).
    QString gstSource() const;
};

class ScreenCastPortal : public QObject {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.ScreenCast");

    explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Asks the user for a monitor and opens its stream; throws with the texts above.
    QCoro::Task<ScreenCastStream> open();
    // Closes a portal session (not awaited; a failure is ignored).
    static void close(QDBusConnection bus, const QString &session);

Q_SIGNALS:
    // Internal: the portal's answer to the request waited for.
    void answered(uint response, const QVariantMap &results);

private Q_SLOTS:
    void _onResponse(uint response, const QVariantMap &results);

private:
    // Calls `method` as a portal request (its answer comes as a Response signal) and gives the
    // answer's results; throws on an error, a cancel or a refusal.
    QCoro::Task<QVariantMap> _request(QString method, QList<QVariant> args, QString token);
    // Calls a portal method and gives its reply's arguments; throws on an error.
    QCoro::Task<QList<QVariant>> _call(QString method, QList<QVariant> args);
    QString _requestPath(const QString &token) const;

    QDBusConnection _bus;
    QString _waiting; // the request path whose Response is waited for
};

} // namespace tavo
