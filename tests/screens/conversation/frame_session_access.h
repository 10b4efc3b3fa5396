#pragma once

// A session whose model the conversation frame's tests set up directly: chats, peers, members,
// messages, reactions, typing marks and presence, without a server.

#include "session/session.h"

#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QDateTime>

#include <memory>

namespace tavo {

struct SessionTestAccess {
    TavoSession &s;

    // The model is changed behind the session's back: its caches must not answer from before.
    void touch() { s._allMessagesChanged(); }
    void notify() { s.notify(); }
    void signIn(qint64 id)
    {
        touch();
        v1::Account me;
        me.set_id(id);
        s._me = me;
    }
    void setState(SessionState state) { s._state = state; }
    v1::Chat &addChat(qint64 id, v1::ChatType type, const QString &title = {})
    {
        touch();
        v1::Chat c;
        c.set_id(id);
        c.set_type(type);
        c.set_title(title.toStdString());
        return *s._chats.insert(id, c);
    }
    void peer(qint64 chatId, qint64 id, const QString &display, const QString &username = QStringLiteral("u"))
    {
        touch();
        v1::Account a;
        a.set_id(id);
        a.set_display_name(display.toStdString());
        a.set_username(username.toStdString());
        s._peers.insert(chatId, a);
    }
    void member(qint64 chatId, qint64 id, const QString &display)
    {
        touch();
        s._members[chatId].append(ChatMemberInfo{id, QStringLiteral("m%1").arg(id), display, 0, false});
    }
    void online(qint64 accountId) { s._online.insert(accountId); }
    void typing(qint64 chatId, qint64 accountId, const QDateTime &at) { s._typing[chatId].insert(accountId, at); }
    v1::Message &addMessage(qint64 chatId, qint64 seq, qint64 sender, const QString &text = {})
    {
        touch();
        v1::Message m;
        m.set_chat_id(chatId);
        m.set_seq(seq);
        m.set_sender_id(sender);
        m.set_kind(v1::MESSAGE_KIND_TEXT);
        m.set_text(text.toStdString());
        m.set_client_msg_id("c-" + std::to_string(chatId) + "-" + std::to_string(seq));
        m.mutable_created_at()->set_seconds(1700000000 + seq * 60);
        return *s._messages[chatId].insert(seq, m);
    }
    void removeMessage(qint64 chatId, qint64 seq)
    {
        touch();
        s._messages[chatId].remove(seq);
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
    QList<OutboxItem> &outbox() { return touch(), s._outbox; }
    QList<OutboxItem> &failed() { return touch(), s._failed; }
    void readState(qint64 chatId, qint64 accountId, qint64 deliveredSeq, qint64 readSeq)
    {
        touch();
        v1::ReadState state;
        state.set_chat_id(chatId);
        state.set_account_id(accountId);
        state.set_delivered_seq(deliveredSeq);
        state.set_read_seq(readSeq);
        s._readStates[chatId].insert(accountId, state);
    }
};

// An offline session over memory stores, signed in as `me`, its clock at `now`.
struct FrameSession {
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000);
    std::unique_ptr<TavoSession> session;

    explicit FrameSession(qint64 me = 1)
    {
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = [this] { return now; };
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        access().signIn(me);
    }
    ~FrameSession() { session->dispose(); }
    SessionTestAccess access() { return SessionTestAccess{*session}; }
};

} // namespace tavo
