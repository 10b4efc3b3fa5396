// Recording in the program's real window (support/flow_harness.h) with generated sources in
// place of the microphone and the cameras, against the stateful test server and its media
// storage: a voice message held, locked, paused, continued, ended by the arrow, reviewed and
// sent; a round video held into the full-screen recorder, sent from there, reviewed and sent.
// The other client gets "audio/mp4" "voice.m4a" with its bars and "video/mp4" "circle.mp4"
// 480 × 480; the sent voice message's bars read on the own bubble, light and dark. A short tap in round-video mode opens the camera pill: its lens switch, its "Фото"
// segment and its shutter take a photo from the generated camera, which is reviewed and sent, and
// the other client gets "image/jpeg" "photo.jpg". A round video whose stop fails closes the
// full-screen recorder and tells why in the conversation's snack bar, not on its error line; the
// bar stands at the page's foot and leaves the attach button beside it in reach. A microphone
// refused to the recorder shows the permission banner, which "Скрыть" puts away, and "Настройки"
// once the desktop's shell has answered its ask for the program's settings.
//
// TAVO_FLOW_SHOTS=<folder> saves the recording pill, the full-screen recorder, the camera pill, the
// review bar and the sent voice message.

#include "app/tavo_app.h"
#include "media/capture_source.h"
#include "media/circle_recorder.h"
#include "media/voice_recorder.h"
#include "media_storage.h"
#include "native/background_bridge.h"
#include "screens/conversation/chat_screen.h"
#include "screens/recording/composer_recording.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kRecordingPassword = QStringLiteral("Right-pass-123");

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A tap whose press and release reach the window with nothing run in between, so that no hold
// timer can fire: a short tap however busy the machine is.
void tapAtOnce(QQuickWindow *window, QPoint at)
{
    const QPointF global = window->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
}

// A round-video recorder whose stop fails, where the real one answers nothing at worst.
// The desktop's shell as the permission banner meets it: records what it is asked and holds its
// answer to "openAppSettings" until the test gives it.
class SettingsShell : public QObject, public NativeShell {
    Q_OBJECT

public:
    QStringList asked;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap) override
    {
        asked.append(method);
        if (method == QLatin1String("openAppSettings")) {
            co_await qCoro(this, &SettingsShell::answered);
            co_return true;
        }
        co_return QVariant();
    }

Q_SIGNALS:
    void answered();
};

class StopFailingRecorder : public CircleRecorder {
public:
    using CircleRecorder::CircleRecorder;
    int stops = 0;

    QCoro::Task<std::optional<QString>> stop() override
    {
        ++stops;
        throw TavoError(QStringLiteral("кодировщик не ответил"));
        co_return std::nullopt;
    }
};

} // namespace

class TestFlowRecording : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    // The server's media storage; it outlives the window, which may still ask it for a file as
    // it quits.
    std::unique_ptr<ts::MediaStorage> storage;
    qint64 ann = 0;
    qint64 bob = 0;

    // The chat screen's recording controller; kept once found, as the full-screen recorder hides
    // the chat screen (hidden items are not found).
    ComposerRecording *recording()
    {
        QQuickItem *page = flow->find(QStringLiteral("chatScreen"));
        auto *screen = page ? page->property("controller").value<ChatScreenController *>() : nullptr;
        if (screen)
            _recording = screen->recording();
        return _recording;
    }
    QPointer<ComposerRecording> _recording;
    QString stage()
    {
        ComposerRecording *rec = recording();
        return rec ? rec->stageName() : QString();
    }
    // Ann in Bob's club with its conversation open, the composer in round-video mode.
    bool openClubInCircleMode(qint64 &chat, std::unique_ptr<FlowHarness::OtherClient> &other)
    {
        chat = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        other = flow->otherClient(bob, QStringLiteral("bob"));
        return other && flow->launch() && flow->signInTo(QStringLiteral("ann"), kRecordingPassword, QStringLiteral("chatListScreen"))
            && flow->openChatRow(chat) && flow->click(QStringLiteral("modeSwitch"))
            && flow->waitFor([&] {
                   auto *page = flow->find(QStringLiteral("chatScreen"));
                   auto *screen = page ? page->property("controller").value<ChatScreenController *>() : nullptr;
                   return screen && screen->property("recordMode").toString() == QStringLiteral("circle");
               })
            && recording() && flow->waitIdle();
    }
    // The last message the other client has of the chat with an attachment named `name`.
    std::optional<ChatEntry> received(FlowHarness::OtherClient &other, qint64 chat, const QString &name)
    {
        for (const ChatEntry &entry : other.session->messagesOf(chat))
            if (entry.attachment && QString::fromStdString(entry.attachment->name()) == name && entry.seq)
                return entry;
        return std::nullopt;
    }
    // The same, once the other client has it (within 20 s).
    std::optional<ChatEntry> waitReceived(FlowHarness::OtherClient &other, qint64 chat, const QString &name)
    {
        flow->waitFor([&] { return received(other, chat, name).has_value(); }, 20000);
        return received(other, chat, name);
    }

private Q_SLOTS:
    void init()
    {
        setCaptureSources(std::make_shared<GeneratedCaptureSources>(QStringList{QStringLiteral("front"), QStringLiteral("back")}));
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kRecordingPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kRecordingPassword);
    }
    void cleanup()
    {
        flow.reset();
        storage.reset();
        setCaptureSources(nullptr);
        for (const QString &name : QDir(captureDir()).entryList(QDir::Files))
            QFile::remove(captureDir() + QLatin1Char('/') + name);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void voiceAndRoundVideo()
    {
        storage = std::make_unique<ts::MediaStorage>(flow->server());
        const qint64 chat = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kRecordingPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(chat));
        QQuickWindow *window = flow->window();

        // Voice: held past the hold time, then up to lock, then released.
        QQuickItem *button = flow->waitFind(QStringLiteral("recordButton"));
        QVERIFY(button);
        const QPoint at = centreOf(button);
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QVERIFY(flow->waitFor([&] { return stage() == QStringLiteral("recordingAudio"); }));
        QVERIFY(flow->waitFind(QStringLiteral("recordPill")));
        QCOMPARE(flow->text(QStringLiteral("pillHint")), QStringLiteral("Свайп вверх — зафиксировать"));
        QTest::mouseMove(window, at - QPoint(0, 30));
        QTest::mouseMove(window, at - QPoint(0, 70));
        QVERIFY(flow->waitFor([&] { return stage() == QStringLiteral("lockedRecording"); }));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at - QPoint(0, 70));
        QCOMPARE(stage(), QStringLiteral("lockedRecording"));
        QCOMPARE(flow->text(QStringLiteral("pillHint")), QStringLiteral("Зафиксировано: стрелка — отправить"));
        QVERIFY(flow->waitFind(QStringLiteral("recordArrow")));
        QVERIFY(flow->waitFor([&] { return recording()->_voice()->levels().size() >= 3; }));
        flow->shot(QStringLiteral("recording-pill"));

        // Pause and continue from the pill.
        QVERIFY(flow->click(QStringLiteral("pillPause")));
        QVERIFY(flow->waitFor([&] { return stage() == QStringLiteral("paused"); }));
        QCOMPARE(flow->text(QStringLiteral("pillHint")), QStringLiteral("Пауза — продолжайте или отмените"));
        QVERIFY(flow->click(QStringLiteral("pillPause")));
        QVERIFY(flow->waitFor([&] { return stage() == QStringLiteral("lockedRecording"); }));
        QVERIFY(flow->waitFor([&] { return recording()->_voice()->elapsedMs() > 1200; }));

        // The arrow: review, then send.
        QVERIFY(flow->click(QStringLiteral("recordArrow")));
        QVERIFY(flow->waitFind(QStringLiteral("reviewBar")));
        QVERIFY(flow->waitFind(QStringLiteral("voiceReviewPlayer")));
        QVERIFY(flow->text(QStringLiteral("voiceReviewTitle")).startsWith(QStringLiteral("Голосовое · 00:0")));
        flow->shot(QStringLiteral("review-voice"));
        QVERIFY(flow->click(QStringLiteral("reviewSend")));
        QVERIFY(flow->waitFind(QStringLiteral("composerInput")));
        const std::optional<ChatEntry> voice = waitReceived(*other, chat, QStringLiteral("voice.m4a"));
        QVERIFY(voice);
        QCOMPARE(voice->kind, v1::MESSAGE_KIND_AUDIO);
        QCOMPARE(QString::fromStdString(voice->attachment->mime()), QStringLiteral("audio/mp4"));
        QVERIFY(voice->attachment->duration_ms() > 1000);
        QVERIFY(voice->attachment->waveform_size() > 0);

        // The sent message's bars lie on the own bubble: they read on it in either theme.
        QQuickItem *ownVoice = nullptr;
        QVERIFY(flow->waitFor([&] {
            for (QQuickItem *item : flow->findAll(QStringLiteral("voiceBubble"))) {
                if (item->property("mine").toBool())
                    ownVoice = item;
            }
            return ownVoice != nullptr;
        }));
        QQuickItem *shape = nullptr;
        for (QQuickItem *up = ownVoice->parentItem(); up && !shape; up = up->parentItem())
            shape = FlowHarness::descendant(up, QStringLiteral("bubbleShape"));
        QVERIFY(shape);
        QQuickItem *wave = FlowHarness::descendant(ownVoice, QStringLiteral("voiceWave"));
        QVERIFY(wave);
        for (const ThemeController::Mode mode : {ThemeController::Mode::dark, ThemeController::Mode::light}) {
            AppContext::I().theme->set(mode);
            const bool dark = mode == ThemeController::Mode::dark;
            QVERIFY2(flow->waitFor([&] {
                const QColor bubble = shape->property("color").value<QColor>();
                return (relativeLuminance(bubble) < 0.2) == dark
                       && contrastRatio(wave->property("playedColor").value<QColor>(), bubble) >= 3;
            }), qPrintable(wave->property("playedColor").value<QColor>().name() + QLatin1Char(' ')
                           + shape->property("color").value<QColor>().name()));
        }
        flow->shot(QStringLiteral("voice-own"));

        // A round video: the mode switch, a hold, the full-screen recorder.
        QVERIFY(flow->click(QStringLiteral("modeSwitch")));
        button = flow->waitFind(QStringLiteral("recordButton"));
        QTest::mousePress(window, Qt::LeftButton, {}, centreOf(button));
        QQuickItem *screen = flow->waitFind(QStringLiteral("circleRecordScreen"));
        QVERIFY(screen);
        QTest::mouseRelease(window, Qt::LeftButton, {}, centreOf(button));
        // The page over the button took the pointer away, which locks the recording; either way
        // it is the full-screen recorder's now.
        QVERIFY(stage() == QStringLiteral("recordingVideo") || stage() == QStringLiteral("lockedRecording"));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFor([&] { return recording()->_circle()->framesRecorded() > 30; }));
        QVERIFY(flow->waitFor([&] {
            auto *preview = flow->find(QStringLiteral("circlePreview"));
            return preview && preview->property("ready").toBool();
        }));
        flow->shot(QStringLiteral("circle-record-screen"));
        QVERIFY(flow->click(QStringLiteral("circleSend")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("circleRecordScreen")); }));
        QVERIFY(flow->waitFind(QStringLiteral("reviewPlayCircle")));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("review-circle"));
        QVERIFY(flow->click(QStringLiteral("reviewSend")));
        const std::optional<ChatEntry> circle = waitReceived(*other, chat, QStringLiteral("circle.mp4"));
        QVERIFY(circle);
        QCOMPARE(circle->kind, v1::MESSAGE_KIND_VIDEO_NOTE);
        QCOMPARE(QString::fromStdString(circle->attachment->mime()), QStringLiteral("video/mp4"));
        QCOMPARE(circle->attachment->width(), 480);
        QCOMPARE(circle->attachment->height(), 480);
        QVERIFY(circle->attachment->duration_ms() > 0);
        QCOMPARE(stage(), QStringLiteral("idle"));
    }

    // The camera pill: opened by a short tap, its lens switched, set to photos, a photo taken,
    // reviewed and sent.
    void cameraPillPhoto()
    {
        storage = std::make_unique<ts::MediaStorage>(flow->server());
        qint64 chat = 0;
        std::unique_ptr<FlowHarness::OtherClient> other;
        QVERIFY(openClubInCircleMode(chat, other));
        QQuickWindow *window = flow->window();

        QQuickItem *button = flow->waitFind(QStringLiteral("recordButton"));
        QVERIFY(button);
        tapAtOnce(window, centreOf(button));
        QQuickItem *pill = flow->waitFind(QStringLiteral("cameraPill"));
        QVERIFY(pill);
        QVERIFY(!flow->find(QStringLiteral("composerInput")));
        QCOMPARE(stage(), QStringLiteral("idle"));
        // A tap opens it for round videos, on the front lens.
        QVERIFY(recording()->cameraReady());
        QVERIFY(!recording()->cameraPhotoMode());
        QVERIFY(recording()->_circle()->controller());
        QVERIFY(recording()->_circle()->front());
        QVERIFY(flow->waitFor([&] { return flow->find(QStringLiteral("cameraPreviewPicture"))
                                           && flow->find(QStringLiteral("cameraPreviewPicture"))->property("ready").toBool(); }));

        // The other lens, and back.
        QVERIFY(flow->click(QStringLiteral("cameraFlip")));
        QVERIFY(flow->waitFor([&] { return !recording()->_circle()->front(); }));
        QVERIFY(flow->click(QStringLiteral("cameraFlip")));
        QVERIFY(flow->waitFor([&] { return recording()->_circle()->front(); }));

        // "Фото", then the shutter.
        QQuickItem *photoSegment = FlowHarness::descendant(pill, QStringLiteral("segment1"), true);
        QVERIFY(photoSegment);
        QVERIFY(flow->clickItem(photoSegment));
        QVERIFY(flow->waitFor([&] { return recording()->cameraPhotoMode(); }));
        QVERIFY(flow->waitFor([&] { return flow->find(QStringLiteral("cameraPreviewPicture"))
                                           && flow->find(QStringLiteral("cameraPreviewPicture"))->property("ready").toBool(); }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("camera-pill"));
        QVERIFY(flow->click(QStringLiteral("cameraShutter")));

        // The review bar shows the picture; the camera is closed.
        QVERIFY(flow->waitFind(QStringLiteral("reviewPhoto")));
        QVERIFY(!flow->find(QStringLiteral("cameraPill")));
        QVERIFY(!recording()->cameraReady());
        QVERIFY(!recording()->_circle()->controller());
        QCOMPARE(recording()->reviewKind(), QStringLiteral("photo"));
        const QString reviewed = recording()->reviewPath();
        QVERIFY(QImage(reviewed).width() > 0);
        QCOMPARE(flow->text(QStringLiteral("chatError")), QString());
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("review-photo"));

        QVERIFY(flow->click(QStringLiteral("reviewSend")));
        QVERIFY(flow->waitFind(QStringLiteral("composerInput")));
        const std::optional<ChatEntry> photo = waitReceived(*other, chat, QStringLiteral("photo.jpg"));
        QVERIFY(photo);
        QCOMPARE(photo->kind, v1::MESSAGE_KIND_PHOTO);
        QCOMPARE(QString::fromStdString(photo->attachment->mime()), QStringLiteral("image/jpeg"));
        QVERIFY(photo->attachment->size() > 0);
        QCOMPARE(stage(), QStringLiteral("idle"));
        QCOMPARE(flow->text(QStringLiteral("chatError")), QString());
        // Ann's window shows the photo she sent.
        QQuickItem *shown = flow->waitFind(QStringLiteral("photoPicture"));
        QVERIFY(shown);
        QVERIFY(flow->waitFor([&] { return shown->isVisible() && shown->width() > 0; }));
    }

    // The stop of a round video fails: the full-screen recorder closes without a result, the
    // reason shows for four seconds in the conversation's snack bar, the error line stays empty
    // and the composer is back at rest.
    void roundVideoStopFails()
    {
        qint64 chat = 0;
        std::unique_ptr<FlowHarness::OtherClient> other;
        QVERIFY(openClubInCircleMode(chat, other));
        QQuickWindow *window = flow->window();

        QQuickItem *button = flow->waitFind(QStringLiteral("recordButton"));
        QVERIFY(button);
        QTest::mousePress(window, Qt::LeftButton, {}, centreOf(button));
        QQuickItem *screen = flow->waitFind(QStringLiteral("circleRecordScreen"));
        QVERIFY(screen);
        QTest::mouseRelease(window, Qt::LeftButton, {}, centreOf(button));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFor([&] { return recording()->_circle()->framesRecorded() > 10; }));
        // The screen acts on a recorder whose stop fails.
        StopFailingRecorder failing;
        screen->setProperty("recorder", QVariant::fromValue<QObject *>(&failing));
        QVERIFY(flow->click(QStringLiteral("circleSend")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("circleRecordScreen")); }));
        QCOMPARE(failing.stops, 1);
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("snackText")) == QStringLiteral("Не удалось завершить запись: кодировщик не ответил");
        }));
        QQuickItem *snack = flow->find(QStringLiteral("snackBar"));
        QVERIFY(snack);
        int interval = 0;
        for (QObject *child : snack->children())
            if (child->property("interval").isValid())
                interval = child->property("interval").toInt();
        QCOMPARE(interval, 4000);
        QVERIFY(FlowHarness::holdSnackBar(snack));
        QCOMPARE(flow->text(QStringLiteral("chatError")), QString());
        QVERIFY(flow->waitFor([&] { return stage() == QStringLiteral("idle"); }));
        QVERIFY(flow->waitFind(QStringLiteral("composerInput")));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("circle-stop-failed"));

        // A bar at the page's foot, no taller than its text needs; a click beside it, on the
        // attach button, opens the attach sheet while it shows.
        const qreal textHeight = flow->find(QStringLiteral("snackText"))->implicitHeight();
        QVERIFY(FlowHarness::standsAtBottom(snack, flow->find(QStringLiteral("chatScreen")),
                                            QSizeF(560, textHeight + 28), 16));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QVERIFY(snack->isVisible());
    }

    // A microphone refused to the voice recorder: the banner above the composer says so across
    // the conversation; "Скрыть" puts it away, and the next refusal brings it back, where
    // "Настройки" asks the desktop's shell for the program's settings and puts the banner away
    // once the shell has answered.
    void recordingPermissionBanner()
    {
        auto sources = std::make_shared<GeneratedCaptureSources>();
        sources->failMicrophone(QStringLiteral("AudioAccessDenied"));
        setCaptureSources(sources);
        const qint64 chat = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kRecordingPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(chat));
        QQuickItem *page = flow->find(QStringLiteral("chatScreen"));
        QVERIFY(page);
        QVERIFY(!FlowHarness::descendant(page, QStringLiteral("permissionBanner")));
        QQuickWindow *window = flow->window();
        const auto refused = [&] {
            QQuickItem *button = flow->waitFind(QStringLiteral("recordButton"));
            if (!button)
                return false;
            QTest::mousePress(window, Qt::LeftButton, {}, centreOf(button));
            const bool shown = flow->waitFind(QStringLiteral("permissionBanner"));
            QTest::mouseRelease(window, Qt::LeftButton, {}, centreOf(button));
            return shown && flow->waitFor([&] { return stage() == QStringLiteral("idle"); }) && flow->waitIdle();
        };
        QVERIFY(refused());
        QCOMPARE(flow->text(QStringLiteral("permissionBannerText")),
                 QStringLiteral("Нет доступа к микрофону. Разрешение на микрофон можно включить в настройках "
                                "приложения Tavo → Разрешения."));
        // Between the history and the composer, 12 px in from each side of the page.
        QQuickItem *banner = flow->find(QStringLiteral("permissionBanner"));
        QQuickItem *composer = flow->find(QStringLiteral("composer"));
        QVERIFY(composer);
        const QRectF box = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
        const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
        QCOMPARE(box.left(), area.left() + 12);
        QCOMPARE(box.right(), area.right() - 12);
        QCOMPARE(box.bottom() + 4, composer->mapRectToScene(QRectF(0, 0, composer->width(), composer->height())).top());
        flow->shot(QStringLiteral("recording-permission-banner"));

        QVERIFY(flow->click(QStringLiteral("permissionHideButton")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("permissionBanner")); }));
        QVERIFY(refused());
        SettingsShell shell;
        BackgroundBridge::setShell(&shell);
        const auto noShell = qScopeGuard([] { BackgroundBridge::setShell(nullptr); });
        QVERIFY(flow->click(QStringLiteral("permissionSettingsButton")));
        QVERIFY(flow->waitFor([&] { return shell.asked.contains(QStringLiteral("openAppSettings")); }));
        QCOMPARE(shell.asked.count(QStringLiteral("openAppSettings")), 1);
        // Asked, not yet answered: the banner stays.
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->find(QStringLiteral("permissionBanner")));
        Q_EMIT shell.answered();
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("permissionBanner")); }));
        QCOMPARE(flow->text(QStringLiteral("chatError")), QString());
    }
};

TAVO_TEST_MAIN(TestFlowRecording)
#include "tst_flow_recording.moc"
