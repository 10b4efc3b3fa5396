// Message actions, reactions and the chat menu in the program's real window
// (support/flow_harness.h) against the stateful test server, with a second client (a plain
// session of its own): the other's reaction shows as a chip that counts, a tap on it adds ours;
// from the message menu we edit, pin and delete our message and the other client sees each; the
// pinned banner shows and its tap keeps the list; the chat menu mutes the chat with its snack
// bar and sets an auto-delete period through the custom dialog.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows with the menus open, light and dark, for
// a person to look at; nothing is checked on them.

#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kActionsPassword = QStringLiteral("Right-pass-123");

const QString kThumbsUp = QStringLiteral("\U0001F44D");

} // namespace

class TestFlowConversationActions : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    // Signs in as ann and opens the chat by its row.
    bool openChat(qint64 chatId)
    {
        return flow->signInTo(QStringLiteral("ann"), kActionsPassword, QStringLiteral("chatListScreen"))
            && flow->openChatRow(chatId);
    }

    // A right click on the bubble of the row: its message menu.
    bool menuOn(int row)
    {
        QQuickItem *bubble = flow->waitFind(QStringLiteral("bubble:%1").arg(row));
        if (!bubble || !flow->waitIdle())
            return false;
        const auto shapes = bubble->findChildren<QQuickItem *>(QStringLiteral("bubbleShape"));
        QQuickItem *target = shapes.isEmpty() ? bubble : shapes.first();
        return flow->clickItem(target, Qt::RightButton) && flow->waitFind(QStringLiteral("menuReactions")) != nullptr
            && sheetSettled();
    }

    bool sheetSettled()
    {
        QTest::qWait(350); // the sheet's slide
        return true;
    }

    // Opens the chat menu and waits until it has settled.
    bool openChatMenu()
    {
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(QStringLiteral("chatMenu_mute")))
            return false;
        QTest::qWait(300);
        return true;
    }

    // Clicks an entry of an open sheet or menu and waits until it has gone (while it slides
    // away it still takes the clicks).
    bool choose(const QString &entry, const QString &gone)
    {
        if (!flow->click(entry))
            return false;
        if (!flow->waitFor([&] { return !flow->find(gone); }))
            return false;
        QTest::qWait(300);
        return true;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kActionsPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kActionsPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void reactEditPinDelete()
    {
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("Привет, Ann!"));
        const v1::Message mine = ts::postMessage(flow->server(), chat, ann, QStringLiteral("Первая версия"));
        QVERIFY(flow->launch());
        QVERIFY(openChat(chat));
        QVERIFY(flow->waitFind(QStringLiteral("bubble:1")));
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QTRY_COMPARE(other->session->messagesOf(chat).size(), 2);

        // Bob reacts: ann's chip counts one, not hers; her tap makes two.
        waitTask(other->session->toggleReaction(chat, mine.seq(), kThumbsUp));
        const QString chipName = QStringLiteral("reactionChip:%1!%2").arg(mine.seq()).arg(kThumbsUp);
        QQuickItem *chip = flow->waitFind(chipName);
        QVERIFY(chip);
        QCOMPARE(chip->property("count").toInt(), 1);
        QCOMPARE(chip->property("mine").toBool(), false);
        QTest::qWait(100); // the new chip's row lays out
        QVERIFY(flow->click(chipName));
        QVERIFY(flow->waitFor([&] {
            QQuickItem *c = flow->find(chipName);
            return c && c->property("count").toInt() == 2 && c->property("mine").toBool();
        }));
        QTRY_COMPARE(other->session->reactionsOf(chat, mine.seq())->groups(0).account_ids_size(), 2);

        // The menu of our message.
        QVERIFY(menuOn(1));
        for (const char *entry : {"menu_picker", "menu_reply", "menu_copyText", "menu_forward", "menu_pin", "menu_edit",
                                  "menu_delete"})
            QVERIFY2(flow->find(QString::fromLatin1(entry)), entry);
        QVERIFY(!flow->find(QStringLiteral("menu_save")));
        flow->shot(QStringLiteral("message-menu"));

        // Edit: the composer takes the text; the new one reaches bob.
        QVERIFY(choose(QStringLiteral("menu_edit"), QStringLiteral("menuReactions")));
        QVERIFY(flow->waitFind(QStringLiteral("editBar")));
        QQuickItem *input = flow->waitFind(QStringLiteral("composerInput"));
        QVERIFY(input);
        QCOMPARE(input->property("text").toString(), QStringLiteral("Первая версия"));
        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral(", исправлено")));
        QCOMPARE(input->property("text").toString(), QStringLiteral("Первая версия, исправлено"));
        QTest::keyClick(flow->window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(other->session->messagesOf(chat).last().text,
                                  QStringLiteral("Первая версия, исправлено"), 10000);

        // Pin: bob sees it pinned, ann's banner shows the message.
        QVERIFY(menuOn(1));
        QVERIFY(choose(QStringLiteral("menu_pin"), QStringLiteral("menuReactions")));
        QTRY_COMPARE(other->session->pinnedOf(chat), std::optional<qint64>(mine.seq()));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("pinnedPreview")) == QStringLiteral("Первая версия, исправлено"); }));
        QVERIFY(flow->click(QStringLiteral("pinnedBanner")));
        flow->shot(QStringLiteral("pinned"));

        // Delete after the question: bob sees it deleted.
        QVERIFY(menuOn(1));
        QVERIFY(choose(QStringLiteral("menu_delete"), QStringLiteral("menuReactions")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QTest::qWait(250);
        flow->shot(QStringLiteral("delete-question"));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QTRY_VERIFY_WITH_TIMEOUT(other->session->messagesOf(chat).last().deleted, 10000);
        // A deleted message keeps its reaction row, reply and pin in the menu, nothing else.
        QVERIFY(flow->waitFor([&] { return !flow->find(chipName); }));
        QVERIFY(menuOn(1));
        QVERIFY(flow->find(QStringLiteral("menu_reply")));
        QVERIFY(flow->find(QStringLiteral("menu_pin")));
        QVERIFY(!flow->find(QStringLiteral("menu_delete")));
        QVERIFY(!flow->find(QStringLiteral("menu_copyText")));
        QTest::keyClick(flow->window(), Qt::Key_Escape);
    }

    void chatMenuMuteAndCustomPeriod()
    {
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("Привет"));
        QVERIFY(flow->launch());
        QVERIFY(openChat(chat));

        QVERIFY(openChatMenu());
        QVERIFY(flow->waitFind(QStringLiteral("chatMenu_block")));
        QTest::qWait(300);
        flow->shot(QStringLiteral("chat-menu"));
        QVERIFY(flow->find(QStringLiteral("chatMenu_chat_appearance")));
        QVERIFY(flow->find(QStringLiteral("chatMenu_auto_delete")));
        QVERIFY(!flow->find(QStringLiteral("chatMenu_invite")));
        QVERIFY(choose(QStringLiteral("chatMenu_mute"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Уведомления чата отключены"); }));

        // The custom period: 31 days is refused and the presets stay; 2 weeks is taken.
        QVERIFY(openChatMenu());
        QVERIFY(choose(QStringLiteral("chatMenu_auto_delete"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFind(QStringLiteral("autoDeletePreset0")));
        QTest::qWait(300);
        flow->shot(QStringLiteral("auto-delete"));
        QVERIFY(flow->click(QStringLiteral("autoDeleteCustom")));
        QVERIFY(flow->waitFind(QStringLiteral("customTtlField")));
        QTest::qWait(300);
        QTest::keyClick(flow->window(), Qt::Key_A, Qt::ControlModifier);
        flow->typeKeys(QStringLiteral("31"));
        QVERIFY(flow->click(QStringLiteral("customTtlUnit1")));
        flow->shot(QStringLiteral("custom-period"));
        QVERIFY(flow->click(QStringLiteral("customTtlDone")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Срок — от 1 часа до 1 месяца"); }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("customTtlField")); }));
        QVERIFY(flow->find(QStringLiteral("autoDeletePreset0")));
        QVERIFY(flow->click(QStringLiteral("autoDeleteCustom")));
        QVERIFY(flow->waitFind(QStringLiteral("customTtlField")));
        QTest::qWait(300);
        QTest::keyClick(flow->window(), Qt::Key_A, Qt::ControlModifier);
        flow->typeKeys(QStringLiteral("2"));
        QVERIFY(flow->click(QStringLiteral("customTtlUnit2")));
        QVERIFY(flow->click(QStringLiteral("customTtlDone")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Сообщения будут удаляться через 2 нед"); }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("autoDeletePreset0")); }));

        // Opened again, the 2 weeks row carries the check mark.
        QVERIFY(openChatMenu());
        QVERIFY(choose(QStringLiteral("chatMenu_auto_delete"), QStringLiteral("chatMenu_mute")));
        QQuickItem *row = flow->waitFind(QStringLiteral("autoDeletePreset7"));
        QVERIFY(row);
        const auto checks = row->findChildren<QQuickItem *>(QStringLiteral("autoDeleteCheck"));
        QVERIFY(!checks.isEmpty() && checks.first()->isVisible());
        QTest::keyClick(flow->window(), Qt::Key_Escape);
    }

    // A subscriber in a channel: the post menu offers the six reactions, copying and forwarding
    // only; the chat menu suggests a post (the post editor) and opens the appearance sheet.
    void channelPostMenuAndChatMenu()
    {
        auto owner = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(owner);
        const qint64 channel = waitTask(owner->session->createChannel(QStringLiteral("Новости"), QString(),
                                                                      QStringLiteral("news_flow"), true, false));
        {
            auto annElsewhere = flow->otherClient(ann, QStringLiteral("ann"));
            QVERIFY(annElsewhere);
            QVERIFY(waitTask(annElsewhere->session->joinChannel(QStringLiteral("news_flow"))).joined);
        }
        ts::postMessage(flow->server(), channel, bob, QStringLiteral("Первый пост канала"));
        QVERIFY(flow->launch());
        QVERIFY(openChat(channel));

        QVERIFY(menuOn(0));
        QVERIFY(flow->find(QStringLiteral("menuReaction5")));
        QVERIFY(!flow->find(QStringLiteral("menuReaction6")));
        QVERIFY(flow->find(QStringLiteral("menu_copyText")));
        QVERIFY(flow->find(QStringLiteral("menu_forward")));
        for (const char *absent : {"menu_reply", "menu_picker", "menu_editPost", "menu_delete", "menu_pin"})
            QVERIFY2(!flow->find(QString::fromLatin1(absent)), absent);
        flow->shot(QStringLiteral("post-menu"));
        QVERIFY(flow->click(QStringLiteral("menu_forward")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Сохранено в «Избранное»"); }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("menuReactions")); }));
        QTest::qWait(300);

        QVERIFY(openChatMenu());
        QVERIFY(flow->waitFind(QStringLiteral("chatMenu_suggest")));
        QVERIFY(flow->find(QStringLiteral("chatMenu_invite")));
        QVERIFY(flow->find(QStringLiteral("chatMenu_settings")));
        QVERIFY(!flow->find(QStringLiteral("chatMenu_block")));
        QTest::qWait(300);
        flow->shot(QStringLiteral("channel-menu"));
        QVERIFY(choose(QStringLiteral("chatMenu_suggest"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFind(QStringLiteral("postEditorScreen")));
        QCOMPARE(flow->text(QStringLiteral("postEditorTitle")), QStringLiteral("Предложить публикацию"));
        QVERIFY(flow->click(QStringLiteral("postEditorBack")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("postEditorScreen")); }));
        QVERIFY(flow->waitIdle());

        QVERIFY(openChatMenu());
        QVERIFY(choose(QStringLiteral("chatMenu_chat_appearance"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFind(QStringLiteral("appearanceLikeApp")));
        QTest::qWait(400);
        flow->shot(QStringLiteral("appearance-sheet"));
        QVERIFY(flow->click(QStringLiteral("appearanceLikeApp")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("appearanceLikeApp")); }));
    }

    // A group's invite link in its dialog; the chat menu opens the group's settings.
    void groupInviteLink()
    {
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        ts::postMessage(flow->server(), group, bob, QStringLiteral("Кто едет?"));
        QVERIFY(flow->launch());
        QVERIFY(openChat(group));
        QVERIFY(openChatMenu());
        QVERIFY(!flow->find(QStringLiteral("chatMenu_block")));
        QVERIFY(choose(QStringLiteral("chatMenu_invite"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFind(QStringLiteral("inviteLink")));
        QVERIFY(flow->text(QStringLiteral("inviteLink")).startsWith(QStringLiteral("tavo://join/")));
        QTest::qWait(300);
        flow->shot(QStringLiteral("invite"));
        QVERIFY(flow->click(QStringLiteral("inviteDone")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("inviteLink")); }));
        QTest::qWait(300);

        QVERIFY(openChatMenu());
        QVERIFY(choose(QStringLiteral("chatMenu_settings"), QStringLiteral("chatMenu_mute")));
        QVERIFY(flow->waitFind(QStringLiteral("groupSettingsScreen")));
    }
};

TAVO_TEST_MAIN(TestFlowConversationActions)
#include "tst_flow_conversation_actions.moc"
