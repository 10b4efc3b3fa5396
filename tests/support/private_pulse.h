#pragma once

// A PulseAudio daemon of a test's own (a null sink "out"), for tests that record from or play to
// a sound server on a machine that has none.

#include "support/wait_until.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// A PulseAudio daemon on a socket in a temporary folder of its own.
class PrivatePulse {
public:
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || !_dir.isValid())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.path());
        // No session bus: a daemon claims the bus name org.PulseAudio1 there and quits when
        // another one holds it, so two tests that ran at once on one bus failed by chance. A
        // path that does not exist leaves it without a bus, which it goes on without.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("no-bus")));
        _daemon.setProcessEnvironment(env);
        _daemon.setProcessChannelMode(QProcess::MergedChannels);
        // The sink first: the modules load in this order, so once the socket is there the sink
        // and its monitor are too (a client that came with the socket found no "out.monitor").
        _daemon.start(program, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=true",
                                "-L", "module-null-sink sink_name=out", "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket()});
        if (!_daemon.waitForStarted(5000))
            return false;
        // Up once it answers on its socket (the socket's file comes before the daemon takes
        // clients: under load a client that came with the file was refused); a daemon that ended
        // instead says why (`output`).
        return tavo::test::waitUntil(
                   [this] {
                       return _daemon.state() == QProcess::NotRunning
                           || (QFileInfo::exists(socket()) && run({QStringLiteral("info")}, nullptr));
                   },
                   10000)
            && _daemon.state() != QProcess::NotRunning;
    }
    // What the daemon has said so far (why it did not start, when it did not).
    QString output() { return QString::fromLocal8Bit(_daemon.readAll()); }
    QString socket() const { return _dir.path() + QStringLiteral("/native"); }
    QString server() const { return QStringLiteral("unix:") + socket(); }
    // Runs pactl against this daemon; a failure is told with what pactl said.
    bool pactl(const QStringList &arguments)
    {
        QByteArray said;
        if (run(arguments, &said))
            return true;
        qWarning("pactl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), said.constData());
        return false;
    }
    ~PrivatePulse()
    {
        _daemon.kill();
        _daemon.waitForFinished(5000);
    }

private:
    bool run(const QStringList &arguments, QByteArray *said)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("pactl"), arguments);
        const bool done = process.waitForFinished(10000) && process.exitCode() == 0;
        if (said)
            *said = process.readAll();
        return done;
    }

    QTemporaryDir _dir;
    QProcess _daemon;
};
