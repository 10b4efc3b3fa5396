// The stateful server's handlers of message actions, contacts and blocks, profile, account
// settings and device sessions, notification preferences, polls, task lists, locations, emoji
// sets and the call list, driven through the client's real typed operations on 127.0.0.1.

#include "protocol/connection.h"
#include "protocol/errors.h"

#include "extra_world.h"
#include "server_test_client.h"
#include "state_handlers.h"
#include "support/test_main.h"
#include "test_server.h"

#include "support/wait_task.h"

#include <QTest>

#include <memory>

using namespace tavo;
using namespace tavo::testserver;
namespace v1 = tavo::v1;

namespace {

using ConnectionPtr = std::unique_ptr<TavoConnection, void (*)(TavoConnection *)>;

// A signed-in client with the pushes it received.
struct Client {
    int64_t id = 0;
    QString sessionId;
    // The deleter posts deletion to the event loop, so a connection is never destroyed from inside
    // one of its own signals. It is a captureless lambda, which converts to the function pointer
    // the type names, and a later reset() keeps it.
    ConnectionPtr connection{nullptr, [](TavoConnection *c) { c->deleteLater(); }};
    QList<v1::Envelope> pushes;

    // Both operators forward to the connection, so with a std::unique_ptr<Client> the tests write
    // (*anna)->pinMessage(...) for an operation and anna->pushes for the recorded data.
    TavoConnection &operator*() { return *connection; }
    TavoConnection *operator->() { return connection.get(); }
};

// The stateful server with three accounts: anna, boris and vera.
struct World {
    TestServer server;
    int64_t anna = 0, boris = 0, vera = 0;

    World()
    {
        // State handling is switched on before the server listens, and the accounts are made
        // straight in the server, so they exist before a client connects.
        enableState(server);
        server.listen();
        anna = *createAccount(server, QStringLiteral("anna@example.org"), QStringLiteral("anna"), QStringLiteral("Анна"), QStringLiteral("pw"));
        boris = *createAccount(server, QStringLiteral("boris@example.org"), QStringLiteral("boris"), QStringLiteral("Борис"), QStringLiteral("pw"));
        vera = *createAccount(server, QStringLiteral("vera@example.org"), QStringLiteral("vera"), QStringLiteral("Вера"), QStringLiteral("pw"));
    }

    // Opens a new device session on each call, so calling it twice for one account gives two
    // independent clients. The Client lives on the heap because the push handler keeps its
    // address, which stays the same when the returned unique_ptr is moved.
    std::unique_ptr<Client> signIn(int64_t accountId)
    {
        auto client = std::make_unique<Client>();
        client->id = accountId;
        const DeviceSession &session = openDeviceSession(server, accountId);
        client->sessionId = session.sessionId;
        // The session id and token are copied out here, so nothing after this line depends on the
        // reference while the connection is being set up.
        const QString token = session.accessToken;
        client->connection.reset(new TavoConnection(server.wsUrl(), false, fast()));
        Client *raw = client.get();
        // Connected before signing in, so pushes that arrive during or right after the sign-in are
        // recorded too.
        QObject::connect(raw->connection.get(), &TavoConnection::push,
                         [raw](const v1::Envelope &envelope) { raw->pushes.append(envelope); });
        connectAndSignIn(*raw->connection, token);
        return client;
    }

    // The last update of the account's stream.
    v1::Update lastUpdate(int64_t accountId)
    {
        // This reads the server's own record and does not wait for a push. A test can therefore
        // check it as soon as the operation that caused the update has finished.
        const auto &stream = server.state().streams[accountId];
        // An account without updates gives a default Update, since back() on an empty container is
        // undefined. The result is a copy, so later updates do not change what a test already
        // holds.
        return stream.empty() ? v1::Update() : stream.back();
    }
};

// Sets both coordinates explicitly, unlike the bare GeoPoint that the location test sends to be
// refused.
v1::GeoPoint point(double latitude, double longitude)
{
    v1::GeoPoint p;
    p.set_latitude(latitude);
    p.set_longitude(longitude);
    return p;
}

} // namespace

// Each test builds its own World, so ids, streams and sessions never carry over between tests or
// data rows. Operations meant to succeed go through waitTask, while errorOf yields the code to
// compare, with ERROR_CODE_UNSPECIFIED standing for success. Qt Test runs a slot ending in _data
// first and then calls the slot of the same name once per row.
class TestExtraHandlers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deleteMessageRights_data();
    void deleteMessageRights();
    void editReactionsPins();
    void groupRightsFollowMasks_data();
    void groupRightsFollowMasks();
    void typingReachesOtherMembers();
    void chatSettings();
    void contactsAndBlocks();
    void profile();
    void accountSettingsAndSessions();
    void notificationPrefs();
    void polls();
    void taskLists();
    void locations();
    void emojiSets();
    void callList();
};

void TestExtraHandlers::deleteMessageRights_data()
{
    QTest::addColumn<bool>("group");      // a group of anna (owner) and boris; else their private chat
    QTest::addColumn<bool>("annaWrote");  // the message's sender
    QTest::addColumn<QString>("deleter"); // "anna", "boris" or "vera"
    // Error codes travel as int, a type Qt's test tables already know, so the enum needs no
    // metatype registration. The test casts the actual code in the same way.
    QTest::addColumn<int>("expected");

    QTest::newRow("own message in a private chat") << false << true << "anna" << int(v1::ERROR_CODE_UNSPECIFIED);
    // A private chat has no owner, so being a party to it gives no right over the other side's
    // messages. The next row shows the group owner having that right.
    QTest::newRow("other's message in a private chat") << false << false << "anna" << int(v1::ERROR_CODE_FORBIDDEN);
    QTest::newRow("owner deletes a member's message") << true << false << "anna" << int(v1::ERROR_CODE_UNSPECIFIED);
    QTest::newRow("member deletes the owner's message") << true << true << "boris" << int(v1::ERROR_CODE_FORBIDDEN);
    // An outsider gets NOT_FOUND, while a member without the right gets FORBIDDEN.
    QTest::newRow("not a member") << true << true << "vera" << int(v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::deleteMessageRights()
{
    QFETCH(bool, group);
    QFETCH(bool, annaWrote);
    QFETCH(QString, deleter);
    QFETCH(int, expected);

    World w;
    const int64_t chat = group ? createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris})
                               : privateChat(w.server, w.anna, w.boris);
    // Posted directly in the server, so the sender needs no client and only the deleter signs in.
    const v1::Message message = postMessage(w.server, chat, annaWrote ? w.anna : w.boris, QStringLiteral("hi"));
    const int64_t who = deleter == QLatin1String("anna") ? w.anna : deleter == QLatin1String("boris") ? w.boris : w.vera;
    auto client = w.signIn(who);

    QCOMPARE(int(errorOf((*client)->deleteMessage(chat, message.seq()))), expected);
    // Deletion marks the message and keeps its entry, so this lookup by seq has to work after a
    // successful delete as well as after a refused one.
    const v1::Message &stored = w.server.state().chats.at(chat).messages.at(message.seq());
    // Checks both directions: a refused request must leave the message undeleted, not merely
    // return an error.
    QCOMPARE(stored.deleted(), expected == v1::ERROR_CODE_UNSPECIFIED);
    if (expected != v1::ERROR_CODE_UNSPECIFIED)
        return;
    QVERIFY(stored.text().empty());
    // In both rows that succeed the deleter is anna, so boris's stream shows what the other member
    // is told.
    const v1::Update update = w.lastUpdate(w.boris);
    // A deletion has no update kind of its own here: it arrives as a changed message with the
    // deleted flag set.
    QCOMPARE(update.kind(), v1::UPDATE_KIND_MESSAGE_UPDATED);
    QVERIFY(update.message().deleted());
    // A deleted message is gone for every further action.
    QCOMPARE(errorOf((*client)->deleteMessage(chat, message.seq())), v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::editReactionsPins()
{
    World w;
    const int64_t chat = privateChat(w.server, w.anna, w.boris);
    const int64_t seq = postMessage(w.server, chat, w.boris, QStringLiteral("первый")).seq();
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);

    // Edits: only the sender; the new text reaches the other member.
    QCOMPARE(errorOf((*anna)->editMessage(chat, seq, QStringLiteral("x"), {})), v1::ERROR_CODE_FORBIDDEN);
    v1::Attachment attachment;
    attachment.set_file_id("f1");
    // One edit replaces the text and adds an attachment. The returned message and the other
    // member's update must both show the new text.
    const v1::MessageUpdated edited = waitTask((*boris)->editMessage(chat, seq, QStringLiteral("второй"), {}, attachment));
    QCOMPARE(edited.message().text(), std::string("второй"));
    QVERIFY(edited.message().has_edited_at());
    QCOMPARE(edited.message().attachment().file_id(), std::string("f1"));
    QCOMPARE(w.lastUpdate(w.anna).message().text(), std::string("второй"));
    // The final true asks for the attachment to be removed, with no replacement given.
    const v1::MessageUpdated stripped = waitTask((*boris)->editMessage(chat, seq, QStringLiteral("третий"), {}, std::nullopt, true));
    QVERIFY(!stripped.message().has_attachment());
    // The previous edit removed the attachment, so an empty text would leave the message with no
    // content at all.
    QCOMPARE(errorOf((*boris)->editMessage(chat, seq, QString(), {})), v1::ERROR_CODE_BAD_REQUEST);

    // Reactions: one per account, grouped by emoji; an empty emoji takes the caller's back.
    waitTask((*anna)->setReaction(chat, seq, QStringLiteral("👍")));
    // Anna and boris first share one group. Anna's next reaction replaces her earlier one, leaving
    // 👍 with boris alone and ❤ with anna, so two groups of one account each.
    waitTask((*boris)->setReaction(chat, seq, QStringLiteral("👍")));
    waitTask((*anna)->setReaction(chat, seq, QStringLiteral("❤")));
    v1::Update update = w.lastUpdate(w.boris);
    QCOMPARE(update.kind(), v1::UPDATE_KIND_REACTIONS);
    QCOMPARE(update.reactions().groups_size(), 2);
    QCOMPARE(update.reactions().groups(0).emoji(), std::string("👍"));
    QCOMPARE(update.reactions().groups(0).account_ids_size(), 1);
    QCOMPARE(update.reactions().groups(0).account_ids(0), w.boris);
    QCOMPARE(update.reactions().groups(1).account_ids(0), w.anna);
    // Taking back anna's ❤ empties its group, which must vanish from the list and not stay with
    // zero accounts: one group is left.
    waitTask((*anna)->setReaction(chat, seq, QString()));
    QCOMPARE(w.lastUpdate(w.boris).reactions().groups_size(), 1);
    // The chat holds a single message, so seq + 5 names none.
    QCOMPARE(errorOf((*anna)->setReaction(chat, seq + 5, QStringLiteral("👍"))), v1::ERROR_CODE_NOT_FOUND);

    // Pins, reaching both members as a pushed update.
    waitTask((*anna)->pinMessage(chat, seq));
    // Anna pinned a message that boris wrote, and boris later unpins it: in a private chat both
    // parties may do either.
    update = w.lastUpdate(w.boris);
    QCOMPARE(update.kind(), v1::UPDATE_KIND_PINNED);
    QCOMPARE(update.pinned().seq(), seq);
    // The update carries the message itself with its latest text, the result of the third edit,
    // and not the text it was posted with.
    QCOMPARE(update.pinned().message().text(), std::string("третий"));
    // The push crosses the socket asynchronously, so the check is repeated until it arrives. The
    // inbox also holds pushes from the edits and reactions above, hence the search for a pin among
    // all of them.
    QTRY_VERIFY(std::any_of(boris->pushes.begin(), boris->pushes.end(), [](const v1::Envelope &e) {
        return e.has_update_batch() && e.update_batch().updates(0).kind() == v1::UPDATE_KIND_PINNED;
    }));
    waitTask((*boris)->unpinMessage(chat));
    // Unpinning is announced with the same pinned field, where seq 0 means that nothing is pinned.
    QCOMPARE(w.lastUpdate(w.anna).pinned().seq(), 0);
    // The chat's entry is erased, not left behind with a zero seq.
    QCOMPARE(w.server.state().extra.pinned.count(chat), size_t(0));

    waitTask((*anna)->reportMessage(chat, seq, QStringLiteral("spam")));
    QCOMPARE(errorOf((*anna)->reportMessage(chat, seq + 5, QStringLiteral("spam"))), v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::groupRightsFollowMasks_data()
{
    // A group of anna (its creator), boris and vera, then `setup`; `actor` deletes vera's
    // message, pins it and changes the auto-delete period.
    QTest::addColumn<QString>("setup");
    // The three outcomes are separate columns because each right can be granted alone, as the mask
    // rows show.
    QTest::addColumn<QString>("actor");
    QTest::addColumn<bool>("deletes");
    QTest::addColumn<bool>("pins");
    QTest::addColumn<bool>("changesSettings");

    QTest::newRow("creator") << "" << "anna" << true << true << true;
    QTest::newRow("plain member") << "" << "boris" << false << false << false;
    QTest::newRow("new owner after a transfer") << "transfer" << "boris" << true << true << true;
    // Having created the group counts for nothing after the transfer: anna ends up with the same
    // outcomes as a plain member.
    QTest::newRow("creator after handing over") << "transfer" << "anna" << false << false << false;
    // Promotion grants all three rights without a mask being passed.
    QTest::newRow("administrator") << "promote" << "boris" << true << true << true;
    // Each mask row sets one bit and expects exactly one permitted action: 32 allows deleting, 64
    // pinning and 16 changing settings. A handler that tested the wrong bit would fail two columns
    // at once.
    QTest::newRow("member with bit 32") << "mask32" << "boris" << true << false << false;
    QTest::newRow("member with bit 64") << "mask64" << "boris" << false << true << false;
    QTest::newRow("member with bit 16") << "mask16" << "boris" << false << false << true;
}

void TestExtraHandlers::groupRightsFollowMasks()
{
    QFETCH(QString, setup);
    QFETCH(QString, actor);
    QFETCH(bool, deletes);
    QFETCH(bool, pins);
    QFETCH(bool, changesSettings);

    World w;
    const int64_t group = createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris, w.vera});
    // Vera is the author and never the actor, so a permitted deletion comes from a group right and
    // not from owning the message.
    const int64_t seq = postMessage(w.server, group, w.vera, QStringLiteral("m")).seq();
    // Anna signs in for every row because the setup steps are hers to perform.
    auto anna = w.signIn(w.anna);
    if (setup == QLatin1String("transfer")) {
        // Offered and accepted; the creator keeps no rights.
        auto boris = w.signIn(w.boris);
        waitTask((*anna)->offerOwnership(group, w.boris, false));
        // Ownership moves only through both steps, the offer by the owner and the acceptance by
        // the member it was made to.
        waitTask((*boris)->respondOwnershipOffer(group, true));
    } else if (setup == QLatin1String("promote")) {
        waitTask((*anna)->setMemberRights(group, w.boris, v1::MEMBER_ACTION_PROMOTE));
    } else if (setup.startsWith(QLatin1String("mask"))) {
        // mid(4) drops the word "mask" and the rest is parsed as the number, so "mask32" sends 32.
        waitTask((*anna)->setMemberRights(group, w.boris, v1::MEMBER_ACTION_SET_MASK, setup.mid(4).toULongLong()));
    }
    // When the actor is anna this is a second session of hers beside the one used for the setup.
    auto client = w.signIn(actor == QLatin1String("anna") ? w.anna : w.boris);

    const auto outcome = [](bool allowed) { return allowed ? v1::ERROR_CODE_UNSPECIFIED : v1::ERROR_CODE_FORBIDDEN; };
    QCOMPARE(errorOf((*client)->pinMessage(group, seq)), outcome(pins));
    QCOMPARE(errorOf((*client)->setChatAutoDelete(group, 60)), outcome(changesSettings));
    // Deleting comes last on purpose: once the message is deleted, pinning it would answer
    // NOT_FOUND whatever rights the actor has.
    QCOMPARE(errorOf((*client)->deleteMessage(group, seq)), outcome(deletes));
}

void TestExtraHandlers::typingReachesOtherMembers()
{
    World w;
    const int64_t group = createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris});
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);
    auto vera = w.signIn(w.vera);

    waitTask((*anna)->sendTyping(group));
    // The group was created before boris signed in, so the typing event is the only push he should
    // have. An additional one would fail the exact count.
    QTRY_COMPARE(boris->pushes.size(), 1);
    QCOMPARE(boris->pushes[0].typing_event().chat_id(), group);
    QCOMPARE(boris->pushes[0].typing_event().account_id(), w.anna);
    // The absence of a push cannot be awaited, so the test runs the event loop for a short while,
    // giving a stray event time to show up at the sender or the outsider.
    QTest::qWait(50);
    QVERIFY(anna->pushes.isEmpty());
    QVERIFY(vera->pushes.isEmpty());
    QCOMPARE(errorOf((*vera)->sendTyping(group)), v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::chatSettings()
{
    World w;
    const int64_t group = createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris});
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);

    QCOMPARE(errorOf((*boris)->setChatAutoDelete(group, 60)), v1::ERROR_CODE_FORBIDDEN);
    // The message is boris's own, which shows that authorship does not give the right to pin in a
    // group.
    QCOMPARE(errorOf((*boris)->pinMessage(group, postMessage(w.server, group, w.boris, QStringLiteral("m")).seq())),
             v1::ERROR_CODE_FORBIDDEN);
    waitTask((*anna)->setChatAutoDelete(group, 86400));
    // Boris reads back what anna set, so the period belongs to the chat and not to the account
    // that changed it.
    const v1::ChatList chats = waitTask((*boris)->listChats());
    QCOMPARE(chats.items_size(), 1);
    QCOMPARE(chats.items(0).chat().auto_delete_after(), 86400u);
    QCOMPARE(w.lastUpdate(w.boris).kind(), v1::UPDATE_KIND_CHAT_UPDATED);

    // Mutes are per account.
    waitTask((*boris)->setChatMute(group, 2000000000));
    // The casts give both sides of the comparison the same type, which QCOMPARE requires.
    QCOMPARE(chatMutedUntil(w.server, w.boris, group), int64_t(2000000000));
    QCOMPARE(chatMutedUntil(w.server, w.anna, group), int64_t(0));
    waitTask((*boris)->setChatMute(group, 0));
    // Setting 0 clears the mute, and the result is the same 0 that an account which never muted
    // the chat reports.
    QCOMPARE(chatMutedUntil(w.server, w.boris, group), int64_t(0));
}

void TestExtraHandlers::contactsAndBlocks()
{
    World w;
    auto anna = w.signIn(w.anna);

    QCOMPARE(errorOf((*anna)->addContact(QStringLiteral("nobody"))), v1::ERROR_CODE_NOT_FOUND);
    // An account cannot add itself, and the code differs from that of an unknown username.
    QCOMPARE(errorOf((*anna)->addContact(QStringLiteral("anna"))), v1::ERROR_CODE_BAD_REQUEST);
    // The leading @ and the letter case are ignored, so "@Boris" finds the account named "boris".
    QCOMPARE(waitTask((*anna)->addContact(QStringLiteral("@Boris"))).id(), w.boris);
    waitTask((*anna)->addContact(QStringLiteral("vera")));
    waitTask((*anna)->addContact(QStringLiteral("boris"))); // twice: still one entry
    QList<v1::Account> contacts = waitTask((*anna)->listContacts());
    // Three successful additions give two entries, and the repeated one for boris leaves him in
    // first place.
    QCOMPARE(contacts.size(), 2);
    QCOMPARE(contacts[0].display_name(), std::string("Борис"));
    waitTask((*anna)->removeContact(w.boris));
    contacts = waitTask((*anna)->listContacts());
    QCOMPARE(contacts.size(), 1);
    QCOMPARE(contacts[0].id(), w.vera);

    waitTask((*anna)->blockUser(QStringLiteral("boris")));
    QCOMPARE(waitTask((*anna)->getBlocked()).accounts_size(), 1);
    // Blocking goes by username, like adding a contact, and an unknown name fails in the same way.
    QCOMPARE(errorOf((*anna)->blockUser(QStringLiteral("nobody"))), v1::ERROR_CODE_NOT_FOUND);
    waitTask((*anna)->unblockUser(QStringLiteral("boris")));
    QCOMPARE(waitTask((*anna)->getBlocked()).accounts_size(), 0);
}

void TestExtraHandlers::profile()
{
    World w;
    // Without this chat boris would have no reason to hear of anna's new name, and the update
    // checked below would not exist.
    privateChat(w.server, w.anna, w.boris);
    auto anna = w.signIn(w.anna);

    QCOMPARE(waitTask((*anna)->lookupProfile(QStringLiteral("BORIS"))).id(), w.boris);
    QCOMPARE(errorOf((*anna)->lookupProfile(QStringLiteral("nobody"))), v1::ERROR_CODE_NOT_FOUND);
    // The username belongs to another account, so the whole request is refused. The later check
    // that anna's username is still "anna" depends on that.
    QCOMPARE(errorOf((*anna)->updateProfileEx(QStringLiteral("Анна"), std::nullopt, std::nullopt, QStringLiteral("boris"))),
             v1::ERROR_CODE_CONFLICT);
    // The display name consists of spaces only and is refused, so not being empty is not enough.
    QCOMPARE(errorOf((*anna)->updateProfileEx(QStringLiteral("  "))), v1::ERROR_CODE_BAD_REQUEST);

    // An optional argument passed as std::nullopt leaves its field alone. Here only the name and
    // the bio are given.
    v1::Account account = waitTask((*anna)->updateProfileEx(QStringLiteral("Аня"), std::nullopt, QStringLiteral("о себе")));
    QCOMPARE(account.display_name(), std::string("Аня"));
    QCOMPARE(account.bio(), std::string("о себе"));
    QCOMPARE(account.username(), std::string("anna")); // unchanged when not given
    // The other party of the private chat learns the new name.
    const v1::Update update = w.lastUpdate(w.boris);
    QCOMPARE(update.kind(), v1::UPDATE_KIND_CHAT_UPDATED);
    QCOMPARE(update.counterparty().display_name(), std::string("Аня"));

    // The bio is the one omitted this time and must survive from the previous call, while avatar
    // and username change.
    account = waitTask((*anna)->updateProfileEx(QStringLiteral("Аня"), QStringLiteral("avatar1"), std::nullopt, QStringLiteral("anya")));
    QCOMPARE(account.username(), std::string("anya"));
    QCOMPARE(account.bio(), std::string("о себе"));
    QCOMPARE(account.avatar_file_id(), std::string("avatar1"));
    // The lookup by username has to follow the rename, not just the account's own field.
    QCOMPARE(accountByUsername(w.server, QStringLiteral("anya")), std::optional<int64_t>(w.anna));
}

void TestExtraHandlers::accountSettingsAndSessions()
{
    World w;
    auto anna = w.signIn(w.anna);

    v1::AccountSettings settings = waitTask((*anna)->getAccountSettings()).settings();
    QCOMPARE(settings.auto_session_days(), 180u);
    // The first argument stays unset, so only the second setting may change. The 180 read before
    // must come back unchanged.
    waitTask((*anna)->setAccountSettings(std::nullopt, 3600u));
    settings = waitTask((*anna)->getAccountSettings()).settings();
    QCOMPARE(settings.auto_session_days(), 180u); // only the given field changes
    QCOMPARE(settings.auto_delete_private_after(), 3600u);

    // A revoked session's tokens stop working.
    const DeviceSession second = openDeviceSession(w.server, w.anna);
    const DeviceSession third = openDeviceSession(w.server, w.anna);
    const DeviceSession borisSession = openDeviceSession(w.server, w.boris);
    // Another account's session is answered as if it did not exist, and it has to survive, which
    // the end of the test checks.
    QCOMPARE(errorOf((*anna)->revokeSession(borisSession.sessionId)), v1::ERROR_CODE_NOT_FOUND);
    waitTask((*anna)->revokeSession(second.sessionId));
    // The probe is connected without signing in, so tokens can be tried on it directly. A refused
    // attempt leaves it usable for the next one.
    TavoConnection probe(w.server.wsUrl(), false, fast());
    waitTask(probe.connect());
    QCOMPARE(errorOf(probe.tokenAuth(second.accessToken)), v1::ERROR_CODE_UNAUTHORIZED);
    // Revoking has to cover the refresh token too, otherwise the session could obtain a new access
    // token.
    QCOMPARE(errorOf(probe.tokenRefresh(second.refreshToken)), v1::ERROR_CODE_UNAUTHORIZED);

    // The session named here is the one kept. Of anna's three sessions the second is already
    // revoked, so this call ends the third.
    waitTask((*anna)->revokeOtherSessions(anna->sessionId));
    QCOMPARE(errorOf(probe.tokenAuth(third.accessToken)), v1::ERROR_CODE_UNAUTHORIZED);
    const v1::ListSessionsResult sessions = waitTask((*anna)->listSessions(anna->sessionId));
    // Only the session passed as current is left, and listSessions marks it by comparing with the
    // id it is given.
    QCOMPARE(sessions.sessions_size(), 1);
    QVERIFY(sessions.sessions(0).current());
    QVERIFY(w.server.state().deviceSessions.contains(borisSession.sessionId));
    waitTask(probe.close());
}

void TestExtraHandlers::notificationPrefs()
{
    World w;
    const int64_t chat = privateChat(w.server, w.anna, w.boris);
    // Anna is not a member of this chat, which is why a rule for it is refused at the end.
    const int64_t foreign = privateChat(w.server, w.boris, w.vera);
    auto anna = w.signIn(w.anna);

    v1::NotificationPrefs prefs = waitTask((*anna)->getNotificationPrefs());
    QVERIFY(prefs.groups().sound());
    // Only the two fields set here are meant to change. Inside groups, sound is set and enabled is
    // not, so the merge must work field by field within the nested message and not replace it
    // whole.
    v1::NotificationPrefs change;
    change.mutable_groups()->set_sound(false);
    change.set_inapp_vibration(false);
    waitTask((*anna)->setNotificationPrefs(change));
    prefs = waitTask((*anna)->getNotificationPrefs());
    QVERIFY(!prefs.groups().sound());
    QVERIFY(prefs.groups().enabled()); // untouched fields keep their values
    // The trailing underscore comes from protobuf, which adds it because private is a C++ keyword.
    QVERIFY(prefs.private_().sound());
    QVERIFY(!prefs.inapp_vibration());

    v1::ChatNotifyRule rule;
    rule.set_muted(true);
    rule.set_sound(false);
    // The rule is sent without a chat id of its own. The listed rule must still carry the id given
    // as the call's first argument.
    waitTask((*anna)->setChatNotifyRule(chat, rule));
    QList<v1::ChatNotifyRule> rules = waitTask((*anna)->listChatNotifyRules());
    QCOMPARE(rules.size(), 1);
    QCOMPARE(rules[0].chat_id(), chat);
    QVERIFY(rules[0].muted());
    // Passing no rule removes the entry, so the list becomes empty and does not keep a rule with
    // default values.
    waitTask((*anna)->setChatNotifyRule(chat, std::nullopt));
    QVERIFY(waitTask((*anna)->listChatNotifyRules()).isEmpty());
    QCOMPARE(errorOf((*anna)->setChatNotifyRule(foreign, rule)), v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::polls()
{
    World w;
    const int64_t group = createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris, w.vera});
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);
    const QStringList options{QStringLiteral("да"), QStringLiteral("нет")};

    // A single option is not enough for a poll.
    QCOMPARE(errorOf((*anna)->createPoll(group, QStringLiteral("?"), {QStringLiteral("one")}, false, {}, std::nullopt, false, false, false)),
             v1::ERROR_CODE_BAD_REQUEST);
    const v1::PollResults created = waitTask((*anna)->createPoll(group, QStringLiteral("Идём?"), options, false, {}, std::nullopt, false, false, false));
    // A poll is a message of its chat, and the message's seq is the key for voting, adding options
    // and reading results.
    const int64_t seq = created.seq();
    QCOMPARE(w.server.state().chats.at(group).messages.at(seq).kind(), v1::MESSAGE_KIND_POLL);
    QCOMPARE(w.lastUpdate(w.boris).kind(), v1::UPDATE_KIND_MESSAGE_NEW);
    QCOMPARE(created.options_size(), 2);
    QCOMPARE(created.total_voters(), 0);

    waitTask((*anna)->pollVote(group, seq, 0));
    // Both members chose option 0, so its count and the number of voters are 2, while my_idx lists
    // only the caller's own choice.
    v1::PollResults results = waitTask((*boris)->pollVote(group, seq, 0));
    QCOMPARE(results.total_voters(), 2);
    QCOMPARE(results.results(0).count(), 2);
    QCOMPARE(results.my_idx_size(), 1);
    results = waitTask((*boris)->pollVote(group, seq, 1)); // a single-choice vote moves
    // Boris's vote left option 0, whose count drops from 2 to 1, and he is now the voter listed
    // under option 1.
    QCOMPARE(results.results(0).count(), 1);
    QCOMPARE(results.results(1).voter_ids(0), w.boris);
    const v1::Update update = w.lastUpdate(w.anna);
    QCOMPARE(update.kind(), v1::UPDATE_KIND_POLL);
    // Anna's update was caused by boris's vote for option 1, yet it shows her own choice 0, so
    // my_idx has to be computed for each recipient.
    QCOMPARE(update.poll_results().my_idx(0), 0); // each member sees its own choice
    // Two options exist, with indices 0 and 1, so 2 is the first one out of range.
    QCOMPARE(errorOf((*boris)->pollVote(group, seq, 2)), v1::ERROR_CODE_BAD_REQUEST);
    QCOMPARE(errorOf((*boris)->pollAddOption(group, seq, QStringLiteral("может"))), v1::ERROR_CODE_FORBIDDEN);
    // The same addition refused to boris is allowed to anna, who created the poll.
    QCOMPARE(waitTask((*anna)->pollAddOption(group, seq, QStringLiteral("может"))).options_size(), 3);
    // The added option has a results entry of its own even though nobody has voted for it.
    QCOMPARE(waitTask((*boris)->getPoll(group, seq)).results_size(), 3);
    QCOMPARE(errorOf((*boris)->getPoll(group, seq + 1)), v1::ERROR_CODE_NOT_FOUND);

    // Multiple choice: a vote toggles its option; anonymous polls name no voters.
    const int64_t multi = waitTask((*anna)->createPoll(group, QStringLiteral("Что?"), options, true, {}, std::nullopt, true, false, true)).seq();
    waitTask((*boris)->pollVote(group, multi, 0));
    results = waitTask((*boris)->pollVote(group, multi, 1));
    // Unlike the single-choice poll above, the second vote does not replace the first: options 0
    // and 1 are both chosen.
    QCOMPARE(results.my_idx_size(), 2);
    QCOMPARE(results.results(0).voter_ids_size(), 0);
    results = waitTask((*boris)->pollVote(group, multi, 0));
    // Voting for option 0 again withdraws it, which leaves only option 1.
    QCOMPARE(results.my_idx_size(), 1);
    // Boris did not create this poll either. He may add an option because the poll was created
    // with member additions allowed.
    QCOMPARE(waitTask((*boris)->pollAddOption(group, multi, QStringLiteral("всё"))).options_size(), 3);

    // A quiz hides its answer until the member answered, and takes one answer.
    const int64_t quiz = waitTask((*anna)->createPoll(group, QStringLiteral("2+2"), options, false, {1}, 60, false, true, false)).seq();
    QCOMPARE(waitTask((*boris)->getPoll(group, quiz)).correct_idx_size(), 0);
    // The correct index is 1 and boris answers 0, so the answer is revealed after a wrong choice
    // as well.
    results = waitTask((*boris)->pollVote(group, quiz, 0));
    QCOMPARE(results.correct_idx_size(), 1);
    QVERIFY(results.has_expires_at());
    // In the plain single-choice poll a second vote moved the choice, whereas here it is refused.
    QCOMPARE(errorOf((*boris)->pollVote(group, quiz, 1)), v1::ERROR_CODE_CONFLICT);
}

void TestExtraHandlers::taskLists()
{
    World w;
    const int64_t group = createGroupChat(w.server, w.anna, QStringLiteral("G"), {w.boris});
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);

    v1::TaskListSnapshot list = waitTask((*anna)->createTaskList(group, QStringLiteral("Дела"), {QStringLiteral("хлеб"), QStringLiteral("молоко")}));
    const int64_t seq = list.seq();
    QCOMPARE(list.tasks_size(), 2);
    // A task starts at version 1 and an accepted change raises it by one. The callers below pass
    // the version they last saw.
    QCOMPARE(list.tasks(0).version(), 1);
    QCOMPARE(w.server.state().chats.at(group).messages.at(seq).kind(), v1::MESSAGE_KIND_TASK_LIST);
    // The ids are kept because a position in the list is not a stable key: deleting the first task
    // shifts the others.
    const int64_t bread = list.tasks(0).task_id();
    const int64_t milk = list.tasks(1).task_id();

    list = waitTask((*boris)->setTaskDone(group, seq, bread, true, 1));
    QVERIFY(list.tasks(0).done());
    QCOMPARE(list.tasks(0).status(), v1::TASK_STATUS_DONE);
    QCOMPARE(list.tasks(0).done_by(), w.boris);
    QCOMPARE(list.tasks(0).version(), 2);
    QCOMPARE(w.lastUpdate(w.anna).kind(), v1::UPDATE_KIND_TASK_LIST);
    // A change based on an old version is refused.
    QCOMPARE(errorOf((*anna)->setTaskDone(group, seq, bread, false, 1)), v1::ERROR_CODE_CONFLICT);
    // Deleting is checked against the version too, and the stale 1 is refused because boris's
    // change made it 2.
    QCOMPARE(errorOf((*anna)->deleteTask(group, seq, bread, 1)), v1::ERROR_CODE_CONFLICT);

    // One call changes both the assignee and the text. It counts as a single version step, since
    // the next call on this task succeeds with 2.
    list = waitTask((*anna)->updateTask(group, seq, milk, QString(), 1, w.boris, std::nullopt, QStringLiteral("кефир")));
    QCOMPARE(list.tasks(1).text(), std::string("кефир"));
    QCOMPARE(list.tasks(1).assignee_id(), w.boris);
    list = waitTask((*boris)->setTaskStatus(group, seq, milk, v1::TASK_STATUS_IN_PROGRESS, 2));
    QCOMPARE(list.tasks(1).status(), v1::TASK_STATUS_IN_PROGRESS);
    QVERIFY(!list.tasks(1).done());
    list = waitTask((*boris)->addTask(group, seq, QStringLiteral("сыр"), 0, 0, QString(), 0));
    QCOMPARE(list.tasks_size(), 3);
    // The refused changes did not touch the version, so bread is still at 2 and this deletion is
    // accepted.
    list = waitTask((*anna)->deleteTask(group, seq, bread, 2));
    QCOMPARE(list.tasks_size(), 2);
    QCOMPARE(errorOf((*anna)->deleteTask(group, seq, bread, 0)), v1::ERROR_CODE_NOT_FOUND);

    const v1::TaskHistory history = waitTask((*anna)->getTaskHistory(group, seq, milk));
    QList<int> kinds;
    for (const auto &entry : history.entries())
        kinds.append(entry.kind());
    // The history keeps the order of events and records one entry per changed field, so the
    // combined update above yields two entries although it was one version step.
    QCOMPARE(kinds, (QList<int>{v1::TASK_EVENT_CREATED, v1::TASK_EVENT_TEXT_CHANGED, v1::TASK_EVENT_ASSIGNEE_CHANGED,
                                v1::TASK_EVENT_IN_PROGRESS}));

    QCOMPARE(errorOf((*boris)->closeTaskList(group, seq, true)), v1::ERROR_CODE_FORBIDDEN);
    // Closing is allowed to anna, who created the list, after being refused to boris, an ordinary
    // member.
    QVERIFY(waitTask((*anna)->closeTaskList(group, seq, true)).closed());
    QCOMPARE(errorOf((*boris)->addTask(group, seq, QStringLiteral("ещё"), 0, 0, QString(), 0)), v1::ERROR_CODE_FORBIDDEN);
    // A closed list refuses new tasks but can still be read.
    QVERIFY(waitTask((*boris)->getTaskList(group, seq)).closed());
    QCOMPARE(errorOf((*boris)->getTaskList(group, seq + 1)), v1::ERROR_CODE_NOT_FOUND);
}

void TestExtraHandlers::locations()
{
    World w;
    const int64_t chat = privateChat(w.server, w.anna, w.boris);
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);

    // A point with no coordinates set is refused instead of being taken as latitude 0 and
    // longitude 0.
    QCOMPARE(errorOf((*anna)->sendLocation(chat, v1::GeoPoint())), v1::ERROR_CODE_BAD_REQUEST);
    const v1::LocationSnapshot still = waitTask((*anna)->sendLocation(chat, point(55.75, 37.62)));
    QVERIFY(!still.live());
    QCOMPARE(still.sender_id(), w.anna);
    QCOMPARE(w.server.state().chats.at(chat).messages.at(still.seq()).kind(), v1::MESSAGE_KIND_LOCATION);
    // The message exists and belongs to anna, but it is not a live location, so there is nothing
    // to update.
    QCOMPARE(errorOf((*anna)->updateLiveLocation(chat, still.seq(), point(1, 1))), v1::ERROR_CODE_NOT_FOUND);

    const v1::LocationSnapshot live = waitTask((*anna)->startLiveLocation(chat, point(55.75, 37.62), 900));
    QVERIFY(live.live());
    QVERIFY(live.expires_at().seconds() > live.updated_at().seconds());
    QCOMPARE(errorOf((*boris)->updateLiveLocation(chat, live.seq(), point(1, 1))), v1::ERROR_CODE_FORBIDDEN);
    const v1::LocationSnapshot moved = waitTask((*anna)->updateLiveLocation(chat, live.seq(), point(55.76, 37.63)));
    QCOMPARE(moved.point().latitude(), 55.76);
    QCOMPARE(w.lastUpdate(w.boris).kind(), v1::UPDATE_KIND_LOCATION);
    QVERIFY(waitTask((*anna)->stopLiveLocation(chat, live.seq())).stopped());
    // The error now differs from the one for a still location: this live location exists but has
    // been stopped.
    QCOMPARE(errorOf((*anna)->updateLiveLocation(chat, live.seq(), point(1, 1))), v1::ERROR_CODE_BAD_REQUEST);
    const v1::LocationSnapshot seen = waitTask((*boris)->getLocation(chat, live.seq()));
    QVERIFY(seen.stopped());
    // Stopping keeps the last accepted position, 37.63, not the starting 37.62. The refused
    // attempts to move it to (1, 1) must leave no trace.
    QCOMPARE(seen.point().longitude(), 37.63);
}

void TestExtraHandlers::emojiSets()
{
    World w;
    auto anna = w.signIn(w.anna);
    auto boris = w.signIn(w.boris);

    const int64_t setId = waitTask((*anna)->createEmojiSet(QStringLiteral("Коты"))).id();
    v1::EmojiSet set = waitTask((*anna)->addEmoji(setId, QStringLiteral("file1"), QStringLiteral("cat")));
    QCOMPARE(set.items_size(), 1);
    waitTask((*anna)->addEmoji(setId, QStringLiteral("file2"), QStringLiteral("dog")));
    QCOMPARE(errorOf((*boris)->addEmoji(setId, QStringLiteral("f"), QStringLiteral("x"))), v1::ERROR_CODE_FORBIDDEN);
    // set still holds the reply to the first addition, so its item 0 is "cat". After the deletion
    // only "dog" remains, which the next check counts.
    waitTask((*anna)->deleteEmoji(setId, set.items(0).id()));
    QCOMPARE(waitTask((*anna)->listEmojiSets(QStringLiteral("mine"))).sets(0).items_size(), 1);
    // Tried before publishing on purpose: the same set installs for the same account once it has
    // been published.
    QCOMPARE(errorOf((*boris)->installEmojiSet(QString(), setId)), v1::ERROR_CODE_NOT_FOUND); // not published

    set = waitTask((*anna)->publishEmojiSet(setId));
    QVERIFY(set.published());
    QVERIFY(!set.install_token().empty());
    // Installs by the token from publishing, with no set id given.
    set = waitTask((*boris)->installEmojiSet(QString::fromStdString(set.install_token()), 0));
    QVERIFY(set.installed());
    QCOMPARE(set.owner_name(), std::string("Анна"));
    QCOMPARE(waitTask((*boris)->listEmojiSets(QStringLiteral("installed"))).sets_size(), 1);
    // Installing does not make boris an owner: the set is listed under "installed" and not under
    // "mine".
    QCOMPARE(waitTask((*boris)->listEmojiSets(QStringLiteral("mine"))).sets_size(), 0);
    waitTask((*boris)->uninstallEmojiSet(setId));
    QCOMPARE(waitTask((*boris)->listEmojiSets(QStringLiteral("installed"))).sets_size(), 0);
}

void TestExtraHandlers::callList()
{
    World w;
    auto anna = w.signIn(w.anna);
    QCOMPARE(waitTask((*anna)->listCalls()).entries_size(), 0);
    for (int i = 1; i <= 3; ++i) {
        v1::CallHistoryEntry entry;
        entry.set_call_id(i);
        // The times rise with the ids, 1000, 2000 and 3000, so the entries are added oldest first
        // and the expected order is the reverse of insertion.
        entry.set_created_at_ms(1000 * i);
        addCallHistoryEntry(w.server, w.anna, entry);
    }
    const v1::CallHistory history = waitTask((*anna)->listCalls());
    QCOMPARE(history.entries_size(), 3);
    QCOMPARE(history.entries(0).call_id(), 3); // newest first
}

// The test class is defined in this .cpp file, so its moc output has to be included after it.
// Without that the class's meta-object code would be missing at link time.
TAVO_TEST_GUILESS_MAIN(TestExtraHandlers)
#include "tst_extra_handlers.moc"
