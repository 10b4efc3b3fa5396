// The call screen's controller: its text rules as tables (talk times, status lines, participants
// lines with a peer's name cut, kind lines, invitation failures), and the page's state over real sessions of the stateful
// test server whose engines run on a media layer that only records: the bodies, texts, controls
// and end button through a one-to-one call from both sides, a group call's letters, lines and
// invitations, the question before the whole screen is shared, and the texts of a device that
// cannot be opened.

#include "screens/calls/call_screen.h"

#include "calls/call_service.h"
#include "calls/fake_call_engines.h"
#include "session/world_test_harness.h"
#include "state_handlers.h"
#include "store/model.h"
#include "support/test_main.h"
#include "text/shown_text.h"

#include "contracts/calls.pb.h"

#include <QSignalSpy>

using namespace world_test;
using Engines = fake_media::Engines<>;

namespace {

// One signed-in account with the call page's controller over its session.
struct Side {
    // Not owned: it points at the client that signIn returned, so a Side must not outlive the
    // World. Sides are locals of the test functions and are gone before cleanup() runs.
    Client *client = nullptr;
    std::unique_ptr<CallScreenController> page;
    // The cast to a reference throws std::bad_cast if the session's calls are not a CallService,
    // so a wrong setup stops the test instead of giving a null pointer.
    CallService &calls() const { return dynamic_cast<CallService &>(client->session->calls()); }
    qint64 id() const { return client->id; }
};

ChatMemberInfo member(qint64 id, const QString &username, const QString &displayName)
{
    ChatMemberInfo info;
    info.accountId = id;
    info.username = username;
    info.displayName = displayName;
    return info;
}

// The keys keep the order of the control bar, so comparing the whole list checks order as well as
// presence.
QStringList keysOf(const QVariantList &controls)
{
    QStringList keys;
    for (const QVariant &control : controls)
        keys.append(control.toMap().value(QStringLiteral("key")).toString());
    return keys;
}

// A key that is not on the bar gives an empty map. Its label then reads as an invalid value and
// its flags as false.
QVariantMap controlOf(const CallScreenController &page, const QString &key)
{
    for (const QVariant &control : page.controls())
        if (control.toMap().value(QStringLiteral("key")).toString() == key)
            return control.toMap();
    return {};
}

} // namespace

// Each test function gets a fresh server world and fresh recording engines. Time in the calls
// moves only through engines->timers, while news between the two sides arrives asynchronously,
// which is why the other side's state is awaited with QTRY macros and one's own is often compared
// at once.
class TestCallScreen : public QObject {
    Q_OBJECT

private:
    // Shared by all test functions: initTestCase() hands out its address once, so it has to live
    // as long as the test object.
    MemoryPrefsStore prefs;
    std::unique_ptr<Engines> engines;
    std::unique_ptr<World> world;

    // Signs in an account and puts a page over its session. The order of these calls matters: each
    // sign-in adds a media layer, so engines->layers[0] belongs to the first side and layers[1] to
    // the second.
    Side side(const QString &name)
    {
        Side s;
        s.client = &world->signIn(name);
        s.page = std::make_unique<CallScreenController>();
        s.page->setSession(s.client->session.get());
        return s;
    }

    // A chat is created directly on the server, and the session learns of it later. This waits up
    // to five seconds for its title and returns false on timeout, so callers wrap it in QVERIFY
    // before using the chat.
    static bool knows(const Side &s, qint64 chat)
    {
        return tavo::test::waitUntil([&] { return s.client->session->chatTitle(chat).has_value(); }, 5000);
    }

private Q_SLOTS:
    void initTestCase() { PrefsStore::setShared(&prefs); }
    void init()
    {
        // The engines come first because sessions signed in through the world put their media
        // layers there.
        engines = std::make_unique<Engines>();
        world = std::make_unique<World>();
        world->env.callHistoryDelay = std::chrono::milliseconds(10);
    }
    void cleanup()
    {
        // The reverse of init(): the sessions go while the layers and timers their calls run on
        // still exist.
        world.reset();
        engines.reset();
    }

    // Talk time shows hours only once there is one, while the clock form always has them. Both cut
    // the milliseconds off instead of rounding: 3 599 999 ms is still 59:59, one millisecond
    // before 1:00:00.
    void times_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("talk");
        QTest::addColumn<QString>("clock");
        QTest::newRow("start") << qint64(0) << "00:00" << "0:00:00";
        QTest::newRow("seven seconds") << qint64(7400) << "00:07" << "0:00:07";
        QTest::newRow("65 seconds") << qint64(65000) << "01:05" << "0:01:05";
        QTest::newRow("59:59") << qint64(3599999) << "59:59" << "0:59:59";
        QTest::newRow("an hour") << qint64(3600000) << "1:00:00" << "1:00:00";
        // 3 903 s is one hour (3 600), five minutes (300) and 3 s. Minutes and seconds are padded
        // to two digits, hours are not.
        QTest::newRow("65 minutes 3 seconds") << qint64(3903000) << "1:05:03" << "1:05:03";
        QTest::newRow("eleven hours") << qint64(39600000) << "11:00:00" << "11:00:00";
    }
    void times()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, talk);
        QFETCH(QString, clock);
        QCOMPARE(CallScreenController::talkTime(ms), talk);
        QCOMPARE(CallScreenController::clockTime(ms), clock);
    }

    // The rows fix an order of precedence: a busy media operation hides everything, then a lost
    // connection replaces the talk time, and only then is the sharing note appended to it.
    void statusLine_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("conn");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << false << "Connected" << false << "00:07";
        // An empty connection state is not treated as a lost one, so a call that has just begun
        // shows its time and not the reconnecting text.
        QTest::newRow("no state yet") << false << "" << false << "00:07";
        QTest::newRow("sharing") << false << "Connected" << true << "00:07 · Идёт демонстрация экрана";
        QTest::newRow("disconnected while sharing") << false << "Disconnected" << true << "Переподключение…";
        QTest::newRow("failed") << false << "Failed" << false << "Переподключение…";
        // All three conditions hold here at once, and only the busy text appears.
        QTest::newRow("busy wins") << true << "Disconnected" << true << "Настраиваем видео…";
    }
    void statusLine()
    {
        QFETCH(bool, busy);
        QFETCH(QString, conn);
        QFETCH(bool, sharing);
        QFETCH(QString, expected);
        QCOMPARE(CallScreenController::statusOf(QStringLiteral("00:07"), busy, conn, sharing), expected);
    }

    // The line starts with the number of people present and then names at most three of them, in
    // the order of the presence list, not of the member list.
    void participantsLine_data()
    {
        QTest::addColumn<QList<qint64>>("present");
        QTest::addColumn<qint64>("me");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nobody") << QList<qint64>{} << qint64(1) << "0 участников";
        // Account 3 has no display name, so its username stands in, which is why "vera" is in
        // lower case between two capitalised names.
        QTest::newRow("three names") << QList<qint64>{2, 3, 4} << qint64(1) << "3 · Boris, vera, Gleb";
        // The count still covers all four; only the name of the last one, account 5, is left out.
        QTest::newRow("at most three names") << QList<qint64>{4, 3, 2, 5} << qint64(1) << "4 · Gleb, vera, Boris";
        // The own account is recognised by its id before the members are needed, so it reads "Вы"
        // even though the list has no account 1.
        QTest::newRow("own account not among members") << QList<qint64>{1, 2} << qint64(1) << "2 · Вы, Boris";
        // Account 9 is in no member list: it is counted and shown as an ellipsis instead of being
        // skipped.
        QTest::newRow("stranger") << QList<qint64>{9, 2} << qint64(1) << "2 · …, Boris";
        QTest::newRow("a megabyte name") << QList<qint64>{6} << qint64(1)
                                         << "1 · " + shownText(QString(1 << 20, u'и'), kShownNameChars);
    }
    void participantsLine()
    {
        QFETCH(QList<qint64>, present);
        QFETCH(qint64, me);
        QFETCH(QString, expected);
        // Accounts 1 and 9 are left out on purpose for the rows on the own account and the
        // stranger. The last member has a name of 1 048 576 characters, which the line must cut to
        // kShownNameChars.
        const QList<ChatMemberInfo> members{member(2, QStringLiteral("boris"), QStringLiteral("Boris")),
                                            member(3, QStringLiteral("vera"), QString()),
                                            member(4, QStringLiteral("gleb"), QStringLiteral("Gleb")),
                                            member(5, QStringLiteral("dina"), QStringLiteral("Dina")),
                                            member(6, QStringLiteral("ivan"), QString(1 << 20, u'и'))};
        QCOMPARE(CallScreenController::participantsLineOf(present, members, me), expected);
    }

    // The group flag decides the first word and replaces "Входящий"; the video flag only changes
    // the noun.
    void kindLine_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("expected");
        QTest::newRow("group video") << true << true << "Групповой видеозвонок…";
        QTest::newRow("video") << true << false << "Входящий видеозвонок…";
        QTest::newRow("group audio") << false << true << "Групповой звонок…";
        QTest::newRow("audio") << false << false << "Входящий звонок…";
    }
    void kindLine()
    {
        QFETCH(bool, video);
        QFETCH(bool, group);
        QFETCH(QString, expected);
        QCOMPARE(CallScreenController::kindLineOf(video, group), expected);
    }

    // The code matters only when the server answered with a refusal. Success ignores it, and a
    // missing status has a text of its own.
    void inviteOutcome_data()
    {
        QTest::addColumn<int>("ok"); // -1: no status in the answer
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        const QString failed = QStringLiteral("Не удалось пригласить: ");
        QTest::newRow("ringing") << 1 << 0 << "" << "Звоним Vera…";
        QTest::newRow("busy") << 0 << 5 << "" << failed + "занят другим звонком";
        QTest::newRow("no such user") << 0 << 4 << "" << failed + "нет такого пользователя";
        QTest::newRow("not allowed") << 0 << 3 << "" << failed + "звонить ему нельзя";
        // Code 0 together with a refusal, like an unknown code such as 77, falls back to the
        // general advice to try again.
        QTest::newRow("other code") << 0 << 0 << "" << failed + "попробуйте ещё раз";
        QTest::newRow("unknown code") << 0 << 77 << "" << failed + "попробуйте ещё раз";
        QTest::newRow("no status") << -1 << 0 << "" << failed + "сервер не сообщил, дозвонились ли";
        // Status and code are the same as in the row above; the non-empty error alone makes the
        // difference and takes the place of the text about the missing status.
        QTest::newRow("thrown") << -1 << 0 << "нет соединения" << failed + "нет соединения";
    }
    void inviteOutcome()
    {
        QFETCH(int, ok);
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(QString, text);
        // The table's -1 becomes an empty optional, so "no status" stays distinct from the false
        // of a refusal.
        const std::optional<bool> status = ok < 0 ? std::nullopt : std::optional<bool>(ok == 1);
        QCOMPARE(CallScreenController::inviteOutcome(QStringLiteral("Vera"), status, code, error), text);
    }

    // Without an error the line is the plain end. An error alone is shown as it is, and an error
    // with a device gets the device's name and a colon in front.
    void endText_data()
    {
        QTest::addColumn<QString>("error"); // empty: none
        QTest::addColumn<int>("device");    // -1: none; else a CallDevice
        QTest::addColumn<QString>("text");
        const QString platform = QStringLiteral("на этой платформе функция пока недоступна");
        QTest::newRow("plain end") << "" << -1 << "Звонок завершён";
        QTest::newRow("no answer") << "Нет ответа" << -1 << "Нет ответа";
        QTest::newRow("no microphone") << platform << int(CallDevice::microphone)
                                       << "Микрофон недоступен: на этой платформе функция пока недоступна";
        QTest::newRow("no camera") << platform << int(CallDevice::camera)
                                   << "Камера недоступна: на этой платформе функция пока недоступна";
    }
    void endText()
    {
        QFETCH(QString, error);
        QFETCH(int, device);
        QFETCH(QString, text);
        // The device travels as an int so that -1 can mean none; any other value is cast back to
        // CallDevice.
        const std::optional<CallDevice> failed
            = device < 0 ? std::nullopt : std::optional<CallDevice>(CallDevice(device));
        QCOMPARE(CallScreenController::endTextOf(error.isEmpty() ? std::nullopt : std::optional<QString>(error), failed),
                 text);
    }

    void oneToOneFromBothSides();
    void groupCallLinesAndInvites();
    void screenShareAsksFirst_data();
    void screenShareAsksFirst();
    void missingDevice_data();
    void missingDevice();
    void pathRow_data();
    void pathRow();
};

// The security sheet's first row follows where the engine's peers send their media.
void TestCallScreen::pathRow_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QString>("row");
    QTest::newRow("straight") << false
                              << "Разговор идёт напрямую между устройствами (P2P): медиа не проходит через сервер.";
    QTest::newRow("through a relay")
        << true << "Соединение идёт через ретранслятор (TURN): он пересылает зашифрованные пакеты, но не видит содержимого.";
}

void TestCallScreen::pathRow()
{
    QFETCH(bool, relayed);
    QFETCH(QString, row);
    // The two texts are checked on their own first; the rest of the function checks that a live
    // call picks the right one.
    QCOMPARE(CallScreenController::pathRowOf(relayed), row);
    Side anna = side(QStringLiteral("anna"));
    Side boris = side(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    QVERIFY(knows(anna, chat));
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(boris.page->phase(), QStringLiteral("incoming"));
    boris.page->accept();
    QTRY_COMPARE(anna.page->phase(), QStringLiteral("active"));
    // Until a peer has reported a connection the row describes the straight path, so this holds
    // for both rows of the table.
    QCOMPARE(anna.page->pathRow(), CallScreenController::pathRowOf(false));
    // The peer connects over the path of the row; the engine asks the layer at each state.
    auto *peer = static_cast<fake_media::Peer *>(anna.calls().peers()[0]->pc.get());
    // The path has to be set before the report, because the report is what makes the engine ask
    // for it.
    peer->relay = relayed;
    peer->report(QStringLiteral("Connected"));
    QTRY_COMPARE(anna.page->pathRow(), row);
    QCOMPARE(anna.calls().relayed(), relayed);
    // A later state asks again: the path changed back to a straight one.
    peer->relay = false;
    // Even a state other than "Connected" refreshes the path, so an earlier relayed answer does
    // not stick to the row.
    peer->report(QStringLiteral("Disconnected"));
    QTRY_COMPARE(anna.page->pathRow(), CallScreenController::pathRowOf(false));
}

void TestCallScreen::oneToOneFromBothSides()
{
    // anna signs in first, so layers[0] below is her media layer.
    Side anna = side(QStringLiteral("anna"));
    Side boris = side(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    QVERIFY(knows(anna, chat));
    QCOMPARE(anna.page->phase(), QStringLiteral("idle"));
    QCOMPARE(anna.page->controlBar(), QStringLiteral("none"));

    // Once the task is done, anna's own state is settled and can be compared directly. boris hears
    // of the call through the server, so his phase is awaited further down.
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_VIDEO));
    QCOMPARE(anna.page->phase(), QStringLiteral("outgoing"));
    QCOMPARE(anna.page->statusText(), QStringLiteral("Вызов…"));
    QCOMPARE(anna.page->peerName(), QStringLiteral("BORIS"));
    QCOMPARE(anna.page->avatarNames(), QStringList{QStringLiteral("BORIS")});
    QVERIFY(!anna.page->groupAvatars());
    // A video call shows the remote video before any media state came.
    QCOMPARE(anna.page->body(), QStringLiteral("video"));
    QCOMPARE(anna.page->controlBar(), QStringLiteral("full"));
    QCOMPARE(anna.page->endLabel(), QStringLiteral("Завершить"));
    // The flip is on the bar because the camera is on; the same list is checked again after it
    // goes off.
    QCOMPARE(keysOf(anna.page->controls()),
             (QStringList{QStringLiteral("mic"), QStringLiteral("route"), QStringLiteral("camera"),
                          QStringLiteral("flip"), QStringLiteral("screen")}));
    QCOMPARE(controlOf(*anna.page, QStringLiteral("camera")).value(QStringLiteral("label")), QStringLiteral("Камера"));
    QCOMPARE(controlOf(*anna.page, QStringLiteral("route")).value(QStringLiteral("label")), QStringLiteral("Слушать"));
    QCOMPARE(anna.page->connectionLine(), QStringLiteral("Соединение: устанавливается…"));
    // The ticker drives the talk time, so it stays still while the call only rings and again once
    // it has ended.
    QVERIFY(!anna.page->tickerRunning());

    QTRY_COMPARE(boris.page->phase(), QStringLiteral("incoming"));
    QCOMPARE(boris.page->body(), QStringLiteral("incoming"));
    QCOMPARE(boris.page->kindLine(), QStringLiteral("Входящий видеозвонок…"));
    QCOMPARE(boris.page->controlBar(), QStringLiteral("none"));

    // The microphone and the route: labels and highlights follow the engine.
    anna.page->trigger(QStringLiteral("mic"));
    QCOMPARE(controlOf(*anna.page, QStringLiteral("mic")).value(QStringLiteral("label")), QStringLiteral("Вкл. звук"));
    QVERIFY(controlOf(*anna.page, QStringLiteral("mic")).value(QStringLiteral("highlighted")).toBool());
    // The highlight of the microphone marks the muted state, and the mute must reach the media
    // layer, not only the label.
    QVERIFY(!engines->layers[0]->micOn);
    anna.page->trigger(QStringLiteral("route"));
    QCOMPARE(controlOf(*anna.page, QStringLiteral("route")).value(QStringLiteral("label")), QStringLiteral("Громкая"));
    QVERIFY(controlOf(*anna.page, QStringLiteral("route")).value(QStringLiteral("highlighted")).toBool());

    boris.page->accept();
    QTRY_COMPARE(boris.page->phase(), QStringLiteral("active"));
    QTRY_COMPARE(anna.page->phase(), QStringLiteral("active"));
    QVERIFY(anna.page->tickerRunning());
    QVERIFY(boris.page->tickerRunning());
    QCOMPARE(boris.page->controlBar(), QStringLiteral("full"));
    // No real time passes: the engine's timers are moved by 7 000 ms. Nothing advances them again
    // in this function, so later status lines still begin with "00:07".
    engines->timers.advance(7000);
    QCOMPARE(anna.page->statusText(), QStringLiteral("00:07"));

    // The flip switches anna's camera.
    anna.page->trigger(QStringLiteral("flip"));
    QTRY_COMPARE(engines->layers[0]->cameraSwitches, 1);

    // anna's camera goes off: boris's page turns from her video to her letter.
    QTRY_VERIFY(boris.calls().remoteMediaKnown());
    // By now anna's media state has reached boris, so this "video" comes from what she reported
    // and not from the default for a video call.
    QCOMPARE(boris.page->body(), QStringLiteral("video"));
    anna.page->trigger(QStringLiteral("camera"));
    QTRY_VERIFY(!anna.calls().videoOn());
    // With the camera off there is nothing to flip, so that control is gone and the other four
    // keep their order.
    QCOMPARE(keysOf(anna.page->controls()),
             (QStringList{QStringLiteral("mic"), QStringLiteral("route"), QStringLiteral("camera"),
                          QStringLiteral("screen")}));
    QCOMPARE(controlOf(*anna.page, QStringLiteral("camera")).value(QStringLiteral("label")),
             QStringLiteral("Вкл. камеру"));
    QTRY_COMPARE(boris.page->body(), QStringLiteral("avatar"));

    // anna shares her screen: her control becomes the stop, her status line says so, her preview
    // is not mirrored, and boris sees her video again with the chip.
    QVERIFY(anna.page->localMirrored());
    // No question comes up here and the share starts at once, which is how a capture behaves when
    // the layer does not report the whole screen.
    anna.page->trigger(QStringLiteral("screen"));
    QTRY_VERIFY(anna.calls().screenSharing());
    // The busy text would win over the sharing note, so the media operation has to finish before
    // the status line is compared.
    QTRY_VERIFY(!anna.page->mediaBusy());
    QVariantMap share = controlOf(*anna.page, QStringLiteral("screen"));
    QCOMPARE(share.value(QStringLiteral("label")).toString(), QStringLiteral("Остановить"));
    QCOMPARE(share.value(QStringLiteral("icon")).toString(), QStringLiteral("stop_screen_share"));
    // The highlight runs the other way round from the microphone's: the screen control is not
    // highlighted while sharing and is highlighted when no share runs.
    QVERIFY(!share.value(QStringLiteral("highlighted")).toBool());
    QCOMPARE(anna.page->statusText(), QStringLiteral("00:07 · Идёт демонстрация экрана"));
    QVERIFY(anna.page->shareChipShown());
    QVERIFY(!anna.page->localMirrored());
    QTRY_VERIFY(boris.page->shareChipShown());
    QTRY_COMPARE(boris.page->body(), QStringLiteral("video"));
    // Pressed again: the share stops and boris is back at her letter.
    anna.page->trigger(QStringLiteral("screen"));
    QTRY_VERIFY(!anna.calls().screenSharing());
    QTRY_VERIFY(!anna.page->mediaBusy());
    // The map read earlier is a copy and does not follow the page, so the control has to be
    // fetched again after the share stops.
    share = controlOf(*anna.page, QStringLiteral("screen"));
    QCOMPARE(share.value(QStringLiteral("label")).toString(), QStringLiteral("Экран"));
    QCOMPARE(share.value(QStringLiteral("icon")).toString(), QStringLiteral("screen_share"));
    QVERIFY(share.value(QStringLiteral("highlighted")).toBool());
    QCOMPARE(anna.page->statusText(), QStringLiteral("00:07"));
    QVERIFY(anna.page->localMirrored());
    // The camera was off before the share began and stays off after it, so boris gets the letter
    // and not the camera picture.
    QTRY_COMPARE(boris.page->body(), QStringLiteral("avatar"));
    QVERIFY(!boris.page->shareChipShown());

    // Back minimises an active call.
    QVERIFY(anna.page->handleBack());
    QVERIFY(anna.calls().minimized());
    // Brought back to full size so that the check of minimized() after the call's end shows the
    // effect of that later press alone.
    anna.calls().restore();

    // anna ends: both pages show the end with only "Закрыть"; back then does nothing.
    anna.page->endPressed();
    // The side that hangs up sees the end at once; boris learns of it through the server and is
    // awaited below.
    QCOMPARE(anna.page->phase(), QStringLiteral("ended"));
    QCOMPARE(anna.page->statusText(), QStringLiteral("Звонок завершён"));
    QCOMPARE(anna.page->controlBar(), QStringLiteral("end"));
    QCOMPARE(anna.page->endLabel(), QStringLiteral("Закрыть"));
    QCOMPARE(anna.page->body(), QStringLiteral("avatar"));
    QVERIFY(!anna.page->tickerRunning());
    // Back still returns true after the end: the press is taken by the page although nothing
    // changes.
    QVERIFY(anna.page->handleBack());
    QVERIFY(!anna.calls().minimized());
    QTRY_COMPARE(boris.page->phase(), QStringLiteral("ended"));
    // The same button does two jobs: the first press ended the call, and this one closes the ended
    // page and returns the phase to idle.
    anna.page->endPressed();
    QCOMPARE(anna.page->phase(), QStringLiteral("idle"));
}

void TestCallScreen::groupCallLinesAndInvites()
{
    Side anna = side(QStringLiteral("anna"));
    Side boris = side(QStringLiteral("boris"));
    Side vera = side(QStringLiteral("vera"));
    Side gleb = side(QStringLiteral("gleb"));
    // anna creates the group and the other three are its members, so the invitation list later has
    // four people to choose from.
    const qint64 group = ts::createGroupChat(world->server, anna.id(), QStringLiteral("Team"),
                                             {boris.id(), vera.id(), gleb.id()});
    // All four wait for the group, because each of them takes part in the call at some point.
    for (Side *s : {&anna, &boris, &vera, &gleb})
        QVERIFY(knows(*s, group));

    waitTask(anna.calls().startCall(group, v1::CALL_TYPE_AUDIO));
    // Nobody is present yet: the single letter of "Групповой звонок" and 0 участников.
    QCOMPARE(anna.page->avatarNames(), QStringList{QStringLiteral("Групповой звонок")});
    QVERIFY(!anna.page->groupAvatars());
    QCOMPARE(anna.page->participantsLine(), QStringLiteral("0 участников"));
    QCOMPARE(anna.page->endLabel(), QStringLiteral("Выйти"));
    // Inviting is offered only in an active call, so it is missing while anna's call is still
    // outgoing.
    QVERIFY(!keysOf(anna.page->controls()).contains(QStringLiteral("invite")));
    QTRY_COMPARE(vera.page->phase(), QStringLiteral("incoming"));
    QCOMPARE(vera.page->kindLine(), QStringLiteral("Групповой звонок…"));

    vera.page->accept();
    QTRY_COMPARE(anna.page->phase(), QStringLiteral("active"));
    // Once somebody has joined, the invitation takes the first place on the bar, before the
    // microphone.
    QCOMPARE(keysOf(anna.page->controls()).first(), QStringLiteral("invite"));
    QVERIFY(controlOf(*anna.page, QStringLiteral("invite")).value(QStringLiteral("highlighted")).toBool());
    // The members load once; then the present people have their names.
    QTRY_VERIFY(anna.page->participantsLine().contains(QStringLiteral("VERA")));
    QVERIFY(anna.page->groupAvatars());
    QVERIFY(anna.page->avatarNames().contains(QStringLiteral("VERA")));
    // The names are taken from the line itself, so this checks only the count in front of the
    // first separator: it must equal the size of present(), whoever is ringing at that moment.
    QCOMPARE(anna.page->participantsLine(), QString::number(anna.page->present().size()) + QStringLiteral(" · ")
                                                + anna.page->participantsLine().section(QStringLiteral(" · "), 1));

    // boris joins and vera leaves again.
    boris.page->accept();
    QTRY_VERIFY(anna.page->present().contains(boris.id()));
    waitTask(vera.calls().hangUp());
    // After hanging up, vera keeps an entry in participants(), now with the value 3. Presence
    // therefore has to be judged by that value and not by the entry's existence.
    QTRY_COMPARE(anna.calls().participants().at(vera.id()), 3);
    QVERIFY(!anna.page->present().contains(vera.id()));

    // Inviting: the candidates are the members neither present (ringing or joined: gleb rings)
    // nor oneself; vera, who left, is one again.
    QSignalSpy rows(anna.page.get(), &CallScreenController::inviteCandidates);
    // Both spies are set before the first invitation, so neither the list of candidates nor a
    // message can be missed.
    QSignalSpy snacks(anna.page.get(), &CallScreenController::snack);
    waitTask(anna.page->inviteTask());
    QCOMPARE(rows.size(), 1);
    QStringList offered;
    for (const QVariant &row : rows.at(0).at(0).toList())
        offered.append(row.toMap().value(QStringLiteral("username")).toString());
    // Comparing the whole list also proves that anna, boris and gleb are not offered.
    QCOMPARE(offered, QStringList{QStringLiteral("vera")});
    waitTask(anna.page->inviteAccountTask(vera.id(), QStringLiteral("Vera")));
    QCOMPARE(snacks.last().at(0).toString(), QStringLiteral("Звоним Vera…"));
    // No account has this id, so the server's refusal arrives as the text for a missing user,
    // without the name that was passed in.
    waitTask(anna.page->inviteAccountTask(999999, QStringLiteral("Nobody")));
    QCOMPARE(snacks.last().at(0).toString(), QStringLiteral("Не удалось пригласить: нет такого пользователя"));

    // Everyone in: nothing left to offer.
    QTRY_COMPARE(vera.calls().phase(), CallPhase::incoming);
    vera.page->accept();
    QTRY_COMPARE(gleb.page->phase(), QStringLiteral("incoming"));
    gleb.page->accept();
    // Both have to be present before the next invitation, or one of them could still turn up as a
    // candidate.
    QTRY_VERIFY(anna.page->present().contains(gleb.id()) && anna.page->present().contains(vera.id()));
    // Cleared so that the count below covers only the second invitation.
    rows.clear();
    waitTask(anna.page->inviteTask());
    // With nobody left, the signal with candidates is not sent at all, not even with an empty
    // list; a message takes its place.
    QCOMPARE(rows.size(), 0);
    QCOMPARE(snacks.last().at(0).toString(), QStringLiteral("Все участники уже в звонке"));
}

// A share that would show the whole screen (X11's capture) is asked about first: a no leaves
// the camera as it was and starts nothing; a yes starts the share; stopping asks nothing. A
// capture that lets the desktop ask (the Wayland portal) starts at once.
void TestCallScreen::screenShareAsksFirst_data()
{
    QTest::addColumn<bool>("whole");
    // Left empty in the last row, where no question is asked and the function returns before it
    // looks at the answer.
    QTest::addColumn<QString>("answer"); // "yes", "no", or "late": yes after the call ended
    QTest::newRow("whole screen, confirmed") << true << "yes";
    QTest::newRow("whole screen, cancelled") << true << "no";
    QTest::newRow("whole screen, confirmed after the end") << true << "late";
    QTest::newRow("the desktop asks") << false << "";
}

void TestCallScreen::screenShareAsksFirst()
{
    QFETCH(bool, whole);
    QFETCH(QString, answer);
    Side anna = side(QStringLiteral("anna"));
    Side boris = side(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    QVERIFY(knows(anna, chat));
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_VIDEO));
    QTRY_COMPARE(boris.page->phase(), QStringLiteral("incoming"));
    boris.page->accept();
    QTRY_COMPARE(anna.page->phase(), QStringLiteral("active"));
    fake_media::Layer *layer = engines->layers[0];
    // Set before the press, because the page decides at that moment whether it has to ask.
    layer->wholeScreen = whole;
    QVERIFY(layer->cameraOn);
    QSignalSpy asked(anna.page.get(), &CallScreenController::askScreenShare);

    anna.page->trigger(QStringLiteral("screen"));
    if (!whole) {
        // The signal would be sent during the press itself, so its absence can be checked without
        // waiting.
        QCOMPARE(asked.size(), 0);
        QTRY_VERIFY(anna.calls().screenSharing());
        return;
    }
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Показать весь экран собеседникам?"));
    QCOMPARE(asked.at(0).at(1).toString(),
             QStringLiteral("Собеседники увидят все окна на экране, пока идёт демонстрация."));
    QCOMPARE(asked.at(0).at(2).toString(), QStringLiteral("Показать"));
    // Nothing starts while the question is open.
    QCOMPARE(layer->screenStarts, 0);
    // The open question must not occupy the engine either: no media operation runs and the camera
    // stays on until the answer comes.
    QVERIFY(!anna.calls().mediaBusy());
    QVERIFY(layer->cameraOn);

    if (answer == QLatin1String("late")) {
        // The call ends from the other side while the question is still open, so the answer below
        // arrives for a call that is over.
        waitTask(boris.calls().hangUp());
        QTRY_COMPARE(anna.page->phase(), QStringLiteral("ended"));
    }
    // "late" passes true just as "yes" does; only the ended call makes it come to nothing.
    anna.page->answerScreenShare(answer != QLatin1String("no"));
    if (answer != QLatin1String("yes")) {
        // A refusal and a late yes share these checks: no capture starts and no error is recorded.
        QCOMPARE(layer->screenStarts, 0);
        QVERIFY(!anna.calls().screenSharing());
        QVERIFY(!anna.calls().mediaError());
        if (answer == QLatin1String("no")) {
            QVERIFY(layer->cameraOn);
            QVERIFY(anna.calls().videoOn());
            QCOMPARE(anna.page->controls().size(), 5); // the flip is still there
        }
        return;
    }
    QTRY_VERIFY(anna.calls().screenSharing());
    QTRY_VERIFY(!anna.page->mediaBusy());
    QCOMPARE(layer->screenStarts, 1);
    // Stopping asks nothing.
    anna.page->trigger(QStringLiteral("screen"));
    QTRY_VERIFY(!anna.calls().screenSharing());
    // Still the one question from the first press: the press that stopped the share added none.
    QCOMPARE(asked.size(), 1);
}

// What the page says when a device cannot be opened: the call ends naming the device before the
// platform text; on a voice call a camera that cannot be had only fails its control.
void TestCallScreen::missingDevice_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("text"); // the status line once ended; the media error line otherwise
    QTest::newRow("no microphone") << int(CallDevice::microphone) << false << "ended"
                                   << "Микрофон недоступен: на этой платформе функция пока недоступна";
    QTest::newRow("no camera on a video call") << int(CallDevice::camera) << true << "ended"
                                               << "Камера недоступна: на этой платформе функция пока недоступна";
    QTest::newRow("camera fails on a voice call") << int(CallDevice::camera) << false << "active" << "Камера недоступна";
}

void TestCallScreen::missingDevice()
{
    QFETCH(int, device);
    QFETCH(bool, video);
    QFETCH(QString, phase);
    QFETCH(QString, text);
    Side anna = side(QStringLiteral("anna"));
    Side boris = side(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    QVERIFY(knows(anna, chat));
    // boris signed in second, so this is his layer. The device is missing on the side that is
    // called, so the call rings normally and the lack shows only when he accepts or turns the
    // camera on.
    engines->layers[1]->missing = CallDevice(device);
    waitTask(anna.calls().startCall(chat, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(boris.page->phase(), QStringLiteral("incoming"));
    waitTask(boris.calls().accept());
    // The accept task has finished, so the outcome is settled and needs no waiting: either the
    // call ended for want of the device or it is active without it.
    QCOMPARE(boris.page->phase(), phase);
    if (phase == QLatin1String("ended")) {
        QCOMPARE(boris.page->statusText(), text);
        QCOMPARE(boris.page->controlBar(), QStringLiteral("end"));
        return;
    }
    // A voice call does not need the camera to be accepted, so the lack shows only when the
    // control asks for it. The error then goes to its own line, without the platform text, and the
    // call goes on.
    boris.page->trigger(QStringLiteral("camera"));
    QTRY_COMPARE(boris.page->mediaError(), text);
    QCOMPARE(boris.page->phase(), QStringLiteral("active"));
}

TAVO_TEST_MAIN(TestCallScreen)
#include "tst_call_screen.moc"
