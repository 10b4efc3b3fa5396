// The post comments screen's controller against the stateful test server, whose channels carry
// their comment threads in discussion groups: drag to reply, the menu's rows for an administrator
// and a subscriber, the thread's history loaded only under two entries, comments sent as replies
// to the root or to a comment, a refused comment marked, deleting, reporting and banning, and the
// open-chat mark held and given back, and a peer's megabyte comment, name, post and title cut in
// every place that shows them.

#include "screens/channels/channel_comments_screen.h"

#include "contracts/chat.pb.h"
#include "screens/conversation/bubbles/bubble_rules.h"
#include "session/session.h"

#include "session/world_test_harness.h"
#include "state_util.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace world_test;

// Runs each test, and each data row, on a fresh world that init fills with one public channel, its
// owner, a subscriber and one post. The ids found there go into the fields below, which both
// helpers read, so neither works before init: reply stores a comment on the server side, open
// starts a controller on one client's view of the thread. A test then acts through the controller
// and checks what it shows, what the session holds and what the server stored or was asked.
// Controllers are locals of the tests, so they are gone before cleanup takes the sessions away.
class TestChannelComments : public QObject {
    Q_OBJECT

    std::unique_ptr<MemoryPrefsStore> prefs;
    // Declared after prefs, so it is destroyed first and the preference store outlives the
    // sessions. The two client pointers below come from its signIn and must not be used once
    // cleanup has reset it.
    std::unique_ptr<World> world;
    Client *anna = nullptr;  // the channel's owner
    Client *boris = nullptr; // a subscriber
    qint64 channel = 0;
    // The discussion group's chat id. Comments live in this chat, not in the channel, so requests
    // about them carry this id while a ban carries the channel's.
    qint64 thread = 0;
    qint64 postSeq = 0;
    // The seq of the post's copy inside the thread. postSeq numbers the same post inside the
    // channel; the two count in different chats and cannot stand in for each other.
    qint64 root = 0;

    // Gives back whether the condition came true before the time ran out, so a caller has to check
    // the result; the wait itself fails nothing.
    static bool waitFor(const std::function<bool()> &condition) { return tavo::test::waitUntil(condition, 5000); }

    // A comment stored by the server as `who` replying to `replyTo`; its seq once both clients have it.
    qint64 reply(Client &who, const QString &text, qint64 replyTo, bool withMedia = false)
    {
        // The message is put into the server's state by hand instead of being sent by a client.
        // That leaves no send request behind, so the tests that look at the last one see the
        // controller's own.
        v1::Message message;
        message.set_sender_id(who.id);
        message.set_text(text.toStdString());
        message.set_reply_to_seq(replyTo);
        if (withMedia) {
            message.set_kind(v1::MESSAGE_KIND_PHOTO);
            message.mutable_attachment()->set_file_id("f");
            message.mutable_attachment()->set_mime("image/png");
        }
        // at() throws when the thread is missing, where [] would quietly add an empty chat and
        // hide a broken setup.
        ts::ChatRecord &chat = world->server.state().chats.at(thread);
        // Storing assigns the seq, which the message built above does not have, so the stored copy
        // is the one to fan out and to take the seq from.
        const v1::Message stored = ts::detail::storeMessage(world->server.state(), chat, message);
        ts::detail::fanOut(world->server, chat, stored, true);
        const qint64 seq = stored.seq();
        // Both sessions are waited for because a test may open the screen for either client
        // straight after this. The size test comes first since last() may not be called on an
        // empty list. qFatal is used because QVERIFY returns without a value, which a function
        // returning qint64 cannot do.
        for (Client *c : {anna, boris})
            if (!waitFor([&] { return c->session->messagesOf(thread).size() >= 1
                                      && c->session->messagesOf(thread).last().seq == seq; }))
                qFatal("the comment did not arrive");
        return seq;
    }

    // Hands the controller its session and all four ids before start, then waits for the thread's
    // members, since callers such as menuRows read the menu right away. Pass false for member when
    // the viewer has been put out of the thread: the wait would then end in qFatal.
    std::unique_ptr<ChannelCommentsScreenController> open(Client &who, bool member = true)
    {
        auto c = std::make_unique<ChannelCommentsScreenController>();
        c->setSession(who.session.get());
        c->setChatId(channel);
        c->setPostSeq(postSeq);
        c->setThreadChatId(thread);
        c->setThreadSeq(root);
        c->start();
        if (member && !waitFor([&] { return who.session->cachedMembers(thread).has_value(); }))
            qFatal("no members");
        return c;
    }

private Q_SLOTS:
    void init()
    {
        // The new store is made the shared one before the world and its sessions exist, so
        // whatever asks for the shared store during sign-in gets this test's and not the one just
        // destroyed.
        prefs = std::make_unique<MemoryPrefsStore>();
        PrefsStore::setShared(prefs.get());
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
        boris = &world->signIn(QStringLiteral("boris"));
        // The channel needs its public address because boris joins by it on the next line, so the
        // creation has to be finished first.
        channel = waitTask(anna->session->createChannel(QStringLiteral("Новости"), {}, QStringLiteral("news"), true,
                                                         false));
        waitTask(boris->session->joinChannel(QStringLiteral("news")));
        postSeq = ts::postMessage(world->server, channel, anna->id, QStringLiteral("Пост")).seq();
        // The server fills the post's meta while posting: it names the discussion chat and the seq
        // the post's copy got there, from which the two fields below are taken.
        const v1::ChannelPostMeta &meta = world->server.state().chats.at(channel).messages.at(postSeq).post_meta();
        thread = meta.thread_chat_id();
        root = meta.thread_seq();
        // An unset id reads as 0 in protobuf, so this stops the test at once when the post got no
        // discussion thread. Qt Test does not run a test function whose init failed.
        QVERIFY(thread > 0);
        // The subscriber needs both the post's meta and the root's copy before the test begins.
        // historyLoadedOnlyUnderTwoEntries counts on it: root plus one comment makes the two
        // entries that need no load.
        QVERIFY(waitFor([&] { return boris->session->postMeta(channel, postSeq).has_value()
                                     && !boris->session->messagesOf(thread).isEmpty(); }));
    }
    void cleanup() { world.reset(); }

    void drag_data()
    {
        QTest::addColumn<QList<double>>("deltas");
        QTest::addColumn<int>("fired");
        QTest::addColumn<double>("offset");
        QTest::newRow("100 px at once fires once") << QList<double>{100} << 1 << 0.0;
        QList<double> tens(10, 10.0);
        // Shows that the offset starts again after firing: six steps reach 60, the seventh reaches
        // 70 and fires, and the three left over add up to 30.
        QTest::newRow("100 px in steps fires once") << tens << 1 << 30.0;
        QTest::newRow("30 px never") << QList<double>{30} << 0 << 30.0;
        // Just short of firing, while a single step of 70 does fire in sendingAndReplies, so the
        // threshold lies between the two.
        QTest::newRow("63 px never") << QList<double>{63} << 0 << 63.0;
        // 20 - 50 would be -30; the offset is held at 0, so a drag to the left never moves the
        // comment past its place.
        QTest::newRow("back left stops at 0") << QList<double>{20, -50} << 0 << 0.0;
        // Fires at the 7th and the 14th step, and the remaining six leave 60. One long drag can
        // therefore fire more than once.
        QTest::newRow("200 px in steps fires twice") << QList<double>(20, 10.0) << 2 << 60.0;
    }
    void drag()
    {
        QFETCH(QList<double>, deltas);
        QFETCH(int, fired);
        QFETCH(double, offset);
        double at = 0;
        int count = 0;
        for (const double delta : deltas) {
            // The step function is static and keeps nothing: the offset it returned goes back in
            // with the next delta. The range is checked after every step because an overshoot in
            // the middle would not show in the final offset.
            const auto step = ChannelCommentsScreenController::_onDragUpdate(at, delta);
            QVERIFY(step.offset >= 0 && step.offset <= ChannelCommentsScreenController::dragLimit);
            at = step.offset;
            count += step.fired ? 1 : 0;
        }
        QCOMPARE(count, fired);
        QCOMPARE(at, offset);
    }

    void menuRows_data()
    {
        QTest::addColumn<bool>("asAdmin");
        QTest::addColumn<bool>("ownComment");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("administrator, another's comment")
            << true << false << QStringList{"Ответить", "Удалить", "Забанить подписчика"};
        QTest::newRow("administrator, own comment") << true << true << QStringList{"Ответить", "Удалить"};
        QTest::newRow("subscriber, another's comment") << false << false << QStringList{"Ответить", "Пожаловаться"};
        // A subscriber's rows do not depend on who wrote the comment, while an administrator loses
        // the ban row on a comment of their own.
        QTest::newRow("subscriber, own comment") << false << true << QStringList{"Ответить", "Пожаловаться"};
    }
    void menuRows()
    {
        QFETCH(bool, asAdmin);
        QFETCH(bool, ownComment);
        QFETCH(QStringList, labels);
        Client &viewer = asAdmin ? *anna : *boris;
        // Equality picks the author in all four cases. For an administrator, own gives anna and
        // another's gives boris; for a subscriber, own is true against false, which gives boris,
        // and another's is false against false, which gives anna.
        Client &author = ownComment == asAdmin ? *anna : *boris;
        reply(author, QStringLiteral("Комментарий"), root);
        auto c = open(viewer);
        QCOMPARE(c->comments()->rowCount(), 1);
        const QVariantMap menu = c->menuFor(0);
        QStringList shown;
        for (const QVariant &item : menu.value("items").toList())
            shown.append(item.toMap().value("label").toString());
        // Comparing the whole lists also fixes the order of the rows, not just which ones are
        // there.
        QCOMPARE(shown, labels);
        QCOMPARE(menu.value("reactions").toStringList(),
                 (QStringList{"👍", "👎", "❤️", "😂", "😮", "😢"}));
    }

    // A subscriber's comment and name, and the owner's post and title, each of a megabyte: each
    // place on the screen shows its cut.
    void peerTextsAreCut_data()
    {
        // place is a key into the table of getters in the test, whole a key into the table of long
        // texts, and limit the cut expected there. One text may be cut differently by place: the
        // comment has its full limit in its own row but a line's limit when quoted.
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("whole"); // "comment", "name", "post" or "title"
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("comment") << "text" << "comment" << kMaxShownChars;
        QTest::newRow("sender") << "sender" << "name" << kShownNameChars;
        QTest::newRow("quote of a reply") << "quote" << "comment" << kShownLineChars;
        QTest::newRow("reply preview") << "replyPreview" << "comment" << kShownLineChars;
        QTest::newRow("post") << "postText" << "post" << kMaxShownChars;
        QTest::newRow("channel title") << "channelTitle" << "title" << kShownNameChars;
    }
    void peerTextsAreCut()
    {
        QFETCH(QString, place);
        QFETCH(QString, whole);
        QFETCH(qsizetype, limit);
        // Four times the largest cut: past every place's, yet light enough that the world's sessions
        // and server pass it on well within a request's time on a busy machine.
        const QHash<QString, QString> wholes{{QStringLiteral("comment"), QString(4 * kMaxShownChars, u'к')},
                                             {QStringLiteral("name"), QString(4 * kMaxShownChars, u'и')},
                                             {QStringLiteral("post"), QString(4 * kMaxShownChars, u'п')},
                                             {QStringLiteral("title"), QString(4 * kMaxShownChars, u'т')}};
        // Name, title and post are changed by ordinary requests of the person who may change them,
        // each finished before the screen opens.
        waitTask(boris->session->updateProfileEx(wholes[QStringLiteral("name")]));
        GroupProfileChanges changes;
        changes.title = wholes[QStringLiteral("title")];
        waitTask(anna->session->updateGroup(channel, changes));
        waitTask(anna->session->editMessage(channel, postSeq, wholes[QStringLiteral("post")], {}));
        const qint64 comment = reply(*boris, wholes[QStringLiteral("comment")], root);
        // Answering the long comment makes a second row whose quote is that comment, which the
        // "quote" place reads.
        reply(*anna, QStringLiteral("ответ"), comment);
        auto c = open(*anna);
        QTRY_COMPARE(c->comments()->rowCount(), 2);
        c->startReply(0);

        // Rows are looked up anew on each call, so the retrying comparison at the end sees the
        // current list and not a copy from before a change.
        const auto row = [&](size_t i) { return c->comments()->rows().at(i); };
        const QHash<QString, std::function<QString()>> shown{
            {QStringLiteral("text"), [&] { return row(0).text; }},
            {QStringLiteral("sender"), [&] { return row(0).sender; }},
            {QStringLiteral("quote"), [&] { return row(1).quote; }},
            {QStringLiteral("replyPreview"), [&] { return c->replyPreview(); }},
            {QStringLiteral("postText"), [&] { return c->postText(); }},
            {QStringLiteral("channelTitle"), [&] { return c->channelTitle(); }},
        };
        // The expected text comes from the same cutting function the views use, so this checks
        // which limit a place applies and not how a cut looks. A place missing from the table
        // would call an empty std::function, which throws.
        QTRY_COMPARE(shown[place](), shownText(wholes[whole], limit));
    }

    void historyLoadedOnlyUnderTwoEntries_data()
    {
        QTest::addColumn<bool>("lateSubscriber");
        QTest::addColumn<int>("loads");
        // Who subscribes after the comments has none of them: the newest page comes once.
        QTest::newRow("a later subscriber") << true << 1;
        QTest::newRow("a subscriber who got them") << false << 0;
    }
    void historyLoadedOnlyUnderTwoEntries()
    {
        QFETCH(bool, lateSubscriber);
        QFETCH(int, loads);
        reply(*anna, QStringLiteral("к посту"), root);
        Client *viewer = boris;
        if (lateSubscriber) {
            viewer = &world->signIn(QStringLiteral("cid"));
            waitTask(viewer->session->joinChannel(QStringLiteral("news")));
            // Joining the channel brings the discussion chat too, but not its earlier messages.
            // The size check below confirms the row really starts under two entries, or it would
            // prove nothing.
            QVERIFY(waitFor([&] { return viewer->session->chatOf(thread).has_value(); }));
            QVERIFY(viewer->session->messagesOf(thread).size() < 2);
            // The channel's own page, as its conversation reads it before the chip is tapped.
            waitTask(viewer->session->loadHistory(channel, postSeq + 1));
        }
        // Counts by chat id, so the channel's own page requested above is not taken for a load of
        // the thread.
        const auto loadsOfThread = [this] {
            int n = 0;
            for (const auto &r : world->server.received())
                n += r.envelope.body_case() == E::kGetMessages && r.envelope.get_messages().chat_id() == thread ? 1 : 0;
            return n;
        };
        const int before = loadsOfThread();
        auto c = open(*viewer);
        QVERIFY(waitFor([&] { return c->comments()->rowCount() == 1; }));
        // The row may appear before a surplus request has reached the server, so a little more
        // time is given before the count; without it, the row expecting 0 could pass too early.
        QTest::qWait(100);
        QCOMPARE(loadsOfThread() - before, loads);
        // The page ends before the given seq, so root + 2 takes in the comment right after the
        // root, just as postSeq + 1 above takes in the post.
        if (loads)
            QCOMPARE(world->lastRequest(E::kGetMessages)->get_messages().before_seq(), root + 2);
        QVERIFY(c->postShown());
        QCOMPARE(c->postText(), QStringLiteral("Пост"));
        QCOMPARE(c->channelTitle(), QStringLiteral("Новости"));
    }

    void emptyThread()
    {
        auto c = open(*boris);
        // The thread does hold the root's copy at this point; the post itself is not counted as a
        // comment.
        QVERIFY(c->empty());
        QCOMPARE(c->comments()->rowCount(), 0);
    }

    void sendingAndReplies()
    {
        const qint64 first = reply(*anna, QStringLiteral("Первый"), root);
        const qint64 media = reply(*anna, QString(), root, true);
        auto c = open(*boris);
        // Stays attached to the end of the test and checks the model's own signals and indexes
        // while the sent comments add rows.
        QAbstractItemModelTester tester(c->comments());
        QCOMPARE(c->comments()->rowCount(), 2);
        // A comment to the root quotes the root's text.
        QCOMPARE(c->comments()->data(c->comments()->index(0), CommentListModel::QuoteRole).toString(),
                 QStringLiteral("Пост"));

        c->setComposerText(QStringLiteral("   "));
        c->send();
        // A text of blanks never gets as far as the outbox, so nothing is queued for a later send
        // either.
        QCOMPARE(boris->session->outbox().size(), 0);

        // No target: a reply to the thread's root.
        c->setComposerText(QStringLiteral(" Мой комментарий "));
        c->send();
        QCOMPARE(c->composerText(), QString());
        // Waiting for any send request is enough here, because the two comments above were stored
        // without one.
        QVERIFY(waitFor([&] { return world->lastRequest(E::kSendMessage).has_value(); }));
        auto sent = world->lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(sent.chat_id(), thread);
        QCOMPARE(sent.reply_to_seq(), root);
        QCOMPARE(QString::fromStdString(sent.text()), QStringLiteral("Мой комментарий"));

        // Dragging the first comment far enough chooses it; the media one shows "(медиа)".
        const QVariantMap step = c->dragUpdate(1, 0, 70);
        QVERIFY(step.value("fired").toBool());
        QCOMPARE(c->replyPreview(), QStringLiteral("(медиа)"));
        // Row 1 is the comment without text, so the preview falls back to the placeholder while
        // the target is still its seq. Starting a reply to row 0 then replaces that target.
        QCOMPARE(c->replyTarget(), media);
        c->startReply(0);
        QCOMPARE(c->replyPreview(), QStringLiteral("Первый"));
        c->setComposerText(QStringLiteral("Ответ"));
        c->send();
        QVERIFY(!c->replying());
        // The first comment's request is already recorded, so this has to wait for the text;
        // waiting for a request to exist would pass at once and check the old one.
        QVERIFY(waitFor([&] { return world->lastRequest(E::kSendMessage)->send_message().text() == "Ответ"; }));
        QCOMPARE(world->lastRequest(E::kSendMessage)->send_message().reply_to_seq(), first);
        QVERIFY(waitFor([&] { return c->comments()->rowCount() == 4; }));
    }

    void refusedCommentIsMarked()
    {
        // A ban in the channel also takes the subscriber out of the discussion group. The next
        // line waits for that, since a comment sent earlier would still be accepted.
        waitTask(anna->session->setChannelBan(channel, boris->id, true, {}));
        QVERIFY(waitFor([&] { return !world->server.state().chats.at(thread).hasMember(boris->id); }));
        auto c = open(*boris, false);
        c->setComposerText(QStringLiteral("Меня не пустят"));
        c->send();
        QVERIFY(waitFor([&] { return !boris->session->failed().isEmpty(); }));
        // The refused comment is a row although the server never stored it, so the typed text is
        // not lost from view.
        QVERIFY(waitFor([&] { return c->comments()->rowCount() == 1; }));
        QCOMPARE(c->comments()->data(c->comments()->index(0), CommentListModel::StatusIconRole).toString(),
                 statusIconFor(int(SendStatus::failed)).icon);
        // Without this, two empty icons would compare equal above and the mark could be missing
        // unnoticed.
        QVERIFY(!statusIconFor(int(SendStatus::failed)).icon.isEmpty());
    }

    void deleteReportBan()
    {
        reply(*boris, QStringLiteral("Спам"), root);
        auto admin = open(*anna);
        QSignalSpy adminSnacks(admin.get(), &ChannelCommentsScreenController::snack);
        auto subscriber = open(*boris);
        QSignalSpy subscriberSnacks(subscriber.get(), &ChannelCommentsScreenController::snack);

        // A report with an empty reason is still sent.
        subscriber->reportComment(0, QString());
        QVERIFY(waitFor([&] { return subscriberSnacks.size() == 1; }));
        QCOMPARE(subscriberSnacks.at(0).at(0).toString(), QStringLiteral("Жалоба отправлена модераторам канала"));
        QCOMPARE(world->lastRequest(E::kReportMessage)->report_message().reason(), "");

        // Read before anything changes, because the ban's reason quotes this seq and the deletion
        // is later looked up by it.
        const qint64 seq = admin->comments()->rows().at(0).seq;
        admin->banAuthor(0);
        QVERIFY(waitFor([&] { return adminSnacks.size() == 1; }));
        QCOMPARE(adminSnacks.at(0).at(0).toString(), QStringLiteral("Подписчик заблокирован"));
        const auto ban = world->lastRequest(E::kSetChannelBan)->set_channel_ban();
        // The ban names the channel although the comment lives in the thread's chat.
        QCOMPARE(ban.chat_id(), channel);
        QCOMPARE(ban.account_id(), boris->id);
        QCOMPARE(QString::fromStdString(ban.reason()), QStringLiteral("за комментарий (seq %1)").arg(seq));

        admin->deleteComment(0);
        // Deletion sets a flag and leaves the message in the server's map, so at() still finds it.
        QVERIFY(waitFor([&] { return world->server.state().chats.at(thread).messages.at(seq).deleted(); }));
        QCOMPARE(admin->errorText(), QString());
        // Deleting again fails: the error line takes the text.
        admin->deleteComment(0);
        QVERIFY(waitFor([&] { return !admin->errorText().isEmpty(); }));
    }

    void openMarkIsOwnOnly()
    {
        auto c = open(*boris);
        QCOMPARE(boris->session->openChatId(), thread);
        c->setActive(false);
        // With the screen inactive no chat is marked at all, as opposed to some earlier mark
        // coming back.
        QCOMPARE(boris->session->openChatId(), std::nullopt);
        c->setActive(true);
        QCOMPARE(boris->session->openChatId(), thread);
        c.reset();
        QCOMPARE(boris->session->openChatId(), std::nullopt);
        // Closing leaves another page's mark alone.
        auto again = open(*boris);
        // The controller has already given its own mark back when the channel is marked here, so
        // its destruction must find a mark that is not the thread's and leave it.
        again->setActive(false);
        boris->session->markChatOpen(channel);
        again.reset();
        QCOMPARE(boris->session->openChatId(), channel);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file, so
// its generated code has to be compiled here.
TAVO_TEST_GUILESS_MAIN(TestChannelComments)
#include "tst_channel_comments.moc"
