// The conversation page in the program's real window (support/flow_harness.h) against the
// stateful test server, with a second client (a plain session of its own) on the other side:
// its typing shows in the status line, under a new name once it renames itself; a chat of 121
// messages, 120 of them sent while the
// program was away, opens at the newest one and loads older pages as the list reaches its top,
// the rows in view staying where they were; a message sent while offline shows the clock, then
// the tick once the connection is back; a reaction on the newest message at the bottom keeps it
// in view, one on a row further up moves nothing.
//
// TAVO_FLOW_SHOTS=<folder> also runs demoShots: the demo world (demo_world.h) signed in as its
// demo account, the contact's chat and the long group, light and dark, saved for a person to
// look at (run it under Xvfb for real rendering); nothing is checked on them.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "state_handlers.h"
#include "app/launch.h"
#include "demo_world.h"
#include "support/flow_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kConversationFramePassword = QStringLiteral("Right-pass-123");

} // namespace

class TestFlowConversationFrame : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    TavoSession *session() const { return flow->app()->session(); }

    void makeAccounts()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kConversationFramePassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kConversationFramePassword);
    }

    bool signInAsAnn()
    {
        return flow->signInTo(QStringLiteral("ann"), kConversationFramePassword, QStringLiteral("homePlace"));
    }

    static ChatScreenController *controllerOf(QQuickItem *page)
    {
        return qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
    }

    static QQuickItem *itemAt(QQuickItem *list, int row)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

    static bool rowInView(QQuickItem *list, int row)
    {
        QQuickItem *item = itemAt(list, row);
        if (!item || !item->isVisible())
            return false;
        const qreal top = item->mapToItem(list, QPointF()).y();
        return top + item->height() > 0 && top < list->height();
    }

    static int firstRowInView(QQuickItem *list)
    {
        int row = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, list->property("contentY").toReal() + 20));
        return row;
    }

    static void toTop(QQuickItem *list)
    {
        list->setProperty("contentY", list->property("originY").toReal() - list->property("topMargin").toReal());
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }

    void typingShowsInTheStatusLine()
    {
        makeAccounts();
        const qint64 direct = ts::privateChat(flow->server(), ann, bob);
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        std::unique_ptr<FlowHarness::OtherClient> other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->waitFor([this, direct] { return session()->peerOf(direct).has_value(); }));
        QVERIFY(flow->openChat(direct));
        QCOMPARE(flow->text(QStringLiteral("chatTitle")), QStringLiteral("Bob"));
        QVERIFY(flow->find(QStringLiteral("emptyChatView")));

        other->session->notifyTyping(direct);
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("chatStatus")) == QStringLiteral("Bob печатает…"); }));
    }

    // Bob renames himself while he types in a group: the session learns the new name from his
    // private chat with Ann, and the group's status line says it. The server relays his typing
    // once a second, as his client does while he goes on typing.
    void typingLineFollowsARename()
    {
        makeAccounts();
        const qint64 cat = flow->account(QStringLiteral("cat"), QStringLiteral("Cat"), kConversationFramePassword);
        ts::privateChat(flow->server(), ann, bob);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob, cat});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        std::unique_ptr<FlowHarness::OtherClient> other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->openChat(group));
        QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));

        const auto typed = [&] {
            E pushed;
            pushed.mutable_typing_event()->set_chat_id(group);
            pushed.mutable_typing_event()->set_account_id(bob);
            flow->server().pushToAll(pushed);
        };
        QTimer typing;
        typing.setInterval(1000);
        QObject::connect(&typing, &QTimer::timeout, typed);
        typed();
        typing.start();
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("chatStatus")) == QStringLiteral("Bob печатает…"); }));

        waitTask(other->session->updateProfileEx(QStringLiteral("Боб")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("chatStatus")) == QStringLiteral("Боб печатает…"); }));
        // Whatever reads the group's members names him anew.
        QCOMPARE(session()->memberName(group, bob), QStringLiteral("Боб"));
        flow->shot(QStringLiteral("typing-after-rename"));
    }

    void historyOpensAtTheBottomAndPagesUp()
    {
        makeAccounts();
        const qint64 direct = ts::privateChat(flow->server(), ann, bob);
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFor([this, direct] { return session()->chatOf(direct).has_value(); }));
        // 120 messages the program does not get (as if sent while it was away), then one it does.
        for (int i = 1; i <= 120; ++i)
            ts::postMessage(flow->server(), direct, bob, QStringLiteral("сообщение %1").arg(i), {}, false);
        ts::postMessage(flow->server(), direct, bob, QStringLiteral("последнее"));
        QVERIFY(flow->waitFor([this, direct] { return session()->messagesOf(direct).size() == 1; }));

        QQuickItem *page = flow->openChat(direct);
        QVERIFY(page);
        ChatScreenController *controller = controllerOf(page);
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QVERIFY(controller && list);
        QVERIFY(flow->waitFor([&] { return controller->messages()->count() == 51; }));
        // At the bottom: the newest message is in view, the oldest loaded one is not.
        QVERIFY(flow->waitFor([&] { return rowInView(list, 50) && !rowInView(list, 0); }));
        QVERIFY(!flow->find(QStringLiteral("scrollDownButton")));
        // A chat with history never makes the empty view, not even while the page is made.
        QVERIFY(!page->findChild<QObject *>(QStringLiteral("emptyChatView")));

        // Up to the top: the next page comes in above, and the rows in view stay where they were.
        const auto pages = [this] {
            int n = 0;
            for (const auto &r : flow->server().received())
                n += r.envelope.body_case() == E::kGetMessages ? 1 : 0;
            return n;
        };
        QCOMPARE(pages(), 1);
        for (const int expected : {101, 121}) {
            const int before = controller->messages()->count();
            toTop(list);
            QTest::qWait(50);
            const int shown = firstRowInView(list);
            QVERIFY(shown >= 0);
            const QString key = controller->messages()->keyAt(shown);
            const qreal y = itemAt(list, shown)->mapToItem(list, QPointF()).y();
            QVERIFY(flow->waitFor([&] { return controller->messages()->count() == expected; }));
            QTest::qWait(100);
            const int now = controller->messages()->rowOfKey(key);
            QCOMPARE(now, shown + expected - before);
            QVERIFY(itemAt(list, now));
            QCOMPARE(itemAt(list, now)->mapToItem(list, QPointF()).y(), y);
        }
        QCOMPARE(pages(), 3);
        QCOMPARE(controller->messages()->rowOfSeq(1), 0);
        // Everything is loaded: the top asks for nothing more.
        toTop(list);
        QTest::qWait(400);
        QCOMPARE(pages(), 3);

        // Far from the bottom the scroll-down button shows; it takes the list down, and fades.
        QVERIFY(flow->waitFor([&] {
            QQuickItem *button = flow->find(QStringLiteral("scrollDownButton"));
            return button && button->opacity() == 1;
        }));
        QVERIFY(flow->click(QStringLiteral("scrollDownButton")));
        QVERIFY(flow->waitFor([&] { return rowInView(list, 120); }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("scrollDownButton")); }));
    }

    void offlineSendShowsTheClockThenTheTick()
    {
        makeAccounts();
        const qint64 direct = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), direct, bob, QStringLiteral("привет"));
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFor([this, direct] { return session()->messagesOf(direct).size() == 1; }));
        QQuickItem *page = flow->openChat(direct);
        QVERIFY(page);
        ChatScreenController *controller = controllerOf(page);
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QVERIFY(list);
        // The status icon of the bubble at `row` ("" when the bubble or its icon is not there).
        const auto statusIcon = [list](int row) {
            QQuickItem *bubble = itemAt(list, row);
            QQuickItem *icon = bubble ? bubble->findChild<QQuickItem *>(QStringLiteral("statusIcon")) : nullptr;
            return icon && icon->isVisible() ? icon->property("name").toString() : QString();
        };

        flow->server().ws().refuseUpgradeStatus = 403;
        for (ts::Peer *peer : flow->server().peers())
            peer->dropTcp();
        QVERIFY(flow->waitFor([this] { return session()->state() != SessionState::online; }));
        QVERIFY(flow->waitFind(QStringLiteral("chatConnectionBanner")));

        const QString id = session()->enqueueMessage(direct, QStringLiteral("без связи"));
        MessageListModel *model = controller->messages();
        const auto lastStatus = [model] {
            return model->data(model->index(model->rowCount() - 1), MessageListModel::StatusRole).toInt();
        };
        QVERIFY(flow->waitFor([&] { return model->rowCount() == 2; }));
        QCOMPARE(model->keyAt(1), QStringLiteral("p:") + id);
        QCOMPARE(lastStatus(), int(SendStatus::sending));
        QVERIFY(flow->waitFor([&] { return statusIcon(1) == QStringLiteral("schedule"); }));

        flow->server().ws().refuseUpgradeStatus = 0;
        session()->networkCameBack();
        QVERIFY(flow->waitFor([&] { return model->rowCount() == 2 && model->keyAt(1) == QStringLiteral("2"); }, 20000));
        QVERIFY(lastStatus() >= int(SendStatus::sent));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("chatConnectionBanner")); }));
        QVERIFY(flow->waitFor([&] { return statusIcon(1) == QStringLiteral("done") || statusIcon(1) == QStringLiteral("done_all"); }));
    }

    // The bottom stays the bottom: at the end of a chat, a reaction on the newest message keeps
    // its time above the composer. Scrolled up 500 px, a reaction on a row in view moves
    // nothing: that row and the rows above it stay where they were.
    void growingRowsKeepTheBottomAndMoveNothingAbove()
    {
        makeAccounts();
        const qint64 direct = ts::privateChat(flow->server(), ann, bob);
        for (int i = 1; i <= 60; ++i)
            ts::postMessage(flow->server(), direct, i % 3 ? bob : ann, QStringLiteral("сообщение номер %1").arg(i));
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFor([this, direct] { return session()->messagesOf(direct).size() == 60; }));
        QQuickItem *page = flow->openChat(direct);
        QVERIFY(page);
        MessageListModel *model = controllerOf(page)->messages();
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QQuickItem *composer = flow->find(QStringLiteral("composer"));
        QVERIFY(list && composer);
        QVERIFY(flow->waitFor([&] { return model->count() == 60 && rowInView(list, 59); }));
        QTest::qWait(300);
        const auto chipOf = [list](int row, qint64 seq) {
            QQuickItem *bubble = itemAt(list, row);
            return bubble ? FlowHarness::descendant(bubble, QStringLiteral("reactionChip:%1!👍").arg(seq), true) : nullptr;
        };
        const auto windowY = [](QQuickItem *item) { return item->mapToScene(QPointF()).y(); };

        // At the bottom: the newest message takes a reaction, and its time stays in view.
        const qint64 newest = model->entryAt(59)->seq.value_or(0);
        session()->toggleReaction(direct, newest, QStringLiteral("👍"));
        QVERIFY(flow->waitFor([&] { return chipOf(59, newest) != nullptr; }));
        QTest::qWait(300);
        QQuickItem *time = FlowHarness::descendant(itemAt(list, 59), QStringLiteral("bubbleTime"), true);
        QVERIFY(time);
        QVERIFY2(windowY(time) + time->height() <= windowY(list) + list->height(),
                 qPrintable(QStringLiteral("the time's bottom at %1, the list's at %2")
                                .arg(windowY(time) + time->height())
                                .arg(windowY(list) + list->height())));
        QVERIFY(windowY(list) + list->height() <= windowY(composer));

        // 500 px up: a reaction on a row in the middle of the view moves it and the rows above it
        // by nothing.
        list->setProperty("contentY", list->property("contentY").toReal() - 500);
        QTest::qWait(300);
        const qreal contentY = list->property("contentY").toReal();
        int row = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, contentY + list->height() / 2));
        QVERIFY(row > 0 && row < 58);
        const int first = firstRowInView(list);
        QVERIFY(first >= 0 && first < row);
        const qreal rowY = windowY(itemAt(list, row));
        const qreal firstY = windowY(itemAt(list, first));
        const qreal rowHeight = itemAt(list, row)->height();
        const qint64 seq = model->entryAt(row)->seq.value_or(0);
        session()->toggleReaction(direct, seq, QStringLiteral("👍"));
        QVERIFY(flow->waitFor([&] { return chipOf(row, seq) != nullptr; }));
        QTest::qWait(300);
        QVERIFY(itemAt(list, row)->height() > rowHeight);
        QCOMPARE(list->property("contentY").toReal(), contentY);
        QCOMPARE(windowY(itemAt(list, row)), rowY);
        QCOMPARE(windowY(itemAt(list, first)), firstY);
    }

    void demoShots()
    {
        if (qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            QSKIP("TAVO_FLOW_SHOTS not set");
        const ts::DemoWorld world = ts::fillDemo(flow->server());
        QVERIFY(flow->launch());
        QVERIFY(flow->signIn(ts::demoAccountSignIn().username, ts::demoAccountSignIn().password));
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFor([&] { return session()->chatOf(world.contactChat).has_value(); }));

        QQuickItem *page = flow->openChat(world.contactChat);
        QVERIFY(page);
        QTest::qWait(1500);
        flow->shot(QStringLiteral("contact-chat"), 500);
        // The message menu of the newest message.
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QMetaObject::invokeMethod(page, "openMessageMenu", Q_ARG(QVariant, controllerOf(page)->messages()->count() - 1));
        QTest::qWait(800);
        flow->shot(QStringLiteral("contact-chat-menu"), 500);
        QTest::keyClick(flow->window(), Qt::Key_Escape);
        QTest::qWait(400);
        // Up a little: the scroll-to-bottom button.
        const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
        list->setProperty("contentY", std::max(top + 1, list->property("contentY").toReal() - 400));
        QTest::qWait(500);
        flow->shot(QStringLiteral("contact-chat-scrolled"), 500);
        QVERIFY(flow->click(QStringLiteral("chatBack")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("chatScreen")); }));

        QVERIFY(flow->waitFor([&] { return session()->chatOf(world.longChat).has_value(); }));
        QVERIFY(flow->openChat(world.longChat));
        QTest::qWait(1500);
        flow->shot(QStringLiteral("long-chat"), 500);
    }
};

TAVO_TEST_MAIN(TestFlowConversationFrame)
#include "tst_flow_conversation_frame.moc"
