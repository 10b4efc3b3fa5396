// The Wayland screen capture's portal dance against a fake org.freedesktop.portal.ScreenCast on a
// private bus: the stream chosen comes back with its node and descriptor; a cancel at any step
// gives "Демонстрация экрана отменена", a refusal, an answer without a stream or no portal at
// all "нет доступа к экрану", and a session made before a failure is closed again.

#include "calls/screen_cast_portal.h"
#include "protocol/errors.h"
#include "support/private_bus.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace tavo;

namespace {

// One entry of the "streams" list in the answer to Start: a D-Bus structure of the node number and
// a map of properties.
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};

// The order written here is the wire order: an unsigned number, then the map, inside one
// structure. The reading operator must take them in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

// QtDBus wants both directions before it registers a type, even though the fake only sends
// streams.
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(PortalStream)

namespace {

// The name under which startFake() opens the portal's own connection. answer() finds that
// connection again by this name when it sends a Response.
const QString kFake = QStringLiteral("fake-portal");
// CreateSession hands out this path and startFake() registers the FakeSession on it, so a Close
// sent to the returned handle reaches the counter.
const QString kSession = QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/tavo");

class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    // Stays 0 while a session is in use; the tests expect exactly 1 once it was given up.
    int closed = 0;

public Q_SLOTS:
    void Close() { ++closed; }
};

// Plays the portal's side of the dialogue. Each request slot returns the path of a request object
// at once, and the outcome follows as a Response signal from that path; OpenPipeWireRemote alone
// answers directly.
class FakeScreenCast : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")

public:
    // The answer code of each request by method ("CreateSession", "SelectSources", "Start").
    QMap<QString, uint> codes;
    // When false, Start still answers with code 0 but its results lack "streams", which is the
    // case of success without anything to capture.
    bool withStream = true;
    // The methods in the order they were called, so a test can check the sequence as well as the
    // outcome.
    QStringList calls;
    QVariantMap selected; // the options of SelectSources

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        // The handle travels as a plain string, not as a D-Bus object path, so the client has to
        // read it as text.
        return answer(QStringLiteral("CreateSession"), options, {{QStringLiteral("session_handle"), kSession}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options)
    {
        selected = options;
        return answer(QStringLiteral("SelectSources"), options, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options)
    {
        QVariantMap results;
        // Two streams are offered although one monitor was asked for; the test expects node 77, so
        // the first entry is the one to take.
        if (withStream)
            results.insert(QStringLiteral("streams"),
                           QVariant::fromValue(QList<PortalStream>{PortalStream{77, {}}, PortalStream{78, {}}}));
        return answer(QStringLiteral("Start"), options, results);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        calls << QStringLiteral("OpenPipeWireRemote");
        // A pipe end stands in for the PipeWire socket: the client needs a valid descriptor, and
        // nothing in these tests reads from it.
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        // QDBusUnixFileDescriptor duplicates what it is given, so both original ends are closed
        // below while `remote` stays valid.
        QDBusUnixFileDescriptor remote(ends[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        return remote;
    }

private:
    // The request's path at once; its Response just after.
    QDBusObjectPath answer(const QString &method, const QVariantMap &options, const QVariantMap &results)
    {
        calls << method;
        // The portal convention builds request paths from the caller's unique name without its
        // colon and with dots made underscores: ":1.42" becomes "1_42".
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        // Sender and handle_token are both known to the client beforehand, so it can listen on
        // this path before it calls and miss no early Response.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // A method without an entry succeeds with 0. In the portal protocol 1 means that the user
        // cancelled and 2 that the request ended some other way.
        const uint code = codes.value(method, 0);
        // The zero timer lets the slot return first, so the method's reply leaves before the
        // signal. The lambda takes copies because the call's context is gone by then, and with
        // `this` as context the timer is dropped if the portal is destroyed.
        QTimer::singleShot(0, this, [path, code, results] {
            QDBusMessage response =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << code << results;
            QDBusConnection(kFake).send(response);
        });
        return QDBusObjectPath(path);
    }
};

} // namespace

class TestScreenCastPortal : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateBus> _bus;
    std::unique_ptr<FakeScreenCast> _portal;
    std::unique_ptr<FakeSession> _session;

    // Objects are registered before the service name, so a client that sees the name finds them in
    // place. A test that wants a bus without a portal leaves this call out.
    bool startFake()
    {
        QDBusConnection fake = _bus->connect(kFake);
        _portal = std::make_unique<FakeScreenCast>();
        _session = std::make_unique<FakeSession>();
        return fake.registerObject(ScreenCastPortal::path, _portal.get(), QDBusConnection::ExportAllSlots)
            && fake.registerObject(kSession, _session.get(), QDBusConnection::ExportAllSlots)
            && fake.registerService(ScreenCastPortal::service);
    }

    // The text `open` fails with; empty when it gave a stream.
    QString failureOf(ScreenCastStream *stream)
    {
        // open() later looks this connection up by the same name to close the session.
        ScreenCastPortal portal(_bus->connect(QStringLiteral("client")));
        try {
            *stream = waitTask(portal.open());
        } catch (const TavoError &error) {
            return error.text();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both the element and the list need registering before Start puts the list into a
        // variant, or QtDBus could not marshal it.
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
    }
    void init()
    {
        // Each test and each table row gets a new bus, so no name, object or session is carried
        // over.
        _bus = std::make_unique<PrivateBus>();
        if (!_bus->start())
            QSKIP(qPrintable(_bus->whyNot()));
    }
    void cleanup()
    {
        _bus.reset();
        _portal.reset();
        _session.reset();
    }

    void open_data()
    {
        QTest::addColumn<QString>("step");  // the request answered with `code`; empty: none
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("withStream");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a monitor chosen") << QString() << 0u << true << QString();
        QTest::newRow("dialog cancelled") << QStringLiteral("SelectSources") << 1u << true
                                          << QStringLiteral("Демонстрация экрана отменена");
        // With 1 from Start the text is the one for a cancel; the next row answers the same step
        // with 2 and expects the text for no access.
        QTest::newRow("start cancelled") << QStringLiteral("Start") << 1u << true
                                         << QStringLiteral("Демонстрация экрана отменена");
        QTest::newRow("refused") << QStringLiteral("Start") << 2u << true << QStringLiteral("нет доступа к экрану");
        // No session exists yet when this step fails, so open() makes no check of closes for this
        // row.
        QTest::newRow("no session") << QStringLiteral("CreateSession") << 2u << true
                                    << QStringLiteral("нет доступа к экрану");
        QTest::newRow("no stream") << QString() << 0u << false << QStringLiteral("нет доступа к экрану");
    }
    void open()
    {
        QFETCH(QString, step);
        QFETCH(uint, code);
        QFETCH(bool, withStream);
        QFETCH(QString, failure);
        QVERIFY(startFake());
        // An empty step leaves `codes` empty, so every request answers 0.
        if (!step.isEmpty())
            _portal->codes.insert(step, code);
        _portal->withStream = withStream;
        ScreenCastStream stream;
        QCOMPARE(failureOf(&stream), failure);
        if (failure.isEmpty()) {
            QCOMPARE(stream.node, 77u);
            QVERIFY(stream.remote.isValid());
            QCOMPARE(stream.session, kSession);
            // The text names the descriptor that `stream.remote` holds, and that is closed with
            // its last copy, so the text is good only as long as `remote` is kept.
            QVERIFY(stream.gstSource().startsWith(QStringLiteral("pipewiresrc fd=%1 path=77 ")
                                                      .arg(stream.remote.fileDescriptor())));
            QCOMPARE(_portal->calls, (QStringList{QStringLiteral("CreateSession"), QStringLiteral("SelectSources"),
                                                  QStringLiteral("Start"), QStringLiteral("OpenPipeWireRemote")}));
            // A monitor, one, with the pointer drawn in.
            QCOMPARE(_portal->selected.value(QStringLiteral("types")).toUInt(), 1u);
            QCOMPARE(_portal->selected.value(QStringLiteral("multiple")).toBool(), false);
            QCOMPARE(_portal->selected.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
            // The ScreenCastPortal inside failureOf() is already destroyed here, so a successful
            // session must outlive it and wait for an explicit close.
            QCOMPARE(_session->closed, 0);
            // Close travels over the bus and arrives through the event loop, hence the retrying
            // compare after it.
            ScreenCastPortal::close(QDBusConnection(QStringLiteral("client")), stream.session);
            QTRY_COMPARE(_session->closed, 1);
        } else if (step != QLatin1String("CreateSession")) {
            // The session made before the failure goes again.
            QTRY_COMPARE(_session->closed, 1);
        }
    }

    void noPortal()
    {
        // startFake() was not called, so nobody owns the portal's name on this bus.
        ScreenCastStream stream;
        QCOMPARE(failureOf(&stream), QStringLiteral("нет доступа к экрану"));
    }
};

TAVO_TEST_GUILESS_MAIN(TestScreenCastPortal)
#include "tst_screen_cast_portal.moc"
