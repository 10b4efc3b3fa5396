// One program per desktop session, on a private bus started by the test: the first start takes
// the name and exports org.freedesktop.Application and nothing else of its own; a later start
// hands over its links (Open) or itself (Activate) and learns that it may end; the name is free
// again once the first has gone; an owner that does not answer, or is not the program, is a
// failure rather than a second program; without a bus each start runs on its own.

#include "native/single_instance.h"

#include "support/private_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

using namespace tavo;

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

    void laterStartHandsOverItsLinks_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList{QStringLiteral("tavo://join/abc")};
        QTest::newRow("two links, in order")
            << QStringList{QStringLiteral("tavo://u/anna"), QStringLiteral("https://tavo.example/join/x")};
        // The receiving side filters: what comes over the bus is handed on as it came.
        QTest::newRow("not a link of ours") << QStringList{QStringLiteral("file:///etc/passwd")};
    }

    void laterStartHandsOverItsLinks()
    {
        QFETCH(QStringList, links);
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QVERIFY(first.isPrimary());
        QSignalSpy opened(&first, &SingleInstance::openRequested);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);

        SingleInstance second(connection());
        QCOMPARE(second.claimOrHandOver(links), SingleInstance::Outcome::handedOver);
        QVERIFY(!second.isPrimary());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toStringList(), links);
        QCOMPARE(activated.size(), 0);
    }

    void laterStartWithoutLinkActivates()
    {
        SingleInstance first(connection());
        QCOMPARE(first.claimOrHandOver({}), SingleInstance::Outcome::primary);
        QSignalSpy opened(&first, &SingleInstance::openRequested);
        QSignalSpy activated(&first, &SingleInstance::activateRequested);

        SingleInstance second(connection());
        QCOMPARE(second.claimOrHandOver({}), SingleInstance::Outcome::handedOver);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(opened.size(), 0);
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
        QVERIFY(QTest::qWaitFor([&] { return !watcher.interface()->isServiceRegistered(SingleInstance::service); }));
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
        QCOMPARE(later.claimOrHandOver({QStringLiteral("tavo://join/abc")}, 400), SingleInstance::Outcome::failed);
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

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
