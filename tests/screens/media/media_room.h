#pragma once

// Anna signed in to the stateful test server with its media storage, in a group with Boris.

#include "session/world_test_harness.h"
#include "support/wait_until.h"

namespace media_test {

using namespace world_test;

struct GroupRoom {
    World world;
    Client *anna = nullptr;
    qint64 chatId = 0;

    GroupRoom()
    {
        anna = &world.signIn(QStringLiteral("anna"));
        const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                                QStringLiteral("Борис"), QStringLiteral("pw"));
        chatId = ts::createGroupChat(world.server, anna->id, QStringLiteral("Дача"), {boris});
        if (!tavo::test::waitUntil([&] { return anna->session->chatOf(chatId).has_value(); }, 5000))
            qFatal("no chat");
    }
};

} // namespace media_test
