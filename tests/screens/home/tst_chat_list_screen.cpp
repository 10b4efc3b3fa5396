// The chats tab's controller against the stateful test server: the private-chat and join
// dialogs' texts (what is sent for blanks, "@", links and tokens), the channel flow's outcomes,
// the busy flag and the error line, the connection banner, the invites the desktop hands over
// (at start and while the screen lives), the one-time background prompt with a shell of our own,
// and a screen that goes while its work or its question is still open.

#include "screens/home/chat_list_screen.h"

#include "native/background_bridge.h"
#include "native/desktop_shell.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "text/links.h"

#include "session/world_test_harness.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace world_test;

namespace {

// A shell that records every call, answers from a table on the next turn of the event loop and
// holds back the methods it is told to until released.
class FakeShell : public NativeShell {
public:
    QStringList calls;
    QHash<QString, QVariant> answers;
    QSet<QString> held;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap) override
    {
        calls.append(method);
        // Answers come on a later turn of the event loop, as over a real channel.
        auto gate = std::make_shared<QTimer>();
        gate->setSingleShot(true);
        if (held.contains(method))
            _gates.append(gate);
        else
            gate->start(0);
        co_await qCoro(gate.get(), &QTimer::timeout);
        const auto it = answers.constFind(method);
        if (it == answers.cend())
            throw TavoError(QStringLiteral("no handler"));
        co_return *it;
    }
    // Lets every held call go on.
    void release()
    {
        for (const auto &gate : std::exchange(_gates, {}))
            gate->start(0);
    }
    int count(const QString &method) const { return int(calls.count(method)); }

private:
    QList<std::shared_ptr<QTimer>> _gates;
};

QString inviteTokenOf(const QString &link)
{
    return link.mid(QStringLiteral("tavo://join/").size());
}

} // namespace

class TestChatListScreen : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<World> world;
    MemoryPrefsStore prefs;
    FakeShell *shell = nullptr;
    std::unique_ptr<FakeShell> ownShell;

    std::unique_ptr<ChatListScreenController> screenOf(Client &client)
    {
        auto screen = std::make_unique<ChatListScreenController>();
        screen->setSession(client.session.get());
        return screen;
    }

    // A group of `owner` with an invite link.
    std::pair<qint64, QString> groupWithInvite(Client &owner, const QString &title)
    {
        const qint64 chatId = waitTask(owner.session->createGroup(title, {}));
        return {chatId, waitTask(owner.session->createInvite(chatId))};
    }

private Q_SLOTS:
    void init()
    {
        prefs = MemoryPrefsStore();
        PrefsStore::setShared(&prefs);
        BackgroundBridge::resetForTests();
        ownShell = std::make_unique<FakeShell>();
        shell = ownShell.get();
        BackgroundBridge::setShell(shell);
        BackgroundBridge::wire();
        world = std::make_unique<World>();
    }

    void cleanup()
    {
        world.reset();
        BackgroundBridge::resetForTests();
        ownShell.reset();
        PrefsStore::setShared(nullptr);
    }

    // ---- Private chat ------------------------------------------------------------------------

    void privateChatDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent
        QTest::addColumn<bool>("opens");
        QTest::newRow("name") << "bob" << "bob" << true;
        QTest::newRow("blanks around") << "  bob \t" << "bob" << true;
        QTest::newRow("one @") << "@bob" << "bob" << true;
        QTest::newRow("blanks and @") << "  @bob  " << "bob" << true;
        QTest::newRow("@ then blank") << "@ bob" << "bob" << true;
        QTest::newRow("two @: one goes") << "@@bob" << "@bob" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("blanks only") << "  \t " << "" << false;
        QTest::newRow("@ alone") << "@" << "" << false;
        QTest::newRow("@ and blanks") << "  @  " << "" << false;
    }
    void privateChatDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(bool, opens);
        Client &ann = world->signIn(QStringLiteral("ann"));
        world->signIn(QStringLiteral("bob"), false);
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        QSignalSpy busy(screen.get(), &ChatListScreenController::busyChanged);
        const int before = world->requestsOf(E::kGetOrCreatePrivateChat);

        screen->openPrivateChat(typed);
        if (sent.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(world->requestsOf(E::kGetOrCreatePrivateChat), before);
            QCOMPARE(busy.count(), 0);
            QVERIFY(!screen->busy());
            return;
        }
        QVERIFY(screen->busy());
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(QString::fromStdString(
                     world->lastRequest(E::kGetOrCreatePrivateChat)->get_or_create_private_chat().peer_username()),
                 sent);
        if (opens) {
            QCOMPARE(opened.count(), 1);
            const qint64 chatId = opened.at(0).at(0).toLongLong();
            QVERIFY(ann.session->chatOf(chatId).has_value());
            QCOMPARE(*ann.session->chatTitle(chatId), QStringLiteral("BOB"));
            QCOMPARE(screen->error(), QString());
        }
    }

    // A failed request leaves the error line and clears busy; the next action clears the line.
    void failedPrivateChatShowsErrorUntilNextAction()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        world->signIn(QStringLiteral("bob"), false);
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        screen->openPrivateChat(QStringLiteral("nobody"));
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(screen->error(), QStringLiteral("user not found"));
        QCOMPARE(opened.count(), 0);

        screen->openPrivateChat(QStringLiteral("bob"));
        QCOMPARE(screen->error(), QString());
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(screen->error(), QString());
    }

    // Offline, the session refuses at once and the line says the service is unavailable.
    void offlineActionShowsServiceUnavailable()
    {
        Client &ann = world->signIn(QStringLiteral("ann"), false);
        auto screen = screenOf(ann);
        screen->openPrivateChat(QStringLiteral("bob"));
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(screen->error(), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    }

    // Two actions at once: the first to end clears busy, though the other still runs; each
    // failure replaces the line.
    void firstActionToEndClearsBusy()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        auto screen = screenOf(ann);
        E late;
        late.mutable_error()->set_code(v1::ERROR_CODE_NOT_FOUND);
        late.mutable_error()->set_message("late refusal");
        world->server.handleOnce(E::kJoinByInvite, ts::reply::later(400ms, late));
        screen->joinByInviteText(QStringLiteral("slow-token"));
        QVERIFY(screen->busy());
        screen->openPrivateChat(QStringLiteral("nobody"));
        QTRY_COMPARE(screen->error(), QStringLiteral("user not found"));
        QVERIFY(!screen->busy());
        QTRY_COMPARE(screen->error(), QStringLiteral("late refusal"));
        QVERIFY(!screen->busy());
    }

    // ---- Join by link ------------------------------------------------------------------------

    void joinDialog_data()
    {
        QTest::addColumn<QString>("typed"); // "%1" stands for the token
        QTest::addColumn<bool>("sends");
        const QString host = publicWebHosts().first();
        QTest::newRow("app link") << "tavo://join/%1" << true;
        QTest::newRow("app link, other case") << "TAVO://JOIN/%1" << true;
        QTest::newRow("web link with a full stop") << QStringLiteral("https://%1/join/%2.").arg(host, QStringLiteral("%1"))
                                                   << true;
        QTest::newRow("link inside a message") << "Заходи: tavo://join/%1 — ждём!" << true;
        QTest::newRow("token with blanks") << "   %1  " << true;
        QTest::newRow("token") << "%1" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks") << " \n " << false;
    }
    void joinDialog()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sends);
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        const auto [groupId, link] = groupWithInvite(bob, QStringLiteral("Клуб"));
        const QString token = inviteTokenOf(link);
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        const int before = world->requestsOf(E::kJoinByInvite);

        screen->joinByInviteText(typed.contains(QLatin1String("%1")) ? typed.arg(token) : typed);
        if (!sends) {
            QTest::qWait(50);
            QCOMPARE(world->requestsOf(E::kJoinByInvite), before);
            QVERIFY(!screen->busy());
            return;
        }
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toLongLong(), groupId);
        QCOMPARE(QString::fromStdString(world->lastRequest(E::kJoinByInvite)->join_by_invite().token()), token);
        QVERIFY(!screen->busy());
        QVERIFY(ann.session->chatOf(groupId).has_value());
    }

    void joinByUnknownTokenShowsServerText()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        screen->joinByInviteText(QStringLiteral("tavo://join/no-such-token"));
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(screen->error(), QStringLiteral("invite link is not valid"));
        QCOMPARE(opened.count(), 0);
    }

    // ---- Public channel ------------------------------------------------------------------------

    void channelFlow_data()
    {
        QTest::addColumn<QString>("result");      // what the catalog closed with
        QTest::addColumn<QString>("state");       // "open", "approval", "member", "requested"
        QTest::addColumn<QString>("title");       // the preview's title
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("yes");            // the answer
        QTest::addColumn<QString>("outcome");     // "opened", "snack" or "nothing"
        QTest::newRow("public, subscribe") << "news" << "open" << "Новости" << "Подписаться" << true << true << "opened";
        QTest::newRow("leading @ goes") << " @news " << "open" << "Новости" << "Подписаться" << true << true << "opened";
        QTest::newRow("public, cancelled") << "news" << "open" << "Новости" << "Подписаться" << true << false << "nothing";
        QTest::newRow("approval") << "news" << "approval" << "Новости" << "Подать заявку" << true << true << "snack";
        QTest::newRow("already member") << "news" << "member" << "Новости" << "Вы подписаны" << false << false << "nothing";
        QTest::newRow("request pending") << "news" << "requested" << "Новости" << "Подать заявку" << false << false << "nothing";
        QTest::newRow("no title: @username") << "news" << "untitled" << "@news" << "Подписаться" << true << true << "opened";
    }
    void channelFlow()
    {
        QFETCH(QString, result);
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        QFETCH(bool, yes);
        QFETCH(QString, outcome);
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        const bool approval = state == QLatin1String("approval") || state == QLatin1String("requested");
        const qint64 channelId = waitTask(bob.session->createChannel(QStringLiteral("Новости"), QStringLiteral("Всё о главном"),
                                                                     QStringLiteral("news"), true, approval));
        if (state == QLatin1String("member") || state == QLatin1String("requested"))
            waitTask(ann.session->joinChannel(QStringLiteral("news")));
        if (state == QLatin1String("untitled")) {
            // The server keeps every channel titled; this preview comes without one.
            E preview;
            *preview.mutable_channel_preview() = waitTask(ann.session->previewChannel(QStringLiteral("news")));
            preview.mutable_channel_preview()->mutable_chat()->clear_title();
            world->server.handleOnce(E::kPreviewChannel, ts::reply::with(preview));
        }
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        QSignalSpy snack(screen.get(), &ChatListScreenController::snackRequested);
        const int joinsBefore = world->requestsOf(E::kJoinChannel);

        screen->joinChannelFromCatalog(result);
        QVERIFY(screen->busy());
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(QString::fromStdString(world->lastRequest(E::kPreviewChannel)->preview_channel().username()),
                 QStringLiteral("news"));
        QVERIFY(screen->busy()); // until the flow ends
        QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("channel"));
        const QVariantMap details = asked.at(0).at(2).toMap();
        QCOMPARE(details.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(details.value(QStringLiteral("description")).toString(), QStringLiteral("Всё о главном"));
        QVERIFY(details.value(QStringLiteral("members")).toString().startsWith(QStringLiteral("Подписчиков: ")));
        QCOMPARE(details.value(QStringLiteral("button")).toString(), button);
        QCOMPARE(details.value(QStringLiteral("buttonEnabled")).toBool(), enabled);
        QCOMPARE(details.value(QStringLiteral("requested")).toBool(), state == QLatin1String("requested"));

        screen->answer(asked.at(0).at(0).toInt(), yes);
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(screen->error(), QString());
        QCOMPARE(world->requestsOf(E::kJoinChannel), joinsBefore + (yes ? 1 : 0));
        QCOMPARE(opened.count(), outcome == QLatin1String("opened") ? 1 : 0);
        if (outcome == QLatin1String("opened"))
            QCOMPARE(opened.at(0).at(0).toLongLong(), channelId);
        QCOMPARE(snack.count(), outcome == QLatin1String("snack") ? 1 : 0);
        if (outcome == QLatin1String("snack"))
            QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("Заявка отправлена — ждём одобрения"));
    }

    // Every failure of the channel flow shows the one text: a missing channel, no connection, a
    // failing join.
    void channelFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing channel") << "missing";
        QTest::newRow("offline") << "offline";
        QTest::newRow("join refused") << "join";
    }
    void channelFailures()
    {
        QFETCH(QString, failure);
        Client &ann = world->signIn(QStringLiteral("ann"), failure != QLatin1String("offline"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        waitTask(bob.session->createChannel(QStringLiteral("Новости"), {}, QStringLiteral("news"), true, false));
        auto screen = screenOf(ann);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        if (failure == QLatin1String("join"))
            world->server.handleOnce(E::kJoinChannel, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("no")));

        screen->joinChannelFromCatalog(failure == QLatin1String("missing") ? QStringLiteral("nosuch") : QStringLiteral("news"));
        if (failure == QLatin1String("join")) {
            QTRY_COMPARE(asked.count(), 1);
            screen->answer(asked.at(0).at(0).toInt(), true);
        }
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(screen->error(), QStringLiteral("Канал не найден или недоступен"));
        QCOMPARE(opened.count(), 0);
    }

    // The catalog left without a choice, or with only blanks or "@", starts nothing.
    void catalogWithoutChoice_data()
    {
        QTest::addColumn<QVariant>("result");
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("null") << QVariant::fromValue(nullptr);
        QTest::newRow("blanks") << QVariant(QStringLiteral("   "));
        QTest::newRow("@") << QVariant(QStringLiteral(" @ "));
    }
    void catalogWithoutChoice()
    {
        QFETCH(QVariant, result);
        Client &ann = world->signIn(QStringLiteral("ann"));
        auto screen = screenOf(ann);
        screen->joinChannelFromCatalog(result);
        QVERIFY(!screen->busy());
        QTest::qWait(50);
        QCOMPARE(world->requestsOf(E::kPreviewChannel), 0);
    }

    // ---- Banner ----------------------------------------------------------------------------------

    void banner()
    {
        ChatListScreenController none;
        QCOMPARE(none.bannerText(), QStringLiteral("Требуется вход"));
        QCOMPARE(none.bannerIcon(), QStringLiteral("lock"));
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &cid = world->signIn(QStringLiteral("cid"), false);
        auto online = screenOf(ann);
        QCOMPARE(online->bannerText(), QString());
        QCOMPARE(online->bannerIcon(), QString());
        auto offline = screenOf(cid);
        QTRY_COMPARE(offline->bannerText(),
                     QStringLiteral("Сервис временно недоступен — сообщения уйдут, когда связь появится"));
        QCOMPARE(offline->bannerIcon(), QStringLiteral("cloud_off"));

        // The connection drops: the banner follows the session.
        QSignalSpy changed(online.get(), &ChatListScreenController::bannerChanged);
        world->refuse = true;
        for (ts::Peer *peer : world->server.peers())
            peer->dropTcp();
        QTRY_VERIFY(online->bannerText() != QString());
        QVERIFY(changed.count() >= 1);
    }

    // ---- Invites handed over by the desktop -------------------------------------------------------

    // The invite the program was opened with is asked about once, however often the first frame
    // is reported and however many screens come after; "Отмена" joins nothing.
    void startUpInviteConfirmedOnce()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        const auto [groupId, link] = groupWithInvite(bob, QStringLiteral("Клуб"));
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none"));
        {
            DesktopShell desktop(none);
            BackgroundBridge::setShell(&desktop);
            QVERIFY(desktop.openLink(link)); // no screen yet: it waits

            auto screen = screenOf(ann);
            QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
            screen->watchFirstFrame(nullptr);
            QTRY_COMPARE(asked.count(), 1);
            QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("invite"));
            screen->firstFrameShown();
            screen->watchFirstFrame(nullptr);
            QTest::qWait(50);
            QCOMPARE(asked.count(), 1);
            screen->answer(asked.at(0).at(0).toInt(), false);
            QTest::qWait(50);
            QCOMPARE(world->requestsOf(E::kJoinByInvite), 0);
            QVERIFY(!ann.session->chatOf(groupId).has_value());
            screen.reset();

            // A screen made later (after signing in again, say) finds nothing waiting.
            auto later = screenOf(ann);
            QSignalSpy laterAsked(later.get(), &ChatListScreenController::questionAsked);
            later->firstFrameShown();
            QTest::qWait(50);
            QCOMPARE(laterAsked.count(), 0);
            BackgroundBridge::setShell(shell);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    // A link handed over while the screen lives comes through its slot; "Войти" joins and opens
    // the group. Links that come while its question is open wait, the newest only, and are asked
    // once it is answered. Once the screen is gone the slot is empty.
    void inviteWhileShownJoins()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        const auto [groupId, link] = groupWithInvite(bob, QStringLiteral("Клуб"));
        auto screen = screenOf(ann);
        QVERIFY(BackgroundBridge::onInviteLink);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        QSignalSpy opened(screen.get(), &ChatListScreenController::chatOpened);

        const auto handOver = [](const QString &token) {
            BackgroundBridge::handleIncoming(QStringLiteral("inviteLink"), QVariantMap{{QStringLiteral("token"), token}});
        };
        handOver(inviteTokenOf(link));
        handOver(QStringLiteral("Older-1"));
        handOver(QStringLiteral("Newest-2"));
        QTRY_COMPARE(asked.count(), 1);
        QTest::qWait(20);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(screen->openQuestions().size(), 1);
        screen->answer(asked.at(0).at(0).toInt(), true);
        screen->answer(asked.at(0).at(0).toInt(), true); // a second answer to the same question is ignored
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toLongLong(), groupId);
        QCOMPARE(world->requestsOf(E::kJoinByInvite), 1);
        // Then the newest of those that waited, once.
        QTRY_COMPARE(asked.count(), 2);
        screen->answer(asked.at(1).at(0).toInt(), true);
        QTRY_COMPARE(world->requestsOf(E::kJoinByInvite), 2);
        QString joined;
        for (const auto &r : world->server.received()) {
            if (r.envelope.body_case() == E::kJoinByInvite)
                joined = QString::fromStdString(r.envelope.join_by_invite().token());
        }
        QCOMPARE(joined, QStringLiteral("Newest-2"));
        QTest::qWait(50);
        QCOMPARE(asked.count(), 2);

        screen.reset();
        QVERIFY(!BackgroundBridge::onInviteLink);
    }

    // A screen that goes while its question is open: the question counts as no and nothing is
    // joined; while a request runs: its result is dropped.
    void closedScreenDropsItsWork()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        Client &bob = world->signIn(QStringLiteral("bob"));
        const auto [groupId, link] = groupWithInvite(bob, QStringLiteral("Клуб"));
        auto screen = screenOf(ann);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        screen->handleInviteToken(inviteTokenOf(link));
        QCOMPARE(asked.count(), 1);
        screen.reset();
        QTest::qWait(100);
        QCOMPARE(world->requestsOf(E::kJoinByInvite), 0);

        auto second = screenOf(ann);
        QSignalSpy opened(second.get(), &ChatListScreenController::chatOpened);
        second->joinByInviteText(link);
        QVERIFY(second->busy());
        second.reset();
        QTRY_VERIFY(ann.session->chatOf(groupId).has_value()); // the session still took the chat
        QTest::qWait(50);
        QCOMPARE(opened.count(), 0);
    }

    // An empty token from the shell asks nothing.
    void emptyInviteTokenIgnored()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        auto screen = screenOf(ann);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        screen->handleInviteToken(QString());
        shell->answers.insert(QStringLiteral("takePendingInvite"), QString());
        screen->firstFrameShown();
        QTest::qWait(50);
        QCOMPARE(asked.count(), 0);
    }

    // ---- Background prompt -------------------------------------------------------------------------

    // The first frame tells the shell the program is ready, marks the prompt done before its first
    // step, asks for the permissions, and asks about the battery when the shell says it is not
    // exempt; "Разрешить" asks the shell for the exemption, "Позже" does not.
    void backgroundPrompt_data()
    {
        QTest::addColumn<bool>("exempt");
        QTest::addColumn<bool>("allow");
        QTest::newRow("not exempt, allowed") << false << true;
        QTest::newRow("not exempt, later") << false << false;
        QTest::newRow("exempt already") << true << false;
    }
    void backgroundPrompt()
    {
        QFETCH(bool, exempt);
        QFETCH(bool, allow);
        Client &ann = world->signIn(QStringLiteral("ann"));
        shell->answers = {{QStringLiteral("ensureNotificationPermission"), true},
                          {QStringLiteral("ensureCallPermissions"), false},
                          {QStringLiteral("isIgnoringBatteryOptimizations"), exempt}};
        auto screen = screenOf(ann);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        screen->firstFrameShown();
        QCOMPARE(prefs.getBool(QStringLiteral("bg_prompt_done")), std::optional<bool>(true));
        QTRY_COMPARE(shell->count(QStringLiteral("isIgnoringBatteryOptimizations")), 1);
        QCOMPARE(shell->calls.mid(0, 4),
                 (QStringList{QStringLiteral("ready"), QStringLiteral("ensureNotificationPermission"),
                              QStringLiteral("takePendingInvite"), QStringLiteral("ensureCallPermissions")}));
        if (exempt) {
            QTest::qWait(50);
            QCOMPARE(asked.count(), 0);
            return;
        }
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("battery"));
        screen->answer(asked.at(0).at(0).toInt(), allow);
        QTRY_COMPARE(shell->count(QStringLiteral("requestIgnoreBatteryOptimizations")), allow ? 1 : 0);
        QTest::qWait(50);
        QCOMPARE(shell->count(QStringLiteral("requestIgnoreBatteryOptimizations")), allow ? 1 : 0);
    }

    // Interrupted before its dialog (the screen went while the shell was still asking for
    // permissions), the prompt never comes back, not even after a restart of the screen.
    void backgroundPromptRunsOnceWhenInterrupted()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        shell->answers = {{QStringLiteral("ensureNotificationPermission"), true},
                          {QStringLiteral("ensureCallPermissions"), true},
                          {QStringLiteral("isIgnoringBatteryOptimizations"), false}};
        shell->held.insert(QStringLiteral("ensureNotificationPermission"));
        auto screen = screenOf(ann);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        screen->firstFrameShown();
        QCOMPARE(shell->count(QStringLiteral("ensureNotificationPermission")), 1);
        screen.reset();
        shell->release();
        QTest::qWait(50);
        QCOMPARE(shell->count(QStringLiteral("isIgnoringBatteryOptimizations")), 0);

        shell->held.clear();
        auto again = screenOf(ann);
        QSignalSpy askedAgain(again.get(), &ChatListScreenController::questionAsked);
        again->firstFrameShown();
        QTRY_COMPARE(shell->count(QStringLiteral("ready")), 2);
        QTest::qWait(50);
        QCOMPARE(shell->count(QStringLiteral("ensureNotificationPermission")), 1);
        QCOMPARE(askedAgain.count(), 0);
    }

    // A store that cannot keep the mark: the prompt does not run at all.
    void backgroundPromptNeedsTheMark()
    {
        Client &ann = world->signIn(QStringLiteral("ann"));
        shell->answers = {{QStringLiteral("isIgnoringBatteryOptimizations"), false}};
        prefs.setFailWrites(true);
        auto screen = screenOf(ann);
        screen->firstFrameShown();
        QTest::qWait(50);
        QCOMPARE(shell->count(QStringLiteral("ensureNotificationPermission")), 0);
        QVERIFY(screen->openQuestions().isEmpty());
    }

    // Without an answering shell (no shell at all, or the desktop's, which has no battery
    // handler) the battery counts as exempt: no dialog.
    void desktopShowsNoBatteryDialog_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("no shell") << false;
        QTest::newRow("desktop shell") << true;
    }
    void desktopShowsNoBatteryDialog()
    {
        QFETCH(bool, desktop);
        Client &ann = world->signIn(QStringLiteral("ann"));
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none"));
        auto desktopShell = std::make_unique<DesktopShell>(none);
        BackgroundBridge::setShell(desktop ? desktopShell.get() : nullptr);
        auto screen = screenOf(ann);
        QSignalSpy asked(screen.get(), &ChatListScreenController::questionAsked);
        screen->firstFrameShown();
        QTest::qWait(100);
        QCOMPARE(prefs.getBool(QStringLiteral("bg_prompt_done")), std::optional<bool>(true));
        QCOMPARE(asked.count(), 0);
        BackgroundBridge::setShell(shell);
        desktopShell.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

TAVO_TEST_GUILESS_MAIN(TestChatListScreen)
#include "tst_chat_list_screen.moc"
