// The video player of a local file on the real Qt Multimedia backend (GStreamer), offscreen and
// without an audio device: an mp4 made here plays its pictures; a broken or missing file fails
// to initialise; releasing frees the player, also in the middle of a load.

#include "media/recording_errors.h"
#include "media/video_controller.h"
#include "protocol/errors.h"
#include "support/test_media.h"
#include "support/wait_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace tavo;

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

QTEST_MAIN(TestVideoController)
#include "tst_video_controller.moc"
