// The push service: installation ids per account, the kept session, the preview preference.

#include "push/push_service.h"

#include "native/background_bridge.h"
#include "store/prefs_store.h"

#include "support/test_main.h"
#include "support/wait_task.h"

#include <QRegularExpression>
#include <QTest>

using namespace tavo;

namespace {
// Stands in for the platform shell and answers with an invalid QVariant, so a test can read
// afterwards what the bridge was told and in which order.
class RecordingShell : public NativeShell {
public:
    QStringList calls;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        // Only the "value" argument is logged. A bool turns into text here, so setHidePreview with
        // true is kept as "setHidePreview true".
        calls.append(method + QLatin1Char(' ') + arguments.value(QStringLiteral("value")).toString());
        QVariant none;
        co_return none;
    }
};
} // namespace

class TestPushService : public QObject {
    Q_OBJECT

    MemoryPrefsStore _prefs;

private Q_SLOTS:
    void init()
    {
        // Assigning a new store keeps the member's address, so the shared pointer stays valid
        // while ids, the preference and the write-failure switch of the previous test go.
        _prefs = MemoryPrefsStore();
        PrefsStore::setShared(&_prefs);
        BackgroundBridge::resetForTests();
    }
    // hidePreview() gives the bridge a pointer to a shell on its own stack, so the bridge is reset
    // before another test can reach it.
    void cleanup() { BackgroundBridge::resetForTests(); }

    void initWithoutSession()
    {
        QCOMPARE(waitTask(PushService::init()), false);
        QVERIFY(PushService::session() == nullptr);
    }

    void installationIdMadeOnceAndKept()
    {
        const QString first = waitTask(PushService::installationId(42));
        // The shape of a random (version 4) UUID in lower case without braces: the third group
        // starts with 4, the fourth with 8, 9, a or b.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(first).hasMatch());
        QCOMPARE(_prefs.getString(QStringLiteral("tavo.push.installation.42")), std::optional<QString>(first));
        QCOMPARE(waitTask(PushService::installationId(42)), first);
    }

    void accountsDiffer()
    {
        QVERIFY(waitTask(PushService::installationId(1)) != waitTask(PushService::installationId(2)));
    }

    void storedIdReturned_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("text kept") << "abc" << true;
        QTest::newRow("empty replaced") << "" << false;
    }
    void storedIdReturned()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        _prefs.setString(QStringLiteral("tavo.push.installation.7"), stored);
        const QString got = waitTask(PushService::installationId(7));
        QCOMPARE(got == stored, kept);
        QVERIFY(!got.isEmpty());
        // Whichever way the id came about, the store must end up holding the one returned, under
        // the same account key.
        QCOMPARE(_prefs.getString(QStringLiteral("tavo.push.installation.7")), std::optional<QString>(got));
    }

    void failingStoreReachesCaller()
    {
        _prefs.setFailWrites(true);
        QVERIFY_THROWS_EXCEPTION(PrefsStoreError, waitTask(PushService::installationId(9)));
    }

    void hidePreview()
    {
        RecordingShell shell;
        BackgroundBridge::setShell(&shell);
        QCOMPARE(waitTask(PushService::hidePreview()), false);
        waitTask(PushService::setHidePreview(true));
        QCOMPARE(waitTask(PushService::hidePreview()), true);
        // A failing store still tells the shell.
        _prefs.setFailWrites(true);
        waitTask(PushService::setHidePreview(false));
        // The refused write leaves the earlier true in the store, so the preference still reads
        // true although the shell was just told false.
        QCOMPARE(waitTask(PushService::hidePreview()), true);
        // Exactly two entries: reading the preference three times sent nothing to the shell.
        QCOMPARE(shell.calls, (QStringList{"setHidePreview true", "setHidePreview false"}));
    }
};

TAVO_TEST_GUILESS_MAIN(TestPushService)
#include "tst_push_service.moc"
