// Sealing and opening of attachment bodies (AES-256-GCM, nonce | ciphertext | tag).

#include "media/crypto.h"

#include <QTest>

using namespace tavo;

class TestCrypto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void freshKeyAndNonceEachTime();
    void knownAnswer();
    void shortBlobIsRefused();
    void flippedByteFails();
    void badKey_data();
    void badKey();
    void emptyKeyReturnsBodyUnchanged_data();
    void emptyKeyReturnsBodyUnchanged();
};

void TestCrypto::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("text") << QByteArray("привет, медиа");
    QTest::newRow("1 MiB") << QByteArray(1 << 20, '\x5a');
}

void TestCrypto::roundTrip()
{
    QFETCH(QByteArray, plain);
    const SealedMedia sealed = MediaCrypto::encrypt(plain);
    QCOMPARE(sealed.blob.size(), plain.size() + 28);
    QCOMPARE(sealed.keyB64.size(), 44);
    QVERIFY(sealed.keyB64.endsWith(QLatin1Char('=')));
    QCOMPARE(MediaCrypto::decrypt(sealed.blob, sealed.keyB64), plain);
}

void TestCrypto::freshKeyAndNonceEachTime()
{
    const SealedMedia a = MediaCrypto::encrypt("same");
    const SealedMedia b = MediaCrypto::encrypt("same");
    QVERIFY(a.keyB64 != b.keyB64);
    QVERIFY(a.blob.first(12) != b.blob.first(12));
    QVERIFY(a.blob != b.blob);
}

void TestCrypto::knownAnswer()
{
    // AES-256-GCM, all-zero key and nonce, one all-zero block (the published GCM test case 14).
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    const QByteArray plain(16, '\0');
    const QByteArray expected = QByteArray::fromHex("000000000000000000000000"
                                                    "cea7403d4d606b6e074ec5d3baf39d18"
                                                    "d0d1c8a799996bf0265b98b5d48ab919");
    QCOMPARE(MediaCrypto::seal(plain, key, nonce), expected);
    QCOMPARE(MediaCrypto::decrypt(expected, QString::fromLatin1(key.toBase64())), plain);
}

void TestCrypto::shortBlobIsRefused()
{
    const SealedMedia sealed = MediaCrypto::encrypt("x");
    QCOMPARE(sealed.blob.size(), 29);
    try {
        MediaCrypto::decrypt(sealed.blob.first(28), sealed.keyB64);
        QFAIL("a 28-byte blob opened");
    } catch (const MediaCryptoError &error) {
        QCOMPARE(error.text(), QStringLiteral("блоб слишком короткий"));
    }
}

void TestCrypto::flippedByteFails()
{
    const SealedMedia sealed = MediaCrypto::encrypt("a body of some length");
    for (int i = 0; i < sealed.blob.size(); ++i) {
        QByteArray damaged = sealed.blob;
        damaged[i] = char(damaged[i] ^ 0x01);
        QVERIFY_THROWS_EXCEPTION(MediaCryptoError, MediaCrypto::decrypt(damaged, sealed.keyB64));
    }
}

void TestCrypto::badKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("16 bytes") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'k').toBase64());
    QTest::newRow("not base64") << QStringLiteral("!!!!not-base64!!!!");
    QTest::newRow("other key") << QString::fromLatin1(QByteArray(32, 'k').toBase64());
}

void TestCrypto::badKey()
{
    QFETCH(QString, key);
    const SealedMedia sealed = MediaCrypto::encrypt("body");
    QVERIFY_THROWS_EXCEPTION(MediaCryptoError, MediaCrypto::decrypt(sealed.blob, key));
}

void TestCrypto::emptyKeyReturnsBodyUnchanged_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << QByteArray("abc");
    QTest::newRow("long") << QByteArray(100, 'z');
}

void TestCrypto::emptyKeyReturnsBodyUnchanged()
{
    QFETCH(QByteArray, body);
    QCOMPARE(MediaCrypto::decrypt(body, QString()), body);
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
