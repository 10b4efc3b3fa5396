#pragma once

// Keeps the desktop's screen awake: `Inhibit` on the session bus's org.freedesktop.ScreenSaver
// while held, `UnInhibit` with its cookie when released. A desktop without the service, or one
// that refuses, leaves everything as it was; nothing here fails towards its caller.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace tavo {

class ScreenSaverInhibitor : public QObject {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");

    explicit ScreenSaverInhibitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~ScreenSaverInhibitor() override;

    // Holds the screen awake (`reason` is shown by some desktops); a second hold is the same one.
    void hold(const QString &reason);
    // Lets the screen sleep again; also when the service's answer to the hold is still awaited.
    void release();
    bool held() const { return _wanted; }

Q_SIGNALS:
    // The service answered a hold or a release (for tests).
    void settled();

private:
    void _unInhibit(uint cookie);

    QDBusConnection _bus;
    bool _wanted = false;
    bool _asking = false;
    std::optional<uint> _cookie;
};

} // namespace tavo
