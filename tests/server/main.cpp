// A stand-alone protocol test server in its stateful mode (state_handlers.h): accounts, chats,
// messages and sync, in memory. `tavo-test-server [--port N]` listens on 127.0.0.1 (port 0 or
// none: a free one) and prints its WebSocket address, then its HTTP address.

#include "state_handlers.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    for (int i = 1; i < argc; ++i) {
        bool ok = true;
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            const uint value = QByteArray(argv[++i]).toUInt(&ok);
            ok = ok && value <= 65535;
            port = quint16(value);
        } else if (std::strncmp(argv[i], "--port=", 7) == 0) {
            const uint value = QByteArray(argv[i] + 7).toUInt(&ok);
            ok = ok && value <= 65535;
            port = quint16(value);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: tavo-test-server [--port N]\n");
            return 2;
        }
    }
    tavo::testserver::TestServer server;
    tavo::testserver::enableState(server);
    server.setRecording(false); // a long-running server keeps no log of requests
    if (!server.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(server.wsUrl()), qPrintable(server.httpUrl()));
    std::fflush(stdout);
    return app.exec();
}
