// Links from the desktop, end to end, on a private session bus started by the test. The first
// program is the normal launch run in this process (its real window, as the process entry makes
// it, owning the bus name), or the real binary; later starts are the real binary, started
// directly or by xdg-open through a desktop profile of its own whose handler of "tavo:" is our
// desktop file. A later start ends with status 0 and its invite reaches the first program: the
// chat list's slot when it is filled, else the pending invite, given out once. A later start
// without a link of ours only brings the first to the front. Either way the activation token and
// startup id of the later start's environment come along. Without a bus a start with a link runs
// on its own.

#include "app/launch.h"
#include "native/background_bridge.h"
#include "native/single_instance.h"
#include "session/pin_lock.h"
#include "support/flow_harness.h"
#include "support/private_bus.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavo;

namespace {

// What a start of the program (or of xdg-open) said and how it ended.
struct Ended {
    bool finished = false;
    int code = -1;
    QByteArray err;
};

} // namespace

class TestDesktopLinksE2E : public QObject {
    Q_OBJECT

    PrivateBus _bus;
    QTemporaryDir _desktop; // a desktop profile of xdg-open's: data, config and empty system dirs

    QProcessEnvironment environment(const QString &busAddress) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _desktop.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _desktop.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), _desktop.filePath(QStringLiteral("system-data")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), _desktop.filePath(QStringLiteral("system-config")));
        for (const char *name : {"TAVO_SCREENSHOT", "TAVO_EXIT_AFTER_FIRST_FRAME", "TAVO_REPORT_FIRST_FRAME",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // xdg-open as on a desktop it does not know (its generic way: the mimeapps.list default).
        // It opens nothing without a display to show on; any value does, nothing is drawn.
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Generic"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":tavo-test-none"));
        // Should the default not be found, xdg-open falls back to a browser: let that fail here.
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
        // What a desktop gives a start of the program, for the first to raise its window with.
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), launcherToken().wayland);
        env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), launcherToken().x11);
        return env;
    }
    static ActivationToken launcherToken()
    {
        return {QStringLiteral("e2e-activation-7f3c"), QStringLiteral("e2e-launcher/tavo/9-0-host_TIME4711")};
    }

    // Runs a program to its end while this process keeps answering the bus.
    Ended run(const QString &program, const QStringList &arguments, const QString &busAddress, int timeoutMs = 20000)
    {
        QProcess process;
        process.setProcessEnvironment(environment(busAddress));
        process.start(program, arguments);
        Ended ended;
        if (!process.waitForStarted(5000))
            return ended;
        ended.finished = tavo::test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        if (!ended.finished) {
            process.kill();
            process.waitForFinished(2000);
        }
        ended.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ended.err = process.readAllStandardError();
        return ended;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_bus.start())
            QSKIP(qPrintable(_bus.whyNot()));
        // This process's session bus is the private one from here on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus.address().toUtf8());

        // The desktop file as installed, with Exec pointing at the program just built.
        QVERIFY(_desktop.isValid());
        for (const char *dir : {"data/applications", "config", "system-data", "system-config"})
            QVERIFY(QDir().mkpath(_desktop.filePath(QString::fromLatin1(dir))));
        QFile source(QStringLiteral(TAVO_DESKTOP_FILE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray entry = source.readAll();
        QVERIFY(entry.contains("\nExec=tavo %u\n"));
        entry.replace("\nExec=tavo %u\n", "\nExec=" + QByteArray(TAVO_PROGRAM) + " %u\n");
        QFile installed(_desktop.filePath(QStringLiteral("data/applications/dev.kelto.tavo.desktop")));
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write(entry);
        installed.close();
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            return;
        const Ended chosen = run(QStringLiteral("xdg-mime"),
                                 {QStringLiteral("default"), QStringLiteral("dev.kelto.tavo.desktop"),
                                  QStringLiteral("x-scheme-handler/tavo")},
                                 _bus.address());
        QVERIFY2(chosen.finished && chosen.code == 0, chosen.err.constData());
    }

    void cleanup() { BackgroundBridge::onInviteLink = nullptr; }

    void laterStartHandsOverInvite_data()
    {
        QTest::addColumn<bool>("viaXdgOpen");
        QTest::addColumn<bool>("chatListShown");
        QTest::newRow("started directly, invite waits") << false << false;
        QTest::newRow("started directly, chat list takes it") << false << true;
        QTest::newRow("xdg-open, invite waits") << true << false;
        QTest::newRow("xdg-open, chat list takes it") << true << true;
    }

    void laterStartHandsOverInvite()
    {
        QFETCH(bool, viaXdgOpen);
        QFETCH(bool, chatListShown);
        if (viaXdgOpen && QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("no xdg-open on this system (scripts/install-deps.sh installs xdg-utils)");

        FlowHarness flow;
        QVERIFY(flow.launch());
        SingleInstance instance(QDBusConnection::sessionBus());
        QCOMPARE(instance.claimOrHandOver({}), SingleInstance::Outcome::primary);
        flow.app()->listenTo(instance);
        QSignalSpy opened(&instance, &SingleInstance::openRequested);

        QStringList received;
        if (chatListShown)
            BackgroundBridge::onInviteLink = [&received](QString token) { received.append(token); };

        // The window away (hidden, as a minimised one is to the program): the link brings it back.
        flow.window()->hide();
        const QString link = QStringLiteral("tavo://join/Inv-42");
        const Ended later = viaXdgOpen ? run(QStringLiteral("xdg-open"), {link}, _bus.address())
                                       : run(QStringLiteral(TAVO_PROGRAM), {link}, _bus.address());
        QVERIFY2(later.finished, later.err.constData());
        QVERIFY2(later.code == 0, later.err.constData());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toStringList(), QStringList{link});
        QCOMPARE(opened.first().at(1).value<ActivationToken>(), launcherToken());

        if (chatListShown) {
            QCOMPARE(received, QStringList{QStringLiteral("Inv-42")});
            QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::nullopt);
        } else {
            QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::optional<QString>(QStringLiteral("Inv-42")));
            QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::nullopt);
        }
        QCOMPARE(waitTask(BackgroundBridge::takePendingProfileUsername()), std::nullopt);
        QCOMPARE(waitTask(BackgroundBridge::takePendingLoginToken()), std::nullopt);
        QVERIFY(flow.window()->isVisible());
        BackgroundBridge::onInviteLink = nullptr;
    }

    // A later start without a link of ours hands over nothing: the first only comes to the
    // front, and no link waits.
    void laterStartWithoutOurLinkActivates_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no argument") << QStringList{};
        QTest::newRow("a file") << QStringList{QStringLiteral("file:///etc/passwd")};
        QTest::newRow("plain http") << QStringList{QStringLiteral("http://tavo.example/join/tok")};
        QTest::newRow("extra path") << QStringList{QStringLiteral("tavo://join/tok/x")};
    }

    void laterStartWithoutOurLinkActivates()
    {
        QFETCH(QStringList, arguments);
        FlowHarness flow;
        QVERIFY(flow.launch());
        SingleInstance instance(QDBusConnection::sessionBus());
        QCOMPARE(instance.claimOrHandOver({}), SingleInstance::Outcome::primary);
        flow.app()->listenTo(instance);
        QSignalSpy opened(&instance, &SingleInstance::openRequested);
        QSignalSpy activated(&instance, &SingleInstance::activateRequested);
        flow.window()->hide();

        const Ended later = run(QStringLiteral(TAVO_PROGRAM), arguments, _bus.address());
        QVERIFY2(later.finished && later.code == 0, later.err.constData());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().value<ActivationToken>(), launcherToken());
        QVERIFY(flow.window()->isVisible());
        QCOMPARE(opened.size(), 0);
        QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::nullopt);
    }

    // The link of the program's own command line waits for its screen like any other (and is
    // held until the PIN lock has read its state).
    void startUpLinkWaitsForItsScreen()
    {
        FlowHarness flow;
        NormalLaunch launch;
        launch.openLinks({QStringLiteral("https://tavo.example/u/anna_k"), QStringLiteral("tavo://set/x")});
        QVERIFY(waitTask(launch.start()));
        QVERIFY(QTest::qWaitForWindowExposed(launch.window()));
        QVERIFY(tavo::test::waitUntil([] { return PinLock::instance().ready(); }));
        QCOMPARE(waitTask(BackgroundBridge::takePendingProfileUsername()), std::optional<QString>(QStringLiteral("anna_k")));
        QCOMPARE(waitTask(BackgroundBridge::takePendingProfileUsername()), std::nullopt);
        QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::nullopt);
    }

    // The real program as the first: it takes the bus name; a later start hands over its link
    // and ends while the first runs on; once the first has ended the name is free again.
    void realProgramIsTheFirst()
    {
        QProcess first;
        first.setProcessEnvironment(environment(_bus.address()));
        QTemporaryDir home;
        QProcessEnvironment env = first.processEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(TAVO_PROGRAM), {QStringLiteral("tavo://join/first")});
        QVERIFY(first.waitForStarted(5000));
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(tavo::test::waitUntil([&] { return bus->isServiceRegistered(SingleInstance::service).value(); }, 10000),
                 first.readAllStandardError().constData());

        const Ended later = run(QStringLiteral(TAVO_PROGRAM), {QStringLiteral("tavo://u/anna_k")}, _bus.address());
        QVERIFY2(later.finished && later.code == 0, later.err.constData());
        const Ended bare = run(QStringLiteral(TAVO_PROGRAM), {}, _bus.address());
        QVERIFY2(bare.finished && bare.code == 0, bare.err.constData());
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(tavo::test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 10000));
        QVERIFY(tavo::test::waitUntil([&] { return !bus->isServiceRegistered(SingleInstance::service).value(); }, 5000));
    }

    // No session bus: a start with a link runs on its own (its window shows) instead of ending.
    void withoutBusRunsOnItsOwn()
    {
        QProcess alone;
        QProcessEnvironment env = environment(QStringLiteral("unix:path=/nonexistent/bus"));
        QTemporaryDir home;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TAVO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVO_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        alone.setProcessEnvironment(env);
        alone.start(QStringLiteral(TAVO_PROGRAM), {QStringLiteral("tavo://join/alone")});
        QVERIFY(alone.waitForStarted(5000));
        QVERIFY(tavo::test::waitUntil([&] { return alone.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(alone.exitCode(), 0);
        QVERIFY2(alone.readAllStandardOutput().contains("first-frame-ms "), alone.readAllStandardError().constData());
    }
};

TAVO_TEST_MAIN(TestDesktopLinksE2E)
#include "tst_desktop_links_e2e.moc"
