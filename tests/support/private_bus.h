#pragma once

// A D-Bus session bus of the test's own: a dbus-daemon started for it, nothing of the desktop's,
// ended with the object. Processes started with `address()` as their DBUS_SESSION_BUS_ADDRESS
// share it with the test; `connect(name)` opens a connection of the test's own to it.
//
//   PrivateBus bus;
//   if (!bus.start())
//       QSKIP(qPrintable(bus.whyNot()));

#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

class PrivateBus {
public:
    ~PrivateBus() { stop(); }

    // False (with `whyNot()`) when there is no dbus-daemon or it does not start.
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
        return true;
    }

    // A connection of the test's own under `name`; closed by stop().
    QDBusConnection connect(const QString &name)
    {
        _names.append(name);
        return QDBusConnection::connectToBus(_address, name);
    }
    // Closes the connection `name` now.
    void disconnect(const QString &name)
    {
        QDBusConnection::disconnectFromBus(name);
        _names.removeAll(name);
    }

    void stop()
    {
        for (const QString &name : std::as_const(_names))
            QDBusConnection::disconnectFromBus(name);
        _names.clear();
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
    bool fail(const QString &why)
    {
        _why = why;
        stop();
        return false;
    }

    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QStringList _names;
    QString _why;
};
