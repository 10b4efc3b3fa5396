// Message notifications of the program's real window (support/flow_harness.h) on a private session
// bus, shown by a notification server of the test's (support/fake_notification_server.h). A
// message from another account shows with its sender's name and text and an inline reply, which
// reaches the other side. While the PIN lock is closed it says only "Tavo" and "Новое сообщение"
// and offers no reply; a reply that comes anyway sends nothing, and a click opens the chat, which
// shows once the lock opens. With previews hidden (the stored choice) the text stays out and the
// reply stays in.

#include "app/launch.h"
#include "native/desktop_shell.h"
#include "push/push_service.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/fake_notification_server.h"
#include "support/flow_harness.h"
#include "support/private_bus.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnectionInterface>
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
};

TAVO_TEST_MAIN(TestFlowNotifications)
#include "tst_flow_notifications.moc"
