#pragma once
// Preparing the extra part of the stateful world (extra_state.h) without a client.

#include "test_server.h"

#include <cstdint>

namespace tavo::testserver {

// Appends a call to the account's call history (what `listCalls` answers, newest first).
inline void addCallHistoryEntry(TestServer &server, int64_t accountId, const tavo::v1::CallHistoryEntry &entry)
{
    server.state().extra.calls[accountId].push_back(entry);
}

// Until when the account muted the chat (unix seconds; 0: not muted).
inline int64_t chatMutedUntil(TestServer &server, int64_t accountId, int64_t chatId)
{
    const auto &muted = server.state().extra.mutedUntil;
    const auto it = muted.find({accountId, chatId});
    return it == muted.end() ? 0 : it->second;
}

} // namespace tavo::testserver
