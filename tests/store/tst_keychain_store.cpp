// The real secure store: KeychainSecureStore over a real Secret Service, and the sign-in record and
// database keys of PrefsTavoStore kept in it. ctest runs this file under
// tests/support/with-keyring.sh (a private session bus with an unlocked GNOME Keyring); started
// without it, every test skips, so a developer's own keyring is never written.

#include "store/secure_store.h"
#include "store/store.h"

#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

using namespace tavo;

namespace {
// Service name the entries are filed under; a test that needs a space of its own appends a suffix.
const QString kService = QStringLiteral("dev.kelto.tavo.test");
constexpr std::chrono::seconds kLimit{20};

// The random UUID keeps a run from meeting entries that an interrupted run left in the keyring,
// which matters because several tests begin by expecting nothing under the key.
QString freshKey()
{
    return QStringLiteral("tavo.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

class TestKeychainStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void missingAndRemoved();
    void servicesAndStoresApart();
    void signInRecordKeepsTokensOutOfThePreferences();
    void tokensOfAnOlderVersionMoveIn();
    void databaseKey();
};

void TestKeychainStore::initTestCase()
{
    // A skip in initTestCase() makes Qt Test skip the test functions as well, so they need no
    // check of their own.
    if (qEnvironmentVariableIsEmpty("TAVO_TEST_KEYRING"))
        QSKIP("runs under tests/support/with-keyring.sh (a private keyring), as ctest starts it");
    // Under the wrapper the Secret Service must be there: nothing below may skip.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus");
    // The daemon claims its name a moment after it has unlocked: on a busy machine the test can
    // start before that.
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(name).value(), 15000);
}

void TestKeychainStore::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ascii") << QStringLiteral("plain-token.123");
    QTest::newRow("tokens as JSON") << QStringLiteral(R"({"access":"a.b.c","refresh":"r","resumeToken":"x"})");
    QTest::newRow("Cyrillic and emoji") << QStringLiteral("ключ базы 😀 ж");
    QTest::newRow("control characters") << QStringLiteral("a\tb\nc\u0001d");
    // 64 * 1024 = 65536 letters, to show that a long value comes back whole.
    QTest::newRow("64 KiB") << QString(64 * 1024, QLatin1Char('k'));
}

void TestKeychainStore::roundTrip()
{
    QFETCH(QString, value);
    KeychainSecureStore store(kService, kLimit);
    const QString key = freshKey();
    waitTask(store.write(key, value));
    QCOMPARE(waitTask(store.read(key)), std::optional(value));
    // The second write has to replace the value. If it added another entry under the same key, the
    // read below could still return the first one.
    waitTask(store.write(key, value + QStringLiteral("2")));
    QCOMPARE(waitTask(store.read(key)), std::optional(value + QStringLiteral("2")));
    waitTask(store.remove(key));
    QCOMPARE(waitTask(store.read(key)), std::nullopt);
}

void TestKeychainStore::missingAndRemoved()
{
    KeychainSecureStore store(kService, kLimit);
    const QString key = freshKey();
    QCOMPARE(waitTask(store.read(key)), std::nullopt);
    waitTask(store.remove(key)); // removing a missing key succeeds
    waitTask(store.write(key, QStringLiteral("v")));
    waitTask(store.remove(key));
    waitTask(store.remove(key));
    QCOMPARE(waitTask(store.read(key)), std::nullopt);
}

void TestKeychainStore::servicesAndStoresApart()
{
    const QString key = freshKey();
    KeychainSecureStore writer(kService, kLimit);
    waitTask(writer.write(key, QStringLiteral("one")));
    // Another store object of the same service (a later start) reads it.
    KeychainSecureStore later(kService, kLimit);
    QCOMPARE(waitTask(later.read(key)), std::optional(QStringLiteral("one")));
    // Another service does not see it, and its own entry under the same key stays apart.
    KeychainSecureStore other(kService + QStringLiteral(".other"), kLimit);
    QCOMPARE(waitTask(other.read(key)), std::nullopt);
    waitTask(other.write(key, QStringLiteral("two")));
    QCOMPARE(waitTask(later.read(key)), std::optional(QStringLiteral("one")));
    // Both services use the same key, so this removal must take only the entry of the other
    // service; the next read proves it.
    waitTask(other.remove(key));
    QCOMPARE(waitTask(writer.read(key)), std::optional(QStringLiteral("one")));
    waitTask(writer.remove(key));
}

void TestKeychainStore::signInRecordKeepsTokensOutOfThePreferences()
{
    MemoryPrefsStore prefs;
    // The record is kept under the fixed name authKey(), so here the random part goes into the
    // service name instead.
    KeychainSecureStore secure(kService + QStringLiteral(".auth.") + freshKey(), kLimit);
    PrefsTavoStore store(&prefs, &secure);
    SavedAuth auth;
    auth.urls = {QStringLiteral("wss://a.example/ws"), QStringLiteral("wss://b.example/ws")};
    // All three tokens contain the same Russian word and the other fields do not, so the single
    // search below finds a leak of any of them.
    auth.access = QStringLiteral("access-секрет");
    auth.refresh = QStringLiteral("refresh-секрет");
    auth.resumeToken = QStringLiteral("resume-секрет");
    auth.accountId = 42;
    auth.username = QStringLiteral("user");
    auth.displayName = QStringLiteral("Имя");
    auth.sessionId = QStringLiteral("s1");
    waitTask(store.saveAuth(auth));

    const QString stored = prefs.getString(PrefsTavoStore::authKey()).value_or(QString());
    // An empty record would pass the search for tokens too, so first make sure that something was
    // stored.
    QVERIFY(!stored.isEmpty());
    QVERIFY2(!stored.contains(QStringLiteral("секрет")), qPrintable(stored));
    QVERIFY(waitTask(secure.read(PrefsTavoStore::authKey())).value_or(QString()).contains(auth.access));

    // A second PrefsTavoStore over the same two stores acts as a restart: it has to join the
    // account fields from the preferences with the tokens from the keyring into a record equal to
    // the saved one.
    PrefsTavoStore restarted(&prefs, &secure);
    QCOMPARE(waitTask(restarted.loadAuth()), std::optional(auth));

    // Has to clear both halves, since a token left in the keyring would outlive the sign-out.
    waitTask(restarted.clearAuth());
    QVERIFY(!prefs.contains(PrefsTavoStore::authKey()));
    QCOMPARE(waitTask(secure.read(PrefsTavoStore::authKey())), std::nullopt);
    QCOMPARE(waitTask(restarted.loadAuth()), std::nullopt);
}

void TestKeychainStore::tokensOfAnOlderVersionMoveIn()
{
    MemoryPrefsStore prefs;
    KeychainSecureStore secure(kService + QStringLiteral(".old.") + freshKey(), kLimit);
    // The older layout, with the tokens beside the account fields. It is planted directly, because
    // saveAuth() splits the tokens off.
    prefs.setString(PrefsTavoStore::authKey(),
                    QStringLiteral(R"({"url":"wss://a.example/ws","urls":["wss://a.example/ws"],"accountId":7,)"
                                   R"("username":"u","displayName":"d","access":"old-a","refresh":"old-r"})"));
    PrefsTavoStore store(&prefs, &secure);
    const std::optional<SavedAuth> loaded = waitTask(store.loadAuth());
    QVERIFY(loaded);
    QCOMPARE(loaded->access, QStringLiteral("old-a"));
    QCOMPARE(loaded->refresh, QStringLiteral("old-r"));
    // Both tokens begin with "old-", so one search proves that loading took both of them out of
    // the preferences.
    QVERIFY(!prefs.getString(PrefsTavoStore::authKey()).value_or(QString()).contains(QStringLiteral("old-")));
    QVERIFY(waitTask(secure.read(PrefsTavoStore::authKey())).value_or(QString()).contains(QStringLiteral("old-r")));
    // By now the preferences hold no tokens, so an equal result from a new store shows that they
    // are read from the keyring.
    QCOMPARE(waitTask(PrefsTavoStore(&prefs, &secure).loadAuth()), loaded);
    // The keyring entry outlives the test object, and under a random service name no later run
    // would overwrite it.
    waitTask(store.clearAuth());
}

void TestKeychainStore::databaseKey()
{
    MemoryPrefsStore prefs;
    KeychainSecureStore secure(kService + QStringLiteral(".db.") + freshKey(), kLimit);
    PrefsTavoStore store(&prefs, &secure);
    // A missing database key reads as an empty string, unlike the nullopt that
    // KeychainSecureStore::read() gives.
    QCOMPARE(waitTask(store.loadDbKey(5)), QString());
    waitTask(store.saveDbKey(5, QStringLiteral("0123456789abcdef")));
    QVERIFY(!prefs.contains(PrefsTavoStore::dbKey(5)));
    QCOMPARE(waitTask(PrefsTavoStore(&prefs, &secure).loadDbKey(5)), QStringLiteral("0123456789abcdef"));
    // The number selects the entry: a key saved for 5 must not be returned for 6.
    QCOMPARE(waitTask(store.loadDbKey(6)), QString());
    // A key an older version left in the preferences moves into the secure store.
    prefs.setString(PrefsTavoStore::dbKey(8), QStringLiteral("old-key"));
    QCOMPARE(waitTask(store.loadDbKey(8)), QStringLiteral("old-key"));
    QVERIFY(!prefs.contains(PrefsTavoStore::dbKey(8)));
    QCOMPARE(waitTask(secure.read(PrefsTavoStore::dbKey(8))), std::optional(QStringLiteral("old-key")));
    // The preferences vanish with the test but the keyring entries do not, so both are removed by
    // hand.
    waitTask(secure.remove(PrefsTavoStore::dbKey(5)));
    waitTask(secure.remove(PrefsTavoStore::dbKey(8)));
}

TAVO_TEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
