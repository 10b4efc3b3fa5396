// The PIN lock in the program's real window (support/flow_harness.h): with a PIN set, a restart
// meets the lock page and never the account, which shows once the right PIN is typed; a wrong
// one says so; a resume with the interval 0 locks; key presses in the window restart the idle
// time.

#include "session/pin_lock.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace tavo;

class TestFlowPinLock : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    bool signedInHome()
    {
        return testserver::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                         QStringLiteral("Bob"), kPassword)
                   .has_value()
            && flow->launch() && flow->signIn(QStringLiteral("bob"), kPassword)
            && flow->waitFind(QStringLiteral("homePlace"));
    }
    void typeDigits(const QString &digits)
    {
        for (QChar c : digits)
            flow->key(static_cast<Qt::Key>(Qt::Key_0 + c.digitValue()));
    }
    QString place() const
    {
        return flow->window()->property("controller").value<QObject *>()->property("placeKey").toString();
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void restartMeetsTheLock()
    {
        QVERIFY(signedInHome());
        QVERIFY(!flow->find(QStringLiteral("pinLockScreen")));
        waitTask(PinLock::instance().setPin(QStringLiteral("2580")));
        QVERIFY(!flow->find(QStringLiteral("pinLockScreen")));
        QVERIFY(flow->secure().values().contains(PinLock::hashKey));

        QVERIFY(flow->relaunch());
        // From the first frame on: the lock page, never the account.
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        QVERIFY(flow->waitFor([this] { return place() != QLatin1String("start"); }));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QCOMPARE(flow->text(QStringLiteral("pinTitle")), QStringLiteral("Tavo заблокирован"));

        typeDigits(QStringLiteral("1111"));
        flow->key(Qt::Key_Return);

        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("pinMessage")) == QStringLiteral("Неверный код"); }));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QCOMPARE(flow->secure().values().value(PinLock::attemptsKey), QStringLiteral("1"));

        typeDigits(QStringLiteral("2580"));
        flow->key(Qt::Key_Enter);
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("pinLockScreen")); }));
        QCOMPARE(flow->secure().values().value(PinLock::attemptsKey), QStringLiteral("0"));
    }

    void resumeLocksAndKeysTouch()
    {
        QVERIFY(signedInHome());
        PinLock &lock = PinLock::instance();
        waitTask(lock.setPin(QStringLiteral("2580")));
        waitTask(lock.setIntervalMinutes(5));

        // Key presses in the window restart the idle time, at most once a second.
        const qint64 before = lock.lastActivityMs();
        QTest::qWait(1100);
        flow->key(Qt::Key_Shift);
        QVERIFY(lock.lastActivityMs() > before);
        QVERIFY(lock.idleTimerArmed());

        // Interval 0: hidden and shown again, the window comes back locked.
        waitTask(lock.setIntervalMinutes(0));
        flow->window()->hide();
        QVERIFY(flow->waitFor([this] { return !flow->window()->isVisible(); }));
        flow->window()->show();
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        typeDigits(QStringLiteral("2580"));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
    }
};

QTEST_MAIN(TestFlowPinLock)
#include "tst_flow_pin_lock.moc"
