// The conversation screen's side of recording over a real session and generated sources (no
// device): the window hidden or minimised cancels a held recording and pauses a locked one,
// while another window taking the focus does neither; the camera pill closes on the same rule;
// the call hooks cancel a recording and close the camera and leave a review alone; the composer
// row follows the stages (send arrow while locked, the pill, the review bar); the full-screen
// recorder's answer enters review, and with no view to show it the round video is cancelled.

#include "media/capture_source.h"
#include "media/circle_recorder.h"
#include "media/voice_recorder.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/composer_controller.h"
#include "screens/recording/composer_recording.h"
#include "session/session.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace tavo;
using namespace world_test;

namespace {

// A conversation screen in a shown window, over a signed-in session's group.
struct Room {
    World world;
    Client *anna = nullptr;
    QQuickWindow window;
    std::unique_ptr<ChatScreenController> screen;
    ComposerController composer;

    Room()
    {
        anna = &world.signIn(QStringLiteral("anna"));
        const qint64 chat = ts::createGroupChat(world.server, anna->id, QStringLiteral("Дача"), {});
        QTRY_VERIFY(anna->session->chatOf(chat).has_value());
        window.resize(400, 300);
        window.show();
        screen = std::make_unique<ChatScreenController>();
        screen->setChatId(chat);
        screen->setSession(anna->session.get());
        screen->setWindow(&window);
        screen->componentComplete();
        composer.setScreen(screen.get());
    }
    ComposerRecording *rec() const { return screen->recording(); }
    QString stage() const { return rec()->stageName(); }
    // Held past the hold time until the recorder runs.
    bool hold()
    {
        rec()->_onRecPointerDown({10, 10});
        return tavo::test::waitUntil([&] { return stage().startsWith(QLatin1String("recording")); }, 10000);
    }
    bool lock()
    {
        rec()->_onRecPointerMove({0, -57}, 400);
        return rec()->recLocked();
    }
};

} // namespace

class TestChatScreenRecording : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void foreground_data();
    void foreground();
    void cameraPillOnForeground_data();
    void cameraPillOnForeground();
    void callHooks();
    void callHooksLeaveReview();
    void composerRow();
    void circleScreenAnswer_data();
    void circleScreenAnswer();

private:
    std::shared_ptr<GeneratedCaptureSources> _sources;
};

void TestChatScreenRecording::initTestCase()
{
    _sources = std::make_shared<GeneratedCaptureSources>(QStringList{QStringLiteral("front"), QStringLiteral("back")});
    setCaptureSources(_sources);
    QVERIFY(VoiceRecorder::isSupported());
}

void TestChatScreenRecording::cleanupTestCase()
{
    setCaptureSources(nullptr);
}

void TestChatScreenRecording::cleanup()
{
    for (const QString &name : QDir(captureDir()).entryList(QDir::Files))
        QFile::remove(captureDir() + QLatin1Char('/') + name);
}

void TestChatScreenRecording::foreground_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("stage");
    QTest::newRow("held, hidden") << false << "hide" << "idle";
    QTest::newRow("held, minimised") << false << "minimise" << "idle";
    QTest::newRow("held, focus elsewhere") << false << "focus" << "recordingAudio";
    QTest::newRow("locked, hidden") << true << "hide" << "paused";
    QTest::newRow("locked, minimised") << true << "minimise" << "paused";
    QTest::newRow("locked, focus elsewhere") << true << "focus" << "lockedRecording";
}

void TestChatScreenRecording::foreground()
{
    QFETCH(bool, locked);
    QFETCH(QString, event);
    QFETCH(QString, stage);
    Room room;
    QVERIFY(room.hold());
    if (locked)
        QVERIFY(room.lock());
    if (event == QLatin1String("hide"))
        room.window.hide();
    else if (event == QLatin1String("minimise"))
        room.window.showMinimized();
    else
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QTRY_COMPARE(room.stage(), stage);
    QCOMPARE(room.screen->recordingActive(), stage != QLatin1String("idle"));
    // Shown again, nothing more happens.
    room.window.showNormal();
    QTest::qWait(50);
    QCOMPARE(room.stage(), stage);
    QCoro::waitFor(room.rec()->_cancelRecording());
}

void TestChatScreenRecording::cameraPillOnForeground_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("open");
    QTest::newRow("hidden") << "hide" << false;
    QTest::newRow("focus elsewhere") << "focus" << true;
}

void TestChatScreenRecording::cameraPillOnForeground()
{
    QFETCH(QString, event);
    QFETCH(bool, open);
    Room room;
    room.screen->setRecordMode(QStringLiteral("circle"));
    room.rec()->_onRecPointerDown({10, 10});
    room.rec()->_onRecPointerUp(); // a tap in round-video mode opens the camera
    QTRY_VERIFY(room.screen->cameraReady());
    QCOMPARE(room.composer.middle(), QStringLiteral("camera"));
    QCOMPARE(room.composer.rightButton(), QString());
    if (event == QLatin1String("hide"))
        room.window.hide();
    else
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QTRY_COMPARE(room.screen->cameraReady(), open);
    QCOMPARE(bool(room.rec()->_circle()->controller()), open);
}

// What the call listener calls: a running recording is cancelled, the camera pill closed.
void TestChatScreenRecording::callHooks()
{
    Room room;
    QVERIFY(room.hold());
    QCoro::waitFor(room.screen->_cancelRecording());
    QCOMPARE(room.stage(), QStringLiteral("idle"));
    QCOMPARE(room.screen->recordingKind(), QString());
    room.screen->setRecordMode(QStringLiteral("circle"));
    room.rec()->_onRecPointerDown({10, 10});
    room.rec()->_onRecPointerUp();
    QTRY_VERIFY(room.screen->cameraReady());
    QCoro::waitFor(room.screen->_closeCameraReady());
    QVERIFY(!room.screen->cameraReady());
    QVERIFY(!room.rec()->_circle()->controller());
}

// A review is no recording: the call hooks leave it for the user to send or discard.
void TestChatScreenRecording::callHooksLeaveReview()
{
    Room room;
    QVERIFY(room.hold());
    QVERIFY(room.lock());
    QTRY_VERIFY(room.rec()->_voice()->elapsedMs() > 900);
    room.rec()->endRecording(false);
    QTRY_VERIFY(room.screen->reviewActive());
    QCoro::waitFor(room.screen->_cancelRecording());
    QCoro::waitFor(room.screen->_closeCameraReady());
    QVERIFY(room.screen->reviewActive());
    QCOMPARE(room.stage(), QStringLiteral("review"));
}

// The row through one voice message: the pill while held, the send arrow once locked (paused
// too), the review bar with nothing on the right, the input again after discarding.
void TestChatScreenRecording::composerRow()
{
    Room room;
    QCOMPARE(room.composer.rightButton(), QStringLiteral("record"));
    QVERIFY(room.hold());
    QCOMPARE(room.composer.middle(), QStringLiteral("recording"));
    QCOMPARE(room.composer.rightButton(), QStringLiteral("record"));
    QVERIFY(!room.composer.modeSwitchShown());
    QVERIFY(!room.composer.emojiEnabled());
    QVERIFY(!room.composer.attachEnabled());
    QVERIFY(room.lock());
    QCOMPARE(room.composer.rightButton(), QStringLiteral("arrow"));
    room.rec()->toggleRecPause();
    QTRY_COMPARE(room.stage(), QStringLiteral("paused"));
    QCOMPARE(room.composer.rightButton(), QStringLiteral("arrow"));
    room.rec()->toggleRecPause();
    QTRY_COMPARE(room.stage(), QStringLiteral("lockedRecording"));
    QTRY_VERIFY(room.rec()->_voice()->elapsedMs() > 900);
    room.rec()->endRecording(false);
    QTRY_COMPARE(room.composer.middle(), QStringLiteral("review"));
    QCOMPARE(room.composer.rightButton(), QString());
    QVERIFY(!room.composer.modeSwitchShown());
    const QString path = room.rec()->reviewPath();
    QVERIFY(QFileInfo::exists(path));
    room.rec()->discardReview();
    QTRY_COMPARE(room.composer.middle(), QStringLiteral("input"));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(room.composer.rightButton(), QStringLiteral("record"));
}

void TestChatScreenRecording::circleScreenAnswer_data()
{
    QTest::addColumn<bool>("view");     // a view shows the full-screen recorder
    QTest::addColumn<bool>("answers");  // it answers with the file
    QTest::newRow("sent") << true << true;
    QTest::newRow("closed by back") << true << false;
    QTest::newRow("no view") << false << false;
}

void TestChatScreenRecording::circleScreenAnswer()
{
    QFETCH(bool, view);
    QFETCH(bool, answers);
    Room room;
    room.screen->setRecordMode(QStringLiteral("circle"));
    std::unique_ptr<QSignalSpy> requests;
    if (view)
        requests = std::make_unique<QSignalSpy>(room.screen.get(), &ChatScreenController::circleScreenRequested);
    room.rec()->_onRecPointerDown({10, 10});
    if (!view) {
        QTRY_COMPARE(room.stage(), QStringLiteral("idle"));
        QCOMPARE(room.screen->recordingKind(), QString());
        return;
    }
    QTRY_COMPARE(requests->count(), 1);
    auto *recorder = qobject_cast<CircleRecorder *>(requests->first().first().value<QObject *>());
    QCOMPARE(recorder, room.rec()->_circle());
    QVERIFY(room.rec()->circleScreenOpen());
    room.rec()->_onRecPointerUp(); // the finger leaves the button: the full-screen recorder has it
    QCOMPARE(room.stage(), QStringLiteral("recordingVideo"));
    if (!answers) {
        room.screen->circleScreenClosed(QVariant());
        QTRY_COMPARE(room.stage(), QStringLiteral("idle"));
        QVERIFY(!room.rec()->circleScreenOpen());
        return;
    }
    QTRY_VERIFY(recorder->framesRecorded() > 10);
    const qint64 duration = recorder->elapsedMs();
    const std::optional<QString> path = QCoro::waitFor(recorder->stop());
    QVERIFY(path);
    room.screen->circleScreenClosed(QVariantMap{{QStringLiteral("path"), *path}, {QStringLiteral("durationMs"), duration}});
    QTRY_VERIFY(room.screen->reviewActive());
    QCOMPARE(room.rec()->reviewKind(), QStringLiteral("circle"));
    QCOMPARE(room.rec()->reviewPath(), *path);
    QCOMPARE(room.rec()->reviewDurationMs(), std::max<qint64>(duration, 1));
    QCOMPARE(room.screen->recordingKind(), QString());
}

TAVO_TEST_MAIN(TestChatScreenRecording)
#include "tst_chat_screen_recording.moc"
