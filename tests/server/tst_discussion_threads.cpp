// The comment threads of the stateful test server, driven through the client's own typed
// operations over a real connection on 127.0.0.1: a new channel's discussion group and who is in
// it, the thread root and postMeta a post gets on each way into the channel, and the comment
// count its updates keep current.

#include "protocol/connection.h"
#include "protocol/errors.h"
#include "protocol/wire_rules.h"

#include "server_test_client.h"
#include "state_handlers.h"
#include "support/test_main.h"
#include "test_server.h"

#include "support/wait_task.h"

#include <QTest>

#include <memory>

using namespace tavo;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using ts::errorOf;

// Runs a fresh in-process server for each test row and checks comment threads from both sides.
// Actions go through signed-in client connections, while most results are read straight from the
// server's state: the chat records and the per-account update streams. The tests share one setup,
// a channel owned by alice with bob subscribed, and find its discussion group through the
// channel's record. From there they check membership in both chats, the link between a post and
// its thread root, and the comment count after a series of replies and deletions.
class TestDiscussionThreads : public QObject {
    Q_OBJECT

private:
    // Declared before the clients, so that even default destruction, which runs in reverse order,
    // drops the connections first.
    std::unique_ptr<ts::TestServer> server;
    // One signed-in connection per account id, filled on first use by as().
    std::map<int64_t, std::unique_ptr<TavoConnection>> clients;
    int64_t alice = 0, bob = 0;

    // Creates the account directly on the server, so no client connection is needed yet. The name
    // also serves as the local part of the address.
    int64_t account(const QString &name)
    {
        return *ts::createAccount(*server, name + QStringLiteral("@example.org"), name, name, QStringLiteral("pw"));
    }

    // Connects lazily: the first call for an account opens a device session and signs in, and
    // later calls in the same test reuse that connection. The server must already be listening,
    // because its URL is read here.
    TavoConnection &as(int64_t accountId)
    {
        // Taken by reference, so the connection made below is stored in the map itself.
        auto &client = clients[accountId];
        if (!client) {
            client = std::make_unique<TavoConnection>(server->wsUrl(), false, ts::fast());
            ts::connectAndSignIn(*client, ts::openDeviceSession(*server, accountId).accessToken);
        }
        return *client;
    }

    // Reads the server's own record, not what a client was told. An unknown id throws from at().
    const ts::ChatRecord &chat(int64_t id) { return server->state().chats.at(id); }

    // Alice's public channel "news" with bob subscribed; its id.
    int64_t newsWithBob()
    {
        const int64_t id = waitTask(as(alice).createChannel(QStringLiteral("News"), {}, true, false,
                                                            QStringLiteral("news")))
                               .chat()
                               .id();
        waitTask(as(bob).joinChannel(QStringLiteral("news")));
        return id;
    }

    // Returns the seq of the new message, which later steps use as a reply or delete target.
    // Without replyTo the message is not a reply.
    int64_t send(int64_t who, int64_t chatId, const QString &text, std::optional<int64_t> replyTo = std::nullopt)
    {
        return waitTask(as(who).sendMessage(chatId, QString(), text, std::nullopt, {}, v1::MESSAGE_KIND_TEXT, replyTo))
            .seq();
    }

    // The newest postMeta update in the account's stream; none when there is none.
    std::optional<v1::ChannelPostMeta> lastMetaUpdate(int64_t accountId)
    {
        const auto &stream = server->state().streams[accountId];
        // Walks backwards, so the first match is the latest one, even when other kinds of update
        // follow it.
        for (auto it = stream.rbegin(); it != stream.rend(); ++it)
            if (it->kind() == v1::UPDATE_KIND_CHANNEL_POST_META)
                return it->channel_post_meta();
        return std::nullopt;
    }

private Q_SLOTS:
    // Qt Test calls this before every data row, so counts, seqs and streams never carry over
    // between rows.
    void init()
    {
        server = std::make_unique<ts::TestServer>();
        ts::enableState(*server);
        QVERIFY(server->listen());
        alice = account(QStringLiteral("alice"));
        bob = account(QStringLiteral("bob"));
    }
    void cleanup()
    {
        // The connections go before the server they are connected to.
        clients.clear();
        server.reset();
    }

    void channelBringsItsDiscussion()
    {
        const int64_t channel = newsWithBob();
        const int64_t discussion = chat(channel).chat.discussion_chat_id();
        QVERIFY(discussion > 0);
        QCOMPARE(chat(discussion).chat.type(), v1::CHAT_TYPE_GROUP);
        // The owner owns both; a subscriber is a plain member of both.
        QVERIFY(server->state().groups.rightsOf(discussion, alice) & Rights::owner);
        QVERIFY(chat(discussion).hasMember(bob));
        QCOMPARE(server->state().groups.rightsOf(discussion, bob), 0u);
        bool announced = false;
        // Searches the whole stream, since the discussion's announcement need not be bob's latest
        // update.
        for (const v1::Update &update : server->state().streams[bob])
            announced = announced || (update.kind() == v1::UPDATE_KIND_CHAT_ADDED && update.chat_id() == discussion);
        QVERIFY(announced);

        // A ban takes the subscriber out of both; the owner stays.
        waitTask(as(alice).setChannelBan(channel, bob, true, QStringLiteral("spam")));
        QVERIFY(!chat(channel).hasMember(bob));
        QVERIFY(!chat(discussion).hasMember(bob));
        QVERIFY(chat(discussion).hasMember(alice));
        // The removal from the discussion has to be the final update bob gets, so nothing about
        // either chat may follow it.
        const v1::Update &last = server->state().streams[bob].back();
        QCOMPARE(last.kind(), v1::UPDATE_KIND_MEMBER_REMOVED);
        QCOMPARE(last.chat_id(), discussion);
        // Once removed, bob gets "not found" for the discussion, the same group he belonged to
        // before the ban.
        QCOMPARE(errorOf(as(bob).sendMessage(discussion, QString(), QStringLiteral("still here?"), std::nullopt, {},
                                             v1::MESSAGE_KIND_TEXT)),
                 v1::ERROR_CODE_NOT_FOUND);
    }

    void postGetsItsThread_data()
    {
        QTest::addColumn<bool>("suggested");
        QTest::addRow("published by the owner") << false;
        QTest::addRow("suggested and approved") << true;
    }
    void postGetsItsThread()
    {
        QFETCH(bool, suggested);
        const int64_t channel = newsWithBob();
        const int64_t discussion = chat(channel).chat.discussion_chat_id();
        if (suggested) {
            // Bob suggests and alice approves, so this post enters the channel by a different
            // route but must end up with the same thread and metadata.
            const auto post = waitTask(as(bob).suggestPost(std::nullopt, channel, v1::MESSAGE_KIND_TEXT,
                                                           QStringLiteral("Пост")));
            waitTask(as(alice).decideSuggestedPost(channel, post.id(), true, {}));
        } else {
            send(alice, channel, QStringLiteral("Пост"));
        }
        // The messages are keyed by seq, so the last entry is the newest post on either route.
        const v1::Message &post = chat(channel).messages.rbegin()->second;
        QVERIFY(post.has_post_meta());
        QCOMPARE(post.post_meta().chat_id(), channel);
        QCOMPARE(post.post_meta().seq(), post.seq());
        QCOMPARE(post.post_meta().thread_chat_id(), discussion);
        QCOMPARE(post.post_meta().comments_count(), 0);
        const v1::Message &root = chat(discussion).messages.at(post.post_meta().thread_seq());
        QCOMPARE(root.text(), "Пост");
        // The root copies the post's sender as well as its text, whichever route the post took.
        QCOMPARE(root.sender_id(), post.sender_id());
        // What the subscriber got carries the meta too, and the root came before the post.
        const auto &stream = server->state().streams[bob];
        QCOMPARE(stream.back().kind(), v1::UPDATE_KIND_MESSAGE_NEW);
        QCOMPARE(stream.back().message().post_meta().thread_seq(), root.seq());
        // With the root one place ahead of the post, a subscriber already has the message that
        // thread_seq points to when the post arrives.
        QCOMPARE(stream[stream.size() - 2].message().chat_id(), discussion);
        // History pages carry it as well.
        const auto page = waitTask(as(bob).history(channel, post.seq() + 1));
        QCOMPARE(page.messages(page.messages_size() - 1).post_meta().thread_chat_id(), discussion);
    }

    void commentsAreCounted_data()
    {
        // Steps by bob in the discussion: "root" replies to the thread's root, "comment" to the
        // newest comment, "plain" writes without a reply, "other" replies to a message outside
        // every thread, "delete" deletes the newest comment, "deleteRoot" the root (alice).
        QTest::addColumn<QStringList>("steps");
        // The final count on the post, as opposed to the number of times it changed: two replies
        // and one deletion go 1, 2, 1, giving a count of 1 but three updates.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("metaUpdates");
        QTest::addRow("none") << QStringList{} << 0 << 0;
        QTest::addRow("reply to the root") << QStringList{"root"} << 1 << 1;
        QTest::addRow("reply to a comment") << QStringList{"root", "comment"} << 2 << 2;
        QTest::addRow("plain message") << QStringList{"plain"} << 0 << 0;
        QTest::addRow("reply outside the thread") << QStringList{"plain", "other"} << 0 << 0;
        QTest::addRow("deleted comment") << QStringList{"root", "root", "delete"} << 1 << 3;
        // The count goes 1, then 0, and the refused second deletion neither takes it below zero
        // nor sends another update.
        QTest::addRow("deleted twice") << QStringList{"root", "delete", "delete"} << 0 << 2;
        // Deleting the root leaves the post's count at 1 and sends no further update.
        QTest::addRow("root deleted") << QStringList{"root", "deleteRoot"} << 1 << 1;
    }
    void commentsAreCounted()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, count);
        QFETCH(int, metaUpdates);
        const int64_t channel = newsWithBob();
        const int64_t discussion = chat(channel).chat.discussion_chat_id();
        const int64_t postSeq = send(alice, channel, QStringLiteral("Пост"));
        const int64_t root = chat(channel).messages.at(postSeq).post_meta().thread_seq();
        // Taken after the post is published, so that only updates caused by the steps are counted.
        const size_t before = server->state().streams[alice].size();
        // Starts at the root and moves with each threaded reply, so a row needs "root" before
        // "comment" or "delete" for those to act on a real comment.
        int64_t newest = root;
        // Set by the "plain" step, which therefore has to come before "other" in a row.
        int64_t plain = 0;
        // Step names must match a branch exactly; one that matches none does nothing.
        for (const QString &step : steps) {
            if (step == "root")
                newest = send(bob, discussion, QStringLiteral("к посту"), root);
            else if (step == "comment")
                newest = send(bob, discussion, QStringLiteral("к комментарию"), newest);
            else if (step == "plain")
                plain = send(bob, discussion, QStringLiteral("просто так"));
            else if (step == "other")
                send(bob, discussion, QStringLiteral("к постороннему"), plain);
            else if (step == "delete") // a second time it is refused: the message is gone
                errorOf(as(bob).deleteMessage(discussion, newest));
            else if (step == "deleteRoot")
                waitTask(as(alice).deleteMessage(discussion, root));
        }
        // The count is kept on the channel post, although every step takes place in the
        // discussion.
        QCOMPARE(chat(channel).messages.at(postSeq).post_meta().comments_count(), count);
        int updates = 0;
        const auto &stream = server->state().streams[alice];
        for (size_t i = before; i < stream.size(); ++i)
            updates += stream[i].kind() == v1::UPDATE_KIND_CHANNEL_POST_META ? 1 : 0;
        QCOMPARE(updates, metaUpdates);
        if (metaUpdates > 0) {
            // Updates are counted in alice's stream but their content is read from bob's, so the
            // owner and the subscriber are both covered.
            const auto meta = lastMetaUpdate(bob);
            QVERIFY(meta);
            QCOMPARE(meta->chat_id(), channel);
            // The update names the post by its channel seq, not the comment that changed the
            // count.
            QCOMPARE(meta->seq(), postSeq);
            QCOMPARE(meta->thread_chat_id(), discussion);
            QCOMPARE(meta->thread_seq(), root);
            // The newest update must already carry the final count, so a client can take the value
            // as it is without adding up changes.
            QCOMPARE(meta->comments_count(), count);
        }
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
TAVO_TEST_GUILESS_MAIN(TestDiscussionThreads)
#include "tst_discussion_threads.moc"
