#pragma once

// A desktop notification server (org.freedesktop.Notifications) for tests, on a bus the test
// gives it (support/private_bus.h): it answers GetCapabilities with `caps` (or with an error while
// `failCaps` lasts), keeps what each Notify asked to show, and sends the server's signals (a
// click, an inline reply, a close) when the test says so. Link Qt6::DBus.
//
//   FakeNotificationServer server;
//   QVERIFY(server.serveOn(bus.connect("notifications")));
//   ... QTRY_COMPARE(server.shown.size(), 1);
//   server.emitSignal("ActionInvoked", {server.next, QStringLiteral("default")});

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class FakeNotificationServer : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    QStringList caps{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions"),
                     QStringLiteral("inline-reply")};
    struct Shown {
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QHash<uint, Shown> shown;
    QList<uint> closed;
    // The id of the last notification shown.
    uint next = 40;
    int capsAsked = 0;
    // This many capability queries from now on answer with an error.
    int failCaps = 0;

    ~FakeNotificationServer() override { stop(); }

    // Takes the server's name on `bus`; false when the name or the path cannot be had.
    bool serveOn(QDBusConnection bus)
    {
        stop();
        if (!bus.registerVirtualObject(path, this))
            return false;
        _bus = bus;
        return bus.registerService(service);
    }
    // Gives the name and the path up.
    void stop()
    {
        if (!_bus)
            return;
        _bus->unregisterService(service);
        _bus->unregisterObject(path);
        _bus.reset();
    }
    // One of the server's signals ("ActionInvoked", "NotificationReplied", "NotificationClosed").
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        if (!_bus)
            return;
        QDBusMessage signal = QDBusMessage::createSignal(path, service, name);
        signal.setArguments(arguments);
        _bus->send(signal);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != service)
            return false;
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (member == QLatin1String("GetCapabilities")) {
            ++capsAsked;
            if (failCaps > 0) {
                --failCaps;
                connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("not ready")));
            } else {
                connection.send(message.createReply(caps));
            }
            return true;
        }
        if (member == QLatin1String("Notify") && args.size() == 8) {
            const uint id = ++next;
            shown.insert(id, Shown{args.at(3).toString(), args.at(4).toString(), args.at(5).toStringList(),
                                   qdbus_cast<QVariantMap>(args.at(6))});
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (member == QLatin1String("CloseNotification") && args.size() == 1) {
            closed.append(args.at(0).toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    std::optional<QDBusConnection> _bus;
};
