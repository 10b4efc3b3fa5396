// The background channel: every outgoing call with no shell, a failing shell, an empty answer and
// a value; every incoming method with its argument rules and an empty slot.

#include "native/background_bridge.h"

#include "support/test_main.h"
#include "support/wait_task.h"

#include <QTest>

#include <stdexcept>

using namespace tavo;

namespace {

// How the shell behaves in one row. `failing`, `empty` and `value` are read by
// FakeShell::invoke(), while `none` never reaches it: outgoing() then registers no shell at all,
// so the bridge has nobody to ask.
enum class Mode { none, failing, empty, value };

// Stands in for the platform side: keeps every call it receives and answers according to `mode`.
// `answer` is used in `value` mode only.
class FakeShell : public NativeShell {
public:
    Mode mode = Mode::value;
    QVariant answer;
    QList<QPair<QString, QVariantMap>> calls;

    // The `co_return` makes this a coroutine, so the parameters are taken by value and live in its
    // frame. An exception thrown in the body is stored in the task and comes out where the task is
    // awaited, not at the call itself.
    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        // Recorded before the mode is looked at, because outgoing() expects exactly one call from
        // a failing shell too.
        calls.append(qMakePair(method, arguments));
        if (mode == Mode::failing)
            throw std::runtime_error("no handler");
        QVariant result = mode == Mode::empty ? QVariant() : answer;
        co_return result;
    }
};

// Runs one outgoing call by name; the answer as a QVariant: a bool, a text, an invalid value for
// "absent", or the text "void" for calls without an answer.
QVariant runCall(const QString &op)
{
    // The arguments given in these branches are fixed and must agree with
    // outgoingArguments_data(): chat 7 with "T", "S", "B", and call 5 with video, "Ann" and
    // "incoming". Changing one here means changing its row there.
    if (op == "start") { waitTask(BackgroundBridge::start()); return QStringLiteral("void"); }
    if (op == "stop") { waitTask(BackgroundBridge::stop()); return QStringLiteral("void"); }
    if (op == "ready") { waitTask(BackgroundBridge::ready()); return QStringLiteral("void"); }
    if (op == "replyEngineDone") { waitTask(BackgroundBridge::replyEngineDone()); return QStringLiteral("void"); }
    if (op == "notifyMessage") {
        waitTask(BackgroundBridge::notifyMessage(7, QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("B")));
        return QStringLiteral("void");
    }
    if (op == "notifyReplyDone") { waitTask(BackgroundBridge::notifyReplyDone(7)); return QStringLiteral("void"); }
    if (op == "updateCall") {
        waitTask(BackgroundBridge::updateCall(5, true, QStringLiteral("Ann"), QStringLiteral("incoming")));
        return QStringLiteral("void");
    }
    if (op == "setHidePreview") { waitTask(BackgroundBridge::setHidePreview(true)); return QStringLiteral("void"); }
    if (op == "setProximity") { waitTask(BackgroundBridge::setProximity(true)); return QStringLiteral("void"); }
    if (op == "requestIgnoreBatteryOptimizations") {
        waitTask(BackgroundBridge::requestIgnoreBatteryOptimizations());
        return QStringLiteral("void");
    }
    // The bool calls return straight into a QVariant that holds a bool, which lets outgoing()
    // check the type of the answer as well as its value.
    if (op == "setScreenShare") return waitTask(BackgroundBridge::setScreenShare(true));
    if (op == "openAppSettings") return waitTask(BackgroundBridge::openAppSettings());
    if (op == "isIgnoringBatteryOptimizations") return waitTask(BackgroundBridge::isIgnoringBatteryOptimizations());
    if (op == "ensureNotificationPermission") return waitTask(BackgroundBridge::ensureNotificationPermission());
    if (op == "ensureCallPermissions") return waitTask(BackgroundBridge::ensureCallPermissions());
    std::optional<QString> text;
    if (op == "takePendingInvite") text = waitTask(BackgroundBridge::takePendingInvite());
    else if (op == "takePendingLoginToken") text = waitTask(BackgroundBridge::takePendingLoginToken());
    else if (op == "takePendingProfileUsername") text = waitTask(BackgroundBridge::takePendingProfileUsername());
    else qFatal("unknown call");
    // An absent text becomes an invalid QVariant, whereas a text that is present but empty would
    // still be a valid one, so the two stay distinguishable. A misspelled name does not get this
    // far: qFatal ends the run.
    return text ? QVariant(*text) : QVariant();
}

// Builds an argument map from literals. A plain literal value such as "12" becomes a text in the
// QVariant, which the wrong-type rows rely on; a key given twice keeps its last value.
QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> items)
{
    QVariantMap m;
    for (const auto &[k, v] : items)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

} // namespace

// Qt Test runs all functions and rows on one object, and the bridge is used through static
// members, so both the fields here and the bridge's state would carry over from row to row without
// init() and cleanup().
class TestBackgroundBridge : public QObject {
    Q_OBJECT

private:
    // Lent to the bridge by address, so it has to outlive every call made through it.
    FakeShell _shell;
    // One text for each slot call, in the order the calls came, written in the formats of
    // fillSlots().
    QStringList _delivered;

private Q_SLOTS:
    // Runs before each row. The "no shell" rows and incomingBeforeWireIgnored() depend on the
    // reset here, since earlier rows register a shell or wire the channel.
    void init()
    {
        BackgroundBridge::resetForTests();
        // Puts the mode back to `value` and empties the answer and the recorded calls; the
        // object's address stays the same.
        _shell = FakeShell();
        _delivered.clear();
    }
    // Runs after a failed row as well, so the bridge is not left with the shell's address or with
    // slots that write to `_delivered`.
    void cleanup() { BackgroundBridge::resetForTests(); }

    void outgoing_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("mode");
        // `answer` for the shell, used in `value` mode; `expected` is what runCall() must return,
        // with an invalid value meaning "absent".
        QTest::addColumn<QVariant>("shellAnswer");
        QTest::addColumn<QVariant>("expected");

        const QVariant v = QStringLiteral("void");
        const QStringList voids{"start", "stop", "ready", "replyEngineDone", "notifyMessage", "notifyReplyDone",
                                "updateCall", "setHidePreview", "setProximity", "requestIgnoreBatteryOptimizations"};
        // Calls without an answer must end the same way in all four modes. The failing row shows
        // that the shell's exception does not reach the caller, and the value row that an
        // unexpected `true` is ignored.
        for (const QString &op : voids) {
            const QByteArray n = op.toUtf8();
            QTest::newRow(n + " no shell") << op << int(Mode::none) << QVariant() << v;
            QTest::newRow(n + " failing") << op << int(Mode::failing) << QVariant() << v;
            QTest::newRow(n + " empty") << op << int(Mode::empty) << QVariant() << v;
            QTest::newRow(n + " value") << op << int(Mode::value) << QVariant(true) << v;
        }

        // What a bool call falls back to, by situation. The fallbacks differ: with an empty answer
        // ensureCallPermissions gives false, though with no shell or a failing one it gives true,
        // while openAppSettings gives false in all three.
        struct BoolCase { const char *op; bool noShell, failing, empty; };
        const BoolCase bools[] = {
            {"setScreenShare", true, true, true},
            {"openAppSettings", false, false, false},
            {"isIgnoringBatteryOptimizations", true, true, true},
            {"ensureNotificationPermission", true, true, false},
            {"ensureCallPermissions", true, true, false},
        };
        for (const BoolCase &c : bools) {
            const QByteArray n(c.op);
            const QString op = QString::fromLatin1(c.op);
            QTest::newRow(n + " no shell") << op << int(Mode::none) << QVariant() << QVariant(c.noShell);
            QTest::newRow(n + " failing") << op << int(Mode::failing) << QVariant() << QVariant(c.failing);
            QTest::newRow(n + " empty") << op << int(Mode::empty) << QVariant() << QVariant(c.empty);
            // An answer of another type counts as a failure.
            QTest::newRow(n + " wrong type") << op << int(Mode::value) << QVariant(QStringLiteral("yes"))
                                             << QVariant(c.failing);
            // Both real answers are tried, so that at least one differs from the fallback: a false
            // from setScreenShare must get through although its fallback is true.
            QTest::newRow(n + " value false") << op << int(Mode::value) << QVariant(false) << QVariant(false);
            QTest::newRow(n + " value true") << op << int(Mode::value) << QVariant(true) << QVariant(true);
        }

        // These calls have no default text: whatever goes wrong gives "absent". The number 42 is
        // not turned into "42" either.
        for (const char *op : {"takePendingInvite", "takePendingLoginToken", "takePendingProfileUsername"}) {
            const QByteArray n(op);
            const QString o = QString::fromLatin1(op);
            QTest::newRow(n + " no shell") << o << int(Mode::none) << QVariant() << QVariant();
            QTest::newRow(n + " failing") << o << int(Mode::failing) << QVariant() << QVariant();
            QTest::newRow(n + " empty") << o << int(Mode::empty) << QVariant() << QVariant();
            QTest::newRow(n + " wrong type") << o << int(Mode::value) << QVariant(42) << QVariant();
            QTest::newRow(n + " value") << o << int(Mode::value) << QVariant(QStringLiteral("tok"))
                                        << QVariant(QStringLiteral("tok"));
        }
    }

    void outgoing()
    {
        QFETCH(QString, op);
        QFETCH(int, mode);
        QFETCH(QVariant, shellAnswer);
        QFETCH(QVariant, expected);

        if (Mode(mode) != Mode::none) {
            _shell.mode = Mode(mode);
            _shell.answer = shellAnswer;
            BackgroundBridge::setShell(&_shell);
        }
        const QVariant got = runCall(op);
        // Validity comes first, as it alone separates "absent" from a value. The type is compared
        // before the value because QVariant equality can convert between some types.
        QCOMPARE(got.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(got.typeId(), expected.typeId());
            QCOMPARE(got, expected);
        }
        // A failing or empty shell is asked once and not again, and the method name it sees equals
        // the name of the bridge call.
        if (Mode(mode) != Mode::none) {
            QCOMPARE(_shell.calls.size(), 1);
            QCOMPARE(_shell.calls.first().first, op);
        }
    }

    void outgoingArguments_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("start") << "start" << QVariantMap();
        // `silent` is not among the arguments runCall() passes, yet the shell must receive it as
        // false. The same holds for `camera` in the ensureCallPermissions row.
        QTest::newRow("notifyMessage") << "notifyMessage"
            << map({{"chatId", qint64(7)}, {"title", "T"}, {"sender", "S"}, {"body", "B"}, {"silent", false}});
        QTest::newRow("notifyReplyDone") << "notifyReplyDone" << map({{"chatId", qint64(7)}});
        QTest::newRow("updateCall") << "updateCall"
            << map({{"callId", qint64(5)}, {"phase", "incoming"}, {"isVideo", true}, {"peer", "Ann"}});
        QTest::newRow("setHidePreview") << "setHidePreview" << map({{"value", true}});
        QTest::newRow("setProximity") << "setProximity" << map({{"on", true}});
        QTest::newRow("setScreenShare") << "setScreenShare" << map({{"on", true}});
        QTest::newRow("ensureCallPermissions") << "ensureCallPermissions" << map({{"camera", false}});
        QTest::newRow("openAppSettings") << "openAppSettings" << QVariantMap();
    }

    void outgoingArguments()
    {
        QFETCH(QString, op);
        QFETCH(QVariantMap, arguments);
        _shell.mode = Mode::empty;
        BackgroundBridge::setShell(&_shell);
        runCall(op);
        QCOMPARE(_shell.calls.size(), 1);
        QCOMPARE(_shell.calls.first().first, op);
        const QVariantMap got = _shell.calls.first().second;
        // QVariantMap keeps its keys sorted, so the order in a row does not matter, but a missing
        // or extra key fails here. The values are then compared as text: 7 held as an int or as a
        // qint64 reads "7" both times.
        QCOMPARE(got.keys(), arguments.keys());
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
            QCOMPARE(got.value(it.key()).toString(), it.value().toString());
    }

    // Three calls are started without waiting in between, and only the last is awaited. By the
    // time it ends, all three must have reached the shell in the order they were started.
    void outgoingInOrder()
    {
        _shell.mode = Mode::empty;
        BackgroundBridge::setShell(&_shell);
        auto a = BackgroundBridge::stop();
        auto b = BackgroundBridge::start();
        auto c = BackgroundBridge::updateCall(1, false, QStringLiteral("P"), QStringLiteral("active"));
        waitTask(std::move(c));
        QCOMPARE(_shell.calls.size(), 3);
        QCOMPARE(_shell.calls[0].first, QStringLiteral("stop"));
        QCOMPARE(_shell.calls[1].first, QStringLiteral("start"));
        QCOMPARE(_shell.calls[2].first, QStringLiteral("updateCall"));
    }

    // Serves incomingEmptySlotDropped() as well, which ignores the `delivered` column. Each
    // expected text must match the format fillSlots() writes for that slot.
    void incoming_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("delivered"); // "" for nothing delivered

        auto row = [](const char *name, const char *method, QVariant args, bool throws, const char *delivered) {
            QTest::newRow(name) << QString::fromLatin1(method) << args << throws << QString::fromUtf8(delivered);
        };
        // openChat
        row("openChat", "openChat", map({{"chatId", 12}}), false, "openChat 12");
        // 2^40 does not fit in 32 bits; cut down to an int it would become 0 and be dropped like
        // the zero row below.
        row("openChat 64-bit", "openChat", map({{"chatId", qint64(1) << 40}}), false, "openChat 1099511627776");
        row("openChat real cut", "openChat", map({{"chatId", 12.9}}), false, "openChat 12");
        // A zero, negative or missing chat id is dropped quietly, while an id of the wrong type
        // throws: "12" as text is not parsed into 12.
        row("openChat zero", "openChat", map({{"chatId", 0}}), false, "");
        row("openChat negative", "openChat", map({{"chatId", -3}}), false, "");
        row("openChat no id", "openChat", map({}), false, "");
        row("openChat no arguments", "openChat", QVariant(), false, "");
        row("openChat text id", "openChat", map({{"chatId", "12"}}), true, "");
        row("openChat list argument", "openChat", QVariant(QVariantList{12}), true, "");
        // callAction
        row("callAction", "callAction", map({{"callId", 4}, {"action", "accept"}}), false, "callAction 4 accept");
        // Unlike openChat, a call action is delivered even when incomplete: a missing id arrives
        // as 0 and a missing action as an empty text, hence the trailing space expected in the
        // next row.
        row("callAction no id", "callAction", map({{"action", "hangup"}}), false, "callAction 0 hangup");
        row("callAction no action", "callAction", map({{"callId", 4}}), false, "callAction 4 ");
        row("callAction bool action", "callAction", map({{"callId", 4}, {"action", true}}), true, "");
        // replyAction
        row("replyAction trimmed", "replyAction", map({{"chatId", 3}, {"text", "  hi there \n"}}), false,
            "replyAction 3 hi there");
        // Nothing is left after trimming, so no reply is delivered. In the row above, only the
        // outer whitespace goes and the space inside "hi there" stays.
        row("replyAction blank", "replyAction", map({{"chatId", 3}, {"text", " \t\n"}}), false, "");
        row("replyAction no text", "replyAction", map({{"chatId", 3}}), false, "");
        row("replyAction zero chat", "replyAction", map({{"chatId", 0}, {"text", "hi"}}), false, "");
        row("replyAction number text", "replyAction", map({{"chatId", 3}, {"text", 5}}), true, "");
        // links
        row("inviteLink", "inviteLink", map({{"token", "abc"}}), false, "inviteLink abc");
        row("inviteLink empty", "inviteLink", map({{"token", ""}}), false, "");
        row("profileLink", "profileLink", map({{"username", "ann"}}), false, "profileLink ann");
        row("profileLink empty", "profileLink", map({}), false, "");
        row("loginLink", "loginLink", map({{"token", "qr1"}}), false, "loginLink qr1");
        row("loginLink empty", "loginLink", map({{"token", QString()}}), false, "");
        row("loginLink number", "loginLink", map({{"token", 1}}), true, "");
        // other methods
        row("unknown method", "somethingElse", map({{"chatId", 1}}), false, "");
    }

    void incoming()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(bool, throws);
        QFETCH(QString, delivered);
        fillSlots();
        BackgroundBridge::wire();
        // Only BridgeArgumentError counts as the expected refusal; any other exception leaves the
        // try block uncaught.
        bool threw = false;
        try {
            BackgroundBridge::handleIncoming(method, arguments);
        } catch (const BridgeArgumentError &) {
            threw = true;
        }
        QCOMPARE(threw, throws);
        // Compares the whole list, so a second delivery or one to another slot fails too, not just
        // a missing one.
        QCOMPARE(_delivered, delivered.isEmpty() ? QStringList() : QStringList{delivered});
    }

    // The same calls with every slot empty: answered, dropped, and not delivered later.
    void incomingEmptySlotDropped_data() { incoming_data(); }
    void incomingEmptySlotDropped()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(bool, throws);
        BackgroundBridge::wire();
        bool threw = false;
        try {
            BackgroundBridge::handleIncoming(method, arguments);
        } catch (const BridgeArgumentError &) {
            threw = true;
        }
        // The argument rules hold without a receiver as well: a wrong type throws the same as with
        // the slots filled.
        QCOMPARE(threw, throws);
        // Filling the slots and then turning the event loop gives anything kept or queued a chance
        // to show up; nothing may.
        fillSlots();
        QCoreApplication::processEvents();
        QVERIFY(_delivered.isEmpty());
    }

    void incomingBeforeWireIgnored()
    {
        fillSlots();
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), map({{"chatId", 5}}));
        QVERIFY(_delivered.isEmpty());
    }

    // Wiring again must leave the channel working, with one event delivered once and not twice.
    void wireTwiceKeepsHandler()
    {
        fillSlots();
        BackgroundBridge::wire();
        BackgroundBridge::wire();
        QVERIFY(BackgroundBridge::isWired());
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), map({{"chatId", 5}}));
        QCOMPARE(_delivered, QStringList{QStringLiteral("openChat 5")});
    }

    void clearActionSlotsKeepsLinks()
    {
        fillSlots();
        BackgroundBridge::wire();
        BackgroundBridge::clearActionSlots();
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), map({{"chatId", 5}}));
        // The action may be missing by the argument rules, so it is the cleared slot that keeps
        // this call out of `_delivered`, not its arguments.
        BackgroundBridge::handleIncoming(QStringLiteral("callAction"), map({{"callId", 5}}));
        BackgroundBridge::handleIncoming(QStringLiteral("replyAction"), map({{"chatId", 5}, {"text", "x"}}));
        BackgroundBridge::handleIncoming(QStringLiteral("inviteLink"), map({{"token", "t"}}));
        QCOMPARE(_delivered, QStringList{QStringLiteral("inviteLink t")});
    }

private:
    // Gives each of the six slots a function that notes its name and arguments in `_delivered`. It
    // does not wire the channel, so tests can choose the order of the two steps.
    void fillSlots()
    {
        QStringList *out = &_delivered;
        BackgroundBridge::onOpenChat = [out](qint64 id) { out->append(QStringLiteral("openChat %1").arg(id)); };
        // The id is filled in first. Being digits only, it cannot bring in a new place marker that
        // the second arg() would replace.
        BackgroundBridge::onCallAction = [out](qint64 id, QString a) {
            out->append(QStringLiteral("callAction %1 %2").arg(id).arg(a));
        };
        BackgroundBridge::onReplyAction = [out](qint64 id, QString t) {
            out->append(QStringLiteral("replyAction %1 %2").arg(id).arg(t));
        };
        BackgroundBridge::onInviteLink = [out](QString t) { out->append(QStringLiteral("inviteLink ") + t); };
        BackgroundBridge::onProfileLink = [out](QString t) { out->append(QStringLiteral("profileLink ") + t); };
        BackgroundBridge::onLoginLink = [out](QString t) { out->append(QStringLiteral("loginLink ") + t); };
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, so its generated code has to be compiled here.
TAVO_TEST_GUILESS_MAIN(TestBackgroundBridge)
#include "tst_background_bridge.moc"
