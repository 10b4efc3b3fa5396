#pragma once
// The part of the server's world that extra_handlers.cpp keeps: reactions and pins, per-account
// chat mutes, contacts and blocks, account settings, notification preferences and rules, polls,
// task lists, locations, emoji sets and every account's call history. Plain structures; tests
// may read and fill them directly (see extra_world.h for small helpers).

#include "contracts/auth.pb.h"
#include "contracts/calls.pb.h"
#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "contracts/notification.pb.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tavo::testserver {

// A message of a chat: (chat id, seq).
using MessageKey = std::pair<int64_t, int64_t>;

// One poll: the shared results (without the asker's own choices) and every voter's choices.
struct PollRecord {
    tavo::v1::PollResults results;
    int64_t creatorId = 0;
    std::map<int64_t, std::vector<int32_t>> votes; // account id -> option indexes, in voting order
};

// One task list: its snapshot, the id of its next task and its history.
struct TaskListRecord {
    tavo::v1::TaskListSnapshot snapshot;
    int64_t nextTaskId = 1;
    std::vector<tavo::v1::TaskHistoryEntry> history;
};

struct ExtraWorld {
    // Message actions.
    std::map<MessageKey, tavo::v1::MessageReactions> reactions; // groups in order of first use
    std::map<int64_t, int64_t> pinned;                          // chat id -> pinned seq
    std::map<std::pair<int64_t, int64_t>, int64_t> mutedUntil;  // (account id, chat id) -> unix seconds

    // Contacts and blocks: account id -> other accounts, in the order they were added.
    std::map<int64_t, std::vector<int64_t>> contacts;
    std::map<int64_t, std::vector<int64_t>> blocked;

    // Settings: account id -> its settings; absent accounts read the defaults below.
    std::map<int64_t, tavo::v1::AccountSettings> accountSettings;
    std::map<int64_t, tavo::v1::NotificationPrefs> notificationPrefs;
    std::map<int64_t, std::map<int64_t, tavo::v1::ChatNotifyRule>> chatNotifyRules; // account -> chat -> rule
    uint32_t defaultAutoSessionDays = 180;

    // Polls, task lists and locations, by the message that carries them.
    std::map<MessageKey, PollRecord> polls;
    std::map<MessageKey, TaskListRecord> taskLists;
    std::map<MessageKey, tavo::v1::LocationSnapshot> locations;
    int64_t nextPollId = 1;
    int64_t nextTaskListId = 1;
    int64_t nextTaskEventId = 1;

    // Emoji sets: set id -> set (its `installed` flag unused; see `installedSets`).
    std::map<int64_t, tavo::v1::EmojiSet> emojiSets;
    std::map<int64_t, std::set<int64_t>> installedSets; // account id -> installed set ids
    int64_t nextEmojiSetId = 1;
    int64_t nextEmojiId = 1;

    // Call history: account id -> its entries, oldest first. Empty unless a test fills it.
    std::map<int64_t, std::vector<tavo::v1::CallHistoryEntry>> calls;
};

} // namespace tavo::testserver
