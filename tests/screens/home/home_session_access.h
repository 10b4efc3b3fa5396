#pragma once

// A session whose model the home tests set up directly (chats, peers, messages, read states),
// with pushes delivered the way the connection delivers them, and a watch on the session's
// reads that the chat list and the unread badge make.

#include "contracts/envelope.pb.h"
#include "session/session.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tavo {
struct SessionTestAccess {
    TavoSession &s;
    void signIn(qint64 id)
    {
        v1::Account me;
        me.set_id(id);
        s._me = me;
    }
    void addChat(qint64 id, v1::ChatType type, const QString &title = {}, const QString &username = {},
                 const QString &avatar = {})
    {
        v1::Chat c;
        c.set_id(id);
        c.set_type(type);
        c.set_title(title.toStdString());
        c.set_username(username.toStdString());
        c.set_avatar_file_id(avatar.toStdString());
        s._chats.insert(id, c);
    }
    void addMessage(qint64 chatId, qint64 seq, qint64 sender, const QDateTime &created, const QString &text = {},
                    v1::MessageKind kind = v1::MESSAGE_KIND_TEXT, bool deleted = false)
    {
        v1::Message m;
        m.set_chat_id(chatId);
        m.set_seq(seq);
        m.set_sender_id(sender);
        m.set_text(text.toStdString());
        m.set_kind(kind);
        m.set_deleted(deleted);
        setTimestampFromMs(m.mutable_created_at(), created.toMSecsSinceEpoch());
        s._messages[chatId].insert(seq, m);
    }
    void readState(qint64 chatId, qint64 account, qint64 delivered, qint64 read)
    {
        v1::ReadState r;
        r.set_chat_id(chatId);
        r.set_account_id(account);
        r.set_delivered_seq(delivered);
        r.set_read_seq(read);
        s._readStates[chatId].insert(account, r);
    }
    void peer(qint64 chatId, qint64 id, const QString &display, const QString &username)
    {
        v1::Account a;
        a.set_id(id);
        a.set_display_name(display.toStdString());
        a.set_username(username.toStdString());
        s._peers.insert(chatId, a);
    }
    void retitle(qint64 chatId, const QString &title) { s._chats[chatId].set_title(title.toStdString()); }
    void removeMessage(qint64 chatId, qint64 seq) { s._messages[chatId].remove(seq); }
    void removeChat(qint64 id)
    {
        s._chats.remove(id);
        s._messages.remove(id);
    }
    qint64 lastSeq(qint64 chatId) const
    {
        const auto it = s._messages.constFind(chatId);
        return it == s._messages.cend() || it->isEmpty() ? 0 : it->lastKey();
    }
    // The model was changed behind the session's back: its caches are dropped and listeners told.
    void notify()
    {
        s._allMessagesChanged();
        s.notify();
    }
    // A push delivered the way the connection delivers it.
    void push(const v1::Envelope &envelope) { s._onPush(envelope); }

    // From now on, which of the session's reads are made: the whole chat list (built again only
    // when asked for after a change) and the unread counts (remembered per chat once asked).
    static constexpr quint64 kNotRead = ~quint64(0) - 1;
    void markReads()
    {
        s._chatsListGeneration = kNotRead;
        s._unreadMemo.clear();
    }
    bool listRead() const { return s._chatsListGeneration != kNotRead; }
    QList<qint64> unreadAsked() const { return s._unreadMemo.keys(); }
};
} // namespace tavo
