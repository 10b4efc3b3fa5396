#pragma once
// Small pieces the stateful handlers share across their files: ids and times, the asking
// account, chat lookups, the update streams and message storage. All run on the server's
// thread and change `server.state()` directly.

#include "server_state.h"
#include "test_server.h"

#include "contracts/chat.pb.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavo::testserver::detail {

int64_t nowMs();
void setTime(google::protobuf::Timestamp *out, int64_t ms);
// 32 random hexadecimal digits.
QString newToken();
std::string str(const QString &text);
QString qstr(const std::string &text);
// Trimmed, one leading "@" removed.
QString bareUsername(QString username);

// The account record of an id, or null.
const tavo::v1::Account *accountRecord(ServerState &world, int64_t id);
// Remembers that the asking connection signed in as `accountId`.
void bindPeer(Exchange &exchange, int64_t accountId);
// The signed-in account of the asking connection; answers UNAUTHORIZED when there is none.
std::optional<int64_t> signedIn(Exchange &exchange);
// The chat when `accountId` is a member; answers NOT_FOUND otherwise.
ChatRecord *memberChat(Exchange &exchange, int64_t chatId, int64_t accountId);
// The signed-in asker and a chat it is a member of.
struct InChat {
    int64_t me = 0;
    ChatRecord *chat = nullptr;
};
// Answers UNAUTHORIZED (not signed in) or NOT_FOUND (not a member) itself.
std::optional<InChat> inChat(Exchange &exchange, int64_t chatId);

// Appends `update` to the account's stream (giving it the next update id); pushes it in an
// update batch to the account's connected peers when `push`.
void record(TestServer &server, int64_t accountId, tavo::v1::Update update, bool push);
// The other member of a private chat, for `accountId`; null for other chats.
const tavo::v1::Account *counterparty(ServerState &world, const ChatRecord &chat, int64_t accountId);
// Records (and pushes) UPDATE_KIND_CHAT_ADDED of the chat for every member.
void announceChat(TestServer &server, const ChatRecord &chat);
// Records (and pushes) UPDATE_KIND_CHAT_UPDATED of the chat for every member.
void chatUpdated(TestServer &server, const ChatRecord &chat);
// Records (and pushes) `update`, given the chat's id, in the stream of every member of the chat.
void toMembers(TestServer &server, const ChatRecord &chat, tavo::v1::Update update);
// Answers `ok`.
void replyOk(Exchange &exchange);
// A new chat with the next id, created now, with these members.
ChatRecord &newChat(ServerState &world, tavo::v1::ChatType type, const QString &title,
                    const std::vector<int64_t> &members);
// The member record of an account in a chat (joined when the chat was made).
tavo::v1::MemberInfo memberInfo(ServerState &world, const ChatRecord &chat, int64_t accountId);
// Rights in a chat, read from the members' masks (`state().groups`) the same way by every handler.
// The rights mask of a member of a group or channel (0 for anyone else and for other chats).
uint64_t rightsIn(const ServerState &world, const ChatRecord &chat, int64_t accountId);
// The owner of a group or channel is whoever holds bit 1 (after a transfer, the new owner).
bool ownsChat(const ServerState &world, const ChatRecord &chat, int64_t accountId);
// Whether the member may act on the chat as `groupBit` allows (32 deleting other people's
// messages, 64 pinning, 16 changing the chat's settings): in a private chat or favourites every
// member; in a group an owner or administrator or a holder of the bit; in a channel the owner and
// administrators.
bool mayInChat(const ServerState &world, const ChatRecord &chat, int64_t accountId, uint64_t groupBit);

// Stores `message` (chat, sender and content set) with the next seq and the time.
tavo::v1::Message storeMessage(ServerState &world, ChatRecord &chat, tavo::v1::Message message);
// Records the message in every member's stream and pushes `newMessage` to their peers.
void fanOut(TestServer &server, const ChatRecord &chat, const tavo::v1::Message &message, bool push);

// Comment threads (discussion_threads.cpp). A new channel's discussion group: a group of the
// channel's members (its administrators administer it too), linked as the channel's
// discussion_chat_id and announced; its id.
int64_t openDiscussion(TestServer &server, ChatRecord &channel);
// The group linked to a channel as its discussion; null for other chats and without a link.
ChatRecord *discussionOf(ServerState &world, const ChatRecord &channel);
// What fanOut delivers of a new message: a post of a channel with a discussion gets its thread's
// root there (stored and fanned out first) and its postMeta; a reply inside a thread joins the
// thread and counts as one more comment of its post.
tavo::v1::Message threadOnFanOut(TestServer &server, int64_t chatId, const tavo::v1::Message &message, bool push);
// A message of the chat was deleted: a comment of a thread counts no longer.
void threadMessageDeleted(TestServer &server, int64_t chatId, int64_t seq);

// The handlers of groups, channels, their members, invites and posts (group_handlers.cpp).
void installGroupHandlers(TestServer &server);
// The handlers of the other operations of a signed-in client: message actions, contacts and
// blocks, profile and account settings, device sessions, notification preferences, polls, task
// lists, locations, emoji sets and the call list (extra_handlers.cpp).
void installExtraHandlers(TestServer &server);
// The call signalling: placing, ringing, answering, joining, inviting, candidates, renegotiations,
// media states, ending with every party's history entry, and the snapshot (call_handlers.cpp).
void installCallHandlers(TestServer &server);

} // namespace tavo::testserver::detail
