// Message notifications of the program's real window (support/flow_harness.h) on a private session
// bus, shown by a notification server of the test's (support/fake_notification_server.h). A
// message from another account shows with its sender's name and text and an inline reply, which
// reaches the other side. While the PIN lock is closed it says only "Tavo" and "Новое сообщение"
// and offers no reply; a reply that comes anyway sends nothing, and a click opens the chat, which
// shows once the lock opens. With previews hidden (the stored choice) the text stays out and the
// reply stays in. A call from someone blocked on another device while the program runs rings
// at most for a moment: no page, no notification and no history row are left of it; a caller who
// is not blocked rings at once, page and notification, before the block list has answered.

#include "app/launch.h"
#include "calls/call_service.h"
#include "native/desktop_shell.h"
#include "push/push_service.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/fake_notification_server.h"
#include "support/flow_harness.h"
#include "support/private_bus.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnectionInterface>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kNotificationsPassword = QStringLiteral("Right-pass-123");

} // namespace

class TestFlowNotifications : public QObject {
    Q_OBJECT

    PrivateBus _bus;
    int _connections = 0;

    // Everything the notification server sent before this has reached the program's handlers:
    // the bus daemon keeps the order of what one connection sends, and answers the program's own
    // call only after it has passed on what came before.
    void settle(QDBusConnection serverBus)
    {
        serverBus.interface()->serviceOwner(FakeNotificationServer::service);
        QDBusConnection::sessionBus().interface()->serviceOwner(FakeNotificationServer::service);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_bus.start())
            QSKIP(qPrintable(_bus.whyNot()));
        // The program's session bus is the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus.address().toUtf8());
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void messageNotification_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("hidePreview");
        QTest::newRow("open") << false << false;
        QTest::newRow("open, previews hidden") << false << true;
        QTest::newRow("locked") << true << false;
        QTest::newRow("locked, previews hidden") << true << true;
    }

    void messageNotification()
    {
        QFETCH(bool, locked);
        QFETCH(bool, hidePreview);
        FakeNotificationServer server;
        QDBusConnection serverBus = _bus.connect(QStringLiteral("notifications-%1").arg(++_connections));
        QVERIFY(server.serveOn(serverBus));

        FlowHarness flow;
        const qint64 bob = flow.account(QStringLiteral("bob"), QStringLiteral("Bob"), kNotificationsPassword);
        const qint64 alice = flow.account(QStringLiteral("alice"), QStringLiteral("Алиса"), kNotificationsPassword);
        const qint64 chat = ts::privateChat(flow.server(), bob, alice);
        flow.prefs().setBool(PushService::hidePreviewKey, hidePreview);
        QVERIFY(flow.launch());
        QVERIFY(flow.signIn(QStringLiteral("bob"), kNotificationsPassword));
        QVERIFY(flow.waitFind(QStringLiteral("homePlace")));
        TavoSession &session = *flow.app()->session();
        QVERIFY(flow.waitFor([&] { return session.notifyPrefs().has_value() && session.chatOf(chat); }));
        if (locked) {
            waitTask(PinLock::instance().setPin(QStringLiteral("2580")));
            PinLock::instance().lockNow();
            QVERIFY(flow.waitFind(QStringLiteral("pinKeypadPage")));
        }

        const QString secret = QStringLiteral("secret: the door code is 4711");
        auto other = flow.otherClient(alice, QStringLiteral("alice"));
        QVERIFY(other);
        other->session->enqueueMessage(chat, secret);
        QVERIFY(flow.waitFor([&] { return server.shown.size() == 1; }));
        const uint id = server.next;
        // The program has the server's answer: the notification is its own from here on.
        auto *shell = dynamic_cast<DesktopShell *>(BackgroundBridge::shell());
        QVERIFY(shell);
        QVERIFY(flow.waitFor([&] { return shell->shownNotifications().contains(id); }));
        const FakeNotificationServer::Shown shown = server.shown.value(id);
        const bool hidden = locked || hidePreview;
        QCOMPARE(shown.summary, hidden ? QStringLiteral("Tavo") : QStringLiteral("Алиса"));
        QCOMPARE(shown.body, hidden ? QStringLiteral("Новое сообщение") : secret);
        QCOMPARE(shown.actions.contains(QStringLiteral("inline-reply")), !locked);
        QVERIFY(shown.actions.contains(QStringLiteral("default")));

        // A reply typed into the notification (one shown before the lock closed, say), then a click.
        server.emitSignal(QStringLiteral("NotificationReplied"), {id, QStringLiteral("ответ")});
        server.emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        settle(serverBus);
        if (locked) {
            QVERIFY(session.outbox().isEmpty());
            QCOMPARE(ts::sentTexts(flow.server()), QStringList{secret});
            QVERIFY(flow.find(QStringLiteral("pinKeypadPage")));
            for (const QChar digit : QStringLiteral("2580"))
                flow.key(static_cast<Qt::Key>(Qt::Key_0 + digit.digitValue()));
            flow.key(Qt::Key_Return);
            QVERIFY(flow.waitFor([&] { return !flow.find(QStringLiteral("pinLockScreen")); }));
        } else {
            QVERIFY(flow.waitFor([&] { return ts::sentTexts(flow.server()).contains(QStringLiteral("ответ")); }));
        }
        // The chat the click asked for, beneath the lock while it was closed.
        QCOMPARE(flow.shownChatId(), chat);
        QCOMPARE(ts::sentTexts(flow.server()).count(QStringLiteral("ответ")), locked ? 0 : 1);
    }

    void ringOfSomeoneBlockedElsewhere_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("blocked on the other device") << true;
        QTest::newRow("not blocked") << false;
    }

    void ringOfSomeoneBlockedElsewhere()
    {
        QFETCH(bool, blocked);
        FakeNotificationServer server;
        QDBusConnection serverBus = _bus.connect(QStringLiteral("notifications-%1").arg(++_connections));
        QVERIFY(server.serveOn(serverBus));

        FlowHarness flow;
        const qint64 bob = flow.account(QStringLiteral("bob"), QStringLiteral("Bob"), kNotificationsPassword);
        const qint64 alice = flow.account(QStringLiteral("alice"), QStringLiteral("Алиса"), kNotificationsPassword);
        // Someone else the block list's answer names: once this session has them blocked, the
        // answer is in.
        const qint64 cat = flow.account(QStringLiteral("cat"), QStringLiteral("Cat"), kNotificationsPassword);
        const qint64 chat = ts::privateChat(flow.server(), bob, alice);
        QVERIFY(flow.launch());
        QVERIFY(flow.signIn(QStringLiteral("bob"), kNotificationsPassword));
        QVERIFY(flow.waitFind(QStringLiteral("homePlace")));
        TavoSession &session = *flow.app()->session();
        QVERIFY(flow.waitFor([&] { return session.notifyPrefs().has_value() && session.chatOf(chat); }));
        auto other = flow.otherClient(alice, QStringLiteral("alice"));
        QVERIFY(other);
        QVERIFY(flow.waitFor([&] { return other->session->chatOf(chat).has_value(); }));
        const QList<ts::Peer *> window = ts::peersOf(flow.server(), bob);
        QCOMPARE(window.size(), 1);
        if (blocked) {
            // Bob's other device blocks her, and goes (it would refuse her ring itself).
            auto elsewhere = flow.otherClient(bob, QStringLiteral("bob"));
            QVERIFY(elsewhere);
            waitTask(elsewhere->session->block(QStringLiteral("alice")));
        }
        QVERIFY(!session.isBlocked(alice));
        // The calls tab, to see the history.
        QVERIFY(flow.click(QStringLiteral("tabCalls")));
        QQuickItem *calls = flow.waitFind(QStringLiteral("callsScreen"));
        QVERIFY(calls);

        // The window's look-up the ring starts is held until the test lets it go (another
        // client's, still connecting, is answered).
        std::optional<ts::Exchange> lookup;
        ts::holdBlockList(flow.server(), window.first(), lookup);
        auto &here = dynamic_cast<CallService &>(session.calls());
        auto &hers = dynamic_cast<CallService &>(other->session->calls());
        QList<CallPhase> seen;
        const auto watch = QObject::connect(&here, &CallService::changed, [&] { seen.append(here.phase()); });
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watch); });
        waitTask(hers.startCall(chat, v1::CALL_TYPE_AUDIO));
        const qint64 callId = *hers.callId();

        // The ring comes while the block list is still on its way: the page and the notification.
        QVERIFY(flow.waitFor([&] { return here.phase() == CallPhase::incoming; }));
        QVERIFY(flow.waitFor([&] { return lookup.has_value(); }));
        QObject *nav = flow.navigator();
        QVERIFY(flow.waitFor([&] {
            auto *top = nav->property("currentItem").value<QQuickItem *>();
            return top && top->objectName() == QLatin1String("callScreen");
        }));
        QVERIFY(flow.waitFor([&] { return server.shown.size() == 1; }));
        const uint id = server.next;
        QCOMPARE(server.shown.value(id).summary, QStringLiteral("Алиса"));
        QCOMPARE(server.shown.value(id).hints.value(QStringLiteral("category")).toString(), QStringLiteral("call.incoming"));

        ts::Envelope list;
        *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(flow.server().state(), cat);
        if (blocked)
            *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(flow.server().state(), alice);
        lookup->reply(list);
        QVERIFY(flow.waitFor([&] { return session.isBlocked(cat); }));
        if (!blocked) {
            // Still ringing once the answer is in; her hang-up ends it as any other.
            QCOMPARE(here.phase(), CallPhase::incoming);
            QVERIFY(flow.find(QStringLiteral("callScreen")));
            QVERIFY(server.closed.isEmpty());
            waitTask(hers.hangUp());
            QVERIFY(flow.waitFor([&] { return server.closed.contains(id); }));
            return;
        }

        // Ended here without anyone answering, and at her end as a declined call.
        QVERIFY(flow.waitFor([&] { return hers.phase() == CallPhase::ended; }));
        QVERIFY(flow.waitFor([&] { return here.phase() == CallPhase::idle && !here.callId(); }));
        QVERIFY(!seen.contains(CallPhase::ended));
        // No page and no notification left.
        QVERIFY(flow.waitFor([&] { return nav->property("depth").toInt() == 1 && !flow.find(QStringLiteral("callScreen")); }));
        QVERIFY(flow.waitFor([&] { return server.closed.contains(id); }));
        QCOMPARE(server.shown.size(), 1);
        // The server lists the call for bob; the history here, loaded again, does not show it.
        QVERIFY(QMetaObject::invokeMethod(calls->property("controller").value<QObject *>(), "reload"));
        QVERIFY(flow.waitFor([&] {
            const auto &history = session.callHistoryList();
            return history && history->size() == 1 && history->at(0).call_id() == callId;
        }));
        QVERIFY(flow.waitFind(QStringLiteral("callsEmpty")));
        QVERIFY(!flow.find(QStringLiteral("callRow_%1").arg(callId)));
        flow.shot(QStringLiteral("ring-blocked-elsewhere-ended"));
    }
};

TAVO_TEST_MAIN(TestFlowNotifications)
#include "tst_flow_notifications.moc"
