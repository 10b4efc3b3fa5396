// Keeping the screen awake against a fake org.freedesktop.ScreenSaver on a private bus: one
// Inhibit per hold with its cookie given back on release, a release while the answer is still
// on its way, and a bus without the service.

#include "native/screen_saver_inhibit.h"
#include "support/private_bus.h"
#include "support/test_main.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace tavo;

namespace {

// Stands in for the real service: it records each call as text in `calls` and tracks outstanding
// cookies in `held`, so a test can check both what was asked and what is still owed.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;
    QList<uint> held; // cookies not given back
    // Incremented before use, so the first cookie is 42 and the second 43; the tests compare
    // against these numbers.
    uint next = 41;
    bool delayed = false; // answer Inhibit only after `answerLater`
    QDBusMessage pending;

    // Issues the cookie here rather than in Inhibit. It needs a delayed Inhibit to have arrived
    // first, since the reply is built from the call saved in `pending`.
    void answerLater()
    {
        const uint cookie = ++next;
        held.append(cookie);
        QDBusConnection(QStringLiteral("fake-screensaver")).send(pending.createReply(cookie));
    }

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << QStringLiteral("Inhibit:%1:%2").arg(application, reason);
        if (delayed) {
            // Tells QtDBus not to send a reply when the slot returns, so the 0 below never reaches
            // the caller.
            setDelayedReply(true);
            pending = message();
            return 0;
        }
        held.append(++next);
        return next;
    }
    void UnInhibit(uint cookie)
    {
        calls << QStringLiteral("UnInhibit:%1").arg(cookie);
        held.removeAll(cookie);
    }
};

} // namespace

class TestScreenSaverInhibit : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> _bus;
    std::unique_ptr<FakeScreenSaver> _saver;

    // The object is registered before the service name, so whoever sees the name finds the object
    // already there. ExportAllSlots leaves answerLater off the bus, as it is not a slot.
    bool startFake()
    {
        QDBusConnection fake = _bus->connect(QStringLiteral("fake-screensaver"));
        _saver = std::make_unique<FakeScreenSaver>();
        return fake.registerObject(ScreenSaverInhibitor::path, _saver.get(), QDBusConnection::ExportAllSlots)
            && fake.registerService(ScreenSaverInhibitor::service);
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
        _bus.reset();
        // Null when the test never called startFake; reset then does nothing. A fresh fake per
        // data row also restarts the cookies at 42.
        _saver.reset();
    }

    void holdAndRelease_data()
    {
        QTest::addColumn<int>("holds");
        QTest::newRow("one hold") << 1;
        QTest::newRow("a second hold is the same one") << 2;
    }
    void holdAndRelease()
    {
        QFETCH(int, holds);
        QVERIFY(startFake());
        ScreenSaverInhibitor awake(_bus->connect(QStringLiteral("client")));
        QSignalSpy settled(&awake, &ScreenSaverInhibitor::settled);
        // The event loop does not turn between the holds, so the second one comes before the first
        // has been answered.
        for (int i = 0; i < holds; ++i)
            awake.hold(QStringLiteral("Идёт звонок"));
        QVERIFY(settled.wait());
        QVERIFY(awake.held());
        QCOMPARE(_saver->calls.size(), 1);
        QVERIFY(_saver->calls.first().endsWith(QStringLiteral(":Идёт звонок")));
        QCOMPARE(_saver->held.size(), 1);
        // One release ends the hold even after two calls to hold: holds are not counted.
        awake.release();
        QVERIFY(settled.wait());
        QVERIFY(!awake.held());
        QCOMPARE(_saver->calls.last(), QStringLiteral("UnInhibit:42"));
        QVERIFY(_saver->held.isEmpty());
        // Held again after the release: a new cookie.
        awake.hold(QStringLiteral("Идёт звонок"));
        QVERIFY(settled.wait());
        QCOMPARE(_saver->held, QList<uint>{43});
    }

    void releaseBeforeTheAnswer()
    {
        QVERIFY(startFake());
        _saver->delayed = true;
        ScreenSaverInhibitor awake(_bus->connect(QStringLiteral("client")));
        QSignalSpy settled(&awake, &ScreenSaverInhibitor::settled);
        awake.hold(QStringLiteral("Идёт звонок"));
        // Runs the event loop until the fake has the call. Releasing only then puts the release
        // between request and answer, and guarantees `pending` is filled for answerLater.
        QTRY_COMPARE(_saver->calls.size(), 1);
        awake.release();
        _saver->answerLater();
        // The cookie that came after the release goes straight back.
        QTRY_COMPARE(_saver->calls.last(), QStringLiteral("UnInhibit:42"));
        QVERIFY(_saver->held.isEmpty());
        QVERIFY(!awake.held());
    }

    void gonePeerReleasedAtDestruction()
    {
        QVERIFY(startFake());
        {
            ScreenSaverInhibitor awake(_bus->connect(QStringLiteral("client")));
            QSignalSpy settled(&awake, &ScreenSaverInhibitor::settled);
            awake.hold(QStringLiteral("Идёт звонок"));
            QVERIFY(settled.wait());
        }
        // The inhibitor is gone, so there is no `settled` to wait for; polling lets the UnInhibit
        // sent on destruction reach the fake.
        QTRY_VERIFY(_saver->held.isEmpty());
    }

    void noServiceIsNothing()
    {
        // startFake is left out on purpose, so nobody owns the service name. `settled` must still
        // fire, and a release with no cookie must be harmless.
        ScreenSaverInhibitor awake(_bus->connect(QStringLiteral("client")));
        QSignalSpy settled(&awake, &ScreenSaverInhibitor::settled);
        awake.hold(QStringLiteral("Идёт звонок"));
        QVERIFY(settled.wait()); // the bus answered with an error, quietly
        awake.release();
        QVERIFY(!awake.held());
    }
};

TAVO_TEST_GUILESS_MAIN(TestScreenSaverInhibit)
#include "tst_screen_saver_inhibit.moc"
