// The session's server operations: every one refuses at once while offline, with its own text;
// then, against the stateful test server with two signed-in clients, the operations that keep
// the model in step (chats, members, peers, contacts, blocks, profile, polls, task lists,
// locations, notification settings) and those with logic of their own.

#include "session/session.h"

#include "extra_world.h"
#include "support/test_main.h"
#include "world_test_harness.h"

#include <QSignalSpy>

#include <functional>

using namespace world_test;

namespace {

// Turns a task with a result into one without, so that operations of different result types fit
// the single signature of the table below and of the two error helpers. The task is taken by value
// and moved into the co_await, so this coroutine owns it while it runs. An exception of the
// operation passes through co_await unchanged to whoever waits.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// The text of the state error `task` fails with; empty when it fails otherwise or not at all.
QString stateErrorOf(QCoro::Task<void> task)
{
    // Success, a failure of another type and a state error without text all come back as an empty
    // string. Comparing the result with a non-empty text therefore proves the type of the error
    // and its wording in one step.
    try {
        waitTask(std::move(task));
    } catch (const TavoStateError &error) {
        return error.text();
    } catch (...) {
    }
    return {};
}

// The code of the server error the task fails with, or nullopt when it succeeds. Unlike
// stateErrorOf it catches nothing else: a state error leaves this helper as an exception, so a
// session that is offline by accident cannot pass for a success.
std::optional<v1::ErrorCode> apiErrorOf(QCoro::Task<void> task)
{
    try {
        waitTask(std::move(task));
    } catch (const TavoApiError &error) {
        return error.code();
    }
    return std::nullopt;
}

v1::GeoPoint point(double lat, double lon)
{
    v1::GeoPoint p;
    p.set_latitude(lat);
    p.set_longitude(lon);
    return p;
}

} // namespace

using Operation = std::function<QCoro::Task<void>(TavoSession &)>;

// Every server operation, called with plain arguments, and whether it names the service as
// unavailable (else "нет соединения") while offline.
const QList<std::tuple<const char *, bool, Operation>> &operations()
{
    // Built once, at the first call, and unchanged after that, so an index taken by the data
    // function still names the same entry when the test runs. The lambdas capture nothing and are
    // no coroutines themselves: they return the session's task, and the caller keeps the session
    // alive until it has ended.
    static const QList<std::tuple<const char *, bool, Operation>> table = {
        {"deleteMessage", false, [](TavoSession &s) { return s.deleteMessage(1, 1); }},
        {"pinMessage", true, [](TavoSession &s) { return s.pinMessage(1, 1); }},
        {"unpinMessage", true, [](TavoSession &s) { return s.unpinMessage(1); }},
        {"toggleReaction", true, [](TavoSession &s) { return s.toggleReaction(1, 1, QStringLiteral("👍")); }},
        {"reportMessage", false, [](TavoSession &s) { return s.reportMessage(1, 1, QStringLiteral("spam")); }},
        {"setChatAutoDelete", false, [](TavoSession &s) { return s.setChatAutoDelete(1, 60); }},
        {"block", true, [](TavoSession &s) { return s.block(QStringLiteral("x")); }},
        {"unblock", true, [](TavoSession &s) { return s.unblock(QStringLiteral("x")); }},
        {"openChatByUsername", false, [](TavoSession &s) { return discard(s.openChatByUsername(QStringLiteral("x"))); }},
        {"lookupProfile", false, [](TavoSession &s) { return discard(s.lookupProfile(QStringLiteral("x"))); }},
        {"contacts", false, [](TavoSession &s) { return discard(s.contacts()); }},
        {"addContact", false, [](TavoSession &s) { return discard(s.addContact(QStringLiteral("x"))); }},
        {"removeContact", false, [](TavoSession &s) { return s.removeContact(2); }},
        {"updateProfileEx", false, [](TavoSession &s) { return s.updateProfileEx(QStringLiteral("X")); }},
        {"callHistory", false, [](TavoSession &s) { return discard(s.callHistory()); }},
        {"accountSettings", false, [](TavoSession &s) { return discard(s.accountSettings()); }},
        {"setAutoSessionDays", false, [](TavoSession &s) { return s.setAutoSessionDays(30); }},
        {"setAutoDeletePrivateAfter", false, [](TavoSession &s) { return s.setAutoDeletePrivateAfter(std::nullopt); }},
        {"listSessions", false, [](TavoSession &s) { return discard(s.listSessions()); }},
        {"revokeSession", false, [](TavoSession &s) { return s.revokeSession(QStringLiteral("s")); }},
        {"revokeOtherSessions", false, [](TavoSession &s) { return s.revokeOtherSessions(); }},
        {"createGroup", false, [](TavoSession &s) { return discard(s.createGroup(QStringLiteral("G"), {})); }},
        {"updateGroup", false, [](TavoSession &s) { return s.updateGroup(1, GroupProfileChanges{}); }},
        {"deleteGroup", false, [](TavoSession &s) { return s.deleteGroup(1); }},
        {"leaveGroup", false, [](TavoSession &s) { return s.leaveGroup(1); }},
        {"removeGroupMember", false, [](TavoSession &s) { return s.removeGroupMember(1, 2); }},
        {"setMemberRights", false,
         [](TavoSession &s) { return s.setMemberRights(1, 2, v1::MEMBER_ACTION_PROMOTE); }},
        {"offerOwnership", false, [](TavoSession &s) { return s.offerOwnership(1, 2, true); }},
        {"respondOwnershipOffer", false, [](TavoSession &s) { return s.respondOwnershipOffer(1, true); }},
        {"createInvite", true, [](TavoSession &s) { return discard(s.createInvite(1)); }},
        {"listInvites", false, [](TavoSession &s) { return discard(s.listInvites(1)); }},
        {"revokeInvite", false, [](TavoSession &s) { return s.revokeInvite(1, QStringLiteral("t")); }},
        {"joinByInvite", true, [](TavoSession &s) { return discard(s.joinByInvite(QStringLiteral("t"))); }},
        {"listJoinRequests", false, [](TavoSession &s) { return discard(s.listJoinRequests(1)); }},
        {"decideJoinRequest", false, [](TavoSession &s) { return s.decideJoinRequest(1, 2, true); }},
        {"adminLog", false, [](TavoSession &s) { return discard(s.adminLog(1)); }},
        {"createChannel", false,
         [](TavoSession &s) {
             return discard(s.createChannel(QStringLiteral("C"), {}, QStringLiteral("c"), true, false));
         }},
        {"joinChannel", false, [](TavoSession &s) { return discard(s.joinChannel(QStringLiteral("c"))); }},
        {"previewChannel", false, [](TavoSession &s) { return discard(s.previewChannel(QStringLiteral("c"))); }},
        {"searchChannels", false, [](TavoSession &s) { return discard(s.searchChannels(QStringLiteral("c"))); }},
        {"linkDiscussion", false, [](TavoSession &s) { return s.linkDiscussion(1, 2); }},
        {"channelStats", false, [](TavoSession &s) { return discard(s.channelStats(1)); }},
        {"setChannelMemberRole", false,
         [](TavoSession &s) { return s.setChannelMemberRole(1, 2, v1::CHANNEL_ROLE_EDITOR); }},
        {"setChannelBan", false, [](TavoSession &s) { return s.setChannelBan(1, 2, true); }},
        {"listChannelBans", false, [](TavoSession &s) { return discard(s.listChannelBans(1)); }},
        {"schedulePost", false,
         [](TavoSession &s) {
             // The time is taken when the row runs and not when the table is built, because it
             // stands inside the lambda.
             return s.schedulePost(1, v1::MESSAGE_KIND_TEXT, QStringLiteral("p"), std::nullopt,
                                   QDateTime::currentDateTime());
         }},
        {"listScheduledPosts", false, [](TavoSession &s) { return discard(s.listScheduledPosts(1)); }},
        {"cancelScheduledPost", false, [](TavoSession &s) { return s.cancelScheduledPost(1, 1); }},
        {"suggestPost", false,
         [](TavoSession &s) { return s.suggestPost(1, v1::MESSAGE_KIND_TEXT, QStringLiteral("p"), std::nullopt); }},
        {"listSuggestedPosts", false, [](TavoSession &s) { return discard(s.listSuggestedPosts(1)); }},
        {"decideSuggestedPost", false, [](TavoSession &s) { return s.decideSuggestedPost(1, 1, true, {}); }},
        {"editPost", false,
         [](TavoSession &s) { return discard(s.editPost(1, 1, QStringLiteral("p"), std::nullopt, false)); }},
        {"uploadAvatar", false, [](TavoSession &s) { return discard(s.uploadAvatar(1, QByteArray(10, 'x'))); }},
        {"createPoll", false,
         [](TavoSession &s) {
             return discard(s.createPoll(1, QStringLiteral("q"), {QStringLiteral("a"), QStringLiteral("b")}));
         }},
        {"pollVote", false, [](TavoSession &s) { return discard(s.pollVote(1, 1, 0)); }},
        {"pollAddOption", false, [](TavoSession &s) { return discard(s.pollAddOption(1, 1, QStringLiteral("c"))); }},
        {"createTaskList", false,
         [](TavoSession &s) { return discard(s.createTaskList(1, QStringLiteral("t"), {QStringLiteral("a")})); }},
        {"addTask", false, [](TavoSession &s) { return discard(s.addTask(1, 1, QStringLiteral("a"))); }},
        {"updateTask", false, [](TavoSession &s) { return discard(s.updateTask(1, 1, 1, QStringLiteral("a"), 1)); }},
        {"setTaskDone", false, [](TavoSession &s) { return discard(s.setTaskDone(1, 1, 1, true, 1)); }},
        {"setTaskStatus", false,
         [](TavoSession &s) { return discard(s.setTaskStatus(1, 1, 1, v1::TASK_STATUS_DONE, 1)); }},
        {"deleteTask", false, [](TavoSession &s) { return discard(s.deleteTask(1, 1, 1, 1)); }},
        {"closeTaskList", false, [](TavoSession &s) { return discard(s.closeTaskList(1, 1, true)); }},
        {"getTaskHistory", false, [](TavoSession &s) { return discard(s.getTaskHistory(1, 1, 1)); }},
        {"sendLocation", false, [](TavoSession &s) { return discard(s.sendLocation(1, point(1, 2))); }},
        {"startLiveLocation", false, [](TavoSession &s) { return discard(s.startLiveLocation(1, point(1, 2), 60)); }},
        {"stopLiveLocation", false, [](TavoSession &s) { return discard(s.stopLiveLocation(1, 1)); }},
        {"listChatNotifyRules", false, [](TavoSession &s) { return discard(s.listChatNotifyRules()); }},
        {"setChatNotifyRule", false, [](TavoSession &s) { return s.setChatNotifyRule(1, std::nullopt); }},
        {"setNotificationPrefs", false, [](TavoSession &s) { return s.setNotificationPrefs({}); }},
        {"listEmojiSets", false, [](TavoSession &s) { return discard(s.listEmojiSets(QStringLiteral("mine"))); }},
        {"listEmojiSetsForPanel", false, [](TavoSession &s) { return discard(s.listEmojiSetsForPanel()); }},
        {"createEmojiSet", false, [](TavoSession &s) { return discard(s.createEmojiSet(QStringLiteral("e"))); }},
        {"addEmoji", false,
         [](TavoSession &s) { return discard(s.addEmoji(1, QStringLiteral("f"), QStringLiteral("n"))); }},
        {"deleteEmoji", false, [](TavoSession &s) { return s.deleteEmoji(1, 1); }},
        {"publishEmojiSet", false, [](TavoSession &s) { return discard(s.publishEmojiSet(1)); }},
        {"installEmojiSet", false, [](TavoSession &s) { return discard(s.installEmojiSet(1)); }},
        {"uninstallEmojiSet", false, [](TavoSession &s) { return s.uninstallEmojiSet(1); }},
        {"setChatMute", false, [](TavoSession &s) { return s.setChatMute(1, true); }},
        {"updateLiveLocation", false, [](TavoSession &s) { return discard(s.updateLiveLocation(1, 1, point(1, 2))); }},
        {"qrLoginPreview", false, [](TavoSession &s) { return discard(s.qrLoginPreview(QStringLiteral("t"))); }},
        {"qrLoginConfirm", false, [](TavoSession &s) { return s.qrLoginConfirm(QStringLiteral("t")); }},
        {"editMessage", true, [](TavoSession &s) { return s.editMessage(1, 1, QStringLiteral("e"), {}); }},
        {"uploadMedia", false,
         [](TavoSession &s) {
             return discard(s.uploadMedia(1, QByteArray("x"), QStringLiteral("image/png"), QStringLiteral("x.png")));
         }},
    };
    return table;
}

// Apart from the offline table, each test builds a World of its own, so accounts, chats and
// request counts of one test cannot reach another. Qt Test pairs a function with the one of the
// same name ending in _data and calls it once per row on this same object, which is what lets the
// rows share a session.
class TestWrappers : public QObject {
    Q_OBJECT

private:
    // One signed-in session that never comes online, shared by the rows of the offline table.
    std::unique_ptr<World> _offline;
    // Not owning. It is set in the same branch that creates the World above and must not be used
    // once that World is reset.
    Client *_offlineClient = nullptr;

private Q_SLOTS:
    // Qt Test calls this once after the last test function, so the shared World outlives every row
    // that uses it. When no row ran, the pointer is empty and the reset does nothing.
    void cleanupTestCase() { _offline.reset(); }
    void offlineRefusesAtOnce_data();
    void offlineRefusesAtOnce();
    void loadersNeverFail();
    void revokeOtherSessionsNeedsTheSessionId();
    void privateChatsContactsAndBlocks();
    void profileAccountAndSessions();
    void groupsMembersAndInvites();
    void loadMembersCachesAndKeepsThePeer();
    void learntNamesReachEveryMemberList();
    void ownershipOffer_data();
    void ownershipOffer();
    void channelsAndPosts();
    void joinChannelWithRequests();
    void reactionsToggle();
    void pollsTasksAndLocations();
    void readThroughLoadersAskOnce();
    void livePilotsOnlyForSharesStartedHere();
    void notificationSettingsAndEmoji();
    void avatarUpload();
};

// Makes one row per table entry, named after the operation, so a failure says which operation
// broke. The row carries only the index; the test looks up the operation in the same static table.
// A new operation needs an entry there and no change here.
void TestWrappers::offlineRefusesAtOnce_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    const auto &table = operations();
    for (int i = 0; i < table.size(); ++i) {
        const auto &[name, unavailable, op] = table[i];
        // The flag chooses between the two refusal texts: pinMessage has true and expects the long
        // text about the service, deleteMessage has false and expects the short one about the
        // connection. When the session changes the text of an operation, the flag of its entry
        // must follow.
        QTest::newRow(name) << i
                            << (unavailable ? QStringLiteral("Сервис временно недоступен, попробуйте позже")
                                            : QStringLiteral("нет соединения"));
    }
}

// Runs one operation on the offline session and checks three things: the text of the refusal, that
// the server received nothing, and that no listener was woken. Ids such as chat 1 need not exist,
// since the refusal has to come before anything is asked of the server.
void TestWrappers::offlineRefusesAtOnce()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    // The first row that runs creates the World, whichever it is, so a single row can also be run
    // alone. Later rows reuse it, which saves a sign-in for each operation.
    if (!_offline) {
        _offline = std::make_unique<World>();
        _offlineClient = &_offline->signIn(QStringLiteral("offline"), false);
    }
    TavoSession &s = *_offlineClient->session;
    // Checks the premise of the row. With a session that is online the operation would reach the
    // server, and the comparisons below would fail for a misleading reason.
    QVERIFY(s.state() != SessionState::online);
    // The spy and the count are taken anew in each row, after the sign-in. Signals of the sign-in
    // and whatever the server received before this row are thus left out of the comparison.
    QSignalSpy changed(&s, &TavoSession::changed);
    const auto before = _offline->server.received().size();
    QCOMPARE(stateErrorOf(std::get<2>(operations()[index])(s)), text);
    QCOMPARE(_offline->server.received().size(), before);
    QCOMPARE(changed.count(), 0);
}

// The load and hold calls report a failure as an empty result instead of throwing, so their
// callers need no catch. The test goes through them twice, first without a connection and then
// with one but for a chat that does not exist. An exception would come out of waitTask and fail
// the test.
void TestWrappers::loadersNeverFail()
{
    World w;
    Client &c = w.signIn(QStringLiteral("anna"), false);
    TavoSession &s = *c.session;
    QCOMPARE(waitTask(s.loadMembers(1)), std::nullopt);
    // Forcing the load offline changes nothing here, because no list is cached to fall back on.
    // The case with a cached list is at the end of loadMembersCachesAndKeepsThePeer.
    QCOMPARE(waitTask(s.loadMembers(1, true)), std::nullopt);
    QVERIFY(!waitTask(s.loadPoll(1, 1)));
    QVERIFY(!waitTask(s.loadTaskList(1, 1, true)));
    QVERIFY(!waitTask(s.loadLocation(1, 1)));
    QVERIFY(!waitTask(s.holdPoll(1, 1)));
    QVERIFY(!waitTask(s.holdTaskList(1, 1, true)));
    QVERIFY(!waitTask(s.holdLocation(1, 1)));

    // Online, a failing request still gives none.
    Client &online = w.signIn(QStringLiteral("boris"));
    // No chat is created in this World, so 999 is unknown to the server. The failure now comes
    // from the request itself and not from the missing connection, and it must end in the same
    // empty result.
    QCOMPARE(waitTask(online.session->loadMembers(999)), std::nullopt);
    QVERIFY(!waitTask(online.session->loadPoll(999, 1)));
    QVERIFY(!waitTask(online.session->loadTaskList(999, 1)));
    QVERIFY(!waitTask(online.session->loadLocation(999, 1)));
    QVERIFY(!waitTask(online.session->holdPoll(999, 1)));
    QVERIFY(!waitTask(online.session->holdTaskList(999, 1)));
    QVERIFY(!waitTask(online.session->holdLocation(999, 1)));
}

// Revoking the other sessions needs the id of the own one, to know which to spare. The first half
// checks the refusal when that id is unknown, the second that exactly the other session goes.
void TestWrappers::revokeOtherSessionsNeedsTheSessionId()
{
    World w;
    Client &unknown = w.signIn(QStringLiteral("anna"), false, false);
    // This client is offline too, yet the text is about the unknown session and not about the
    // connection. The id is therefore tested first; in the offline table, where the session is
    // signed in with its id, the same operation answers with the connection text.
    QCOMPARE(stateErrorOf(unknown.session->revokeOtherSessions()),
             QStringLiteral("сеанс не опознан — перезайдите в аккаунт"));

    Client &boris = w.signIn(QStringLiteral("boris"));
    const ts::DeviceSession other = ts::openDeviceSession(w.server, boris.id);
    // Two sessions: the one Boris's client runs on and the one opened directly on the server.
    // After the revocation one is left, and comparing its id with the client's own shows that the
    // right one survived.
    QCOMPARE(waitTask(boris.session->listSessions()).size(), 2);
    waitTask(boris.session->revokeOtherSessions());
    const QList<v1::SessionInfo> left = waitTask(boris.session->listSessions());
    QCOMPARE(left.size(), 1);
    QCOMPARE(QString::fromStdString(left[0].session_id()), boris.session->sessionId());
    // Looks into the server's state as well, so the test does not rest only on the list that the
    // session was given.
    QVERIFY(!w.server.state().deviceSessions.contains(other.sessionId));
}

// Opens a private chat by username, then takes the contact and block lists through adding,
// repeating and removing. Most checks follow the awaited task at once, without polling: the model
// has to be up to date by the time the operation returns.
void TestWrappers::privateChatsContactsAndBlocks()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;

    const qint64 chatId = waitTask(s.openChatByUsername(QStringLiteral("boris")));
    QVERIFY(s.chatOf(chatId));
    QCOMPARE(s.peerOf(chatId)->id(), boris.id);
    // Reads the peer back from the database, which shows that opening the chat stored it and did
    // not only put it into memory. A restart takes its chats from there.
    QCOMPARE(s.db()->load().peers.value(chatId).id(), boris.id);
    QCOMPARE(s.chatTitle(chatId), QStringLiteral("BORIS"));
    QCOMPARE(waitTask(s.lookupProfile(QStringLiteral("boris"))).id(), boris.id);
    QCOMPARE(apiErrorOf(discard(s.lookupProfile(QStringLiteral("nobody")))), v1::ERROR_CODE_NOT_FOUND);

    // An unset list means that contacts were not fetched yet, which differs from having none.
    // After the removal below the list is set but empty.
    QVERIFY(!s.contactList());
    waitTask(s.addContact(QStringLiteral("boris")));
    // Adding the same person again must neither fail nor make a second entry, hence the size of 1
    // on the next line.
    waitTask(s.addContact(QStringLiteral("boris")));
    QCOMPARE(s.contactList()->size(), 1);
    QVERIFY(s.isContact(boris.id));
    QCOMPARE(waitTask(s.contacts()).size(), 1);
    waitTask(s.removeContact(boris.id));
    QVERIFY(!s.isContact(boris.id));
    QVERIFY(s.contactList()->isEmpty());

    waitTask(s.block(QStringLiteral("boris")));
    QVERIFY(s.isBlocked(boris.id)); // the list was reloaded before block returned
    // Asked again unchanged (as every ring asks), the list wakes no listener.
    QSignalSpy changes(&s, &TavoSession::changed);
    // The spy was created after block() had returned, so the signals of the block and of its
    // reload are not counted. Only a signal of this question could raise the count above zero.
    QVERIFY(waitTask(s.confirmBlocked(boris.id)));
    QCOMPARE(changes.size(), 0);
    waitTask(s.unblock(QStringLiteral("boris")));
    QVERIFY(!s.isBlocked(boris.id));

    // The new period comes back with the reconciled chat list.
    waitTask(s.setChatAutoDelete(chatId, 3600));
    // The list may arrive after the task has ended, so the value is polled and not compared at
    // once.
    QTRY_COMPARE(s.chatAutoDeleteAfter(chatId), 3600);
}

// Checks that profile and account changes send only the fields that were given, that a refused
// change leaves the local profile alone, and that the call history is fetched on request and then
// kept.
void TestWrappers::profileAccountAndSessions()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    QSignalSpy changed(&s, &TavoSession::changed);

    waitTask(s.updateProfileEx(QStringLiteral("Анна К."), std::nullopt, QStringLiteral("о себе")));
    QCOMPARE(s.me()->display_name(), std::string("Анна К."));
    QCOMPARE(s.me()->bio(), std::string("о себе"));
    QVERIFY(changed.count() >= 1);
    const E sent = *w.lastRequest(E::kUpdateProfile);
    // Presence is tested, not emptiness: an argument left as nullopt has to be missing from the
    // request. A field sent with an empty value would still be present and could be taken as a
    // change.
    QVERIFY(!sent.update_profile().has_avatar_file_id());
    QVERIFY(!sent.update_profile().has_new_username());

    // Registers the name so that the server has a reason to refuse it. After the conflict the own
    // profile still has the old username, so a new name is not shown before the server has
    // accepted it.
    w.signIn(QStringLiteral("taken"));
    QCOMPARE(apiErrorOf(s.updateProfileEx(QStringLiteral("A"), std::nullopt, std::nullopt, QStringLiteral("taken"))),
             v1::ERROR_CODE_CONFLICT);
    QCOMPARE(s.me()->username(), std::string("anna"));

    waitTask(s.setAutoSessionDays(30));
    waitTask(s.setAutoDeletePrivateAfter(86400));
    // The parentheses around the braced value are needed: the preprocessor does not treat braces
    // as grouping, so the comma inside would give QCOMPARE one argument too many. The same holds
    // for the other braced values in this file.
    QCOMPARE(waitTask(s.accountSettings()), (AccountSettingsValues{30, 86400}));
    // Each setter sends its own field only.
    QVERIFY(!w.lastRequest(E::kSetAccountSettings)->set_account_settings().settings().has_auto_session_days());

    v1::CallHistoryEntry call;
    call.set_call_id(5);
    call.set_reason(v1::CALL_END_REASON_MISSED);
    call.set_peer_id(77);
    call.set_created_at_ms(QDateTime::currentMSecsSinceEpoch());
    ts::addCallHistoryEntry(w.server, anna.id, call);
    // The server has the entry already, but the session's list stays unset until callHistory()
    // asks for it. That one call then fills the list and the count of missed calls, which is 1
    // because the entry's reason is MISSED.
    QVERIFY(!s.callHistoryList());
    QCOMPARE(waitTask(s.callHistory()).size(), 1);
    QCOMPARE(s.callHistoryList()->size(), 1);
    QCOMPARE(s.missedCallsCount(), 1);
}

// Takes a group through its life as three accounts see it: created by Anna with Boris in it,
// renamed, joined by Vera through an invite, then left and deleted. Along the way it checks when
// the cached member list is filled, when it is dropped, and what reaches the database.
void TestWrappers::groupsMembersAndInvites()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    Client &vera = w.signIn(QStringLiteral("vera"));
    TavoSession &s = *anna.session;

    const qint64 group = waitTask(s.createGroup(QStringLiteral("Команда"), {QStringLiteral("boris")},
                                                QStringLiteral("c0ffee00-0000-4000-8000-000000000001")));
    QCOMPARE(s.chatOf(group)->title(), std::string("Команда"));
    // No loadMembers came before this: creating the group already fills the member list, here with
    // Anna and Boris.
    QCOMPARE(s.cachedMembers(group)->size(), 2);
    QCOMPARE(w.lastRequest(E::kCreateGroup)->create_group().client_msg_id(),
             std::string("c0ffee00-0000-4000-8000-000000000001"));

    GroupProfileChanges changes;
    changes.title = QStringLiteral("Команда А");
    waitTask(s.updateGroup(group, changes));
    QCOMPARE(s.chatOf(group)->title(), std::string("Команда А"));
    QCOMPARE(s.db()->load().chats.value(group).title(), std::string("Команда А"));
    // Only the title was set in the changes, so the description must be absent from the request.
    // Otherwise renaming a group could wipe its description.
    QVERIFY(!w.lastRequest(E::kUpdateGroup)->update_group().has_description());

    waitTask(s.setMemberRights(group, boris.id, v1::MEMBER_ACTION_PROMOTE));
    QVERIFY(!s.cachedMembers(group)); // dropped: the next load fetches the new rights
    const auto members = waitTask(s.loadMembers(group));
    QVERIFY(members && members->size() == 2);

    // An invite without limits carries neither field; a second account joins through it.
    const QString link = waitTask(s.createInvite(group));
    QVERIFY(link.startsWith(QStringLiteral("tavo://join/")));
    const E invite = *w.lastRequest(E::kCreateInvite);
    QVERIFY(!invite.create_invite().has_duration_seconds());
    QVERIFY(!invite.create_invite().has_max_uses());
    QCOMPARE(waitTask(s.listInvites(group)).invites_size(), 1);
    const QString token = link.mid(QStringLiteral("tavo://join/").size());
    QCOMPARE(waitTask(vera.session->joinByInvite(token)), group);
    QVERIFY(vera.session->chatOf(group));
    // The joining side has the chat, the database row and the member list as soon as the task
    // returns. The three members are Anna, Boris and Vera.
    QCOMPARE(vera.session->cachedMembers(group)->size(), 3);
    QVERIFY(vera.session->db()->load().chats.contains(group));
    QVERIFY(waitTask(s.adminLog(group)).entries_size() >= 1);

    waitTask(s.removeGroupMember(group, vera.id));
    QVERIFY(!s.cachedMembers(group));
    waitTask(boris.session->leaveGroup(group));
    QVERIFY(!boris.session->chatOf(group));
    waitTask(s.deleteGroup(group));
    QVERIFY(!s.chatOf(group));
    // The database row has to go along with the chat in memory, or the next restore would bring
    // the deleted group back.
    QVERIFY(!s.db()->load().chats.contains(group));
}

// Follows the member list of one chat through a forced load, a load answered from the cache and a
// load while offline. For a private chat the fresh list also renews the stored peer; for a group
// it must not.
void TestWrappers::loadMembersCachesAndKeepsThePeer()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;
    const qint64 chat = waitTask(s.openChatByUsername(QStringLiteral("boris")));

    // The peer renamed themselves: a forced load replaces the peer in memory and on disk.
    w.server.state().accounts[boris.id].account.set_display_name("Борис");
    QSignalSpy changed(&s, &TavoSession::changed);
    QCOMPARE(waitTask(s.loadMembers(chat, true))->size(), 2);
    QCOMPARE(s.peerOf(chat)->display_name(), std::string("Борис"));
    QCOMPARE(s.db()->load().peers.value(chat).display_name(), std::string("Борис"));
    // The new list and the new peer are announced together, by a single signal. The spy was
    // created after the rename on the server and before the load, so it counts this load alone.
    QCOMPARE(changed.count(), 1);

    // Cached and not forced: no request.
    const int asked = w.requestsOf(E::kGetChatMembers);
    // The request count is taken just before, so an unchanged count shows that the list came from
    // the cache.
    QCOMPARE(waitTask(s.loadMembers(chat))->size(), 2);
    QCOMPARE(w.requestsOf(E::kGetChatMembers), asked);

    // A group of two does not touch the peers.
    const qint64 group = waitTask(s.createGroup(QStringLiteral("Двое"), {QStringLiteral("boris")}));
    waitTask(s.loadMembers(group, true));
    // The group has two members just as the private chat does. Deciding by the number of members
    // would give it a peer by mistake.
    QVERIFY(!s.peerOf(group));

    // Offline, even a forced load answers the cached list.
    w.refuse = true;
    // New connections are refused before the old ones are dropped. In the other order the client
    // could reconnect in between and the session would stay online.
    for (ts::Peer *peer : ts::peersOf(w.server, anna.id))
        peer->dropTcp();
    QTRY_VERIFY(s.state() != SessionState::online);
    QCOMPARE(waitTask(s.loadMembers(chat, true))->size(), 2);
    // Nothing was ever cached for this chat, so the offline answer is none, unlike that of the
    // chat one line above.
    QCOMPARE(waitTask(s.loadMembers(424242, true)), std::nullopt);
}

// A new name the session learns, from a private chat's update or from one chat's fresh member
// list, reaches every cached member list that holds that account: the typing line reads it.
void TestWrappers::learntNamesReachEveryMemberList()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    Client &vera = w.signIn(QStringLiteral("vera"));
    TavoSession &s = *anna.session;
    // The three chats decide how each name can travel. Anna has a private chat with Boris, but
    // with Vera she shares only groups. All three are created directly on the server, so Anna's
    // session learns of them later and the next check has to poll.
    const qint64 direct = ts::privateChat(w.server, anna.id, boris.id);
    const qint64 team = ts::createGroupChat(w.server, anna.id, QStringLiteral("Команда"), {boris.id, vera.id});
    const qint64 pair = ts::createGroupChat(w.server, anna.id, QStringLiteral("Двое"), {vera.id});
    QTRY_VERIFY(s.chatOf(direct) && s.chatOf(team) && s.chatOf(pair));
    waitTask(s.loadMembers(team));
    QCOMPARE(s.memberName(team, boris.id), QStringLiteral("BORIS"));
    // This copy shares its data with the cached list, as Qt containers do until one of them is
    // written to. Once the name has changed, the cached list must no longer share that data, and a
    // view that kept the old list can notice the change by this cheap test.
    const QList<ChatMemberInfo> before = *s.cachedMembers(team);

    // Boris renames himself: the update of his private chat with Anna carries the new name.
    waitTask(boris.session->updateProfileEx(QStringLiteral("Борис")));
    QTRY_COMPARE(s.memberName(team, boris.id), QStringLiteral("Борис"));
    QVERIFY(!s.cachedMembers(team)->isSharedWith(before)); // a list that changed, for the views
    // The event is built by hand and pushed to Anna's connections. It carries only the ids of the
    // chat and the account, so the name in the typing line has to come from the session's own
    // data.
    E typing;
    typing.mutable_typing_event()->set_chat_id(team);
    typing.mutable_typing_event()->set_account_id(boris.id);
    for (ts::Peer *peer : ts::peersOf(w.server, anna.id))
        peer->push(typing);
    QTRY_COMPARE(s.typingNames(team), QStringList{QStringLiteral("Борис")});

    // Vera shares no private chat with Anna: the fresh list of another chat brings her new name.
    waitTask(vera.session->updateProfileEx(QStringLiteral("Вера")));
    // Still the old name: Vera's update has not reached Anna's list of this chat. This makes sure
    // that the change seen below comes from the forced load of the other group.
    QCOMPARE(s.memberName(team, vera.id), QStringLiteral("VERA"));
    QSignalSpy changed(&s, &TavoSession::changed);
    waitTask(s.loadMembers(pair, true));
    QCOMPARE(s.memberName(team, vera.id), QStringLiteral("Вера"));
    QVERIFY(changed.count() >= 1); // the views that show the other list read again
}

// Code 0 leaves the answer to the server's own handler; another code replaces it with that error.
// An offer that is gone counts as settled and not as a failure. The last column serves all three
// checks at the end of the test, because the error, the offer and the cached members stand or fall
// together.
void TestWrappers::ownershipOffer_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fails");
    QTest::newRow("accepted") << 0 << QString() << false;
    QTest::newRow("offer gone") << int(v1::ERROR_CODE_NOT_FOUND) << QStringLiteral("expired") << false;
    // The text names another code: only the code counts.
    QTest::newRow("refused, text says NOT_FOUND") << int(v1::ERROR_CODE_FORBIDDEN)
                                                  << QStringLiteral("ERROR_CODE_NOT_FOUND") << true;
}

void TestWrappers::ownershipOffer()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, fails);
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 group = waitTask(boris.session->createGroup(QStringLiteral("G"), {QStringLiteral("anna")}));
    waitTask(boris.session->offerOwnership(group, anna.id, true));
    TavoSession &s = *anna.session;
    // The offer reaches Anna on its own after Boris's request has ended, so it is polled for.
    QTRY_VERIFY(s.ownershipOfferFor(group));
    // Fills the cache first. Without this the member list would be missing in any case, and its
    // absence after an accepted offer would prove nothing.
    waitTask(s.loadMembers(group));
    if (code != 0)
        w.server.handleOnce(E::kOwnerTransferRespond, ts::reply::error(v1::ErrorCode(code), message));

    // With NOT_FOUND no error comes out, and both the offer and the cached members are gone. With
    // FORBIDDEN the code comes out and both stay, so the user can still answer the offer.
    std::optional<v1::ErrorCode> failure = apiErrorOf(s.respondOwnershipOffer(group, true));
    QCOMPARE(failure.has_value(), fails);
    QCOMPARE(bool(s.ownershipOfferFor(group)), fails);
    QCOMPARE(bool(s.cachedMembers(group)), fails);
}

// Takes a channel from its creation through joining, its discussion group, roles and bans to
// scheduled, suggested and edited posts. Anna owns the channel and Boris is an ordinary
// subscriber, so the rights can be compared from both sides.
void TestWrappers::channelsAndPosts()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;

    const qint64 channel = waitTask(s.createChannel(QStringLiteral("Новости"), QStringLiteral("о разном"),
                                                    QStringLiteral("news"), true, false));
    QCOMPARE(s.chatTypeOf(channel), v1::CHAT_TYPE_CHANNEL);
    QVERIFY(s.db()->load().chats.contains(channel));
    QVERIFY(s.canPublishIn(channel));
    QCOMPARE(waitTask(s.searchChannels(QStringLiteral("новост"))).size(), 1);
    QCOMPARE(waitTask(boris.session->previewChannel(QStringLiteral("news"))).chat().id(), channel);

    const JoinChannelOutcome joined = waitTask(boris.session->joinChannel(QStringLiteral("news")));
    // Joined at once and no request pending. In joinChannelWithRequests the two flags are the
    // other way round.
    QCOMPARE(joined, (JoinChannelOutcome{channel, true, false}));
    QVERIFY(boris.session->chatOf(channel));
    QVERIFY(boris.session->db()->load().chats.contains(channel));
    QVERIFY(!boris.session->canPublishIn(channel));

    const qint64 discussion = waitTask(s.createGroup(QStringLiteral("Обсуждение"), {}));
    waitTask(s.linkDiscussion(channel, discussion));
    // After the link the channel names the group, and the group is known as a discussion on the
    // next line. Both directions are in the model when the task returns.
    QCOMPARE(s.chatOf(channel)->discussion_chat_id(), discussion);
    QVERIFY(s.isDiscussionOfChannel(discussion));

    // Loaded only so that there is a list to drop: the new role has to make the cached one
    // invalid.
    waitTask(s.loadMembers(channel));
    waitTask(s.setChannelMemberRole(channel, boris.id, v1::CHANNEL_ROLE_EDITOR));
    QVERIFY(!s.cachedMembers(channel));
    waitTask(s.setChannelBan(channel, boris.id, true, QStringLiteral("флуд")));
    QCOMPARE(waitTask(s.listChannelBans(channel)).size(), 1);
    QVERIFY(waitTask(s.channelStats(channel)).has_subscribers());

    const QDateTime at = QDateTime::currentDateTime().addDays(1);
    waitTask(s.schedulePost(channel, v1::MESSAGE_KIND_TEXT, QStringLiteral("завтра"), std::nullopt, at));
    // Compared in whole seconds, which leaves aside the fraction of a second that the current time
    // carries.
    QCOMPARE(w.lastRequest(E::kSchedulePost)->schedule_post().publish_at().seconds(), at.toSecsSinceEpoch());
    const QList<v1::ScheduledPostInfo> scheduled = waitTask(s.listScheduledPosts(channel));
    QCOMPARE(scheduled.size(), 1);
    waitTask(s.cancelScheduledPost(channel, scheduled[0].id()));
    QVERIFY(waitTask(s.listScheduledPosts(channel)).isEmpty());

    waitTask(s.suggestPost(channel, v1::MESSAGE_KIND_TEXT, QStringLiteral("идея"), std::nullopt));
    const QList<v1::SuggestedPostInfo> suggested = waitTask(s.listSuggestedPosts(channel));
    QCOMPARE(suggested.size(), 1);
    waitTask(s.decideSuggestedPost(channel, suggested[0].id(), true, QString()));
    // The accepted suggestion becomes a post that reaches the session separately from the answer
    // to the decision, hence the polling.
    QTRY_VERIFY(!s.messagesOf(channel).isEmpty());
    // The number is optional, since an entry of the chat need not have one from the server yet.
    // This entry is a published post, so it can be dereferenced.
    const qint64 seq = *s.messagesOf(channel).last().seq;
    const v1::Message edited = waitTask(s.editPost(channel, seq, QStringLiteral("правка"), std::nullopt, false));
    QCOMPARE(edited.text(), std::string("правка"));
    QCOMPARE(s.messages().value(channel).value(seq).text(), std::string("правка"));
    QCOMPARE(w.lastRequest(E::kEditMessage)->edit_message().entities_size(), 0);
}

// The channel is created with its last flag set, which turns joining into a request. Boris gets a
// pending outcome and no chat, though his listeners are told. Once Anna accepts him, her cached
// member list is dropped, and the next load counts both of them.
void TestWrappers::joinChannelWithRequests()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 channel = waitTask(anna.session->createChannel(QStringLiteral("Клуб"), {}, QStringLiteral("club"),
                                                                true, true));
    QSignalSpy changed(boris.session.get(), &TavoSession::changed);
    const JoinChannelOutcome outcome = waitTask(boris.session->joinChannel(QStringLiteral("club")));
    QCOMPARE(outcome, (JoinChannelOutcome{channel, false, true}));
    QVERIFY(!boris.session->chatOf(channel));
    QVERIFY(changed.count() >= 1);

    const QList<v1::JoinRequestInfo> requests = waitTask(anna.session->listJoinRequests(channel));
    QCOMPARE(requests.size(), 1);
    waitTask(anna.session->loadMembers(channel));
    waitTask(anna.session->decideJoinRequest(channel, boris.id, true));
    QVERIFY(!anna.session->cachedMembers(channel));
    QCOMPARE(waitTask(anna.session->loadMembers(channel))->size(), 2);
}

// A toggle looks at the cached reactions to decide between setting and clearing. The test goes
// through the three cases, no reaction, the same emoji and another one, and reads from the request
// what was decided.
void TestWrappers::reactionsToggle()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;
    const qint64 chat = waitTask(s.openChatByUsername(QStringLiteral("boris")));
    ts::postMessage(w.server, chat, boris.id, QStringLiteral("привет"));
    // The chat is new, so its first message has number 1, which the rest of the test uses
    // directly. It has to be in the model before anything can be done with it.
    QTRY_VERIFY(s.messages().value(chat).contains(1));

    // An empty emoji in the request means that the reaction is cleared. The request is
    // dereferenced without a test, so this may be called only after a toggle has been sent.
    auto sentEmoji = [&] { return QString::fromStdString(w.lastRequest(E::kSetReaction)->set_reaction().emoji()); };
    // Nothing cached: the emoji is set.
    waitTask(s.toggleReaction(chat, 1, QStringLiteral("👍")));
    QCOMPARE(sentEmoji(), QStringLiteral("👍"));
    // The wait is needed before the next toggle: it decides by the cache, and while the own
    // reaction is missing there it would set the emoji again instead of clearing it.
    QTRY_VERIFY(s.reactionsOf(chat, 1));
    // Already among its reactors: cleared.
    waitTask(s.toggleReaction(chat, 1, QStringLiteral("👍")));
    QCOMPARE(sentEmoji(), QString());
    // A cleared reaction may leave no entry or an entry without groups. The default value makes
    // both count as zero.
    QTRY_COMPARE(s.reactionsOf(chat, 1).value_or(v1::MessageReactions()).groups_size(), 0);
    // Reacted with another emoji: the new one is set.
    waitTask(s.toggleReaction(chat, 1, QStringLiteral("🔥")));
    QTRY_VERIFY(s.reactionsOf(chat, 1) && s.reactionsOf(chat, 1)->groups_size() == 1);
    waitTask(s.toggleReaction(chat, 1, QStringLiteral("❤")));
    // Changing to another emoji takes no separate clearing: the last request already carries the
    // new one.
    QCOMPARE(sentEmoji(), QStringLiteral("❤"));

    waitTask(s.pinMessage(chat, 1));
    QTRY_COMPARE(s.pinnedOf(chat), std::optional<qint64>(1));
    waitTask(s.unpinMessage(chat));
    QTRY_COMPARE(s.pinnedOf(chat), std::nullopt);
    waitTask(s.reportMessage(chat, 1, QStringLiteral("спам")));
    // The message is Boris's, so the server refuses Anna's deletion. The error carries a server
    // code, in contrast to the state errors that the session raises by itself.
    QCOMPARE(apiErrorOf(s.deleteMessage(chat, 1)), v1::ERROR_CODE_FORBIDDEN);
}

// Polls, task lists and locations follow one pattern: an operation returns the server's new
// snapshot, and the session keeps it under the chat and message number. The checks compare the
// cache with what was returned.
void TestWrappers::pollsTasksAndLocations()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    // Boris takes no part; his account has to exist so that the chat can be opened by his
    // username.
    w.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;
    const qint64 chat = waitTask(s.openChatByUsername(QStringLiteral("boris")));

    PollSettings settings;
    settings.multiple = true;
    const v1::PollResults poll = waitTask(s.createPoll(chat, QStringLiteral("Куда?"),
                                                       {QStringLiteral("Лес"), QStringLiteral("Море")}, settings));
    QVERIFY(poll.seq() > 0);
    QVERIFY(s.pollResultsOf(chat, poll.seq()));
    QVERIFY(w.lastRequest(E::kCreatePoll)->create_poll().multiple());
    waitTask(s.pollVote(chat, poll.seq(), 1));
    QCOMPARE(s.pollResultsOf(chat, poll.seq())->my_idx_size(), 1);
    const v1::PollResults more = waitTask(s.pollAddOption(chat, poll.seq(), QStringLiteral("Горы")));
    QCOMPARE(s.pollResultsOf(chat, poll.seq())->options_size(), more.options_size());

    const v1::TaskListSnapshot list = waitTask(s.createTaskList(chat, QStringLiteral("Сборы"), {QStringLiteral("Палатка")}));
    QVERIFY(s.taskListOf(chat, list.seq()));
    const v1::TaskListSnapshot added = waitTask(s.addTask(chat, list.seq(), QStringLiteral("Котелок")));
    QCOMPARE(added.tasks_size(), 2);
    // A copy from before any change, so it keeps the first version of the task. The later attempt
    // to reuse that version has to be refused.
    const v1::TaskItem first = added.tasks(0);
    const v1::TaskListSnapshot done = waitTask(s.setTaskDone(chat, list.seq(), first.task_id(), true, first.version()));
    QCOMPARE(s.taskListOf(chat, list.seq())->tasks(0).done(), true);
    // A change based on an old version is refused and leaves the cache as it was.
    QCOMPARE(apiErrorOf(discard(s.setTaskDone(chat, list.seq(), first.task_id(), false, first.version()))),
             v1::ERROR_CODE_CONFLICT);
    QCOMPARE(s.taskListOf(chat, list.seq())->tasks(0).done(), true);
    TaskChanges changes;
    changes.newText = QStringLiteral("Большая палатка");
    // Uses the version returned by the successful change, since the one in the first copy is out
    // of date by now. The refused attempt in between did not alter it. The old text goes along as
    // an argument, while the new one is in the changes.
    waitTask(s.updateTask(chat, list.seq(), first.task_id(), QStringLiteral("Палатка"), done.tasks(0).version(), changes));
    QCOMPARE(s.taskListOf(chat, list.seq())->tasks(0).text(), std::string("Большая палатка"));
    // At least two entries are certain: marking the task done and changing its text.
    QVERIFY(waitTask(s.getTaskHistory(chat, list.seq(), first.task_id())).entries_size() >= 2);
    waitTask(s.closeTaskList(chat, list.seq(), true));
    QVERIFY(s.taskListOf(chat, list.seq())->closed());

    const v1::LocationSnapshot here = waitTask(s.sendLocation(chat, point(55.75, 37.61)));
    QVERIFY(s.locationOf(chat, here.seq()));
    const v1::LocationSnapshot live = waitTask(s.startLiveLocation(chat, point(55.75, 37.61), 900));
    // The key joins the chat and the message number with a colon: chat 5 and message 3 give 5:3.
    const QString key = QStringLiteral("%1:%2").arg(chat).arg(live.seq());
    QVERIFY(s.livePilots().contains(key));
    waitTask(s.stopLiveLocation(chat, live.seq()));
    // Stopping removes the sender of positions but not the share itself, whose snapshot stays in
    // the cache, marked as stopped.
    QVERIFY(!s.livePilots().contains(key));
    QVERIFY(s.locationOf(chat, live.seq())->stopped());
}

// Checks by the server's request counts that the loaders answer from the cache after the first
// fetch, that hold and load use the same cache, and that forcing always asks again.
void TestWrappers::readThroughLoadersAskOnce()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    const qint64 chat = waitTask(boris.session->openChatByUsername(QStringLiteral("anna")));
    const v1::PollResults poll = waitTask(boris.session->createPoll(chat, QStringLiteral("?"),
                                                                    {QStringLiteral("да"), QStringLiteral("нет")}));
    const v1::LocationSnapshot live = waitTask(boris.session->startLiveLocation(chat, point(1, 2), 600));
    const v1::TaskListSnapshot tasks = waitTask(boris.session->createTaskList(chat, QStringLiteral("t"), {}));

    // A new session of the same account starts with empty caches: two loads, one request. A
    // hold and a load share the cache.
    Client &again = w.restart(anna);
    // The counts are compared with a starting value, as the server may have seen such requests
    // before. The three poll calls that follow, one hold and two loads, may add only one.
    const int polls = w.requestsOf(E::kGetPoll);
    QVERIFY(waitTask(again.session->holdPoll(chat, poll.seq())));
    QCOMPARE(again.session->pollResultsOf(chat, poll.seq())->question(), std::string("?"));
    QVERIFY(waitTask(again.session->loadPoll(chat, poll.seq())));
    QCOMPARE(waitTask(again.session->loadPoll(chat, poll.seq()))->options_size(), 2);
    QCOMPARE(w.requestsOf(E::kGetPoll), polls + 1);
    const int lists = w.requestsOf(E::kGetTaskList);
    QVERIFY(waitTask(again.session->loadTaskList(chat, tasks.seq())));
    QVERIFY(waitTask(again.session->holdTaskList(chat, tasks.seq())));
    // The running count for the list: the load and the hold together add one, the forced load
    // makes it two and the forced hold three.
    QCOMPARE(w.requestsOf(E::kGetTaskList), lists + 1);
    QVERIFY(waitTask(again.session->loadTaskList(chat, tasks.seq(), true)));
    QCOMPARE(w.requestsOf(E::kGetTaskList), lists + 2);
    QVERIFY(waitTask(again.session->holdTaskList(chat, tasks.seq(), true)));
    QCOMPARE(w.requestsOf(E::kGetTaskList), lists + 3);
    QCOMPARE(waitTask(again.session->loadTaskList(chat, tasks.seq()))->title(), std::string("t"));
    // Another's live share starts no sender here.
    QVERIFY(waitTask(again.session->holdLocation(chat, live.seq())));
    QVERIFY(waitTask(again.session->loadLocation(chat, live.seq())));
    QVERIFY(again.session->livePilots().isEmpty());
}

// A pilot feeds a live share with positions and must run only on the device that started the
// share. A note in the preferences remembers this across a restart. The test has one account on
// two devices, so the account alone cannot tell whose share it is.
void TestWrappers::livePilotsOnlyForSharesStartedHere()
{
    World w;
    w.signIn(QStringLiteral("anna"));
    Client &desk = w.signIn(QStringLiteral("boris"));
    Client &phone = w.signInDevice(desk.id, QStringLiteral("boris"));
    const qint64 chat = waitTask(desk.session->openChatByUsername(QStringLiteral("anna")));
    const QString kept = PrefsTavoStore::liveSharesKey(desk.id);

    const v1::LocationSnapshot here = waitTask(desk.session->startLiveLocation(chat, point(55.75, 37.61), 900));
    const QString hereKey = QStringLiteral("%1:%2").arg(chat).arg(here.seq());
    QCOMPARE(desk.prefs.getStringList(kept)->size(), 1);
    // The colon after the key matters: without it a note for 5:12 would also pass for the key 5:1.
    QVERIFY(desk.prefs.getStringList(kept)->first().startsWith(hereKey + QLatin1Char(':')));
    QVERIFY(desk.session->livePilots().contains(hereKey));

    // A share of the same account started on the phone, fetched on the desktop: the desktop
    // never feeds it.
    const v1::LocationSnapshot there = waitTask(phone.session->startLiveLocation(chat, point(59.93, 30.31), 900));
    const QString thereKey = QStringLiteral("%1:%2").arg(chat).arg(there.seq());
    QVERIFY(phone.session->livePilots().contains(thereKey));
    QVERIFY(waitTask(desk.session->loadLocation(chat, there.seq())));
    // The whole list of keys is compared, so a pilot for the phone's share would show up as a
    // second entry.
    QCOMPARE(desk.session->livePilots().keys(), QStringList{hereKey});

    // A restart resumes only the share started here, once its snapshot comes again.
    Client &again = w.restart(desk);
    QVERIFY(waitTask(again.session->loadLocation(chat, there.seq())));
    // The phone's share is loaded first and the own one second, so both snapshots are there when
    // the pilots are compared. Only the noted share gets its pilot back.
    QVERIFY(waitTask(again.session->loadLocation(chat, here.seq())));
    QCOMPARE(again.session->livePilots().keys(), QStringList{hereKey});

    // The share ends: its note goes with the pilot.
    waitTask(again.session->stopLiveLocation(chat, here.seq()));
    QVERIFY(again.session->livePilots().isEmpty());
    // The preference key itself is removed with the last share, and no empty list stays behind.
    QVERIFY(!desk.prefs.contains(kept));
}

// Notification settings and rules have to be in the model once the task returns, and removing a
// rule has to empty both the local map and the server's list. The second half checks how the emoji
// panel merges two lists.
void TestWrappers::notificationSettingsAndEmoji()
{
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    // The settings arrive some time after the sign-in, so the test waits before it dereferences
    // them.
    QTRY_VERIFY(s.notifyPrefs());

    // The call takes the whole message, so the change is made on a copy of the current settings
    // and the other fields keep their values.
    v1::NotificationPrefs prefs = *s.notifyPrefs();
    prefs.set_inapp_sound(false);
    waitTask(s.setNotificationPrefs(prefs));
    QCOMPARE(s.notifyPrefs()->inapp_sound(), false);

    const qint64 chat = waitTask(s.createGroup(QStringLiteral("Шумные"), {}));
    v1::ChatNotifyRule rule;
    rule.set_chat_id(chat);
    rule.set_muted(true);
    waitTask(s.setChatNotifyRule(chat, rule));
    QVERIFY(s.notifyRules().value(chat).muted());
    QCOMPARE(waitTask(s.listChatNotifyRules()).size(), 1);
    waitTask(s.setChatNotifyRule(chat, std::nullopt));
    QVERIFY(!s.notifyRules().contains(chat));
    QVERIFY(waitTask(s.listChatNotifyRules()).isEmpty());

    // The panel: the user's own sets, then the installed ones, each once.
    auto sets = [](std::initializer_list<qint64> ids) {
        E out;
        for (const qint64 id : ids)
            out.mutable_emoji_set_list()->add_sets()->set_id(id);
        return out;
    };
    // Replaces the server's answer by scope: the own sets are 1 and 2, the others 2 and 3. Set 2
    // is in both lists and must appear once, at its place among the own ones, which gives 1, 2, 3.
    w.server.handle(E::kListEmojiSets, [&](ts::Exchange &e) {
        e.reply(e.request().list_emoji_sets().scope() == "mine" ? sets({1, 2}) : sets({2, 3}));
    });
    const v1::EmojiSetList panel = waitTask(s.listEmojiSetsForPanel());
    QList<qint64> ids;
    for (const v1::EmojiSet &set : panel.sets())
        ids.append(set.id());
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
}

// Checks the size limit from both sides, what the storage receives, and how a refusal by the
// storage is reported.
void TestWrappers::avatarUpload()
{
    World w;
    Client &offline = w.signIn(QStringLiteral("anna"), false);
    // Too large is refused before the online test.
    QVERIFY_THROWS_EXCEPTION(AttachmentTooLargeError,
                             waitTask(offline.session->uploadAvatar(1, QByteArray(kAttachmentLimitBytes + 1, 'x'))));

    Client &boris = w.signIn(QStringLiteral("boris"));
    // Exactly the limit is still accepted, while one byte more was refused above, so the limit is
    // inclusive.
    const QByteArray exact(kAttachmentLimitBytes, 'a');
    const QString fileId = waitTask(boris.session->uploadAvatar(7, exact));
    QCOMPARE(w.storage.body(fileId), exact); // in the clear
    // The type of the picture is named only in the request for the upload. The transfer to the
    // storage itself goes out as plain bytes, as the next check shows.
    QCOMPARE(w.storage.uploadRequests().last().mime(), std::string("image/jpeg"));
    QCOMPARE(w.storage.lastPutContentType(), QByteArray("application/octet-stream"));

    // Makes the storage answer the next transfer with 403. The failure comes out as a state error
    // with the HTTP status in its text, not as a server error with a code, so callers have to
    // catch the two separately.
    w.storage.scriptPut(ts::StorageFault::withStatus(403));
    QCOMPARE(stateErrorOf(discard(boris.session->uploadAvatar(7, QByteArray("x")))),
             QStringLiteral("загрузка в хранилище: HTTP 403"));
}

TAVO_TEST_GUILESS_MAIN(TestWrappers)
#include "tst_wrappers.moc"
