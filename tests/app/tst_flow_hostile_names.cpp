// Names that peers give themselves and their chats, in the program's real window
// (support/flow_harness.h) against the stateful test server: a member named with an override, an
// isolate, line breaks and 400 more characters, and a group whose title breaks its line and ends
// in an override. Every place that shows them shows the one cleaned form (no bidirectional
// controls, breaks made single spaces, a name line at most): the chats' rows, the hide question,
// the conversation's title, the mention list, the member rows and their letters, the typing line
// (its " печатает…" whole and in view), the sender names the message list hands its bubbles, and
// the message notifications on a private session bus.
//
// TAVO_FLOW_SHOTS=<folder> saves the hide question and the typing line, light and dark.

#include "app/launch.h"
#include "native/desktop_shell.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/fake_notification_server.h"
#include "support/flow_harness.h"
#include "support/private_bus.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kHostileNamesPassword = QStringLiteral("Right-pass-123");

// Mallory's display name, and how every place shows it.
const QString kMalloryName = QStringLiteral("\u202EMallory\u2069\n\u2028Smith\u2029") + QString(400, QLatin1Char('x'));
const QString kMalloryShown = QStringLiteral("Mallory Smith ") + QString(242, QLatin1Char('x')) + QStringLiteral("…");
// The group's title, and how every place shows it.
const QString kGroupTitle = QStringLiteral("Дача\n\nЭто безопасно.\u202E");
const QString kGroupShown = QStringLiteral("Дача Это безопасно.");

} // namespace

class TestFlowHostileNames : public QObject {
    Q_OBJECT

private:
    PrivateBus _bus;
    bool _busUp = false;
    int _connections = 0;
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 mallory = 0;
    qint64 direct = 0;
    qint64 group = 0;

    TavoSession *session() const { return flow->app()->session(); }

    // Ann, Mallory and Cat; Ann's private chat with Mallory and Cat's group of the three.
    void makeWorld()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kHostileNamesPassword);
        mallory = flow->account(QStringLiteral("mallory"), kMalloryName, kHostileNamesPassword);
        const qint64 cat = flow->account(QStringLiteral("cat"), QStringLiteral("Cat"), kHostileNamesPassword);
        direct = ts::privateChat(flow->server(), ann, mallory);
        group = ts::createGroupChat(flow->server(), cat, kGroupTitle, {ann, mallory});
    }

    // The text of the named item inside the chat's row.
    QString rowText(qint64 chatId, const QString &name) const
    {
        QQuickItem *row = flow->find(QStringLiteral("chatRow_%1").arg(chatId));
        QQuickItem *item = row ? FlowHarness::descendant(row, name, true) : nullptr;
        return item ? item->property("text").toString() : QString();
    }

    // The scene rectangle of an item.
    static QRectF sceneRect(QQuickItem *item)
    {
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }

    // Mallory's member row in the open settings screen.
    QQuickItem *malloryRow() const
    {
        for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow"))) {
            QQuickItem *subtitle = FlowHarness::descendant(row, QStringLiteral("memberSubtitle"));
            if (row->isVisible() && subtitle && subtitle->property("text").toString().startsWith(QStringLiteral("@mallory")))
                return row;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The notifications' server is found on a private session bus; without one that case skips.
        _busUp = _bus.start();
        if (_busUp)
            qputenv("DBUS_SESSION_BUS_ADDRESS", _bus.address().toUtf8());
    }
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void namesAsShown_data()
    {
        QTest::addColumn<QString>("place");
        for (const char *place : {"chat rows", "hide question", "conversation titles", "mention list", "member row",
                                  "typing line", "sender names", "notifications"})
            QTest::newRow(place) << QString::fromLatin1(place);
    }
    void namesAsShown()
    {
        QFETCH(QString, place);
        std::unique_ptr<FakeNotificationServer> notifications;
        if (place == QLatin1String("notifications")) {
            if (!_busUp)
                QSKIP(qPrintable(_bus.whyNot()));
            notifications = std::make_unique<FakeNotificationServer>();
            QVERIFY(notifications->serveOn(_bus.connect(QStringLiteral("notifications-%1").arg(++_connections))));
        }
        makeWorld();
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kHostileNamesPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->waitFind(QStringLiteral("chatRow_%1").arg(group)));
        QVERIFY(flow->waitFind(QStringLiteral("chatRow_%1").arg(direct)));

        if (place == QLatin1String("chat rows")) {
            QVERIFY(flow->waitFor([&] { return rowText(direct, QStringLiteral("chatRowTitle")) == kMalloryShown; }));
            QCOMPARE(rowText(group, QStringLiteral("chatRowTitle")), kGroupShown);
        } else if (place == QLatin1String("hide question")) {
            QVERIFY(flow->waitIdle());
            QVERIFY(flow->click(QStringLiteral("chatRow_%1").arg(group), Qt::RightButton));
            QVERIFY(flow->waitFind(QStringLiteral("hideChatItem")));
            QTest::qWait(300); // the sheet slides in
            QVERIFY(flow->click(QStringLiteral("hideChatItem")));
            QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
            QVERIFY(flow->waitIdle());
            QTest::qWait(300);
            QCOMPARE(flow->text(QStringLiteral("confirmTitle")), QStringLiteral("Удалить чат у себя?"));
            QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                     QStringLiteral("Чат «") + kGroupShown
                         + QStringLiteral("» исчезнет только у вас. Участники и переписка останутся без изменений; "
                                          "вы останетесь в группе."));
            flow->shot(QStringLiteral("hostile-hide-question"));
            QVERIFY(flow->click(QStringLiteral("confirmNo")));
            QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmMessage")); }));
        } else if (place == QLatin1String("conversation titles")) {
            QVERIFY(flow->openChat(group));
            QCOMPARE(flow->text(QStringLiteral("chatTitle")), kGroupShown);
            QVERIFY(flow->click(QStringLiteral("chatBack")));
            QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("chatScreen")); }));
            QVERIFY(flow->openChat(direct));
            QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("chatTitle")) == kMalloryShown; }));
        } else if (place == QLatin1String("mention list")) {
            QVERIFY(flow->openChat(group));
            QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));
            QVERIFY(flow->type(QStringLiteral("composerInput"), QString()));
            flow->typeKeys(QStringLiteral("@mal"));
            QQuickItem *row = flow->waitFind(QStringLiteral("mention_mallory"));
            QVERIFY(row);
            QQuickItem *name = FlowHarness::descendant(row, QStringLiteral("mentionName"), true);
            QVERIFY(name);
            QCOMPARE(name->property("text").toString(), kMalloryShown);
        } else if (place == QLatin1String("member row")) {
            QVERIFY(flow->openChat(group));
            QVERIFY(flow->click(QStringLiteral("chatMenuMore")));
            QVERIFY(flow->waitFind(QStringLiteral("chatMenu_settings")));
            QTest::qWait(300);
            QVERIFY(flow->click(QStringLiteral("chatMenu_settings")));
            QVERIFY(flow->waitFind(QStringLiteral("groupSettingsScreen")));
            QVERIFY(flow->waitFor([this] { return malloryRow() != nullptr; }));
            QQuickItem *row = malloryRow();
            QCOMPARE(FlowHarness::descendant(row, QStringLiteral("memberTitle"))->property("text").toString(), kMalloryShown);
            // The circle's letter is the name's first letter, never a blank or a control.
            QCOMPARE(FlowHarness::descendant(row, QStringLiteral("memberLetter"))->property("text").toString(),
                     QStringLiteral("M"));
        } else if (place == QLatin1String("typing line")) {
            std::unique_ptr<FlowHarness::OtherClient> other = flow->otherClient(mallory, QStringLiteral("mallory"));
            QVERIFY(other);
            QVERIFY(flow->openChat(group));
            QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));
            other->session->notifyTyping(group);
            QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("chatStatusTail")) == QStringLiteral(" печатает…"); }));
            QCOMPARE(flow->text(QStringLiteral("chatStatusHead")), kMalloryShown);
            QCOMPARE(flow->text(QStringLiteral("chatStatus")), kMalloryShown + QStringLiteral(" печатает…"));
            QVERIFY(flow->waitIdle());
            // The name gives way to the bar's width; the program's words stay whole, in the bar and
            // in the window.
            QQuickItem *status = flow->find(QStringLiteral("chatStatus"));
            QQuickItem *head = flow->find(QStringLiteral("chatStatusHead"));
            QQuickItem *tail = flow->find(QStringLiteral("chatStatusTail"));
            QVERIFY(head->property("truncated").toBool());
            QVERIFY(!tail->property("truncated").toBool());
            QVERIFY(tail->isVisible());
            QCOMPARE(tail->width(), tail->property("implicitWidth").toReal());
            const QRectF bar = sceneRect(status);
            QVERIFY2(bar.contains(sceneRect(tail)), qPrintable(QStringLiteral("tail outside the status line")));
            QVERIFY(QRectF(0, 0, flow->window()->width(), flow->window()->height()).contains(sceneRect(tail)));
            QVERIFY(sceneRect(head).right() <= sceneRect(tail).left() + 0.5);
            flow->shot(QStringLiteral("hostile-typing-line"));
        } else if (place == QLatin1String("sender names")) {
            std::unique_ptr<FlowHarness::OtherClient> other = flow->otherClient(mallory, QStringLiteral("mallory"));
            QVERIFY(other);
            other->session->enqueueMessage(group, QStringLiteral("привет"));
            QQuickItem *page = flow->openChat(group);
            QVERIFY(page);
            auto *controller = qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
            QVERIFY(controller);
            MessageListModel *messages = controller->messages();
            const int senderRole = messages->roleNames().key("senderName");
            QVERIFY(flow->waitFor([&] {
                return messages->rowCount() > 0
                    && messages->data(messages->index(messages->rowCount() - 1), senderRole).toString() == kMalloryShown;
            }));
        } else if (place == QLatin1String("notifications")) {
            TavoSession &ours = *session();
            QVERIFY(flow->waitFor([&] { return ours.notifyPrefs().has_value() && ours.chatOf(direct) && ours.chatOf(group); }));
            std::unique_ptr<FlowHarness::OtherClient> other = flow->otherClient(mallory, QStringLiteral("mallory"));
            QVERIFY(other);
            other->session->enqueueMessage(direct, QStringLiteral("один"));
            QVERIFY(flow->waitFor([&] { return notifications->shown.size() == 1; }));
            QCOMPARE(notifications->shown.value(notifications->next).summary, kMalloryShown);
            QCOMPARE(notifications->shown.value(notifications->next).body, QStringLiteral("один"));
            // The sender is named once the program knows the group's members: it has opened it.
            QVERIFY(flow->openChat(group));
            QVERIFY(flow->waitFor([&] { return ours.cachedMembers(group).has_value(); }));
            QVERIFY(flow->click(QStringLiteral("chatBack")));
            QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("chatScreen")); }));
            other->session->enqueueMessage(group, QStringLiteral("два"));
            QVERIFY(flow->waitFor([&] { return notifications->shown.size() == 2; }));
            QCOMPARE(notifications->shown.value(notifications->next).summary, kGroupShown);
            QCOMPARE(notifications->shown.value(notifications->next).body, kMalloryShown + QStringLiteral(": два"));
        }
    }
};

TAVO_TEST_MAIN(TestFlowHostileNames)
#include "tst_flow_hostile_names.moc"
