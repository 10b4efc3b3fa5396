#pragma once

// What the user does in a notification of the native shell, turned into session and call
// operations: a tap that opens a chat, the buttons of a call notification, and a reply typed into
// a message notification. A reply is queued like any outgoing text and followed until it is sent
// or fails, and the shell is told the outcome; a reply still waiting after 90 s is left to the
// outbox without a word to the shell.
//
// While the PIN lock is closed nothing in a notification acts: a reply or a call button that
// arrives then is dropped, and no request leaves. A tap still opens its chat, beneath the lock.
//
// The root view keeps one instance for the window's life; the headless quick-reply launch makes
// its own and waits for its replies with `settleAll`. `attach` fills the background channel's
// open-chat, call-action and reply slots; whoever owns the instance clears them
// (BackgroundBridge::clearActionSlots) when done. A slot filled by an instance that is gone does
// nothing.

#include "native/reply_dedup.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tavo {

class PinLock;
class TavoSession;

// What NotificationActions takes from its surroundings; tests replace the timers and the clock.
struct NotificationActionsEnv {
    // Arms a one-shot timer that runs `fire` after `delay` on the UI loop; the returned action
    // disarms it (harmless after it fired).
    using ArmTimer = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> fire)>;

    ArmTimer armTimer;                           // empty: Qt timers owned by the instance
    ReplyDedup::Clock clock;                     // empty: the steady clock
    std::chrono::milliseconds trackLimit{90000}; // a reply is followed this long at most
};

class NotificationActions : public QObject {
    Q_OBJECT

public:
    using ArmTimer = NotificationActionsEnv::ArmTimer;
    using Environment = NotificationActionsEnv;

    // The notification body of a reply that could not be sent.
    static inline const QString failedReplyText = QStringLiteral("Ответ не отправлен: нет связи с сервером");
    // Its title when the chat has none.
    static inline const QString fallbackTitle = QStringLiteral("Tavo");

    explicit NotificationActions(TavoSession &session, Environment env = {}, QObject *parent = nullptr);
    // Stops following the replies still tracked (their waits complete); the slots stay filled
    // but do nothing.
    ~NotificationActions() override;

    // Where a notification tap sends its chat id; the root view sets it, the quick-reply launch
    // leaves it empty (a tap then does nothing).
    std::function<void(qint64)> onOpenChat;

    // Wires the background channel and fills its open-chat, call-action and reply slots.
    void attach();
    // The lock that holds replies and call buttons back while it is closed; none: nothing does.
    void setPinLock(PinLock *lock);

    // Completes once every reply tracked up to this call has settled (sent, failed or past its
    // deadline); at once when none is pending.
    QCoro::Task<void> settleAll();

    ReplyDedup &dedup() { return _dedup; }
    // Replies tracked so far (settled ones included), and those still followed.
    int trackedCount() const { return int(_pending.size()); }
    int followingCount() const { return int(_following.size()); }

private:
    class Settled;
    struct Following {
        std::shared_ptr<Settled> settled;
        QMetaObject::Connection listener;
        std::function<void()> disarm;
    };

    void _onCallAction(qint64 callId, const QString &action);
    void _onReplyAction(qint64 chatId, const QString &text);
    void _trackAck(qint64 chatId, const QString &clientMsgId);
    void _onStatusChange(quint64 ticket, qint64 chatId, const QString &clientMsgId);
    // Ends the following of one reply; a second call does nothing.
    void _finish(quint64 ticket);
    std::function<void()> _armQtTimer(std::chrono::milliseconds delay, std::function<void()> fire);
    // True (and says so) when the lock is closed and `what` is dropped.
    bool _heldByLock(const char *what) const;

    QPointer<TavoSession> _session;
    QPointer<PinLock> _lock;
    Environment _env;
    ReplyDedup _dedup;
    // One completion signal per tracked reply, in the order tracked; kept after they complete.
    QList<std::shared_ptr<Settled>> _pending;
    QHash<quint64, Following> _following;
    quint64 _nextTicket = 1;
};

} // namespace tavo
