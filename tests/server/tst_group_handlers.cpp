// The group and channel handlers of the stateful test server, driven through the client's own
// typed operations over a real connection on 127.0.0.1: settings and rights, members, ownership
// offers, invite links and join requests, channels (join paths, search, roles, bans, statistics,
// the discussion link) and scheduled and suggested posts.

#include "protocol/connection.h"
#include "protocol/errors.h"
#include "protocol/wire_rules.h"

#include "server_test_client.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/test_main.h"
#include "test_server.h"

#include "support/wait_task.h"

#include <QDateTime>
#include <QTest>

#include <memory>

using namespace tavo;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using ts::errorOf;

namespace {

// Plays up to three accounts against one stateful server that is built anew for every test and
// data row. A test acts through as(), which signs an account in on first use; waitTask returns the
// result of a call that should succeed, and errorOf turns a refusal into its code. The effect is
// then checked through another account's calls, or directly in server->state(), which also holds
// the updates sent to each account. Some tests write to that state too, to set up what the
// protocol would take days to produce.
uint64_t rightsIn(const v1::MemberList &list, int64_t accountId)
{
    for (const auto &info : list.members())
        if (info.member().account_id() == accountId)
            return info.member().rights();
    return 0;
}

bool hasChat(const v1::ChatList &list, int64_t chatId)
{
    for (const auto &item : list.items())
        if (item.chat().id() == chatId)
            return true;
    return false;
}

} // namespace

class TestGroupHandlers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ts::TestServer> server;
    // Keyed by account id. Declared after the server, so that the connections are also destroyed
    // before it.
    std::map<int64_t, std::unique_ptr<TavoConnection>> clients;
    int64_t alice = 0, bob = 0, carol = 0;

    int64_t account(const QString &name)
    {
        // The name is passed twice, so a test can find the account by it as a username and also
        // meet it as the actor's name in the admin log.
        return *ts::createAccount(*server, name + QStringLiteral("@example.org"), name, name, QStringLiteral("pw"));
    }

    // A signed-in connection of the account, made on first use.
    TavoConnection &as(int64_t accountId)
    {
        // The index operator adds an empty slot for a new account, and the reference lets the code
        // below fill that slot in place. Later calls for the account get the same connection.
        auto &client = clients[accountId];
        if (!client) {
            client = std::make_unique<TavoConnection>(server->wsUrl(), false, ts::fast());
            ts::connectAndSignIn(*client, ts::openDeviceSession(*server, accountId).accessToken);
        }
        return *client;
    }

    // Reads the server's own record, so it does not depend on what a client has already received.
    // The stream must hold at least one update, so call it only after a step that sends one to
    // this account. The reference points into the stream: read it before the next step.
    const v1::Update &lastUpdate(int64_t accountId) { return server->state().streams[accountId].back(); }

    // Alice is the creator and so the owner; members are usernames and do not include her. A group
    // made with bob and carol therefore has 3 members.
    int64_t group(QStringList members = {})
    {
        return waitTask(as(alice).createGroup(QStringLiteral("Team"), members)).chat().id();
    }

    int64_t channel(bool isPublic, bool joinRequests, const QString &username)
    {
        return waitTask(as(alice).createChannel(QStringLiteral("News"), QStringLiteral("d"), isPublic, joinRequests,
                                                username))
            .chat()
            .id();
    }

private Q_SLOTS:
    void init()
    {
        // The state is enabled before the server listens, so no connection can meet it without the
        // group handlers. The accounts are made on the server directly and need no connection yet.
        server = std::make_unique<ts::TestServer>();
        ts::enableState(*server);
        QVERIFY(server->listen());
        alice = account(QStringLiteral("alice"));
        bob = account(QStringLiteral("bob"));
        carol = account(QStringLiteral("carol"));
    }
    void cleanup()
    {
        // The connections close while their server still exists.
        clients.clear();
        server.reset();
    }

    // ---- Groups -----------------------------------------------------------------------------

    void updateGroupNeedsTheRight_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("title");
        // ERROR_CODE_UNSPECIFIED means that the call succeeds. The codes are kept as int in the
        // table and cast back to int for the comparison.
        QTest::addColumn<int>("error");
        QTest::addRow("owner") << "alice" << "Renamed" << int(v1::ERROR_CODE_UNSPECIFIED);
        QTest::addRow("plain member") << "bob" << "Renamed" << int(v1::ERROR_CODE_FORBIDDEN);
        // Someone outside gets the same code as for a chat that does not exist, while a member
        // without the right gets FORBIDDEN.
        QTest::addRow("not a member") << "carol" << "Renamed" << int(v1::ERROR_CODE_NOT_FOUND);
        QTest::addRow("blank title") << "alice" << "  " << int(v1::ERROR_CODE_BAD_REQUEST);
    }
    void updateGroupNeedsTheRight()
    {
        QFETCH(QString, who);
        QFETCH(QString, title);
        QFETCH(int, error);
        // Only bob is added, which leaves carol as the outsider that the third row needs.
        const int64_t chat = group({QStringLiteral("bob")});
        const int64_t caller = *ts::accountByUsername(*server, who);
        QCOMPARE(int(errorOf(as(caller).updateGroup(chat, QStringLiteral("file-1"), QStringLiteral("about"), title,
                                                     QStringLiteral("team_chat"), QStringLiteral("hi")))),
                 error);
        const v1::Chat &stored = server->state().chats.at(chat).chat;
        // One comparison for both outcomes: the new title is stored exactly when the call is
        // accepted. A refused row ends below, since the other fields and the update belong to the
        // accepted change.
        QCOMPARE(stored.title() == "Renamed", error == v1::ERROR_CODE_UNSPECIFIED);
        if (error != v1::ERROR_CODE_UNSPECIFIED)
            return;
        QCOMPARE(stored.description(), "about");
        QCOMPARE(stored.avatar_file_id(), "file-1");
        QCOMPARE(stored.username(), "team_chat");
        QCOMPARE(stored.welcome_message(), "hi");
        // Bob did not make the change; the update reaches him as a member and already carries the
        // new title.
        QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_CHAT_UPDATED);
        QCOMPARE(lastUpdate(bob).chat().title(), "Renamed");
    }

    void membersAndRights()
    {
        const int64_t chat = group();
        auto members = waitTask(as(alice).chatMembers(chat));
        QCOMPARE(members.members_size(), 1);
        // Tests the owner bit alone, since the value may hold other rights next to it.
        QVERIFY(rightsIn(members, alice) & Rights::owner);

        const v1::MemberInfo added = waitTask(as(alice).addMember(chat, QStringLiteral("@bob")));
        QCOMPARE(added.member().account_id(), bob);
        QCOMPARE(added.member().rights(), 0u);
        QCOMPARE(server->state().chats.at(chat).chat.member_count(), 2);
        // Looks at the front of the stream: the first thing bob ever hears of is the chat he was
        // added to.
        QCOMPARE(server->state().streams[bob].front().kind(), v1::UPDATE_KIND_CHAT_ADDED);
        QCOMPARE(errorOf(as(alice).addMember(chat, QStringLiteral("nobody"))), v1::ERROR_CODE_NOT_FOUND);
        // A plain member neither adds nor changes rights.
        QCOMPARE(errorOf(as(bob).addMember(chat, QStringLiteral("carol"))), v1::ERROR_CODE_FORBIDDEN);
        QCOMPARE(errorOf(as(bob).setMemberRights(chat, alice, v1::MEMBER_ACTION_DEMOTE)), v1::ERROR_CODE_FORBIDDEN);

        const v1::MemberInfo promoted = waitTask(as(alice).setMemberRights(chat, bob, v1::MEMBER_ACTION_PROMOTE));
        QVERIFY(isAdminRights(promoted.member().rights()));
        // A change of rights arrives as MEMBER_ADDED too, although bob was already in the group. A
        // client has to replace the member it knows, not add a second one.
        QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_MEMBER_ADDED);
        QCOMPARE(lastUpdate(bob).member().rights(), promoted.member().rights());
        // An administrator adds members but cannot touch the owner.
        waitTask(as(bob).addMember(chat, QStringLiteral("carol")));
        QCOMPARE(errorOf(as(bob).removeMember(chat, alice)), v1::ERROR_CODE_FORBIDDEN);

        // SET_MASK makes the given mask the member's whole rights, here pin and nothing else. The
        // next call leaves the mask out and is refused.
        const auto masked = waitTask(as(alice).setMemberRights(chat, carol, v1::MEMBER_ACTION_SET_MASK, Rights::pin));
        QCOMPARE(masked.member().rights(), Rights::pin);
        QCOMPARE(errorOf(as(alice).setMemberRights(chat, carol, v1::MEMBER_ACTION_SET_MASK)), v1::ERROR_CODE_BAD_REQUEST);
        // Demoting takes bob back to 0, a plain member. The last check of this test relies on it:
        // the admin log is closed to him again.
        QCOMPARE(waitTask(as(alice).setMemberRights(chat, bob, v1::MEMBER_ACTION_DEMOTE)).member().rights(), 0u);

        waitTask(as(alice).removeMember(chat, carol));
        // The removed account gets the update itself, though it is no longer a member by then.
        QCOMPARE(lastUpdate(carol).kind(), v1::UPDATE_KIND_MEMBER_REMOVED);
        QCOMPARE(lastUpdate(carol).member().account_id(), carol);
        QVERIFY(!hasChat(waitTask(as(carol).listChats()), chat));
        QCOMPARE(errorOf(as(alice).removeMember(chat, carol)), v1::ERROR_CODE_NOT_FOUND);

        const auto log = waitTask(as(alice).getAdminLog(chat));
        QStringList actions;
        for (const auto &entry : log.entries())
            actions.append(QString::fromStdString(entry.action()));
        // Alice added bob and bob added carol, which makes 2. The refused attempts leave no entry,
        // and the changes of rights are not logged under this action.
        QCOMPARE(actions.count(QStringLiteral("member_added")), 2);
        QVERIFY(actions.contains(QStringLiteral("member_removed")));
        // Alice made both the first and the last change, so entry 0 names her whether the log
        // starts with the oldest or the newest.
        QCOMPARE(log.entries(0).actor_name(), "alice");
        QCOMPARE(errorOf(as(bob).getAdminLog(chat)), v1::ERROR_CODE_FORBIDDEN);
    }

    void ownershipOffer()
    {
        const int64_t chat = group({QStringLiteral("bob"), QStringLiteral("carol")});
        QCOMPARE(errorOf(as(bob).offerOwnership(chat, carol, false)), v1::ERROR_CODE_FORBIDDEN);
        // The last argument lets the old owner stay an administrator. The offer only sends bob an
        // update; the ownership moves when he accepts.
        waitTask(as(alice).offerOwnership(chat, bob, true));
        QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_OWNERSHIP_OFFER);
        QCOMPARE(lastUpdate(bob).offer().to_account(), bob);
        QVERIFY(lastUpdate(bob).offer().stay_admin());
        // Only the account offered may answer.
        QCOMPARE(errorOf(as(carol).respondOwnershipOffer(chat, true)), v1::ERROR_CODE_NOT_FOUND);

        waitTask(as(bob).respondOwnershipOffer(chat, true));
        // Carol, who had no part in the exchange, reads the list: bob now has the owner bit, and
        // alice has lost it but keeps administrator rights because of stay_admin.
        const auto members = waitTask(as(carol).chatMembers(chat));
        QVERIFY(rightsIn(members, bob) & Rights::owner);
        QVERIFY(!(rightsIn(members, alice) & Rights::owner));
        QVERIFY(isAdminRights(rightsIn(members, alice)));
        // The answer uses the offer up, so a second one finds nothing.
        QCOMPARE(errorOf(as(bob).respondOwnershipOffer(chat, true)), v1::ERROR_CODE_NOT_FOUND);
    }

    void leaveAndDelete()
    {
        const int64_t chat = group({QStringLiteral("bob"), QStringLiteral("carol")});
        QCOMPARE(errorOf(as(alice).leaveGroup(chat)), v1::ERROR_CODE_FORBIDDEN); // owner hands over first
        waitTask(as(bob).leaveGroup(chat));
        QCOMPARE(server->state().chats.at(chat).chat.member_count(), 2);
        QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_MEMBER_REMOVED);
        // Two different refusals: bob has left and is an outsider, hence NOT_FOUND, while carol is
        // still a member without the right.
        QCOMPARE(errorOf(as(bob).deleteGroup(chat)), v1::ERROR_CODE_NOT_FOUND);
        QCOMPARE(errorOf(as(carol).deleteGroup(chat)), v1::ERROR_CODE_FORBIDDEN);

        waitTask(as(alice).deleteGroup(chat));
        // The chat is gone from the state as a whole. Carol learns of it through the same kind of
        // update as a removal, naming her own account, and even the former owner now gets
        // NOT_FOUND.
        QCOMPARE(server->state().chats.count(chat), 0u);
        QCOMPARE(lastUpdate(carol).kind(), v1::UPDATE_KIND_MEMBER_REMOVED);
        QCOMPARE(lastUpdate(carol).member().account_id(), carol);
        QVERIFY(!hasChat(waitTask(as(carol).listChats()), chat));
        QCOMPARE(errorOf(as(alice).chatMembers(chat)), v1::ERROR_CODE_NOT_FOUND);
    }

    // ---- Invites and join requests ------------------------------------------------------------

    void joinByInvite_data()
    {
        // The link column is the name of a case, not a token; the test below brings its invite
        // into that condition. The four unusable kinds share one code, so the caller cannot tell
        // them apart.
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("error");
        QTest::addRow("valid") << "valid" << int(v1::ERROR_CODE_UNSPECIFIED);
        QTest::addRow("revoked") << "revoked" << int(v1::ERROR_CODE_NOT_FOUND);
        QTest::addRow("expired") << "expired" << int(v1::ERROR_CODE_NOT_FOUND);
        QTest::addRow("used up") << "used up" << int(v1::ERROR_CODE_NOT_FOUND);
        QTest::addRow("unknown") << "unknown" << int(v1::ERROR_CODE_NOT_FOUND);
    }
    void joinByInvite()
    {
        QFETCH(QString, link);
        QFETCH(int, error);
        const int64_t chat = group();
        QCOMPARE(errorOf(as(bob).createInvite(chat)), v1::ERROR_CODE_NOT_FOUND);
        // The last argument limits the uses. With 1, carol's join below uses the invite up before
        // bob tries; with 5 there is room for him.
        const v1::InviteInfo invite = waitTask(as(alice).createInvite(chat, 3600, link == "used up" ? 1 : 5));
        QVERIFY(invite.has_expires_at());
        QString token = QString::fromStdString(invite.token());
        if (link == "revoked")
            waitTask(as(alice).revokeInvite(chat, token));
        // The expiry is moved in the server's state to one second after the start of 1970, so the
        // test need not wait for it to pass.
        if (link == "expired")
            server->state().groups.chats[chat].invites[invite.token()].mutable_expires_at()->set_seconds(1);
        if (link == "used up")
            waitTask(as(carol).joinByInvite(token));
        if (link == "unknown")
            token = QStringLiteral("no-such-token");

        QCOMPARE(int(errorOf(as(bob).joinByInvite(token))), error);
        QCOMPARE(server->state().chats.at(chat).hasMember(bob), error == v1::ERROR_CODE_UNSPECIFIED);
        if (error != v1::ERROR_CODE_UNSPECIFIED)
            return;
        const v1::GroupInfo again = waitTask(as(bob).joinByInvite(token)); // a member joins once
        // Alice and bob make 2. Bob's second join succeeds but changes nothing, so the invite
        // below still shows 1 use.
        QCOMPARE(again.members_size(), 2);
        const auto invites = waitTask(as(alice).listInvites(chat));
        QCOMPARE(invites.invites_size(), 1);
        QCOMPARE(invites.invites(0).uses(), 1);
        QCOMPARE(errorOf(as(alice).revokeInvite(chat, QStringLiteral("nope"))), v1::ERROR_CODE_NOT_FOUND);
    }

    // ---- Channels -----------------------------------------------------------------------------

    void channelJoinPaths()
    {
        const int64_t open = channel(true, false, QStringLiteral("opennews"));
        const int64_t gated = channel(true, true, QStringLiteral("gated_news"));
        // The private channel has "news" in its username as well, so the search below would find
        // it if it did not leave private ones out.
        channel(false, false, QStringLiteral("secret_news"));
        QCOMPARE(errorOf(as(alice).createChannel(QStringLiteral("Dup"), {}, true, false, QStringLiteral("opennews"))),
                 v1::ERROR_CODE_CONFLICT);
        QVERIFY(isAdminRights(rightsIn(waitTask(as(alice).chatMembers(open)), alice)));

        const auto found = waitTask(as(bob).searchChannels(QStringLiteral("NEWS")));
        QCOMPARE(found.chats_size(), 2); // the private one stays hidden
        // The three channels share one title, so only the username can single this one out. The
        // leading @ is not part of the match.
        QCOMPARE(waitTask(as(bob).searchChannels(QStringLiteral("@gated"))).chats(0).id(), gated);
        const auto all = waitTask(as(bob).searchChannels(QStringLiteral(" @ ")));
        QCOMPARE(all.chats_size(), 2); // the empty query lists the public ones
        // The order is that of creation; sorted by username, gated_news would come before
        // opennews.
        QCOMPARE(all.chats(0).id(), open);
        QCOMPARE(all.chats(1).id(), gated);

        const auto preview = waitTask(as(bob).previewChannel(QStringLiteral("@opennews")));
        QCOMPARE(preview.chat().id(), open);
        // A preview shows the channel without joining it.
        QVERIFY(!preview.joined());
        const auto joined = waitTask(as(bob).joinChannel(QStringLiteral("opennews")));
        QVERIFY(joined.joined());
        QVERIFY(!joined.requested());
        QCOMPARE(joined.chat().member_count(), 2);
        // For someone outside, a private channel's username leads to the same answer as an unknown
        // one.
        QCOMPARE(errorOf(as(bob).joinChannel(QStringLiteral("secret_news"))), v1::ERROR_CODE_NOT_FOUND);

        // With join requests on, joining succeeds as a call but only files a request: requested is
        // set, joined is not, and a later preview still shows it as pending.
        const auto requested = waitTask(as(bob).joinChannel(QStringLiteral("gated_news")));
        QVERIFY(!requested.joined());
        QVERIFY(requested.requested());
        QVERIFY(waitTask(as(bob).previewChannel(QStringLiteral("gated_news"))).requested());
        const auto requests = waitTask(as(alice).listJoinRequests(gated));
        QCOMPARE(requests.requests_size(), 1);
        QCOMPARE(requests.requests(0).account().id(), bob);
        // The decision makes bob a member and uses the request up, so deciding again finds
        // nothing. Alice and bob are then the 2 subscribers counted below.
        waitTask(as(alice).decideJoinRequest(gated, bob, true));
        QVERIFY(server->state().chats.at(gated).hasMember(bob));
        QCOMPARE(errorOf(as(alice).decideJoinRequest(gated, bob, true)), v1::ERROR_CODE_NOT_FOUND);
        QCOMPARE(waitTask(as(alice).channelStats(gated)).subscribers(), 2);
    }

    void channelAddress_data()
    {
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("username");
        QTest::addColumn<int>("code");
        // A piece of the error text that the refusal must contain. The rows that succeed leave it
        // empty, and it is not read for them.
        QTest::addColumn<QString>("refusal");

        const int ok = v1::ERROR_CODE_UNSPECIFIED;
        const int bad = v1::ERROR_CODE_BAD_REQUEST;
        QTest::newRow("public with an address") << true << "@fresh_news" << ok << "";
        QTest::newRow("private without one") << false << "" << ok << "";
        // Two spaces count as no address, which a public channel cannot do without.
        QTest::newRow("public without one") << true << "  " << bad << "публичный адрес";
        QTest::newRow("upper case") << true << "News" << bad << "публичный адрес";
        QTest::newRow("two letters") << true << "ab" << bad << "публичный адрес";
        // A private channel may go without an address, but one that is given has to be well formed
        // all the same.
        QTest::newRow("a dash") << false << "my-news" << bad << "публичный адрес";
        QTest::newRow("33 letters") << true << QString(33, QLatin1Char('a')) << bad << "публичный адрес";
        QTest::newRow("taken by a channel") << true << "taken_news" << int(v1::ERROR_CODE_CONFLICT) << "username уже занят";
        // In lower case this is the name already taken. The answer is BAD_REQUEST and not
        // CONFLICT, so the form is checked before the name is looked up.
        QTest::newRow("a taken one in upper case: malformed first") << false << "@Taken_News" << bad << "публичный адрес";
    }
    void channelAddress()
    {
        QFETCH(bool, isPublic);
        QFETCH(QString, username);
        QFETCH(int, code);
        QFETCH(QString, refusal);
        // Made before the chats are counted, so that it is part of the number a refusal must leave
        // unchanged.
        channel(true, false, QStringLiteral("taken_news"));
        const int before = int(server->state().chats.size());
        // Uses try and not errorOf because the text of the refusal is checked as well as its code.
        // A row that should be refused but succeeds fails at the first comparison inside.
        try {
            const auto info = waitTask(as(alice).createChannel(QStringLiteral("Новости"), {}, isPublic, false, username));
            QCOMPARE(code, int(v1::ERROR_CODE_UNSPECIFIED));
            // The @ may be typed but is not stored: "@fresh_news" becomes "fresh_news".
            QCOMPARE(QString::fromStdString(info.chat().username()), QString(username).remove(QLatin1Char('@')));
            QCOMPARE(info.chat().is_public(), isPublic);
        } catch (const TavoApiError &error) {
            QCOMPARE(int(error.code()), code);
            QVERIFY2(error.text().contains(refusal), qPrintable(error.text()));
            // A refused call leaves no half-made channel behind.
            QCOMPARE(int(server->state().chats.size()), before);
        }
    }

    void channelBanKeepsOut()
    {
        const int64_t chat = channel(true, false, QStringLiteral("news"));
        waitTask(as(alice).addChannelSubscriber(chat, QStringLiteral("bob")));
        waitTask(as(alice).addChannelSubscriber(chat, QStringLiteral("carol")));
        QCOMPARE(errorOf(as(bob).setChannelBan(chat, carol, true, {})), v1::ERROR_CODE_FORBIDDEN);

        waitTask(as(alice).setChannelBan(chat, bob, true, QStringLiteral("spam")));
        // The ban also ends the membership, and bob is told in the same way as for a removal.
        QVERIFY(!server->state().chats.at(chat).hasMember(bob));
        QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_MEMBER_REMOVED);
        const auto bans = waitTask(as(alice).listChannelBans(chat));
        QCOMPARE(bans.items_size(), 1);
        QCOMPARE(bans.items(0).account().id(), bob);
        QCOMPARE(bans.items(0).reason(), "spam");
        QCOMPARE(bans.items(0).banned_by().id(), alice);
        // Both ways in are closed: bob cannot join by himself, and even the owner cannot add him
        // while the ban stands.
        QCOMPARE(errorOf(as(bob).joinChannel(QStringLiteral("news"))), v1::ERROR_CODE_FORBIDDEN);
        QCOMPARE(errorOf(as(alice).addChannelSubscriber(chat, QStringLiteral("bob"))), v1::ERROR_CODE_FORBIDDEN);

        const auto stats = waitTask(as(alice).channelStats(chat));
        // Alice and carol remain, so 2 subscribers with alice as the one administrator; the banned
        // bob counts as the 1 who left.
        QCOMPARE(stats.subscribers(), 2);
        QCOMPARE(stats.admins(), 1);
        QCOMPARE(stats.unsubscribed_total(), 1);

        waitTask(as(alice).setChannelBan(chat, bob, false, {}));
        QVERIFY(waitTask(as(bob).joinChannel(QStringLiteral("news"))).joined());
    }

    void channelStatsDailyReactionsAndComments()
    {
        const int64_t chat = channel(true, false, QStringLiteral("daily"));
        waitTask(as(alice).addChannelSubscriber(chat, QStringLiteral("bob")));
        const int64_t discussion = group({QStringLiteral("bob")});
        waitTask(as(alice).linkDiscussion(chat, discussion));
        ts::ServerState &world = server->state();
        // Two posts today, one 20 days ago (in the totals, before the 14 days).
        const int64_t today = ts::postMessage(*server, chat, alice, QStringLiteral("a"), {}, false).seq();
        ts::postMessage(*server, chat, alice, QStringLiteral("b"), {}, false);
        const int64_t old = ts::postMessage(*server, chat, alice, QStringLiteral("c"), {}, false).seq();
        // The post is made now and its creation time is then set back by 20 days, or 1,728,000,000
        // ms, which puts it before the 14 days of the daily list.
        ts::detail::setTime(world.chats.at(chat).messages.at(old).mutable_created_at(),
                            ts::detail::nowMs() - 20 * 24 * 3600 * 1000LL);
        // Two posts with two accounts each give 4 reactions in total. They are counted by account,
        // not by group, and belong to the day of their post, so today shows only 2.
        for (const int64_t seq : {today, old}) {
            v1::MessageReactions &reactions = world.extra.reactions[{chat, seq}];
            v1::ReactionGroup *like = reactions.add_groups();
            like->add_account_ids(alice);
            like->add_account_ids(bob);
        }
        // In the discussion group: a comment (a reply) and a plain message.
        const int64_t root = ts::postMessage(*server, discussion, alice, QStringLiteral("root"), {}, false).seq();
        const int64_t reply = ts::postMessage(*server, discussion, bob, QStringLiteral("comment"), {}, false).seq();
        // The reply mark is what makes a message in the linked group a comment. The root has none,
        // so the two messages count as 1.
        world.chats.at(discussion).messages.at(reply).set_reply_to_seq(root);

        const auto stats = waitTask(as(alice).channelStats(chat));
        QCOMPARE(stats.posts(), 3);
        QCOMPARE(stats.reactions_total(), 4);
        QCOMPARE(stats.comments_total(), 1);
        QCOMPARE(stats.daily_size(), 14);
        // The days are counted in UTC, as the local date can differ near midnight. Index 13 is
        // today and index 0 is 13 days earlier.
        const QDate utcToday = QDateTime::currentDateTimeUtc().date();
        QCOMPARE(QString::fromStdString(stats.daily(13).day()), utcToday.toString(Qt::ISODate));
        QCOMPARE(QString::fromStdString(stats.daily(0).day()), utcToday.addDays(-13).toString(Qt::ISODate));
        QCOMPARE(stats.daily(13).posts(), 2);
        QCOMPARE(stats.daily(13).reactions(), 2);
        QCOMPARE(stats.daily(13).comments(), 1);
        QCOMPARE(stats.daily(13).joined(), 2); // alice created it, bob was added
        int64_t posts = 0;
        for (const auto &day : stats.daily())
            posts += day.posts();
        // The daily list adds up to 2 posts while the total is 3: the old one is in the total
        // only.
        QCOMPARE(posts, 2);
    }

    void channelRolesAndScheduledPosts()
    {
        const int64_t chat = channel(true, false, QStringLiteral("news"));
        waitTask(as(alice).addChannelSubscriber(chat, QStringLiteral("bob")));
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(3600);
        QCOMPARE(errorOf(as(bob).schedulePost(std::nullopt, chat, v1::MESSAGE_KIND_TEXT, at, QStringLiteral("x"))),
                 v1::ERROR_CODE_FORBIDDEN);

        // The same call that bob was refused as a subscriber works below once he is an editor.
        // Changing roles remains closed to him.
        const auto editor = waitTask(as(alice).setChannelMemberRole(chat, bob, v1::CHANNEL_ROLE_EDITOR));
        QCOMPARE(channelRoleOf(editor.member().rights()), ChannelMemberRole::editor);
        QCOMPARE(errorOf(as(bob).setChannelMemberRole(chat, alice, v1::CHANNEL_ROLE_SUBSCRIBER)),
                 v1::ERROR_CODE_FORBIDDEN);
        const auto post = waitTask(as(bob).schedulePost(std::nullopt, chat, v1::MESSAGE_KIND_TEXT, at,
                                                        QStringLiteral("later")));
        QCOMPARE(post.author().id(), bob);
        // Compared in whole seconds, because the time taken from the clock may carry milliseconds.
        QCOMPARE(post.publish_at().seconds(), at.toSecsSinceEpoch());
        QCOMPARE(waitTask(as(alice).listScheduledPosts(chat)).posts_size(), 1);
        // Alice cancels a post that bob scheduled, so the right does not depend on being its
        // author.
        waitTask(as(alice).cancelScheduledPost(chat, post.id()));
        QCOMPARE(waitTask(as(alice).listScheduledPosts(chat)).posts_size(), 0);
        QCOMPARE(errorOf(as(alice).cancelScheduledPost(chat, post.id())), v1::ERROR_CODE_NOT_FOUND);

        const auto group = waitTask(as(alice).createGroup(QStringLiteral("Talk"), {})).chat().id();
        waitTask(as(alice).linkDiscussion(chat, group));
        // Bob is in the channel but not in the new group, so his last update is the channel's, now
        // carrying the link.
        QCOMPARE(lastUpdate(bob).chat().discussion_chat_id(), group);
        QCOMPARE(errorOf(as(alice).linkDiscussion(chat, 999)), v1::ERROR_CODE_NOT_FOUND);
    }

    void suggestedPosts_data()
    {
        QTest::addColumn<bool>("approve");
        // An empty newText leaves the suggestion's own text in place: "idea" is published as it
        // is, while "better idea" replaces it.
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("published");
        QTest::addRow("approved as is") << true << QString() << "idea";
        QTest::addRow("approved edited") << true << "better idea" << "better idea";
        QTest::addRow("declined") << false << QString() << QString();
    }
    void suggestedPosts()
    {
        QFETCH(bool, approve);
        QFETCH(QString, newText);
        QFETCH(QString, published);
        const int64_t chat = channel(true, false, QStringLiteral("news"));
        waitTask(as(bob).joinChannel(QStringLiteral("news")));
        const auto suggested = waitTask(as(bob).suggestPost(std::nullopt, chat, v1::MESSAGE_KIND_TEXT,
                                                            QStringLiteral("idea")));
        // Not even the account that made the suggestion may see the list.
        QCOMPARE(errorOf(as(bob).listSuggestedPosts(chat)), v1::ERROR_CODE_FORBIDDEN);
        QCOMPARE(waitTask(as(alice).listSuggestedPosts(chat)).posts_size(), 1);

        waitTask(as(alice).decideSuggestedPost(chat, suggested.id(), approve, newText));
        QCOMPARE(waitTask(as(alice).listSuggestedPosts(chat)).posts_size(), 0);
        const auto &messages = server->state().chats.at(chat).messages;
        // The channel had no messages before, so the first entry read below is the approved post.
        // Declining publishes nothing.
        QCOMPARE(messages.size(), size_t(approve ? 1 : 0));
        if (approve) {
            QCOMPARE(QString::fromStdString(messages.begin()->second.text()), published);
            QCOMPARE(lastUpdate(bob).kind(), v1::UPDATE_KIND_MESSAGE_NEW);
        }
        // Either decision uses the suggestion up, so a declined one cannot be approved later.
        QCOMPARE(errorOf(as(alice).decideSuggestedPost(chat, suggested.id(), true, {})), v1::ERROR_CODE_NOT_FOUND);
    }
};

TAVO_TEST_GUILESS_MAIN(TestGroupHandlers)
#include "tst_group_handlers.moc"
