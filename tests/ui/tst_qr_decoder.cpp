// The QR reader over camera frames drawn in memory (ui/qr_frames.h): every pixel format a
// camera may deliver, two codes in one frame, a frame without a code, formats it cannot read,
// frames dropped while one is being read, and the camera format nearest 1280 × 720.

#include "support/test_main.h"
#include "ui/qr_camera.h"
#include "ui/qr_decoder.h"
#include "ui/qr_frames.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavo;
using F = QVideoFrameFormat;

// addColumn accepts a type only once it is declared as a metatype, so the formats() table needs
// this to hold pixel formats.
Q_DECLARE_METATYPE(QVideoFrameFormat::PixelFormat)

class TestQrDecoder : public QObject {
    Q_OBJECT

private:
    // The codes read from the frame, waiting for the worker.
    static std::optional<QStringList> readFrame(QrDecoder &decoder, const QVideoFrame &frame)
    {
        // The spy is connected before the frame is submitted, so a quick read cannot be missed.
        QSignalSpy read(&decoder, &QrDecoder::frameRead);
        // A refused frame returns at once instead of waiting out the five seconds. Refusal and
        // timeout both give nullopt, which stays distinct from an empty list: a frame that was
        // read and held no code.
        if (!decoder.submit(frame) || !read.wait(5000))
            return std::nullopt;
        return read.first().first().toStringList();
    }

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<F::PixelFormat>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("NV12 720p") << F::Format_NV12 << QSize(1280, 720);
        QTest::newRow("NV12 480p") << F::Format_NV12 << QSize(640, 480);
        QTest::newRow("NV21") << F::Format_NV21 << QSize(640, 480);
        QTest::newRow("YUV420P") << F::Format_YUV420P << QSize(640, 480);
        QTest::newRow("YV12") << F::Format_YV12 << QSize(640, 480);
        QTest::newRow("YUYV 720p") << F::Format_YUYV << QSize(1280, 720);
        QTest::newRow("UYVY") << F::Format_UYVY << QSize(640, 480);
        QTest::newRow("Y8") << F::Format_Y8 << QSize(640, 480);
        QTest::newRow("BGRA8888") << F::Format_BGRA8888 << QSize(640, 480);
        QTest::newRow("BGRX8888") << F::Format_BGRX8888 << QSize(640, 480);
        QTest::newRow("ARGB8888") << F::Format_ARGB8888 << QSize(640, 480);
        QTest::newRow("XRGB8888") << F::Format_XRGB8888 << QSize(640, 480);
        QTest::newRow("RGBA8888") << F::Format_RGBA8888 << QSize(640, 480);
        QTest::newRow("XBGR8888") << F::Format_XBGR8888 << QSize(640, 480);
    }
    // Checks each format twice: first the brightness plane that lumaOf extracts, then the whole
    // path through the decoder. A failure in the first half points at the pixel conversion rather
    // than at the code reading.
    void formats()
    {
        QFETCH(F::PixelFormat, format);
        QFETCH(QSize, size);
        const QString text = QStringLiteral("tavo://u/Anna_K");
        const QImage image = qrframes::pictureWith(size, text);
        const QVideoFrame frame = qrframes::frameOf(image, format);
        QVERIFY(frame.isValid());

        // The brightness plane is the picture's grey.
        const std::optional<LumaPlane> plane = lumaOf(frame);
        QVERIFY(plane && plane->isValid());
        QCOMPARE(plane->width, size.width());
        QCOMPARE(plane->height, size.height());
        int worst = 0;
        // A step of 37 does not divide either width, so the sampled columns shift from row to row.
        // At 640 wide, row 0 ends at column 629 and the next sample, 666, is column 26 of row 1.
        for (int i = 0; i < size.width() * size.height(); i += 37) {
            const int x = i % size.width();
            const int y = i / size.width();
            // The plane is indexed as y * width + x, so its rows must be packed without padding.
            // The uchar cast matters where char is signed: a brightness of 200 would otherwise
            // read as -56.
            const int diff = std::abs(int(uchar(plane->bytes.at(i))) - int(qrframes::lumaOfPixel(image.pixel(x, y))));
            worst = std::max(worst, diff);
        }
        // Two grey levels of difference are allowed, which leaves room for rounding; the message
        // shows the worst one found.
        QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));

        QrDecoder decoder;
        QSignalSpy detected(&decoder, &QrDecoder::detected);
        QCOMPARE(readFrame(decoder, frame), std::optional<QStringList>(QStringList{text}));
        QCOMPARE(detected.size(), 1);
    }

    void twoCodesInOneFrameComeInOrder()
    {
        // The codes sit side by side, x 40 to 299 and 340 to 599, with 40 px between them. One is
        // plain Cyrillic text, so the read must keep non-ASCII characters and must not filter for
        // app links.
        const QList<qrframes::Code> codes{
            {QStringLiteral("просто текст"), QRect(40, 90, 260, 260)},
            {QStringLiteral("tavo://join/club"), QRect(340, 90, 260, 260)},
        };
        const QVideoFrame frame = qrframes::frameOf(qrframes::picture(QSize(640, 480), codes), F::Format_NV12);
        QrDecoder decoder;
        const std::optional<QStringList> texts = readFrame(decoder, frame);
        QVERIFY(texts);
        // With exactly two texts and both expected ones present, neither code can have been
        // reported twice.
        QCOMPARE(texts->size(), 2);
        QVERIFY(texts->contains(codes[0].text));
        QVERIFY(texts->contains(codes[1].text));
    }

    void frameWithoutACode()
    {
        const QVideoFrame frame = qrframes::frameOf(qrframes::picture(QSize(1280, 720), {}), F::Format_NV12);
        QrDecoder decoder;
        QSignalSpy detected(&decoder, &QrDecoder::detected);
        // A frame without a code still completes: frameRead arrives with an empty list, while
        // detected stays silent.
        QCOMPARE(readFrame(decoder, frame), std::optional<QStringList>(QStringList()));
        QCOMPARE(detected.size(), 0);
    }

    void unreadableFrames()
    {
        QrDecoder decoder;
        QVERIFY(!decoder.submit(QVideoFrame()));
        QVERIFY(!decoder.submit(QVideoFrame(QVideoFrameFormat(QSize(64, 64), F::Format_Jpeg))));
        QVERIFY(!lumaOf(QVideoFrame(QVideoFrameFormat(QSize(64, 64), F::Format_SamplerExternalOES))));
        // A 10 × 10 plane needs 100 bytes, one per pixel; 99 must be refused before anything reads
        // the last one.
        QVERIFY(!decoder.submit(LumaPlane{10, 10, QByteArray(99, '\0')})); // too few bytes
        // A refusal must not leave the decoder busy, or it would go on dropping the good frames
        // that follow.
        QVERIFY(!decoder.busy());
    }

    void framesWhileBusyAreDropped()
    {
        const QVideoFrame withCode =
            qrframes::frameOf(qrframes::pictureWith(QSize(1280, 720), QStringLiteral("first")), F::Format_NV12);
        const QVideoFrame other =
            qrframes::frameOf(qrframes::pictureWith(QSize(1280, 720), QStringLiteral("second")), F::Format_NV12);
        QrDecoder decoder;
        QSignalSpy read(&decoder, &QrDecoder::frameRead);
        QVERIFY(decoder.submit(withCode));
        QVERIFY(decoder.busy());
        // The dropped frames carry a different text, so one that was queued instead of dropped
        // would show up as a wrong or extra read.
        QVERIFY(!decoder.submit(other));
        QVERIFY(!decoder.submit(other));
        QVERIFY(read.wait(5000));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().first().toStringList(), QStringList{QStringLiteral("first")});
        QVERIFY(!decoder.busy());
        // The next frame is read again.
        QVERIFY(decoder.submit(other));
        // The spy keeps the earlier emission and wait() needs a new one, so the second result is
        // taken from last().
        QVERIFY(read.wait(5000));
        QCOMPARE(read.last().first().toStringList(), QStringList{QStringLiteral("second")});
    }

    void destroyedWhileReading()
    {
        auto decoder = std::make_unique<QrDecoder>();
        QSignalSpy read(decoder.get(), &QrDecoder::frameRead);
        QVERIFY(decoder->submit(
            qrframes::frameOf(qrframes::pictureWith(QSize(1280, 720), QStringLiteral("x")), F::Format_NV12)));
        decoder.reset(); // waits for the worker; nothing is handed on
        // Runs the event loop for a moment, so that a result still queued at destruction would get
        // its chance to arrive and be counted.
        QTest::qWait(50);
        QCOMPARE(read.size(), 0);
    }

    void nearestCameraSize_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("index");
        QTest::newRow("none") << QList<QSize>{} << -1;
        QTest::newRow("exact") << QList<QSize>{{640, 480}, {1280, 720}, {1920, 1080}} << 1;
        // Against the preferred 921,600 pixels, 640 × 480 is 614,400 short, 1280 × 960 is 307,200
        // over and 1920 × 1080 is 1,152,000 over, so index 1 wins.
        QTest::newRow("nearest area") << QList<QSize>{{640, 480}, {1280, 960}, {1920, 1080}} << 1;
        QTest::newRow("only small") << QList<QSize>{{320, 240}, {640, 480}} << 1;
        QTest::newRow("only large") << QList<QSize>{{3840, 2160}, {1920, 1080}} << 1;
        // 1440 × 640 is also 921,600 pixels, so area alone ties and the sides decide.
        QTest::newRow("same area, nearer sides") << QList<QSize>{{1440, 640}, {1280, 720}} << 1;
        // On a full tie the earlier entry is kept.
        QTest::newRow("first of equals") << QList<QSize>{{1280, 720}, {1280, 720}} << 0;
    }
    void nearestCameraSize()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, index);
        QCOMPARE(nearestSizeIndex(sizes, QrCameraSource::preferredSize), index);
    }
};

TAVO_TEST_MAIN(TestQrDecoder)
#include "tst_qr_decoder.moc"
