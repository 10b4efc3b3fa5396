#pragma once
// The part of the server's world that group_handlers.cpp keeps: members' rights and joining
// times, invite links, join requests, ownership offers, channel bans, the administration log and
// the scheduled and suggested posts of groups and channels.

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "protocol/wire_rules.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavo::testserver {

// What an owner holds, and what an administrator gets when no mask is given.
inline constexpr uint64_t kOwnerRights = tavo::Rights::owner | tavo::Rights::admin | tavo::Rights::groupEditable
                                       | tavo::Rights::adminLists;
inline constexpr uint64_t kAdminRights = tavo::Rights::admin | tavo::Rights::groupEditable | tavo::Rights::adminLists;

// A post waiting in a channel: scheduled by a publisher or suggested by a subscriber.
struct PendingPost {
    int64_t id = 0;
    int64_t authorId = 0;
    tavo::v1::MessageKind kind = tavo::v1::MESSAGE_KIND_TEXT;
    std::string text;
    std::optional<tavo::v1::Attachment> attachment;
    int64_t publishAtMs = 0; // scheduled posts only
    int64_t createdAtMs = 0;
};

struct ChannelBan {
    std::string reason;
    int64_t bannedBy = 0;
    int64_t createdAtMs = 0;
};

// What a group or channel holds beyond its ChatRecord.
struct GroupChatState {
    std::map<int64_t, uint64_t> rights;                  // account id -> Member.rights
    std::map<int64_t, int64_t> joinedAtMs;               // account id -> when it joined
    std::map<std::string, tavo::v1::InviteInfo> invites; // token -> invite link
    std::map<int64_t, int64_t> joinRequests;             // account id -> when it asked
    std::optional<tavo::v1::OwnerTransferOffer> offer;   // the one pending ownership offer
    std::map<int64_t, ChannelBan> bans;                  // account id -> ban
    std::vector<tavo::v1::AdminLogEntry> adminLog;
    std::map<int64_t, PendingPost> scheduled;            // post id -> post
    std::map<int64_t, PendingPost> suggested;            // post id -> post
    int64_t unsubscribed = 0;                            // members that left or were removed
};

// A message of a post's comment thread in the channel's discussion group: the thread's root (a
// copy of the post) or a comment, which replies to the root or to another comment.
struct ThreadMessage {
    int64_t channelId = 0;
    int64_t postSeq = 0;
    int64_t rootSeq = 0;
};

struct GroupWorld {
    std::map<int64_t, GroupChatState> chats; // chat id -> its state
    int64_t nextPostId = 1;
    // (discussion chat id, seq) -> the thread that message belongs to (discussion_threads.cpp).
    std::map<std::pair<int64_t, int64_t>, ThreadMessage> threads;

    uint64_t rightsOf(int64_t chatId, int64_t accountId) const
    {
        const auto chat = chats.find(chatId);
        if (chat == chats.end())
            return 0;
        const auto it = chat->second.rights.find(accountId);
        return it == chat->second.rights.end() ? 0 : it->second;
    }
};

} // namespace tavo::testserver
