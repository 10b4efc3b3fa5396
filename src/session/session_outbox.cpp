// The outbox: queueing, the single-flight flush with its upload of pending media, the failed
// list and resend, send statuses, and the operations next to sending (edit, mentions, the
// favourites chat, waiting for the outbox to drain).

#include "session/session.h"

#include "media/cache.h"
#include "protocol/await_util.h"
#include "store/pending_media_store.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <utility>

namespace tavo {

namespace {

void mrecLog(const QString &line)
{
    qInfo().noquote() << QStringLiteral("MREC: ") + line;
}

void outboxLog(const QString &line)
{
    qInfo().noquote() << QStringLiteral("tavo.outbox: ") + line;
}

qsizetype indexOfId(const QList<OutboxItem> &items, const QString &clientMsgId)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).clientMsgId == clientMsgId)
            return i;
    }
    return -1;
}

QString newClientMsgId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// ---- Saving and statuses ------------------------------------------------------------------

// The lists are written once per turn of the event loop: every change marks its list, and the
// marked lists are written, in the order they were first marked, when the loop comes back. A
// burst of changes (a thousand messages queued at once) costs one write of each list instead of
// one per change, and a write never holds up the change that asked for it.
//
// A write that fails (a full disk, a read-only folder) leaves the list as it was stored: every
// message that joined the list since its last good write would be lost with a restart. Those
// are shown as failed ("не сохранено") until a later write of their list succeeds, which
// writes the whole list and so stores them too.
void TavoSession::_saveOutbox() { _markListForSave(SavedList::outbox); }

void TavoSession::_saveFailed() { _markListForSave(SavedList::failed); }

void TavoSession::_markListForSave(SavedList list, const QString &entered)
{
    if (!_me || _disposed)
        return;
    if (_listSaveAccount && *_listSaveAccount != _me->id())
        _flushListSaves();
    _listSaveAccount = _me->id();
    if (!entered.isEmpty())
        _enteredSinceSave[size_t(list)].insert(entered);
    if (!_pendingListSaves.contains(list))
        _pendingListSaves.append(list);
    if (!_listSaveTimer) {
        _listSaveTimer = new QTimer(this);
        _listSaveTimer->setSingleShot(true);
        _listSaveTimer->setInterval(0);
        connect(_listSaveTimer, &QTimer::timeout, this, [this] { _flushListSaves(); });
    }
    if (!_listSaveTimer->isActive())
        _listSaveTimer->start();
}

void TavoSession::_flushListSaves()
{
    if (_listSaveTimer)
        _listSaveTimer->stop();
    const QList<SavedList> lists = std::exchange(_pendingListSaves, {});
    const std::optional<qint64> account = std::exchange(_listSaveAccount, std::nullopt);
    if (!account)
        return;
    for (const SavedList list : lists) {
        try {
            if (list == SavedList::outbox)
                _store->saveOutbox(*account, _outbox);
            else
                _store->saveFailed(*account, _failed);
            _enteredSinceSave[size_t(list)].clear();
        } catch (const std::exception &error) {
            outboxLog((list == SavedList::outbox ? QStringLiteral("outbox not saved: ")
                                                 : QStringLiteral("failed list not saved: "))
                      + QString::fromUtf8(error.what()));
        }
    }
    // What joined a list and is still in it, while the list's last write failed, is not stored.
    QSet<QString> unsaved;
    const auto collect = [&](SavedList list, const QList<OutboxItem> &items) {
        QSet<QString> &entered = _enteredSinceSave[size_t(list)];
        if (entered.isEmpty())
            return;
        QSet<QString> still;
        for (const OutboxItem &item : items) {
            if (entered.contains(item.clientMsgId))
                still.insert(item.clientMsgId);
        }
        entered = still;
        unsaved.unite(still);
    };
    collect(SavedList::outbox, _outbox);
    collect(SavedList::failed, _failed);
    if (unsaved != _unsaved) {
        _unsaved = std::move(unsaved);
        notify();
    }
}

bool TavoSession::storeNow(const QString &clientMsgId)
{
    _flushListSaves();
    return !_unsaved.contains(clientMsgId);
}

void TavoSession::_moveToFailed(const QString &clientMsgId)
{
    const qsizetype index = indexOfId(_outbox, clientMsgId);
    if (index < 0)
        return;
    _failed.append(_outbox.takeAt(index));
    _statuses.insert(clientMsgId, SendStatus::failed);
    _saveOutbox();
    _markListForSave(SavedList::failed, clientMsgId);
    notify();
}

void TavoSession::_startFlush()
{
    if (!_conn)
        return;
    // Detached: the flush catches what its sends raise; anything else is logged here.
    [](QPointer<TavoSession> self, ConnectionPtr connection) -> QCoro::Task<void> {
        try {
            co_await self->_flushOutbox(*connection);
        } catch (const std::exception &error) {
            outboxLog(QStringLiteral("flush failed: ") + QString::fromUtf8(error.what()));
        }
    }(QPointer<TavoSession>(this), _conn);
}

std::optional<SendStatus> TavoSession::statusOf(const QString &clientMsgId) const
{
    const auto it = _statuses.constFind(clientMsgId);
    if (it == _statuses.constEnd())
        return std::nullopt;
    if (_unsaved.contains(clientMsgId))
        return SendStatus::failed;
    return *it;
}

bool TavoSession::_permanentError(tavo::v1::ErrorCode code)
{
    switch (code) {
    case tavo::v1::ERROR_CODE_BAD_REQUEST:
    case tavo::v1::ERROR_CODE_FORBIDDEN:
    case tavo::v1::ERROR_CODE_NOT_FOUND:
    case tavo::v1::ERROR_CODE_CONFLICT:
    case tavo::v1::ERROR_CODE_PROTOCOL_UNSUPPORTED:
        return true;
    default:
        return false;
    }
}

// ---- Queueing -----------------------------------------------------------------------------

QString TavoSession::enqueueMessage(qint64 chatId, const QString &text, tavo::v1::MessageKind kind,
                                    std::optional<qint64> replyTo, const QList<tavo::v1::Entity> &entities,
                                    std::optional<tavo::v1::Attachment> attachment)
{
    if (!_me)
        throw TavoStateError(stateText::noConnection());
    OutboxItem item;
    item.clientMsgId = newClientMsgId();
    item.chatId = chatId;
    item.text = text;
    item.createdAt = _env.now();
    item.replyToSeq = replyTo;
    item.kind = kind;
    item.attachment = std::move(attachment);
    item.entities = entities;
    const QString id = item.clientMsgId;
    _outbox.append(std::move(item));
    _statuses.insert(id, SendStatus::sending);
    _markListForSave(SavedList::outbox, id);
    notify();
    _startFlush();
    return id;
}

QCoro::Task<void> TavoSession::enqueuePendingMedia(qint64 chatId, QString file, tavo::v1::MessageKind kind,
                                                   QString mime, QString name, qint64 width, qint64 height,
                                                   qint64 durationMs, QList<qint64> waveform)
{
    if (!_me)
        throw TavoStateError(stateText::noConnection());
    const QString id = newClientMsgId();
    const PersistedMedia spooled = PendingMediaStore::persist(file, id, name);
    if (spooled.size > kAttachmentLimitBytes) {
        PendingMediaStore::remove(spooled.handle);
        throw AttachmentTooLargeError(spooled.size, kAttachmentLimitBytes, false);
    }
    PendingMedia pending;
    pending.localPath = spooled.handle;
    pending.name = name;
    pending.mime = mime;
    pending.width = width;
    pending.height = height;
    pending.durationMs = durationMs;
    pending.waveform = waveform;

    OutboxItem item;
    item.clientMsgId = id;
    item.chatId = chatId;
    item.createdAt = _env.now();
    item.kind = kind;
    item.pendingMedia = pending;
    _outbox.append(item);
    _statuses.insert(id, SendStatus::sending);
    _markListForSave(SavedList::outbox, id);
    notify();
    _startFlush();
    co_return;
}

void TavoSession::resend(const QString &clientMsgId)
{
    const qsizetype index = indexOfId(_failed, clientMsgId);
    if (index < 0) {
        // A queued message that is not stored: its list is written again at once, so the bubble
        // shows at once whether it is stored now.
        if (_unsaved.contains(clientMsgId) && indexOfId(_outbox, clientMsgId) >= 0) {
            _markListForSave(SavedList::outbox, clientMsgId);
            _flushListSaves();
            _startFlush();
        }
        return;
    }
    _outbox.append(_failed.takeAt(index));
    _statuses.insert(clientMsgId, SendStatus::sending);
    _saveFailed();
    _markListForSave(SavedList::outbox, clientMsgId);
    notify();
    _startFlush();
}

// ---- The flush ----------------------------------------------------------------------------

QCoro::Task<void> TavoSession::_flushOutbox(TavoConnection &connection)
{
    if (_flushing) {
        _flushAgain = true;
        co_return;
    }
    // Holding the connection keeps it alive while a send is outstanding; the pass stops as soon
    // as it is no longer the current one.
    ConnectionPtr conn = _conn.get() == &connection ? _conn : nullptr;
    if (!conn)
        co_return;
    QPointer<TavoSession> self(this);
    _flushing = true;
    try {
        for (;;) {
            _flushAgain = false;
            bool stop = false;
            while (!_outbox.isEmpty() && _conn == conn && !stop) {
                OutboxItem item = _outbox.first();
                QString uploadedPath;
                if (item.pendingMedia && !item.attachment) {
                    const PendingUpload upload = co_await _uploadPendingMedia(item);
                    if (!self)
                        co_return;
                    const qsizetype index = indexOfId(_outbox, item.clientMsgId);
                    if (upload.outcome == PendingUpload::Outcome::retry || index < 0)
                        break;
                    if (upload.outcome == PendingUpload::Outcome::failed) {
                        _moveToFailed(item.clientMsgId);
                        continue;
                    }
                    _outbox[index] = upload.item;
                    item = upload.item;
                    uploadedPath = upload.path;
                    _saveOutbox();
                }

                std::optional<tavo::v1::MessageAccepted> accepted;
                std::optional<tavo::v1::ErrorCode> apiCode;
                try {
                    accepted = co_await conn->sendMessage(item.chatId, item.clientMsgId, item.text, item.attachment,
                                                          item.entities, item.kind, item.replyToSeq);
                } catch (const TavoApiError &error) {
                    apiCode = error.code();
                } catch (const std::exception &error) {
                    outboxLog(QStringLiteral("send stopped: ") + QString::fromUtf8(error.what()));
                }
                if (!self)
                    co_return;

                if (accepted) {
                    const qsizetype index = indexOfId(_outbox, item.clientMsgId);
                    if (index >= 0) {
                        _outbox.removeAt(index);
                        _saveOutbox();
                    }
                    _statuses.insert(item.clientMsgId, SendStatus::sent);
                    if (!uploadedPath.isEmpty())
                        _deletePendingFile(uploadedPath);
                    tavo::v1::Message message;
                    message.set_chat_id(accepted->chat_id());
                    message.set_seq(accepted->seq());
                    if (_me)
                        message.set_sender_id(_me->id());
                    message.set_client_msg_id(item.clientMsgId.toStdString());
                    message.set_kind(item.kind);
                    message.set_text(item.text.toStdString());
                    for (const auto &entity : std::as_const(item.entities))
                        *message.add_entities() = entity;
                    *message.mutable_created_at() = accepted->created_at();
                    if (item.attachment)
                        *message.mutable_attachment() = *item.attachment;
                    if (item.replyToSeq)
                        message.set_reply_to_seq(*item.replyToSeq);
                    _messages[item.chatId].insert(accepted->seq(), message);
                    _messagesChanged(item.chatId);
                    notify();
                } else if (apiCode == tavo::v1::ERROR_CODE_RATE_LIMITED) {
                    detail::Sleep pause(_env.rateLimitRetry);
                    co_await pause;
                    if (!self)
                        co_return;
                } else if (apiCode && _permanentError(*apiCode)) {
                    _moveToFailed(item.clientMsgId);
                } else {
                    stop = true;
                }
            }
            if (_flushAgain && _conn) {
                conn = _conn;
                continue;
            }
            break;
        }
    } catch (...) {
        if (self)
            _flushing = false;
        throw;
    }
    _flushing = false;
}

QCoro::Task<TavoSession::PendingUpload> TavoSession::_uploadPendingMedia(OutboxItem item)
{
    const PendingMedia pending = *item.pendingMedia;
    mrecLog(QStringLiteral("upload start ") + pending.name + QStringLiteral(" (") + item.clientMsgId.left(8)
            + QStringLiteral(")"));
    PendingUpload out;
    out.item = item;
    // A spooled file that is gone can never be sent: the item fails instead of blocking the
    // items behind it for ever.
    if (!QFileInfo(pending.localPath).isFile()) {
        mrecLog(QStringLiteral("upload failed ") + pending.name + QStringLiteral(": файл не найден"));
        out.outcome = PendingUpload::Outcome::failed;
        co_return out;
    }
    try {
        const QByteArray bytes = PendingMediaStore::read(pending.localPath);
        QList<quint32> waveform;
        waveform.reserve(pending.waveform.size());
        for (const qint64 v : pending.waveform)
            waveform.append(quint32(v));
        const tavo::v1::Attachment attachment =
            co_await uploadMedia(item.chatId, bytes, pending.mime, pending.name, qint32(pending.width),
                                 qint32(pending.height), qint32(pending.durationMs), waveform, true);
        mrecLog(QStringLiteral("upload ok ") + pending.name + QStringLiteral(" (%1 bytes)").arg(attachment.size()));
        out.outcome = PendingUpload::Outcome::uploaded;
        out.item = item.withAttachment(attachment);
        out.path = pending.localPath;
    } catch (const std::exception &error) {
        mrecLog(QStringLiteral("upload failed ") + pending.name + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        bool permanent = false;
        if (const auto *storage = dynamic_cast<const MediaStorageError *>(&error))
            permanent = storage->status() >= 400 && storage->status() < 500 && storage->status() != 408
                        && storage->status() != 429;
        else if (const auto *api = dynamic_cast<const TavoApiError *>(&error))
            permanent = _permanentError(api->code());
        out.outcome = permanent ? PendingUpload::Outcome::failed : PendingUpload::Outcome::retry;
    }
    co_return out;
}

QCoro::Task<void> TavoSession::_deletePendingFile(QString path)
{
    PendingMediaStore::remove(path);
    co_return;
}

// ---- Next to sending ----------------------------------------------------------------------

QCoro::Task<void> TavoSession::editMessage(qint64 chatId, qint64 seq, QString text, QList<tavo::v1::Entity> entities)
{
    if (!_conn || _state != SessionState::online)
        throw TavoStateError(QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    const ConnectionPtr connection = _conn;
    co_await connection->editMessage(chatId, seq, text, entities);
}

QList<tavo::v1::Entity> TavoSession::buildMentionEntities(qint64 chatId, const QString &text) const
{
    return mentionEntitiesFor(_members.value(chatId), text);
}

QList<tavo::v1::Entity> TavoSession::mentionEntitiesFor(const QList<ChatMemberInfo> &members, const QString &text)
{
    QList<tavo::v1::Entity> out;
    if (members.isEmpty())
        return out;
    QHash<QString, QString> byLower;
    for (const ChatMemberInfo &member : members)
        byLower.insert(member.username.toLower(), member.username);
    static const QRegularExpression pattern(QStringLiteral("@([A-Za-z0-9_]+)"));
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const auto found = byLower.constFind(match.captured(1).toLower());
        if (found == byLower.constEnd())
            continue;
        tavo::v1::Entity entity;
        entity.set_type("mention");
        entity.set_offset(match.capturedStart(0));
        entity.set_length(match.capturedLength(0));
        entity.set_value((QStringLiteral("@") + *found).toStdString());
        out.append(entity);
    }
    return out;
}

QCoro::Task<qint64> TavoSession::favoritesChatId()
{
    if (_favoritesChatId)
        co_return *_favoritesChatId;
    // The first favourites chat in map order (QHash order is arbitrary: take the lowest id so
    // that the answer is stable).
    std::optional<qint64> known;
    for (auto it = _chats.constBegin(); it != _chats.constEnd(); ++it) {
        if (it->type() == tavo::v1::CHAT_TYPE_FAVORITES && (!known || it.key() < *known))
            known = it.key();
    }
    if (known) {
        _favoritesChatId = known;
        co_return *known;
    }
    _requireConn();
    QPointer<TavoSession> self(this);
    const ConnectionPtr connection = _conn;
    const qint64 id = co_await connection->getOrCreateFavorites();
    if (!self)
        co_return id;
    _favoritesChatId = id;
    try {
        const tavo::v1::ChatList list = co_await connection->listChats();
        if (!self)
            co_return id;
        for (const auto &listed : list.items()) {
            if (!_chats.contains(listed.chat().id())) {
                _chats.insert(listed.chat().id(), listed.chat());
                _touchChat(listed.chat().id());
            }
        }
    } catch (const std::exception &) {
        // The id is known; the chat list comes with the next reconcile.
    }
    if (!self)
        co_return id;
    notify();
    co_return id;
}

QCoro::Task<QString> TavoSession::forwardToFavorites(qint64 chatId, qint64 seq)
{
    QPointer<TavoSession> self(this);
    const qint64 favorites = co_await favoritesChatId();
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    if (_olderInDb.contains(chatId) && !_messages.value(chatId).contains(seq))
        _completeChat(chatId);
    const auto chat = _messages.constFind(chatId);
    if (chat == _messages.constEnd() || !chat->contains(seq) || chat->value(seq).deleted())
        throw TavoStateError(QStringLiteral("сообщение недоступно"));
    const tavo::v1::Message message = chat->value(seq);
    const QString text = wholeText(chatId, seq);
    if (!message.has_attachment()) {
        const QString id = enqueueMessage(favorites, text, message.kind());
        co_return id;
    }
    const tavo::v1::Attachment original = message.attachment();
    const QByteArray plain = co_await attachmentBytes(original);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    QList<quint32> waveform(original.waveform().begin(), original.waveform().end());
    const tavo::v1::Attachment copy =
        co_await uploadMedia(favorites, plain, QString::fromStdString(original.mime()),
                             QString::fromStdString(original.name()), original.width(), original.height(),
                             original.duration_ms(), waveform, true);
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    const QString id = enqueueMessage(favorites, text, message.kind(), std::nullopt, {}, copy);
    co_return id;
}

QCoro::Task<void> TavoSession::waitOutboxDrained()
{
    QPointer<TavoSession> self(this);
    QElapsedTimer clock;
    clock.start();
    while (self && !_outbox.isEmpty() && clock.elapsed() < _env.drainLimit.count()) {
        detail::Sleep pause(_env.drainPoll);
        co_await pause;
    }
}

} // namespace tavo
