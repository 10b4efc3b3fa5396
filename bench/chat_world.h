#pragma once

// The world of the chat list benchmarks: a session whose model is filled directly (no server, no
// database) with 10,000 chats: 5,999 private chats with their peers, 3,000 groups, 1,000 channels
// and the favourites chat, each with three messages (a quarter of them the user's own); the
// user's read position is one below the newest message of every chat. New messages arrive as
// pushes, the way the connection delivers them.

#include "contracts/envelope.pb.h"
#include "session/session.h"

#include <string>

namespace tavo {

// Fills the session's model and delivers pushes the way the connection does.
struct SessionTestAccess {
    TavoSession &s;
    void signIn(qint64 id)
    {
        v1::Account me;
        me.set_id(id);
        s._me = me;
    }
    void addChat(const v1::Chat &chat) { s._chats.insert(chat.id(), chat); }
    void addPeer(qint64 chatId, const v1::Account &peer) { s._peers.insert(chatId, peer); }
    void addMessage(const v1::Message &message) { s._messages[message.chat_id()].insert(message.seq(), message); }
    void addReadState(const v1::ReadState &state) { s._readStates[state.chat_id()].insert(state.account_id(), state); }
    void filled()
    {
        s._allMessagesChanged();
        s.notify();
    }
    void push(const v1::Envelope &envelope) { s._onPush(envelope); }
    void notify() { s.notify(); }
};

namespace chat_world {

inline constexpr qint64 kMe = 1000;
inline constexpr qint64 kPeer = 100000;
inline constexpr int kChats = 10000;
inline constexpr int kMessagesPerChat = 3;
inline constexpr qint64 kStartMs = 1765700000000;

inline v1::Message makeMessage(qint64 chatId, qint64 seq, qint64 sender, qint64 createdMs, const std::string &text)
{
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(sender);
    m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + chatId * 100 + seq));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(text);
    setTimestampFromMs(m.mutable_created_at(), createdMs);
    return m;
}

inline void fill(TavoSession &session)
{
    SessionTestAccess a{session};
    a.signIn(kMe);
    for (qint64 c = 1; c <= kChats; ++c) {
        v1::Chat chat;
        chat.set_id(c);
        const v1::ChatType type = c == 1         ? v1::CHAT_TYPE_FAVORITES
                                  : c % 10 < 6 ? v1::CHAT_TYPE_PRIVATE
                                  : c % 10 < 9 ? v1::CHAT_TYPE_GROUP
                                                 : v1::CHAT_TYPE_CHANNEL;
        chat.set_type(type);
        chat.set_title(type == v1::CHAT_TYPE_PRIVATE ? std::string() : "Чат номер " + std::to_string(c));
        if (type == v1::CHAT_TYPE_CHANNEL)
            chat.set_username("channel" + std::to_string(c));
        if (type == v1::CHAT_TYPE_GROUP || type == v1::CHAT_TYPE_CHANNEL)
            chat.set_avatar_file_id("avatar-" + std::to_string(c));
        a.addChat(chat);
        if (type == v1::CHAT_TYPE_PRIVATE) {
            v1::Account peer;
            peer.set_id(kPeer + c);
            peer.set_username("user" + std::to_string(c));
            peer.set_display_name("Пользователь " + std::to_string(c));
            a.addPeer(c, peer);
        }
        for (qint64 seq = 1; seq <= kMessagesPerChat; ++seq) {
            const qint64 sender = (c + seq) % 4 == 0 ? kMe : kPeer + c;
            a.addMessage(makeMessage(c, seq, sender, kStartMs + ((c * 7919) % kChats) * 60000 + seq * 1000,
                                     "Сообщение " + std::to_string(seq) + ": встречаемся завтра у входа"));
        }
        v1::ReadState own;
        own.set_chat_id(c);
        own.set_account_id(kMe);
        own.set_delivered_seq(kMessagesPerChat);
        own.set_read_seq(kMessagesPerChat - 1);
        a.addReadState(own);
    }
    a.filled();
}

} // namespace chat_world
} // namespace tavo
