// Throughput of TavoConnection over loopback WebSocket against the protocol test server,
// beside raw QWebSocket in the same run:
//   RoundTrip/Connection   10,000 heartbeat request/reply round trips through the typed operation
//   RoundTrip/RawEcho      10,000 round trips of the same bytes, QWebSocket <-> QWebSocketServer echo
//   RoundTrip/RawClient    10,000 round trips, raw QWebSocket client <-> the test server
//   RoundTrip/SendMessage  10,000 sendMessage requests, each awaited before the next is written
//                          (the outbox's pattern: one send outstanding at a time)
//   Pushes/Connection      100,000 pushes received through the `push` signal
//   Pushes/Raw             100,000 binary messages QWebSocketServer -> QWebSocket
// After the runs the ratios Connection / Raw are printed (operations per second).

#include "protocol/connection.h"
#include "protocol/envelope.h"

#include "test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace tavo;
using namespace tavo::testserver;

namespace {

// Operations in one timed pass, not in a whole benchmark. With Iterations(5) below, a round-trip
// benchmark makes 5 x 10,000 = 50,000 requests.
constexpr int roundTrips = 10000;
constexpr int pushCount = 100000;

// Keyed by the strings passed to record(), which printRatio() must repeat exactly to find its two
// rates.
std::map<std::string, double> g_rates; // best operations per second by benchmark

// Called once per timed pass. 10,000 operations in 0.5 s give 20,000 per second. The map keeps the
// fastest pass, while the ops_per_s counter is overwritten each time and so ends up holding the
// last pass.
void record(benchmark::State &state, const std::string &name, double seconds, int operations)
{
    state.SetIterationTime(seconds);
    const double rate = operations / seconds;
    // operator[] creates a missing entry as 0.0, so the first pass of a benchmark is stored
    // without a special case.
    g_rates[name] = std::max(g_rates[name], rate);
    state.counters["ops_per_s"] = benchmark::Counter(rate);
}

// Runs the event loop on the calling thread until done() holds. The predicate is checked again
// only after events have been handled, and WaitForMoreEvents sleeps when none are pending, so the
// condition has to be changed by an event handler or a resumed coroutine.
template <typename Predicate>
void spinUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

Envelope heartbeatRequest()
{
    Envelope e;
    e.set_request_id(1);
    // Calling the mutable accessor is enough to mark the empty heartbeat message as present; there
    // are no fields to set.
    e.mutable_heartbeat();
    return e;
}

// Leaves request_id unset, unlike heartbeatRequest(): this envelope is an event and answers no
// request.
Envelope samplePush()
{
    Envelope e;
    e.mutable_typing_event()->set_chat_id(5);
    e.mutable_typing_event()->set_account_id(7);
    return e;
}

std::unique_ptr<TavoConnection> connectTo(TestServer &server)
{
    auto connection = std::make_unique<TavoConnection>(server.wsUrl());
    bool done = false;
    // The lambda captures nothing and takes pointers as parameters, because parameters are copied
    // into the coroutine frame. Captures would live in the temporary closure, which is gone once
    // this statement ends while the coroutine may still be suspended.
    [](TavoConnection *c, bool *flag) -> QCoro::Task<void> {
        try {
            co_await c->connect();
        } catch (...) {
        }
        *flag = true;
    }(connection.get(), &done);
    // Must finish before returning, since the coroutine writes through a pointer to the local
    // flag.
    spinUntil([&] { return done; });
    return connection;
}

// An echo server on QWebSocketServer, and a client connected to it.
struct RawPair {
    QWebSocketServer server{QStringLiteral("echo"), QWebSocketServer::NonSecureMode};
    // Null until the server hands over the accepted socket. The socket is a child of the server,
    // so it is not deleted here.
    QWebSocket *serverSide = nullptr;
    QWebSocket client;
    // Read for every message, so PushesRaw can switch echoing off after construction.
    bool echo = true;

    // Returns only when both ends are usable. The handlers capture this, so the object must stay
    // where it was built.
    RawPair()
    {
        // No port is given, so the system picks a free one, and the client's URL asks the server
        // for it.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            serverSide = server.nextPendingConnection();
            QObject::connect(serverSide, &QWebSocket::binaryMessageReceived, [this](const QByteArray &m) {
                if (echo)
                    serverSide->sendBinaryMessage(m);
            });
        });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        // The client can report ConnectedState before newConnection has run here, so serverSide is
        // awaited too; PushesRaw dereferences it straight away.
        spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState && serverSide; });
    }
};

void RoundTripConnection(benchmark::State &state)
{
    TestServer server;
    server.listen();
    server.setRecording(false);
    auto connection = connectTo(server);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bool done = false;
        [](TavoConnection *c, bool *flag) -> QCoro::Task<void> {
            for (int i = 0; i < roundTrips; ++i)
                co_await c->heartbeat();
            *flag = true;
        }(connection.get(), &done);
        spinUntil([&] { return done; });
        record(state, "RoundTrip/Connection", clock.nsecsElapsed() / 1e9, roundTrips);
    }
}

void RoundTripSendMessage(benchmark::State &state)
{
    TestServer server;
    server.listen();
    server.setRecording(false);
    // Keeps counting across passes: the second one starts at 10,001, although its client ids begin
    // again at id-0.
    qint64 seq = 0;
    server.handle(Envelope::kSendMessage, [&seq](Exchange &e) {
        Envelope out;
        auto *a = out.mutable_message_accepted();
        a->set_chat_id(e.request().send_message().chat_id());
        a->set_client_msg_id(e.request().send_message().client_msg_id());
        a->set_seq(++seq);
        e.reply(std::move(out));
    });
    auto connection = connectTo(server);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bool done = false;
        [](TavoConnection *c, bool *flag) -> QCoro::Task<void> {
            // The text and the empty entity list are built once and live in the coroutine frame
            // across every await; only the id string is made per request.
            const QString text = QStringLiteral("message with some text");
            const QList<v1::Entity> entities;
            for (int i = 0; i < roundTrips; ++i) {
                try {
                    co_await c->sendMessage(7, QStringLiteral("id-%1").arg(i), text, std::nullopt, entities,
                                            v1::MESSAGE_KIND_TEXT);
                } catch (...) {
                    break;
                }
            }
            *flag = true;
        }(connection.get(), &done);
        spinUntil([&] { return done; });
        record(state, "RoundTrip/SendMessage", clock.nsecsElapsed() / 1e9, roundTrips);
    }
}

void RoundTripRawEcho(benchmark::State &state)
{
    RawPair pair;
    // Serialised once, before the clock, so the raw loop pays for neither encoding nor decoding.
    const QByteArray bytes = toBuffer(heartbeatRequest());
    for (auto _ : state) {
        int received = 0;
        auto link = QObject::connect(&pair.client, &QWebSocket::binaryMessageReceived, [&](const QByteArray &) {
            // Each reply triggers the next request, so one message is in flight at a time. The
            // send below starts the chain and the handler adds 9,999 more; the 10,000th reply
            // sends nothing, which leaves the socket quiet for the next pass.
            if (++received < roundTrips)
                pair.client.sendBinaryMessage(bytes);
        });
        QElapsedTimer clock;
        clock.start();
        pair.client.sendBinaryMessage(bytes);
        spinUntil([&] { return received >= roundTrips; });
        record(state, "RoundTrip/RawEcho", clock.nsecsElapsed() / 1e9, roundTrips);
        // The handler refers to this pass's counter. Left connected, it would outlive that
        // variable and also send a second message per reply in the next pass.
        QObject::disconnect(link);
    }
}

void RoundTripRawClient(benchmark::State &state)
{
    TestServer server;
    server.listen();
    server.setRecording(false);
    QWebSocket client;
    client.open(QUrl(server.wsUrl()));
    spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; });
    const QByteArray bytes = toBuffer(heartbeatRequest());
    for (auto _ : state) {
        int received = 0;
        // Counts replies without parsing them. The server does the same kind of work as for
        // RoundTripConnection, so the gap between the two is mostly the cost of the client side.
        auto link = QObject::connect(&client, &QWebSocket::binaryMessageReceived, [&](const QByteArray &) {
            if (++received < roundTrips)
                client.sendBinaryMessage(bytes);
        });
        QElapsedTimer clock;
        clock.start();
        client.sendBinaryMessage(bytes);
        spinUntil([&] { return received >= roundTrips; });
        record(state, "RoundTrip/RawClient", clock.nsecsElapsed() / 1e9, roundTrips);
        QObject::disconnect(link);
    }
}

void PushesConnection(benchmark::State &state)
{
    TestServer server;
    server.listen();
    server.setRecording(false);
    auto connection = connectTo(server);
    // Taken after connectTo(), when the server has a peer to return.
    Peer *peer = server.lastPeer();
    const Envelope push = samplePush();
    int received = 0;
    // Connected once for all passes, so the counter lives outside the loop and is reset at the
    // start of each.
    QObject::connect(connection.get(), &TavoConnection::push, [&](const Envelope &) { ++received; });
    for (auto _ : state) {
        received = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < pushCount; ++i)
            peer->push(push);
        spinUntil([&] { return received >= pushCount; });
        record(state, "Pushes/Connection", clock.nsecsElapsed() / 1e9, pushCount);
    }
}

void PushesRaw(benchmark::State &state)
{
    RawPair pair;
    pair.echo = false;
    const QByteArray bytes = toBuffer(samplePush());
    int received = 0;
    QObject::connect(&pair.client, &QWebSocket::binaryMessageReceived, [&](const QByteArray &) { ++received; });
    for (auto _ : state) {
        received = 0;
        QElapsedTimer clock;
        clock.start();
        // No events are handled between these sends, so output queues up in the socket until
        // spinUntil() runs. The clock covers both the sending and the receiving.
        for (int i = 0; i < pushCount; ++i)
            pair.serverSide->sendBinaryMessage(bytes);
        spinUntil([&] { return received >= pushCount; });
        record(state, "Pushes/Raw", clock.nsecsElapsed() / 1e9, pushCount);
    }
}

// UseManualTime makes the library report what record() passes to SetIterationTime, so the server
// and connection set up before the loop are not counted.
BENCHMARK(RoundTripConnection)->Name("RoundTrip/Connection")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripSendMessage)->Name("RoundTrip/SendMessage")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripRawEcho)->Name("RoundTrip/RawEcho")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripRawClient)->Name("RoundTrip/RawClient")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PushesConnection)->Name("Pushes/Connection")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PushesRaw)->Name("Pushes/Raw")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Prints nothing unless both benchmarks ran, for example when a filter left one out. Above 1 means
// the first is faster: 30,000 against 60,000 ops/s prints 0.50.
void printRatio(const char *what, const std::string &ours, const std::string &raw)
{
    // Checked with count() because operator[] would insert a zero rate and the division would use
    // it.
    if (!g_rates.count(ours) || !g_rates.count(raw))
        return;
    std::printf("%-44s %10.0f / %10.0f ops/s = %.2f\n", what, g_rates[ours], g_rates[raw], g_rates[ours] / g_rates[raw]);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before any benchmark runs, since the sockets and spinUntil() need the
    // application's event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios come last because g_rates is filled only while the benchmarks run.
    std::printf("\nbest rates, connection / raw QWebSocket:\n");
    printRatio("round trips vs QWebSocket echo", "RoundTrip/Connection", "RoundTrip/RawEcho");
    printRatio("round trips vs raw client, same server", "RoundTrip/Connection", "RoundTrip/RawClient");
    printRatio("sequential sends vs raw client, same server", "RoundTrip/SendMessage", "RoundTrip/RawClient");
    printRatio("pushes received vs QWebSocket", "Pushes/Connection", "Pushes/Raw");
    return 0;
}
