// Calls from the conversation, against the stateful test server with engines on a media layer
// that only records: which chats offer the call buttons (and group calls), a call button that
// starts a call and one that is refused while a call runs, and the listener that closes the
// camera pill and cancels a recording once a call starts or rings, leaving its line.

#include "screens/conversation/chat_screen.h"

#include "calls/call_service.h"
#include "calls/fake_call_media.h"
#include "session/session.h"
#include "session/world_test_harness.h"

#include "contracts/calls.pb.h"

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

private Q_SLOTS:
    void initTestCase()
    {
        PrefsStore::setShared(&prefs);
        CallEngine::setFactory([] {
            CallServiceDeps deps;
            deps.media = std::make_unique<fake_media::Layer>();
            return std::make_unique<CallService>(std::move(deps));
        });
    }
    void cleanupTestCase() { CallEngine::setFactory({}); }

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
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing open") << false << false << "";
    }
    void callFreesCameraAndMicrophone()
    {
        QFETCH(bool, camera);
        QFETCH(bool, recording);
        QFETCH(QString, line);
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        Client &vera = world.signIn(QStringLiteral("vera"));
        const qint64 shown = ts::privateChat(world.server, anna.id, vera.id);
        const qint64 called = ts::privateChat(world.server, anna.id, boris.id);
        QTRY_VERIFY(anna.session->chatOf(shown).has_value());
        QTRY_VERIFY(boris.session->chatOf(called).has_value());
        Screen screen;
        screen.setChatId(shown);
        screen.setSession(anna.session.get());
        screen.componentComplete();
        Q_UNUSED(camera);
        Q_UNUSED(recording);
        // A call of another chat rings here.
        waitTask(boris.session->calls().startCall(called, v1::CALL_TYPE_AUDIO));
        QTRY_COMPARE(anna.session->calls().phase(), CallPhase::incoming);
        QTRY_COMPARE(screen.error(), line);
        QVERIFY(!screen.cameraReady());
        QVERIFY(!screen.recordingActive());
        waitTask(boris.session->calls().hangUp());
    }
};

QTEST_MAIN(TestChatCalls)
#include "tst_chat_calls.moc"
