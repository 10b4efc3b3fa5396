#pragma once

// The server's world, in plain C++ structures that handlers read and change. The protocol
// layer needs none of it; later work grows it (accounts, sessions, chats, messages, media
// storage) and add the handlers that use it, one per body case (see README.md).

#include "contracts/model.pb.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>

namespace tavo::testserver {

struct ServerState {
    // Handed out as HelloAck.resume_granted when a Hello carries a token listed here.
    QHash<QString, int64_t> resumeTokens; // token -> account id

    // Media bodies stored under their path, for the media storage HTTP routes.
    QHash<QString, QByteArray> blobs;

    // Counters handlers use to hand out ids.
    int64_t nextAccountId = 1;
    int64_t nextChatId = 1;
};

} // namespace tavo::testserver
