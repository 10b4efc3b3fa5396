// The recording views' controllers without their views: the full-screen recorder's timer and
// actions over a real round-video recorder (generated cameras, a manual clock), the review
// player's texts and its play to the end over a real file, and the round preview following the
// recorder's camera and drawing its pictures only while it is in sight.

#include "media/capture.h"
#include "media/capture_source.h"
#include "media/circle_recorder.h"
#include "screens/recording/recording_views.h"
#include "support/test_main.h"
#include "support/test_media.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavo;

class TstRecordingControllers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void timerText_data();
    void timerText();
    void clockText_data();
    void clockText();
    void circlePauseAndFlip();
    void circleSend();
    void circleCancel();
    void circleWithoutRecorder();
    void reviewTotal();
    void reviewPlaysToTheEnd();
    void previewFollowsCamera();
    void previewDrawsOnlyInSight();

private:
    std::shared_ptr<GeneratedCaptureSources> _sources;
    qint64 _now = 0;
    std::unique_ptr<CircleRecorder> started()
    {
        _now = 0;
        auto recorder = std::make_unique<CircleRecorder>(_sources.get(), [this] { return _now; });
        QCoro::waitFor(recorder->start(true));
        return recorder;
    }
};

void TstRecordingControllers::initTestCase()
{
    _sources = std::make_shared<GeneratedCaptureSources>(QStringList{QStringLiteral("front"), QStringLiteral("back")});
}

void TstRecordingControllers::cleanupTestCase()
{
    for (const QString &name : QDir(captureDir()).entryList(QDir::Files))
        QFile::remove(captureDir() + QLatin1Char('/') + name);
}

void TstRecordingControllers::timerText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("65 432") << qint64(65432) << "01:05,4";
    QTest::newRow("3 050") << qint64(3050) << "00:03,0";
    QTest::newRow("0") << qint64(0) << "00:00,0";
    QTest::newRow("an hour") << qint64(3600000 + 999) << "60:00,9";
}

void TstRecordingControllers::timerText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(CircleRecordController::timerTextOf(ms), text);
}

void TstRecordingControllers::clockText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 h 2 min 5 s") << qint64(3725000) << "02:05";
    QTest::newRow("61 s") << qint64(61000) << "01:01";
    QTest::newRow("0") << qint64(0) << "00:00";
}

void TstRecordingControllers::clockText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(VoiceReviewController::clockText(ms), text);
}

// Pause stops the timer and allows the lens switch; continue runs it again.
void TstRecordingControllers::circlePauseAndFlip()
{
    auto recorder = started();
    CircleRecordController ctl;
    ctl.setRecorder(recorder.get());
    _now = 65432;
    QCOMPARE(ctl.timerText(), QStringLiteral("01:05,4"));
    QVERIFY(!ctl.canFlip());
    ctl.togglePause();
    QTRY_VERIFY(ctl.paused());
    QVERIFY(ctl.canFlip());
    _now += 5000;
    QCOMPARE(ctl.timerText(), QStringLiteral("01:05,4"));
    const int made = _sources->camerasMade();
    ctl.flip();
    QTRY_COMPARE(_sources->camerasMade(), made + 1);
    QVERIFY(!recorder->front());
    ctl.togglePause();
    QTRY_VERIFY(!ctl.paused());
    _now += 1000;
    QCOMPARE(ctl.timerText(), QStringLiteral("01:06,4"));
    QCoro::waitFor(recorder->cancel());
}

// Send answers the file and the time recorded before stopping; a second send and a cancel
// meanwhile do nothing.
void TstRecordingControllers::circleSend()
{
    auto recorder = started();
    QTRY_VERIFY_WITH_TIMEOUT(recorder->framesRecorded() > 20, 10000);
    CircleRecordController ctl;
    ctl.setRecorder(recorder.get());
    QSignalSpy finished(&ctl, &CircleRecordController::finished);
    _now = 12300;
    ctl.send();
    QVERIFY(ctl.sending());
    ctl.send();
    ctl.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const QVariantMap result = finished.first().first().toMap();
    QCOMPARE(result.value(QStringLiteral("durationMs")).toLongLong(), qint64(12300));
    QVERIFY(QFileInfo(result.value(QStringLiteral("path")).toString()).size() >= CircleRecorder::minimumBytes);
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

void TstRecordingControllers::circleCancel()
{
    auto recorder = started();
    CircleRecordController ctl;
    ctl.setRecorder(recorder.get());
    QSignalSpy finished(&ctl, &CircleRecordController::finished);
    ctl.cancel();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!finished.first().first().isValid());
    QVERIFY(!recorder->recording());
}

// The conversation went first and took its recorder: nothing acts, cancel and send answer none.
void TstRecordingControllers::circleWithoutRecorder()
{
    auto recorder = started();
    CircleRecordController ctl;
    ctl.setRecorder(recorder.get());
    QCoro::waitFor(recorder->cancel());
    recorder.reset();
    QCOMPARE(ctl.timerText(), QStringLiteral("00:00,0"));
    QVERIFY(!ctl.paused());
    ctl.togglePause();
    ctl.flip();
    QSignalSpy finished(&ctl, &CircleRecordController::finished);
    ctl.send();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!finished.first().first().isValid());
}

// Until the player reports its own duration, the recorded one; the minutes are taken mod 60.
void TstRecordingControllers::reviewTotal()
{
    VoiceReviewController ctl;
    ctl.setPath(QStringLiteral("/nonexistent/voice.m4a"));
    ctl.setDurationMs(3725000);
    QCOMPARE(ctl.title(), QStringLiteral("Голосовое · 02:05"));
    QCOMPARE(ctl.positionText(), QStringLiteral("00:00"));
    QCOMPARE(ctl.fraction(), 0.0);
    QVERIFY(!ctl.playing());
    ctl.seek(0.5); // no player yet: nothing
    QCOMPARE(ctl.fraction(), 0.0);
}

// Played to the end the position goes back to the start, and the next tap plays again.
void TstRecordingControllers::reviewPlaysToTheEnd()
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(makeTestVideo(clip, 30));
    VoiceReviewController ctl;
    ctl.setPath(clip);
    ctl.setDurationMs(900);
    ctl.toggle();
    QTRY_VERIFY_WITH_TIMEOUT(ctl.playing(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ctl.fraction() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ctl.playing(), 10000);
    QCOMPARE(ctl.fraction(), 0.0);
    QCOMPARE(ctl.error(), QString());
    ctl.toggle();
    QTRY_VERIFY_WITH_TIMEOUT(ctl.playing(), 10000);
}

void TstRecordingControllers::previewFollowsCamera()
{
    auto recorder = started();
    RoundPreview preview;
    QSignalSpy ready(&preview, &RoundPreview::readyChanged);
    preview.setRecorder(recorder.get());
    QVERIFY(preview.ready());
    recorder->closeCamera();
    QVERIFY(!preview.ready());
    QCOMPARE(ready.count(), 2);
    recorder.reset();
    QCOMPARE(preview.recorder(), nullptr);
}

namespace {

// A round preview that counts its drawings.
class CountingPreview : public RoundPreview {
public:
    int painted = 0;
    void paint(QPainter *painter) override
    {
        ++painted;
        RoundPreview::paint(painter);
    }
};

} // namespace

// New pictures redraw a preview in sight; one out of sight (a page under the full-screen
// recorder) draws none of them, and draws again once it shows.
void TstRecordingControllers::previewDrawsOnlyInSight()
{
    auto recorder = started();
    QQuickWindow window;
    window.resize(96, 96);
    CountingPreview preview;
    preview.setParentItem(window.contentItem());
    preview.setSize(QSizeF(64, 64));
    preview.setRecorder(recorder.get());
    int frames = 0;
    connect(recorder->controller(), &CameraCapture::frameArrived, this, [&] { ++frames; });
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(preview.painted >= 3, 20000);

    preview.setVisible(false);
    const int hiddenAt = frames;
    QTRY_VERIFY_WITH_TIMEOUT(frames >= hiddenAt + 2, 20000); // a drawing asked for before is done
    const int paintedHidden = preview.painted;
    QTRY_VERIFY_WITH_TIMEOUT(frames >= hiddenAt + 8, 20000);
    QCOMPARE(preview.painted, paintedHidden);

    preview.setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(preview.painted > paintedHidden, 20000);
}

TAVO_TEST_MAIN(TstRecordingControllers)
#include "tst_recording_controllers.moc"
