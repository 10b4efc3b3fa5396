#include "screens/conversation/chat_screen.h"

#include "session/session.h"

namespace tavo {

ChatScreenController::ChatScreenController(QObject *parent) : QObject(parent) {}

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

QString ChatScreenController::titleFor(const TavoSession *session, qint64 chatId)
{
    if (session) {
        if (session->chatTypeOf(chatId) == v1::CHAT_TYPE_FAVORITES)
            return QStringLiteral("Избранное");
        if (const std::optional<QString> title = session->chatTitle(chatId); title && !title->isEmpty())
            return *title;
    }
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
    if (_complete && _active && _session && _chatId != 0)
        _session->markChatOpen(_chatId);
}

} // namespace tavo
