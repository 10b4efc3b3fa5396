/*
 * Tests the QR login client on two levels: its pure functions (turning an address into a base,
 * reading answer bodies) with data tables, and its network calls against a small HTTP server on
 * the loopback address. In a network test the server gets its canned answers first, the client is
 * built from the server's address, and the call is then run to its end. Server and client share
 * one thread, so the server can answer only while that wait runs the event loop. The test then
 * checks the result or the exception type, and often the request as the server recorded it.
 */
#include "protocol/qr_login_client.h"
#include "support/test_main.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <exception>
#include <optional>

using namespace tavo;
using namespace std::chrono_literals;

namespace {

// A minimal HTTP responder on 127.0.0.1: records each request and answers with the next canned
// response (the last one repeats). A silent response never answers.
class Responder : public QObject {
public:
    struct Canned {
        int status = 200;
        QByteArray body;
        // Pasted as is between the fixed headers and Content-Length, so a non-empty value must end
        // with "\r\n" or it would merge with the next header.
        QByteArray extraHeaders;
        // The request is still recorded in seen; only the answer is left out.
        bool silent = false;
    };
    struct Seen {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // Port 0 lets the system pick a free port, so port() and wsUrl() are meaningful only after
    // this listen. No Q_OBJECT is needed because the class declares no signals or slots and
    // connects lambdas only.
    Responder()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // The loop empties the queue of waiting connections, so several that arrived together
            // are each given a readyRead handler.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return _server.serverPort(); }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port()); }

    // Picked by request number, not by path: request 1 gets answers[0], request 2 gets answers[1],
    // and so on. An empty list means a plain 200 with an empty body.
    QList<Canned> answers;
    QList<Seen> seen;

private:
    // Called for each piece of data that arrives. TCP may split a request anywhere, so pieces
    // gather in a buffer per socket, and the method returns early until the headers and then the
    // whole body are there. The headers are parsed anew on each call, which keeps no half-parsed
    // state between calls.
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Seen request;
        // Splitting on '\n' leaves a '\r' at the end of the lines; the trimmed() calls remove it.
        // "GET /qr/login/t HTTP/1.1" gives method "GET" and path "/qr/login/t", with the path
        // still percent-encoded as sent.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // A line without a colon, or with an empty name before it, is skipped. If a header
            // name comes twice, the later value replaces the earlier one.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A request without Content-Length, such as a GET, counts as having no body and is
        // complete once the blank line has arrived.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the length of "\r\n\r\n". With end = 100 and a 20-byte body, the request is
        // complete at 124 bytes.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.clear();
        seen.append(request);

        // The request was just appended, so its index is size - 1. With one canned answer, the
        // second request asks for index 1, which is out of range, and falls back to last(). The
        // isEmpty() check must come first because last() needs a non-empty list.
        const Canned canned = answers.isEmpty() ? Canned{} : answers.value(seen.size() - 1, answers.last());
        // The socket stays open, so the client sees neither data nor a disconnect and has to end
        // the wait by itself.
        if (canned.silent)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(canned.status) + " X\r\n";
        response += "Content-Type: application/json\r\nConnection: close\r\n";
        response += canned.extraHeaders;
        response += "Content-Length: " + QByteArray::number(canned.body.size()) + "\r\n\r\n" + canned.body;
        socket->write(response);
        // Closes only after the pending bytes are written, so the response is not cut short. It
        // matches the "Connection: close" header.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
};

// Runs a task to its end; its value or its error.
template <typename T>
std::pair<std::optional<T>, std::exception_ptr> runTask(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    // Capturing by reference is sound here because waitFor does not return before the coroutine is
    // done, so the locals and the lambda outlive it.
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            value = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    return {value, error};
}

template <typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a missing error must skip the
        // throw.
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Qt Test pairs slots by name: x_data() fills a table, then x() runs once per row. Other slots run
// once. Because the class with Q_OBJECT is defined in a .cpp file, the generated .moc has to be
// included at the end.
class TestQrLoginClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void httpBase_data();
    void httpBase();
    void exceptionTexts();
    void requestAnswer_data();
    void requestAnswer();
    void pollAnswer_data();
    void pollAnswer();

    void requestRoundTrip();
    void pollRoundTrip();
    void nonOkStatus_data();
    void nonOkStatus();
    void badBodyIsAFailure();
    void timeout();
    void refusedConnection();
    void unusableAddress();
};

void TestQrLoginClient::httpBase_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::newRow("wss") << "wss://chat.example.org/ws" << "https://chat.example.org";
    QTest::newRow("wss with port, query, fragment") << "wss://chat.example.org:8443/ws?x=1#f" << "https://chat.example.org:8443";
    QTest::newRow("WSS in capitals") << "WSS://chat.example.org/ws" << "https://chat.example.org";
    QTest::newRow("https keeps scheme, loses path") << "https://chat.example.org/some/path" << "https://chat.example.org";
    QTest::newRow("ws to loopback") << "ws://127.0.0.1:8080/ws" << "http://127.0.0.1:8080";
    QTest::newRow("ws to localhost") << "ws://localhost:81/ws" << "http://localhost:81";
    QTest::newRow("ws to ::1") << "ws://[::1]:9/ws" << "http://[::1]:9";
    // Plain http is kept only for the loopback hosts above; other hosts are raised to https. An
    // explicit port survives that change, so port 80 in the next row stays 80 under https.
    QTest::newRow("ws elsewhere becomes https") << "ws://chat.example.org/ws" << "https://chat.example.org";
    QTest::newRow("http elsewhere becomes https") << "http://chat.example.org:80/ws" << "https://chat.example.org:80";
    QTest::newRow("user info kept") << "wss://u:p@chat.example.org/ws" << "https://u:p@chat.example.org";
    // From here on the address has no usable scheme, and the expected base is an empty string
    // rather than an exception.
    QTest::newRow("ftp") << "ftp://chat.example.org/ws" << "";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("no scheme") << "chat.example.org/ws" << "";
    QTest::newRow("empty") << "" << "";
}

void TestQrLoginClient::httpBase()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QCOMPARE(httpBaseFromWs(url), base);
    // The constructor must accept bad addresses too, since the rows with an empty base also pass
    // through it.
    QCOMPARE(QrLoginClient(url).base(), base);
}

void TestQrLoginClient::exceptionTexts()
{
    const QrLoginHttpException e(503);
    QCOMPARE(e.text(), QStringLiteral("QR-вход: сервер ответил 503"));
    QCOMPARE(e.statusCode(), 503);
    QCOMPARE(QString::fromUtf8(e.what()), e.text());
    // The detail given to the constructor does not show up in text(), which stays a fixed
    // sentence. The status is 200 because the server did answer; only the body was wrong.
    const QrLoginBadAnswer bad(QStringLiteral("нет токена"));
    QCOMPARE(bad.statusCode(), 200);
    QCOMPARE(bad.text(), QStringLiteral("QR-вход: сервер прислал неверный ответ"));
    const TavoError &base = bad;
    QVERIFY(!base.text().isEmpty());
}

void TestQrLoginClient::requestAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("expires");
    QTest::newRow("normal") << QByteArray(R"({"token":"t1","expires_at_unix":1700000000})") << true << "t1" << qint64(1700000000);
    QTest::newRow("12.9 reads as 12") << QByteArray(R"({"token":"t","expires_at_unix":12.9})") << true << "t" << qint64(12);
    // A missing or null expiry reads as 0, but a present one of the wrong type, below zero or too
    // large for qint64 spoils the whole answer. The token has no such default: it must be a
    // non-empty string.
    QTest::newRow("no expiry") << QByteArray(R"({"token":"t"})") << true << "t" << qint64(0);
    QTest::newRow("null expiry") << QByteArray(R"({"token":"t","expires_at_unix":null})") << true << "t" << qint64(0);
    QTest::newRow("no token") << QByteArray(R"({"expires_at_unix":5})") << false << "" << qint64(0);
    QTest::newRow("null token") << QByteArray(R"({"token":null})") << false << "" << qint64(0);
    QTest::newRow("empty token") << QByteArray(R"({"token":""})") << false << "" << qint64(0);
    QTest::newRow("token a number") << QByteArray(R"({"token":5})") << false << "" << qint64(0);
    QTest::newRow("expiry a text") << QByteArray(R"({"token":"t","expires_at_unix":"5"})") << false << "" << qint64(0);
    QTest::newRow("expiry negative") << QByteArray(R"({"token":"t","expires_at_unix":-1})") << false << "" << qint64(0);
    QTest::newRow("expiry huge") << QByteArray(R"({"token":"t","expires_at_unix":1e300})") << false << "" << qint64(0);
    QTest::newRow("array") << QByteArray("[1]") << false << "" << qint64(0);
    QTest::newRow("null") << QByteArray("null") << false << "" << qint64(0);
    QTest::newRow("not JSON") << QByteArray("<html>") << false << "" << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << "" << qint64(0);
}

void TestQrLoginClient::requestAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, token);
    QFETCH(qint64, expires);
    // For rows with ok = false only the exception type counts; their token and expires columns are
    // fillers. An exception of another type is not caught here, so it fails the test.
    try {
        const QrLoginToken result = QrLoginClient::readRequestAnswer(body);
        QVERIFY(ok);
        QCOMPARE(result.token, token);
        QCOMPARE(result.expiresAtUnix, expires);
    } catch (const QrLoginBadAnswer &) {
        QVERIFY(!ok);
    }
}

void TestQrLoginClient::pollAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("hasTokens");
    // A missing or null status is read as "expired", while a status of the wrong type is an error.
    QTest::newRow("no status reads expired") << QByteArray("{}") << true << "expired" << false;
    QTest::newRow("null status reads expired") << QByteArray(R"({"status":null})") << true << "expired" << false;
    QTest::newRow("pending") << QByteArray(R"({"status":"pending","session_id":"s"})") << true << "pending" << false;
    // hasTokens() depends on the two tokens alone: an unknown status with both gives true, and
    // "confirmed" with just one gives false.
    QTest::newRow("both tokens, any status")
        << QByteArray(R"({"status":"odd","access_token":"a","refresh_token":"r"})") << true << "odd" << true;
    QTest::newRow("one token") << QByteArray(R"({"status":"confirmed","access_token":"a"})") << true << "confirmed" << false;
    QTest::newRow("status a number") << QByteArray(R"({"status":1})") << false << "" << false;
    QTest::newRow("token a number") << QByteArray(R"({"status":"x","access_token":1})") << false << "" << false;
    QTest::newRow("session id a number") << QByteArray(R"({"status":"x","session_id":1})") << false << "" << false;
    QTest::newRow("not an object") << QByteArray(R"("expired")") << false << "" << false;
}

void TestQrLoginClient::pollAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, status);
    QFETCH(bool, hasTokens);
    try {
        const QrPollResult result = QrLoginClient::readPollAnswer(body);
        QVERIFY(ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.hasTokens(), hasTokens);
    } catch (const QrLoginBadAnswer &) {
        QVERIFY(!ok);
    }
}

void TestQrLoginClient::requestRoundTrip()
{
    Responder server;
    server.answers = {{200, R"({"token":"tok","expires_at_unix":1700000123})", {}, false}};
    QrLoginClient client(server.wsUrl());
    const auto [value, error] = runTask(client.request());
    // Must come before value is used, because value is empty when the call failed.
    QVERIFY(!error);
    QCOMPARE(value->token, QStringLiteral("tok"));
    QCOMPARE(value->expiresAtUnix, 1700000123);
    QCOMPARE(server.seen.size(), 1);
    const auto &seen = server.seen[0];
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, QByteArray("/qr/login"));
    QCOMPARE(seen.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
    // Compared byte for byte, so a change in key order, spacing or the client version in the
    // request needs a change here.
    QCOMPARE(seen.body, QByteArray(R"({"device_type":"web","device_model":"","os_version":"","client_version":"1.0.43"})"));
}

void TestQrLoginClient::pollRoundTrip()
{
    Responder server;
    server.answers = {{200, R"({"status":"confirmed","access_token":"A","refresh_token":"R","session_id":"S"})", {}, false}};
    QrLoginClient client(server.wsUrl());
    // The token holds characters that are special in a URL. Unencoded, '/' would add a path
    // segment, '?' would start a query and '#' a fragment, which is not sent to the server.
    const auto [value, error] = runTask(client.poll(QStringLiteral("a/b c?#%")));
    QVERIFY(!error);
    QCOMPARE(value->status, QStringLiteral("confirmed"));
    QCOMPARE(value->accessToken, QStringLiteral("A"));
    QCOMPARE(value->refreshToken, QStringLiteral("R"));
    QVERIFY(value->hasTokens());
    QCOMPARE(server.seen.size(), 1);
    QCOMPARE(server.seen[0].method, QByteArray("GET"));
    QCOMPARE(server.seen[0].path, QByteArray("/qr/login/a%2Fb%20c%3F%23%25"));
    QVERIFY(!server.seen[0].headers.contains("content-type"));
}

void TestQrLoginClient::nonOkStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("204") << 204;
    QTest::newRow("302 is not followed") << 302;
}

void TestQrLoginClient::nonOkStatus()
{
    QFETCH(int, status);
    Responder server;
    // The body would be a valid login answer, so the test shows that the status decides before the
    // body is read. 204 gets no body because HTTP allows none there. Location is sent with each
    // status, though only 302 gives it meaning; following it would lead away from this server and
    // not end in a 302 error.
    server.answers = {{status, status == 204 ? QByteArray() : QByteArray(R"({"token":"t"})"),
                       "Location: http://127.0.0.1:1/elsewhere\r\n", false}};
    QrLoginClient client(server.wsUrl());
    const auto [value, error] = runTask(client.request());
    const auto e = errorAs<QrLoginHttpException>(error);
    QVERIFY(e);
    QCOMPARE(e->statusCode(), status);
    QCOMPARE(e->text(), QStringLiteral("QR-вход: сервер ответил %1").arg(status));
    // One recorded request means the client did not retry after the failure.
    QCOMPARE(server.seen.size(), 1);

    const auto [polled, pollError] = runTask(client.poll("t"));
    QCOMPARE(errorAs<QrLoginHttpException>(pollError)->statusCode(), status);
}

void TestQrLoginClient::badBodyIsAFailure()
{
    Responder server;
    // "[]" is valid JSON but not an object, and the status is 200, so the failure can come only
    // from reading the body. The single answer serves both calls below.
    server.answers = {{200, "[]", {}, false}};
    QrLoginClient client(server.wsUrl());
    const auto [value, error] = runTask(client.request());
    QVERIFY(errorAs<QrLoginBadAnswer>(error));
    const auto [polled, pollError] = runTask(client.poll("t"));
    QVERIFY(errorAs<QrLoginBadAnswer>(pollError));
}

void TestQrLoginClient::timeout()
{
    Responder server;
    server.answers = {{200, "", "", true}};
    QrLoginClient client(server.wsUrl());
    client.setTimeout(100ms);
    QElapsedTimer clock;
    clock.start();
    const auto [value, error] = runTask(client.poll("t"));
    QVERIFY(errorAs<QrLoginTimeout>(error));
    // A loose upper bound: the call has to end through the 100 ms limit, with ample room for a
    // slow machine.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(errorAs<QrLoginTimeout>(error)->text(), QStringLiteral("QR-вход: сервер не ответил вовремя"));
}

void TestQrLoginClient::refusedConnection()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QrLoginClient client(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
    const auto [value, error] = runTask(client.request());
    const auto e = errorAs<QrLoginNetworkError>(error);
    QVERIFY(e);
    QVERIFY(!e->text().isEmpty());
}

void TestQrLoginClient::unusableAddress()
{
    QrLoginClient client(QStringLiteral("ftp://127.0.0.1/ws"));
    // The bad address has to surface as an exception from the awaited task, not from the
    // constructor or from calling request(), since runTask catches only the former.
    const auto [value, error] = runTask(client.request());
    QVERIFY(errorAs<QrLoginBadAddress>(error));
}

TAVO_TEST_GUILESS_MAIN(TestQrLoginClient)
#include "tst_qr_login_client.moc"
