// Sealing and opening of attachment bodies (AES-256-GCM, nonce | ciphertext | tag).

#include "media/crypto.h"
#include "support/test_main.h"

#include <QTest>

#include <functional>

using namespace tavo;

// Checks that attachment bodies sealed by MediaCrypto open again, and that damaged, shortened or
// wrongly keyed ones throw MediaCryptoError. Each function ending in _data fills a table of rows,
// and Qt Test runs the function of the same name once per row. The last part feeds the same blob
// to MediaCrypto::decrypt whole and to MediaOpener in pieces. There outcome turns a thrown error
// into bytes, so one comparison covers success and failure alike. The tests share no state.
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
    void openerInPiecesMatchesDecrypt_data();
    void openerInPiecesMatchesDecrypt();
    void openerRefusesABadKey();
};

namespace {

// What opening gives: the plaintext, or the text of the error.
QByteArray outcome(const std::function<QByteArray()> &open)
{
    // Only MediaCryptoError becomes text; another exception passes through and fails the test. The
    // plaintexts compared here start with byte 7 or are empty, so none can be mistaken for the
    // "error: " prefix.
    try {
        return open();
    } catch (const MediaCryptoError &error) {
        return "error: " + error.text().toUtf8();
    }
}

} // namespace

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
    // 28 is the 12-byte nonce plus the 16-byte tag; the ciphertext is as long as the plaintext, so
    // one byte seals to 29.
    QCOMPARE(sealed.blob.size(), plain.size() + 28);
    // 32 key bytes are ten groups of three, giving 40 characters, and two bytes over, giving three
    // characters and one "=": 44 in all.
    QCOMPARE(sealed.keyB64.size(), 44);
    QVERIFY(sealed.keyB64.endsWith(QLatin1Char('=')));
    QCOMPARE(MediaCrypto::decrypt(sealed.blob, sealed.keyB64), plain);
}

// Equal plaintexts must not give equal blobs, and under GCM a nonce used twice with one key breaks
// both secrecy and authentication.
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
    // The rows are the nonce (12 bytes), the ciphertext (16) and the tag (16), in blob order.
    const QByteArray expected = QByteArray::fromHex("000000000000000000000000"
                                                    "cea7403d4d606b6e074ec5d3baf39d18"
                                                    "d0d1c8a799996bf0265b98b5d48ab919");
    // seal takes key and nonce from the caller, which makes its output predictable; encrypt makes
    // new ones on each call and could not be compared with fixed bytes.
    QCOMPARE(MediaCrypto::seal(plain, key, nonce), expected);
    QCOMPARE(MediaCrypto::decrypt(expected, QString::fromLatin1(key.toBase64())), plain);
}

void TestCrypto::shortBlobIsRefused()
{
    const SealedMedia sealed = MediaCrypto::encrypt("x");
    QCOMPARE(sealed.blob.size(), 29);
    try {
        // 28 bytes leave room for nonce and tag but for no ciphertext, so the smallest blob that
        // opens is 29 bytes long.
        MediaCrypto::decrypt(sealed.blob.first(28), sealed.keyB64);
        QFAIL("a 28-byte blob opened");
    } catch (const MediaCryptoError &error) {
        QCOMPARE(error.text(), QStringLiteral("блоб слишком короткий"));
    }
}

void TestCrypto::flippedByteFails()
{
    const SealedMedia sealed = MediaCrypto::encrypt("a body of some length");
    // 21 characters seal to 49 bytes, so the loop damages nonce, ciphertext and tag in turn. Each
    // pass starts from a new copy, keeping exactly one bit wrong.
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
    // 33 bytes also encode to 44 characters, like a proper key, so the decoded length has to be
    // checked, not the length of the text.
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'k').toBase64());
    QTest::newRow("not base64") << QStringLiteral("!!!!not-base64!!!!");
    // Well formed and 32 bytes long, so only the tag check can refuse it.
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
    // With a key, three bytes would be too short to open; without one the length rule must not
    // apply.
    QTest::newRow("short") << QByteArray("abc");
    QTest::newRow("long") << QByteArray(100, 'z');
}

void TestCrypto::emptyKeyReturnsBodyUnchanged()
{
    QFETCH(QByteArray, body);
    QCOMPARE(MediaCrypto::decrypt(body, QString()), body);
}

void TestCrypto::openerInPiecesMatchesDecrypt_data()
{
    // A download arrives in pieces of any size; opening it piece by piece gives what opening it
    // whole gives, the same plaintext or the same error.
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<int>("piece");   // bytes per piece
    QTest::addColumn<int>("damage");  // 0 none, 1 flipped ciphertext byte, 2 flipped tag byte, 3 last byte cut, 4 cut to 28 bytes
    QTest::addColumn<bool>("clear");
    // The sizes end pieces inside, at and just past the nonce and tag. 29 takes the whole one-byte
    // blob in one call, and 1 << 22 does the same for 100 KiB.
    for (const int piece : {1, 5, 12, 16, 17, 29, 4096, 1 << 22}) {
        const QByteArray at = QByteArray::number(piece);
        QTest::newRow("1 byte, pieces of " + at) << 1 << piece << 0 << false;
        QTest::newRow("100 KiB, pieces of " + at) << 100 * 1024 << piece << 0 << false;
    }
    // The parentheses matter: without them 2 and 20 would be streamed as two separate columns.
    QTest::newRow("2 MiB, pieces of 65536") << (2 << 20) << 65536 << 0 << false;
    QTest::newRow("flipped ciphertext") << 1000 << 100 << 1 << false;
    QTest::newRow("flipped tag") << 1000 << 7 << 2 << false;
    QTest::newRow("cut short") << 1000 << 64 << 3 << false;
    QTest::newRow("28 bytes") << 1000 << 3 << 4 << false;
    QTest::newRow("clear") << 1000 << 33 << 0 << true;
    // An empty body means update is never called, only finish.
    QTest::newRow("clear, empty") << 0 << 33 << 0 << true;
}

void TestCrypto::openerInPiecesMatchesDecrypt()
{
    QFETCH(int, plainSize);
    QFETCH(int, piece);
    QFETCH(int, damage);
    QFETCH(bool, clear);
    QByteArray plain(plainSize, Qt::Uninitialized);
    for (int i = 0; i < plainSize; ++i)
        plain[i] = char(i * 31 + 7);
    const SealedMedia sealed = MediaCrypto::encrypt(plain);
    const QString key = clear ? QString() : sealed.keyB64;
    QByteArray blob = clear ? plain : sealed.blob;
    // With 1000 plain bytes the ciphertext fills indexes 12 to 1011, so 20 lies inside it, while
    // the third byte from the end belongs to the tag.
    if (damage == 1)
        blob[20] = char(blob[20] ^ 1);
    else if (damage == 2)
        blob[blob.size() - 3] = char(blob[blob.size() - 3] ^ 0x80);
    else if (damage == 3)
        blob.chop(1);
    else if (damage == 4)
        blob.truncate(28);

    const QByteArray whole = outcome([&] { return MediaCrypto::decrypt(blob, key); });
    const QByteArray pieces = outcome([&] {
        MediaOpener opener(key);
        QByteArray out;
        for (qsizetype at = 0; at < blob.size(); at += piece)
            out += opener.update(QByteArrayView(blob).sliced(at, std::min<qsizetype>(piece, blob.size() - at)));
        // If finish throws, the bytes gathered in out are dropped and outcome answers the error
        // text instead.
        opener.finish();
        return out;
    });
    QCOMPARE(pieces, whole);
    // Guards against both ways agreeing on the wrong result, such as each opening a damaged blob.
    QCOMPARE(whole.startsWith("error: "), damage != 0);
    if (damage == 0)
        QCOMPARE(pieces, plain);
}

void TestCrypto::openerRefusesABadKey()
{
    // The constructor itself throws, before a single piece is given.
    QVERIFY_THROWS_EXCEPTION(MediaCryptoError, MediaOpener(QStringLiteral("short")));
    QVERIFY_THROWS_EXCEPTION(MediaCryptoError, MediaOpener(QString::fromLatin1(QByteArray(31, 'k').toBase64())));
}

TAVO_TEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
