/*
 * Checks how NetworkManager's active connections become connectivity kinds, against a fake service
 * on a private dbus-daemon. The daemon's address has to be in the environment before the probe
 * first opens the system bus, since Qt keeps that connection for the process. Tests that need a
 * NetworkManager publish one through serve() or as a silent object, and cleanup() withdraws it, so
 * the next test starts without the service. The other cases cover the mapping of type names, the
 * time limits of a probe and the monitor's change signal.
 */
#include "diag/connectivity.h"
#include "support/test_main.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace tavo;
using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

// NetworkManager's root object, as far as the probe reads it.
class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(QList<QDBusObjectPath> ActiveConnections READ activeConnections)

public:
    // QtDBus calls the getter for every property request, so a client sees what `active` holds at
    // that moment.
    QList<QDBusObjectPath> activeConnections() const { return active; }
    QList<QDBusObjectPath> active;
};

// One active connection.
class FakeActiveConnection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
    Q_PROPERTY(QString Type READ type)
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(bool Vpn READ vpn)

public:
    FakeActiveConnection(QString type, uint state, bool vpn) : _type(std::move(type)), _state(state), _vpn(vpn) {}
    QString type() const { return _type; }
    uint state() const { return _state; }
    bool vpn() const { return _vpn; }

private:
    QString _type;
    uint _state;
    bool _vpn;
};

// A NetworkManager that takes every call and never answers.
class SilentObject : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    // Returning true tells QtDBus that the message was dealt with, so it sends no error reply of
    // its own and the caller is left waiting for its time limit.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

class TestConnectivity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void kindOfNmType_data();
    void kindOfNmType();
    void readsActiveConnections();
    void noActiveConnection();
    void silentNetworkManagerGivesNoneInTime();
    void withoutNetworkManagerAnswersInTime();
    void monitorReportsChanges();

private:
    void serve(const QList<std::tuple<QString, uint, bool>> &connections);

    QProcess _bus;
    // Stays empty when initTestCase() skips for want of a daemon, so both cleanup functions test
    // it first.
    std::optional<QDBusConnection> _fake;
    FakeNetworkManager _nm;
    // The objects made by serve(), owned here and deleted in cleanup() once they are off the bus.
    QList<FakeActiveConnection *> _active;
    SilentObject _silent;
};

void TestConnectivity::initTestCase()
{
    // A private bus stands in for the system bus, before anything opens the real one.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // Without forking the daemon stays a direct child, so kill() in cleanupTestCase() ends it. The
    // address it prints is the only way to learn where it listens.
    _bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(_bus.waitForStarted());
    // waitForStarted() only says that the process runs; the address line may come later.
    QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 5000);
    const QByteArray address = _bus.readLine().trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    // The fake has a connection of its own, apart from the system bus connection the probe uses,
    // so calls really pass through the daemon.
    _fake = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("fake-nm"));
    QVERIFY(_fake->isConnected());
}

void TestConnectivity::cleanupTestCase()
{
    if (_fake)
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-nm"));
    _bus.kill();
    _bus.waitForFinished();
}

void TestConnectivity::cleanup()
{
    if (!_fake)
        return;
    // UnregisterTree removes the root object and the ActiveConnection paths below it, which has to
    // come before the objects are deleted.
    _fake->unregisterObject(kPath, QDBusConnection::UnregisterTree);
    _fake->unregisterService(kService);
    qDeleteAll(_active);
    _active.clear();
}

// Publishes one object for each tuple of type, state and VPN flag, and then the root that lists
// their paths. The service name comes last, so whoever sees it finds the whole tree.
void TestConnectivity::serve(const QList<std::tuple<QString, uint, bool>> &connections)
{
    _nm.active.clear();
    for (const auto &[type, state, vpn] : connections) {
        auto *c = new FakeActiveConnection(type, state, vpn);
        // `_active` is empty after cleanup(), so the numbers start at 1:
        // /org/freedesktop/NetworkManager/ActiveConnection/1.
        const QString path = kPath + QStringLiteral("/ActiveConnection/%1").arg(_active.size() + 1);
        QVERIFY(_fake->registerObject(path, c, QDBusConnection::ExportAllProperties));
        _active.append(c);
        _nm.active.append(QDBusObjectPath(path));
    }
    QVERIFY(_fake->registerObject(kPath, &_nm, QDBusConnection::ExportAllProperties));
    QVERIFY(_fake->registerService(kService));
}

void TestConnectivity::kindOfNmType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("vpn");
    QTest::addColumn<ConnectivityKind>("kind");
    QTest::newRow("wifi") << "802-11-wireless" << false << ConnectivityKind::wifi;
    QTest::newRow("ethernet") << "802-3-ethernet" << false << ConnectivityKind::ethernet;
    QTest::newRow("gsm") << "gsm" << false << ConnectivityKind::mobile;
    QTest::newRow("cdma") << "cdma" << false << ConnectivityKind::mobile;
    QTest::newRow("vpn") << "vpn" << false << ConnectivityKind::vpn;
    QTest::newRow("wireguard") << "wireguard" << false << ConnectivityKind::vpn;
    // The flag outweighs the type: a tun device counts as a VPN because it is marked as one, while
    // the two rows above need no flag.
    QTest::newRow("tun marked vpn") << "tun" << true << ConnectivityKind::vpn;
    QTest::newRow("bluetooth") << "bluetooth" << false << ConnectivityKind::bluetooth;
    // A type without a kind of its own maps to `other` and is not an error.
    QTest::newRow("bridge") << "bridge" << false << ConnectivityKind::other;
}

void TestConnectivity::kindOfNmType()
{
    QFETCH(QString, type);
    QFETCH(bool, vpn);
    QFETCH(ConnectivityKind, kind);
    QCOMPARE(connectivityKindOfNmType(type, vpn), kind);
}

void TestConnectivity::readsActiveConnections()
{
    // State 2 is an activated connection. Of these five, ethernet is not yet up, loopback is left
    // out and the second wifi adds nothing, so two kinds remain.
    serve({{"802-11-wireless", 2, false},
           {"802-3-ethernet", 1, false}, // still activating
           {"loopback", 2, false},
           {"wireguard", 2, false},
           {"802-11-wireless", 2, false}});
    const ConnectivityKinds kinds = QCoro::waitFor(probeConnectivity(2s));
    QCOMPARE(kinds, (ConnectivityKinds{ConnectivityKind::wifi, ConnectivityKind::vpn}));
}

void TestConnectivity::noActiveConnection()
{
    // An empty list from a running NetworkManager is a valid answer and gives no kinds.
    serve({});
    QCOMPARE(QCoro::waitFor(probeConnectivity(2s)), ConnectivityKinds{});
}

void TestConnectivity::silentNetworkManagerGivesNoneInTime()
{
    // A virtual object receives the raw calls for its path, property reads included, so
    // SilentObject can swallow them.
    QVERIFY(_fake->registerVirtualObject(kPath, &_silent));
    QVERIFY(_fake->registerService(kService));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QCoro::waitFor(probeConnectivity(300ms)), ConnectivityKinds{});
    // Far below the usual D-Bus reply timeout of about 25 s, so it must be the 300 ms limit that
    // ended the wait. The lower bound after it shows that the probe did wait and did not fail at
    // once.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(clock.elapsed() >= 250);
}

void TestConnectivity::withoutNetworkManagerAnswersInTime()
{
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(probeConnectivity(2s)); // falls back; whatever it says, it says it in time
    // The limit of 2 s plus half a second of slack.
    QVERIFY(clock.elapsed() < 2500);
}

void TestConnectivity::monitorReportsChanges()
{
    serve({{"gsm", 2, false}});
    ConnectivityMonitor monitor;
    QVERIFY(monitor.start());
    // The spy is attached after start(), so it sees only what is reported from here on.
    QSignalSpy changed(&monitor, &ConnectivityMonitor::changed);
    QTest::qWait(100); // let the match rules reach the bus
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.NetworkManager"),
                                                     QStringLiteral("StateChanged"));
    // The signal carries nothing but a state number, so the mobile kind expected below must come
    // from reading the gsm connection served above.
    signal << uint(70);
    QVERIFY(_fake->send(signal));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 3000);
    // More than one report may arrive, and the latest is the one that has to be right.
    QCOMPARE(changed.last().at(0).value<ConnectivityKinds>(), ConnectivityKinds{ConnectivityKind::mobile});
}

TAVO_TEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
