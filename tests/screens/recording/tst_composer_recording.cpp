// The conversation's recording controls over real recorders with generated sources, a manual
// clock and manual timers: taps and holds in both modes, lock and cancel distances, the 700 and
// 800 ms thresholds, the round-video limit, presses refused while busy, leaving the foreground,
// the camera pill, review rows and sending, and the failure rules around them.

#include "media/capture.h"
#include "media/circle_recorder.h"
#include "screens/recording/composer_recording.h"
#include "store/model.h"
#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace tavo;

namespace {

// Expected in the 750 ms row of voiceDurations, where a release comes too early for a review but
// late enough to be told about.
const QString kTooShort = QStringLiteral("запись не успела начаться — удерживайте кнопку");

// Timers that run only when a test fires them. Each timer is an Entry shared by this list and the
// handle given to the recorder, so a dropped timer stays in the list, marked dead, and can still
// be inspected without dangling.
struct ManualTimers {
    struct Entry {
        int ms;
        bool repeat;
        std::function<void()> fire;
        bool alive = true;
    };
    // Owning the handle keeps the timer live: destroying it cancels the timer, which is how the
    // recorder's stops show up in running() and fire().
    struct Handle : RecTimer {
        std::shared_ptr<Entry> entry;
        ~Handle() override { entry->alive = false; }
    };
    QList<std::shared_ptr<Entry>> entries;

    RecTimerFactory factory()
    {
        // The lambda keeps a pointer to this object, so the ManualTimers must stay in place for as
        // long as the factory may be called.
        return [this](int ms, bool repeat, std::function<void()> fire) {
            auto entry = std::make_shared<Entry>(Entry{ms, repeat, std::move(fire)});
            entries.append(entry);
            auto handle = std::make_unique<Handle>();
            handle->entry = entry;
            return handle;
        };
    }
    // Fires the live timer of `ms`; false when none runs.
    bool fire(int ms)
    {
        // Takes the first live match in creation order. The callback may start new timers and so
        // grow the list being walked, which is harmless because the function returns straight
        // after it.
        for (const auto &entry : std::as_const(entries)) {
            if (entry->alive && entry->ms == ms) {
                // A one-shot timer is marked dead before its callback, so a callback that starts
                // another timer of the same length leaves only the new one live. A repeating one,
                // such as the tick, can be fired again and again.
                if (!entry->repeat)
                    entry->alive = false;
                entry->fire();
                return true;
            }
        }
        return false;
    }
    // Tells whether a timer of this length is live without firing it; used to prove that a release
    // or a pause really cancelled one.
    bool running(int ms) const
    {
        return std::any_of(entries.begin(), entries.end(), [ms](const auto &e) { return e->alive && e->ms == ms; });
    }
};

// The screen around the controls.
struct Screen : QObject {
    GeneratedCaptureSources sources{{"front", "back"}};
    // The recorder's whole notion of time, in milliseconds. Only tests move it, so a recording's
    // length is exactly what a test adds, however long the real waiting takes.
    qint64 now = 1000;
    ManualTimers timers;
    bool supported = true;
    bool shown = true;
    QString mode = QStringLiteral("voice");
    std::optional<QString> error;
    std::optional<RecordPermission> permission;
    QList<ReviewSend> sent;
    // When set, runs before a row is stored and may throw to make the send fail.
    std::function<void()> enqueueFault;
    int scrolled = 0;
    int circleScreens = 0;
    // The full-screen recorder's answer, once the test gives one.
    std::optional<std::optional<QVariantMap>> circleResult;
    // Declared last so that it is destroyed first: the callbacks given to it point back into this
    // object and use the members above.
    std::unique_ptr<ComposerRecording> rec;

    Screen()
    {
        ComposerRecording::Env env;
        env.sources = &sources;
        env.clock = [this] { return now; };
        env.timers = timers.factory();
        env.supported = [this] { return supported; };
        env.shown = [this] { return shown; };
        env.setError = [this](const std::optional<QString> &text) { error = text; };
        env.setMissingPermission = [this](std::optional<RecordPermission> p) { permission = p; };
        // A throw from enqueueFault leaves `sent` untouched and reaches whoever awaits the task.
        // The row is taken by value, so the coroutine frame owns it.
        env.enqueue = [this](ReviewSend row) -> QCoro::Task<void> {
            if (enqueueFault)
                enqueueFault();
            sent.append(row);
            co_return;
        };
        // Plays the full-screen recorder: counts the opening, then stays suspended until
        // closeCircleScreen gives an answer. The coroutine reaches the screen through the lambda's
        // capture, so the stored function must outlive the wait.
        env.openCircleScreen = [this](CircleRecorder *) -> QCoro::Task<std::optional<QVariantMap>> {
            ++circleScreens;
            // The name change serves purely as a wake-up signal; the loop looks at the result
            // again after each one, so an unrelated rename would not end the wait.
            while (!circleResult)
                co_await qCoro(this, &QObject::objectNameChanged);
            // Takes the inner answer and empties the outer optional, so a later opening waits for
            // an answer of its own.
            co_return *std::exchange(circleResult, std::nullopt);
        };
        env.scrollDown = [this] { ++scrolled; };
        env.recordMode = [this] { return mode; };
        rec = std::make_unique<ComposerRecording>(env);
    }
    void closeCircleScreen(std::optional<QVariantMap> result)
    {
        // The outer optional becomes set even when `result` is empty, which means "closed with
        // nothing recorded". Assigning std::nullopt here directly would instead mean "no answer
        // yet" and leave the coroutine waiting.
        circleResult = result;
        // Qt emits objectNameChanged only for a name that differs, so each call makes the name one
        // letter longer. The answer is stored beforehand because the woken loop reads it.
        setObjectName(objectName() + "x");
    }
    RecordStage stage() const { return rec->machine().stage(); }
    // Press and hold past 190 ms.
    void hold()
    {
        // The press only arms the hold timer; firing it by hand stands for the 190 ms passing. A
        // failed QVERIFY leaves just this helper, so the calling test still runs on.
        rec->_onRecPointerDown({100, 100});
        QVERIFY(timers.fire(ComposerRecording::holdMs));
    }
    // Waits in real time, since the generated source delivers its levels through the event loop
    // and not by the manual clock. Two levels show that sound is arriving, so tests call this
    // before they move the clock and release.
    void waitForLevels()
    {
        QTRY_VERIFY_WITH_TIMEOUT(rec->_voice()->levels().size() >= 2, 20000);
    }
};

// Counts whole-line matches in the stage history; the cast gives QCOMPARE the same type on both
// sides.
int countLines(const QStringList &history, const QString &line)
{
    return int(std::count(history.begin(), history.end(), line));
}

} // namespace

class TstComposerRecording : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void taps_data();
    void taps();
    void unsupported();
    void lockDistance_data();
    void lockDistance();
    void cancelArmed_data();
    void cancelArmed();
    void voiceDurations_data();
    void voiceDurations();
    void lockedPauseAndArrow();
    void circleLimitOnce();
    void circleScreenResult();
    void pressesWhileBusy();
    void leavingForeground_data();
    void leavingForeground();
    void hidingFullScreenPausesRecorder();
    void callCancels();
    void failedStartClearsPill();
    void photoThroughReview();
    void retake_data();
    void retake();
    void micSwitchWithoutCamera();
    void sendFailures_data();
    void sendFailures();
    void reviewRows_data();
    void reviewRows();
    void disposeDeletesReview();
    void shutterStartsRoundVideo();
    void flipRefusals();

private:
    // Owned by the fixture: made in init() and deleted in cleanup(), so each test and each data
    // row starts with empty preferences.
    MemoryPrefsStore *_prefs = nullptr;
};

void TstComposerRecording::init()
{
    _prefs = new MemoryPrefsStore;
    PrefsStore::setShared(_prefs);
}

void TstComposerRecording::cleanup()
{
    // Unset before the delete so that the shared pointer never refers to a destroyed store.
    PrefsStore::setShared(nullptr);
    delete _prefs;
    // Files left by one row would spoil the next: cancelArmed, for one, expects exactly zero or
    // one voice file in this folder.
    for (const QString &name : QDir(captureDir()).entryList(QDir::Files))
        QFile::remove(captureDir() + "/" + name);
}

void TstComposerRecording::taps_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("voice") << "voice";
    QTest::newRow("circle") << "circle";
}

void TstComposerRecording::taps()
{
    QFETCH(QString, mode);
    Screen screen;
    screen.mode = mode;
    screen.rec->_onRecPointerDown({10, 10});
    QCOMPARE(screen.stage(), RecordStage::pressPending);
    screen.rec->_onRecPointerUp(); // before the 190 ms hold
    QCOMPARE(screen.stage(), RecordStage::idle);
    // The release has to cancel the hold timer too; otherwise it could still start a recording
    // with no finger down.
    QVERIFY(!screen.timers.running(ComposerRecording::holdMs));
    QVERIFY(!screen.rec->hasVoice());
    // In round-video mode a tap opens the camera pill.
    QTRY_COMPARE(screen.rec->cameraReady(), mode == "circle");
    QCOMPARE(screen.rec->cameraPhotoMode(), false);
    QCOMPARE(screen.rec->machine().history().last(), QStringLiteral("pressPending → idle"));
}

void TstComposerRecording::unsupported()
{
    Screen screen;
    screen.supported = false;
    // The hold timer must still be there to fire, so the refusal comes once the hold completes,
    // not on the press.
    screen.hold();
    QCOMPARE(screen.stage(), RecordStage::idle);
    QCOMPARE(screen.error, QStringLiteral("на этой платформе функция пока недоступна"));
    // Ends the refused press, so that the next one starts afresh. A tap in round-video mode then
    // fails with the camera's own text.
    screen.rec->_onRecPointerUp();
    screen.mode = "circle";
    screen.rec->_onRecPointerDown({10, 10});
    screen.rec->_onRecPointerUp();
    QTRY_COMPARE(screen.error, QStringLiteral("на этой платформе камера пока недоступна"));
    QVERIFY(!screen.rec->cameraReady());
}

void TstComposerRecording::lockDistance_data()
{
    QTest::addColumn<double>("up");
    QTest::addColumn<bool>("locked");
    // The lock needs strictly more than 56: a slide of 57 locks, one of exactly 56 does not.
    QTest::newRow("57") << 57.0 << true;
    QTest::newRow("56") << 56.0 << false;
}

void TstComposerRecording::lockDistance()
{
    QFETCH(double, up);
    QFETCH(bool, locked);
    Screen screen;
    screen.hold();
    QCOMPARE(screen.stage(), RecordStage::recordingAudio);
    // Up is negative y. At 56 the drag is still reported as 56; at 57 the lock has taken over and
    // the drag reads 0 again.
    screen.rec->_onRecPointerMove({0, -up}, 400);
    QCOMPARE(screen.rec->recLocked(), locked);
    QCOMPARE(screen.rec->lockDrag(), locked ? 0.0 : up);
    screen.rec->_onRecPointerUp();
    // Released: a locked recording goes on, an unlocked one ends.
    QTRY_COMPARE(screen.stage(), locked ? RecordStage::lockedRecording : RecordStage::idle);
    // Ends the recording that the locked row leaves running before the screen is destroyed; in the
    // other row the stage is already idle.
    QCoro::waitFor(screen.rec->_cancelRecording());
}

void TstComposerRecording::cancelArmed_data()
{
    QTest::addColumn<double>("left");
    QTest::addColumn<bool>("armed");
    // The limit counts as reached: a slide of 77 arms the cancel, 76.9 falls just short.
    QTest::newRow("77 of 400") << 77.0 << true;
    QTest::newRow("76.9 of 400") << 76.9 << false;
}

void TstComposerRecording::cancelArmed()
{
    QFETCH(double, left);
    QFETCH(bool, armed);
    Screen screen;
    screen.hold();
    screen.waitForLevels();
    // Well past the 800 ms a review needs, so an idle ending can only come from the armed cancel
    // and not from a recording that was too short.
    screen.now += 1500;
    screen.rec->_onRecPointerMove({-left, 0}, 400);
    QCOMPARE(screen.rec->cancelArmed(), armed);
    QCOMPARE(screen.rec->hint(), armed ? QStringLiteral("Отпустите — отмена") : screen.rec->hint());
    screen.rec->_onRecPointerMove({0, 0}, 400);
    QVERIFY(!screen.rec->cancelArmed()); // sliding back disarms
    screen.rec->_onRecPointerMove({-left, 0}, 400);
    screen.rec->_onRecPointerUp();
    // Waits for either ending first, so that a wrong one fails at the next line with the stage it
    // reached and not as a timeout.
    QTRY_VERIFY(screen.stage() == RecordStage::idle || screen.stage() == RecordStage::review);
    QCOMPARE(screen.stage(), armed ? RecordStage::idle : RecordStage::review);
    // A cancelled recording must leave no file behind, while one in review keeps its single file.
    QCOMPARE(QDir(captureDir()).entryList({"voice-*"}).size(), armed ? 0 : 1);
}

void TstComposerRecording::voiceDurations_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("error");
    // Three outcomes by length: 650 ends silently, 750 ends with a text, and exactly 800 is
    // already long enough for a review.
    QTest::newRow("650") << 650 << "idle" << "";
    QTest::newRow("750") << 750 << "idle" << kTooShort;
    QTest::newRow("800") << 800 << "review" << "";
}

void TstComposerRecording::voiceDurations()
{
    QFETCH(int, ms);
    QFETCH(QString, stage);
    QFETCH(QString, error);
    Screen screen;
    screen.hold();
    screen.waitForLevels();
    screen.now += ms;
    screen.rec->_onRecPointerUp();
    QTRY_COMPARE(screen.rec->stageName(), stage);
    // An error never set reads as an empty string here, which is what the rows without a text
    // expect.
    QCOMPARE(screen.error.value_or(QString()), error);
    QCOMPARE(screen.rec->recordingKind(), QString());
    QCOMPARE(screen.rec->reviewActive(), stage == "review");
    if (stage == "review") {
        QCOMPARE(screen.rec->reviewKind(), QStringLiteral("voice"));
        QCOMPARE(screen.rec->reviewDurationMs(), qint64(ms));
        QVERIFY(screen.rec->reviewRecording());
    }
}

void TstComposerRecording::lockedPauseAndArrow()
{
    Screen screen;
    screen.hold();
    // Sliding up 60 passes the lock distance of 56, so the release on the next line does not end
    // the recording.
    screen.rec->_onRecPointerMove({0, -60}, 400);
    screen.rec->_onRecPointerUp();
    QCOMPARE(screen.stage(), RecordStage::lockedRecording);
    screen.waitForLevels();
    screen.now += 2000;
    // The shown seconds move only on a tick: the clock is 2000 ms further, and firing the timer
    // turns that into 2.
    QVERIFY(screen.timers.fire(ComposerRecording::tickMs));
    QCOMPARE(screen.rec->recSeconds(), 2);
    QCoro::waitFor(screen.rec->_toggleRecPause());
    QCOMPARE(screen.stage(), RecordStage::paused);
    QVERIFY(!screen.timers.running(ComposerRecording::tickMs));
    // Time spent paused must not count: 2000 ms before the pause and 2000 after it give the 4000
    // checked below, not 9000.
    screen.now += 5000;
    QCoro::waitFor(screen.rec->_toggleRecPause());
    QCOMPARE(screen.stage(), RecordStage::lockedRecording);
    screen.now += 2000;
    QCoro::waitFor(screen.rec->_endRecording(false)); // the send arrow
    QCOMPARE(screen.stage(), RecordStage::review);
    QCOMPARE(screen.rec->reviewDurationMs(), 4000);
    QCoro::waitFor(screen.rec->_sendReview());
    QCOMPARE(screen.stage(), RecordStage::idle);
    QCOMPARE(screen.sent.size(), 1);
    QCOMPARE(screen.sent.first().durationMs, 4000);
    QCOMPARE(screen.scrolled, 1);
    // A second tap on send does nothing.
    QCoro::waitFor(screen.rec->_sendReview());
    QCOMPARE(screen.sent.size(), 1);
}

void TstComposerRecording::circleLimitOnce()
{
    Screen screen;
    screen.mode = "circle";
    screen.hold();
    QCOMPARE(screen.stage(), RecordStage::recordingVideo);
    QCOMPARE(screen.circleScreens, 1);
    // Exactly one minute is enough to reach the limit; it is noticed on the next tick, and the
    // pause follows through the event loop.
    screen.now += 60000;
    QVERIFY(screen.timers.fire(ComposerRecording::tickMs));
    QTRY_COMPARE(screen.stage(), RecordStage::paused);
    QVERIFY(screen.rec->limitReached());
    QCOMPARE(screen.rec->hint(), QStringLiteral("Достигнут предел 1:00"));
    QCoro::waitFor(screen.rec->_toggleRecPause()); // the full-screen recorder's continue is not offered; forced here
    screen.now += 5000;
    // The result is ignored on purpose, as a live tick is not required here. What matters is the
    // history: at 65 seconds the limit must not pause the recording a second time, so the line
    // appears once.
    screen.timers.fire(ComposerRecording::tickMs);
    QCOMPARE(countLines(screen.rec->machine().history(), "lockedRecording → paused"), 1);
    // Closing without a result drops the recording: the stage returns to idle and the camera
    // controller is released.
    screen.closeCircleScreen(std::nullopt);
    QTRY_COMPARE(screen.stage(), RecordStage::idle);
    QVERIFY(!screen.rec->_circle()->controller());
}

void TstComposerRecording::circleScreenResult()
{
    Screen screen;
    screen.mode = "circle";
    screen.hold();
    screen.rec->_onRecPointerUp(); // the full-screen recorder owns it now
    QCOMPARE(screen.stage(), RecordStage::recordingVideo);
    // The manual clock has not moved since the press, so the 5400 in the review can only have come
    // from this map.
    screen.closeCircleScreen(QVariantMap{{"path", captureDir() + "/circle-1.mp4"}, {"durationMs", 5400}});
    QTRY_COMPARE(screen.stage(), RecordStage::review);
    QCOMPARE(screen.rec->reviewKind(), QStringLiteral("circle"));
    QCOMPARE(screen.rec->reviewDurationMs(), 5400);
    QCOMPARE(screen.rec->recordingKind(), QString());
    QVERIFY(!screen.rec->circleScreenOpen());
}

void TstComposerRecording::pressesWhileBusy()
{
    Screen screen;
    screen.hold();
    screen.waitForLevels();
    screen.now += 900;
    screen.rec->_onRecPointerUp();
    // While the file is being finished.
    QCOMPARE(screen.stage(), RecordStage::finalizing);
    screen.rec->_onRecPointerDown({1, 1});
    QCOMPARE(screen.stage(), RecordStage::finalizing);
    QVERIFY(!screen.rec->pointerDown());
    QTRY_COMPARE(screen.stage(), RecordStage::review);
    // A refused press must not touch the machine at all, so the generation is compared as well as
    // the stage.
    const int generation = screen.rec->machine().generation();
    screen.rec->_onRecPointerDown({1, 1});
    QCOMPARE(screen.stage(), RecordStage::review);
    QCOMPARE(screen.rec->machine().generation(), generation);
    QVERIFY(!screen.rec->pointerDown());
    screen.rec->_startRecordingFromCamera();
    QCOMPARE(screen.stage(), RecordStage::review);
    // During upload too.
    QVERIFY(screen.rec->_machine().advance(RecordStage::uploading));
    screen.rec->_onRecPointerDown({1, 1});
    QCOMPARE(screen.stage(), RecordStage::uploading);
}

void TstComposerRecording::leavingForeground_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("held") << false;
    QTest::newRow("locked") << true;
}

void TstComposerRecording::leavingForeground()
{
    QFETCH(bool, locked);
    Screen screen;
    screen.hold();
    if (locked)
        screen.rec->_onRecPointerMove({0, -60}, 400);
    screen.rec->leaveForeground();
    // A held recording is cancelled and its file removed, since the finger's release can no longer
    // be relied on to end it; a locked one is paused and kept. Neither shows an error.
    QTRY_COMPARE(screen.stage(), locked ? RecordStage::paused : RecordStage::idle);
    QCOMPARE(screen.error, std::nullopt);
    if (!locked)
        QCOMPARE(QDir(captureDir()).entryList({"voice-*"}).size(), 0);
}

void TstComposerRecording::hidingFullScreenPausesRecorder()
{
    Screen screen;
    screen.mode = "circle";
    screen.hold();
    QVERIFY(screen.rec->circleScreenOpen());
    screen.rec->leaveForeground();
    // The pause reaches the recorder itself while the stage stays at recordingVideo, so code that
    // needs to know about this pause must ask the recorder and not the stage.
    QTRY_VERIFY(screen.rec->_circle()->isPaused());
    QCOMPARE(screen.stage(), RecordStage::recordingVideo); // the screen's own stage is the full-screen recorder's
    screen.closeCircleScreen(std::nullopt);
    QTRY_COMPARE(screen.stage(), RecordStage::idle);
}

void TstComposerRecording::callCancels()
{
    Screen screen;
    screen.hold();
    screen.rec->callStarted();
    QTRY_COMPARE(screen.stage(), RecordStage::idle);
    QCOMPARE(screen.error, QStringLiteral("запись отменена: идёт звонок"));
    screen.mode = "circle";
    // With no recording under way, a call closes the open camera pill instead and gives a
    // different text.
    QCoro::waitFor(screen.rec->_openCameraReady(false));
    QVERIFY(screen.rec->cameraReady());
    screen.rec->callStarted();
    QTRY_VERIFY(!screen.rec->cameraReady());
    QCOMPARE(screen.error, QStringLiteral("камера закрыта: идёт звонок"));
}

void TstComposerRecording::failedStartClearsPill()
{
    Screen screen;
    // A denied microphone is reported as a missing permission, while the "missing" failure further
    // down gives the unsupported-platform text. Both must return the kind, seconds and level to
    // their resting values.
    screen.sources.failMicrophone("AudioAccessDenied");
    screen.hold();
    QCOMPARE(screen.stage(), RecordStage::idle);
    QCOMPARE(screen.permission, std::optional<RecordPermission>(RecordPermission::microphone));
    QCOMPARE(screen.rec->recordingKind(), QString());
    screen.rec->_onRecPointerUp();
    screen.sources.failMicrophone("missing");
    screen.hold();
    QCOMPARE(screen.error, QStringLiteral("на этой платформе функция пока недоступна"));
    QCOMPARE(screen.rec->recordingKind(), QString());
    QCOMPARE(screen.rec->recSeconds(), 0);
    QCOMPARE(screen.rec->recLevel(), 0.0);
}

void TstComposerRecording::photoThroughReview()
{
    Screen screen;
    QCoro::waitFor(screen.rec->_openCameraReady(true));
    QVERIFY(screen.rec->cameraReady());
    QVERIFY(screen.rec->cameraPhotoMode());
    QCoro::waitFor(screen.rec->_openCameraReady(false)); // open again: only the mode changes
    QVERIFY(!screen.rec->cameraPhotoMode());
    screen.rec->setCameraPhotoMode(true);
    QCoro::waitFor(screen.rec->_takePhoto());
    // Taking the photo closes the pill and frees the camera at once; the review needs only the
    // file.
    QVERIFY(!screen.rec->cameraReady());
    QVERIFY(!screen.rec->_circle()->controller());
    QCOMPARE(screen.stage(), RecordStage::review);
    QCOMPARE(screen.rec->reviewKind(), QStringLiteral("photo"));
    QCOMPARE(screen.rec->reviewDurationMs(), 0);
    QCoro::waitFor(screen.rec->_sendReview());
    QCOMPARE(screen.sent.size(), 1);
    QCOMPARE(screen.sent.first().mime, QStringLiteral("image/jpeg"));
    QCOMPARE(screen.stage(), RecordStage::idle);
}

void TstComposerRecording::retake_data()
{
    QTest::addColumn<bool>("photo");
    QTest::newRow("after a voice message") << false;
    QTest::newRow("after a photo") << true;
}

void TstComposerRecording::retake()
{
    QFETCH(bool, photo);
    Screen screen;
    if (photo) {
        QCoro::waitFor(screen.rec->_openCameraReady(true));
        QCoro::waitFor(screen.rec->_takePhoto());
    } else {
        screen.hold();
        screen.waitForLevels();
        screen.now += 900;
        screen.rec->_onRecPointerUp();
        QTRY_COMPARE(screen.stage(), RecordStage::review);
    }
    // Read before the retake, which ends the review and deletes this file.
    const QString path = screen.rec->reviewPath();
    QVERIFY(QFileInfo::exists(path));
    QCoro::waitFor(screen.rec->_retakeReview());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(screen.stage(), RecordStage::idle);
    QVERIFY(screen.rec->cameraReady());
    // The reopened camera follows what was reviewed: photo mode after a photo, round-video mode
    // after a voice message.
    QCOMPARE(screen.rec->cameraPhotoMode(), photo);
}

void TstComposerRecording::micSwitchWithoutCamera()
{
    Screen screen;
    QCoro::waitFor(screen.rec->_openCameraReady(false));
    QCoro::waitFor(screen.rec->_toggleCameraMic());
    QVERIFY(screen.rec->cameraMicMuted());
    QVERIFY(screen.rec->cameraReady());
    // With the cameras gone, the next toggle closes the pill and leaves the switch as it was,
    // without an error text.
    screen.sources.setCameras({});
    QCoro::waitFor(screen.rec->_toggleCameraMic());
    QVERIFY(screen.rec->cameraMicMuted()); // unchanged
    QVERIFY(!screen.rec->cameraReady());   // no shutter without a camera
    QCOMPARE(screen.error, std::nullopt);
}

void TstComposerRecording::sendFailures_data()
{
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("too large") << true;
    QTest::newRow("disk full") << false;
}

void TstComposerRecording::sendFailures()
{
    QFETCH(bool, tooLarge);
    Screen screen;
    QCoro::waitFor(screen.rec->_openCameraReady(true));
    QCoro::waitFor(screen.rec->_takePhoto());
    const QString path = screen.rec->reviewPath();
    // Both faults leave through the awaited enqueue. A file over the limit ends the review, while
    // any other TavoError keeps it, with the same path, for another try.
    screen.enqueueFault = [tooLarge] {
        if (tooLarge)
            throw AttachmentTooLargeError(kAttachmentLimitBytes + 1);
        throw TavoError(QStringLiteral("нет места на диске"));
    };
    QCoro::waitFor(screen.rec->_sendReview());
    QVERIFY(screen.error);
    QVERIFY(!screen.rec->uploading());
    QCOMPARE(screen.stage(), tooLarge ? RecordStage::idle : RecordStage::review);
    QCOMPARE(screen.rec->reviewActive(), !tooLarge);
    if (!tooLarge) {
        QCOMPARE(screen.rec->reviewPath(), path);
        QCOMPARE(*screen.error, QStringLiteral("нет места на диске"));
        // Lifts the fault, so the second send of the same review goes through and exactly one row
        // is stored.
        screen.enqueueFault = nullptr;
        QCoro::waitFor(screen.rec->_sendReview());
        QCOMPARE(screen.sent.size(), 1);
        QCOMPARE(screen.stage(), RecordStage::idle);
    }
}

void TstComposerRecording::reviewRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("messageKind");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("side");
    QTest::addColumn<qint64>("duration");
    // Number of waveform bars expected; the test passes three levels for voice and none for the
    // other kinds.
    QTest::addColumn<int>("bars");
    QTest::newRow("voice") << "voice" << 4 << "audio/mp4" << "voice.m4a" << 0 << qint64(61000) << 3;
    QTest::newRow("photo") << "photo" << 2 << "image/jpeg" << "photo.jpg" << 0 << qint64(0) << 0;
    // One `side` is checked against both width and height, so a round video must be a 480 square;
    // the other kinds leave both at 0.
    QTest::newRow("circle") << "circle" << 7 << "video/mp4" << "circle.mp4" << 480 << qint64(61000) << 0;
}

void TstComposerRecording::reviewRows()
{
    QFETCH(QString, kind);
    QFETCH(int, messageKind);
    QFETCH(QString, mime);
    QFETCH(QString, name);
    QFETCH(int, side);
    QFETCH(qint64, duration);
    QFETCH(int, bars);
    const ReviewSend row = ComposerRecording::reviewRow(kind, "/f", kind == "photo" ? 0 : 61000,
                                                        kind == "voice" ? QList<int>{1, 2, 3} : QList<int>{});
    QCOMPARE(row.kind, messageKind);
    QCOMPARE(row.mime, mime);
    QCOMPARE(row.name, name);
    QCOMPARE(row.width, side);
    QCOMPARE(row.height, side);
    QCOMPARE(row.durationMs, duration);
    QCOMPARE(row.waveform.size(), bars);
}

void TstComposerRecording::disposeDeletesReview()
{
    Screen screen;
    QCoro::waitFor(screen.rec->_openCameraReady(true));
    QCoro::waitFor(screen.rec->_takePhoto());
    const QString path = screen.rec->reviewPath();
    QVERIFY(QFileInfo::exists(path));
    // Destroying the controls with an unsent review must delete its file right away: the check
    // follows with no event loop in between.
    screen.rec.reset();
    QVERIFY(!QFileInfo::exists(path));
}

void TstComposerRecording::shutterStartsRoundVideo()
{
    Screen screen;
    screen.mode = "circle";
    QCoro::waitFor(screen.rec->_openCameraReady(false));
    screen.rec->_startRecordingFromCamera();
    QTRY_COMPARE(screen.stage(), RecordStage::recordingVideo);
    QVERIFY(!screen.rec->cameraReady()); // the pill gave its camera to the recording
    QCOMPARE(screen.circleScreens, 1);
    // Still one camera made in all: the recording took over the pill's camera and did not open a
    // second one.
    QCOMPARE(screen.sources.camerasMade(), 1);
    // A second shutter while it records does nothing.
    screen.rec->_startRecordingFromCamera();
    QCOMPARE(screen.circleScreens, 1);
    screen.closeCircleScreen(std::nullopt);
    QTRY_COMPARE(screen.stage(), RecordStage::idle);
}

void TstComposerRecording::flipRefusals()
{
    Screen screen;
    // With a single camera there is nothing to flip to, so the attempt gives a text.
    screen.sources.setCameras({"front"});
    QCoro::waitFor(screen.rec->_openCameraReady(false));
    QCoro::waitFor(screen.rec->_flipCamera());
    QCOMPARE(screen.error, QStringLiteral("камеру сменить не удалось"));
    // Lets go of the pill before the camera list changes and a hold starts a recording.
    QCoro::waitFor(screen.rec->_closeCameraReady());
    screen.sources.setCameras({"front", "back"});
    screen.mode = "circle";
    screen.hold();
    QCOMPARE(screen.stage(), RecordStage::recordingVideo);
    QCoro::waitFor(screen.rec->_flipCamera()); // not while it runs unpaused
    QCOMPARE(screen.error, QStringLiteral("сменить камеру можно на паузе"));
    // Locks first, so that the pause is taken from the locked stage.
    screen.rec->_lockRecording();
    QCoro::waitFor(screen.rec->_toggleRecPause());
    // Clears the refusal text from above, so that the check after the flip sees only what the flip
    // itself reports.
    screen.error.reset();
    QCoro::waitFor(screen.rec->_flipCamera());
    QCOMPARE(screen.error, std::nullopt);
    // The recording began on the front camera, so a flip that worked leaves the back one in use.
    QVERIFY(!screen.rec->_circle()->front());
    screen.closeCircleScreen(std::nullopt);
    QTRY_COMPARE(screen.stage(), RecordStage::idle);
}

TAVO_TEST_MAIN(TstComposerRecording)
#include "tst_composer_recording.moc"
