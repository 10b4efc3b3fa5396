// The voice and round-video recorders over real pipelines with generated sources and a manual
// clock: recorded time without pauses, the 700 ms and 1024-byte rules, levels and bars, the
// placeholder waveform, camera lists and lens switches, the camera error table with its
// diagnostic events, and photos.

#include "diag/diag_events.h"
#include "media/capture.h"
#include "media/circle_recorder.h"
#include "media/recording_errors.h"
#include "media/voice_recorder.h"
#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QCoro/QCoroTask>

#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavo;

Q_DECLARE_METATYPE(tavo::RecordPermission)

namespace {

// Runs `task` to its end; answers the text of what it threw ("" when nothing), the permission
// of a RecordingPermissionDenied as "permission:<n>".
template <typename T>
QCoro::Task<QString> catching(QCoro::Task<T> task)
{
    // Handlers are tried from top to bottom, so the two recording errors get their short codes
    // before the general TavoError can answer with its text. An exception of another type is not
    // caught here and leaves through the task.
    try {
        // The task's own result is dropped; callers learn only whether and how it failed.
        co_await std::move(task);
    } catch (const RecordingPermissionDenied &error) {
        // The number is the enumerator's value, so reordering RecordPermission breaks the expected
        // strings in the data tables: 0 goes with the audio codes, 1 with the camera codes, 2 with
        // a code that is neither.
        co_return QStringLiteral("permission:%1").arg(int(error.permission()));
    } catch (const RecordingUnsupported &) {
        co_return QStringLiteral("unsupported");
    } catch (const TavoError &error) {
        co_return error.text();
    }
    co_return QString();
}

// (QCoro::waitFor does not come back from a task that throws: the wrapper catches inside.)
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(catching(std::move(task)));
}

// Time that moves only when a test adds to `now`, so durations can be compared exactly however
// long the pipelines really take. The function from fn() holds `this`: the clock must outlive the
// recorder using it, which is why tests declare it first, and must not be moved meanwhile.
struct ManualClock {
    // With a start other than 0, a recorder that answered the raw clock reading would fail the
    // elapsed-time checks.
    qint64 now = 1000;
    std::function<qint64()> fn()
    {
        return [this] { return now; };
    }
};

// QVERIFY returns from this helper only: after a failed open the test is marked failed, but its
// caller runs on. The file is closed, and so flushed, on return, which lets callers rely on its
// size on disk.
void writeBytes(const QString &path, int count)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(count, 'x'));
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and again around each row of its
// data, so rows share no preferences. The files in captureDir() are shared, however, so tests
// remove the recordings they keep.
class TstRecorders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void voicePausesLeftOut();
    void voiceMinimum_data();
    void voiceMinimum();
    void voiceCancelDeletes();
    void voiceFaults_data();
    void voiceFaults();
    void levelOf_data();
    void levelOf();
    void resample_data();
    void resample();
    void pseudoWaveformStable();
    void cameraLists_data();
    void cameraLists();
    void flipWhileRecording();
    void circleElapsed();
    void circleStopAndCancel();
    void cameraErrors_data();
    void cameraErrors();
    void keepRecording_data();
    void keepRecording();
    void photos();
    void droppedCameraClosedAfterFrame();

private:
    // Owned here and lent to PrefsStore as the shared store between init() and cleanup().
    MemoryPrefsStore *_prefs = nullptr;
    QTemporaryDir _dir;
};

// A new store for each row lets cameraErrors() expect exactly one event, whatever earlier rows
// recorded.
void TstRecorders::init()
{
    _prefs = new MemoryPrefsStore;
    PrefsStore::setShared(_prefs);
}

// The shared pointer is taken back before the delete, so that it does not point at a freed store.
void TstRecorders::cleanup()
{
    PrefsStore::setShared(nullptr);
    delete _prefs;
    _prefs = nullptr;
}

// The clock goes 1000, 3000 (pause), 8000 (resume), 10000 (stop): 2000 ms before the pause and
// 2000 after it make 4000, and the 5000 in between do not count. Elapsed time is also read during
// the pause, where it must stand still.
void TstRecorders::voicePausesLeftOut()
{
    GeneratedCaptureSources sources;
    ManualClock clock;
    VoiceRecorder voice(&sources, clock.fn());
    QCOMPARE(voice.currentLevel(), 0.0);
    QCOMPARE(voice.elapsedMs(), 0);
    QCOMPARE(failureOf(voice.start()), QString());
    // Levels come from the real pipeline while the manual clock stands still, so this wait adds
    // nothing to the recorded time. It makes sure that sound has flowed before the file and
    // waveform are checked.
    QTRY_VERIFY_WITH_TIMEOUT(voice.levels().size() >= 3, 20000);
    QVERIFY(voice.currentLevel() > 0);
    clock.now += 2000;
    QCoro::waitFor(voice.pause());
    clock.now += 5000;
    QCOMPARE(voice.elapsedMs(), 2000);
    QCoro::waitFor(voice.resume());
    clock.now += 2000;
    QCOMPARE(voice.elapsedMs(), 4000);
    const std::optional<VoiceRecording> recording = QCoro::waitFor(voice.stop());
    QVERIFY(recording);
    QCOMPARE(recording->durationMs, 4000);
    QVERIFY(QFileInfo(recording->file).fileName().startsWith("voice-"));
    QVERIFY(recording->file.endsWith(".m4a"));
    QVERIFY(QFileInfo(recording->file).size() > 0);
    QVERIFY(!recording->waveform.isEmpty() && recording->waveform.size() <= 48);
    QCOMPARE(voice.elapsedMs(), 0);
    QVERIFY(!voice.recording());
    // A kept file is the caller's to delete. Left behind, it would spoil the counts of voice-*.m4a
    // files in the tests that follow.
    QFile::remove(recording->file);
}

// The limit is inclusive: 700 ms is the shortest recording that is kept.
void TstRecorders::voiceMinimum_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("kept");
    QTest::newRow("699") << 699 << false;
    QTest::newRow("700") << 700 << true;
}

void TstRecorders::voiceMinimum()
{
    QFETCH(int, ms);
    QFETCH(bool, kept);
    GeneratedCaptureSources sources;
    ManualClock clock;
    VoiceRecorder voice(&sources, clock.fn());
    QCoro::waitFor(voice.start());
    QTRY_VERIFY_WITH_TIMEOUT(voice.levels().size() >= 2, 20000);
    clock.now += ms;
    const std::optional<VoiceRecording> recording = QCoro::waitFor(voice.stop());
    QCOMPARE(bool(recording), kept);
    // An empty answer is not enough for a recording that is too short; its file must be gone from
    // the directory too.
    const QStringList left = QDir(captureDir()).entryList({"voice-*.m4a"});
    QCOMPARE(left.size(), kept ? 1 : 0);
    if (recording) {
        QCOMPARE(recording->durationMs, qint64(ms));
        QFile::remove(recording->file);
    }
}

void TstRecorders::voiceCancelDeletes()
{
    GeneratedCaptureSources sources;
    VoiceRecorder voice(&sources);
    QCoro::waitFor(voice.start());
    QTRY_VERIFY_WITH_TIMEOUT(voice.levels().size() >= 2, 20000);
    // The file already exists during the recording, so the count of 0 after cancel() proves a
    // deletion.
    QCOMPARE(QDir(captureDir()).entryList({"voice-*.m4a"}).size(), 1);
    QCoro::waitFor(voice.cancel());
    QVERIFY(!voice.recording());
    QCOMPARE(QDir(captureDir()).entryList({"voice-*.m4a"}).size(), 0);
    QCoro::waitFor(voice.dispose());
}

void TstRecorders::voiceFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << "AudioAccessDenied" << "permission:0";
    QTest::newRow("missing element") << "missing" << "unsupported";
}

// A start that fails must leave the recorder as it was before: not recording, with no time
// counted.
void TstRecorders::voiceFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    GeneratedCaptureSources sources;
    sources.failMicrophone(fault);
    VoiceRecorder voice(&sources);
    QCOMPARE(failureOf(voice.start()), expected);
    QVERIFY(!voice.recording());
    QCOMPARE(voice.elapsedMs(), 0);
}

// The rows lie on a straight line from -45 dB to 0 dB, scaled to 0..30: (-22.5 + 45) / 45 * 30 =
// 15. Values outside the range are held at its ends, so -60 gives 0 and +3 gives 30.
void TstRecorders::levelOf_data()
{
    QTest::addColumn<double>("dB");
    QTest::addColumn<double>("level");
    QTest::newRow("-60") << -60.0 << 0.0;
    QTest::newRow("-45") << -45.0 << 0.0;
    QTest::newRow("-22.5") << -22.5 << 15.0;
    QTest::newRow("0") << 0.0 << 30.0;
    QTest::newRow("+3") << 3.0 << 30.0;
}

void TstRecorders::levelOf()
{
    QFETCH(double, dB);
    QFETCH(double, level);
    QCOMPARE(VoiceRecorder::_levelOf(dB), level);
}

void TstRecorders::resample_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<QList<int>>("bars");
    QTest::newRow("none") << QList<double>{} << QList<int>{};
    // Fewer than 48 levels are not stretched: each gives one bar, rounded and held within 1..30.
    // So 0.4 rounds to 0 and is raised to 1, 12.5 becomes 13 and 29.6 becomes 30.
    QTest::newRow("four") << QList<double>{0.4, 12.5, 30, 29.6} << QList<int>{1, 13, 30, 30};
    QList<double> pairs;
    QList<int> larger;
    for (int i = 0; i < 48; ++i) {
        // Two levels fall to each bar, and the larger one decides. For i = 1 they are 1.2 and 2.0,
        // and the bar is 2; taking the smaller would give 1.
        pairs << (i % 30) + 0.2 << (i % 30) + 1.0;
        larger << std::clamp((i % 30) + 1, 1, 30);
    }
    QTest::newRow("96 in pairs") << pairs << larger;
    // 49 levels: ranges of about 1.02 levels, neighbours sharing a border level.
    QList<double> rising;
    for (int i = 0; i < 49; ++i)
        rising << i * 0.5;
    QList<int> overlapped;
    const double step = 49.0 / 48;
    for (int i = 0; i < 48; ++i) {
        // The levels rise, so the largest of a range is its last. For i = 0 the range ends before
        // ceil(1.02) = 2, so the last index is 1, the level 0.5 and the bar 1. For i = 47 the last
        // index is 48, the level 24.0 and the bar 24; std::min keeps the index inside the list
        // should the product round to just above 49.
        const int last = std::min(int(std::ceil((i + 1) * step)), 49) - 1;
        overlapped << std::clamp(int(std::round(last * 0.5)), 1, 30);
    }
    QTest::newRow("49 overlapping") << rising << overlapped;
}

void TstRecorders::resample()
{
    QFETCH(QList<double>, levels);
    QFETCH(QList<int>, bars);
    QCOMPARE(VoiceRecorder::_resample(levels), bars);
}

// The bars depend on the seed alone: the same seed gives the same 30 bars, and an empty or
// non-Latin seed is as valid as another.
void TstRecorders::pseudoWaveformStable()
{
    for (const QString &seed : {QString(), QStringLiteral("file-1"), QStringLiteral("другой")}) {
        const QList<int> bars = pseudoWaveform(seed);
        QCOMPARE(bars.size(), 30);
        QCOMPARE(pseudoWaveform(seed), bars);
        for (int j = 0; j < 30; ++j) {
            QVERIFY(bars.at(j) >= 4 && bars.at(j) <= 26);
            // The three bars around the middle form a dip: they stay within 4..6 where the others
            // may reach 26.
            if (j >= 13 && j <= 15)
                QVERIFY(bars.at(j) <= 6);
        }
    }
    QVERIFY(pseudoWaveform("a") != pseudoWaveform("b"));
}

// Having no camera at all is reported as the camera permission error, and a flip needs a second
// camera to go to.
void TstRecorders::cameraLists_data()
{
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("openFailure");
    QTest::addColumn<bool>("flips");
    QTest::newRow("none") << QStringList{} << "permission:1" << false;
    QTest::newRow("one") << QStringList{"front"} << "" << false;
    QTest::newRow("two") << QStringList{"front", "back"} << "" << true;
}

// The version counts changes of the controller, and closing counts as one. With two cameras,
// opening gives 1 and the first flip 2; at the end the number of signals must equal the version,
// so no change goes unannounced.
void TstRecorders::cameraLists()
{
    QFETCH(QStringList, cameras);
    QFETCH(QString, openFailure);
    QFETCH(bool, flips);
    GeneratedCaptureSources sources(cameras);
    CircleRecorder circle(&sources);
    QSignalSpy versions(&circle, &CircleRecorder::controllerVersionChanged);
    QCOMPARE(failureOf(circle.openCamera(true, false)), openFailure);
    if (!openFailure.isEmpty()) {
        QVERIFY(!circle.controller());
        // A failed opening changes no controller, so the version must not move.
        QCOMPARE(circle.controllerVersion(), 0);
        return;
    }
    QVERIFY(circle.controller());
    QCOMPARE(circle.controller()->camera().name, QStringLiteral("front"));
    QCOMPARE(circle.controllerVersion(), 1);
    QCOMPARE(QCoro::waitFor(circle.flipCamera()), flips);
    QCOMPARE(circle.controllerVersion(), flips ? 2 : 1);
    // A refused flip leaves the lens choice alone as well: front() is still true with a single
    // camera.
    QCOMPARE(circle.front(), !flips);
    QCOMPARE(circle.controller()->camera().name, flips ? QStringLiteral("back") : QStringLiteral("front"));
    if (flips) {
        QVERIFY(QCoro::waitFor(circle.flipCamera()));
        QCOMPARE(circle.controller()->camera().name, QStringLiteral("front"));
    }
    circle.closeCamera();
    QVERIFY(!circle.controller());
    QCOMPARE(versions.size(), circle.controllerVersion());
}

void TstRecorders::flipWhileRecording()
{
    GeneratedCaptureSources sources({"front", "back"});
    CircleRecorder circle(&sources);
    // start() opens the camera itself; no openCamera() is needed before it.
    QCoro::waitFor(circle.start(true));
    QVERIFY(circle.recording());
    // A flip is refused while the recording runs and allowed once it is paused.
    QVERIFY(!QCoro::waitFor(circle.flipCamera()));
    QCoro::waitFor(circle.pause());
    QVERIFY(circle.isPaused());
    QVERIFY(QCoro::waitFor(circle.flipCamera()));
    // Flipping makes a second camera for the other lens instead of switching the first one over.
    QCOMPARE(sources.camerasMade(), 2);
    QCoro::waitFor(circle.cancel());
    QVERIFY(!circle.controller());
    QVERIFY(!circle.recording());
}

// The clock goes 1000, 4000 (pause), 9000 (resume), 11000: 3000 + 2000 = 5000 recorded. Counting
// the pause would give 10000.
void TstRecorders::circleElapsed()
{
    GeneratedCaptureSources sources;
    ManualClock clock;
    CircleRecorder circle(&sources, clock.fn());
    QCOMPARE(circle.elapsedMs(), 0);
    QCoro::waitFor(circle.start(true));
    clock.now += 3000;
    QCoro::waitFor(circle.pause());
    clock.now += 5000;
    QCoro::waitFor(circle.resume());
    clock.now += 2000;
    QCOMPARE(circle.elapsedMs(), 5000);
    QCoro::waitFor(circle.cancel());
    QCOMPARE(circle.elapsedMs(), 0);
}

void TstRecorders::circleStopAndCancel()
{
    GeneratedCaptureSources sources;
    CircleRecorder circle(&sources);
    // Nothing to stop: no file, no camera.
    QCOMPARE(QCoro::waitFor(circle.stop()), std::nullopt);
    QCoro::waitFor(circle.start(false));
    // The controller is tested first because it may be null. Waiting for 15 frames gives the file
    // enough content to pass the 1024-byte rule, without which stop() would answer no path.
    QTRY_VERIFY_WITH_TIMEOUT(circle.controller() && circle.controller()->framesShown() >= 15, 20000);
    QCoro::waitFor(circle.pause()); // a paused recording is resumed for its end
    const std::optional<QString> path = QCoro::waitFor(circle.stop());
    QVERIFY(path);
    QVERIFY(QFileInfo(*path).fileName().startsWith("circle-"));
    QVERIFY(QFileInfo(*path).size() >= 1024);
    QVERIFY(!circle.controller());
    QVERIFY(!circle.recording());
    QFile::remove(*path);
}

// Known codes name the refused device, and a code not in the table falls to permission 2. The last
// two rows are failures that carry no camera code: a missing element and a plain error, whose own
// text comes through.
void TstRecorders::cameraErrors_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("CameraAccessDenied") << "CameraAccessDenied" << "permission:1";
    QTest::newRow("CameraAccessDeniedWithoutPrompt") << "CameraAccessDeniedWithoutPrompt" << "permission:1";
    QTest::newRow("CameraAccessRestricted") << "CameraAccessRestricted" << "permission:1";
    QTest::newRow("AudioAccessDenied") << "AudioAccessDenied" << "permission:0";
    QTest::newRow("AudioAccessDeniedWithoutPrompt") << "AudioAccessDeniedWithoutPrompt" << "permission:0";
    QTest::newRow("AudioAccessRestricted") << "AudioAccessRestricted" << "permission:0";
    QTest::newRow("cameraNotFound") << "cameraNotFound" << "permission:1";
    QTest::newRow("CameraNotFound") << "CameraNotFound" << "permission:1";
    QTest::newRow("other code") << "busy" << "permission:2";
    QTest::newRow("no element") << "missing" << "unsupported";
    QTest::newRow("not a camera error") << "plain" << "generated failure";
}

void TstRecorders::cameraErrors()
{
    QFETCH(QString, code);
    QFETCH(QString, expected);
    GeneratedCaptureSources sources;
    sources.failCameraOpen(code);
    CircleRecorder circle(&sources);
    QCOMPARE(failureOf(circle.openCamera(true, false)), expected);
    QVERIFY(!circle.controller());
    QCOMPARE(circle.controllerVersion(), 0);
    const QStringList events = _prefs->getStringList(DiagEvents::storageKey).value_or(QStringList());
    QCOMPARE(events.size(), 1);
    // An event is stored as one string with its fields separated by NUL characters: the name
    // first, then the code.
    const QStringList fields = events.first().split(QChar(0));
    QCOMPARE(fields.at(0), QStringLiteral("camera.exception"));
    // Only a camera error has a code to record; the other two failures are logged as init_failed.
    const bool cameraError = code != "missing" && code != "plain";
    QCOMPARE(fields.at(1), cameraError ? code : QStringLiteral("init_failed"));

    // A listing that fails maps the same way, and leaves no event.
    _prefs->remove(DiagEvents::storageKey);
    sources.failListing("CameraAccessDenied");
    // The store was emptied just before, so an event found now could only come from this second
    // opening.
    QCOMPARE(failureOf(circle.openCamera(true, false)), QStringLiteral("permission:1"));
    QVERIFY(!_prefs->contains(DiagEvents::storageKey));
}

void TstRecorders::keepRecording_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("kept");
    QTest::newRow("1023") << 1023 << false;
    QTest::newRow("1024") << 1024 << true;
}

// _keepRecording() answers the path of a file of at least 1024 bytes and deletes a shorter one. A
// file that is already gone gives no path either, which the last check covers after the removal.
void TstRecorders::keepRecording()
{
    QFETCH(int, bytes);
    QFETCH(bool, kept);
    const QString path = _dir.filePath("short.mp4");
    writeBytes(path, bytes);
    QCOMPARE(CircleRecorder::_keepRecording(path), kept ? std::optional<QString>(path) : std::nullopt);
    QCOMPARE(QFileInfo::exists(path), kept);
    QFile::remove(path);
    QCOMPARE(CircleRecorder::_keepRecording(path), std::nullopt);
}

void TstRecorders::photos()
{
    GeneratedCaptureSources sources;
    CircleRecorder circle(&sources);
    QCOMPARE(QCoro::waitFor(circle.takePhoto()), std::nullopt); // no camera
    QCoro::waitFor(circle.openCamera(true, true));
    const std::optional<QString> photo = QCoro::waitFor(circle.takePhoto());
    QVERIFY(photo);
    QVERIFY(QFileInfo(*photo).fileName().startsWith("photo-"));
    // A file that cannot be decoded loads as a null image of size 0 x 0, so this also checks that
    // the photo is readable.
    QCOMPARE(QImage(*photo).size(), QSize(640, 480));
    QFile::remove(*photo);
    QCoro::waitFor(circle.startRecording());
    QCOMPARE(QCoro::waitFor(circle.takePhoto()), std::nullopt); // not while recording
    QCoro::waitFor(circle.cancel());
}

// Closing has two steps: the controller is withdrawn at once, but the camera object lives until
// the window has drawn a frame without it, since the scene may still be using its picture.
void TstRecorders::droppedCameraClosedAfterFrame()
{
    GeneratedCaptureSources sources;
    CircleRecorder circle(&sources);
    QQuickWindow window;
    window.resize(64, 64);
    circle.setWindow(&window);
    QCoro::waitFor(circle.openCamera(true, true));
    // QPointer turns null when the camera is deleted, which is how the test sees its end without
    // owning it.
    QPointer<CameraCapture> camera(circle.controller());
    circle.closeCamera();
    QVERIFY(!circle.controller()); // the views stop using it at once
    QCOMPARE(circle.controllerVersion(), 2);
    // Runs deletions that are already pending. Without this, the next check would pass even if
    // closeCamera() had simply called deleteLater().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(camera); // still open until a frame has been drawn without it
    // The window has been hidden until now and so has drawn nothing; showing it brings the frame
    // that lets the camera go.
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!camera, 20000);
}

// The class is declared in a .cpp file, so the moc output has to be included below; without it the
// class's meta-object code would be missing at link time.
TAVO_TEST_MAIN(TstRecorders)
#include "tst_recorders.moc"
