// The conversation screen's controller. Against the stateful test server: its title for each
// kind of chat (and for one the session does not know), the session's open chat, which the
// screen holds while it is the page on top and gives up when it closes, and the history pages
// it asks for. Over a session set up directly: the status line, the banners, the choice of the
// history pages and the rule that follows a new entry. The history model (its keyed diff, never
// a reset) under QAbstractItemModelTester: its rows are `messagesOf`, read in place, and follow
// the session's changes (edit, deletion, reaction, read marks, a queued message accepted).

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"

#include "session/session.h"
#include "text/shown_text.h"

#include "frame_session_access.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace world_test;

// The tests with a World talk to a server, so their results arrive through the event loop and are
// awaited with QTRY macros. Those with a FrameSession write into the session directly and compare
// at once, after a notify or a sync where the change has to reach a screen or a model.
class TestChatScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void title_data();
    void title();
    void holdsTheOpenChatWhileOnTop();
    void statusLine_data();
    void statusLine();
    void connectionBanner_data();
    void connectionBanner();
    void permissionBanner_data();
    void permissionBanner();
    void historyBefore_data();
    void historyBefore();
    void historyPages();
    void noHistoryForAnEmptyChat();
    void followNewEntry_data();
    void followNewEntry();
    void initialJumpOnce();
    void modelFollowsTheSession();
    void modelRoles();
    void modelAnswersAsMessagesOf();
    void modelReadsTheSessionInPlace_data();
    void modelReadsTheSessionInPlace();
    void hugeTextsAreHeldAsTheyAreShown();
};

// Two titles are compared because they fall back differently: the app bar may stay empty or show a
// bare word, while titleFor ends with the chat's id. "%1" marks that id, which is known only once
// the chat has been created.
void TestChatScreen::title_data()
{
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("title");       // the app bar's
    QTest::addColumn<QString>("displayTitle"); // titleFor's, with the id as last resort
    QTest::newRow("favourites") << "favourites" << "Избранное" << "Избранное";
    QTest::newRow("private") << "private" << "Boris Petrov" << "Boris Petrov";
    // Vera's account has no display name, so both titles fall back to her username.
    QTest::newRow("private, no display name") << "private unnamed" << "vera" << "vera";
    // Markup in a title is plain text to the controller and comes back unchanged, neither stripped
    // nor escaped.
    QTest::newRow("group") << "group" << "Дача <b>2026</b>" << "Дача <b>2026</b>";
    // A known group without a title leaves the app bar empty; the id appears only in the display
    // title.
    QTest::newRow("group without title") << "untitled group" << "" << "Чат %1";
    QTest::newRow("unknown") << "unknown" << "Чат" << "Чат %1";
}

void TestChatScreen::title()
{
    QFETCH(QString, chat);
    QFETCH(QString, title);
    QFETCH(QString, displayTitle);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris Petrov"), QStringLiteral("pw"));
    const qint64 vera = *ts::createAccount(world.server, QStringLiteral("vera@example.org"), QStringLiteral("vera"), {},
                                           QStringLiteral("pw"));
    // Kept only by the "unknown" row, which creates no chat; the other rows replace it with the id
    // the server gives.
    qint64 chatId = 777777;
    if (chat == QLatin1String("favourites"))
        chatId = ts::favoritesChat(world.server, anna.id);
    else if (chat == QLatin1String("private"))
        chatId = ts::privateChat(world.server, anna.id, boris);
    else if (chat == QLatin1String("private unnamed"))
        chatId = ts::privateChat(world.server, anna.id, vera);
    else if (chat == QLatin1String("group"))
        chatId = ts::createGroupChat(world.server, boris, QStringLiteral("Дача <b>2026</b>"), {anna.id});
    else if (chat == QLatin1String("untitled group"))
        chatId = ts::createGroupChat(world.server, boris, {}, {anna.id});
    // The unknown chat will not arrive, so waiting for it would only run into the time limit.
    if (chat != QLatin1String("unknown"))
        QTRY_VERIFY(anna.session->chatOf(chatId).has_value());
    // Only the rows that fall back to the id have the placeholder, so arg is called for those
    // alone.
    if (displayTitle.contains(QLatin1String("%1")))
        displayTitle = displayTitle.arg(chatId);

    ChatScreenController controller;
    controller.setChatId(chatId);
    controller.setSession(anna.session.get());
    controller.componentComplete();
    QTRY_COMPARE(controller.title(), title);
    // For an unknown chat the title is a general word, not a name, so the avatar gets an empty
    // name and not that word.
    QCOMPARE(controller.avatarName(), chat == QLatin1String("unknown") ? QString() : title);
    QCOMPARE(ChatScreenController::titleFor(anna.session.get(), chatId), displayTitle);
}

void TestChatScreen::holdsTheOpenChatWhileOnTop()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    const qint64 favourites = ts::favoritesChat(world.server, anna.id);

    // Held by pointers so that the test can close each screen, by destroying it, at a chosen step.
    auto lower = std::make_unique<ChatScreenController>();
    lower->setSession(&s);
    lower->setChatId(direct);
    // Having a session and a chat is not enough: the screen takes the open chat only once
    // componentComplete has run.
    QVERIFY(!s.openChatId());
    lower->componentComplete();
    QCOMPARE(s.openChatId(), std::optional<qint64>(direct));

    // A message while it is open is marked read.
    ts::postMessage(world.server, direct, boris, QStringLiteral("привет"));
    // The message has to arrive first. The unread count is 0 before it as well, so checking the
    // count alone would prove nothing.
    QTRY_COMPARE(s.messagesOf(direct).size(), 1);
    QTRY_COMPARE(s.unreadCount(direct), 0);

    // Another conversation above it takes over; the lower one stays out of the way until it is
    // on top again.
    lower->setActive(false);
    // The lower screen was made inactive before this one is completed, so only one active screen
    // claims the open chat at a time.
    auto upper = std::make_unique<ChatScreenController>();
    upper->setSession(&s);
    upper->setChatId(favourites);
    upper->componentComplete();
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
    ts::postMessage(world.server, direct, boris, QStringLiteral("ещё"));
    QTRY_COMPARE(s.messagesOf(direct).size(), 2);
    // The new message also reaches the lower screen's chat, and following the session must not
    // make an inactive screen take the open chat back.
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
    upper.reset();
    // Closing the upper screen leaves no chat open. The lower one does not step in by itself; it
    // waits for setActive(true).
    QVERIFY(!s.openChatId());
    lower->setActive(true);
    QCOMPARE(s.openChatId(), std::optional<qint64>(direct));

    // A screen that closes after another took the open chat leaves it alone.
    s.markChatOpen(favourites);
    // The lower screen is still active, but the session's open chat is now another one. On
    // closing, a screen may give up only its own chat, or it would undo what the newer screen has
    // set.
    lower.reset();
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
}

// ---- The app bar and the banners ------------------------------------------------------------

void TestChatScreen::statusLine_data()
{
    // A short description that statusLine reads by its beginning and by the phrases in it, so the
    // wording of these rows is part of the test.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("line");
    QTest::newRow("peer types") << "private, peer typing" << "Boris печатает…";
    QTest::newRow("typing wins over online") << "private, peer typing and online" << "Boris печатает…";
    // The user's own typing mark is not shown back to them, so the line stays with the peer's
    // presence.
    QTest::newRow("own typing mark") << "private, me typing" << "не в сети";
    QTest::newRow("typing mark too old") << "private, old typing" << "не в сети";
    QTest::newRow("peer online") << "private, online" << "в сети";
    QTest::newRow("peer offline") << "private" << "не в сети";
    QTest::newRow("group member types") << "group 3, typing" << "Vera печатает…";
    // In a group of two the count is left out and the line stays empty; with three members it
    // appears.
    QTest::newRow("group of 2") << "group 2" << "";
    QTest::newRow("group of 3") << "group 3" << "3 участников";
    // With no members known the line is empty instead of claiming a count of zero.
    QTest::newRow("group, no member list") << "group none" << "";
    // The session has no members here; the count comes from the list handed to statusLineFor.
    QTest::newRow("group, fetched list of 3") << "group fetched 3" << "3 участников";
    // A channel takes its count from the chat record's member_count, not from a member list, and
    // puts the username in front if there is one.
    QTest::newRow("channel with username") << "channel @news" << "@news · 1200 подписчиков";
    QTest::newRow("channel without username") << "channel" << "1200 подписчиков";
    QTest::newRow("unknown chat") << "unknown" << "";
}

void TestChatScreen::statusLine()
{
    QFETCH(QString, setup);
    QFETCH(QString, line);
    // 1 is the user's own id, which is why a typing mark by 1 is the "me typing" case below.
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 chatId = 10;
    // Stays null except in the "group fetched 3" row, so statusLineFor is also called without a
    // fetched list.
    std::unique_ptr<QList<ChatMemberInfo>> fetched;
    if (setup.startsWith(QLatin1String("private"))) {
        a.addChat(chatId, v1::CHAT_TYPE_PRIVATE);
        a.peer(chatId, 2, QStringLiteral("Boris"));
        // The phrases are tested one by one, so a setup may match several: "private, peer typing
        // and online" sets both the mark and the presence.
        if (setup.contains(QLatin1String("peer typing")))
            a.typing(chatId, 2, fs.now);
        if (setup.contains(QLatin1String("me typing")))
            a.typing(chatId, 1, fs.now);
        // The mark's age is taken from fs.now and not from the real clock, so the row does not
        // depend on how fast the test runs. At 5001 ms the mark no longer counts.
        if (setup.contains(QLatin1String("old typing")))
            a.typing(chatId, 2, fs.now.addMSecs(-5001));
        if (setup.contains(QLatin1String("online")))
            a.online(2);
    } else if (setup.startsWith(QLatin1String("group"))) {
        a.addChat(chatId, v1::CHAT_TYPE_GROUP, QStringLiteral("Дача"));
        const QList<QPair<qint64, QString>> people{{1, QStringLiteral("Me")}, {3, QStringLiteral("Vera")},
                                                   {4, QStringLiteral("Gleb")}};
        // "group fetched 3" does not begin with "group 3", so no members go into the session for
        // it and the fetched list is the only source.
        if (setup.startsWith(QLatin1String("group 2")) || setup.startsWith(QLatin1String("group 3"))) {
            const int n = setup.startsWith(QLatin1String("group 2")) ? 2 : 3;
            // Takes the first n people: two gives Me and Vera, three adds Gleb. Vera has id 3, the
            // one who types further down.
            for (int i = 0; i < n; ++i)
                a.member(chatId, people[i].first, people[i].second);
        }
        if (setup == QLatin1String("group fetched 3")) {
            fetched = std::make_unique<QList<ChatMemberInfo>>();
            for (const auto &[id, name] : people)
                fetched->append(ChatMemberInfo{id, QStringLiteral("u"), name, 0, false});
        }
        if (setup.contains(QLatin1String("typing")))
            a.typing(chatId, 3, fs.now);
    } else if (setup.startsWith(QLatin1String("channel"))) {
        v1::Chat &chat = a.addChat(chatId, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Новости"));
        chat.set_member_count(1200);
        if (setup.contains(QLatin1String("@news")))
            chat.set_username("news");
    }
    QCOMPARE(ChatScreenController::statusLineFor(fs.session.get(), chatId, fetched.get()), line);

    // The controller's app bar shows the same line.
    ChatScreenController controller;
    controller.setSession(fs.session.get());
    controller.setChatId(chatId);
    // The controller has been given no fetched list, so the row that has one is checked through
    // the static function only.
    if (!fetched)
        QCOMPARE(controller.statusLine(), line);
}

// The state is kept as an int and cast back in the test. Idle and authRequired share one banner,
// since both need a sign-in, and online has neither text nor icon.
void TestChatScreen::connectionBanner_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");
    QTest::newRow("offline") << int(SessionState::offline)
                             << "Сервис временно недоступен — сообщения уйдут, когда связь появится" << "cloud_off";
    QTest::newRow("connecting") << int(SessionState::connecting) << "Подключаемся…" << "sync";
    QTest::newRow("online") << int(SessionState::online) << "" << "";
    QTest::newRow("idle") << int(SessionState::idle) << "Требуется вход" << "lock";
    QTest::newRow("auth required") << int(SessionState::authRequired) << "Требуется вход" << "lock";
}

void TestChatScreen::connectionBanner()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, icon);
    FrameSession fs;
    fs.access().setState(SessionState(state));
    ChatScreenController controller;
    controller.setSession(fs.session.get());
    // Chat 5 is not in the session and the screen is not completed: the banner follows the
    // connection state alone.
    controller.setChatId(5);
    QCOMPARE(controller.connectionBannerText(), text);
    QCOMPARE(controller.connectionBannerIcon(), icon);
}

// An empty permission means that nothing is missing and gives no text. Both devices missing is a
// value of its own with its own sentence, not two banners.
void TestChatScreen::permissionBanner_data()
{
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << "" << "";
    QTest::newRow("microphone")
        << "microphone"
        << "Нет доступа к микрофону. Разрешение на микрофон можно включить в настройках приложения Tavo → Разрешения.";
    QTest::newRow("camera")
        << "camera"
        << "Нет доступа к камере. Разрешения на камеру можно включить в настройках приложения Tavo → Разрешения.";
    QTest::newRow("both") << "cameraAndMicrophone"
                          << "Нет доступа к камере и микрофону. Разрешения на камеру и микрофон можно включить в "
                             "настройках приложения Tavo → Разрешения.";
}

// The banner can go in two ways, hidden by the user or after the settings were opened, so the
// permission is set anew before the second.
void TestChatScreen::permissionBanner()
{
    QFETCH(QString, permission);
    QFETCH(QString, text);
    ChatScreenController controller;
    controller.setMissingPermission(permission);
    QCOMPARE(controller.permissionBannerText(), text);
    controller.hidePermissionBanner();
    QCOMPARE(controller.permissionBannerText(), QString());
    // Without a native shell the settings answer at once; the banner goes all the same.
    controller.setMissingPermission(permission);
    // This time the permission itself is compared and not just the text: opening the settings
    // clears the value. The wait allows for an answer that comes through the event loop.
    controller.openAppSettings();
    QTRY_COMPARE(controller.missingPermission(), QString());
}

// ---- History ----------------------------------------------------------------------------------

void TestChatScreen::historyBefore_data()
{
    // The two results are the bounds of two requests: the one on opening and the one on scrolling
    // to the top. A bound is exclusive, so 8 asks for messages up to 7.
    QTest::addColumn<bool>("channel");
    QTest::addColumn<QList<qint64>>("seqs");
    QTest::addColumn<qint64>("lastSeq");
    QTest::addColumn<qint64>("initial"); // 0: no request
    QTest::addColumn<qint64>("older");   // 0: no request
    using L = QList<qint64>;
    QTest::newRow("nothing loaded, last seq 0") << false << L{} << qint64(0) << qint64(0) << qint64(0);
    // The page has to include the last message, so its bound is 7 + 1 = 8. With nothing loaded
    // there is no oldest row to page back from.
    QTest::newRow("nothing loaded, last seq 7") << false << L{} << qint64(7) << qint64(8) << qint64(0);
    // The seqs are out of order on purpose: the bound is the lowest of them, 40, and not the first
    // in the list.
    QTest::newRow("group, loaded 40..45") << false << L{42, 40, 45} << qint64(45) << qint64(40) << qint64(40);
    // The first message has seq 1, so once it is loaded there is nothing older and neither request
    // is made.
    QTest::newRow("group, loaded from 1") << false << L{1, 2, 3} << qint64(3) << qint64(0) << qint64(0);
    // The smallest gap: only message 1 is missing, and it is still asked for.
    QTest::newRow("group, S = 2") << false << L{2, 3} << qint64(3) << qint64(2) << qint64(2);
    // A channel asks for its newest page even with messages loaded: 60 + 1 = 61. A group would
    // page back from 40 instead.
    QTest::newRow("channel, newest page all the same") << true << L{40, 41} << qint64(60) << qint64(61)
                                                       << qint64(40);
    // The record's last seq, 0, is behind the loaded messages, so the highest loaded one counts:
    // 41 + 1 = 42.
    QTest::newRow("channel, record behind") << true << L{40, 41} << qint64(0) << qint64(42) << qint64(40);
    QTest::newRow("channel, nothing loaded, last seq 0") << true << L{} << qint64(0) << qint64(0) << qint64(0);
    // On opening, a channel refreshes its newest page even when its first message is loaded (1 + 1
    // = 2), while scrolling up finds nothing older.
    QTest::newRow("channel loaded from 1") << true << L{1} << qint64(1) << qint64(2) << qint64(0);
}

void TestChatScreen::historyBefore()
{
    QFETCH(bool, channel);
    QFETCH(QList<qint64>, seqs);
    QFETCH(qint64, lastSeq);
    QFETCH(qint64, initial);
    QFETCH(qint64, older);
    // No request is folded into 0 to fit the table; no row expects a real bound of 0.
    QCOMPARE(ChatScreenController::initialHistoryBefore(channel, seqs, lastSeq).value_or(0), initial);
    QCOMPARE(ChatScreenController::olderPageBefore(seqs).value_or(0), older);
}

// 120 messages the client never received (sent while it was away), then one that it did: the
// screen asks for the page before it, then one page per scroll to the top, one at a time, and
// none once the first message is loaded.
void TestChatScreen::historyPages()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 group = ts::createGroupChat(world.server, boris, QStringLiteral("Дача"), {anna.id});
    QTRY_VERIFY(s.chatOf(group).has_value());
    // These get seqs 1 to 120. The final false leaves them out of what the client is sent, so the
    // message after them, 121, arrives alone.
    for (int i = 1; i <= 120; ++i)
        ts::postMessage(world.server, group, boris, QStringLiteral("сообщение %1").arg(i), {}, false);
    ts::postMessage(world.server, group, boris, QStringLiteral("последнее"));
    QTRY_COMPARE(s.messagesOf(group).size(), 1);
    // Counts the history requests that reached the server, which shows duplicates that the rows
    // alone would hide.
    const auto pages = [&world] { return world.requestsOf(E::kGetMessages); };

    ChatScreenController controller;
    // Set up before the screen is completed, because completing it starts the first page and the
    // scroll request follows from that.
    QSignalSpy scrolled(&controller, &ChatScreenController::scrollDownRequested);
    controller.setSession(&s);
    controller.setChatId(group);
    controller.componentComplete();
    // One message was there and a page brings 50: the request before 121 adds 71 to 120, which
    // makes 51 rows.
    QTRY_COMPARE(controller.messages()->count(), 51);
    QCOMPARE(pages(), 1);
    // Once the first page is in, the list goes to its end.
    QTRY_COMPARE(scrolled.size(), 1);
    QCOMPARE(controller.messages()->entryAt(50)->text, QStringLiteral("последнее"));

    // Two scrolls to the top in quick succession: one request.
    controller.loadOlderPage();
    // The flag is raised within the call, before any answer, and that is what makes the second
    // call do nothing.
    QVERIFY(controller.loadingOlder());
    controller.loadOlderPage();
    QTRY_COMPARE(controller.messages()->count(), 101);
    // The rows and the end of loading are awaited separately. A further loadOlderPage while the
    // flag is still up would be dropped, and the test would then wait in vain for its page.
    QTRY_VERIFY(!controller.loadingOlder());
    QCOMPARE(pages(), 2);
    controller.loadOlderPage();
    // The last page is short: 101 rows reach back to message 21, so only 20 are left.
    QTRY_COMPARE(controller.messages()->count(), 121);
    QTRY_VERIFY(!controller.loadingOlder());
    QCOMPARE(pages(), 3);
    QCOMPARE(controller.messages()->rowOfSeq(1), 0);
    // S = 1: nothing older to ask for.
    controller.loadOlderPage();
    QVERIFY(!controller.loadingOlder());
    // A request that should not be made gives no signal to wait for, so the pause gives it time to
    // reach the server before the count is compared.
    QTest::qWait(50);
    QCOMPARE(pages(), 3);
}

// A chat without loaded messages whose last seq is 0 asks for nothing.
void TestChatScreen::noHistoryForAnEmptyChat()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    QTRY_VERIFY(anna.session->chatOf(direct).has_value());
    ChatScreenController controller;
    controller.setSession(anna.session.get());
    controller.setChatId(direct);
    controller.componentComplete();
    // Asks for an older page outright, so both ways to a request are covered: opening the chat and
    // scrolling up.
    controller.loadOlderPage();
    QTest::qWait(200);
    QCOMPARE(world.requestsOf(E::kGetMessages), 0);
    QCOMPARE(controller.messages()->count(), 0);
}

// ---- Following new entries ---------------------------------------------------------------------

void TestChatScreen::followNewEntry_data()
{
    QTest::addColumn<QString>("next");      // "other", "mine", "none", "queued"
    QTest::addColumn<bool>("hasPosition");
    QTest::addColumn<double>("extentBelow");
    QTest::addColumn<bool>("jumps");
    QTest::newRow("other, at the bottom") << "other" << true << 0.0 << true;
    // The limit is 240 px from the end: 239 still follows a message from someone else, exactly 240
    // does not.
    QTest::newRow("other, 239 px above") << "other" << true << 239.0 << true;
    QTest::newRow("other, 240 px above") << "other" << true << 240.0 << false;
    QTest::newRow("other, far above") << "other" << true << 5000.0 << false;
    // The user's own message is followed from any distance, and a queued one counts as own
    // although it has no seq yet.
    QTest::newRow("own, far above") << "mine" << true << 5000.0 << true;
    QTest::newRow("own queued, far above") << "queued" << true << 5000.0 << true;
    // Without a scroll position the distance says nothing, so 0.0 does not count as being at the
    // bottom.
    QTest::newRow("other, no scroll position") << "other" << false << 0.0 << false;
    QTest::newRow("nothing new") << "none" << true << 0.0 << false;
}

void TestChatScreen::followNewEntry()
{
    QFETCH(QString, next);
    QFETCH(bool, hasPosition);
    QFETCH(double, extentBelow);
    QFETCH(bool, jumps);
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 chatId = 7;
    a.addChat(chatId, v1::CHAT_TYPE_PRIVATE);
    a.peer(chatId, 2, QStringLiteral("Boris"));
    // Two messages are there before the screen opens, so the first call has an entry to remember
    // as the last one seen.
    a.addMessage(chatId, 1, 2, QStringLiteral("раз"));
    a.addMessage(chatId, 2, 2, QStringLiteral("два"));
    ChatScreenController controller;
    controller.setSession(fs.session.get());
    controller.setChatId(chatId);
    controller.componentComplete();
    // The first frame after opening: nothing jumps (the initial jump covers it).
    QVERIFY(!controller._followNewEntry(true, 0));
    // The second call sees the same last entry, which shows that an unchanged list does not jump
    // even at the very bottom.
    QVERIFY(!controller._followNewEntry(true, 0));
    if (next == QLatin1String("other"))
        a.addMessage(chatId, 3, 2, QStringLiteral("три"));
    else if (next == QLatin1String("mine"))
        a.addMessage(chatId, 3, 1, QStringLiteral("моё"));
    else if (next == QLatin1String("queued"))
        fs.session->enqueueMessage(chatId, QStringLiteral("в очереди"));
    // The change was written straight into the session; the screen's model takes it in only when
    // the session notifies.
    a.notify();
    QCOMPARE(controller._followNewEntry(hasPosition, extentBelow), jumps);
    // The key is taken either way: the next frame does not jump for the same entry.
    QVERIFY(!controller._followNewEntry(true, 0));
}

// takeInitialJump needs both entries and a scroll position. An attempt that lacks either returns
// false and does not use up the jump; the first with both returns true, and later ones return
// false.
void TestChatScreen::initialJumpOnce()
{
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    a.addChat(7, v1::CHAT_TYPE_PRIVATE);
    ChatScreenController controller;
    controller.setSession(fs.session.get());
    controller.setChatId(7);
    controller.componentComplete();
    QVERIFY(!controller.takeInitialJump(true)); // no entries yet
    a.addMessage(7, 1, 2, QStringLiteral("раз"));
    a.notify();
    QVERIFY(!controller.takeInitialJump(false)); // no scroll position yet
    QVERIFY(controller.takeInitialJump(true));
    QVERIFY(controller.initialJumpDone());
    QVERIFY(!controller.takeInitialJump(true));
}

// ---- The history model -------------------------------------------------------------------------

void TestChatScreen::modelFollowsTheSession()
{
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 chatId = 9;
    a.addChat(chatId, v1::CHAT_TYPE_GROUP, QStringLiteral("Дача"));
    // Odd seqs come from user 2 and even ones from the user. Starting at 51 leaves room for an
    // older page before them.
    for (qint64 seq = 51; seq <= 60; ++seq)
        a.addMessage(chatId, seq, seq % 2 ? 2 : 1, QStringLiteral("m%1").arg(seq));
    MessageListModel model;
    // Checks the model's signals and answers against each other after each change, so a wrong row
    // range fails the test even where no comparison looks at it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto keys = [&model] {
        QStringList k;
        for (int i = 0; i < model.rowCount(); ++i)
            k << model.keyAt(i);
        return k.join(QLatin1Char(' '));
    };
    // Called by hand in this test, without a screen, so each sync is exactly one step whose
    // signals can be counted.
    model.sync(fs.session.get(), chatId);
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(model.rowOfSeq(51), 0);
    QCOMPARE(model.rowOfSeq(60), 9);
    QCOMPARE(model.rowOfSeq(50), -1);

    // An older page: one insert at the top; the rows' seq index follows.
    inserted.clear();
    for (qint64 seq = 41; seq <= 50; ++seq)
        a.addMessage(chatId, seq, 2, QStringLiteral("m%1").arg(seq));
    model.sync(fs.session.get(), chatId);
    QCOMPARE(inserted.size(), 1);
    // The arguments of rowsInserted are the parent, the first and the last row: rows 0 to 9 came
    // in as one block. Message 51 therefore moves from row 0 to row 10.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 9);
    QCOMPARE(model.rowOfSeq(51), 10);
    QCOMPARE(model.rowOfSeq(41), 0);

    // A message queued: appended under "p:" + its id; once the server has it, it is keyed by seq.
    inserted.clear();
    const QString id = fs.session->enqueueMessage(chatId, QStringLiteral("привет"));
    model.sync(fs.session.get(), chatId);
    // The twenty stored messages, 41 to 60, take rows 0 to 19, so the queued one is at row 20.
    QCOMPARE(model.keyAt(20), QStringLiteral("p:") + id);
    QCOMPARE(model.rowOfKey(QStringLiteral("p:") + id), 20);
    QCOMPARE(model.data(model.index(20), MessageListModel::StatusRole).toInt(), 0);
    // Acceptance done by hand: the item leaves the outbox and a stored message with the same
    // client id takes its place. The row stays at 20 while its key changes from the client id to
    // the seq.
    a.outbox().clear();
    a.addMessage(chatId, 61, 1, QStringLiteral("привет")).set_client_msg_id(id.toStdString());
    model.sync(fs.session.get(), chatId);
    QCOMPARE(model.keyAt(20), QStringLiteral("61"));
    QCOMPARE(model.rowOfKey(QStringLiteral("61")), 20);

    // A reaction and an edit change data only; nothing moves.
    inserted.clear();
    removed.clear();
    changed.clear();
    // Message 55 is at row 55 - 41 = 14 and 56 at row 15. Being neighbours, they are announced in
    // one dataChanged and not in two.
    a.react(chatId, 55, QStringLiteral("👍"), {1, 2});
    // Adding a seq that is already there replaces the message, which is how an edit is made here.
    a.addMessage(chatId, 56, 1, QStringLiteral("исправлено"));
    model.sync(fs.session.get(), chatId);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(changed.size(), 1); // rows 14 and 15, one run
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 14);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 15);

    // A message gone from the model: one removal.
    a.removeMessage(chatId, 45);
    model.sync(fs.session.get(), chatId);
    QCOMPARE(removed.size(), 1);
    // Message 46 was at row 46 - 41 = 5 and moves up by one, so the seq index has to follow a
    // removal too.
    QCOMPARE(model.rowOfSeq(46), 4);
    // The keys are joined by spaces, and the space after 45 keeps the search from matching a
    // longer key that merely begins with it.
    QVERIFY(!keys().contains(QLatin1String("45 ")));
    QCOMPARE(resets.size(), 0);

    // Another chat's history: every row goes and comes, still without a reset.
    model.sync(fs.session.get(), 12345);
    // The session has no chat 12345, so it gives no entries. The old rows are removed with
    // ordinary removals, and the views keep their state.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.size(), 0);
}

// Reads the roles by the names in roleNames, as a view does. The group has one formatted reply,
// one own message and one with far too many entities; a private chat follows for what differs
// outside groups.
void TestChatScreen::modelRoles()
{
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 group = 9;
    a.addChat(group, v1::CHAT_TYPE_GROUP, QStringLiteral("Дача"));
    a.member(group, 2, QStringLiteral("Борис"));
    v1::Message &m = a.addMessage(group, 5, 2, QStringLiteral("жирный ответ"));
    m.set_reply_to_seq(3);
    v1::Entity *bold = m.add_entities();
    // Offset 0 and length 6 cover the first word, "жирный".
    bold->set_type("bold");
    bold->set_offset(0);
    bold->set_length(6);
    a.addMessage(group, 6, 1, QStringLiteral("моё"));
    // A peer's 30,000 entities: the bubble is handed the first kMaxEntryEntities, in order.
    v1::Message &flood = a.addMessage(group, 7, 2, QString(30000, u'x'));
    for (int i = 0; i < 30000; ++i) {
        // Each entity's offset is its own index, so the last offset handed out shows which ones
        // were kept: the first ones in order end at kMaxEntryEntities - 1.
        v1::Entity *e = flood.add_entities();
        e->set_type("bold");
        e->set_offset(quint32(i));
        e->set_length(1);
    }
    // The reaction is by users 1 and 3: the count is 2, and it is marked as mine because 1 is the
    // user.
    a.react(group, 5, QStringLiteral("❤️"), {1, 3});
    a.addChat(10, v1::CHAT_TYPE_PRIVATE);
    a.peer(10, 2, QStringLiteral("Борис"));
    a.addMessage(10, 1, 2, QStringLiteral("лично"));

    MessageListModel model;
    model.sync(fs.session.get(), group);
    const QModelIndex first = model.index(0);
    // key() gives 0 for a name that is not in the table, which is Qt::DisplayRole, so a misspelt
    // name reads another role instead of failing by itself.
    const auto role = [&model](const QModelIndex &index, const char *name) {
        return model.data(index, model.roleNames().key(name));
    };
    QCOMPARE(role(first, "key").toString(), QStringLiteral("5"));
    QCOMPARE(role(first, "seq").toLongLong(), 5);
    QCOMPARE(role(first, "senderId").toLongLong(), 2);
    QCOMPARE(role(first, "senderName").toString(), QStringLiteral("Борис"));
    QCOMPARE(role(first, "replyToSeq").toLongLong(), 3);
    QCOMPARE(role(first, "mine").toBool(), false);
    // A message from someone else has no send status; the role answers -1 for that, because 0 is a
    // real status, the one of a queued message.
    QCOMPARE(role(first, "status").toInt(), -1);
    QCOMPARE(role(first, "kind").toInt(), int(v1::MESSAGE_KIND_TEXT));
    // The test session dates messages one minute apart by seq: 5 * 60 = 300 s after the base time.
    QCOMPARE(role(first, "createdAt").toDateTime(), QDateTime::fromSecsSinceEpoch(1700000000 + 5 * 60, Qt::UTC));
    const QVariantList entities = role(first, "entities").toList();
    QCOMPARE(entities.size(), 1);
    QCOMPARE(entities.at(0).toMap().value(QStringLiteral("type")).toString(), QStringLiteral("bold"));
    QCOMPARE(entities.at(0).toMap().value(QStringLiteral("length")).toInt(), 6);
    const QVariantList reactions = role(first, "reactions").toList();
    QCOMPARE(reactions.size(), 1);
    QCOMPARE(reactions.at(0).toMap().value(QStringLiteral("emoji")).toString(), QStringLiteral("❤️"));
    QCOMPARE(reactions.at(0).toMap().value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(reactions.at(0).toMap().value(QStringLiteral("mine")).toBool(), true);
    const QModelIndex own = model.index(1);
    QCOMPARE(role(own, "mine").toBool(), true);
    // The user's own messages carry no sender name, even in a group.
    QCOMPARE(role(own, "senderName").toString(), QString());
    QCOMPARE(role(own, "status").toInt(), int(SendStatus::sent));
    const QVariantList flooded = role(model.index(2), "entities").toList();
    QCOMPARE(flooded.size(), kMaxEntryEntities);
    QCOMPARE(flooded.last().toMap().value(QStringLiteral("offset")).toInt(), int(kMaxEntryEntities - 1));

    // Outside groups there is no sender name.
    model.sync(fs.session.get(), 10);
    // The same model is moved to the private chat by another sync. Boris's name is known there
    // too, but it is not handed out.
    QCOMPARE(role(model.index(0), "senderName").toString(), QString());
    QCOMPARE(role(model.index(0), "text").toString(), QStringLiteral("лично"));
}

namespace {

// Every field `messagesOf` gives, protobuf values by their bytes.
QStringList entryFields(const ChatEntry &e)
{
    // The protobuf messages have no comparison of their own here, so their serialized bytes are
    // compared, in hex to survive the way through a QString.
    const auto bytes = [](const auto &message) { return QString::fromLatin1(QByteArray::fromStdString(message.SerializeAsString()).toHex()); };
    QStringList entities;
    for (const v1::Entity &entity : e.entities)
        entities << bytes(entity);
    // The order of the fields is fixed, so a failed comparison names the index of the first field
    // that differs. An absent optional becomes "-", which keeps it apart from a present 0.
    return {QString::number(e.chatId),
            e.seq ? QString::number(*e.seq) : QStringLiteral("-"),
            e.clientMsgId,
            QString::number(e.senderId),
            e.text,
            e.createdAt.toString(Qt::ISODateWithMs) + QString::number(e.createdAt.timeSpec()),
            e.mine ? QStringLiteral("mine") : QStringLiteral("theirs"),
            e.replyToSeq ? QString::number(*e.replyToSeq) : QStringLiteral("-"),
            QString::number(e.kind),
            e.attachment ? bytes(*e.attachment) : QStringLiteral("-"),
            e.pendingMedia ? e.pendingMedia->localPath + e.pendingMedia->name + e.pendingMedia->mime : QStringLiteral("-"),
            e.deleted ? QStringLiteral("deleted") : QString(),
            entities.join(u','),
            e.reactions ? bytes(*e.reactions) : QStringLiteral("-"),
            e.status ? QString::number(int(*e.status)) : QStringLiteral("-")};
}

// Builds an outbox item with text only. The time is given by the caller because it decides where
// the item stands among the other local ones.
OutboxItem localItem(qint64 chatId, const QString &id, const QString &text, qint64 createdAtMs)
{
    OutboxItem item;
    item.clientMsgId = id;
    item.chatId = chatId;
    item.text = text;
    item.createdAt = QDateTime::fromMSecsSinceEpoch(createdAtMs);
    return item;
}

} // namespace

// A group's history with every kind of entry the model shows: the rows are `messagesOf`'s, in
// its order and with its values, and each role reads its entry's field.
void TestChatScreen::modelAnswersAsMessagesOf()
{
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 chatId = 9;
    a.addChat(chatId, v1::CHAT_TYPE_GROUP, QStringLiteral("Дача"));
    a.member(chatId, 2, QStringLiteral("Борис"));
    a.member(chatId, 3, QStringLiteral("Вера"));
    // The even seqs get changing senders: 2 + seq % 3 gives 4, 3 and 2 for messages 2, 4 and 6.
    // User 4 was not added as a member, so a sender without a member record is covered too.
    for (qint64 seq = 1; seq <= 6; ++seq)
        a.addMessage(chatId, seq, seq % 2 ? 1 : 2 + seq % 3, QStringLiteral("m%1").arg(seq));
    v1::Message &formatted = a.addMessage(chatId, 7, 3, QStringLiteral("жирный ответ"));
    formatted.set_reply_to_seq(2);
    v1::Entity *bold = formatted.add_entities();
    bold->set_type("bold");
    bold->set_offset(0);
    bold->set_length(6);
    v1::Message &photo = a.addMessage(chatId, 8, 1, QStringLiteral("подпись"));
    photo.set_kind(v1::MESSAGE_KIND_PHOTO);
    photo.mutable_attachment()->set_file_id("f-8");
    photo.mutable_attachment()->set_name("дача.jpg");
    a.addMessage(chatId, 9, 2).set_deleted(true);
    a.react(chatId, 3, QStringLiteral("👍"), {1, 2});
    a.react(chatId, 4, QStringLiteral("🔥"), {3});
    // The user's messages are 1, 3, 5 and 8, so they fall on each side of both marks: within the
    // read one, between the two, and beyond the delivered one.
    a.readState(chatId, 2, 5, 3); // Boris: delivered up to 5, read up to 3
    a.readState(chatId, 1, 9, 9); // the user's own marks count for nothing
    // Queued and failed items of this chat and another, created out of list order.
    a.outbox() << localItem(chatId, QStringLiteral("q-2"), QStringLiteral("второй"), 1700000900000)
               << localItem(10, QStringLiteral("other"), QStringLiteral("не отсюда"), 1700000100000)
               << localItem(chatId, QStringLiteral("q-1"), QStringLiteral("первый"), 1700000700000);
    // Dated between q-1 and q-2, so a failed item has to appear between two queued ones although
    // it is kept in a separate list.
    OutboxItem failed = localItem(chatId, QStringLiteral("f-1"), QStringLiteral("не ушло"), 1700000800000);
    failed.kind = v1::MESSAGE_KIND_DOCUMENT;
    PendingMedia media;
    media.localPath = QStringLiteral("/spool/a");
    media.name = QStringLiteral("отчёт.pdf");
    media.mime = QStringLiteral("application/pdf");
    failed.pendingMedia = media;
    a.failed() << failed;

    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.sync(fs.session.get(), chatId);
    // The session's own answer is the measure: the model must match it in number, order and
    // values.
    const QList<ChatEntry> entries = fs.session->messagesOf(chatId);
    QCOMPARE(model.rowCount(), entries.size());
    // Nine stored messages and three local items; the item of chat 10 is left out.
    QCOMPARE(model.rowCount(), 12);
    for (int row = 0; row < model.rowCount(); ++row) {
        const ChatEntry &e = entries.at(row);
        // Compares whole entries first; the checks below then read the same entry through each
        // role.
        QCOMPARE(entryFields(*model.entryAt(row)), entryFields(e));
        const QModelIndex i = model.index(row);
        const auto role = [&model, &i](MessageListModel::Role r) { return model.data(i, r); };
        QCOMPARE(role(MessageListModel::KeyRole).toString(), MessageListModel::keyOf(e));
        QCOMPARE(role(MessageListModel::SeqRole).toLongLong(), e.seq.value_or(0));
        QCOMPARE(role(MessageListModel::ClientMsgIdRole).toString(), e.clientMsgId);
        QCOMPARE(role(MessageListModel::SenderIdRole).toLongLong(), e.senderId);
        // An own message has an empty name; any other must match what the session gives for that
        // sender, the one who is not a member included.
        QCOMPARE(role(MessageListModel::SenderNameRole).toString(),
                 e.mine ? QString() : fs.session->memberName(chatId, e.senderId));
        QCOMPARE(role(MessageListModel::TextRole).toString(), e.text);
        QCOMPARE(role(MessageListModel::EntitiesRole).toList().size(), e.entities.size());
        QCOMPARE(role(MessageListModel::CreatedAtRole).toDateTime(), e.createdAt);
        QCOMPARE(role(MessageListModel::MineRole).toBool(), e.mine);
        QCOMPARE(role(MessageListModel::ReplyToSeqRole).toLongLong(), e.replyToSeq.value_or(0));
        QCOMPARE(role(MessageListModel::KindRole).toInt(), int(e.kind));
        // A stored attachment's name comes first, then that of media still waiting to be sent,
        // then nothing. The photo and the failed document cover the first two cases.
        QCOMPARE(role(MessageListModel::AttachmentNameRole).toString(),
                 e.attachment ? QString::fromStdString(e.attachment->name()) : e.pendingMedia ? e.pendingMedia->name : QString());
        QCOMPARE(role(MessageListModel::HasPendingMediaRole).toBool(), e.pendingMedia.has_value());
        QCOMPARE(role(MessageListModel::DeletedRole).toBool(), e.deleted);
        QCOMPARE(role(MessageListModel::StatusRole).toInt(), e.status ? int(*e.status) : -1);
        QCOMPARE(role(MessageListModel::ReactionsRole).toList().size(), e.reactions ? e.reactions->groups_size() : 0);
        QCOMPARE(model.hasAttachmentAt(row), e.attachment.has_value());
        QCOMPARE(model.mineAt(row), e.mine);
        // The lookups by key and by seq must lead back to the row the entry was read from.
        QCOMPARE(model.rowOfKey(MessageListModel::keyOf(e)), row);
        if (e.seq)
            QCOMPARE(model.rowOfSeq(*e.seq), row);
    }
    // Local items come after all stored messages, in order of creation: q-1 at 700 s, f-1 at 800 s
    // and q-2 at 900 s after the base time, not in the order they were added.
    QCOMPARE(model.keyAt(9), QStringLiteral("p:q-1"));
    QCOMPARE(model.keyAt(10), QStringLiteral("p:f-1"));
    QCOMPARE(model.keyAt(11), QStringLiteral("p:q-2"));
    // Only stored messages have a seq, so the three local rows are not in this list and do not
    // affect highestSeq.
    QCOMPARE(model.seqs(), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(model.highestSeq(), 9);
    QCOMPARE(model.rowOfSeq(10), -1);
    QCOMPARE(model.rowOfKey(QStringLiteral("p:other")), -1);
    // Row 12 is one past the end; entryAt answers with nothing there instead of an entry.
    QVERIFY(!model.entryAt(12));
}

// The model is made over the session's stored data and follows it through the screen (which
// syncs on each notification of the session): after each change the roles answer the new
// values, the change announced as data of the rows it touched, or as rows in and out; until the
// notification, the rows still answer what they showed (the held data, never freed under them).
void TestChatScreen::modelReadsTheSessionInPlace_data()
{
    // Selects the branch in the test that makes the change.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("key");        // the row read before and after
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("after");
    QTest::addColumn<int>("rowsAfter");
    using R = MessageListModel;
    QTest::newRow("edit") << "edit" << "3" << int(R::TextRole) << QVariant(QStringLiteral("m3"))
                          << QVariant(QStringLiteral("исправлено, и длиннее")) << 6;
    QTest::newRow("delete") << "delete" << "4" << int(R::DeletedRole) << QVariant(false) << QVariant(true) << 6;
    // For reactions the value compared is the number of groups, not the list itself.
    QTest::newRow("reaction") << "reaction" << "5" << int(R::ReactionsRole) << QVariant(0) << QVariant(1) << 6;
    QTest::newRow("read by the others") << "read" << "5" << int(R::StatusRole) << QVariant(int(SendStatus::sent))
                                        << QVariant(int(SendStatus::read)) << 6;
    // The row's key changes on acceptance, so the value after it is read from the new row and not
    // under this key.
    QTest::newRow("queued message accepted") << "accepted" << "p:q-1" << int(R::StatusRole)
                                             << QVariant(int(SendStatus::sending)) << QVariant(int(SendStatus::sent)) << 6;
    // The row is gone afterwards, so the expected value is an invalid QVariant and one row fewer
    // is left.
    QTest::newRow("message gone") << "gone" << "2" << int(R::TextRole) << QVariant(QStringLiteral("m2")) << QVariant()
                                  << 5;
}

void TestChatScreen::modelReadsTheSessionInPlace()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(int, role);
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    QFETCH(int, rowsAfter);
    FrameSession fs(1);
    SessionTestAccess a = fs.access();
    const qint64 chatId = 9;
    a.addChat(chatId, v1::CHAT_TYPE_PRIVATE);
    // Message 5 is the only stored one by the user, which the "read" row needs: only own messages
    // show a send status.
    for (qint64 seq = 1; seq <= 5; ++seq)
        a.addMessage(chatId, seq, seq == 5 ? 1 : 2, QStringLiteral("m%1").arg(seq));
    a.outbox() << localItem(chatId, QStringLiteral("q-1"), QStringLiteral("в пути"), 1700001000000);

    ChatScreenController controller;
    // An inactive screen does not take the session's open chat, yet its model still has to follow
    // the session.
    controller.setActive(false);
    controller.setSession(fs.session.get());
    controller.setChatId(chatId);
    controller.componentComplete();
    MessageListModel &model = *controller.messages();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.rowCount(), 6);
    // Finds the row by its key on every call, since rows may move or go. A missing key gives an
    // invalid QVariant, which is what the "gone" row expects.
    const auto value = [&model, role](const QString &key) -> QVariant {
        const int row = model.rowOfKey(key);
        if (row < 0)
            return {};
        const QVariant v = model.data(model.index(row), role);
        return role == MessageListModel::ReactionsRole ? QVariant(v.toList().size()) : v;
    };
    QCOMPARE(value(key), before);

    if (change == QLatin1String("edit")) {
        // Writing seq 3 again replaces the stored message, the data the row was reading until now.
        a.addMessage(chatId, 3, 2, QStringLiteral("исправлено, и длиннее"));
    } else if (change == QLatin1String("delete")) {
        a.addMessage(chatId, 4, 2).set_deleted(true);
    } else if (change == QLatin1String("reaction")) {
        a.react(chatId, 5, QStringLiteral("❤️"), {2});
    } else if (change == QLatin1String("read")) {
        // User 2 has now received and read everything up to message 5, so the status goes from
        // sent straight to read.
        a.readState(chatId, 2, 5, 5);
    } else if (change == QLatin1String("accepted")) {
        a.outbox().clear();
        a.addMessage(chatId, 6, 1, QStringLiteral("в пути")).set_client_msg_id("q-1");
    } else if (change == QLatin1String("gone")) {
        a.removeMessage(chatId, 2);
    }
    // Not told yet: the rows answer what they showed, from the data they hold.
    QCOMPARE(value(key), before);
    QCOMPARE(model.rowCount(), 6);

    a.notify();
    QCOMPARE(model.rowCount(), rowsAfter);
    if (change == QLatin1String("accepted")) {
        // The row is keyed by its seq now, after the stored messages.
        QCOMPARE(model.rowOfKey(key), -1);
        // The five stored messages take rows 0 to 4, so the accepted one is at row 5, where the
        // queued item was.
        QCOMPARE(model.keyAt(5), QStringLiteral("6"));
        QCOMPARE(model.data(model.index(5), role), after);
        QCOMPARE(model.data(model.index(5), MessageListModel::TextRole).toString(), QStringLiteral("в пути"));
    } else {
        QCOMPARE(value(key), after);
    }
    // In the two cases left out, rows go in or out, so a single dataChanged is not what describes
    // them.
    if (change != QLatin1String("accepted") && change != QLatin1String("gone")) {
        // Only the row that changed is announced, with nothing inserted or removed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), model.rowOfKey(key));
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), model.rowOfKey(key));
    }
    QCOMPARE(resets.size(), 0);
    // The other rows still read the session's data.
    QCOMPARE(model.data(model.index(0), MessageListModel::TextRole).toString(), QStringLiteral("m1"));
}

// A peer's texts of megabytes, pushed into an open chat over the real database: the model holds
// and hands the views what they show, copying reads the whole, and a later push touches no row
// it did not change.
void TestChatScreen::hugeTextsAreHeldAsTheyAreShown()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = w.chatBetween(anna, boris);
    QVERIFY(chat != 0);
    TavoSession &s = *anna.session;
    // The session holds only the beginning of a huge text, so the whole can be read back only with
    // a database behind it.
    QVERIFY(s.db());
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The model is the connection's context, so the lambda is no longer called once the model is
    // gone. That matters because it captures the model by reference.
    QObject::connect(&s, &TavoSession::changed, &model, [&] { model.sync(&s, chat); });
    model.sync(&s, chat);

    // 3145728 code units for each text, all of one ASCII letter, so as many bytes again in UTF-8.
    constexpr qsizetype kHuge = 3 << 20;
    QList<QString> texts;
    // The letter "ж" takes two bytes in UTF-8, so the run fills kHeldTextBytes - 2 of them. The
    // emoji takes four and would end two bytes past the limit. The tail's letter differs per
    // message (a, b, c), so no two texts are equal.
    for (int i = 0; i < 3; ++i) {
        // A supplementary character across the held part's end, so the cut must not split it.
        QString text = QString(kHeldTextBytes / 2 - 1, QChar(u'ж')) + QString::fromUcs4(U"😀") + QString(kHuge, QChar(u'a' + i));
        texts.append(text);
        ts::postMessage(w.server, chat, boris.id, text);
    }
    // The rows come in the order of posting, so row and index into texts agree in the checks
    // below.
    QTRY_COMPARE(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const qint64 seq = model.data(model.index(row), MessageListModel::SeqRole).toLongLong();
        const std::string held = s.messages().value(chat).value(seq).text();
        QVERIFY(qsizetype(held.size()) <= kHeldTextBytes);
        // A held text must be recognisable as possibly cut, because that is what tells a reader to
        // fetch the whole. The length is printed if it is not.
        QVERIFY2(mayBeCutText(held), qPrintable(QString::number(held.size())));
        QVERIFY(QString::fromStdString(held).isValidUtf16());
        // The view's text: the first 16,384 code units and the mark that more follows.
        const QString shown = model.data(model.index(row), MessageListModel::TextRole).toString();
        QCOMPARE(shown.size(), kMaxShownChars + 1);
        // The last character is the mark and not part of the message, so it is taken off before
        // comparing with the original.
        QVERIFY(texts[row].startsWith(shown.chopped(1)));
        // Copying, forwarding and editing read the whole.
        QCOMPARE(model.entryAt(row)->text, texts[row]);
        QCOMPARE(s.wholeText(chat, seq), texts[row]);
    }

    // An ordinary message after them: one row in, none of theirs announced as changed.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Both spies start after the three huge messages are in, so they count only what the next push
    // causes.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("обычное"));
    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.size(), 1);
    // The session's notification syncs all rows again; the huge ones must compare as unchanged, or
    // every push would make the views lay them out anew.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.data(model.index(3), MessageListModel::TextRole).toString(), QStringLiteral("обычное"));
}

// TestChatScreen has Q_OBJECT and is declared in this source, so its moc output has to be included
// here.
TAVO_TEST_GUILESS_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
