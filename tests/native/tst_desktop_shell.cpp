// The desktop layer against a fake notification server on a private bus started by the test:
// what a notification shows (nothing of the message while the PIN lock is closed or previews are
// hidden; escaped while the server's capabilities are not known), what a click and an inline
// reply deliver, and that signals from any other program on the bus, or about notifications this
// process did not create, change nothing.

#include "native/desktop_shell.h"

#include "support/fake_notification_server.h"
#include "support/pin_lock_state.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace tavo;

// Drives the desktop shell through the static BackgroundBridge while a fake notification server on
// a private bus records what arrives. Three connections play the shell, the server and an
// unrelated program, so a test picks a signal's origin by the connection it sends on. Results come
// back through callbacks into _opened, _replies and _raised, and are polled because D-Bus delivery
// is asynchronous. The bus daemon lives for the whole run, while connections, server and shell are
// rebuilt around every test function and data row. Without a daemon the bus tests skip themselves
// and only the pure text checks run.
class TestDesktopShell : public QObject {
    Q_OBJECT

private:
    QProcess _daemon;
    // Stays empty when dbus-daemon is not installed, does not start or prints nothing; busReady()
    // takes that as having no bus.
    QString _address;
    // The bus daemon stamps every message with the unique name of the connection it came from, so
    // separate connections are what makes the sender of a signal distinguishable within one
    // process.
    std::unique_ptr<QDBusConnection> _shellBus, _serverBus, _otherBus;
    std::unique_ptr<FakeNotificationServer> _server;
    std::unique_ptr<DesktopShell> _shell;
    QList<qint64> _opened;
    QList<QPair<qint64, QString>> _replies;
    // Counts calls of the shell's raiseWindow hook, so a test can tell one raise from two as well
    // as from none.
    int _raised = 0;

    bool busReady() const { return !_address.isEmpty(); }

    void emitFrom(QDBusConnection &bus, const QString &name, const QVariantList &args)
    {
        // createSignal takes path, interface and member; the service constant fills the interface
        // place because the notification service and its interface share one name.
        QDBusMessage signal = QDBusMessage::createSignal(DesktopShell::path, DesktopShell::service, name);
        signal.setArguments(args);
        bus.send(signal);
    }
    // The same signal sent straight to the shell's connection.
    void emitTargeted(QDBusConnection &bus, const QString &name, const QVariantList &args)
    {
        // Addressed to the shell's unique name, the signal is routed to it even if no match rule
        // of the shell asks for it. Subscribing to one sender only therefore does not keep such a
        // signal out.
        QDBusMessage signal = QDBusMessage::createTargetedSignal(_shellBus->baseService(), DesktopShell::path,
                                                                 DesktopShell::service, name);
        signal.setArguments(args);
        bus.send(signal);
    }
    // Sends a message through the bridge and returns the id the fake server gave it, or 0 if the
    // number of shown notifications did not grow by exactly one. The id is read from the server's
    // latest one, so it must be taken before another notification is sent.
    uint notify(qint64 chatId, const QString &title, const QString &sender, const QString &body)
    {
        const int before = _server->shown.size();
        waitTask(BackgroundBridge::notifyMessage(chatId, title, sender, body));
        if (_server->shown.size() != before + 1)
            return 0;
        return _server->next;
    }
    // Lets the bus deliver what was sent.
    void settle()
    {
        // A round trip through the bus daemon orders after the signals sent before it.
        _serverBus->interface()->serviceOwner(DesktopShell::service);
        // Order is kept per connection only, so each sender makes its own round trip. The shell's
        // comes last: by then the daemon has routed the senders' signals, and they reach the
        // shell's connection ahead of this reply.
        _otherBus->interface()->serviceOwner(DesktopShell::service);
        _shellBus->interface()->serviceOwner(DesktopShell::service);
        // The calls above block without running the event loop; the queued signals reach their
        // slots only while it runs here.
        QTest::qWait(50);
    }

private Q_SLOTS:
    // Failures here return quietly instead of failing the run: the address stays empty and the
    // tests that need a bus skip.
    void initTestCase()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty())
            return;
        // With --nofork the daemon stays our direct child, so terminate() reaches it;
        // --print-address=1 makes it write its address to standard output, where it is read below.
        _daemon.start(exe, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(3000))
            return;
        // Waits for a whole line, at most 30 times 100 ms, so about 3 s; half an address is not
        // accepted as ready.
        for (int i = 0; i < 30 && !_daemon.canReadLine(); ++i)
            _daemon.waitForReadyRead(100);
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }

    void cleanupTestCase()
    {
        _shell.reset();
        for (const char *name : {"shell", "server", "other"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            // Gives the daemon up to 2 s to exit by itself before the QProcess is destroyed, which
            // would kill a process still running.
            _daemon.waitForFinished(2000);
        }
    }

    void init()
    {
        // The bridge is static and outlives a test, so it is reset before this test's shell and
        // callbacks are put in.
        BackgroundBridge::resetForTests();
        _opened.clear();
        _replies.clear();
        _raised = 0;
        // No failure here, since body() and actions() need no bus and must still run.
        if (!busReady())
            return;
        // Qt keeps connections in a process-wide table by name, and asking for a name already in
        // it returns the old connection. These calls give new ones only because cleanup() removed
        // the three names.
        _shellBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_address, QStringLiteral("shell")));
        _serverBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_address, QStringLiteral("server")));
        _otherBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_address, QStringLiteral("other")));
        QVERIFY(_shellBus->isConnected() && _serverBus->isConnected() && _otherBus->isConnected());
        _server = std::make_unique<FakeNotificationServer>();
        QVERIFY(_server->serveOn(*_serverBus));

        _shell = std::make_unique<DesktopShell>(*_shellBus);
        // Replaces raising a real window with a counter.
        _shell->raiseWindow = [this] { ++_raised; };
        BackgroundBridge::setShell(_shell.get());
        BackgroundBridge::wire();
        BackgroundBridge::onOpenChat = [this](qint64 id) { _opened.append(id); };
        BackgroundBridge::onReplyAction = [this](qint64 id, QString t) { _replies.append(qMakePair(id, t)); };
    }

    void cleanup()
    {
        // The shell is destroyed first, while its connection and the server still exist; the
        // bridge, which was given a raw pointer to it, is reset right after.
        _shell.reset();
        BackgroundBridge::resetForTests();
        _server.reset();
        _shellBus.reset();
        _serverBus.reset();
        _otherBus.reset();
        // A QDBusConnection object is only a handle, so destroying it does not close the
        // connection. Removing the name from Qt's table does, and the next init() then starts with
        // fresh connections and no name still owned.
        for (const char *name : {"shell", "server", "other"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }

    // Pure parts, no bus needed.
    void body_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("expected");
        // An equal title and sender mean a one-to-one chat, so the name is not repeated in the
        // body. In the next row they differ and the body becomes "Анна: привет".
        QTest::newRow("private chat") << "Анна" << "Анна" << "привет" << true << "привет";
        QTest::newRow("group") << "Команда" << "Анна" << "привет" << true << "Анна: привет";
        QTest::newRow("no sender") << "Канал" << "" << "пост" << true << "пост";
        // The sender is escaped as well as the text, since both end up in the body. All five
        // characters are covered: angle brackets, ampersand, double and single quote.
        QTest::newRow("markup escaped") << "G" << "<b>Eve</b>" << "<a href=\"x\">hi</a> & 'q'" << true
                                        << "&lt;b&gt;Eve&lt;/b&gt;: &lt;a href=&quot;x&quot;&gt;hi&lt;/a&gt; &amp; &#39;q&#39;";
        QTest::newRow("plain server") << "G" << "<b>Eve</b>" << "a & b" << false << "<b>Eve</b>: a & b";
    }
    void body()
    {
        QFETCH(QString, title);
        QFETCH(QString, sender);
        QFETCH(QString, body);
        QFETCH(bool, markup);
        QFETCH(QString, expected);
        QCOMPARE(notificationBody(title, sender, body, markup), expected);
    }

    // The list is flat, key then label, so two entries make one action and four make two. The key
    // "default" stands for a click on the notification itself.
    void actions()
    {
        QCOMPARE(notificationActions(false), (QStringList{"default", "Открыть"}));
        QCOMPARE(notificationActions(true), (QStringList{"default", "Открыть", "inline-reply", "Ответить"}));
    }

    // While the lock is closed, and whenever previews are hidden, a notification says only
    // "Tavo" and "Новое сообщение"; a closed lock also offers no reply. The click still opens the
    // chat. Opening the lock shows the next one in full again.
    void lockedOrHidden_data()
    {
        QTest::addColumn<QString>("lock"); // support/pin_lock_state.h
        QTest::addColumn<bool>("hidePreview");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("reply");
        QTest::newRow("no lock") << "none" << false << false << true;
        // Hiding previews takes away the text but not the reply; only a closed lock removes that.
        QTest::newRow("no lock, previews hidden") << "none" << true << true << true;
        QTest::newRow("open") << "open" << false << false << true;
        QTest::newRow("open, previews hidden") << "open" << true << true << true;
        QTest::newRow("closed") << "closed" << false << true << false;
        QTest::newRow("closed, previews hidden") << "closed" << true << true << false;
        // A lock whose state has not been read yet counts as closed, so nothing leaks in the time
        // before it is known.
        QTest::newRow("not read yet: closed") << "unread" << false << true << false;
    }
    void lockedOrHidden()
    {
        if (!busReady())
            QSKIP("no private bus");
        QFETCH(QString, lock);
        QFETCH(bool, hidePreview);
        QFETCH(bool, hidden);
        QFETCH(bool, reply);
        PinLockState state(lock);
        PinLock &pin = state.lock;
        // Checks the starting point itself, so a wrong lock state fails here and not as a puzzling
        // text mismatch below.
        QCOMPARE(pin.locked(), lock == QLatin1String("closed") || lock == QLatin1String("unread"));
        // The shell keeps a plain pointer to a lock living on this function's stack, which is why
        // it is set back to null at the end.
        _shell->setPinLock(&pin);
        // As the settings page tells the shell.
        waitTask(BackgroundBridge::setHidePreview(hidePreview));

        const QString secret = QStringLiteral("secret: the door code is 4711");
        const uint id = notify(12, QStringLiteral("Команда"), QStringLiteral("Анна"), secret);
        QVERIFY(id != 0);
        const FakeNotificationServer::Shown shown = _server->shown.value(id);
        QCOMPARE(shown.summary, hidden ? QStringLiteral("Tavo") : QStringLiteral("Команда"));
        QCOMPARE(shown.body, hidden ? QStringLiteral("Новое сообщение") : QStringLiteral("Анна: ") + secret);
        QCOMPARE(shown.actions, notificationActions(reply));
        // The placeholder hint goes along exactly when a reply is offered.
        QCOMPARE(shown.hints.contains(QStringLiteral("x-kde-reply-placeholder-text")), reply);

        emitFrom(*_serverBus, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        // The signal carries the notification's id, yet 12 must come out: the shell maps the id
        // back to the chat it was shown for.
        QTRY_COMPARE(_opened, QList<qint64>{12});
        QCOMPARE(_raised, 1);

        // Only the closed and unread rows go on. With previews hidden the second notification
        // still reads "Новое сообщение" but now offers a reply, which shows that the two
        // conditions are independent.
        if (pin.locked()) {
            state.open();
            QVERIFY(!pin.locked());
            const uint next = notify(12, QStringLiteral("Команда"), QStringLiteral("Анна"), secret);
            QCOMPARE(_server->shown.value(next).body,
                     hidePreview ? QStringLiteral("Новое сообщение") : QStringLiteral("Анна: ") + secret);
            QCOMPARE(_server->shown.value(next).actions, notificationActions(true));
        }
        _shell->setPinLock(nullptr);
    }

    // A capability query that fails is not kept: the next notification asks again. Until an
    // answer comes the body is escaped (the server may read markup) and no reply is offered.
    void capabilitiesAskedUntilKnown_data()
    {
        // How many capability queries the fake server refuses before it answers one.
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("markupServer");
        QTest::newRow("one failure, markup server") << 1 << true;
        QTest::newRow("one failure, plain server") << 1 << false;
        QTest::newRow("two failures, markup server") << 2 << true;
        QTest::newRow("answered at once, plain server") << 0 << false;
    }
    void capabilitiesAskedUntilKnown()
    {
        if (!busReady())
            QSKIP("no private bus");
        QFETCH(int, failures);
        QFETCH(bool, markupServer);
        _server->failCaps = failures;
        // The list has no "body-markup", which makes this a server that shows the body as plain
        // text.
        if (!markupServer)
            _server->caps = QStringList{QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("inline-reply")};
        const QString hostile = QStringLiteral("<a href=\"https://evil.example/\">bank</a><img src=\"file:///etc/passwd\">");
        const QString plain = QStringLiteral("Eve: ") + hostile;
        // Runs one notification past the first answered query, to see that the answer is kept.
        // With one failure the query count after each notification is 1, 2, 2: refused, answered,
        // not asked again.
        for (int i = 0; i <= failures + 1; ++i) {
            const uint id = notify(3, QStringLiteral("G"), QStringLiteral("Eve"), hostile);
            QVERIFY(id != 0);
            const bool known = i >= failures;
            QCOMPARE(_server->capsAsked, std::min(i, failures) + 1);
            // Raw text goes out only once the server is known to be plain. While the answer is
            // missing, a plain server gets the escaped form too.
            QCOMPARE(_server->shown.value(id).body,
                     known && !markupServer ? plain : escapeNotificationMarkup(plain));
            QCOMPARE(_server->shown.value(id).actions, notificationActions(known));
        }
    }

    // Another server takes the name: it is asked for its own capabilities.
    void newServerAskedAfresh()
    {
        if (!busReady())
            QSKIP("no private bus");
        // The first server is a plain one on purpose: if its answer were carried over to the next
        // server, the markup would go out unescaped and the last check would fail.
        _server->caps = QStringList{QStringLiteral("body"), QStringLiteral("actions")};
        const QString hostile = QStringLiteral("<b>x</b>");
        QVERIFY(notify(3, QStringLiteral("A"), QString(), hostile) != 0);
        QCOMPARE(_server->shown.value(_server->next).body, hostile);

        // The name must be given up before the other connection can own it.
        _server->stop();
        FakeNotificationServer markup;
        QVERIFY(markup.serveOn(*_otherBus));
        settle();
        // Sent directly and not with notify(), which counts on _server, and that one is stopped
        // now.
        waitTask(BackgroundBridge::notifyMessage(3, QStringLiteral("A"), QString(), hostile));
        QCOMPARE(markup.capsAsked, 1);
        QCOMPARE(markup.shown.value(markup.next).body, escapeNotificationMarkup(hostile));
    }

    void showsNotification()
    {
        if (!busReady())
            QSKIP("no private bus");
        const uint id = notify(12, QStringLiteral("<i>Группа</i>"), QStringLiteral("Ann & Bob"),
                               QStringLiteral("<img src=x>"));
        QVERIFY(id != 0);
        const auto shown = _server->shown.value(id);
        // The summary keeps its angle brackets: the notification protocol allows markup in the
        // body only, so escaping here would show the entities to the user.
        QCOMPARE(shown.summary, QStringLiteral("<i>Группа</i>"));
        QCOMPARE(shown.body, QStringLiteral("Ann &amp; Bob: &lt;img src=x&gt;"));
        QCOMPARE(shown.actions, notificationActions(true));
        QCOMPARE(shown.hints.value("category").toString(), QStringLiteral("im.received"));
        // An audible message leaves the hint out altogether instead of sending it as false; the
        // silent one below, with true as last argument, sets it.
        QVERIFY(!shown.hints.contains("suppress-sound"));
        // This map from notification id to chat is what later turns a click or a reply into a
        // chat.
        QCOMPARE(_shell->shownNotifications().value(id), qint64(12));

        waitTask(BackgroundBridge::notifyMessage(3, "t", "s", "b", true));
        QCOMPARE(_server->shown.value(_server->next).hints.value("suppress-sound").toBool(), true);
    }

    void noInlineReplyWithoutCapability()
    {
        if (!busReady())
            QSKIP("no private bus");
        // Neither inline replies nor markup are announced, so one notification shows both effects.
        _server->caps = QStringList{QStringLiteral("body"), QStringLiteral("actions")};
        const uint id = notify(5, "A", "A", "<b>x</b>");
        QVERIFY(id != 0);
        QCOMPARE(_server->shown.value(id).actions, notificationActions(false));
        // The server shows plain text: nothing to escape.
        QCOMPARE(_server->shown.value(id).body, QStringLiteral("<b>x</b>"));
    }

    void clickOpensChat()
    {
        if (!busReady())
            QSKIP("no private bus");
        const uint id = notify(12, "Анна", "Анна", "привет");
        emitFrom(*_serverBus, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        QTRY_COMPARE(_opened, QList<qint64>{12});
        QCOMPARE(_raised, 1);
    }

    void inlineReplyDelivered()
    {
        if (!busReady())
            QSKIP("no private bus");
        const uint id = notify(7, "Анна", "Анна", "привет");
        emitFrom(*_serverBus, QStringLiteral("NotificationReplied"), {id, QStringLiteral("  ок  ")});
        QTRY_COMPARE(_replies.size(), 1);
        // The spaces around the text are trimmed before the reply is passed on.
        QCOMPARE(_replies.first(), qMakePair(qint64(7), QStringLiteral("ок")));
        // Replying inline leaves the window where it is, unlike a click.
        QCOMPARE(_raised, 0);
    }

    void ignoredSignals_data()
    {
        QTest::addColumn<QString>("who");    // "server" or "other"
        QTest::addColumn<bool>("targeted");  // sent straight to the shell's connection
        QTest::addColumn<bool>("knownId");   // an id this process created
        QTest::addColumn<QString>("signal");
        QTest::newRow("other program, click") << "other" << false << true << "ActionInvoked";
        QTest::newRow("other program, reply") << "other" << false << true << "NotificationReplied";
        // The targeted rows matter apart from the broadcast ones, because these signals reach the
        // shell's connection without any subscription.
        QTest::newRow("other program, targeted click") << "other" << true << true << "ActionInvoked";
        QTest::newRow("other program, targeted reply") << "other" << true << true << "NotificationReplied";
        // Here the sender is right and only the id is wrong, so the id check is tested alone.
        QTest::newRow("server, unknown id click") << "server" << false << false << "ActionInvoked";
        QTest::newRow("server, unknown id reply") << "server" << false << false << "NotificationReplied";
    }
    void ignoredSignals()
    {
        if (!busReady())
            QSKIP("no private bus");
        QFETCH(QString, who);
        QFETCH(bool, targeted);
        QFETCH(bool, knownId);
        QFETCH(QString, signal);
        const uint id = notify(9, "A", "A", "b");
        QVERIFY(id != 0);
        // The server has made a single notification in this test, so an id 100 higher belongs to
        // none.
        const uint target = knownId ? id : id + 100;
        const QVariant second = signal == QLatin1String("ActionInvoked") ? QVariant(QStringLiteral("default"))
                                                                         : QVariant(QStringLiteral("injected"));
        QDBusConnection &bus = who == QLatin1String("server") ? *_serverBus : *_otherBus;
        if (targeted)
            emitTargeted(bus, signal, {target, second});
        else
            emitFrom(bus, signal, {target, second});
        // That nothing happens cannot be polled for; the signal must have had its chance to arrive
        // before the empty lists mean anything.
        settle();
        QVERIFY(_opened.isEmpty());
        QVERIFY(_replies.isEmpty());
        QCOMPARE(_raised, 0);
        // The real server's click still works afterwards.
        emitFrom(*_serverBus, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        // Shows that the silence above came from filtering and not from a dead connection. The
        // list must hold exactly one 9, so a late effect of the ignored click would show as well.
        QTRY_COMPARE(_opened, QList<qint64>{9});
    }

    void closedNotificationForgotten()
    {
        if (!busReady())
            QSKIP("no private bus");
        const uint id = notify(4, "A", "A", "b");
        // Both arguments are unsigned, as the signal's signature demands; a plain 2 would be sent
        // as a signed integer.
        emitFrom(*_otherBus, QStringLiteral("NotificationClosed"), {id, 2u});
        settle();
        QVERIFY(_shell->shownNotifications().contains(id));
        emitFrom(*_serverBus, QStringLiteral("NotificationClosed"), {id, 2u});
        QTRY_VERIFY(!_shell->shownNotifications().contains(id));
        // A click arriving after the close finds no chat for its id and opens nothing.
        emitFrom(*_serverBus, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        settle();
        QVERIFY(_opened.isEmpty());
    }

    void replyDoneClosesChatNotifications()
    {
        if (!busReady())
            QSKIP("no private bus");
        const uint a = notify(4, "A", "A", "1");
        const uint b = notify(5, "B", "B", "2");
        const uint c = notify(4, "A", "A", "3");
        waitTask(BackgroundBridge::notifyReplyDone(4));
        settle();
        // Compared as sets, because the order in which the two notifications of chat 4 are closed
        // does not matter.
        QCOMPARE(QSet<uint>(_server->closed.begin(), _server->closed.end()), (QSet<uint>{a, c}));
        QCOMPARE(_shell->shownNotifications().keys(), QList<quint32>{b});
    }

    // A call ringing here: a notification with the peer and the kind of call; a click raises the
    // window; accept and decline come back as call actions of that call; any other phase closes
    // it. While locked it names nobody and offers no answer (the lock drops call actions).
    void callNotification_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("nextPhase");
        QTest::newRow("accept, then active") << "none" << false << "accept" << "active";
        QTest::newRow("decline, then idle") << "none" << true << "decline" << "idle";
        QTest::newRow("click, then outgoing") << "open" << false << "default" << "outgoing";
        // Uses the plain click, as a locked call notification has no accept or decline to press.
        QTest::newRow("locked") << "closed" << true << "default" << "idle";
    }
    void callNotification()
    {
        if (!busReady())
            QSKIP("no private bus");
        QFETCH(QString, lock);
        QFETCH(bool, video);
        QFETCH(QString, action);
        QFETCH(QString, nextPhase);
        PinLockState state(lock);
        _shell->setPinLock(&state.lock);
        QList<QPair<qint64, QString>> actions;
        BackgroundBridge::onCallAction = [&actions](qint64 id, QString a) { actions.append(qMakePair(id, a)); };
        const bool locked = state.lock.locked();

        waitTask(BackgroundBridge::updateCall(77, video, QStringLiteral("Анна <b>"), QStringLiteral("incoming")));
        QCOMPARE(_server->shown.size(), 1);
        const uint id = _server->next;
        const FakeNotificationServer::Shown shown = _server->shown.value(id);
        const QString kind = video ? QStringLiteral("Входящий видеозвонок…") : QStringLiteral("Входящий звонок…");
        // The name keeps its "<b>" as it is, being a summary; while locked it is replaced by the
        // application's name.
        QCOMPARE(shown.summary, locked ? QStringLiteral("Tavo") : QStringLiteral("Анна <b>"));
        QCOMPARE(shown.body, kind);
        // The pure function is asked with the same lock state, so this checks that the shell
        // passes that state on, and the next line checks what it means.
        QCOMPARE(shown.actions, callNotificationContent(QString(), video, locked, true, true).actions);
        QCOMPARE(shown.actions.contains(QStringLiteral("accept")), !locked);
        QCOMPARE(shown.hints.value("category").toString(), QStringLiteral("call.incoming"));
        // The same ring told again shows nothing new.
        waitTask(BackgroundBridge::updateCall(77, video, QStringLiteral("Анна <b>"), QStringLiteral("incoming")));
        QCOMPARE(_server->shown.size(), 1);

        // Another program's signal about it does nothing.
        emitTargeted(*_otherBus, QStringLiteral("ActionInvoked"), {id, QStringLiteral("accept")});
        emitFrom(*_serverBus, QStringLiteral("ActionInvoked"), {id, action});
        if (action == QLatin1String("default")) {
            QTRY_COMPARE(_raised, 1);
            // The window was raised already; this leaves time for a wrong call action to turn up
            // before the list is required to be empty.
            settle();
            QVERIFY(actions.isEmpty());
        } else {
            QTRY_COMPARE(actions.size(), 1);
            QCOMPARE(actions.first(), qMakePair(qint64(77), action));
            // Accepting needs the window for the call and raises it once; declining leaves it
            // alone.
            QCOMPARE(_raised, action == QLatin1String("accept") ? 1 : 0);
        }
        // The call's notification must not be taken for a message whose chat could be opened.
        QVERIFY(_opened.isEmpty());

        waitTask(BackgroundBridge::updateCall(77, video, QStringLiteral("Анна <b>"), nextPhase));
        // The exact list also shows that the notification is closed only once.
        QTRY_COMPARE(_server->closed, QList<uint>{id});
        _shell->setPinLock(nullptr);
    }

    // A caller's name reaches the notification server as a name line, without the controls
    // that would turn it around: a hostile caller's million characters are cut, and an override
    // it opens is gone.
    void callNotificationCleansTheName_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("summary");
        QTest::newRow("plain") << QStringLiteral("Анна") << QStringLiteral("Анна");
        // U+202E, the right-to-left override, is dropped and does not count towards the limit: 256
        // letters remain, followed by the ellipsis.
        QTest::newRow("an override and a million characters")
            << QChar(0x202E) + QString(1000000, QLatin1Char('x')) << QString(256, QLatin1Char('x')) + QStringLiteral("…");
        // U+2067 opens a right-to-left isolate that is never closed; only that character goes, and
        // the space after it stays.
        QTest::newRow("an isolate left open") << QStringLiteral("Bob\u2067 from the bank") << QStringLiteral("Bob from the bank");
    }
    void callNotificationCleansTheName()
    {
        if (!busReady())
            QSKIP("no private bus");
        QFETCH(QString, peer);
        QFETCH(QString, summary);
        // First the pure function, then the same name through the bridge and the bus, so a failure
        // tells which of the two is wrong.
        QCOMPARE(callNotificationContent(peer, false, false, true, true).summary, summary);
        waitTask(BackgroundBridge::updateCall(78, false, peer, QStringLiteral("incoming")));
        QCOMPARE(_server->shown.size(), 1);
        QCOMPARE(_server->shown.value(_server->next).summary, summary);
        waitTask(BackgroundBridge::updateCall(78, false, peer, QStringLiteral("idle")));
        QTRY_COMPARE(_server->closed.size(), 1);
    }

    // Requests that matter on a phone get fixed answers here: permissions count as granted, while
    // there is no settings page to open and no pending invite.
    void phoneCallsTakeDefaults()
    {
        if (!busReady())
            QSKIP("no private bus");
        QCOMPARE(waitTask(BackgroundBridge::isIgnoringBatteryOptimizations()), true);
        QCOMPARE(waitTask(BackgroundBridge::setScreenShare(true)), true);
        QCOMPARE(waitTask(BackgroundBridge::openAppSettings()), false);
        QCOMPARE(waitTask(BackgroundBridge::ensureNotificationPermission()), true);
        QCOMPARE(waitTask(BackgroundBridge::ensureCallPermissions()), true);
        QVERIFY(!waitTask(BackgroundBridge::takePendingInvite()).has_value());
        waitTask(BackgroundBridge::start());
        waitTask(BackgroundBridge::stop());
        // A call first heard of in its active phase never rang here, so it shows nothing.
        waitTask(BackgroundBridge::updateCall(1, false, "p", "active"));
        QVERIFY(_server->shown.isEmpty());
    }

    void noServerFailsQuietly()
    {
        if (!busReady())
            QSKIP("no private bus");
        // Leaves the notification name without an owner; the message must still complete, and no
        // id may be recorded for something that was never shown.
        _server->stop();
        waitTask(BackgroundBridge::notifyMessage(1, "a", "b", "c"));
        QVERIFY(_shell->shownNotifications().isEmpty());
    }
};

TAVO_TEST_GUILESS_MAIN(TestDesktopShell)
#include "tst_desktop_shell.moc"
