// The ring tones: the WAV bytes of the beep and the chime (header fields, sample counts, the
// fades and the peak), and their player on a real GStreamer pipeline with a clocked fake sink:
// a tone plays through, a stop right after a play wins, and a new play replaces the sound.

#include "calls/ring_tones.h"

#include <QTest>
#include <QtEndian>

using namespace tavo;

namespace {

quint32 u32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 u16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
qint16 sample(const QByteArray &bytes, int index) { return qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * index); }

// A clocked sink: a tone takes its real length to play.
constexpr auto clockedSink = "fakesink sync=true async=false";

} // namespace

class TestRingTones : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layout_data();
    void layout();
    void samples_data();
    void samples();
    void builtOnce();
    void playsThrough();
    void stopRightAfterPlayWins();
    void newPlayReplacesTheSound();
};

void TestRingTones::layout_data()
{
    QTest::addColumn<QByteArray>("wav");
    QTest::addColumn<int>("samples");
    QTest::newRow("beep") << _beepWav() << 2400;
    QTest::newRow("chime") << _chimeWav() << 6400;
    QTest::newRow("no tones") << _toneWav({}) << 0;
    QTest::newRow("1 ms rounds to 8 samples") << _toneWav({{1000, 1}}) << 8 + 800;
}

void TestRingTones::layout()
{
    QFETCH(QByteArray, wav);
    QFETCH(int, samples);
    QCOMPARE(wav.size(), 44 + 2 * samples);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(u32(wav, 4), quint32(36 + 2 * samples));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32(wav, 16), 16u);
    QCOMPARE(u16(wav, 20), 1);
    QCOMPARE(u16(wav, 22), 1);
    QCOMPARE(u32(wav, 24), 8000u);
    QCOMPARE(u32(wav, 28), 16000u);
    QCOMPARE(u16(wav, 32), 2);
    QCOMPARE(u16(wav, 34), 16);
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32(wav, 40), quint32(2 * samples));
}

void TestRingTones::samples_data()
{
    QTest::addColumn<QByteArray>("wav");
    QTest::addColumn<QList<int>>("toneStarts");
    QTest::addColumn<int>("toneSamples");
    QTest::newRow("beep") << _beepWav() << QList<int>{0} << 1600;
    QTest::newRow("chime") << _chimeWav() << QList<int>{0, 3200} << 2400;
}

void TestRingTones::samples()
{
    QFETCH(QByteArray, wav);
    QFETCH(QList<int>, toneStarts);
    QFETCH(int, toneSamples);
    const int total = int(u32(wav, 40) / 2);
    int loudest = 0;
    for (int i = 0; i < total; ++i)
        loudest = std::max(loudest, std::abs(int(sample(wav, i))));
    QVERIFY(loudest <= 12000);
    QVERIFY2(loudest > 11900, qPrintable(QString::number(loudest)));
    for (const int start : toneStarts) {
        QCOMPARE(sample(wav, start), 0);
        // The fade-in: the first samples stay far below the peak.
        for (int j = 0; j < 8; ++j)
            QVERIFY(std::abs(sample(wav, start + j)) <= 12000 * j / 80 + 1);
        // 100 ms of silence after each tone.
        for (int j = 0; j < 800; ++j)
            QCOMPARE(sample(wav, start + toneSamples + j), 0);
    }
}

void TestRingTones::builtOnce()
{
    QCOMPARE(_beepWav().constData(), _beepWav().constData());
    QCOMPARE(_chimeWav(), _toneWav({{440, 300}, {560, 300}}));
}

void TestRingTones::playsThrough()
{
    BeepPlayer player(QString::fromLatin1(clockedSink));
    QVERIFY(!player.made()); // made on the first play
    player.play(_beepWav());
    QVERIFY(player.made());
    QVERIFY(player.playing());
    // Every sample reaches the output.
    QTRY_COMPARE_WITH_TIMEOUT(player.bytesOut(), qint64(4800), 5000);
    player.stop();
    QVERIFY(!player.playing());
}

void TestRingTones::stopRightAfterPlayWins()
{
    BeepPlayer player(QString::fromLatin1(clockedSink));
    player.play(_chimeWav());
    player.stop();
    QVERIFY(!player.playing());
    QTest::qWait(1200); // longer than the chime
    QVERIFY2(player.bytesOut() < 12800, qPrintable(QString::number(player.bytesOut())));
    QVERIFY(!player.playing());
}

void TestRingTones::newPlayReplacesTheSound()
{
    BeepPlayer player(QString::fromLatin1(clockedSink));
    player.play(_chimeWav());
    QTRY_VERIFY_WITH_TIMEOUT(player.bytesOut() > 0, 5000);
    const qint64 before = player.bytesOut();
    player.play(_beepWav());
    // The beep plays whole; what the chime had left never comes.
    QTRY_VERIFY_WITH_TIMEOUT(player.bytesOut() >= before + 4800, 5000);
    QTest::qWait(1000);
    QVERIFY2(player.bytesOut() < 12800 + 4800, qPrintable(QString::number(player.bytesOut())));
}

QTEST_GUILESS_MAIN(TestRingTones)
#include "tst_ring_tones.moc"
