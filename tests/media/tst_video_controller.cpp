// The video player of a local file on the real Qt Multimedia backend (GStreamer), offscreen and
// without an audio device: an mp4 made here plays its pictures (paused after its load, it plays
// on when asked; the video page's load plays on from its first picture); a broken or missing
// file fails to initialise; releasing frees the player, also in the middle of a load; and files
// whose boxes lie about their sizes and counts fail without holding the UI thread.

#include "media/recording_errors.h"
#include "media/video_controller.h"
#include "protocol/errors.h"
#include "support/stall_watch.h"
#include "support/test_main.h"
#include "support/test_media.h"
#include "support/wait_task.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <ctime>

using namespace tavo;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

class TestVideoController : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _video;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _video = _dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY2(makeTestVideo(_video), "gst-launch-1.0 could not make the test video");
    }

    void playsTheFile()
    {
        auto video = videoControllerFor(MediaRef{_video});
        QVERIFY(!video->initialised());
        waitTask(video->initialise());
        QVERIFY(video->initialised());
        QVideoSink view;
        video->showIn(&view);
        video->play();
        QTRY_VERIFY_WITH_TIMEOUT(video->framesShown() > 3, 10000);
        QVERIFY(view.videoFrame().isValid());
        QCOMPARE(view.videoFrame().size(), QSize(160, 160));
        // Played once: it ends by itself.
        QSignalSpy finished(video.get(), &VideoController::finished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        video->release();
        QVERIFY(video->released());
        QVERIFY(!video->videoSink());
        video->play(); // nothing after a release
        video->release();
    }

    // The video page's load plays on: it ends at the first picture, and the pictures go on
    // without a further play, to the end.
    void playsOnFromItsFirstPicture()
    {
        auto video = videoControllerFor(MediaRef{_video});
        QSignalSpy finished(video.get(), &VideoController::finished);
        waitTask(video->initialiseAndPlay());
        QVERIFY(video->initialised());
        const qint64 atLoad = video->framesShown();
        QVERIFY(atLoad >= 1);
        QVideoSink view;
        video->showIn(&view);
        QVERIFY(view.videoFrame().isValid());
        QTRY_VERIFY_WITH_TIMEOUT(video->framesShown() > atLoad + 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        video->release();
        QVERIFY(!video->videoSink());
    }

    // Sound goes to an audio output only on a machine that lists one: elsewhere none is made, and
    // the pictures come all the same.
    void soundOnlyWhereAnOutputIsListed()
    {
        auto video = videoControllerFor(MediaRef{_video});
        waitTask(video->initialiseAndPlay());
        QVERIFY(video->framesShown() >= 1);
        QCOMPARE(video->hasAudioOutput(), !QMediaDevices::audioOutputs().isEmpty());
        video->release();
    }

    void badFilesFail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::newRow("not a video") << QByteArray("this is text, not a movie\n").repeated(200) << true;
        QTest::newRow("truncated mp4") << QByteArray() << true;
        QTest::newRow("missing") << QByteArray() << false;
    }
    void badFilesFail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        const QString path = _dir.filePath(QStringLiteral("bad-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (exists) {
            QByteArray content = bytes;
            if (content.isEmpty()) {
                QFile whole(_video);
                QVERIFY(whole.open(QIODevice::ReadOnly));
                content = whole.read(200);
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto video = videoControllerFor(MediaRef{path});
        bool failed = false;
        try {
            waitTask(video->initialise());
        } catch (const PlatformUnsupportedError &) {
            QFAIL("the platform plays video");
        } catch (const TavoError &error) {
            failed = true;
            QVERIFY(!error.text().isEmpty());
        }
        QVERIFY(failed);
        QVERIFY(!video->initialised());
        // Refused before the player was given it (whether or not the player was made meanwhile).
        QVERIFY(!video->fileGiven());
        video->release();
    }

    // A peer's file whose boxes lie (a movie box of 4 GB in a file of a hundred bytes, a sample
    // table of 2^30 entries), one whose boxes are true and whose samples are noise (the look
    // before the player passes it; the player fails it), and a good one beside them (released
    // paused, or while it plays): opening fails for the bad ones, the liars never reach the
    // player, and neither opening nor releasing holds the UI thread for long.
    // The bound is generous, a sanity check against the second Qt once spent waiting for a failed
    // pipeline to stop; the figures are printed.
    void openingHoldsNoThread_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<int>("playMs"); // how long it plays before the release
        QTest::addColumn<bool>("given"); // whether the player is given the file
        QTest::newRow("moov claims 4 GB") << mp4WithHugeMovieBox() << false << 0 << false;
        QTest::newRow("stsz claims 2^30 samples") << mp4WithBillionSamples() << false << 0 << false;
        QFile good(_video);
        QVERIFY(good.open(QIODevice::ReadOnly));
        const QByteArray noise = mp4WithNoiseSamples(good.readAll());
        QVERIFY(!noise.isEmpty());
        QTest::newRow("true boxes, samples of noise") << noise << false << 0 << true;
        QTest::newRow("a good file") << QByteArray() << true << 0 << true;
        QTest::newRow("a good file, released while it plays") << QByteArray() << true << 300 << true;
    }
    void openingHoldsNoThread()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, plays);
        QFETCH(int, playMs);
        QFETCH(bool, given);
        QString path = _video;
        if (!plays) {
            path = _dir.filePath(QStringLiteral("lying-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        StallWatch watch;
        watch.start();
        const double cpuBefore = threadCpuMs();
        auto video = videoControllerFor(MediaRef{path});
        QString failure;
        try {
            waitTask(video->initialise());
        } catch (const TavoError &error) {
            failure = error.text();
        }
        QCOMPARE(video->initialised(), plays);
        QCOMPARE(failure.isEmpty(), plays);
        QCOMPARE(video->fileGiven(), given);
        if (playMs > 0) {
            video->play();
            QTest::qWait(playMs);
        }
        video->release();
        QVERIFY(video->released());
        // The pings of the release are taken, and the player is freed meanwhile.
        QTest::qWait(int(VideoController::kReleaseDelay.count()) + 100);
        watch.stop();
        qInfo("%s: longest stall of the UI thread %.1f ms (its CPU time in all %.1f ms)%s%s", QTest::currentDataTag(),
              watch.longestMs(), threadCpuMs() - cpuBefore, plays ? "" : ", failed with: ", qPrintable(failure));
        QVERIFY2(watch.longestMs() < 1000, qPrintable(QStringLiteral("%1 ms").arg(watch.longestMs())));
    }

    void releaseWhileLoading()
    {
        auto video = videoControllerFor(MediaRef{_video});
        bool closed = false;
        auto load = [&]() -> QCoro::Task<void> {
            try {
                co_await video->initialise();
            } catch (const TavoStateError &) {
                closed = true;
            }
        };
        auto task = load();
        video->release();
        QTRY_VERIFY(closed);
        QVERIFY(video->released());
        QVERIFY(!video->initialised());
    }
};

TAVO_TEST_MAIN(TestVideoController)
#include "tst_video_controller.moc"
