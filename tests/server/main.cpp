// A stand-alone protocol test server: `tavo-test-server [port]` listens on 127.0.0.1 and
// prints its WebSocket and HTTP addresses. It answers with the default handlers.

#include "test_server.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tavo::testserver::TestServer server;
    const quint16 port = argc > 1 ? quint16(QByteArray(argv[1]).toUInt()) : 0;
    if (!server.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(server.wsUrl()), qPrintable(server.httpUrl()));
    std::fflush(stdout);
    return app.exec();
}
