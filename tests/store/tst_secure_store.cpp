#include "store/secure_store.h"

#include "support/dead_secret_service.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace tavo;
using namespace std::chrono_literals;

namespace {
// Set in the process that deadSecretServiceGivesUp starts for deadSecretServiceHangs.
const char *const kDeadBusChild = "TAVO_TEST_DEAD_SECRETS_CHILD";
} // namespace

class TestSecureStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memoryStore();
    void sharedInstance();
    void secretServiceRoundTrip();
    void unreachableSecretServiceFailsClearly();
    void deadSecretServiceGivesUp();
    void deadSecretServiceHangs();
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

// A Secret Service that takes calls and never answers: each operation gives up after the store's
// bound, not D-Bus's own 25 s. The session bus of a process is fixed at its first use, so the
// store runs in a process of its own (this test program, running only deadSecretServiceHangs)
// whose session bus is a private one where the Secret Service's name belongs to a silent service.
void TestSecureStore::deadSecretServiceGivesUp()
{
    if (qEnvironmentVariableIsSet(kDeadBusChild))
        QSKIP("this is the process of deadSecretServiceHangs");
    DeadSecretService dead;
    if (!dead.start())
        QSKIP(qPrintable(dead.whyNot()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dead.address());
    env.insert(QString::fromLatin1(kDeadBusChild), QStringLiteral("1"));
    // A desktop of no known kind: QtKeychain goes straight to the Secret Service.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
        env.remove(QString::fromLatin1(name));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("deadSecretServiceHangs")});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY2(child.waitForFinished(60000), "the store still waits after a minute");
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("PASS   : TestSecureStore::deadSecretServiceHangs()"), out.constData());
}

void TestSecureStore::deadSecretServiceHangs()
{
    if (!qEnvironmentVariableIsSet(kDeadBusChild))
        QSKIP("run by deadSecretServiceGivesUp in a process of its own");

    const auto gaveUpAfter = [](const std::function<void()> &operation) -> qint64 {
        QElapsedTimer clock;
        clock.start();
        try {
            operation();
        } catch (const SecureStoreError &e) {
            if (!e.text().contains(QStringLiteral("нет ответа")))
                qInfo().noquote() << "failed otherwise:" << e.text();
            return e.text().contains(QStringLiteral("нет ответа")) ? clock.elapsed() : -1;
        }
        return -1;
    };

    KeychainSecureStore store(QStringLiteral("dev.kelto.tavo.test"), 1s);
    for (const auto &operation : std::initializer_list<std::function<void()>>{
             [&] { waitTask(store.read(QStringLiteral("k"))); },
             [&] { waitTask(store.write(QStringLiteral("k"), QStringLiteral("secret"))); },
             [&] { waitTask(store.remove(QStringLiteral("k"))); }}) {
        const qint64 waited = gaveUpAfter(operation);
        QVERIFY2(waited >= 900 && waited < 3000, qPrintable(QString::number(waited)));
    }

    // The bound the program runs with (a coarse timer may end up to 5 % early).
    KeychainSecureStore standard;
    const qint64 waited = gaveUpAfter([&] { waitTask(standard.read(QStringLiteral("tavo.auth"))); });
    QVERIFY2(waited >= 4500 && waited < 8000, qPrintable(QString::number(waited)));
}

TAVO_TEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
