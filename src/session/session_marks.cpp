// Read marks, typing signals and message notifications of TavoSession: what the session reports
// back about the user's reading and typing, the block list and notification preferences it
// reloads after each connect, and whether a pushed message becomes a system notification.

#include "session/session.h"

#include "session/platform_hooks.h"
#include "text/file_names.h"
#include "text/shown_text.h"

#include <QDebug>
#include <QPointer>

namespace tavo {

// ---- Read marks -------------------------------------------------------------------------------

void TavoSession::_scheduleMark(qint64 chatId, qint64 seq)
{
    const auto pending = _pendingMarks.constFind(chatId);
    if (seq > (pending == _pendingMarks.cend() ? 0 : *pending))
        _pendingMarks.insert(chatId, seq);
    if (!_markTimer)
        _armMarkTimer(_env.markBatch);
}

void TavoSession::_armMarkTimer(std::chrono::milliseconds delay)
{
    _markTimer = new QTimer(this);
    _markTimer->setSingleShot(true);
    QTimer *timer = _markTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (_markTimer == timer)
            _markTimer = nullptr;
        _sendMarks();
    });
    timer->start(delay);
}

void TavoSession::_sendMarks()
{
    if (_pendingMarks.isEmpty() || !_conn || _state != SessionState::online)
        return;
    _sendMarksRun();
}

QCoro::Task<void> TavoSession::_sendMarksRun()
{
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    const QHash<qint64, qint64> marks = _pendingMarks;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        const qint64 chatId = it.key();
        const qint64 seq = it.value();
        const qint64 read = _openChat == chatId ? seq : 0;
        try {
            const v1::UpdateReadStateAck ack = co_await connection->updateReadState(chatId, seq, read);
            if (!self)
                co_return;
            _applyOwnReadState(chatId, ack.delivered_seq(), ack.read_seq());
            // A greater seq asked for while the request was under way stays for the next send.
            const auto pending = _pendingMarks.constFind(chatId);
            if (pending != _pendingMarks.cend() && *pending <= seq)
                _pendingMarks.remove(chatId);
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            qDebug().noquote() << "tavo.session: отметка прочтения не отправлена:" << QString::fromUtf8(error.what());
        }
    }
    if (!_pendingMarks.isEmpty() && !_markTimer)
        _armMarkTimer(_env.markRetry);
}

void TavoSession::_applyOwnReadState(qint64 chatId, qint64 deliveredSeq, qint64 readSeq)
{
    if (!_me)
        return;
    const qint64 me = _me->id();
    ChatReadStates &states = _readStates[chatId];
    const auto old = states.constFind(me);
    const bool had = old != states.cend();
    const qint64 delivered = std::max<qint64>(had ? old->delivered_seq() : 0, deliveredSeq);
    const qint64 read = std::max<qint64>(had ? old->read_seq() : 0, readSeq);
    if (had && delivered == old->delivered_seq() && read == old->read_seq())
        return;
    v1::ReadState state;
    state.set_chat_id(chatId);
    state.set_account_id(me);
    state.set_delivered_seq(delivered);
    state.set_read_seq(read);
    states.insert(me, state);
    _touchChat(chatId);
    if (_db)
        _db->upsertReadState(state);
    notify();
}

// ---- Typing -----------------------------------------------------------------------------------

void TavoSession::notifyTyping(qint64 chatId)
{
    const QDateTime now = _env.now();
    const auto last = _typingSent.constFind(chatId);
    if (last != _typingSent.cend() && last->msecsTo(now) * 1000 < _env.typingThrottle.count())
        return;
    // A signal older than the throttle holds nothing back any more: only the chats typed in just
    // now stay in the map.
    for (auto it = _typingSent.begin(); it != _typingSent.end();) {
        if (it.value().msecsTo(now) * 1000 >= _env.typingThrottle.count())
            it = _typingSent.erase(it);
        else
            ++it;
    }
    _typingSent.insert(chatId, now);
    if (!_conn || _state != SessionState::online)
        return;
    [](ConnectionPtr connection, qint64 id) -> QCoro::Task<void> {
        try {
            co_await connection->sendTyping(id);
        } catch (const std::exception &) {
            // A lost typing signal does not matter.
        }
    }(_conn, chatId);
}

// ---- Block list and notification preferences --------------------------------------------------

QCoro::Task<void> TavoSession::_reloadBlocks(ConnectionPtr connection)
{
    QPointer<TavoSession> self(this);
    try {
        const v1::AccountList list = co_await connection->getBlocked();
        if (!self)
            co_return;
        QHash<QString, qint64> blocked;
        QStringList order;
        for (const v1::Account &account : list.accounts()) {
            const QString username = QString::fromStdString(account.username());
            if (!blocked.contains(username))
                order.append(username);
            blocked.insert(username, account.id());
        }
        // Asked again as every one-to-one ring starts: an unchanged list wakes no listener.
        if (blocked == _blocked && order == _blockedOrder)
            co_return;
        _blocked = std::move(blocked);
        _blockedOrder = std::move(order);
        notify();
    } catch (const std::exception &) {
        // The list stays as it was until the next connect.
    }
}

QCoro::Task<bool> TavoSession::confirmBlocked(qint64 accountId)
{
    QPointer<TavoSession> self(this);
    if (_conn && _state == SessionState::online)
        co_await _reloadBlocks(_conn);
    co_return self && isBlocked(accountId);
}

void TavoSession::_refreshBlocks(const ConnectionPtr &connection)
{
    _reloadBlocks(connection);
}

void TavoSession::_refreshNotifyPrefs(const ConnectionPtr &connection)
{
    [](QPointer<TavoSession> self, ConnectionPtr conn) -> QCoro::Task<void> {
        try {
            const v1::NotificationPrefs prefs = co_await conn->getNotificationPrefs();
            if (!self)
                co_return;
            self->_notificationPrefs = prefs;
            self->_notifyRules.clear();
            const QList<v1::ChatNotifyRule> rules = co_await conn->listChatNotifyRules();
            if (!self)
                co_return;
            for (const v1::ChatNotifyRule &rule : rules)
                self->_notifyRules.insert(rule.chat_id(), rule);
            self->notify();
        } catch (const std::exception &) {
            // Tried again after the next connect.
        }
    }(QPointer<TavoSession>(this), connection);
}

// ---- Notifications ----------------------------------------------------------------------------

std::optional<NotifyDecision> TavoSession::notifyDecisionFor(qint64 chatId) const
{
    if (!_notificationPrefs)
        return std::nullopt;
    const v1::ChatType type = chatTypeOf(chatId);
    const v1::NotificationCategoryPrefs &category = type == v1::CHAT_TYPE_GROUP ? _notificationPrefs->groups()
        : type == v1::CHAT_TYPE_CHANNEL                                         ? _notificationPrefs->channels()
                                                                                : _notificationPrefs->private_();
    bool show = category.enabled();
    bool sound = category.sound();
    bool vibration = category.vibration();
    bool showText = category.show_text();
    const auto rule = _notifyRules.constFind(chatId);
    if (rule != _notifyRules.cend()) {
        const bool mutedNow = rule->muted() && (!rule->has_until() || utcFromTimestamp(rule->until()) > _env.now());
        show = !mutedNow;
        sound = rule->sound();
        vibration = rule->vibration();
        showText = rule->show_text();
    }
    return NotifyDecision{show, sound ? !vibration : true, showText};
}

QString TavoSession::messagePreview(const v1::Message &message)
{
    // No notification shows more than a paragraph: a peer's megabytes are not converted whole.
    const QString text = shownUtf8(message.text(), kShownParagraphChars).trimmed();
    if (!text.isEmpty())
        return text;
    switch (message.kind()) {
    case v1::MESSAGE_KIND_PHOTO:
        return QStringLiteral("📷 Фото");
    case v1::MESSAGE_KIND_VIDEO:
        return QStringLiteral("🎬 Видео");
    case v1::MESSAGE_KIND_AUDIO:
        return QStringLiteral("🎤 Голосовое сообщение");
    case v1::MESSAGE_KIND_VIDEO_NOTE:
        return QStringLiteral("⭕ Видеосообщение");
    case v1::MESSAGE_KIND_DOCUMENT:
        return QStringLiteral("📄 Файл");
    case v1::MESSAGE_KIND_CALL:
        return QStringLiteral("Звонок");
    case v1::MESSAGE_KIND_POLL:
        return QStringLiteral("📊 Опрос");
    case v1::MESSAGE_KIND_TASK_LIST:
        return QStringLiteral("✅ Список задач");
    case v1::MESSAGE_KIND_LOCATION:
        return QStringLiteral("📍 Геопозиция");
    default:
        return QStringLiteral("Новое сообщение");
    }
}

void TavoSession::_maybeBackgroundNotify(const v1::Message &message)
{
    if (!_me)
        return;
    if (message.sender_id() == _me->id())
        return;
    if (_calls && _calls->callUnderWay())
        return;
    if (appInForeground() && (!_notificationPrefs || !_notificationPrefs->inapp_when_open()))
        return;
    const qint64 chatId = message.chat_id();
    if (_openChat == chatId)
        return;
    if (isChatMuted(chatId))
        return;
    const std::optional<NotifyDecision> decision = notifyDecisionFor(chatId);
    if (decision && !decision->show)
        return;

    // The chat's title and the sender's name as every name is shown (shownCleanName); a chat
    // without a title (unknown, or one that shows as nothing) is shown under the app's name.
    QString title = shownCleanName(chatTitle(chatId).value_or(QString()));
    if (title.isEmpty())
        title = QStringLiteral("Tavo");
    const QString sender = chatTypeOf(chatId) == v1::CHAT_TYPE_CHANNEL
                               ? QString()
                               : shownCleanName(memberName(chatId, message.sender_id()));
    const bool showText =
        (!decision || decision->showText) && (!_notificationPrefs || _notificationPrefs->inapp_show_text());
    bool silent = false;
    if (decision && decision->silent)
        silent = true;
    else if (_notificationPrefs)
        silent = !_notificationPrefs->inapp_sound() || !_notificationPrefs->inapp_vibration();
    // Plain text: the desktop layer that shows it escapes markup. A peer's texts are cut to what a
    // notification shows before they travel to the notification server (the names above already).
    const QString body = showText ? messagePreview(message) : QStringLiteral("Новое сообщение");
    if (const auto &hook = PlatformHooks::I().notifyMessage)
        hook(chatId, title, sender, shownText(body, kShownParagraphChars), silent);
}

} // namespace tavo
