// The composer in the program's real window (support/flow_harness.h) against the stateful test
// server, with a second client (a plain session of its own) in the same group: a message written
// with a bold word (Ctrl+B), a mention completed from the suggestions and a custom emoji from the
// panel reaches the other side with its entities; the record button says recording is not
// there; a member's very long username is cut in the suggestions and completes whole; an edit
// whose save fails comes back into the composer; the reply and edit bars and the
// send button, made when first shown, come with their action and go.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows at a few steps, light and dark, for a
// person to look at; nothing is checked on them.

#include "app/launch.h"
#include "media/capture_source.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "screens/conversation/composer_test_text.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include "contracts/chat.pb.h"

#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kConversationComposerPassword = QStringLiteral("Right-pass-123");
const QChar kPlaceholder(0xFFFC);

} // namespace

class TestFlowConversationComposer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    TavoSession *session() const { return flow->app()->session(); }

    void makeAccounts()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kConversationComposerPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kConversationComposerPassword);
    }

    bool signInAsAnn()
    {
        return flow->signInTo(QStringLiteral("ann"), kConversationComposerPassword, QStringLiteral("homePlace"));
    }

    static ChatScreenController *controllerOf(QQuickItem *page)
    {
        return qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
    }

    QQuickItem *input() const { return flow->find(QStringLiteral("composerInput")); }

    // Ann signs in and opens the group once it holds `messages` messages; null when a step fails.
    ChatScreenController *openAsAnn(qint64 group, int messages)
    {
        if (!flow->launch() || !signInAsAnn())
            return nullptr;
        QQuickItem *page = flow->openChat(group);
        ChatScreenController *screen = page ? controllerOf(page) : nullptr;
        if (!screen || !flow->waitFor([&] { return session()->messagesOf(group).size() == messages; }))
            return nullptr;
        return screen;
    }

    // The composer's popup (menu or sheet) of this name is fully open: its opening animation
    // moves what it holds.
    bool popupOpened(const QString &name)
    {
        return flow->waitFor([&] {
            QQuickItem *composer = flow->find(QStringLiteral("composer"));
            QObject *popup = composer ? composer->findChild<QObject *>(name) : nullptr;
            return popup && popup->property("opened").toBool();
        });
    }

    // The visible item stays in one place (the composer grows upward as rows appear).
    bool settled(const QString &name)
    {
        qreal last = -1;
        return flow->waitFor([&] {
            QQuickItem *item = flow->find(name);
            if (!item)
                return false;
            const qreal y = item->mapToScene(QPointF()).y();
            const bool still = y == last;
            last = y;
            QTest::qWait(30);
            return still;
        });
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void boldMentionAndEmojiReachTheOtherSide()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        // A set of Ann's own emoji for the panel.
        const v1::EmojiSet set = waitTask(session()->createEmojiSet(QStringLiteral("Мои")));
        waitTask(session()->addEmoji(set.id(), QStringLiteral("emo-file-1"), QStringLiteral("smile")));

        QQuickItem *page = flow->openChat(group);
        QVERIFY(page);
        QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));

        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("hello world")));
        QVERIFY(QMetaObject::invokeMethod(input(), "select", Q_ARG(int, 6), Q_ARG(int, 11)));
        flow->key(Qt::Key_B, Qt::ControlModifier);
        input()->setProperty("cursorPosition", 11);
        flow->typeKeys(QStringLiteral(" @bo"));
        QVERIFY(flow->waitFind(QStringLiteral("mention_bob")));
        QVERIFY(settled(QStringLiteral("mention_bob")));
        flow->shot(QStringLiteral("composer-mention"));
        QVERIFY(flow->click(QStringLiteral("mention_bob")));
        QCOMPARE(input()->property("text").toString(), QStringLiteral("hello world @bob "));

        QVERIFY(flow->click(QStringLiteral("emojiButton")));
        QVERIFY(flow->waitFind(QStringLiteral("emojiTile_emo-file-1")));
        QVERIFY(popupOpened(QStringLiteral("emojiPanel")));
        flow->shot(QStringLiteral("composer-emoji-panel"));
        QVERIFY(flow->click(QStringLiteral("emojiTile_emo-file-1")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("emojiPanelSets")); }));
        QVERIFY(flow->waitFor([&] { return input()->hasActiveFocus(); }));
        const QString written = QStringLiteral("hello world @bob ") + kPlaceholder;
        QCOMPARE(controllerOf(page)->composer()->text(), written);
        flow->shot(QStringLiteral("composer-emoji-inserted"));

        // The right-click menu over a selection, for the record.
        QVERIFY(QMetaObject::invokeMethod(input(), "select", Q_ARG(int, 0), Q_ARG(int, 5)));
        QVERIFY(flow->click(QStringLiteral("composerInput"), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("format_bold")));
        QVERIFY(popupOpened(QStringLiteral("formatMenu")));
        flow->shot(QStringLiteral("composer-menu"));
        QVERIFY(flow->click(QStringLiteral("format_italic")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("format_bold")); }));
        input()->setProperty("cursorPosition", int(written.size()));
        QVERIFY(flow->waitFor([&] { return input()->hasActiveFocus(); }));

        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] { return input()->property("text").toString().isEmpty(); }));
        const bool arrived = flow->waitFor([&] {
            const QList<ChatEntry> entries = other->session->messagesOf(group);
            return !entries.isEmpty() && entries.last().text == written && entries.last().seq;
        });
        if (!arrived) {
            for (const ChatEntry &e : session()->messagesOf(group))
                qInfo() << "sent" << e.text << composer_test::formatEntities(e.entities) << e.seq.value_or(0);
            for (const ChatEntry &e : other->session->messagesOf(group))
                qInfo() << "received" << e.text << composer_test::formatEntities(e.entities) << e.seq.value_or(0);
        }
        QVERIFY(arrived);
        const ChatEntry received = other->session->messagesOf(group).last();
        QCOMPARE(composer_test::formatEntities(received.entities),
                 QStringLiteral("italic:0-5,bold:6-11,mention:12-16=@bob,custom_emoji:17-18=emo-file-1"));
        flow->shot(QStringLiteral("composer-sent"));

        // A recorder that lacks an element: holding the record button says so on the error line.
        auto sources = std::make_shared<GeneratedCaptureSources>();
        sources->failMicrophone(QStringLiteral("missing"));
        setCaptureSources(sources);
        QQuickItem *record = flow->waitFind(QStringLiteral("recordButton"));
        QVERIFY(record);
        const QPoint at = record->mapToScene(QPointF(record->width() / 2, record->height() / 2)).toPoint();
        QTest::mousePress(flow->window(), Qt::LeftButton, {}, at);
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("chatError")) == QStringLiteral("на этой платформе функция пока недоступна");
        }));
        QTest::mouseRelease(flow->window(), Qt::LeftButton, {}, at);
        QVERIFY(flow->waitFind(QStringLiteral("composerInput")));
        setCaptureSources(nullptr);
    }

    void failedEditComesBack()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        const v1::Message message = ts::postMessage(flow->server(), group, ann, QStringLiteral("old text"));
        ChatScreenController *screen = openAsAnn(group, 1);
        QVERIFY(screen);

        // An edit starts as the message menu starts it.
        screen->composer()->setContent(QStringLiteral("new text"), {});
        screen->setEditingSeq(message.seq());
        QVERIFY(flow->waitFind(QStringLiteral("editBar")));
        QVERIFY(flow->waitFor([&] { return input()->property("text").toString() == QStringLiteral("new text"); }));
        flow->shot(QStringLiteral("composer-edit"));
        flow->server().handleOnce(E::kEditMessage, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
        QVERIFY(flow->type(QStringLiteral("composerInput"), QString()));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("chatError")) == QStringLiteral("нельзя"); }));
        QCOMPARE(input()->property("text").toString(), QStringLiteral("new text"));
        QCOMPARE(screen->editingSeq(), message.seq());
        QVERIFY(flow->find(QStringLiteral("editBar")));
    }

    // The bars and the send button are made the first time they show: each appears with the
    // action that needs it, works, and goes.
    void barsAndSendButtonComeAndGo()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        const v1::Message question = ts::postMessage(flow->server(), group, bob, QStringLiteral("вопрос"));
        const v1::Message own = ts::postMessage(flow->server(), group, ann, QStringLiteral("ответ"));
        ChatScreenController *screen = openAsAnn(group, 2);
        QVERIFY(screen);
        for (const char *name : {"replyBar", "editBar", "sendButton"})
            QVERIFY2(!flow->find(QString::fromLatin1(name)), name);
        QVERIFY(flow->find(QStringLiteral("recordButton")));

        // A reply, as the message menu starts it, and its close button.
        screen->setReply(question.seq(), QStringLiteral("вопрос"));
        QVERIFY(flow->find(QStringLiteral("replyBar")));
        QCOMPARE(flow->text(QStringLiteral("replyPreview")), QStringLiteral("Ответ на: вопрос"));
        QVERIFY(flow->click(QStringLiteral("replyBarClose")));
        QCOMPARE(screen->replyToSeq(), 0);
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("replyBar")); }));

        // An edit, and its close button.
        screen->composer()->setContent(QStringLiteral("ответ!"), {});
        screen->setEditingSeq(own.seq());
        QVERIFY(flow->find(QStringLiteral("editBar")));
        QVERIFY(flow->click(QStringLiteral("editBarClose")));
        QCOMPARE(screen->editingSeq(), 0);
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("editBar")); }));

        // Text brings the send button in place of the record button; it sends, and goes.
        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("ещё")));
        QVERIFY(flow->find(QStringLiteral("sendButton")));
        QVERIFY(!flow->find(QStringLiteral("recordButton")));
        QVERIFY(flow->click(QStringLiteral("sendButton")));
        QVERIFY(flow->waitFor([&] { return session()->messagesOf(group).size() == 3; }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("sendButton")); }));
        QVERIFY(flow->find(QStringLiteral("recordButton")));
    }

    // A member's username of 1,024 characters: its suggestion row shows it cut to a name line,
    // in the row's own width and height beside an ordinary one; a click completes the whole
    // username.
    void longUsernameCutInTheMentionList()
    {
        makeAccounts();
        const QString longName = QStringLiteral("bo") + QString(1022, QLatin1Char('x'));
        const qint64 longOne = flow->account(longName, QStringLiteral("Длинный"), kConversationComposerPassword);
        QVERIFY(longOne);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob, longOne});
        ChatScreenController *screen = openAsAnn(group, 0);
        QVERIFY(screen);
        QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));

        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("@bo")));
        const QString cut = longName.left(256) + QStringLiteral("…");
        const QString rowName = QStringLiteral("mention_") + cut;
        QVERIFY(flow->waitFind(rowName));
        QVERIFY(flow->waitFind(QStringLiteral("mention_bob")));
        QVERIFY(settled(rowName));
        QQuickItem *row = flow->find(rowName);
        QQuickItem *plain = flow->find(QStringLiteral("mention_bob"));
        QQuickItem *username = FlowHarness::descendant(row, QStringLiteral("mentionUsername"));
        QVERIFY(username);
        QCOMPARE(username->property("text").toString(), QStringLiteral("@") + cut);
        // The same row as an ordinary member's, the name inside it.
        QCOMPARE(row->width(), plain->width());
        QCOMPARE(row->height(), plain->height());
        const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        const QRectF nameRect = username->mapRectToScene(QRectF(0, 0, username->width(), username->height()));
        QVERIFY2(rowRect.contains(nameRect), qPrintable(QStringLiteral("%1 outside the row").arg(nameRect.width())));
        QVERIFY(username->property("truncated").toBool());
        flow->shot(QStringLiteral("composer-mention-long"));

        QVERIFY(flow->click(rowName));
        QCOMPARE(input()->property("text").toString(), QStringLiteral("@") + longName + QStringLiteral(" "));
        QVERIFY(flow->waitFor([&] { return !flow->find(rowName); }));
    }

    // The field grows to 140 px; a longer text scrolls in it, with a scroll bar made for it that
    // goes with the text.
    void longTextScrollsInTheField()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        ChatScreenController *screen = openAsAnn(group, 0);
        QVERIFY(screen);
        QVERIFY(!flow->find(QStringLiteral("composerInputBar")));

        QStringList words;
        for (int i = 0; i < 120; ++i)
            words.append(QStringLiteral("слово%1").arg(i));
        screen->composer()->setContent(words.join(QLatin1Char(' ')), {});
        QQuickItem *input = flow->find(QStringLiteral("composerInput"));
        QVERIFY(input);
        QVERIFY(flow->waitFor([&] { return input->implicitHeight() > 140; }));
        QQuickItem *bar = flow->find(QStringLiteral("composerInputBar"));
        QVERIFY(bar);
        QVERIFY(bar->property("size").toReal() < 1);
        QQuickItem *field = input->parentItem()->parentItem(); // the flickable's content item, then the flickable
        QCOMPARE(field->height(), 140.0);
        QCOMPARE(bar->parentItem(), field);
        flow->shot(QStringLiteral("composer-long-text"));

        screen->composer()->setContent(QString(), {});
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("composerInputBar")); }));
    }
};

TAVO_TEST_MAIN(TestFlowConversationComposer)
#include "tst_flow_conversation_composer.moc"
