/*
 * Checks how a server address chosen by a developer is stored, removed, refused and read back
 * through DevServerOverride, over a preferences store kept in memory. init() installs a new
 * MemoryPrefsStore as the shared one before each run of a test function, data rows included, so
 * nothing a row stores reaches the next, and cleanup() takes it away again. The tests look at the
 * store from both sides: through save() and load(), and straight through the storage key, to plant
 * a value without save() or to see what was really written.
 */
#include "store/dev_server.h"

#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QTest>

using namespace tavo;

class TestDevServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void save_data();
    void save();
    void loadIgnoresEmptyAndUnsafe_data();
    void loadIgnoresEmptyAndUnsafe();
    void storeErrorsPassOn();

private:
    // Owned by the test: init() makes it and cleanup() deletes it, while the shared pointer only
    // borrows it.
    MemoryPrefsStore *_store = nullptr;
};

void TestDevServer::init()
{
    _store = new MemoryPrefsStore;
    PrefsStore::setShared(_store);
}

void TestDevServer::cleanup()
{
    // Comes before the delete, so the shared pointer never refers to a freed store.
    PrefsStore::setShared(nullptr);
    delete _store;
}

void TestDevServer::save_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("isNone");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("stored"); // empty: key absent
    QTest::newRow("wss trimmed") << "  wss://my.example.org/ws \n" << false << false << "wss://my.example.org/ws";
    QTest::newRow("WSS in capitals") << "WSS://my.example.org:8443/ws" << false << false << "WSS://my.example.org:8443/ws";
    QTest::newRow("ws to loopback") << "ws://127.0.0.1:8080/ws" << false << false << "ws://127.0.0.1:8080/ws";
    QTest::newRow("ws to localhost") << "ws://localhost:8080/ws" << false << false << "ws://localhost:8080/ws";
    // Blanks trim to nothing, which counts as a removal and not as a refused address.
    QTest::newRow("blanks only remove") << "   \t" << false << false << "";
    QTest::newRow("empty removes") << "" << false << false << "";
    QTest::newRow("none removes") << "" << true << false << "";
    // A refused value must leave the address stored before it, so the refused rows expect the old
    // one.
    QTest::newRow("ws elsewhere refused") << "ws://my.example.org/ws" << false << true << "wss://old.example.org/ws";
    QTest::newRow("https refused") << "https://my.example.org" << false << true << "wss://old.example.org/ws";
    QTest::newRow("no scheme refused") << "my.example.org" << false << true << "wss://old.example.org/ws";
    QTest::newRow("no host refused") << "wss:///ws" << false << true << "wss://old.example.org/ws";
}

void TestDevServer::save()
{
    QFETCH(QString, value);
    QFETCH(bool, isNone);
    QFETCH(bool, refused);
    QFETCH(QString, stored);
    // Gives a removal something to remove and a refusal something to leave alone.
    DevServerOverride::save(QStringLiteral("wss://old.example.org/ws"));
    bool threw = false;
    try {
        DevServerOverride::save(isNone ? std::nullopt : std::optional(value));
    } catch (const DevServerError &e) {
        threw = true;
        QVERIFY(e.text().contains(QLatin1String("wss://")));
    }
    QCOMPARE(threw, refused);
    if (stored.isEmpty()) {
        QVERIFY(!_store->contains(DevServerOverride::storageKey));
        QCOMPARE(DevServerOverride::load(), std::nullopt);
    } else {
        // The raw key shows what was written, and load() shows that the same text passes its own
        // check.
        QCOMPARE(_store->getString(DevServerOverride::storageKey), std::optional(stored));
        QCOMPARE(DevServerOverride::load(), std::optional(stored));
    }
}

void TestDevServer::loadIgnoresEmptyAndUnsafe_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty text") << "";
    QTest::newRow("plain ws to a remote host") << "ws://evil.example.org/ws";
    QTest::newRow("not an address") << "::::";
}

void TestDevServer::loadIgnoresEmptyAndUnsafe()
{
    QFETCH(QString, stored);
    // Written past save(), so load() has to judge the text by itself.
    _store->setString(DevServerOverride::storageKey, stored);
    QCOMPARE(DevServerOverride::load(), std::nullopt);
}

void TestDevServer::storeErrorsPassOn()
{
    _store->setFailWrites(true);
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, DevServerOverride::save(QStringLiteral("wss://a.example.org/ws")));
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, DevServerOverride::save(std::nullopt));
}

TAVO_TEST_GUILESS_MAIN(TestDevServer)
#include "tst_dev_server.moc"
