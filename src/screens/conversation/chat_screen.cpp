#include "screens/conversation/chat_screen.h"

#include "screens/conversation/composer/format_controller.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"

namespace tavo {

ChatScreenController::ChatScreenController(QObject *parent)
    : QObject(parent), _composer(new FormattedTextController(this)), _messages(new MessageListModel(this))
{
}

ChatScreenController::~ChatScreenController()
{
    if (_session && _complete && _session->openChatId() == _chatId)
        _session->markChatOpen(std::nullopt);
}

void ChatScreenController::setSession(TavoSession *session)
{
    if (session == _session)
        return;
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
    _session = session;
    if (_session)
        connect(_session, &TavoSession::changed, this, &ChatScreenController::_refresh);
    Q_EMIT sessionChanged();
    _refresh();
}

TavoSession *ChatScreenController::session() const
{
    return _session.data();
}

QObject *ChatScreenController::sessionObject() const
{
    return _session.data();
}

void ChatScreenController::setSessionObject(QObject *session)
{
    setSession(qobject_cast<TavoSession *>(session));
}

void ChatScreenController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
    _refresh();
}

void ChatScreenController::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    Q_EMIT activeChanged();
    _refresh();
}

void ChatScreenController::componentComplete()
{
    _complete = true;
    _refresh();
}

void ChatScreenController::setReplyToSeq(qint64 seq)
{
    setReply(seq > 0 ? std::optional<qint64>(seq) : std::nullopt, _replyPreview);
}

void ChatScreenController::setReplyPreview(const QString &preview)
{
    setReply(_replyToSeq, preview);
}

void ChatScreenController::setReply(std::optional<qint64> seq, std::optional<QString> preview)
{
    if (seq == _replyToSeq && preview == _replyPreview)
        return;
    _replyToSeq = seq;
    _replyPreview = preview;
    Q_EMIT replyChanged();
}

void ChatScreenController::setEditingSeq(qint64 seq)
{
    const std::optional<qint64> value = seq > 0 ? std::optional<qint64>(seq) : std::nullopt;
    if (value == _editingSeq)
        return;
    _editingSeq = value;
    Q_EMIT editingSeqChanged();
}

void ChatScreenController::setError(const QString &error)
{
    const std::optional<QString> value = error.isEmpty() ? std::nullopt : std::optional<QString>(error);
    if (value == _error)
        return;
    _error = value;
    Q_EMIT errorChanged();
}

void ChatScreenController::setSelectedText(const QString &text)
{
    const std::optional<QString> value = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    if (value == _selectedText)
        return;
    _selectedText = value;
    Q_EMIT selectedTextChanged();
}

void ChatScreenController::setMentionQuery(std::optional<QString> query)
{
    if (query == _mentionQuery)
        return;
    _mentionQuery = std::move(query);
    Q_EMIT mentionQueryChanged();
}

void ChatScreenController::setCustomEmojiIds(const QStringList &ids)
{
    if (ids == _customEmojiIds)
        return;
    _customEmojiIds = ids;
    Q_EMIT customEmojiIdsChanged();
}

void ChatScreenController::setUploading(bool uploading)
{
    if (uploading == _uploading)
        return;
    _uploading = uploading;
    Q_EMIT uploadingChanged();
}

void ChatScreenController::setRecordMode(const QString &mode)
{
    if (mode == _recordMode)
        return;
    _recordMode = mode;
    Q_EMIT recordModeChanged();
}

void ChatScreenController::setMissingPermission(const QString &permission)
{
    if (permission == _missingPermission)
        return;
    _missingPermission = permission;
    Q_EMIT missingPermissionChanged();
}

bool ChatScreenController::readOnlyChannel() const
{
    return _session && _session->chatTypeOf(_chatId) == v1::CHAT_TYPE_CHANNEL && !_session->canPublishIn(_chatId);
}

bool ChatScreenController::isChannelComposer() const
{
    return _session && _session->chatTypeOf(_chatId) == v1::CHAT_TYPE_CHANNEL && _session->canPublishIn(_chatId);
}

void ChatScreenController::reveal(qint64 seq)
{
    if (_revealedSpoilers.contains(seq))
        return;
    _revealedSpoilers.insert(seq);
    Q_EMIT revealedChanged();
}

std::optional<QString> ChatScreenController::_screenTitle(const TavoSession *session, qint64 chatId)
{
    if (!session)
        return std::nullopt;
    if (session->chatTypeOf(chatId) == v1::CHAT_TYPE_FAVORITES)
        return QStringLiteral("Избранное");
    return session->chatTitle(chatId);
}

QString ChatScreenController::titleFor(const TavoSession *session, qint64 chatId)
{
    if (const std::optional<QString> title = _screenTitle(session, chatId); title && !title->isEmpty())
        return *title;
    return QStringLiteral("Чат ") + QString::number(chatId);
}

// Every change of the session: the title again, and the chat marked open again (read marks up
// to its newest message) while this screen is shown.
void ChatScreenController::_refresh()
{
    const QString title = titleFor(_session, _chatId);
    if (title != _title) {
        _title = title;
        Q_EMIT titleChanged();
    }
    Q_EMIT chatChanged();
    if (_complete && _active && _session && _chatId != 0)
        _session->markChatOpen(_chatId);
}

} // namespace tavo
