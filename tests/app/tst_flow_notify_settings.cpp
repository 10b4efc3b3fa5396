// The notification settings in the program's real window against the stateful test server: two
// in-app switches moved back to back both reach the server and the session; offline a switch
// keeps its value and the snack bar says why; an exception added, edited and removed in a
// category, with the server's rules following.

#include "app/launch.h"
#include "contracts/notification.pb.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;

// Clicks through the notification screens by object name, then compares the item's property, the
// session's preferences and the server's stored state. Each test gets a new harness from init, so
// a switch or rule left by one test does not reach the next. A test starts with openNotifications,
// which signs in as bob and leaves the settings on screen; the other helpers need the program it
// drives to be running.
class TestFlowNotifySettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    // The key into the server's per-account preferences and rules.
    qint64 bob = 0;
    qint64 ann = 0;
    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    TavoSession *session() const { return flow->app()->session(); }
    bool openNotifications()
    {
        if (!(flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"))
              && flow->click(QStringLiteral("tabSettings")) && flow->waitFind(QStringLiteral("settingsNotifications"))))
            return false;
        if (!flow->click(QStringLiteral("settingsNotifications")) || !flow->waitFind(QStringLiteral("settingsNotificationsScreen")))
            return false;
        // Finding the screen is not enough: callers read and click its switches at once, so the
        // first has to be visible.
        return flow->waitFor([this] {
            QQuickItem *sound = flow->find(QStringLiteral("inappSound"));
            return sound && sound->isVisible();
        });
    }
    // A missing item reads as false, the same as a switch that is off.
    bool checked(const QString &objectName) const
    {
        QQuickItem *item = flow->find(objectName);
        return item && item->property("checked").toBool();
    }
    // Clicks an item once a sheet has slid it fully into the window.
    bool clickShown(const QString &objectName)
    {
        QQuickItem *item = flow->waitFind(objectName);
        // The bottom edge is taken in scene coordinates: an item 50 high with its top at 780 in a
        // window of 800 ends at 830, so the wait goes on until the top is at 750 or less.
        if (!item || !flow->waitFor([item] {
                const QPointF bottom = item->mapToScene(QPointF(0, item->height()));
                return item->window() && bottom.y() <= item->window()->height() && item->isVisible();
            }))
            return false;
        return flow->waitIdle() && flow->click(objectName);
    }
    const v1::NotificationPrefs &serverPrefs() { return flow->server().state().extra.notificationPrefs[bob]; }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
        QVERIFY(flow->launch());
    }
    // Qt Test runs this after a failed test too, so no harness outlives its test.
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void twoSwitchesBackToBackBothStick()
    {
        QVERIFY(openNotifications());
        // The starting values are read, not assumed, so the test holds whichever way the switches
        // begin.
        const bool sound = checked(QStringLiteral("inappSound"));
        const bool vibration = checked(QStringLiteral("inappVibration"));
        // The second click comes before the first change is answered.
        QVERIFY(flow->click(QStringLiteral("inappSound")));
        QVERIFY(flow->click(QStringLiteral("inappVibration")));
        // Both changes must hold at the same moment: if the second were saved over old
        // preferences, the first would flip back and this would time out.
        QVERIFY(flow->waitFor([&] {
            return session()->notifyPrefs()->inapp_sound() != sound
                && session()->notifyPrefs()->inapp_vibration() != vibration;
        }));
        QCOMPARE(serverPrefs().inapp_sound(), !sound);
        QCOMPARE(serverPrefs().inapp_vibration(), !vibration);
        // The items may follow the session a little later, hence the retries.
        QTRY_COMPARE(checked(QStringLiteral("inappSound")), !sound);
        QTRY_COMPARE(checked(QStringLiteral("inappVibration")), !vibration);
    }

    void offlineKeepsTheOldValue()
    {
        QVERIFY(openNotifications());
        const bool sound = checked(QStringLiteral("inappSound"));
        // Set before the connections are closed, or the program could reconnect in between and the
        // click would go through.
        flow->server().ws().refuseUpgradeStatus = 503;
        for (ts::Peer *peer : flow->server().peers())
            peer->closeWith(1001);
        // The click must not go out on the connection that is closing.
        QVERIFY(flow->waitFor([this] { return session()->state() != SessionState::online; }));
        QVERIFY(flow->click(QStringLiteral("inappSound")));
        QVERIFY(flow->waitFor([this] {
            QQuickItem *snack = flow->find(QStringLiteral("snackBar"));
            return snack && snack->property("message").toString()
                == QStringLiteral("Сервис временно недоступен, попробуйте позже");
        }));
        // Read only after the message shows, when the failed change has been dealt with; earlier,
        // an unchanged value would prove nothing.
        QCOMPARE(checked(QStringLiteral("inappSound")), sound);
        QCOMPARE(session()->notifyPrefs()->inapp_sound(), sound);
    }

    void exceptionAddedEditedRemoved()
    {
        QVERIFY(openNotifications());
        // A private chat with Ann for the picker.
        QVERIFY(flow->waitFor([this] { return session()->state() == SessionState::online; }));
        // Zero means no answer yet. The id names the items below: chat 7 gives pick_7 and
        // exception_7.
        qint64 annChat = 0;
        session()->openChatByUsername(QStringLiteral("ann")).then([&annChat](qint64 id) { annChat = id; });
        QVERIFY(flow->waitFor([&] { return annChat != 0; }));

        QVERIFY(flow->click(QStringLiteral("category0")));
        QVERIFY(flow->waitFind(QStringLiteral("notifyCategoryScreen")));
        QVERIFY(flow->waitFind(QStringLiteral("addException")));
        QVERIFY(flow->click(QStringLiteral("addException")));
        const QString pick = QStringLiteral("pick_%1").arg(annChat);
        QVERIFY(clickShown(pick));
        QVERIFY(clickShown(QStringLiteral("draftNoSound")));
        QVERIFY(clickShown(QStringLiteral("ruleSave")));
        const QString tile = QStringLiteral("exception_%1").arg(annChat);
        QVERIFY(flow->waitFind(tile));
        QCOMPARE(flow->find(tile)->property("subtitle").toString(), QStringLiteral("без звука"));
        QVERIFY(!flow->server().state().extra.chatNotifyRules[bob].at(annChat).sound());

        // Edit: fully off, which saves sound, vibration and text on.
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(tile));
        QVERIFY(clickShown(QStringLiteral("draftMuted")));
        QVERIFY(clickShown(QStringLiteral("ruleSave")));
        // The tile is already there from the first save, so the wait is for its new subtitle.
        QVERIFY(flow->waitFor([&] {
            QQuickItem *item = flow->find(tile);
            return item && item->property("subtitle").toString() == QStringLiteral("полностью отключить");
        }));
        // Refers into the server's own rules; not to be read once the exception is removed below.
        const v1::ChatNotifyRule &rule = flow->server().state().extra.chatNotifyRules[bob].at(annChat);
        // The first save left sound off, so sound being on here shows that muting replaced the old
        // choice.
        QVERIFY(rule.muted() && rule.sound() && rule.vibration() && rule.show_text() && !rule.hide_text());

        // Remove: at once, without asking.
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("removeException")));
        QVERIFY(flow->waitFor([&] { return !flow->find(tile); }));
        QVERIFY(flow->server().state().extra.chatNotifyRules[bob].count(annChat) == 0);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
TAVO_TEST_MAIN(TestFlowNotifySettings)
#include "tst_flow_notify_settings.moc"
