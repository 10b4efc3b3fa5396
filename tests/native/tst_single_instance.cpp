// One program per desktop session, on a private bus started by the test: the first start takes
// the name and exports org.freedesktop.Application and nothing else of its own; a later start
// hands over its links (Open) or itself (Activate) with the activation token of its environment,
// and learns that it may end; the first spends that token on one raise of its window, and what
// another program puts in the platform data counts only when it is a plausible token; the name is
// free again once the first has gone; an owner that does not answer, or is not the program, is a
// failure rather than a second program; without a bus each start runs on its own.

#include "native/single_instance.h"

#include "support/private_bus.h"
#include "support/test_main.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QXmlStreamReader>

using namespace tavo;

namespace {

// The environment of a start: the two variables a desktop sets, each left out when null.
struct StartEnvironment {
    StartEnvironment(const QByteArray &wayland, const QByteArray &x11)
    {
        set("XDG_ACTIVATION_TOKEN", wayland);
        set("DESKTOP_STARTUP_ID", x11);
    }
    ~StartEnvironment()
    {
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
    }
    static void set(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
};

ActivationToken tokenOf(const QSignalSpy &spy, int argument)
{
    return spy.first().at(argument).value<ActivationToken>();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    PrivateBus _bus;
    int _next = 0;

    // A fresh connection to the private bus, as each start of the program has its own.
    QDBusConnection connection()
    {
        return _bus.connect(QStringLiteral("start-%1").arg(++_next));
    }
    QString lastName() const { return QStringLiteral("start-%1").arg(_next); }

private Q_SLOTS:
    void initTestCase()
    {
        // This test's own start may have come with tokens of its own.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
        if (!_bus.start())
            QSKIP(qPrintable(_bus.whyNot()));
    }

    void withoutBusEachStartRunsAlone()
    {
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        SingleInstance instance(none);
        QCOMPARE(instance.claimOrHandOver({QStringLiteral("tavo://join/abc")}), SingleInstance::Outcome::standalone);
        QVERIFY(!instance.isPrimary());
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    // With links Open, without Activate; either carries the token the later start's environment
    // held, or none.
    void laterStartHandsOver_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QByteArray>("waylandEnv"); // XDG_ACTIVATION_TOKEN; null: not set
        QTest::addColumn<QByteArray>("x11Env");     // DESKTOP_STARTUP_ID; null: not set
        QTest::addColumn<QString>("wayland");       // what arrives
        QTest::addColumn<QString>("x11");
        const QByteArray none;
        const QStringList link{QStringLiteral("tavo://join/abc")};
        QTest::newRow("one link") << link << none << none << "" << "";
        QTest::newRow("two links, in order")
            << QStringList{QStringLiteral("tavo://u/anna"), QStringLiteral("https://tavo.example/join/x")} << none
            << none << "" << "";
        // The receiving side filters: what comes over the bus is handed on as it came.
        QTest::newRow("not a link of ours") << QStringList{QStringLiteral("file:///etc/passwd")} << none << none << ""
                                            << "";
        QTest::newRow("link, Wayland token") << link << QByteArray("kwin-3f2a_c9") << none << "kwin-3f2a_c9" << "";
        QTest::newRow("link, X11 startup id") << link << none << QByteArray("launcher/tavo/812-0-host_TIME4711") << ""
                                              << "launcher/tavo/812-0-host_TIME4711";
        QTest::newRow("no link, both") << QStringList{} << QByteArray("gnome-shell/Tavo/2-1-desk_TIME9")
                                       << QByteArray("gnome-shell/Tavo/2-1-desk_TIME9")
                                       << "gnome-shell/Tavo/2-1-desk_TIME9" << "gnome-shell/Tavo/2-1-desk_TIME9";
        QTest::newRow("no link, no token") << QStringList{} << none << none << "" << "";
        QTest::newRow("no link, empty variables") << QStringList{} << QByteArray("") << QByteArray("") << "" << "";
        QTest::newRow("no link, a line break is no token")
            << QStringList{} << QByteArray("abc\ndef") << QByteArray("x\ty_TIME5") << "" << "";
    }

    void laterStartHandsOver()
    {
        QFETCH(QStringList, links);
        QFETCH(QByteArray, waylandEnv);
        QFETCH(QByteArray, x11Env);
        QFETCH(QString, wayland);
        QFETCH(QString, x11);
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QVERIFY(first.isPrimary());
        QSignalSpy opened(&first, &SingleInstance::openRequested);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);

        SingleInstance second(connection());
        {
            const StartEnvironment start(waylandEnv, x11Env);
            QCOMPARE(second.claimOrHandOver(links, ActivationToken::fromEnvironment()),
                     SingleInstance::Outcome::handedOver);
        }
        QVERIFY(!second.isPrimary());
        QSignalSpy &came = links.isEmpty() ? activated : opened;
        QCOMPARE(came.size(), 1);
        QCOMPARE((links.isEmpty() ? opened : activated).size(), 0);
        if (!links.isEmpty())
            QCOMPARE(opened.first().first().toStringList(), links);
        const ActivationToken token = tokenOf(came, links.isEmpty() ? 0 : 1);
        QCOMPARE(token.wayland, wayland);
        QCOMPARE(token.x11, x11);
    }

    // What any program on the bus puts in the platform data: only a text that could be a token
    // counts.
    void platformDataFromAnyone_data()
    {
        QTest::addColumn<QVariantMap>("platformData");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("x11");
        const auto data = [](const QVariant &wayland, const QVariant &x11) {
            QVariantMap map{{QStringLiteral("activation-token"), wayland}, {QStringLiteral("desktop-startup-id"), x11}};
            map.insert(QStringLiteral("cwd"), QByteArray("/tmp"));
            return map;
        };
        QTest::newRow("both") << data(QStringLiteral("t1"), QStringLiteral("s1_TIME2")) << "t1" << "s1_TIME2";
        QTest::newRow("a number") << data(42, QStringLiteral("s")) << "" << "s";
        QTest::newRow("bytes") << data(QByteArray("t"), QByteArray("s")) << "" << "";
        QTest::newRow("a list") << data(QStringList{QStringLiteral("t")}, QString()) << "" << "";
        QTest::newRow("empty") << data(QString(), QString()) << "" << "";
        QTest::newRow("control characters") << data(QStringLiteral("t\x1b[2J"), QStringLiteral("s\u0085x")) << ""
                                            << "";
        QTest::newRow("512 characters") << data(QString(512, u'a'), QString(513, u'b')) << QString(512, u'a') << "";
        QTest::newRow("not Latin") << data(QStringLiteral("gnome-shell/Файлы/1-2_TIME3"), QString())
                                   << "gnome-shell/Файлы/1-2_TIME3" << "";
        QTest::newRow("nothing") << QVariantMap() << "" << "";
    }

    void platformDataFromAnyone()
    {
        QFETCH(QVariantMap, platformData);
        QFETCH(QString, wayland);
        QFETCH(QString, x11);
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        QDBusMessage call = QDBusMessage::createMethodCall(SingleInstance::service, SingleInstance::path,
                                                           SingleInstance::interface, QStringLiteral("Activate"));
        call << platformData;
        QCOMPARE(connection().call(call, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(tokenOf(activated, 0).wayland, wayland);
        QCOMPARE(tokenOf(activated, 0).x11, x11);
    }

    // The first spends the token on the raise its later start asks for, and on no raise after:
    // Qt's Wayland layer reads it from XDG_ACTIVATION_TOKEN as it shows and activates the window.
    void tokenHandedOnOnce()
    {
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QWindow window;
        QStringList seenAtShow;
        connect(&window, &QWindow::visibleChanged, &window, [&seenAtShow](bool visible) {
            if (visible)
                seenAtShow.append(qEnvironmentVariable("XDG_ACTIVATION_TOKEN", QStringLiteral("(none)")));
        });
        int raised = 0;
        connect(&first, &SingleInstance::activateRequested, &window, [&](const ActivationToken &token) {
            ++raised;
            bringToFront(window, token, WindowSystem::wayland);
        });

        {
            const StartEnvironment start("kwin-token-1", QByteArray());
            SingleInstance later(connection());
            QCOMPARE(later.claimOrHandOver({}, ActivationToken::fromEnvironment()), SingleInstance::Outcome::handedOver);
        }
        QCOMPARE(raised, 1);
        QCOMPARE(seenAtShow, QStringList{QStringLiteral("kwin-token-1")});
        QVERIFY(window.isVisible());
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

        // Away again, and a start without a token: nothing is left to spend.
        window.hide();
        SingleInstance bare(connection());
        QCOMPARE(bare.claimOrHandOver({}), SingleInstance::Outcome::handedOver);
        QCOMPARE(raised, 2);
        QCOMPARE(seenAtShow, (QStringList{QStringLiteral("kwin-token-1"), QStringLiteral("(none)")}));

        // A window system that takes no token leaves the environment alone.
        window.hide();
        bringToFront(window, ActivationToken{QStringLiteral("t"), QStringLiteral("s_TIME1")}, WindowSystem::other);
        QCOMPARE(seenAtShow.last(), QStringLiteral("(none)"));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }

    void startupIdTime_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("time"); // -1: none
        QTest::newRow("launcher's") << "kwin/tavo/812-0-host_TIME4711" << qint64(4711);
        QTest::newRow("largest") << "x_TIME4294967295" << qint64(4294967295);
        QTest::newRow("too large") << "x_TIME4294967296" << qint64(-1);
        QTest::newRow("last one counts") << "a_TIME1_TIME2" << qint64(2);
        QTest::newRow("no time") << "kwin-3f2a" << qint64(-1);
        QTest::newRow("no digits") << "x_TIME" << qint64(-1);
        QTest::newRow("zero is now") << "x_TIME0" << qint64(-1);
        QTest::newRow("sign") << "x_TIME+5" << qint64(-1);
        QTest::newRow("trailing text") << "x_TIME5 " << qint64(-1);
        QTest::newRow("other digits") << "x_TIME١٢" << qint64(-1);
    }

    void startupIdTime()
    {
        QFETCH(QString, id);
        QFETCH(qint64, time);
        const std::optional<quint32> found = tavo::startupIdTime(id);
        QCOMPARE(found.has_value(), time >= 0);
        if (found)
            QCOMPARE(qint64(*found), time);
    }

    // Only org.freedesktop.Application of our own (the bus library adds the standard three);
    // no signal of ours on it, and ActivateAction answers with nothing and does nothing.
    void exportsOnlyTheApplicationInterface()
    {
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QSignalSpy opened(&first, &SingleInstance::openRequested);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        QDBusConnection peer = connection();

        QDBusMessage introspect = QDBusMessage::createMethodCall(SingleInstance::service, SingleInstance::path,
                                                                 QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                                 QStringLiteral("Introspect"));
        const QDBusMessage xml = peer.call(introspect, QDBus::BlockWithGui, 5000);
        QCOMPARE(xml.type(), QDBusMessage::ReplyMessage);
        QStringList interfaces;
        QStringList members;
        QXmlStreamReader reader(xml.arguments().first().toString());
        QString iface;
        QString member;
        QString signature;
        while (!reader.atEnd()) {
            reader.readNext();
            const QString tag = reader.name().toString();
            if (reader.isStartElement()) {
                if (tag == QLatin1String("interface")) {
                    iface = reader.attributes().value(QLatin1String("name")).toString();
                    interfaces.append(iface);
                } else if (tag == QLatin1String("method") || tag == QLatin1String("signal")
                           || tag == QLatin1String("property")) {
                    member = tag + QLatin1Char(' ') + reader.attributes().value(QLatin1String("name")).toString();
                    signature.clear();
                } else if (tag == QLatin1String("arg")) {
                    signature += reader.attributes().value(QLatin1String("type")).toString();
                }
            } else if (reader.isEndElement() && !member.isEmpty()
                       && (tag == QLatin1String("method") || tag == QLatin1String("signal")
                           || tag == QLatin1String("property"))) {
                if (iface == SingleInstance::interface)
                    members.append(member + QLatin1Char('(') + signature + QLatin1Char(')'));
                member.clear();
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        interfaces.sort();
        QCOMPARE(interfaces, (QStringList{QStringLiteral("org.freedesktop.Application"),
                                          QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                          QStringLiteral("org.freedesktop.DBus.Peer"),
                                          QStringLiteral("org.freedesktop.DBus.Properties")}));
        members.sort();
        QCOMPARE(members, (QStringList{QStringLiteral("method Activate(a{sv})"),
                                       QStringLiteral("method ActivateAction(sava{sv})"),
                                       QStringLiteral("method Open(asa{sv})")}));

        QDBusMessage action = QDBusMessage::createMethodCall(SingleInstance::service, SingleInstance::path,
                                                             SingleInstance::interface, QStringLiteral("ActivateAction"));
        action << QStringLiteral("quit") << QVariantList() << QVariantMap();
        const QDBusMessage answer = peer.call(action, QDBus::BlockWithGui, 5000);
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        QVERIFY(answer.arguments().isEmpty());
        QCOMPARE(opened.size(), 0);
        QCOMPARE(activated.size(), 0);
    }

    void nameIsFreeOnceTheFirstHasGone()
    {
        {
            SingleInstance first(connection());
            QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        }
        // A program that ends without tidying up: its connection goes and the name with it.
        auto crashed = std::make_unique<SingleInstance>(connection());
        QCOMPARE(crashed->claimOrHandOver({}), SingleInstance::Outcome::primary);
        _bus.disconnect(lastName());
        crashed.reset();

        QDBusConnection watcher = connection();
        QVERIFY(tavo::test::waitUntil([&] { return !watcher.interface()->isServiceRegistered(SingleInstance::service); }));
        SingleInstance next(connection());
        QCOMPARE(next.claimOrHandOver({QStringLiteral("tavo://join/abc")}), SingleInstance::Outcome::primary);
    }

    // Someone holds the name but never answers: not a second program, and no endless wait.
    void silentOwnerIsAFailure()
    {
        class Silent : public QDBusVirtualObject {
        public:
            QString introspect(const QString &) const override { return QString(); }
            bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
        } silent;
        QDBusConnection owner = connection();
        QVERIFY(owner.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath));
        QVERIFY(owner.registerService(SingleInstance::service));

        SingleInstance later(connection());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(later.claimOrHandOver({QStringLiteral("tavo://join/abc")}, {}, 400), SingleInstance::Outcome::failed);
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(!later.isPrimary());
        owner.unregisterService(SingleInstance::service);
        owner.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }

    // Another program holds the name without our interface: a failure as well.
    void foreignOwnerIsAFailure()
    {
        QDBusConnection owner = connection();
        QVERIFY(owner.registerService(SingleInstance::service));
        SingleInstance later(connection());
        QCOMPARE(later.claimOrHandOver({}), SingleInstance::Outcome::failed);
        owner.unregisterService(SingleInstance::service);
    }
};

TAVO_TEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
