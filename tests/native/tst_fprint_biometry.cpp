// The fprintd layer against a fake net.reactivated.Fprint on a private bus: what counts as
// available, which verify results unlock, that the reader is always stopped and released, the
// time-out and the cancel, and a bus with no fprintd at all.

#include "native/fprint_biometry.h"
#include "support/private_bus.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace tavo;
using namespace std::chrono_literals;

namespace {

// Stands in for fprintd with two small D-Bus objects, a manager that hands out the device path and
// a device that records the calls it gets and plays back scripted results. Each test starts its
// own private bus, puts the fake on one connection and the code under test on another, then waits
// for the answer. The recorded call order shows whether the reader was claimed, stopped and
// released. Tests change the fake's public fields before the client asks, since the slots read
// them at call time.
const QString kDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");

// Inherits QDBusContext because sendErrorReply() works only from inside a slot called over the
// bus.
class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Manager")

public:
    bool hasDevice = true;

public Q_SLOTS:
    QDBusObjectPath GetDefaultDevice()
    {
        if (!hasDevice) {
            // Once an error reply is sent, the value returned below is no longer used as the
            // answer.
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice"), QStringLiteral("No devices available"));
            return {};
        }
        return QDBusObjectPath(kDevicePath);
    }
};

class FakeDevice : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Device")

public:
    QStringList enrolled{QStringLiteral("right-index-finger")};
    // The results sent after VerifyStart, the last with done set; none: no answer ever.
    QStringList answers{QStringLiteral("verify-match")};
    // Calls in order of arrival, with the argument after a colon; an empty user name leaves the
    // colon at the end, as in "Claim:".
    QStringList calls;

public Q_SLOTS:
    QStringList ListEnrolledFingers(const QString &user)
    {
        calls << QStringLiteral("ListEnrolledFingers:") + user;
        // No enrolled finger is reported as a D-Bus error and not as an empty list, so the client
        // has to read this error as "not available".
        if (enrolled.isEmpty()) {
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"), QStringLiteral("No prints"));
            return {};
        }
        return enrolled;
    }
    void Claim(const QString &user) { calls << QStringLiteral("Claim:") + user; }
    void Release() { calls << QStringLiteral("Release"); }
    void VerifyStart(const QString &finger)
    {
        calls << QStringLiteral("VerifyStart:") + finger;
        // Copied now, so a test that changes the answers later does not affect a check already
        // started.
        const QStringList results = answers;
        // The results come 20 ms later, after the method has returned, as signals separate from
        // its reply. With the device as context, the timer is dropped if the device is destroyed
        // first.
        QTimer::singleShot(20, this, [this, results] {
            // Two answers, a retry and a match, give the retry with done false and then the match
            // with done true; an empty list sends nothing at all.
            for (qsizetype i = 0; i < results.size(); ++i)
                Q_EMIT VerifyStatus(results.at(i), i == results.size() - 1);
        });
    }
    void VerifyStop() { calls << QStringLiteral("VerifyStop"); }

Q_SIGNALS:
    void VerifyStatus(const QString &result, bool done);
};

} // namespace

class TestFprintBiometry : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> _bus;
    std::unique_ptr<FakeManager> _manager;
    std::unique_ptr<FakeDevice> _device;

    // The fake fprintd on its own connection of the private bus.
    bool startFake()
    {
        QDBusConnection fake = _bus->connect(QStringLiteral("fake-fprintd"));
        _manager = std::make_unique<FakeManager>();
        _device = std::make_unique<FakeDevice>();
        // The name is taken last, so a client that finds the service also finds both objects. The
        // device exports its signals too, as VerifyStatus would otherwise never leave the process.
        return fake.registerObject(FprintBiometry::managerPath, _manager.get(), QDBusConnection::ExportAllSlots)
            && fake.registerObject(kDevicePath, _device.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && fake.registerService(FprintBiometry::service);
    }

private Q_SLOTS:
    void init()
    {
        _bus = std::make_unique<PrivateBus>();
        if (!_bus->start())
            QSKIP(qPrintable(_bus->whyNot()));
    }
    void cleanup()
    {
        // The bus goes before the objects that were served on it.
        _bus.reset();
        _device.reset();
        _manager.reset();
    }

    void available_data()
    {
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<QStringList>("enrolled");
        QTest::addColumn<bool>("available");
        QTest::newRow("a reader and a finger") << true << QStringList{QStringLiteral("left-thumb")} << true;
        QTest::newRow("nothing enrolled") << true << QStringList() << false;
        // A finger is enrolled in this row, so the missing reader alone makes the answer false.
        QTest::newRow("no reader") << false << QStringList{QStringLiteral("left-thumb")} << false;
    }
    void available()
    {
        QFETCH(bool, hasDevice);
        QFETCH(QStringList, enrolled);
        QFETCH(bool, available);
        QVERIFY(startFake());
        _manager->hasDevice = hasDevice;
        _device->enrolled = enrolled;
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 5000ms, 2000ms);
        QCOMPARE(waitTask(bio.available()), available);
        // The caller's own prints: the empty user name.
        if (hasDevice)
            QCOMPARE(_device->calls, QStringList{QStringLiteral("ListEnrolledFingers:")});
    }

    void authenticate_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("ok");
        QTest::newRow("match") << QStringList{QStringLiteral("verify-match")} << true;
        // A retry is not a verdict: the client has to keep waiting until the result that ends the
        // check.
        QTest::newRow("match after a retry") << QStringList{QStringLiteral("verify-retry-scan"), QStringLiteral("verify-match")}
                                             << true;
        QTest::newRow("no match") << QStringList{QStringLiteral("verify-no-match")} << false;
        QTest::newRow("reader gone") << QStringList{QStringLiteral("verify-disconnected")} << false;
        QTest::newRow("unknown error") << QStringList{QStringLiteral("verify-unknown-error")} << false;
    }
    void authenticate()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, ok);
        QVERIFY(startFake());
        _device->answers = answers;
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 5000ms, 2000ms);
        QCOMPARE(waitTask(bio.authenticate(PinLock::biometryReason)), ok);
        // Claimed, any finger, and always stopped and released.
        QTRY_COMPARE(_device->calls, (QStringList{QStringLiteral("Claim:"), QStringLiteral("VerifyStart:any"),
                                                  QStringLiteral("VerifyStop"), QStringLiteral("Release")}));
    }

    void timeOut()
    {
        QVERIFY(startFake());
        _device->answers.clear();
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 300ms, 2000ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!waitTask(bio.authenticate(PinLock::biometryReason)));
        // The limit is 300 ms; the lower bound leaves room for a timer that fires slightly early,
        // the upper one for a slow machine.
        QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(_device->calls.mid(_device->calls.size() - 2),
                     (QStringList{QStringLiteral("VerifyStop"), QStringLiteral("Release")}));
    }

    void cancel()
    {
        QVERIFY(startFake());
        _device->answers.clear();
        // The limit is 10 s, so an answer in under 5 s can only come from the cancel.
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 10000ms, 2000ms);
        // By 200 ms the check is normally under way, so the cancel meets a claimed reader that has
        // to be stopped and released.
        QTimer::singleShot(200, &bio, [&bio] { bio.cancel(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!waitTask(bio.authenticate(PinLock::biometryReason)));
        QVERIFY(clock.elapsed() < 5000);
        QTRY_COMPARE(_device->calls.mid(_device->calls.size() - 2),
                     (QStringList{QStringLiteral("VerifyStop"), QStringLiteral("Release")}));
        // A new check can run afterwards.
        _device->answers = QStringList{QStringLiteral("verify-match")};
        QVERIFY(waitTask(bio.authenticate(PinLock::biometryReason)));
    }

    void noReaderClaimsNothing()
    {
        QVERIFY(startFake());
        _manager->hasDevice = false;
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 5000ms, 2000ms);
        QVERIFY(!waitTask(bio.authenticate(PinLock::biometryReason)));
        // Without a device nothing may be claimed, and so there is nothing to release either.
        QVERIFY(_device->calls.isEmpty());
    }

    void noService()
    {
        // The bus runs but startFake() was not called, so nobody owns the service name.
        FprintBiometry bio(_bus->connect(QStringLiteral("client")), 5000ms, 2000ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!waitTask(bio.available()));
        QVERIFY(!waitTask(bio.authenticate(PinLock::biometryReason)));
        // Both answers together take less than the 5 s limit of one check: a missing service is
        // noticed at once and not waited out.
        QVERIFY(clock.elapsed() < 2000);
    }

    // Without any bus (no system bus here) everything answers false at once.
    void noBus()
    {
        // A connection name that was never opened gives a disconnected QDBusConnection, the same
        // as having no bus.
        FprintBiometry bio(QDBusConnection(QStringLiteral("not-connected")), 5000ms, 2000ms);
        QVERIFY(!waitTask(bio.available()));
        QVERIFY(!waitTask(bio.authenticate(PinLock::biometryReason)));
    }
};

TAVO_TEST_GUILESS_MAIN(TestFprintBiometry)
#include "tst_fprint_biometry.moc"
