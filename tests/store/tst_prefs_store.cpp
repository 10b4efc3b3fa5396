/*
 * Checks the in-memory preferences store in two ways: a value comes back with the type and content
 * it was written with, and a write that fails raises PrefsStoreError without altering what is
 * stored. Each test builds its own store, so they share no state and can run in either order.
 */
#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QTest>

using namespace tavo;

class TestPrefsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesKeepTheirType();
    void failingWritesThrow();
};

void TestPrefsStore::valuesKeepTheirType()
{
    MemoryPrefsStore store;
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    store.setString("s", withNul);
    // -(2^40) does not fit in 32 bits, so a store that narrowed it to int would be caught.
    store.setInt("i", -(qint64(1) << 40));
    store.setBool("b", false);
    store.setStringList("l", {withNul, QString()});

    QCOMPARE(store.getString("s"), std::optional(withNul));
    QCOMPARE(store.getInt("i"), std::optional(-(qint64(1) << 40)));
    // A stored false must differ from the nullopt of a missing key.
    QCOMPARE(store.getBool("b"), std::optional(false));
    QCOMPARE(store.getStringList("l"), std::optional(QStringList{withNul, QString()}));
    // Another type under the key reads as none.
    QCOMPARE(store.getInt("s"), std::nullopt);
    QCOMPARE(store.getString("i"), std::nullopt);
    QCOMPARE(store.getBool("missing"), std::nullopt);

    store.remove("s");
    QVERIFY(!store.contains("s"));
}

void TestPrefsStore::failingWritesThrow()
{
    MemoryPrefsStore store;
    store.setString("k", "v");
    store.setFailWrites(true);
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, store.setString("k", "w"));
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, store.remove("k"));
    QCOMPARE(store.getString("k"), std::optional(QStringLiteral("v")));
}

TAVO_TEST_GUILESS_MAIN(TestPrefsStore)
#include "tst_prefs_store.moc"
