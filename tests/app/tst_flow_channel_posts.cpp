// Channel posts in the program's real window (support/flow_harness.h) against the stateful test
// server, ann administering her channel in the window and bob subscribed on a client of his own:
// bob suggests a post, which waits for the administration; ann writes a post in the post editor
// (from the composer's "Разместить новость (с медиа)") and publishes it, and bob receives it; bob comments under a post, ann opens the comments from
// the post's chip, deletes the comment and bans its author, and back on the channel the
// conversation holds its chat open again.
//
// TAVO_FLOW_SHOTS=<folder> saves the post editor and the comments screen, light and dark.

#include "app/launch.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
const QString kChannelPostsPassword = QStringLiteral("Posts-pass-123");
} // namespace

class TestFlowChannelPosts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 channel = 0;
    std::unique_ptr<FlowHarness::OtherClient> bobClient;

    // Ann's public channel "news_posts" with bob subscribed on his own client, and a first post.
    bool makeChannel()
    {
        auto annElsewhere = flow->otherClient(ann, QStringLiteral("ann"));
        if (!annElsewhere)
            return false;
        channel = waitTask(annElsewhere->session->createChannel(QStringLiteral("Новости"), QString(),
                                                                QStringLiteral("news_posts"), true, false));
        bobClient = flow->otherClient(bob, QStringLiteral("bob"));
        if (!bobClient || !waitTask(bobClient->session->joinChannel(QStringLiteral("news_posts"))).joined)
            return false;
        ts::postMessage(flow->server(), channel, ann, QStringLiteral("Первый пост"));
        return true;
    }

    bool openChannel()
    {
        return flow->launch() && flow->signInTo(QStringLiteral("ann"), kChannelPostsPassword, QStringLiteral("chatListScreen"))
            && flow->openChatRow(channel);
    }

    // A right click on the post's bubble (the row of the history): its post menu, once settled.
    bool postMenuOn(int row)
    {
        QQuickItem *bubble = flow->waitFind(QStringLiteral("bubble:%1").arg(row));
        if (!bubble || !flow->waitIdle())
            return false;
        const auto shapes = bubble->findChildren<QQuickItem *>(QStringLiteral("bubbleShape"));
        if (!flow->clickItem(shapes.isEmpty() ? bubble : shapes.first(), Qt::RightButton)
            || !flow->waitFind(QStringLiteral("menuReactions")))
            return false;
        QTest::qWait(350); // the sheet's slide
        return true;
    }

    QString bobsLastPostText()
    {
        const QList<ChatEntry> entries = bobClient->session->messagesOf(channel);
        return entries.isEmpty() ? QString() : entries.last().text;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kChannelPostsPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kChannelPostsPassword);
    }
    void cleanup()
    {
        bobClient.reset();
        flow.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void suggestAndPublish()
    {
        QVERIFY(makeChannel());
        // Bob's suggestion waits for the administration.
        waitTask(bobClient->session->suggestPost(channel, v1::MESSAGE_KIND_TEXT, QStringLiteral("Идея от Боба"),
                                                  std::nullopt));
        QCOMPARE(flow->server().state().groups.chats.at(channel).suggested.size(), size_t(1));
        QVERIFY(openChannel());

        // The composer's post button opens the editor for a new post.
        QVERIFY(flow->click(QStringLiteral("postButton")));
        QVERIFY(flow->waitFind(QStringLiteral("postEditorScreen")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("postEditorTitle")), QStringLiteral("Новая публикация"));
        QVERIFY(flow->find(QStringLiteral("schedulePost")));
        QVERIFY(flow->type(QStringLiteral("postCaption"), QStringLiteral("Идея от Боба, дополненная")));
        flow->shot(QStringLiteral("post-editor"));
        QVERIFY(flow->click(QStringLiteral("postEditorAction")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("postEditorScreen")); }));
        QVERIFY(flow->waitFor([&] { return bobsLastPostText() == QStringLiteral("Идея от Боба, дополненная"); }));
    }

    // The owner edits a published post through its menu: the editor opens filled in, "Сохранить"
    // closes it, the conversation shows the new text and the subscriber's client gets the edit.
    void editFromThePostMenu()
    {
        QVERIFY(makeChannel());
        QVERIFY(openChannel());
        QVERIFY(postMenuOn(0));
        QVERIFY(flow->click(QStringLiteral("menu_editPost")));
        QVERIFY(flow->waitFind(QStringLiteral("postEditorScreen")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("menuReactions")); }));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("postEditorTitle")), QStringLiteral("Редактирование публикации"));
        QCOMPARE(flow->text(QStringLiteral("postCaption")), QStringLiteral("Первый пост"));
        QVERIFY(flow->type(QStringLiteral("postCaption"), QStringLiteral(", исправленный")));
        QCOMPARE(flow->text(QStringLiteral("postCaption")), QStringLiteral("Первый пост, исправленный"));

        QVERIFY(flow->click(QStringLiteral("postEditorAction")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("postEditorScreen")); }));
        QVERIFY(!flow->find(QStringLiteral("postEditorError")));
        QCOMPARE(flow->shownChatId(), channel);
        QVERIFY(flow->waitFor([&] {
            QQuickItem *text = FlowHarness::descendant(flow->find(QStringLiteral("bubble:0")), QStringLiteral("postText"));
            return text && text->property("text").toString().contains(QStringLiteral("Первый пост, исправленный"));
        }));
        QVERIFY(flow->waitFor([&] { return bobsLastPostText() == QStringLiteral("Первый пост, исправленный"); }));
    }

    // Bob's suggestion reaches ann's channel settings: she opens it among the suggested posts,
    // publishes it with an edited text, and bob's client receives the post.
    void suggestionEditedAndPublishedFromTheSettings()
    {
        QVERIFY(makeChannel());
        waitTask(bobClient->session->suggestPost(channel, v1::MESSAGE_KIND_TEXT, QStringLiteral("Идея от Боба"),
                                                  std::nullopt));
        QVERIFY(openChannel());
        QVERIFY(flow->click(QStringLiteral("chatMenuMore")));
        QVERIFY(flow->waitFind(QStringLiteral("chatMenu_settings")));
        QTest::qWait(300); // the menu's growth
        QVERIFY(flow->click(QStringLiteral("chatMenu_settings")));
        QVERIFY(flow->waitFind(QStringLiteral("channelSettingsScreen")));
        QVERIFY(flow->waitFind(QStringLiteral("suggestedRow")));
        QVERIFY(flow->waitIdle());

        QVERIFY(flow->click(QStringLiteral("suggestedRow")));
        QVERIFY(flow->waitFind(QStringLiteral("decisionEdit")));
        QTest::qWait(350); // the sheet's slide
        QVERIFY(flow->click(QStringLiteral("decisionEdit")));
        QVERIFY(flow->waitFind(QStringLiteral("editPostField")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("decisionEdit")); }));
        QCOMPARE(flow->text(QStringLiteral("editPostField")), QStringLiteral("Идея от Боба"));
        QVERIFY(flow->type(QStringLiteral("editPostField"), QStringLiteral(", дополненная")));
        QVERIFY(flow->click(QStringLiteral("editPostPublish")));

        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Публикация вышла в канал"); }));
        QVERIFY(flow->server().state().groups.chats.at(channel).suggested.empty());
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("suggestedCard")); }));
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
        QVERIFY(flow->waitFor([&] { return bobsLastPostText() == QStringLiteral("Идея от Боба, дополненная"); }));
    }

    void commentDeletedAndAuthorBanned()
    {
        QVERIFY(makeChannel());
        const auto &post = flow->server().state().chats.at(channel).messages.rbegin()->second;
        const qint64 thread = post.post_meta().thread_chat_id();
        const qint64 root = post.post_meta().thread_seq();
        QVERIFY(thread > 0);
        QVERIFY(flow->waitFor([&] { return !bobClient->session->messagesOf(thread).isEmpty(); }));
        bobClient->session->enqueueMessage(thread, QStringLiteral("Спам под постом"), v1::MESSAGE_KIND_TEXT, root);
        QVERIFY(flow->waitFor([&] { return flow->server().state().chats.at(thread).messages.size() == 2; }));
        QVERIFY(openChannel());

        QVERIFY(flow->waitFind(QStringLiteral("commentsChip")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("commentsText")) == QStringLiteral("Комментарии (1)"); }));
        QVERIFY(flow->click(QStringLiteral("commentsChip")));
        QVERIFY(flow->waitFind(QStringLiteral("channelCommentsScreen")));
        QVERIFY(flow->waitIdle());
        QQuickItem *bubble = flow->waitFind(QStringLiteral("commentBubble"));
        QVERIFY(bubble);
        flow->shot(QStringLiteral("comments"));

        // Delete: the menu, then the question.
        QVERIFY(flow->clickItem(bubble, Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("commentMenu_delete")));
        QVERIFY(!flow->find(QStringLiteral("commentMenu_report")));
        QVERIFY(flow->find(QStringLiteral("commentMenu_ban")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("commentMenu_delete")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] { return flow->server().state().chats.at(thread).messages.rbegin()->second.deleted(); }));

        // Ban the author.
        bobClient->session->enqueueMessage(thread, QStringLiteral("Ещё спам"), v1::MESSAGE_KIND_TEXT, root);
        QVERIFY(flow->waitFor([&] { return flow->server().state().chats.at(thread).messages.size() == 3; }));
        QVERIFY(flow->waitFor([&] {
            const auto all = flow->findAll(QStringLiteral("commentBubble"));
            return !all.isEmpty();
        }));
        QTest::qWait(300);
        QVERIFY(flow->clickItem(flow->findAll(QStringLiteral("commentBubble")).last(), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("commentMenu_ban")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("commentMenu_ban")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] { return flow->server().state().groups.chats.at(channel).bans.count(bob) == 1; }));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Подписчик заблокирован"); }));
        QVERIFY(!flow->server().state().chats.at(thread).hasMember(bob));

        // Back on the channel, its conversation holds its chat open again.
        QVERIFY(flow->click(QStringLiteral("commentsBack")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("channelCommentsScreen")); }));
        QCOMPARE(flow->shownChatId(), channel);
        QVERIFY(flow->waitFor([&] { return flow->app()->session()->openChatId() == channel; }));
    }
};

TAVO_TEST_MAIN(TestFlowChannelPosts)
#include "tst_flow_channel_posts.moc"
