// Stores the user's own server address ("tavo_dev_server") in the preferences of the current
// profile; the run command points its demo profile at the local test server with it.
//   tavo-set-dev-server ws://127.0.0.1:PORT/ws

#include "store/dev_server.h"
#include "store/file_prefs_store.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo-set-dev-server <wss://... | ws://127.0.0.1:PORT/...>\n");
        return 2;
    }
    tavo::FilePrefsStore prefs;
    tavo::PrefsStore::setShared(&prefs);
    try {
        tavo::DevServerOverride::save(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavo-set-dev-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
