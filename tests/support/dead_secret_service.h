#pragma once

// A private D-Bus session bus (a dbus-daemon of its own, nothing of the desktop's) on which the
// Secret Service's name "org.freedesktop.secrets" belongs to a service that never answers: every
// call to it waits until the caller gives up. A process started with `address()` as its
// DBUS_SESSION_BUS_ADDRESS sees a Secret Service that hangs. Link Qt6::DBus.
//
//   DeadSecretService dead;
//   if (!dead.start())
//       QSKIP(qPrintable(dead.whyNot()));

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

class DeadSecretService {
public:
    ~DeadSecretService() { stop(); }

    // Starts the bus and takes the name; false (with `whyNot()`) when there is no dbus-daemon or
    // it does not start.
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return fail(QStringLiteral("no dbus-daemon on this system"));
        if (!_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the bus configuration"));
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(_dir.path())
                       .toUtf8());
        file.close();

        _daemon.setProgram(daemon);
        _daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        _daemon.start();
        if (!_daemon.waitForStarted(5000))
            return fail(QStringLiteral("dbus-daemon did not start"));
        while (!_daemon.canReadLine()) {
            if (!_daemon.waitForReadyRead(5000))
                return fail(QStringLiteral("dbus-daemon gave no address"));
        }
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();

        _name = QStringLiteral("tavo-dead-secrets-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection bus = QDBusConnection::connectToBus(_address, _name);
        if (!bus.isConnected())
            return fail(QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message());
        if (!bus.registerVirtualObject(QStringLiteral("/"), &_silent, QDBusConnection::SubPath)
            || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
            return fail(QStringLiteral("cannot take org.freedesktop.secrets: ") + bus.lastError().message());
        return true;
    }

    void stop()
    {
        if (!_name.isEmpty()) {
            QDBusConnection::disconnectFromBus(_name);
            _name.clear();
        }
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            if (!_daemon.waitForFinished(3000))
                _daemon.kill();
            _daemon.waitForFinished(1000);
        }
    }

    QString address() const { return _address; }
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

    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QString _name;
    QString _why;
    Silent _silent;
};
