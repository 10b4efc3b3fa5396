// Calls from the conversation, against the stateful test server with engines on a media layer
// that only records: which chats offer the call buttons (and group calls), a call button that
// starts a call and one that is refused while a call runs, and the listener that closes the
// camera pill and cancels a recording (a real one, from generated sources) once a call of any
// chat rings here or is placed here, leaving its line.

#include "media/capture_source.h"
#include "screens/conversation/chat_screen.h"
#include "screens/recording/composer_recording.h"

#include "calls/call_service.h"
#include "calls/fake_call_media.h"
#include "session/session.h"
#include "session/world_test_harness.h"

#include "contracts/calls.pb.h"
#include "support/test_main.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

using Screen = ChatScreenController;

} // namespace

class TestChatCalls : public QObject {
    Q_OBJECT

private:
    MemoryPrefsStore prefs;
    std::shared_ptr<GeneratedCaptureSources> sources;

private Q_SLOTS:
    void initTestCase()
    {
        PrefsStore::setShared(&prefs);
        // The recorders' microphone and cameras are generated: no device is needed.
        sources = std::make_shared<GeneratedCaptureSources>(QStringList{QStringLiteral("front")});
        setCaptureSources(sources);
        CallEngine::setFactory([] {
            CallServiceDeps deps;
            deps.media = std::make_unique<fake_media::Layer>();
            return std::make_unique<CallService>(std::move(deps));
        });
    }
    void cleanupTestCase()
    {
        CallEngine::setFactory({});
        setCaptureSources(nullptr);
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("group");
        QTest::newRow("favourites") << "favourites" << false << false;
        QTest::newRow("private") << "private" << true << false;
        QTest::newRow("group") << "group" << true << true;
        QTest::newRow("unknown chat") << "unknown" << false << false;
    }
    void buttons()
    {
        QFETCH(QString, chat);
        QFETCH(bool, allowed);
        QFETCH(bool, group);
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        qint64 chatId = 777777;
        if (chat == QLatin1String("favourites"))
            chatId = ts::favoritesChat(world.server, anna.id);
        else if (chat == QLatin1String("private"))
            chatId = ts::privateChat(world.server, anna.id, boris.id);
        else if (chat == QLatin1String("group"))
            chatId = ts::createGroupChat(world.server, boris.id, QStringLiteral("Team"), {anna.id});
        if (chat != QLatin1String("unknown"))
            QTRY_VERIFY(anna.session->chatOf(chatId).has_value());
        Screen screen;
        screen.setChatId(chatId);
        screen.setSession(anna.session.get());
        screen.componentComplete();
        QVERIFY(screen.callButtonsShown());
        QTRY_COMPARE(screen.callButtonsAllowed(), allowed);
        QCOMPARE(screen.groupCalls(), group);
    }

    void callButtonStartsOneCall()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(world.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(chat).has_value());
        Screen screen;
        screen.setChatId(chat);
        screen.setSession(anna.session.get());
        screen.componentComplete();
        QSignalSpy failed(&screen, &ChatScreenController::callStartFailed);
        screen.startCall(true);
        QTRY_COMPARE(anna.session->calls().phase(), CallPhase::outgoing);
        QVERIFY(anna.session->calls().isVideo());
        QTRY_COMPARE(boris.session->calls().phase(), CallPhase::incoming);
        // A second press while the call runs: refused, in a snack bar.
        screen.startCall(false);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 TavoSession::friendlyError(TavoStateError(QStringLiteral("уже на звонке"))));
        waitTask(anna.session->calls().hangUp());
    }

    void callFreesCameraAndMicrophone_data()
    {
        QTest::addColumn<QString>("open");  // what the composer has open when the call comes
        QTest::addColumn<bool>("placed");   // the call is placed here (else it rings here)
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing open, ringing") << "nothing" << false << "";
        QTest::newRow("camera pill, ringing") << "camera" << false << "камера закрыта: идёт звонок";
        QTest::newRow("camera pill, placed") << "camera" << true << "камера закрыта: идёт звонок";
        QTest::newRow("held recording, ringing") << "recording" << false << "запись отменена: идёт звонок";
        QTest::newRow("held recording, placed") << "recording" << true << "запись отменена: идёт звонок";
        QTest::newRow("locked recording, ringing") << "locked" << false << "запись отменена: идёт звонок";
    }
    void callFreesCameraAndMicrophone()
    {
        QFETCH(QString, open);
        QFETCH(bool, placed);
        QFETCH(QString, line);
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        Client &vera = world.signIn(QStringLiteral("vera"));
        const qint64 shown = ts::privateChat(world.server, anna.id, vera.id);
        const qint64 called = ts::privateChat(world.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(shown).has_value());
        QTRY_VERIFY(anna.session->chatOf(called).has_value());
        QTRY_VERIFY(boris.session->chatOf(called).has_value());
        QQuickWindow window;
        window.resize(400, 300);
        window.show();
        Screen screen;
        screen.setChatId(shown);
        screen.setSession(anna.session.get());
        screen.setWindow(&window);
        screen.componentComplete();
        ComposerRecording *rec = screen.recording();
        if (open == QLatin1String("camera")) {
            // A tap in round-video mode opens the camera pill.
            screen.setRecordMode(QStringLiteral("circle"));
            rec->_onRecPointerDown({10, 10});
            rec->_onRecPointerUp();
            QTRY_VERIFY(screen.cameraReady());
        } else if (open != QLatin1String("nothing")) {
            // Held past the hold time until the recorder runs; pulled up, it locks.
            rec->_onRecPointerDown({10, 10});
            QTRY_VERIFY_WITH_TIMEOUT(rec->stageName().startsWith(QLatin1String("recording")), 10000);
            if (open == QLatin1String("locked")) {
                rec->_onRecPointerMove({0, -57}, 400);
                QVERIFY(rec->recLocked());
            }
            QVERIFY(screen.recordingActive());
        }

        // A call of another chat: boris rings anna, or anna calls boris from elsewhere.
        CallEngine &mine = anna.session->calls();
        if (placed)
            waitTask(mine.startCall(called, v1::CALL_TYPE_AUDIO));
        else
            waitTask(boris.session->calls().startCall(called, v1::CALL_TYPE_AUDIO));
        QTRY_COMPARE(mine.phase(), placed ? CallPhase::outgoing : CallPhase::incoming);
        QTRY_COMPARE(screen.error(), line);
        QVERIFY(!screen.cameraReady());
        QVERIFY(!screen.recordingActive());
        QCOMPARE(rec->stageName(), QStringLiteral("idle"));
        waitTask(placed ? mine.hangUp() : boris.session->calls().hangUp());
        QTRY_COMPARE(mine.phase(), CallPhase::idle);
    }
};

TAVO_TEST_MAIN(TestChatCalls)
#include "tst_chat_calls.moc"
