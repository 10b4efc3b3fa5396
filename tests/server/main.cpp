// A stand-alone protocol test server in its stateful mode (state_handlers.h): accounts, chats,
// messages and sync, in memory.
//
//   tavo-test-server [--port N] [--demo [--writer-interval-ms N]]
//
// listens on 127.0.0.1 (port 0 or none: a free one) and prints its WebSocket address, then its
// HTTP address. With --demo the world is filled for a person trying the client (demo_world.h) and
// the demo's sign-ins and links follow, one "name: value" a line; the contact then writes every
// 30 s, or every N ms given by --writer-interval-ms or the environment variable
// TAVO_DEMO_WRITER_INTERVAL_MS (the option wins). It also plays the reverse geocoder ("/reverse"
// on the HTTP address) and, with --demo, an NMEA position stream, printed as "NMEA source: ".

#include "demo_world.h"
#include "geo_services.h"
#include "media_storage.h"
#include "state_handlers.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The value of "--name N" or "--name=N" at argv[i] (moving i past it), when argv[i] is that option.
std::optional<QByteArray> optionValue(int argc, char **argv, int &i, const char *name)
{
    const size_t length = std::strlen(name);
    if (std::strcmp(argv[i], name) == 0 && i + 1 < argc)
        return QByteArray(argv[++i]);
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
        return QByteArray(argv[i] + length + 1);
    return std::nullopt;
}

// A whole number within [low, high], or nullopt.
std::optional<uint> number(const QByteArray &text, uint low, uint high)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr uint kMaxInterval = 24u * 3600 * 1000;
    quint16 port = 0;
    bool demo = false;
    std::chrono::milliseconds writerInterval = tavo::testserver::DemoWriter::defaultInterval;
    if (const QByteArray fromEnvironment = qgetenv("TAVO_DEMO_WRITER_INTERVAL_MS"); !fromEnvironment.isEmpty()) {
        const auto value = number(fromEnvironment, 1, kMaxInterval);
        if (!value) {
            std::fprintf(stderr, "TAVO_DEMO_WRITER_INTERVAL_MS: a number of milliseconds from 1 to %u\n", kMaxInterval);
            return 2;
        }
        writerInterval = std::chrono::milliseconds(*value);
    }
    for (int i = 1; i < argc; ++i) {
        bool ok = true;
        if (const auto value = optionValue(argc, argv, i, "--port")) {
            const auto parsed = number(*value, 0, 65535);
            ok = parsed.has_value();
            port = quint16(parsed.value_or(0));
        } else if (const auto value = optionValue(argc, argv, i, "--writer-interval-ms")) {
            const auto parsed = number(*value, 1, kMaxInterval);
            ok = parsed.has_value();
            writerInterval = std::chrono::milliseconds(parsed.value_or(1));
        } else if (std::strcmp(argv[i], "--demo") == 0) {
            demo = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: tavo-test-server [--port N] [--demo [--writer-interval-ms N]]\n");
            return 2;
        }
    }
    tavo::testserver::TestServer server;
    tavo::testserver::enableState(server);
    server.setRecording(false); // a long-running server keeps no log of requests
    // Uploads and downloads of files (avatars, attachments, emoji pictures) on the same address.
    tavo::testserver::MediaStorage storage(server);
    // The reverse geocoder, and the device's position for the client's NMEA source.
    tavo::testserver::GeoServices geo(server);
    std::optional<tavo::testserver::DemoWorld> world;
    std::unique_ptr<tavo::testserver::DemoWriter> writer;
    if (demo) {
        world = tavo::testserver::fillDemo(server);
        writer = std::make_unique<tavo::testserver::DemoWriter>(server, *world, writerInterval);
    }
    if (!server.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(server.wsUrl()), qPrintable(server.httpUrl()));
    if (world) {
        std::printf("NMEA source: %s\n", qPrintable(geo.nmeaSource()));
        for (const QString &line : tavo::testserver::demoBanner(*world, writerInterval))
            std::printf("%s\n", line.toUtf8().constData());
        writer->start();
    }
    std::fflush(stdout);
    return app.exec();
}
