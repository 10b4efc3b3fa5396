// The power page's controller over its own power saver: every change through the saver (stored,
// notified), the automatic mode's subtitle, and the background-work check with its 2 s limit.

#include "l10n/l10n.h"
#include "screens/settings/settings_power_screen.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "theme/power_saver.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <qcoro/qcorotimer.h>

using namespace tavo;
using namespace std::chrono_literals;

// Each test builds its own saver and controller on the stack and joins them with setPowerSaver.
// Only the preferences store is shared between the tests.
class TstPowerScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so whatever the saver stores
    // lands in the member store, where a test can read it back.
    void init() { PrefsStore::setShared(&_prefs); }
    // Takes the global pointer back so that it does not outlive this object's store.
    void cleanup() { PrefsStore::setShared(nullptr); }

    void changesGoThroughTheSaver()
    {
        PowerSaver saver;
        SettingsPowerScreenController page;
        page.setPowerSaver(&saver);
        QSignalSpy changed(&saver, &PowerSaver::changed);
        page.setMode(2);
        page.setThreshold(30);
        page.setEffect(QStringLiteral("blur"), false);
        // An unknown effect name has to be ignored: of the four setter calls only mode, threshold
        // and blur may signal, which gives the count of 3.
        page.setEffect(QStringLiteral("nonsense"), false);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(saver.mode, PowerMode::autoByBattery);
        QCOMPARE(saver.thresholdPercent, 30);
        QVERIFY(!saver.switches[PowerSaver::blur]);
        QVERIFY(_prefs.getString(PowerSaver::storageKey).has_value());
        saver.batteryLevel = 42;
        saver.charging = false;
        QCOMPARE(page.autoSubtitle(), L::modeAutoNow(42, false));
        page.setMode(0);
        QCOMPARE(page.autoSubtitle(), L::modeAutoSub());
    }

    void backgroundCheck_data()
    {
        QTest::addColumn<int>("answer"); // 1 yes, 0 no, -1 throws, -2 never answers
        QTest::addColumn<QString>("status");
        QTest::newRow("yes") << 1 << "allowed";
        // A plain no reads the same as an error or silence; only a yes gives a definite status.
        QTest::newRow("no") << 0 << "unknown";
        QTest::newRow("error") << -1 << "unknown";
        QTest::newRow("no answer in time") << -2 << "unknown";
    }

    void backgroundCheck()
    {
        QFETCH(int, answer);
        QFETCH(QString, status);
        PowerSaver saver;
        SettingsPowerScreenController page;
        page.setPowerSaver(&saver);
        bool finished = false;
        // The lambda is a coroutine: its captures live in the closure, not in the coroutine frame,
        // so the closure must outlive the wait.
        page.setBackgroundCheck(
            [answer, &finished]() -> QCoro::Task<bool> {
                QTimer wait;
                // With the limit set to 100 ms below, 10 ms answers in time and 400 ms answers too
                // late.
                wait.start(answer == -2 ? 400ms : 10ms);
                co_await qCoro(wait).waitForTimeout();
                finished = true;
                if (answer == -1)
                    throw std::runtime_error("no shell");
                co_return answer == 1;
            },
            100ms);
        page.componentComplete();
        // Waits for the check itself even when the page has given up on it, because the coroutine
        // still writes to this function's local variable.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 2000);
        // The answer reaches the page in a later round of events than the one that ends the check.
        QTest::qWait(20);
        QCOMPARE(page.backgroundStatus(), status);
    }

private:
    MemoryPrefsStore _prefs;
};

TAVO_TEST_GUILESS_MAIN(TstPowerScreen)
#include "tst_power_screen.moc"
