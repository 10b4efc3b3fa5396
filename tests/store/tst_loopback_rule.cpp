// The one rule for where ws:// and http:// may go (isLoopbackHost) and every entry that applies it,
// over one table of hosts: the connection's endpoint check, a long-poll connection, the HTTP base
// of QR sign-in, the user's server override and the endpoints a server announces. It lives beside
// the store's tests because the server override is the highest of these layers; storage URLs pass
// through the connection's check (their own rows: tests/session/tst_media_transfer.cpp).

#include "protocol/connection.h"
#include "protocol/qr_login_client.h"
#include "protocol/wire_rules.h"
#include "store/dev_server.h"

#include "support/test_main.h"
#include "support/wait_task.h"

#include <QTest>
#include <QUrl>

using namespace tavo;

class TestLoopbackRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hosts_data();
    void hosts();
};

void TestLoopbackRule::hosts_data()
{
    QTest::addColumn<QString>("host"); // as a URL writes it
    QTest::addColumn<bool>("loopback");

    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("elsewhere in 127/8") << "127.8.9.10" << true;
    QTest::newRow("short form 127.1") << "127.1" << true;
    QTest::newRow("hexadecimal form") << "0x7f.1" << true;
    QTest::newRow("one decimal number") << "2130706433" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("localhost in capitals") << "LocalHost" << true;
    QTest::newRow("[::1]") << "[::1]" << true;
    QTest::newRow("IPv4-mapped 127.0.0.1") << "[::ffff:127.0.0.1]" << true;

    // Names that only begin like this computer are somebody else's.
    QTest::newRow("127.0.0.1.evil.example") << "127.0.0.1.evil.example" << false;
    QTest::newRow("127.1.evil") << "127.1.evil" << false;
    QTest::newRow("127.example") << "127.example" << false;
    QTest::newRow("localhost.evil") << "localhost.evil" << false;
    QTest::newRow("localhost with a final dot") << "localhost." << false;
    QTest::newRow("127.0.0.1 with a final dot") << "127.0.0.1." << false;
    QTest::newRow("out of range") << "127.0.0.256" << false;
    QTest::newRow("any address") << "0.0.0.0" << false;
    QTest::newRow("private address") << "10.0.0.1" << false;
    QTest::newRow("other IPv6") << "[::2]" << false;
    QTest::newRow("remote name") << "evil.example" << false;
}

void TestLoopbackRule::hosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);

    const auto allowed = [](const QString &url) {
        try {
            TavoConnection::checkEndpoint(url, false);
            return true;
        } catch (const TavoStateError &) {
            return false;
        }
    };

    for (const QString &port : QStringList{QString(), QStringLiteral(":1")}) {
        const QString authority = host + port;
        const QString ws = QStringLiteral("ws://") + authority + QStringLiteral("/ws");
        const QString where = QStringLiteral("at ") + ws;
        const auto check = [&](bool condition, const char *what) {
            return QTest::qVerify(condition, what, qPrintable(where), __FILE__, __LINE__);
        };
        // What URL parsing makes of the host reads the same.
        if (!check(isLoopbackHost(QUrl(ws).host()) == loopback, "host as parsed"))
            return;

        // The connection: the plain schemes in any case only to this computer, the secure ones anywhere.
        for (const QString &scheme : QStringList{"ws", "WS", "http", "HTTP", "Ws"}) {
            const QString url = scheme + QStringLiteral("://") + authority + QStringLiteral("/ws");
            if (!check(allowed(url) == loopback, qPrintable(QStringLiteral("connection, ") + scheme)))
                return;
        }
        for (const QString &scheme : QStringList{"wss", "WSS", "https"}) {
            const QString url = scheme + QStringLiteral("://") + authority + QStringLiteral("/ws");
            if (!check(allowed(url), qPrintable(QStringLiteral("connection, ") + scheme)))
                return;
        }

        // A long-poll connection is refused before it sends anything.
        if (!loopback) {
            TavoConnection connection(ws, true);
            bool refused = false;
            try {
                waitTask(connection.connect());
            } catch (const TavoStateError &e) {
                refused = e.text() == stateText::insecureEndpoint(QStringLiteral("ws://") + QUrl(ws).host());
            } catch (const std::exception &) {
            }
            if (!check(refused, "long-poll refused before any request"))
                return;
        }

        // QR sign-in: plain HTTP only to this computer, HTTPS everywhere else.
        const QString base = (loopback ? QStringLiteral("http://") : QStringLiteral("https://"))
                             + QUrl(ws).authority(QUrl::FullyEncoded);
        if (!check(httpBaseFromWs(ws) == base, "QR base")
            || !check(httpBaseFromWs(QStringLiteral("WS://") + authority + QStringLiteral("/ws")) == base,
                      "QR base, WS in capitals")
            || !check(QrLoginClient(ws).base() == base, "QR client"))
            return;

        // The user's server override.
        if (!check(DevServerOverride::isAcceptable(ws) == loopback, "server override")
            || !check(DevServerOverride::isAcceptable(QStringLiteral("WS://") + authority + QStringLiteral("/ws"))
                          == loopback,
                      "server override, WS in capitals")
            || !check(DevServerOverride::isAcceptable(QStringLiteral("wss://") + authority + QStringLiteral("/ws")),
                      "server override, wss"))
            return;

        // An endpoint the server announces.
        v1::HelloAck ack;
        ack.add_endpoints()->set_url(ws.toStdString());
        const QString current = QStringLiteral("wss://chat.example/ws");
        const std::optional<QStringList> merged = mergeEndpoints({current}, ack);
        const std::optional<QStringList> expected =
            loopback ? std::optional(QStringList{current, ws}) : std::nullopt;
        if (!check(merged == expected, "announced endpoint"))
            return;
    }
}

TAVO_TEST_GUILESS_MAIN(TestLoopbackRule)
#include "tst_loopback_rule.moc"
