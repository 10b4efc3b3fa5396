#pragma once

// The server's world, in plain C++ structures that handlers read and change. The protocol
// layer needs none of it. The stateful handlers (state_handlers.h) keep accounts, device
// sessions, chats, messages and every account's update stream here; other handlers (media
// storage, say) add their own fields the same way (see README.md).

#include "contracts/auth.pb.h"
#include "contracts/model.pb.h"
#include "contracts/sync.pb.h"

#include "call_state.h"
#include "extra_state.h"
#include "group_state.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace tavo::testserver {

// One account. The password is kept in memory only and never logged.
struct AccountRecord {
    tavo::v1::Account account;
    QString email;    // as registered; matched without regard to case
    QString password;
};

// One signed-in device of an account, with the tokens it holds.
struct DeviceSession {
    QString sessionId;
    int64_t accountId = 0;
    QString accessToken;
    QString refreshToken;
    QString resumeToken;
    tavo::v1::DeviceInfo device;
    int64_t createdAtMs = 0;
    int64_t lastUsedAtMs = 0;
};

// One chat: its record, its members, its messages by seq and the members' read positions.
struct ChatRecord {
    tavo::v1::Chat chat;
    std::vector<int64_t> members;                          // account ids, in joining order
    std::map<int64_t, tavo::v1::Message> messages;         // seq -> message
    std::map<int64_t, tavo::v1::ReadState> readStates;     // account id -> positions
    QHash<QString, int64_t> acceptedClientIds;             // "sender:clientMsgId" -> seq (retries)

    bool hasMember(int64_t accountId) const
    {
        for (const int64_t id : members)
            if (id == accountId)
                return true;
        return false;
    }
};

// One QR sign-in: a token handed out to a device that is not signed in, confirmed later by a
// signed-in device (which opens a device session for the waiting one).
struct QrLoginRecord {
    int64_t requestedAtMs = 0;
    int64_t expiresAtUnix = 0;
    tavo::v1::DeviceInfo device;
    QString sessionId; // set once confirmed
    bool consumed = false;
};

struct ServerState {
    // Handed out as HelloAck.resume_granted when a Hello carries a token listed here.
    QHash<QString, int64_t> resumeTokens; // token -> account id

    // Media bodies stored under their path, for the media storage HTTP routes.
    QHash<QString, QByteArray> blobs;

    // Counters handlers use to hand out ids.
    int64_t nextAccountId = 1;
    int64_t nextChatId = 1;

    // ---- The stateful mode (state_handlers.h) ----
    std::map<int64_t, AccountRecord> accounts;          // account id -> account
    QHash<QString, DeviceSession> deviceSessions;       // session id -> device session
    QHash<QString, QString> accessTokens;               // access token -> session id
    QHash<QString, QString> refreshTokens;              // refresh token -> session id
    QHash<QString, QString> resumeSessions;             // resume token -> session id
    std::map<int64_t, ChatRecord> chats;                // chat id -> chat
    std::map<int64_t, int64_t> favorites;               // account id -> its favourites chat id
    QHash<QString, QrLoginRecord> qrLogins;             // QR token -> its sign-in
    int qrLifetimeSeconds = 120;
    // Every account's update stream: update ids are positions in it, the first is 1.
    std::map<int64_t, std::vector<tavo::v1::Update>> streams;
    // Which account each connection (peer id) signed in as.
    std::map<uint64_t, int64_t> peerAccounts;

    int syncPageSize = 200;    // updates per sync page
    int historyPageSize = 50;  // most messages per history page
    bool issueResumeTokens = true; // false: AuthResult carries no resume token
    int64_t nextSessionNumber = 1;

    GroupWorld groups; // group_state.h
    ExtraWorld extra;  // extra_state.h
    CallWorld calling; // call_state.h
};

} // namespace tavo::testserver
