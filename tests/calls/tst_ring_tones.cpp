// The ring tones: the WAV bytes of the beep and the chime (header fields, sample counts, the
// fades and the peak), and their player on a real GStreamer pipeline with a clocked fake sink:
// a tone plays through, a stop right after a play wins, and a new play replaces the sound; and a
// chime heard: played into a private PulseAudio's null sink, whose monitor reads it above silence.

#include "calls/ring_tones.h"
#include "support/private_pulse.h"
#include "support/test_main.h"

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

using namespace tavo;

namespace {

quint32 u32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 u16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
qint16 sample(const QByteArray &bytes, int index) { return qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * index); }

// A clocked sink: a tone takes its real length to play.
constexpr auto clockedSink = "fakesink sync=true async=false";

// The loudest peak (dBFS, any channel) in the level messages of `pipeline` over `ms`, or until
// one reaches `enough`; -1000 when none came.
double loudestPeak(GstElement *pipeline, int ms, double enough)
{
    GstBus *bus = gst_element_get_bus(pipeline);
    double loudest = -1000;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && loudest < enough) {
        GstMessage *message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ELEMENT);
        QCoreApplication::processEvents();
        if (!message)
            continue;
        const GstStructure *s = gst_message_get_structure(message);
        if (s && gst_structure_has_name(s, "level")) {
            const GValue *peaks = gst_structure_get_value(s, "peak");
            // level 1.22 posts its peaks as a GValueArray; later versions as a GstValueArray.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (peaks && GST_VALUE_HOLDS_ARRAY(peaks)) {
                for (guint i = 0; i < gst_value_array_get_size(peaks); ++i)
                    loudest = std::max(loudest, g_value_get_double(gst_value_array_get_value(peaks, i)));
            } else if (peaks && G_VALUE_HOLDS_BOXED(peaks)) {
                auto *array = static_cast<GValueArray *>(g_value_get_boxed(peaks));
                for (guint i = 0; array && i < array->n_values; ++i)
                    loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return loudest;
}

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
    void chimeHeard();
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

// The chime through the sound server: its null sink's monitor hears it well above the silence
// heard before it.
void TestRingTones::chimeHeard()
{
    PrivatePulse pulse;
    if (!pulse.start())
        QSKIP("pulseaudio cannot run here");
    const QString server = pulse.server();
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    GstElement *monitor = gst_parse_launch(
        qPrintable(QStringLiteral("pulsesrc server=%1 device=out.monitor ! audioconvert ! "
                                  "level interval=50000000 post-messages=true ! fakesink sync=false")
                       .arg(server)),
        &error);
    QVERIFY2(monitor, error ? error->message : "no pipeline");
    gst_object_ref_sink(monitor);
    const auto stopMonitor = qScopeGuard([monitor] {
        gst_element_set_state(monitor, GST_STATE_NULL);
        gst_object_unref(monitor);
    });
    QVERIFY(gst_element_set_state(monitor, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    const double silence = loudestPeak(monitor, 400, 0);
    QVERIFY2(silence < -60, qPrintable(QString::number(silence)));

    BeepPlayer player(QStringLiteral("pulsesink server=%1 device=out").arg(server));
    player.play(_chimeWav());
    // The chime peaks at 12000 of 32768, about -9 dBFS.
    const double heard = loudestPeak(monitor, 5000, -20);
    QVERIFY2(heard > -20, qPrintable(QString::number(heard)));
    player.stop();
}

TAVO_TEST_GUILESS_MAIN(TestRingTones)
#include "tst_ring_tones.moc"
