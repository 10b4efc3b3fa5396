// The user profile page's controller against the stateful test server: the account map and the
// shown name, the contact flag taken once at the start (false before the contact list was
// loaded), adding and removing the contact with the opener's follow-up (also after the page
// closed), blocking only after a yes and unblocking at once, the private chat found or made
// before writing or calling, the texts of failures offline, while another call runs and on the
// user's own profile.

#include "screens/profile/profile_account.h"
#include "screens/profile/user_profile_screen.h"

#include "l10n/l10n.h"
#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

const QString kUnavailable = QStringLiteral("Сервис временно недоступен, попробуйте позже");

// A call engine with a call under way: every new call is refused.
class BusyCallEngine final : public CallEngine {
public:
    void setSession(TavoSession *) override {}
    void handlePush(const v1::Envelope &) override {}
    void onSignalingRestored(TavoConnection *) override {}
    QCoro::Task<void> hangUp() override { co_return; }
    CallPhase phase() const override { return CallPhase::active; }
};

QVariantMap accountMap(qint64 id, const QString &username, const QString &displayName = {})
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("username"), username},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("bio"), QString()},
            {QStringLiteral("avatarFileId"), QString()}};
}

// The page's controller over Anna's session, showing Boris (or whom the test says), with spies
// on its signals.
struct Page {
    std::unique_ptr<UserProfileScreenController> c = std::make_unique<UserProfileScreenController>();
    QSignalSpy notices{c.get(), &UserProfileScreenController::notice};
    QSignalSpy chats{c.get(), &UserProfileScreenController::chatReady};
    QSignalSpy asks{c.get(), &UserProfileScreenController::askBlock};
    QSignalSpy removed{c.get(), &UserProfileScreenController::contactRemoved};
    QSignalSpy blockedChanged{c.get(), &UserProfileScreenController::blockedChanged};

    Page(TavoSession *session, const QVariantMap &account)
    {
        c->setAccount(account);
        c->setSession(session);
    }
    QString lastNotice() const { return notices.isEmpty() ? QString() : notices.last().first().toString(); }
};

} // namespace

class TestUserProfileScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    Client *anna = nullptr;
    Client *boris = nullptr;

    void makeWorld()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
        boris = &world->signIn(QStringLiteral("boris"));
    }
    TavoSession &s() { return *anna->session; }
    QVariantMap borisMap() const { return accountMap(boris->id, QStringLiteral("boris"), QStringLiteral("BORIS")); }

private Q_SLOTS:
    void cleanup()
    {
        world.reset();
        CallEngine::setFactory({});
    }

    void accountMapRoundTrip()
    {
        v1::Account a;
        a.set_id(9007199254740000); // beyond 32 bits, within a JS number's exact range
        a.set_username("ann");
        a.set_display_name("Анна <b>");
        a.set_bio("био");
        a.set_avatar_file_id("f1");
        UserProfileScreenController c;
        c.setAccount(profileAccountToMap(a));
        QCOMPARE(c.accountId(), a.id());
        QCOMPARE(c.account(), profileAccountToMap(a));
        QCOMPARE(c.name(), QStringLiteral("Анна <b>"));
        QCOMPARE(c.bio(), QStringLiteral("био"));
        QCOMPARE(c.avatarFileId(), QStringLiteral("f1"));
        // From QML the id arrives as a number (a double); missing keys read as empty.
        c.setAccount(QVariantMap{{QStringLiteral("id"), 42.0}, {QStringLiteral("username"), QStringLiteral("z")}});
        QCOMPARE(c.accountId(), 42);
        QCOMPARE(c.username(), QStringLiteral("z"));
        QCOMPARE(c.name(), QStringLiteral("(имя не задано)"));
        QCOMPARE(c.bio(), QString());
    }

    // The contact flag comes from the session's list once, at the start.
    void contactFlagAtStart()
    {
        makeWorld();
        // Boris is Anna's contact on the server, but her session has not loaded the list.
        world->server.state().extra.contacts[anna->id].push_back(boris->id);
        {
            Page page(&s(), borisMap());
            QVERIFY(!page.c->isContact());
        }
        QCOMPARE(waitTask(s().contacts()).size(), 1);
        Page page(&s(), borisMap());
        QVERIFY(page.c->isContact());
        // Later changes of the session's list do not reach the page's own flag.
        waitTask(s().removeContact(boris->id));
        QVERIFY(page.c->isContact());
    }

    // Adding: the flag turns on, the server's account replaces the one given, no follow-up.
    // Removing: the flag turns off and the follow-up runs once.
    void toggleContact()
    {
        makeWorld();
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("count"), 0);
        const QJSValue action = engine.evaluate(QStringLiteral("(function() { count = count + 1 })"));
        QVERIFY(action.isCallable());

        Page page(&s(), accountMap(boris->id, QStringLiteral("boris")));
        page.c->setContactRemovedAction(action);
        QSignalSpy accountChanged(page.c.get(), &UserProfileScreenController::accountChanged);
        QCOMPARE(page.c->name(), QStringLiteral("(имя не задано)"));
        QVERIFY(!page.c->isContact());

        page.c->toggleContact();
        QTRY_VERIFY(page.c->isContact());
        QCOMPARE(world->lastRequest(E::kAddContact)->add_contact().username(), "boris");
        QCOMPARE(page.c->name(), QStringLiteral("BORIS")); // the server's account
        QCOMPARE(accountChanged.count(), 1);
        QCOMPARE(page.removed.count(), 0);
        QCOMPARE(engine.globalObject().property(QStringLiteral("count")).toInt(), 0);
        QVERIFY(s().isContact(boris->id));

        page.c->toggleContact();
        QTRY_VERIFY(!page.c->isContact());
        QCOMPARE(world->lastRequest(E::kRemoveContact)->remove_contact().account_id(), boris->id);
        QCOMPARE(page.removed.count(), 1);
        QTRY_COMPARE(engine.globalObject().property(QStringLiteral("count")).toInt(), 1);
        QVERIFY(page.notices.isEmpty());
        QTest::qWait(50);
        QCOMPARE(engine.globalObject().property(QStringLiteral("count")).toInt(), 1);
    }

    // The page closed while the removal ran: the opener's follow-up still runs, once.
    void removalAfterClose()
    {
        makeWorld();
        waitTask(s().addContact(QStringLiteral("boris")));
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("count"), 0);
        auto page = std::make_unique<Page>(&s(), borisMap());
        QVERIFY(page->c->isContact());
        page->c->setContactRemovedAction(engine.evaluate(QStringLiteral("(function() { count = count + 1 })")));
        page->c->toggleContact();
        page.reset();
        QTRY_VERIFY(!s().isContact(boris->id));
        QTRY_COMPARE(engine.globalObject().property(QStringLiteral("count")).toInt(), 1);
    }

    void toggleContactFails()
    {
        makeWorld();
        Page page(&s(), accountMap(boris->id, QStringLiteral("boris")));
        world->server.handleOnce(E::kAddContact, ts::reply::error(v1::ERROR_CODE_NOT_FOUND, QStringLiteral("нет такого")));
        page.c->toggleContact();
        QTRY_COMPARE(page.notices.count(), 1);
        QCOMPARE(page.lastNotice(), QStringLiteral("нет такого"));
        QVERIFY(!page.c->isContact());
        QCOMPARE(page.c->name(), QStringLiteral("(имя не задано)"));
    }

    // Blocking asks first; "no" sends nothing; "yes" blocks; unblocking does not ask.
    void blockAndUnblock()
    {
        makeWorld();
        Page page(&s(), borisMap());
        QVERIFY(!page.c->blocked());

        page.c->toggleBlock();
        QCOMPARE(page.asks.count(), 1);
        QCOMPARE(page.asks[0][0].toString(), QStringLiteral("Заблокировать?"));
        QCOMPARE(page.asks[0][1].toString(),
                 QStringLiteral("@boris не сможет писать вам и звонить. История переписки сохранится."));
        QCOMPARE(page.asks[0][2].toString(), QStringLiteral("Заблокировать"));
        page.c->answerBlock(false);
        QTest::qWait(50);
        QCOMPARE(world->requestsOf(E::kBlockUser), 0);
        QVERIFY(!page.c->blocked());
        QVERIFY(page.notices.isEmpty());

        page.blockedChanged.clear();
        page.c->toggleBlock();
        QCOMPARE(page.asks.count(), 2);
        page.c->answerBlock(true);
        QTRY_COMPARE(page.notices.count(), 1);
        QCOMPARE(page.lastNotice(), QStringLiteral("@boris заблокирован"));
        QCOMPARE(world->requestsOf(E::kBlockUser), 1);
        QVERIFY(page.c->blocked());
        QCOMPARE(page.blockedChanged.count(), 1);

        page.c->toggleBlock();
        QCOMPARE(page.asks.count(), 2); // no question this time
        QTRY_COMPARE(page.notices.count(), 2);
        QCOMPARE(page.lastNotice(), QStringLiteral("@boris разблокирован"));
        QCOMPARE(world->requestsOf(E::kUnblockUser), 1);
        QVERIFY(!page.c->blocked());
        QCOMPARE(page.blockedChanged.count(), 2);
    }

    // The page closed before the block came back: nothing is shown on it, and nothing breaks.
    void blockAfterClose()
    {
        makeWorld();
        auto page = std::make_unique<Page>(&s(), borisMap());
        page->c->toggleBlock();
        page->c->answerBlock(true);
        page.reset();
        QTRY_VERIFY(s().isBlocked(boris->id));
    }

    void openChat()
    {
        makeWorld();
        Page page(&s(), borisMap());
        page.c->openChat();
        QTRY_COMPARE(page.chats.count(), 1);
        const qint64 chatId = page.chats[0][0].toLongLong();
        QCOMPARE(s().chatTypeOf(chatId), v1::CHAT_TYPE_PRIVATE);
        QCOMPARE(s().peerOf(chatId)->id(), boris->id);
        QCOMPARE(world->lastRequest(E::kGetOrCreatePrivateChat)->get_or_create_private_chat().peer_username(), "boris");
        // Again: the same chat.
        page.c->openChat();
        QTRY_COMPARE(page.chats.count(), 2);
        QCOMPARE(page.chats[1][0].toLongLong(), chatId);
        QVERIFY(page.notices.isEmpty());
    }

    // Each action's failure text, and what happened on the way.
    void failures_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("chatMade");
        const QString platform = L::errPlatformUnsupported();
        for (const char *action : {"audio", "video", "write", "block", "contact"})
            QTest::addRow("%s, offline", action) << action << "offline" << kUnavailable << false;
        QTest::newRow("audio, online, no call engine") << "audio" << "online" << platform << true;
        QTest::newRow("video, online, no call engine") << "video" << "online" << platform << true;
        QTest::newRow("audio, another call running") << "audio" << "busy" << kUnavailable << true;
        QTest::newRow("video, another call running") << "video" << "busy" << kUnavailable << true;
        QTest::newRow("write, own profile") << "write" << "own" << "a private chat needs another user" << false;
        QTest::newRow("audio, own profile") << "audio" << "own" << "a private chat needs another user" << false;
    }
    void failures()
    {
        QFETCH(QString, action);
        QFETCH(QString, situation);
        QFETCH(QString, text);
        QFETCH(bool, chatMade);
        if (situation == QLatin1String("busy"))
            CallEngine::setFactory([] { return std::make_unique<BusyCallEngine>(); });
        makeWorld();
        if (situation == QLatin1String("offline")) {
            world->refuse = true;
            for (ts::Peer *peer : ts::peersOf(world->server, anna->id))
                peer->dropTcp();
            QTRY_VERIFY(s().state() != SessionState::online);
        }
        const QVariantMap shown = situation == QLatin1String("own")
                                    ? accountMap(anna->id, QStringLiteral("anna"), QStringLiteral("ANNA"))
                                    : borisMap();
        Page page(&s(), shown);
        if (action == QLatin1String("audio") || action == QLatin1String("video"))
            page.c->call(action == QLatin1String("video"));
        else if (action == QLatin1String("write"))
            page.c->openChat();
        else if (action == QLatin1String("contact"))
            page.c->toggleContact();
        else {
            page.c->toggleBlock();
            page.c->answerBlock(true);
        }
        QTRY_COMPARE(page.notices.count(), 1);
        QCOMPARE(page.lastNotice(), text);
        QCOMPARE(page.chats.count(), 0);
        QVERIFY(!page.c->isContact());
        QVERIFY(!page.c->blocked());
        bool privateChat = false;
        for (const ChatListRow &row : s().chatsList())
            privateChat = privateChat || row.chat.type() == v1::CHAT_TYPE_PRIVATE;
        QCOMPARE(privateChat, chatMade);
        QTest::qWait(30);
        QCOMPARE(page.notices.count(), 1);
    }
};

static int runUserProfileScreenTest(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestUserProfileScreen test;
    return QTest::qExec(&test, argc, argv);
}
TAVO_TEST_CUSTOM_MAIN(runUserProfileScreenTest)

#include "tst_user_profile_screen.moc"
