#pragma once

// The tests' one way into a session's model: chats, peers, members, messages, read states,
// reactions, typing and presence set up directly, the outbox and the marks' state, pushes
// delivered the way the connection delivers them, and a watch on the reads the chat list and the
// unread badges make. Everything that changes the model first drops the session's query caches
// (touch), as the session's own writes do.

#include "contracts/envelope.pb.h"
#include "session/session.h"
#include "store/model.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <string>

namespace tavo {

struct SessionTestAccess {
    TavoSession &s;

    // The model is changed behind the session's back: its caches must not answer from before.
    void touch() { s._allMessagesChanged(); }
    // The caches are dropped and the listeners told, as after a change the session made.
    void notify()
    {
        touch();
        s.notify();
    }
    // A push delivered the way the connection delivers it.
    void push(const v1::Envelope &envelope) { s._onPush(envelope); }

    // ---- The account and the connection --------------------------------------------------
    void signIn(qint64 id)
    {
        touch();
        v1::Account me;
        me.set_id(id);
        s._me = me;
    }
    void signOut()
    {
        touch();
        s._me.reset();
    }
    void setState(SessionState state) { s._state = state; }

    // A location snapshot as the session keeps it, announced as a change.
    void setLocation(const v1::LocationSnapshot &snapshot)
    {
        s._locations[snapshot.chat_id()][snapshot.seq()] = snapshot;
        notify();
    }

    // ---- Chats, peers and members ---------------------------------------------------------
    v1::Chat &addChat(qint64 id, v1::ChatType type, const QString &title = {}, const QString &username = {},
                      const QString &avatar = {})
    {
        touch();
        v1::Chat c;
        c.set_id(id);
        c.set_type(type);
        c.set_title(title.toStdString());
        c.set_username(username.toStdString());
        c.set_avatar_file_id(avatar.toStdString());
        return *s._chats.insert(id, c);
    }
    void retitle(qint64 chatId, const QString &title)
    {
        touch();
        s._chats[chatId].set_title(title.toStdString());
    }
    // The chat and its messages leave the model, as if never there.
    void removeChat(qint64 id)
    {
        touch();
        s._chats.remove(id);
        s._messages.remove(id);
    }
    // The session's own removal of a chat (a kick, a deletion).
    void removeChatLocally(qint64 id) { s._removeChatLocally(id); }
    void peer(qint64 chatId, qint64 id, const QString &display, const QString &username = QStringLiteral("u"))
    {
        touch();
        v1::Account a;
        a.set_id(id);
        a.set_display_name(display.toStdString());
        a.set_username(username.toStdString());
        s._peers.insert(chatId, a);
    }
    // A member named "m<id>"; rights with either of the two lowest bits make an admin.
    void member(qint64 chatId, qint64 id, const QString &display, quint64 rights = 0)
    {
        touch();
        s._members[chatId].append(ChatMemberInfo{id, QStringLiteral("m%1").arg(id), display, rights, (rights & 3) != 0});
    }
    void online(qint64 accountId) { s._online.insert(accountId); }

    // ---- Messages ---------------------------------------------------------------------------
    // A text message with a client id, created a minute apart per sequence number.
    v1::Message &addMessage(qint64 chatId, qint64 seq, qint64 sender, const QString &text = {})
    {
        v1::Message m;
        m.set_kind(v1::MESSAGE_KIND_TEXT);
        m.set_client_msg_id("c-" + std::to_string(chatId) + "-" + std::to_string(seq));
        m.mutable_created_at()->set_seconds(1700000000 + seq * 60);
        return _insert(std::move(m), chatId, seq, sender, text, std::nullopt);
    }
    // A message of `kind` created at `created`.
    v1::Message &addMessage(qint64 chatId, qint64 seq, qint64 sender, const QDateTime &created, const QString &text = {},
                            v1::MessageKind kind = v1::MESSAGE_KIND_TEXT, bool deleted = false)
    {
        v1::Message m;
        m.set_kind(kind);
        setTimestampFromMs(m.mutable_created_at(), created.toMSecsSinceEpoch());
        return _insert(std::move(m), chatId, seq, sender, text, deleted);
    }
    // A message without a kind, created `seconds` after the epoch.
    v1::Message &addMessage(qint64 chatId, qint64 seq, qint64 sender, qint64 seconds, const QString &text = {},
                            bool deleted = false)
    {
        v1::Message m;
        m.mutable_created_at()->set_seconds(seconds);
        return _insert(std::move(m), chatId, seq, sender, text, deleted);
    }
    void removeMessage(qint64 chatId, qint64 seq)
    {
        touch();
        s._messages[chatId].remove(seq);
    }
    qint64 lastSeq(qint64 chatId) const
    {
        const auto it = s._messages.constFind(chatId);
        return it == s._messages.cend() || it->isEmpty() ? 0 : it->lastKey();
    }
    void readState(qint64 chatId, qint64 account, qint64 delivered, qint64 read)
    {
        touch();
        v1::ReadState r;
        r.set_chat_id(chatId);
        r.set_account_id(account);
        r.set_delivered_seq(delivered);
        r.set_read_seq(read);
        s._readStates[chatId].insert(account, r);
    }
    void react(qint64 chatId, qint64 seq, const QString &emoji, const QList<qint64> &accounts)
    {
        touch();
        v1::MessageReactions r;
        r.set_chat_id(chatId);
        r.set_seq(seq);
        v1::ReactionGroup *g = r.add_groups();
        g->set_emoji(emoji.toStdString());
        for (const qint64 id : accounts)
            g->add_account_ids(id);
        s._reactions[chatId].insert(seq, r);
    }

    // ---- Outbox, typing and calls --------------------------------------------------------------
    OutboxItem item(qint64 chatId, const QString &id, qint64 msecs)
    {
        OutboxItem i;
        i.clientMsgId = id;
        i.chatId = chatId;
        i.createdAt = QDateTime::fromMSecsSinceEpoch(msecs);
        return i;
    }
    QList<OutboxItem> &outbox() { return touch(), s._outbox; }
    QList<OutboxItem> &failed() { return touch(), s._failed; }
    void typing(qint64 chatId, qint64 accountId, const QDateTime &at) { typing()[chatId].insert(accountId, at); }
    QHash<qint64, QHash<qint64, QDateTime>> &typing() { return touch(), s._typing; }
    std::optional<QList<v1::CallHistoryEntry>> &calls() { return touch(), s._callHistory; }
    int downloadsUnderWay() const { return int(s._downloads.size()); }

    // ---- Notifications and marks -----------------------------------------------------------------
    std::optional<v1::NotificationPrefs> &prefs() { return s._notificationPrefs; }
    QHash<qint64, v1::ChatNotifyRule> &rules() { return s._notifyRules; }
    QSet<qint64> &muted() { return s._muted; }
    std::optional<qint64> &open() { return s._openChat; }
    QHash<qint64, qint64> &pending() { return s._pendingMarks; }
    QHash<qint64, QDateTime> &typingSent() { return s._typingSent; }
    void notifyFor(const v1::Message &m) { s._maybeBackgroundNotify(m); }
    void apply(qint64 chat, qint64 delivered, qint64 read) { s._applyOwnReadState(chat, delivered, read); }
    void schedule(qint64 chat, qint64 seq) { s._scheduleMark(chat, seq); }

    // ---- Which reads the session makes -------------------------------------------------------------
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

private:
    // `deleted` is written only when given: a field set, even to false, reads back as present.
    v1::Message &_insert(v1::Message m, qint64 chatId, qint64 seq, qint64 sender, const QString &text,
                         std::optional<bool> deleted)
    {
        touch();
        m.set_chat_id(chatId);
        m.set_seq(seq);
        m.set_sender_id(sender);
        m.set_text(text.toStdString());
        if (deleted)
            m.set_deleted(*deleted);
        return *s._messages[chatId].insert(seq, m);
    }
};

} // namespace tavo
