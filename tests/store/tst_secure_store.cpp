#include "store/secure_store.h"

#include "support/wait_task.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

using namespace tavo;

class TestSecureStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoryStore();
    void sharedInstance();
    void secretServiceRoundTrip();
    void unreachableSecretServiceFailsClearly();
};

void TestSecureStore::memoryStore()
{
    MemorySecureStore s;
    QCOMPARE(waitTask(s.read("k")), std::nullopt);
    waitTask(s.write("k", QStringLiteral("v\u0001")));
    QCOMPARE(waitTask(s.read("k")), std::optional(QStringLiteral("v\u0001")));
    waitTask(s.remove("k"));
    waitTask(s.remove("k")); // removing a missing key succeeds
    QCOMPARE(waitTask(s.read("k")), std::nullopt);
    s.setUnavailable(true);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(s.read("k")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(s.write("k", "v")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(s.remove("k")));
    QVERIFY(s.values().isEmpty());
}

void TestSecureStore::sharedInstance()
{
    MemorySecureStore s;
    SecureStore::setShared(&s);
    QVERIFY(SecureStore::hasShared());
    QCOMPARE(&SecureStore::shared(), static_cast<SecureStore *>(&s));
    SecureStore::setShared(nullptr);
    QVERIFY(!SecureStore::hasShared());
}

// Runs only where a session bus with a Secret Service is there, e.g.
//   dbus-run-session -- bash -c 'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)";
//                                ctest -R tst_secure_store'
void TestSecureStore::secretServiceRoundTrip()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    const auto names = bus.interface()->activatableServiceNames().value();
    if (!bus.interface()->isServiceRegistered("org.freedesktop.secrets").value()
        && !names.contains("org.freedesktop.secrets"))
        QSKIP("no Secret Service on the session bus");

    KeychainSecureStore store(QStringLiteral("dev.kelto.tavo.test"), std::chrono::seconds(20));
    const QString key = QStringLiteral("tavo.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString value = QStringLiteral(R"({"access":"токен","refresh":"r"})");
    try {
        waitTask(store.write(key, value));
    } catch (const SecureStoreError &e) {
        QSKIP(qPrintable(QStringLiteral("Secret Service not usable: ") + e.text()));
    }
    QCOMPARE(waitTask(store.read(key)), std::optional(value));
    waitTask(store.write(key, "second"));
    QCOMPARE(waitTask(store.read(key)), std::optional(QStringLiteral("second")));
    waitTask(store.remove(key));
    QCOMPARE(waitTask(store.read(key)), std::nullopt);
    waitTask(store.remove(key));
}

void TestSecureStore::unreachableSecretServiceFailsClearly()
{
    if (QDBusConnection::sessionBus().isConnected())
        QSKIP("a session bus is there");
    KeychainSecureStore store(QStringLiteral("dev.kelto.tavo.test"), std::chrono::seconds(10));
    try {
        waitTask(store.write("k", "secret"));
        QFAIL("written without a Secret Service");
    } catch (const SecureStoreError &e) {
        QVERIFY(e.text().startsWith(QStringLiteral("защищённое хранилище недоступно")));
    }
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(store.read("k")));
}

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
