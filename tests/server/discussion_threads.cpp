// Comment threads of channel posts. A channel made through the server gets a discussion group of
// its members; whoever subscribes joins it, whoever leaves, is removed or banned leaves it (the
// membership follows in group_handlers.cpp). Each post of a channel with a linked discussion gets
// its thread's root there, a copy of the post, and carries the thread in its postMeta; replies to
// the root or to a comment of the thread are its comments, and every new or deleted comment sends
// the post's members the postMeta with the new count.

#include "state_handlers.h"
#include "state_util.h"

#include "protocol/wire_rules.h"

#include <algorithm>

namespace tavo::testserver::detail {

using namespace tavo::v1;

namespace {

// The post's meta with `delta` comments more (never below 0), kept on the stored post and sent
// to the channel's members.
void countComments(TestServer &server, const ThreadMessage &thread, int64_t delta)
{
    ServerState &world = server.state();
    const auto channel = world.chats.find(thread.channelId);
    if (channel == world.chats.end())
        return;
    const auto post = channel->second.messages.find(thread.postSeq);
    if (post == channel->second.messages.end() || !post->second.has_post_meta())
        return;
    ChannelPostMeta *meta = post->second.mutable_post_meta();
    meta->set_comments_count(std::max<int64_t>(0, meta->comments_count() + delta));
    Update update;
    update.set_kind(UPDATE_KIND_CHANNEL_POST_META);
    *update.mutable_channel_post_meta() = *meta;
    toMembers(server, channel->second, std::move(update));
}

} // namespace

ChatRecord *discussionOf(ServerState &world, const ChatRecord &channel)
{
    if (channel.chat.type() != CHAT_TYPE_CHANNEL || channel.chat.discussion_chat_id() <= 0)
        return nullptr;
    const auto it = world.chats.find(channel.chat.discussion_chat_id());
    if (it == world.chats.end() || it->second.chat.type() != CHAT_TYPE_GROUP)
        return nullptr;
    return &it->second;
}

int64_t openDiscussion(TestServer &server, ChatRecord &channel)
{
    ServerState &world = server.state();
    const QString title = qstr(channel.chat.title()) + QStringLiteral(" · обсуждение");
    ChatRecord &group = newChat(world, CHAT_TYPE_GROUP, title, channel.members);
    *group.chat.mutable_created_at() = channel.chat.created_at();
    GroupChatState &state = world.groups.chats[group.chat.id()];
    for (const int64_t member : channel.members) {
        state.joinedAtMs[member] = nowMs();
        const uint64_t rights = world.groups.rightsOf(channel.chat.id(), member);
        // The channel's owner owns the discussion (newChat made its first member the owner).
        if (!(rights & Rights::owner))
            state.rights[member] = isAdminRights(rights) ? kAdminRights : 0;
    }
    channel.chat.set_discussion_chat_id(group.chat.id());
    announceChat(server, group);
    return group.chat.id();
}

Message threadOnFanOut(TestServer &server, int64_t chatId, const Message &message, bool push)
{
    ServerState &world = server.state();
    const auto at = world.chats.find(chatId);
    if (at == world.chats.end() || message.deleted())
        return message;
    ChatRecord &chat = at->second;
    if (chat.chat.type() == CHAT_TYPE_CHANNEL) {
        ChatRecord *discussion = discussionOf(world, chat);
        if (!discussion || message.has_post_meta())
            return message;
        Message root;
        root.set_sender_id(message.sender_id());
        root.set_kind(message.kind());
        root.set_text(message.text());
        *root.mutable_entities() = message.entities();
        if (message.has_attachment())
            *root.mutable_attachment() = message.attachment();
        Message stored = storeMessage(world, *discussion, std::move(root));
        *stored.mutable_created_at() = message.created_at();
        discussion->messages[stored.seq()] = stored;
        const int64_t discussionId = discussion->chat.id();
        world.groups.threads[{discussionId, stored.seq()}] = ThreadMessage{chatId, message.seq(), stored.seq()};

        ChannelPostMeta meta;
        meta.set_chat_id(chatId);
        meta.set_seq(message.seq());
        meta.set_thread_chat_id(discussionId);
        meta.set_thread_seq(stored.seq());
        meta.set_comments_count(0);
        Message delivered = message;
        *delivered.mutable_post_meta() = meta;
        const auto kept = chat.messages.find(message.seq());
        if (kept != chat.messages.end())
            *kept->second.mutable_post_meta() = meta;
        fanOut(server, *discussion, stored, push);
        return delivered;
    }
    if (chat.chat.type() == CHAT_TYPE_GROUP && message.has_reply_to_seq()) {
        const auto thread = world.groups.threads.find({chatId, message.reply_to_seq()});
        if (thread == world.groups.threads.end())
            return message;
        const ThreadMessage joined = thread->second;
        world.groups.threads[{chatId, message.seq()}] = joined;
        countComments(server, joined, +1);
    }
    return message;
}

void threadMessageDeleted(TestServer &server, int64_t chatId, int64_t seq)
{
    const auto &threads = server.state().groups.threads;
    const auto thread = threads.find({chatId, seq});
    if (thread == threads.end() || thread->second.rootSeq == seq)
        return;
    countComments(server, thread->second, -1);
}

} // namespace tavo::testserver::detail
