// The links the desktop shell is handed (the command line, a later start of the program): each
// kind reaches its own slot when a screen holds it, or waits as that kind's pending link, given out
// once; anything that is not an invite, profile or QR sign-in link reaches no slot and waits
// nowhere. While links are held (the window is locked) none reaches a slot or is given out; once
// released, each kind's newest goes to its slot once. A screen's link queue handles one link at a
// time and keeps only the newest waiting. Run without a session bus, which links do not need; the
// notification calls then take the bridge's defaults.

#include "native/desktop_shell.h"
#include "native/link_queue.h"

#include "support/test_main.h"
#include "support/wait_task.h"

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace tavo;

namespace {

struct Seen {
    QStringList invites, profiles, logins;
    QList<qint64> chats;
    int calls = 0;
    int replies = 0;

    bool nothing() const
    {
        return invites.isEmpty() && profiles.isEmpty() && logins.isEmpty() && chats.isEmpty() && calls == 0
            && replies == 0;
    }
};

// The three pending links, each taken through the bridge as a screen takes it.
struct Pending {
    std::optional<QString> invite, profile, login;
};

// A link's handling: noted as started, ended when `done` is renamed.
QCoro::Task<void> handleUntil(QObject *done, QStringList *started, int *ended, QString link)
{
    started->append(link);
    co_await qCoro(done, &QObject::objectNameChanged);
    ++*ended;
}

Pending takeAll()
{
    Pending p;
    p.invite = waitTask(BackgroundBridge::takePendingInvite());
    p.profile = waitTask(BackgroundBridge::takePendingProfileUsername());
    p.login = waitTask(BackgroundBridge::takePendingLoginToken());
    return p;
}

} // namespace

class TestDesktopLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopShell> _shell;
    Seen _seen;

    void fillAllSlots()
    {
        BackgroundBridge::onInviteLink = [this](QString t) { _seen.invites.append(t); };
        BackgroundBridge::onProfileLink = [this](QString u) { _seen.profiles.append(u); };
        BackgroundBridge::onLoginLink = [this](QString t) { _seen.logins.append(t); };
        BackgroundBridge::onOpenChat = [this](qint64 id) { _seen.chats.append(id); };
        BackgroundBridge::onCallAction = [this](qint64, QString) { ++_seen.calls; };
        BackgroundBridge::onReplyAction = [this](qint64, QString) { ++_seen.replies; };
    }

private Q_SLOTS:
    void init()
    {
        BackgroundBridge::resetForTests();
        _seen = {};
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        _shell = std::make_unique<DesktopShell>(none);
        BackgroundBridge::setShell(_shell.get());
        BackgroundBridge::wire();
    }

    void cleanup()
    {
        _shell.reset();
        BackgroundBridge::resetForTests();
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    void eachKind_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("payload");
        QTest::newRow("invite") << "tavo://join/Tok-1" << "invite" << "Tok-1";
        QTest::newRow("invite on the web") << "https://tavo.example/join/Tok-1" << "invite" << "Tok-1";
        QTest::newRow("profile") << "tavo://u/anna_k" << "profile" << "anna_k";
        QTest::newRow("profile on the web") << "https://www.tavo.example/u/anna_k" << "profile" << "anna_k";
        QTest::newRow("QR sign-in") << "https://tavo.example/login/q-1.2~3" << "login" << "q-1.2~3";
        QTest::newRow("upper-case scheme") << "TAVO://JOIN/Tok" << "invite" << "Tok";
    }

    // With the screen there, the link goes straight to it and nothing is left pending.
    void eachKind()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        QFETCH(QString, payload);
        fillAllSlots();
        QVERIFY(_shell->openLink(link));
        QCOMPARE(_seen.invites, kind == "invite" ? QStringList{payload} : QStringList{});
        QCOMPARE(_seen.profiles, kind == "profile" ? QStringList{payload} : QStringList{});
        QCOMPARE(_seen.logins, kind == "login" ? QStringList{payload} : QStringList{});
        QVERIFY(_seen.chats.isEmpty() && _seen.calls == 0 && _seen.replies == 0);
        const Pending left = takeAll();
        QVERIFY(!left.invite && !left.profile && !left.login);
    }

    // Without the screen the link waits for it, and the screen gets it once.
    void pendingIsTakenOnce_data() { eachKind_data(); }
    void pendingIsTakenOnce()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        QFETCH(QString, payload);
        QVERIFY(_shell->openLink(link));
        // A screen that comes later takes the link; filling its slot alone delivers nothing.
        fillAllSlots();
        QVERIFY(_seen.nothing());
        const Pending first = takeAll();
        QCOMPARE(first.invite, kind == "invite" ? std::optional<QString>(payload) : std::nullopt);
        QCOMPARE(first.profile, kind == "profile" ? std::optional<QString>(payload) : std::nullopt);
        QCOMPARE(first.login, kind == "login" ? std::optional<QString>(payload) : std::nullopt);
        const Pending again = takeAll();
        QVERIFY(!again.invite && !again.profile && !again.login);
        QVERIFY(_seen.nothing());
    }

    // One pending link per kind: the newest; kinds do not replace each other.
    void newerReplacesOlderOfItsKind()
    {
        QVERIFY(_shell->openLink(QStringLiteral("tavo://join/old")));
        QVERIFY(_shell->openLink(QStringLiteral("tavo://u/anna")));
        QVERIFY(_shell->openLink(QStringLiteral("https://tavo.example/join/new")));
        const Pending p = takeAll();
        QCOMPARE(p.invite, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(p.profile, std::optional<QString>(QStringLiteral("anna")));
        QCOMPARE(p.login, std::nullopt);
    }

    // Before the channel is wired the slots cannot be called: the link waits instead of being
    // lost.
    void waitsUntilWired()
    {
        BackgroundBridge::resetForTests();
        BackgroundBridge::setShell(_shell.get());
        fillAllSlots();
        QVERIFY(_shell->openLink(QStringLiteral("tavo://join/early")));
        QVERIFY(_seen.nothing());
        QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::optional<QString>(QStringLiteral("early")));
    }

    void dropped_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << "";
        QTest::newRow("an option") << "--quick-reply-bg";
        QTest::newRow("plain http") << "http://tavo.example/join/tok";
        QTest::newRow("file") << "file:///home/me/.ssh/id_ed25519";
        QTest::newRow("other host") << "https://evil.example/join/tok";
        QTest::newRow("extra path") << "tavo://join/tok/more";
        QTest::newRow("query junk") << "tavo://join/tok?x=1";
        QTest::newRow("too-short username") << "tavo://u/ab";
        QTest::newRow("not a kind we take") << "tavo://set/abc";
        QTest::newRow("chat of a notification") << "tavo://openChat/5";
        QTest::newRow("QR sign-in in the app scheme") << "tavo://login/tok";
        QTest::newRow("trailing space") << "tavo://join/tok ";
    }

    // Whatever else is handed over reaches no slot, not even the notification ones, and waits
    // nowhere.
    void dropped()
    {
        QFETCH(QString, link);
        fillAllSlots();
        QVERIFY(!_shell->openLink(link));
        QVERIFY(_seen.nothing());
        BackgroundBridge::onInviteLink = nullptr;
        BackgroundBridge::onProfileLink = nullptr;
        BackgroundBridge::onLoginLink = nullptr;
        QVERIFY(!_shell->openLink(link));
        const Pending left = takeAll();
        QVERIFY(!left.invite && !left.profile && !left.login);
    }

    void heldUntilReleased_data()
    {
        QTest::addColumn<bool>("slotsFilled");
        QTest::newRow("screens there") << true;
        QTest::newRow("no screen yet") << false;
    }

    // Held, a flood of each kind reaches no slot and nothing is given out. Released: with the
    // screens there each kind's newest goes to its slot once, on the next turn of the event loop;
    // without them each waits, given out once.
    void heldUntilReleased()
    {
        QFETCH(bool, slotsFilled);
        fillAllSlots();
        _shell->setLinksHeld(true);
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(_shell->openLink(QStringLiteral("tavo://join/inv%1").arg(i)));
            QVERIFY(_shell->openLink(QStringLiteral("tavo://u/user%1").arg(i)));
            QVERIFY(_shell->openLink(QStringLiteral("https://tavo.example/login/tok%1").arg(i)));
        }
        QVERIFY(_seen.nothing());
        const Pending whileHeld = takeAll();
        QVERIFY(!whileHeld.invite && !whileHeld.profile && !whileHeld.login);
        if (!slotsFilled) {
            BackgroundBridge::onInviteLink = nullptr;
            BackgroundBridge::onProfileLink = nullptr;
            BackgroundBridge::onLoginLink = nullptr;
        }

        _shell->setLinksHeld(false);
        QVERIFY(_seen.nothing());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        const Pending left = takeAll();
        if (slotsFilled) {
            QCOMPARE(_seen.invites, QStringList{QStringLiteral("inv999")});
            QCOMPARE(_seen.profiles, QStringList{QStringLiteral("user999")});
            QCOMPARE(_seen.logins, QStringList{QStringLiteral("tok999")});
            QVERIFY(!left.invite && !left.profile && !left.login);
        } else {
            QVERIFY(_seen.nothing());
            QCOMPARE(left.invite, std::optional<QString>(QStringLiteral("inv999")));
            QCOMPARE(left.profile, std::optional<QString>(QStringLiteral("user999")));
            QCOMPARE(left.login, std::optional<QString>(QStringLiteral("tok999")));
        }
        // Released again, nothing is delivered twice.
        _shell->setLinksHeld(true);
        _shell->setLinksHeld(false);
        QTest::qWait(0);
        QCOMPARE(_seen.invites.size(), slotsFilled ? 1 : 0);
    }

    // Held and released again before the event loop turned: nothing is delivered meanwhile.
    void heldAgainBeforeDelivery()
    {
        fillAllSlots();
        _shell->setLinksHeld(true);
        QVERIFY(_shell->openLink(QStringLiteral("tavo://join/x")));
        _shell->setLinksHeld(false);
        _shell->setLinksHeld(true);
        QTest::qWait(0);
        QVERIFY(_seen.nothing());
        _shell->setLinksHeld(false);
        QTRY_COMPARE(_seen.invites, QStringList{QStringLiteral("x")});
    }

    // One link handled at a time: what comes meanwhile waits, the newest only, and goes next.
    void queueHandlesOneAtATime()
    {
        QStringList started;
        QObject done;
        int ended = 0;
        LinkQueue queue([&](const QString &link) { return handleUntil(&done, &started, &ended, link); });
        queue.offer(QStringLiteral("a"));
        QCOMPARE(started, QStringList{QStringLiteral("a")});
        QVERIFY(queue.busy());
        for (int i = 0; i < 1000; ++i)
            queue.offer(QStringLiteral("b%1").arg(i));
        QCOMPARE(started.size(), 1);
        QCOMPARE(queue.waiting(), std::optional<QString>(QStringLiteral("b999")));

        // (A signal awaited resumes from the event loop.)
        done.setObjectName(QStringLiteral("1"));
        QTRY_COMPARE(started, (QStringList{QStringLiteral("a"), QStringLiteral("b999")}));
        QCOMPARE(ended, 1);
        QVERIFY(!queue.waiting());
        done.setObjectName(QStringLiteral("2"));
        QTRY_VERIFY(!queue.busy());
        queue.offer(QStringLiteral("c"));
        QCOMPARE(started.size(), 3);
        done.setObjectName(QStringLiteral("3"));
        QTRY_VERIFY(!queue.busy());
        QCOMPARE(ended, 3);
    }

    // A queue that goes while a link is handled: the handling's end touches nothing of it.
    void queueGoneWhileHandling()
    {
        QStringList started;
        QObject done;
        int ended = 0;
        auto queue = std::make_unique<LinkQueue>(
            [&](const QString &link) { return handleUntil(&done, &started, &ended, link); });
        queue->offer(QStringLiteral("a"));
        queue->offer(QStringLiteral("b"));
        queue.reset();
        done.setObjectName(QStringLiteral("1"));
        QTRY_COMPARE(ended, 1);
        QTest::qWait(10);
        QCOMPARE(started, QStringList{QStringLiteral("a")});
    }

    // Links need no bus; the notification calls without one take the bridge's defaults.
    void withoutBusNotificationsTakeDefaults()
    {
        waitTask(BackgroundBridge::notifyMessage(5, QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("B")));
        waitTask(BackgroundBridge::notifyReplyDone(5));
        QVERIFY(_shell->shownNotifications().isEmpty());
        QCOMPARE(waitTask(BackgroundBridge::setScreenShare(true)), true);
        QCOMPARE(waitTask(BackgroundBridge::openAppSettings()), false);
        QCOMPARE(waitTask(BackgroundBridge::takePendingInvite()), std::nullopt);
    }
};

TAVO_TEST_GUILESS_MAIN(TestDesktopLinks)
#include "tst_desktop_links.moc"
