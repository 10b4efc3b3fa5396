// A channel post card's reads of the session.

#include "screens/media/channel_post.h"

#include "contracts/model.pb.h"
#include "screens/conversation/chat_screen.h"
#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

// Holds a copy of what the session knows about one post and refreshes it through `_read()`. A new
// screen, a new seq or the session's `changed` signal leads there, and `_read()` works out all
// values afresh.
ChannelPostController::ChannelPostController(QObject *parent) : QObject(parent) {}

void ChannelPostController::setScreen(ChatScreenController *screen)
{
    if (_screen == screen)
        return;
    // Without this the previous screen's session would go on triggering reads after the switch.
    disconnect(_sessionChanged);
    _screen = screen;
    if (_screen && _screen->session())
        _sessionChanged = connect(_screen->session(), &TavoSession::changed, this, &ChannelPostController::_read);
    Q_EMIT inputChanged();
    _read();
}

void ChannelPostController::setSeq(qint64 seq)
{
    if (_seq == seq)
        return;
    _seq = seq;
    Q_EMIT inputChanged();
    _read();
}

void ChannelPostController::_read()
{
    // With no screen or session the defaults below stand, so values of an earlier post never
    // linger.
    TavoSession *session = _screen ? _screen->session() : nullptr;
    const qint64 chatId = _screen ? _screen->chatId() : 0;
    QString title = QStringLiteral("Канал");
    QString avatar;
    qint64 count = 0, threadChat = 0, threadSeq = 0;
    if (session) {
        const std::optional<QString> known = session->chatTitle(chatId);
        if (known && !known->isEmpty())
            title = shownCleanName(*known);
        if (const std::optional<v1::Chat> chat = session->chatOf(chatId))
            avatar = QString::fromStdString(chat->avatar_file_id());
        if (const std::optional<v1::ChannelPostMeta> meta = session->postMeta(chatId, _seq)) {
            // A negative count reads as 0, so -1 gives "Комментарии (0)".
            count = qMax<qint64>(0, meta->comments_count());
            threadChat = meta->thread_chat_id();
            threadSeq = meta->thread_seq();
        }
    }
    // The session's signal names no post, so a reading equal to the stored one ends here and
    // spares the view needless updates.
    if (title == _title && avatar == _avatarFileId && count == _commentsCount && threadChat == _threadChatId
        && threadSeq == _threadSeq)
        return;
    _title = title;
    _avatarFileId = avatar;
    _commentsCount = count;
    _threadChatId = threadChat;
    _threadSeq = threadSeq;
    Q_EMIT changed();
}

} // namespace tavo
