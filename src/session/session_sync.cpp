// Keeping the model and the local database in step with the server: catch-up from the cursor,
// pushes, updates by kind, the server's copies of messages, reconcile of the chat list, older
// history, the chat on screen and the senders of the user's own live locations.

#include "session/session.h"

#include "protocol/await_util.h"
#include "protocol/envelope.h"

#include <QDebug>
#include <QTimer>

namespace tavo {

namespace {

// A held push this large is handled in an event of its own (see _catchUp).
constexpr qint64 kLargePushBytes = qint64(1) << 20;
// What the pushes held while a catch-up page arrives may take (see _onPush).
constexpr qint64 kHeldPushBytes = qint64(64) << 20;

// A catch-up page that no retry mends: one that does not decode, or the server answering
// another body.
bool isUnreadablePage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const WireDecodeError &) {
        return true;
    } catch (const TavoStateError &error) {
        return error.text() == stateText::unexpectedReply(bodyCaseName(tavo::v1::Envelope::kUpdateBatch));
    } catch (...) {
    }
    return false;
}

QString pilotKey(qint64 chatId, qint64 seq)
{
    return QString::number(chatId) + QLatin1Char(':') + QString::number(seq);
}

bool isCallPush(tavo::v1::Envelope::BodyCase body)
{
    using E = tavo::v1::Envelope;
    switch (body) {
    case E::kCallRinging:
    case E::kCallAccepted:
    case E::kCallIceEvent:
    case E::kCallEnded:
    case E::kCallRenegotiateEvent:
    case E::kCallMediaStateEvent:
    case E::kCallJoined:
    case E::kCallLeft:
        return true;
    default:
        return false;
    }
}

// Drops the typing marks older than `expiry`, and the chats left without any.
void dropExpiredTyping(QHash<qint64, QHash<qint64, QDateTime>> &typing, const QDateTime &now,
                       std::chrono::milliseconds expiry)
{
    for (auto chat = typing.begin(); chat != typing.end();) {
        for (auto mark = chat->begin(); mark != chat->end();) {
            if (mark.value().msecsTo(now) > expiry.count())
                mark = chat->erase(mark);
            else
                ++mark;
        }
        if (chat->isEmpty())
            chat = typing.erase(chat);
        else
            ++chat;
    }
}

} // namespace

QCoro::Task<void> TavoSession::_catchUp(TavoConnection &connection)
{
    QPointer<TavoSession> self(this);
    QPointer<TavoConnection> conn(&connection);
    while (true) {
        if (!conn)
            throw TavoStateError(stateText::connectionClosed());
        const qint64 asked = _cursor;
        // The page's updates are applied as they arrive, a few megabytes (or one large update)
        // at a time, each group in a transaction and an event of its own, and dropped once
        // stored: what the client holds is bounded by the largest update, not by the page.
        auto received = std::make_shared<qsizetype>(0);
        UpdateSink apply = [this, self, asked, received](std::vector<Arrived<tavo::v1::Update>> &updates) {
            if (!self || updates.empty())
                return;
            *received += qsizetype(updates.size());
            auto applyAll = [&] {
                for (Arrived<tavo::v1::Update> &arrived : updates) {
                    tavo::v1::Update &update = arrived.value;
                    if (update.update_id() != 0 && update.update_id() <= asked)
                        continue;
                    if (!arrived.tooLarge || standInForTooLarge(update))
                        _applyUpdate(update);
                    update.Clear();
                }
            };
            if (_db)
                _db->batch(applyAll);
            else
                applyAll();
            notify();
        };
        tavo::v1::UpdateBatch batch;
        std::exception_ptr failure;
        // The server makes the page as the request reaches it: pushes that come from then on
        // (over long-poll even while the page arrives) are newer and wait until it is in.
        _pushesHeld = true;
        try {
            batch = co_await conn->sync(asked, std::move(apply));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // The pushes held for this page are not left behind for good.
            _releasePushes();
            if (isUnreadablePage(failure)) {
                // The same page unreadable twice: the loop stops asking it on its short backoff
                // (_scheduleReconnect).
                _unreadableFailures = asked == _unreadableCursor ? _unreadableFailures + 1 : 1;
                _unreadableCursor = asked;
                if (_unreadableFailures >= 2 && !_backlogUnreadable) {
                    qDebug().noquote() << "tavo.session: обновления с курсора" << asked
                                       << "дважды не прочитались; следующая попытка не раньше чем через"
                                       << _env.backlogRetry.count() / 1000 << "с";
                    _backlogUnreadable = true;
                    notify();
                }
            }
            std::rethrow_exception(failure);
        }

        if (batch.presence_size() > 0) {
            for (const auto &presence : batch.presence()) {
                if (presence.online())
                    _online.insert(presence.account_id());
                else
                    _online.remove(presence.account_id());
            }
            notify();
        }

        // The pushes held meanwhile, in their order, a large one in an event of its own (as the
        // connection hands them on); those that come while they are handled wait behind them.
        while (!_heldPushes.empty()) {
            const tavo::v1::Envelope envelope = std::move(_heldPushes.front());
            _heldPushes.pop_front();
            const qint64 bytes = qint64(envelope.ByteSizeLong());
            _heldPushBytes -= bytes;
            _handleHeldPush(envelope);
            if (!_heldPushes.empty() && bytes >= kLargePushBytes) {
                detail::Sleep pause(std::chrono::milliseconds(0));
                co_await pause;
                if (!self)
                    co_return;
                if (!conn || _conn.get() != conn.data()) {
                    _releasePushes();
                    throw TavoStateError(stateText::connectionClosed());
                }
            }
        }
        _pushesHeld = false;
        _heldPushBytes = 0;
        _followRenames();

        // A page without updates moves the cursor in memory only.
        if (batch.next_cursor() > _cursor)
            _cursor = batch.next_cursor();
        if (*received > 0) {
            if (_me)
                _store->saveCursor(_me->id(), _cursor);
            if (_db)
                _db->saveCursor(_cursor);
            notify();
        }
        // Pushes let go while the page arrived come with the next page.
        if (!batch.has_more() && !std::exchange(_heldPushesDropped, false))
            break;
    }
    _unreadableCursor = -1;
    _unreadableFailures = 0;
    if (std::exchange(_backlogUnreadable, false))
        notify();
}

QString TavoSession::backlogNotice()
{
    return QStringLiteral("Обновления с сервера не читаются: сервер дважды прислал повреждённые данные. "
                          "Полученное раньше доступно; новая попытка через 5 минут");
}

QString TavoSession::tooLargeText()
{
    return QStringLiteral("Сообщение слишком большое, чтобы его получить");
}

tavo::v1::Message TavoSession::tooLargeStandIn(const tavo::v1::Message &message)
{
    tavo::v1::Message standIn;
    standIn.set_chat_id(message.chat_id());
    standIn.set_seq(message.seq());
    if (message.has_sender_id())
        standIn.set_sender_id(message.sender_id());
    if (message.has_client_msg_id())
        standIn.set_client_msg_id(message.client_msg_id());
    if (message.has_reply_to_seq())
        standIn.set_reply_to_seq(message.reply_to_seq());
    if (message.has_created_at())
        *standIn.mutable_created_at() = message.created_at();
    if (message.has_edited_at())
        *standIn.mutable_edited_at() = message.edited_at();
    standIn.set_kind(tavo::v1::MESSAGE_KIND_TEXT);
    standIn.set_text(tooLargeText().toStdString());
    return standIn;
}

bool TavoSession::standInForTooLarge(tavo::v1::Update &update)
{
    const bool aboutMessage = update.kind() == tavo::v1::UPDATE_KIND_MESSAGE_NEW
        || update.kind() == tavo::v1::UPDATE_KIND_MESSAGE_UPDATED;
    if (!aboutMessage || !update.has_message() || update.message().chat_id() == 0 || update.message().seq() == 0) {
        qDebug().noquote() << "tavo.session: обновление" << update.update_id()
                           << "больше, чем можно получить, и без сообщения; пропущено";
        return false;
    }
    // What else it carried was not read whole: only its place and the stand-in stay.
    tavo::v1::Update standIn;
    standIn.set_update_id(update.update_id());
    standIn.set_kind(update.kind());
    standIn.set_chat_id(update.chat_id());
    *standIn.mutable_message() = tooLargeStandIn(update.message());
    update = std::move(standIn);
    return true;
}

void TavoSession::_handleHeldPush(const tavo::v1::Envelope &envelope)
{
    const bool held = std::exchange(_pushesHeld, false);
    try {
        _onPush(envelope);
    } catch (const std::exception &error) {
        qDebug().noquote() << "tavo.session: push не обработан:" << QString::fromUtf8(error.what());
    }
    _pushesHeld = held;
}

void TavoSession::_releasePushes()
{
    if (!_pushesHeld)
        return;
    while (!_heldPushes.empty()) {
        const tavo::v1::Envelope envelope = std::move(_heldPushes.front());
        _heldPushes.pop_front();
        _handleHeldPush(envelope);
    }
    _pushesHeld = false;
    _heldPushBytes = 0;
}

void TavoSession::_onPushPassedOver(const tavo::v1::Envelope &envelope)
{
    // In the chat, a line in the message's place; then as any push (held meanwhile, in order).
    tavo::v1::Envelope standIn;
    if (envelope.has_new_message()) {
        const tavo::v1::Message &message = envelope.new_message().message();
        if (message.chat_id() == 0 || message.seq() == 0)
            return;
        *standIn.mutable_new_message()->mutable_message() = tooLargeStandIn(message);
    } else if (envelope.has_update_batch()) {
        for (const tavo::v1::Update &update : envelope.update_batch().updates()) {
            tavo::v1::Update copy(update);
            if (standInForTooLarge(copy))
                *standIn.mutable_update_batch()->add_updates() = std::move(copy);
        }
        if (standIn.update_batch().updates_size() == 0)
            return;
    } else {
        qDebug().noquote() << "tavo.session: push" << bodyCaseName(envelope.body_case())
                           << "больше, чем можно получить; пропущен";
        return;
    }
    _onPush(standIn);
}

void TavoSession::_onPush(const tavo::v1::Envelope &envelope)
{
    using E = tavo::v1::Envelope;
    const E::BodyCase body = envelope.body_case();
    if (body == E::kReconnectRequired)
        return;
    if (_pushesHeld && !isCallPush(body)) {
        // Held until the page is in, up to a bound: past it a push is let go, and the catch-up
        // asks once more after the page, which brings what it held (pushes never move the
        // cursor). A call's pushes are never held.
        const qint64 bytes = qint64(envelope.ByteSizeLong());
        if (_heldPushBytes + bytes > kHeldPushBytes) {
            _heldPushesDropped = true;
            return;
        }
        _heldPushBytes += bytes;
        _heldPushes.push_back(envelope);
        return;
    }
    if (isCallPush(body)) {
        _calls->handlePush(envelope);
        if (body == E::kCallEnded) {
            QPointer<TavoSession> self(this);
            QTimer::singleShot(_env.callHistoryDelay, this, [this] {
                if (_state == SessionState::online)
                    _reloadCallHistory();
            });
        }
        return;
    }
    switch (body) {
    case E::kNewMessage:
        _ingestServerMessage(envelope.new_message().message());
        _maybeBackgroundNotify(envelope.new_message().message());
        notify();
        return;
    case E::kTypingEvent: {
        // Marks last only as long as they are shown, and only for chats of the model: the map
        // never outgrows the chats and the people typing in them just now.
        const auto &typing = envelope.typing_event();
        const QDateTime now = _env.now();
        dropExpiredTyping(_typing, now, _env.typingExpiry);
        if (!_chats.contains(typing.chat_id()))
            return;
        _typing[typing.chat_id()].insert(typing.account_id(), now);
        if (!_typingSweep) {
            _typingSweep = new QTimer(this);
            _typingSweep->setSingleShot(true);
            _typingSweep->setInterval(_env.typingExpiry);
            QObject::connect(_typingSweep, &QTimer::timeout, this, [this] {
                dropExpiredTyping(_typing, _env.now(), _env.typingExpiry);
                if (!_typing.isEmpty())
                    _typingSweep->start();
            });
        }
        if (!_typingSweep->isActive())
            _typingSweep->start();
        notify();
        return;
    }
    case E::kPresenceEvent: {
        const auto &presence = envelope.presence_event();
        if (presence.online())
            _online.insert(presence.account_id());
        else
            _online.remove(presence.account_id());
        notify();
        return;
    }
    case E::kAccountUpdated: {
        const auto &account = envelope.account_updated().account();
        if (_me && account.id() == _me->id()) {
            _me = account;
            notify();
        }
        return;
    }
    case E::kUpdateBatch: {
        bool applied = false;
        auto applyAll = [&] {
            for (const auto &update : envelope.update_batch().updates()) {
                if (update.update_id() == 0 || update.update_id() > _cursor) {
                    _applyUpdate(update);
                    applied = true;
                }
            }
        };
        if (_db && envelope.update_batch().updates_size() > 0)
            _db->batch(applyAll);
        else
            applyAll();
        _followRenames();
        if (applied)
            notify();
        return;
    }
    default:
        return;
    }
}

bool TavoSession::_applyUpdate(const tavo::v1::Update &update)
{
    const qint64 chat = update.chat_id();
    switch (update.kind()) {
    case tavo::v1::UPDATE_KIND_MESSAGE_NEW:
    case tavo::v1::UPDATE_KIND_MESSAGE_UPDATED:
        if (update.has_message())
            _ingestServerMessage(update.message());
        return false;
    case tavo::v1::UPDATE_KIND_CHAT_ADDED:
    case tavo::v1::UPDATE_KIND_CHAT_UPDATED:
        if (update.has_chat()) {
            const auto &c = update.chat();
            _chats.insert(c.id(), c);
            _touchChat(c.id());
            _markChatAdded(c.id());
            if (_db)
                _db->upsertChat(c);
            if (update.has_counterparty()) {
                const tavo::v1::Account &peer = update.counterparty();
                const auto known = _peers.constFind(chat);
                if (known == _peers.cend() || known->id() != peer.id() || known->username() != peer.username()
                    || known->display_name() != peer.display_name())
                    _learnName(peer.id(), QString::fromStdString(peer.username()),
                               QString::fromStdString(peer.display_name()));
                _peers.insert(chat, update.counterparty());
                _touchChat(chat);
                if (_db)
                    _db->upsertPeer(chat, update.counterparty());
            }
        }
        return false;
    case tavo::v1::UPDATE_KIND_MEMBER_ADDED:
    case tavo::v1::UPDATE_KIND_MEMBER_REMOVED: {
        _members.remove(chat);
        if (!update.has_member() || !_me || update.member().account_id() != _me->id())
            return false;
        if (update.kind() == tavo::v1::UPDATE_KIND_MEMBER_REMOVED) {
            _removeChatLocally(chat);
            return true;
        }
        _touchChat(chat);
        if (update.member().hidden_from_list()) {
            _hiddenChats.insert(chat);
            if (_db)
                _db->hideChat(chat);
        } else if (_hiddenChats.remove(chat) && _db) {
            _db->unhideChat(chat);
        }
        notify();
        return true;
    }
    case tavo::v1::UPDATE_KIND_READ_STATE:
        _readStates[chat].insert(update.read_state().account_id(), update.read_state());
        _touchChat(chat);
        if (_db)
            _db->upsertReadState(update.read_state());
        return false;
    case tavo::v1::UPDATE_KIND_REACTIONS: {
        const auto &r = update.reactions();
        if (r.groups_size() > 0)
            _reactions[chat].insert(r.seq(), r);
        else if (_reactions.contains(chat))
            _reactions[chat].remove(r.seq());
        if (_db)
            _db->replaceReactions(r);
        return false;
    }
    case tavo::v1::UPDATE_KIND_PINNED: {
        const qint64 seq = update.pinned().seq();
        if (seq != 0) {
            _pinned.insert(chat, seq);
            if (_db)
                _db->setPinned(chat, seq);
        } else {
            _pinned.remove(chat);
            if (_db)
                _db->setPinned(chat, std::nullopt);
        }
        return false;
    }
    case tavo::v1::UPDATE_KIND_POLL:
        _polls[chat].insert(update.poll_results().seq(), update.poll_results());
        notify();
        return true;
    case tavo::v1::UPDATE_KIND_TASK_LIST:
        _taskLists[chat].insert(update.task_list().seq(), update.task_list());
        notify();
        return true;
    case tavo::v1::UPDATE_KIND_LOCATION:
        _locations[chat].insert(update.location().seq(), update.location());
        _syncLivePilot(update.location());
        notify();
        return true;
    case tavo::v1::UPDATE_KIND_OWNERSHIP_OFFER:
        if (update.has_offer() && _me && update.offer().to_account() == _me->id())
            _ownershipOffers.insert(chat, update.offer());
        else
            _ownershipOffers.remove(chat);
        _offerPushedAt.insert(chat, ++_offerPushes);
        notify();
        return true;
    case tavo::v1::UPDATE_KIND_CHANNEL_POST_META:
        _postMeta[chat].insert(update.channel_post_meta().seq(), update.channel_post_meta());
        notify();
        return true;
    default:
        return false;
    }
}

void TavoSession::_ingestServerMessage(const tavo::v1::Message &message)
{
    const bool mine = _me && message.sender_id() == _me->id();
    const bool stored = _db && _db->upsertMessage(message);
    _holdMessage(message, stored);
    _messagesChanged(message.chat_id());
    if (message.has_post_meta())
        _postMeta[message.chat_id()].insert(message.seq(), message.post_meta());

    const QString clientMsgId = QString::fromStdString(message.client_msg_id());
    if (mine && !clientMsgId.isEmpty()) {
        const auto it = std::find_if(_outbox.begin(), _outbox.end(),
                                     [&](const OutboxItem &item) { return item.clientMsgId == clientMsgId; });
        if (it != _outbox.end()) {
            _outbox.erase(it);
            _saveOutbox();
            _statuses.insert(clientMsgId, SendStatus::sent);
            _failed.removeIf([&](const OutboxItem &item) { return item.clientMsgId == clientMsgId; });
            _saveFailed();
        }
    } else {
        _scheduleMark(message.chat_id(), message.seq());
    }
    _maybeAutoDownload(message);
}

void TavoSession::_holdMessage(const tavo::v1::Message &message, bool wholeStored)
{
    QMap<qint64, tavo::v1::Message> &chat = _messages[message.chat_id()];
    if (!wholeStored || qsizetype(message.text().size()) <= kHeldTextBytes) {
        chat.insert(message.seq(), message);
        return;
    }
    tavo::v1::Message held(message);
    held.set_text(heldText(message.text()));
    chat.insert(message.seq(), std::move(held));
}

QCoro::Task<void> TavoSession::_reconcileChats(TavoConnection &connection)
{
    QPointer<TavoSession> self(this);
    const quint64 offerPushesBefore = _offerPushes;
    try {
        const tavo::v1::ChatList list = co_await connection.listChats();
        if (!self)
            co_return;
        QSet<qint64> listed;
        QHash<qint64, tavo::v1::OwnerTransferOffer> offers;
        for (const auto &item : list.items()) {
            listed.insert(item.chat().id());
            if (item.has_pending_owner_offer())
                offers.insert(item.chat().id(), item.pending_owner_offer());
        }
        // An offer pushed while the listing was on its way is newer than the listing.
        for (auto it = _offerPushedAt.cbegin(); it != _offerPushedAt.cend(); ++it) {
            if (it.value() <= offerPushesBefore)
                continue;
            const auto pushed = _ownershipOffers.constFind(it.key());
            if (pushed != _ownershipOffers.cend())
                offers.insert(it.key(), *pushed);
            else
                offers.remove(it.key());
        }
        if (!_ownershipOffers.isEmpty() || !offers.isEmpty()) {
            _ownershipOffers = offers;
            notify();
        }
        const QDateTime now = _env.now();
        const QList<qint64> ids = _chats.keys();
        for (const qint64 id : ids) {
            if (listed.contains(id))
                continue;
            const auto added = _recentlyAdded.constFind(id);
            if (added != _recentlyAdded.cend() && added->msecsTo(now) < qint64(_env.reconcileGrace.count()) * 1000)
                continue;
            _removeChatLocally(id);
        }
    } catch (const std::exception &) {
        // A failed reconcile leaves chats and offers as they were.
    }
}

void TavoSession::_learnName(qint64 accountId, const QString &username, const QString &displayName)
{
    _learntNames.insert(accountId, {username, displayName});
}

bool TavoSession::_followRenames()
{
    if (_learntNames.isEmpty())
        return false;
    bool changed = false;
    const QHash<qint64, std::pair<QString, QString>> learnt = std::exchange(_learntNames, {});
    for (auto list = _members.begin(); list != _members.end(); ++list) {
        for (qsizetype i = 0; i < list->size(); ++i) {
            const ChatMemberInfo &member = std::as_const(*list).at(i);
            const auto name = learnt.constFind(member.accountId);
            if (name == learnt.cend() || (member.username == name->first && member.displayName == name->second))
                continue;
            // The list is copied once (the views that hold it see a new one) and changed in place.
            ChatMemberInfo &renamed = (*list)[i];
            renamed.username = name->first;
            renamed.displayName = name->second;
            changed = true;
        }
    }
    return changed;
}

void TavoSession::_removeChatLocally(qint64 chatId)
{
    // The chat's messages stay in the model while its rows leave the database: the older ones
    // still loading are read first.
    _completeChat(chatId);
    _chats.remove(chatId);
    _touchChat(chatId);
    _members.remove(chatId);
    _pinned.remove(chatId);
    _muted.remove(chatId);
    _hiddenChats.remove(chatId);
    _recentlyAdded.remove(chatId);
    _ownershipOffers.remove(chatId);
    _offerPushedAt.remove(chatId);
    _typing.remove(chatId);
    _typingSent.remove(chatId);
    if (_db)
        _db->deleteChat(chatId);
    notify();
}

void TavoSession::_markChatAdded(qint64 chatId)
{
    _recentlyAdded.insert(chatId, _env.now());
}

QCoro::Task<bool> TavoSession::loadHistory(qint64 chatId, qint64 beforeSeq)
{
    // While the chat's older history is still loading, the database holds the page: read there,
    // also offline, and nothing is asked of the server.
    if (const auto bound = _olderInDb.constFind(chatId); bound != _olderInDb.cend() && beforeSeq <= *bound) {
        if (_readOlderFromDb(chatId, beforeSeq))
            co_return true;
    }
    if (!_conn || _state != SessionState::online)
        co_return false;
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    // The page's messages are stored as they arrive, a few megabytes (or one large message) at
    // a time, and dropped from the reply: a page of any size is taken.
    auto taken = std::make_shared<qsizetype>(0);
    MessageSink take = [this, self, taken](std::vector<Arrived<tavo::v1::Message>> &messages) {
        if (!self || messages.empty())
            return;
        auto ingestAll = [&] {
            for (Arrived<tavo::v1::Message> &arrived : messages) {
                if (arrived.tooLarge) {
                    if (arrived.value.chat_id() == 0 || arrived.value.seq() == 0)
                        continue;
                    arrived.value = tooLargeStandIn(arrived.value);
                }
                _ingestServerMessage(arrived.value);
                arrived.value.Clear();
            }
        };
        if (_db)
            _db->batch(ingestAll);
        else
            ingestAll();
        *taken += qsizetype(messages.size());
        notify();
    };
    co_await connection->history(chatId, beforeSeq, std::move(take));
    co_return self && *taken > 0;
}

void TavoSession::markChatOpen(std::optional<qint64> chatId)
{
    if (chatId)
        unhideChatLocally(*chatId);
    if (chatId != _openChat) {
        _openChat = chatId;
        QTimer::singleShot(0, this, [this, chatId] {
            if (_openChat == chatId)
                notify();
        });
    }
    // A chat on screen reads its older history before the others.
    if (chatId && _historyLoader && _olderInDb.contains(*chatId))
        _historyLoader->prioritize(*chatId);
    if (chatId) {
        const auto it = _messages.constFind(*chatId);
        const qint64 highest = (it == _messages.cend() || it->isEmpty()) ? 0 : it->lastKey();
        _scheduleMark(*chatId, highest);
    }
}

void TavoSession::unhideChatLocally(qint64 chatId)
{
    if (!_hiddenChats.remove(chatId))
        return;
    _touchChat(chatId);
    if (_db)
        _db->unhideChat(chatId);
    notify();
}

QCoro::Task<tavo::v1::LocationSnapshot> TavoSession::updateLiveLocation(qint64 chatId, qint64 seq,
                                                                          const tavo::v1::GeoPoint &point)
{
    _requireConn();
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    const tavo::v1::LocationSnapshot snapshot = co_await connection->updateLiveLocation(chatId, seq, point);
    if (self) {
        _locations[chatId].insert(seq, snapshot);
        notify();
    }
    co_return snapshot;
}

void TavoSession::_syncLivePilot(const tavo::v1::LocationSnapshot &snapshot)
{
    const bool mine = _me && snapshot.sender_id() == _me->id();
    const bool active = snapshot.live() && !snapshot.stopped() && snapshot.has_expires_at()
        && utcFromTimestamp(snapshot.expires_at()) > _env.now();
    if (mine && active && _startedHere(snapshot.chat_id(), snapshot.seq())) {
        _ensureLivePilot(snapshot);
        return;
    }
    _stopLivePilot(snapshot.chat_id(), snapshot.seq());
    if (mine && !active)
        _dropLiveShare(snapshot.chat_id(), snapshot.seq());
}

namespace {

// "chatId:seq:expiresAtMs"; the key part is the pilot's key.
QString liveShareEntry(qint64 chatId, qint64 seq, qint64 expiresAtMs)
{
    return pilotKey(chatId, seq) + QLatin1Char(':') + QString::number(expiresAtMs);
}

bool isEntryOf(const QString &entry, const QString &key) { return entry.startsWith(key + QLatin1Char(':')); }

} // namespace

void TavoSession::_keepLiveShare(const tavo::v1::LocationSnapshot &snapshot)
{
    if (!_me || !_store || !snapshot.has_expires_at())
        return;
    const QString key = pilotKey(snapshot.chat_id(), snapshot.seq());
    QStringList entries = _store->loadLiveShares(_me->id());
    entries.removeIf([&](const QString &entry) { return isEntryOf(entry, key); });
    entries.append(liveShareEntry(snapshot.chat_id(), snapshot.seq(),
                                  utcFromTimestamp(snapshot.expires_at()).toMSecsSinceEpoch()));
    try {
        _store->saveLiveShares(_me->id(), entries);
    } catch (const std::exception &) {
        // Without the note the share still runs here; only a restart does not resume it.
    }
}

void TavoSession::_dropLiveShare(qint64 chatId, qint64 seq)
{
    if (!_me || !_store)
        return;
    const QString key = pilotKey(chatId, seq);
    QStringList entries = _store->loadLiveShares(_me->id());
    if (entries.removeIf([&](const QString &entry) { return isEntryOf(entry, key); }) == 0)
        return;
    try {
        _store->saveLiveShares(_me->id(), entries);
    } catch (const std::exception &) {
        // Kept: it lapses with its expiry.
    }
}

bool TavoSession::_startedHere(qint64 chatId, qint64 seq)
{
    if (!_me || !_store)
        return false;
    const QString key = pilotKey(chatId, seq);
    const qint64 now = _env.now().toMSecsSinceEpoch();
    QStringList entries = _store->loadLiveShares(_me->id());
    // Entries past their expiry go at every reading.
    const qsizetype lapsed = entries.removeIf([&](const QString &entry) {
        return entry.section(QLatin1Char(':'), 2, 2).toLongLong() <= now;
    });
    if (lapsed > 0) {
        try {
            _store->saveLiveShares(_me->id(), entries);
        } catch (const std::exception &) {
        }
    }
    return std::any_of(entries.cbegin(), entries.cend(), [&](const QString &entry) { return isEntryOf(entry, key); });
}

void TavoSession::_ensureLivePilot(const tavo::v1::LocationSnapshot &snapshot)
{
    const qint64 chatId = snapshot.chat_id();
    const qint64 seq = snapshot.seq();
    const QString key = pilotKey(chatId, seq);
    if (_livePilots.contains(key))
        return;
    QPointer<TavoSession> self(this);
    LiveLocationPilot::Send send = [self, chatId, seq](const tavo::v1::GeoPoint &point) -> QCoro::Task<void> {
        if (!self)
            throw TavoStateError(stateText::noConnection());
        co_await self->updateLiveLocation(chatId, seq, point);
    };
    std::shared_ptr<LiveLocationPilot> pilot =
        LiveLocationPilot::create(utcFromTimestamp(snapshot.expires_at()).toLocalTime(), std::move(send));
    _livePilots.insert(key, pilot);
    pilot->start();
}

void TavoSession::_stopLivePilot(qint64 chatId, qint64 seq)
{
    if (const std::shared_ptr<LiveLocationPilot> pilot = _livePilots.take(pilotKey(chatId, seq)))
        pilot->stop();
}

void TavoSession::_stopAllLivePilots()
{
    for (const auto &pilot : std::as_const(_livePilots))
        pilot->stop();
    _livePilots.clear();
}

// ---- The call history ----------------------------------------------------------------------

// A burst of ended calls shares one reload of the call history; a failed one is forgotten.
void TavoSession::_reloadCallHistory()
{
    if (_callHistoryReloading)
        return;
    _callHistoryReloading = true;
    [](QPointer<TavoSession> self) -> QCoro::Task<void> {
        try {
            co_await self->callHistory();
        } catch (...) {
        }
        if (self)
            self->_callHistoryReloading = false;
    }(this);
}

} // namespace tavo
