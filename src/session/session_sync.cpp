// Keeping the model and the local database in step with the server: catch-up from the cursor,
// pushes, updates by kind, the server's copies of messages, reconcile of the chat list, older
// history, the chat on screen and the senders of the user's own live locations.

#include "session/session.h"

#include "protocol/await_util.h"

#include <QDebug>
#include <QTimer>

namespace tavo {

namespace {

// How much text a catch-up page applies in one event (see _catchUp).
constexpr qsizetype kCatchUpSliceBytes = qsizetype(4) << 20;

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
        const qint64 askedAt = _cursor;
        tavo::v1::UpdateBatch batch;
        bool oversize = false;
        try {
            batch = co_await conn->sync(askedAt);
        } catch (...) {
            oversize = self && conn && conn->overSize();
            if (!oversize)
                throw;
        }
        if (!self)
            co_return;
        if (oversize) {
            // The same page refused twice for its size: the loop stops asking it on its short
            // backoff (_scheduleReconnect).
            _oversizeFailures = askedAt == _oversizeCursor ? _oversizeFailures + 1 : 1;
            _oversizeCursor = askedAt;
            if (_oversizeFailures >= 2 && !_backlogTooLarge) {
                qDebug().noquote() << "tavo.session: обновления с курсора" << askedAt
                                   << "дважды не поместились в ответ; следующая попытка не раньше чем через"
                                   << _env.backlogRetry.count() / 1000 << "с";
                _backlogTooLarge = true;
                notify();
            }
            throw TavoStateError(backlogNotice());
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

        // The page in slices of about kCatchUpSliceBytes of text, each in a transaction of its
        // own and an event of its own: a page of a peer's megabyte texts would otherwise hold the
        // thread for as long as writing all of them takes. Pushes that come meanwhile are newer
        // than the page and wait until it is in.
        const qint64 asked = _cursor;
        const int total = batch.updates_size();
        int next = 0;
        while (next < total) {
            int end = next;
            qsizetype sliceBytes = 0;
            while (end < total && (end == next || sliceBytes < kCatchUpSliceBytes))
                sliceBytes += qsizetype(batch.updates(end++).message().text().size());
            auto applySlice = [&] {
                for (int i = next; i < end; ++i) {
                    const auto &update = batch.updates(i);
                    if (update.update_id() == 0 || update.update_id() > asked)
                        _applyUpdate(update);
                }
            };
            try {
                if (_db)
                    _db->batch(applySlice);
                else
                    applySlice();
            } catch (...) {
                // The pushes held for this page are not left behind for good.
                _releasePushes();
                throw;
            }
            next = end;
            if (next < total && sliceBytes >= kCatchUpSliceBytes) {
                _pushesHeld = true;
                detail::Sleep pause(std::chrono::milliseconds(0));
                co_await pause;
                if (!self)
                    co_return;
                if (!conn || _conn.get() != conn.data()) {
                    // Signed out or replaced: the page is asked again by the next catch-up.
                    _releasePushes();
                    throw TavoStateError(stateText::connectionClosed());
                }
            }
        }
        // The pushes held meanwhile, in their order, a large one in an event of its own (as the
        // connection hands them on); those that come while they are handled wait behind them.
        while (!_heldPushes.empty()) {
            const tavo::v1::Envelope envelope = std::move(_heldPushes.front());
            _heldPushes.pop_front();
            _handleHeldPush(envelope);
            if (!_heldPushes.empty() && envelope.ByteSizeLong() >= kCatchUpSliceBytes / 4) {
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
        _followRenames();

        if (batch.next_cursor() > _cursor)
            _cursor = batch.next_cursor();
        if (batch.updates_size() > 0) {
            if (_me)
                _store->saveCursor(_me->id(), _cursor);
            if (_db)
                _db->saveCursor(_cursor);
            notify();
        }
        if (!batch.has_more())
            break;
    }
    _oversizeCursor = -1;
    _oversizeFailures = 0;
    if (std::exchange(_backlogTooLarge, false))
        notify();
}

QString TavoSession::backlogNotice()
{
    return QStringLiteral("Обновлений на сервере накопилось больше, чем можно получить. Полученное раньше "
                          "доступно; новая попытка через 5 минут");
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
}

void TavoSession::_onPush(const tavo::v1::Envelope &envelope)
{
    using E = tavo::v1::Envelope;
    const E::BodyCase body = envelope.body_case();
    if (body == E::kReconnectRequired)
        return;
    if (_pushesHeld && !isCallPush(body)) {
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
    const tavo::v1::MessagePage page = co_await connection->history(chatId, beforeSeq);
    if (!self)
        co_return false;
    auto ingestAll = [&] {
        for (const auto &message : page.messages())
            _ingestServerMessage(message);
    };
    if (_db && page.messages_size() > 0)
        _db->batch(ingestAll);
    else
        ingestAll();
    if (page.messages_size() > 0)
        notify();
    co_return page.messages_size() > 0;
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
