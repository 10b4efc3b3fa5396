// The waveform and the ring of the voice and round-video bubbles, painted into pictures: a bar's
// height from its value (8 % at least, the full height from 30), which bars count as played at a
// progress, and where the ring's arc runs.

#include "screens/media/voice_circle_paint.h"
#include "support/test_main.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace tavo;

namespace {

const QColor kPlayed(255, 0, 0);
const QColor kOther(0, 0, 255);

QImage painted(QQuickPaintedItem &item)
{
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// The rows of column `x` drawn at least half opaque.
int drawnRows(const QImage &image, int x)
{
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        rows += qAlpha(image.pixel(x, y)) > 127 ? 1 : 0;
    return rows;
}

QVariantList bars(QList<int> values)
{
    QVariantList out;
    for (const int v : values)
        out.append(v);
    return out;
}

} // namespace

class TstVoiceCirclePaint : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void barHeight_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("rows");
        // 100 px high, one bar 4 px wide whose round caps add 2 px at each end.
        QTest::newRow("0 is 8 %") << 0 << 12;
        QTest::newRow("1 is still 8 %") << 1 << 12;
        QTest::newRow("15 is half") << 15 << 54;
        QTest::newRow("30 is full") << 30 << 100;
        QTest::newRow("above 30 is full") << 90 << 100;
    }
    void barHeight()
    {
        QFETCH(int, value);
        QFETCH(int, rows);
        WavePainter wave;
        wave.setSize(QSizeF(100, 100));
        wave.setPlayedColor(kPlayed);
        wave.setOtherColor(kOther);
        wave.setBars(bars({value}));
        QVERIFY(qAbs(drawnRows(painted(wave), 1) - rows) <= 1);
    }

    void played_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("played");
        // Four bars at x = 1, 26, 51, 76; bar i is played while i / 4 is at most the progress.
        QTest::newRow("start: the first bar") << 0.0 << 1;
        QTest::newRow("just under a quarter") << 0.24 << 1;
        QTest::newRow("a quarter") << 0.25 << 2;
        QTest::newRow("a half") << 0.5 << 3;
        QTest::newRow("the end") << 1.0 << 4;
    }
    void played()
    {
        QFETCH(double, progress);
        QFETCH(int, played);
        WavePainter wave;
        wave.setSize(QSizeF(100, 30));
        wave.setPlayedColor(kPlayed);
        wave.setOtherColor(kOther);
        wave.setBars(bars({20, 20, 20, 20}));
        wave.setProgress(progress);
        const QImage image = painted(wave);
        for (int i = 0; i < 4; ++i) {
            const QColor drawn = image.pixelColor(25 * i + 1, 15);
            QCOMPARE(drawn, i < played ? kPlayed : kOther);
        }
    }

    void nothingWithoutBars()
    {
        WavePainter wave;
        wave.setSize(QSizeF(100, 30));
        const QImage image = painted(wave);
        for (int x = 0; x < 100; ++x)
            QCOMPARE(drawnRows(image, x), 0);
    }

    void ring_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("top");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("bottom");
        QTest::addColumn<bool>("left");
        // From the top clockwise: right at a quarter, bottom at a half.
        QTest::newRow("none") << 0.0 << false << false << false << false;
        QTest::newRow("a third") << 0.33 << true << true << false << false;
        QTest::newRow("three fifths") << 0.6 << true << true << true << false;
        QTest::newRow("all") << 1.0 << true << true << true << true;
    }
    void ring()
    {
        QFETCH(double, progress);
        QFETCH(bool, top);
        QFETCH(bool, right);
        QFETCH(bool, bottom);
        QFETCH(bool, left);
        RingPainter ring;
        ring.setSize(QSizeF(200, 200));
        ring.setColor(kPlayed);
        ring.setProgress(progress);
        const QImage image = painted(ring);
        // On the circle of radius 97 around (100, 100), a little past each quarter.
        const auto coloured = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() > 200 && c.green() < 80 && c.blue() < 80;
        };
        QCOMPARE(coloured(103, 3), top);
        QCOMPARE(coloured(197, 103), right);
        QCOMPARE(coloured(97, 197), bottom);
        QCOMPARE(coloured(3, 97), left);
        // The track is there in any case: white, partly transparent.
        const QColor track = image.pixelColor(3, 103);
        QVERIFY(track.alpha() > 0);
    }
};

TAVO_TEST_MAIN(TstVoiceCirclePaint)
#include "tst_voice_circle_paint.moc"
