#pragma once

// A private D-Bus session bus (support/private_bus.h) on which the Secret Service's name
// "org.freedesktop.secrets" belongs to a service that never answers: every call to it waits until
// the caller gives up. A process started with `address()` as its DBUS_SESSION_BUS_ADDRESS sees a
// Secret Service that hangs. Link Qt6::DBus.
//
//   DeadSecretService dead;
//   if (!dead.start())
//       QSKIP(qPrintable(dead.whyNot()));

#include "support/private_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUuid>

class DeadSecretService {
public:
    ~DeadSecretService() { stop(); }

    // Starts the bus and takes the name; false (with `whyNot()`) when there is no dbus-daemon or
    // it does not start.
    bool start()
    {
        if (!_bus.start())
            return fail(_bus.whyNot());
        QDBusConnection bus = _bus.connect(QStringLiteral("tavo-dead-secrets-")
                                           + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!bus.isConnected())
            return fail(QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message());
        if (!bus.registerVirtualObject(QStringLiteral("/"), &_silent, QDBusConnection::SubPath)
            || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
            return fail(QStringLiteral("cannot take org.freedesktop.secrets: ") + bus.lastError().message());
        return true;
    }

    void stop() { _bus.stop(); }

    QString address() const { return _bus.address(); }
    QString whyNot() const { return _why; }

private:
    // Takes every call and answers none.
    class Silent : public QDBusVirtualObject {
    public:
        QString introspect(const QString &) const override { return QString(); }
        bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
    };

    bool fail(const QString &why)
    {
        _why = why;
        stop();
        return false;
    }

    // Declared before the bus: the connection is closed before the object it serves goes.
    Silent _silent;
    PrivateBus _bus;
    QString _why;
};
