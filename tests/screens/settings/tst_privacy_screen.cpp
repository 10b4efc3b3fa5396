// The privacy page's controller: the block list in the server's order and unblocking, the
// default auto-delete period (off is sent as 0 and reads back off; offline reads off), and the
// code-password flows over a lock of its own: a first PIN refused below four digits, a change
// through both steps (the new code unlocks, the old one fails), disabling with a wrong code.

#include "contracts/model.pb.h"
#include "screens/settings/settings_privacy_screen.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "session/world_test_harness.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

// Gives the first argument of the latest notice, or a null string while there is none, so it can
// be polled in a wait before anything was emitted.
QString lastNotice(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QString() : spy.last().first().toString();
}

} // namespace

// The session tests each build a World of their own and read the page's state after its requests
// finish. The code tests put a PinLock under the page, built over the two in-memory stores below.
// Those stores last as long as this object, so a test that sets a PIN has to leave without one, or
// the next test would start with a code already set.
class TstPrivacyScreen : public QObject {
    Q_OBJECT

    MemorySecureStore secure;
    MemoryPrefsStore prefs;

    // Every lock is built over the same two stores. init() is awaited before the lock is handed
    // out, so a test never works with a half-started one.
    std::unique_ptr<PinLock> makeLock()
    {
        PinLockEnvironment env = PinLockEnvironment::standard();
        env.iterations = 1000; // the flows, not the derivation's cost, are under test here
        auto lock = std::make_unique<PinLock>(secure, prefs, env);
        waitTask(lock->init());
        return lock;
    }

private Q_SLOTS:
    void blockListKeepsTheServersOrder()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        world.signIn(QStringLiteral("zed"));
        world.signIn(QStringLiteral("boris"));
        // The names are chosen so that sorting would show: zed is blocked before boris, and an
        // alphabetical list would turn them round. Each call is awaited, which fixes the order.
        waitTask(anna.session->block(QStringLiteral("zed")));
        waitTask(anna.session->block(QStringLiteral("boris")));
        SettingsPrivacyScreenController page;
        page.setSession(anna.session.get());
        QCOMPARE(page.blocked(), (QStringList{QStringLiteral("zed"), QStringLiteral("boris")}));
        page.unblock(QStringLiteral("zed"));
        // unblock() only starts the request, so the shorter list is polled for rather than read at
        // once.
        QVERIFY(tavo::test::waitUntil([&] { return page.blocked() == QStringList{QStringLiteral("boris")}; }, 5000));
    }

    void autoDeleteOffIsSentAsZero()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        SettingsPrivacyScreenController page;
        page.setSession(anna.session.get());
        page.componentComplete();
        QVERIFY(tavo::test::waitUntil([&] { return page.autoDeleteLoaded(); }, 5000));
        QCOMPARE(page.autoDeleteText(), QStringLiteral("Выключено"));
        // 604800 seconds are 7 × 86400, one week, which is the text expected below.
        page.chooseAutoDelete(604800);
        QVERIFY(tavo::test::waitUntil([&] { return page.autoDelete() == std::optional<quint32>(604800); }, 5000));
        QCOMPARE(page.autoDeleteText(), QStringLiteral("1 нед"));
        page.chooseAutoDelete(0);
        // On the page, off is an empty optional and not a period of 0, so the two forms are
        // checked separately: the empty value here, the 0 in the request that was sent.
        QVERIFY(tavo::test::waitUntil([&] { return !page.autoDelete().has_value(); }, 5000));
        const auto sent = world.lastRequest(E::kSetAccountSettings);
        QVERIFY(sent.has_value());
        // An unset protobuf field also reads as 0, so its presence is checked first; without this
        // line a request that left the period out would pass.
        QVERIFY(sent->set_account_settings().settings().has_auto_delete_private_after());
        QCOMPARE(sent->set_account_settings().settings().auto_delete_private_after(), 0u);
        // Read back: off.
        SettingsPrivacyScreenController again;
        // A new controller has no earlier choice to show, so its text has to come from what it
        // loads through the session.
        again.setSession(anna.session.get());
        again.componentComplete();
        QVERIFY(tavo::test::waitUntil([&] { return again.autoDeleteLoaded(); }, 5000));
        QCOMPARE(again.autoDeleteText(), QStringLiteral("Выключено"));
    }

    void offlineReadsOff()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"), false);
        SettingsPrivacyScreenController page;
        page.setSession(anna.session.get());
        page.componentComplete();
        // Loading has to finish here too: the page ends up loaded with no period instead of
        // waiting without end.
        QVERIFY(tavo::test::waitUntil([&] { return page.autoDeleteLoaded(); }, 5000));
        QCOMPARE(page.autoDeleteText(), QStringLiteral("Выключено"));
        // The spy is attached after loading, so the notice it catches belongs to the unblock call.
        QSignalSpy notices(&page, &SettingsPrivacyScreenController::notice);
        page.unblock(QStringLiteral("boris"));
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 2000));
        QCOMPARE(lastNotice(notices), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    }

    // The rows stand on both sides of the rule: 3 and 9 digits are refused, 4 are accepted, and
    // "12a4" has a good length but a letter. " 56789 " is seven characters and becomes five digits
    // once the spaces are cut.
    void firstPinNeedsFourToEightDigits_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("three digits") << "123" << false;
        QTest::newRow("letters") << "12a4" << false;
        QTest::newRow("nine digits") << "123456789" << false;
        QTest::newRow("four digits") << "1234" << true;
        QTest::newRow("spaces trimmed") << " 56789 " << true;
    }
    void firstPinNeedsFourToEightDigits()
    {
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        std::unique_ptr<PinLock> lock = makeLock();
        SettingsPrivacyScreenController page;
        page.setPinLock(lock.get());
        QSignalSpy notices(&page, &SettingsPrivacyScreenController::notice);
        page.submitCode(code);
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        // One message serves all refusals, the nine-digit code included.
        QCOMPARE(lastNotice(notices), accepted ? QStringLiteral("Код-пароль установлен") : QStringLiteral("Код должен быть от 4 цифр"));
        QCOMPARE(lock->hasPin(), accepted);
        // The next row builds its lock over the same stores and must find no PIN there.
        if (accepted)
            waitTask(lock->removePin());
    }

    void changeTakesTheCurrentThenTheNewCode()
    {
        std::unique_ptr<PinLock> lock = makeLock();
        // The PIN is set on the lock directly, so the page takes the first submitted code as the
        // current one and not as a new PIN.
        waitTask(lock->setPin(QStringLiteral("1111")));
        SettingsPrivacyScreenController page;
        page.setPinLock(lock.get());
        QSignalSpy notices(&page, &SettingsPrivacyScreenController::notice);
        QSignalSpy asks(&page, &SettingsPrivacyScreenController::newCodeRequested);

        page.submitCode(QStringLiteral("2222"));
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(lastNotice(notices), QStringLiteral("Текущий код неверен"));
        // A wrong current code must not lead on to the second step.
        QCOMPARE(asks.size(), 0);

        page.submitCode(QStringLiteral("1111"));
        QVERIFY(tavo::test::waitUntil([&] { return !asks.isEmpty(); }, 5000));
        page.submitNewCode(QStringLiteral("4321"));
        // Waits for the text and not for any notice: the spy already holds the refusal from the
        // first attempt, so a check for emptiness would pass at once.
        QVERIFY(tavo::test::waitUntil([&] { return lastNotice(notices) == QStringLiteral("Код-пароль установлен"); }, 5000));
        QVERIFY(waitTask(lock->verifyPin(QStringLiteral("4321"))));
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("1111"))));
        waitTask(lock->removePin());
    }

    void disableNeedsTheCurrentCode()
    {
        std::unique_ptr<PinLock> lock = makeLock();
        waitTask(lock->setPin(QStringLiteral("1234")));
        SettingsPrivacyScreenController page;
        page.setPinLock(lock.get());
        QSignalSpy notices(&page, &SettingsPrivacyScreenController::notice);
        page.disable(QStringLiteral("0000"));
        // Counting the notices keeps the two attempts apart: the refusal is the first, the success
        // the second.
        QVERIFY(tavo::test::waitUntil([&] { return notices.size() == 1; }, 5000));
        QCOMPARE(lastNotice(notices), QStringLiteral("Код неверен — PIN остался"));
        QVERIFY(lock->hasPin());
        page.disable(QStringLiteral("1234"));
        QVERIFY(tavo::test::waitUntil([&] { return notices.size() == 2; }, 5000));
        QCOMPARE(lastNotice(notices), QStringLiteral("Код-пароль отключён"));
        QVERIFY(!lock->hasPin());
    }

    // Zero has wording of its own; other values are put into the text as minutes.
    void intervalLabels()
    {
        QCOMPARE(SettingsPrivacyScreenController::_intervalLabel(0), QStringLiteral("Немедленно после сворачивания"));
        QCOMPARE(SettingsPrivacyScreenController::_intervalLabel(15), QStringLiteral("Через 15 мин"));
    }
};

TAVO_TEST_MAIN(TstPrivacyScreen)
#include "tst_privacy_screen.moc"
