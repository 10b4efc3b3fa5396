// The post comments screen's controller and its comment rows.

#include "screens/channels/channel_comments_screen.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "screens/conversation/actions/reactions.h"
#include "screens/conversation/bubbles/bubble_rules.h"
#include "screens/conversation/message_list_model.h"
#include "media/fire.h"
#include "session/session.h"
#include "text/shown_text.h"
#include "widgets/custom_emoji.h"
#include "widgets/row_diff.h"

#include <QHash>
#include <QWindow>

#include <algorithm>

namespace tavo {

namespace {

// A quoted or previewed text on one line, cut to what a line can show.
QString oneLine(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("(медиа)") : shownText(text, kShownLineChars);
}

} // namespace

// ---- The rows ------------------------------------------------------------------------------------

CommentListModel::CommentListModel(QObject *parent) : QAbstractListModel(parent) {}

int CommentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant CommentListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case KeyRole: return row.key;
    case SeqRole: return row.seq;
    case MineRole: return row.mine;
    case SenderRole: return row.sender;
    case Qt::DisplayRole:
    case TextRole: return row.text;
    case EntitiesRole: return row.entities;
    // A row without a quote yields an empty string rather than an invalid QVariant, so the view
    // gets a string either way.
    case QuoteRole: return row.hasQuote ? QVariant(row.quote) : QVariant(QString());
    case TimeRole: return row.time;
    case HasReactionsRole: return row.hasReactions;
    case StatusIconRole: return row.statusIcon;
    default: return {};
    }
}

QHash<int, QByteArray> CommentListModel::roleNames() const
{
    return {{KeyRole, "key"},           {SeqRole, "seq"},     {MineRole, "mine"},
            {SenderRole, "sender"},     {TextRole, "text"},   {EntitiesRole, "entities"},
            {QuoteRole, "quote"},       {TimeRole, "time"},   {HasReactionsRole, "hasReactions"},
            {StatusIconRole, "statusIcon"}};
}

void CommentListModel::setRows(std::vector<Row> next)
{
    // The key changes from the client message id to the seq once a comment gets one, so to the
    // diff the sent comment is a different row from the unsent one.
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.key; });
    RowDiff::applyData(*this, _rows, next);
}

// ---- The screen ----------------------------------------------------------------------------------

ChannelCommentsScreenController::ChannelCommentsScreenController(QObject *parent)
    : SessionBoundController(parent), _comments(new CommentListModel(this))
{
}

ChannelCommentsScreenController::~ChannelCommentsScreenController()
{
    // Without this the session would go on treating the thread as the chat on screen after the
    // page is gone.
    _releaseOpenChat();
}

void ChannelCommentsScreenController::setChatId(qint64 id)
{
    if (id == _chatId)
        return;
    _chatId = id;
    Q_EMIT inputChanged();
    // The ids arrive one by one and in no fixed order, so each setter rebuilds the content from
    // whatever is known so far.
    _refresh();
}

void ChannelCommentsScreenController::setPostSeq(qint64 seq)
{
    if (seq == _postSeq)
        return;
    _postSeq = seq;
    Q_EMIT inputChanged();
    _refresh();
}

void ChannelCommentsScreenController::setThreadChatId(qint64 id)
{
    if (id == _threadChatId)
        return;
    _threadChatId = id;
    Q_EMIT inputChanged();
    _refresh();
}

void ChannelCommentsScreenController::setThreadSeq(qint64 seq)
{
    if (seq == _threadSeq)
        return;
    _threadSeq = seq;
    Q_EMIT inputChanged();
    _refresh();
}

void ChannelCommentsScreenController::setWindow(QObject *window)
{
    if (window == _window)
        return;
    // The former window must stop driving the open mark before the new one is connected.
    disconnect(_visibility);
    _window = window;
    if (auto *w = qobject_cast<QWindow *>(window))
        _visibility = connect(w, &QWindow::visibilityChanged, this, &ChannelCommentsScreenController::_holdOpen);
    Q_EMIT inputChanged();
    // The new window may already be hidden or minimized, and no visibility change would report
    // that, so the mark is settled at once.
    _holdOpen();
}

void ChannelCommentsScreenController::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    Q_EMIT inputChanged();
    _holdOpen();
}

void ChannelCommentsScreenController::componentComplete()
{
    _complete = true;
    start();
}

bool ChannelCommentsScreenController::holdsChatOpen() const
{
    if (!_started || !_active || !_session || _threadChatId <= 0)
        return false;
    // A minimized window can still count as visible for isVisible(), hence the separate look at
    // its visibility. With no window set, or an object that is not a QWindow, the other conditions
    // decide alone.
    if (const auto *w = qobject_cast<const QWindow *>(_window.data()))
        return w->isVisible() && w->visibility() != QWindow::Minimized && w->visibility() != QWindow::Hidden;
    return true;
}

void ChannelCommentsScreenController::_holdOpen()
{
    if (holdsChatOpen()) {
        // This runs on every visibility or activity change; a thread that is already marked is not
        // marked again.
        if (_session->openChatId() != _threadChatId)
            _session->markChatOpen(_threadChatId);
    } else {
        _releaseOpenChat();
    }
}

// Only its own mark: a page below that holds its chat keeps it.
void ChannelCommentsScreenController::_releaseOpenChat()
{
    if (_session && _threadChatId > 0 && _session->openChatId() == _threadChatId)
        _session->markChatOpen(std::nullopt);
}

void ChannelCommentsScreenController::start()
{
    // A call that comes before the session or the thread id is there leaves _started false, so a
    // later call can still open the screen. After that, further calls do nothing.
    if (_started || !_session || _threadChatId <= 0)
        return;
    // Must come before _holdOpen, because holdsChatOpen refuses until the screen has started.
    _started = true;
    connect(_session, &TavoSession::changed, this, &ChannelCommentsScreenController::_refresh);
    _holdOpen();
    // The lambda takes parameters instead of captures: they are copied into the coroutine's frame,
    // while captures would die with the temporary closure at the end of this statement. The loaded
    // members also matter to _amAdmin, which answers false while none are cached.
    media::fire([](QPointer<TavoSession> session, qint64 chatId) -> QCoro::Task<void> {
        co_await session->loadMembers(chatId);
    }(_session, _threadChatId));
    _loadThreadHistory();
    _refresh();
}

void ChannelCommentsScreenController::_loadThreadHistory()
{
    // A single known message may be just the root, so it does not count as a loaded thread; two or
    // more skip the request.
    if (_session->messagesOf(_threadChatId).size() >= 2)
        return;
    const std::optional<v1::Chat> chat = _session->chatOf(_threadChatId);
    // An unknown chat and a chat without messages both give 0, and nothing is requested.
    const qint64 last = chat ? chat->last_seq() : 0;
    if (last <= 0)
        return;
    // The newest page; a failure leaves the thread as it is.
    media::fire([](QPointer<TavoSession> session, qint64 chatId, qint64 before) -> QCoro::Task<void> {
        // The bound passed is one past the last message: with last_seq 40 it is 41, so that 40
        // itself falls inside the page.
        co_await session->loadHistory(chatId, before);
    }(_session, _threadChatId, last + 1));
}

// Rebuilds the post, the entries and the rows from the session's current state; nothing is patched
// in place. It runs on each change of the session and of the ids, and without a session the former
// content stays.
void ChannelCommentsScreenController::_refresh()
{
    if (!_session)
        return;
    _post.clear();
    if (_chatId != 0) {
        for (const ChatEntry &entry : _session->messagesOf(_chatId)) {
            // The entry's seq is optional, and an empty one equals no number, so an unsent message
            // is never taken for the post, even while _postSeq is still 0.
            if (entry.seq == _postSeq) {
                _post.push_back(entry);
                break;
            }
        }
    }
    _entries.clear();
    std::vector<CommentListModel::Row> rows;
    if (_threadChatId > 0) {
        // bySeq holds pointers into this list, so it must stay alive and unmodified until the rows
        // are built.
        const QList<ChatEntry> all = _session->messagesOf(_threadChatId);
        // Finds the message a comment replies to. The root is in it as well, though it gets no row
        // of its own.
        QHash<qint64, const ChatEntry *> bySeq;
        for (const ChatEntry &entry : all)
            if (entry.seq)
                bySeq.insert(*entry.seq, &entry);
        // An entry without a seq looks the same whether it is waiting or refused; only the
        // session's failed list tells them apart, by client message id.
        QSet<QString> refused;
        for (const OutboxItem &item : _session->failed())
            if (item.chatId == _threadChatId)
                refused.insert(item.clientMsgId);
        const QString failedIcon = statusIconFor(int(SendStatus::failed)).icon;
        for (const ChatEntry &entry : all) {
            // A deleted comment has nothing left to show.
            if (entry.seq == _threadSeq || entry.deleted)
                continue;
            CommentListModel::Row row;
            row.key = entry.seq ? QString::number(*entry.seq) : entry.clientMsgId;
            row.seq = entry.seq.value_or(0);
            row.mine = entry.mine;
            // The user's own comments keep an empty sender.
            if (!entry.mine)
                row.sender = shownCleanName(_session->memberName(_threadChatId, entry.senderId));
            row.text = shownText(entry.text);
            row.entities = entitiesToVariant(entry.entities);
            if (entry.replyToSeq) {
                // A reply to a message that is not among the loaded ones is shown without a quote.
                if (const ChatEntry *replied = bySeq.value(*entry.replyToSeq)) {
                    row.hasQuote = true;
                    row.quote = oneLine(replied->text);
                }
            }
            row.time = bubbleTime(entry.createdAt);
            row.hasReactions = entry.reactions && entry.reactions->groups_size() > 0;
            if (!entry.seq && refused.contains(entry.clientMsgId))
                row.statusIcon = failedIcon;
            rows.push_back(std::move(row));
            // Pushed in step with rows, after the same skips, so that row N of the model is
            // _entries[N]. _entryAt and every action on a row depend on this.
            _entries.push_back(entry);
        }
    }
    // _entries is already complete when the model announces its changes, and changed() comes last
    // because `empty` reads the model's new row count.
    _comments->setRows(std::move(rows));
    Q_EMIT changed();
}

// ---- The post card -------------------------------------------------------------------------------

QString ChannelCommentsScreenController::postText() const
{
    // A deleted post keeps its card but gives no text.
    return _post.empty() || _post.front().deleted ? QString() : shownText(_post.front().text);
}

QVariantList ChannelCommentsScreenController::postEntities() const
{
    return _post.empty() ? QVariantList() : entitiesToVariant(_post.front().entities);
}

QVariantMap ChannelCommentsScreenController::postAttachment() const
{
    if (_post.empty() || _post.front().deleted || !_post.front().attachment)
        return {};
    return attachmentToVariant(*_post.front().attachment);
}

int ChannelCommentsScreenController::postKind() const
{
    // 0 also stands for a post that is not in the conversation.
    return _post.empty() ? 0 : int(_post.front().kind);
}

bool ChannelCommentsScreenController::postHasSeq() const
{
    return !_post.empty() && _post.front().seq.has_value();
}

QString ChannelCommentsScreenController::channelTitle() const
{
    const std::optional<QString> title = _session ? _session->chatTitle(_chatId) : std::nullopt;
    // The general word covers a missing session, an unknown chat and an empty title alike.
    return title && !title->isEmpty() ? shownCleanName(*title) : QStringLiteral("Канал");
}

QString ChannelCommentsScreenController::channelAvatarFileId() const
{
    const std::optional<v1::Chat> chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? QString::fromStdString(chat->avatar_file_id()) : QString();
}

// ---- Writing -------------------------------------------------------------------------------------

void ChannelCommentsScreenController::setComposerText(const QString &text)
{
    if (text == _composerText)
        return;
    _composerText = text;
    Q_EMIT composerTextChanged();
}

void ChannelCommentsScreenController::send()
{
    // Text made only of spaces becomes empty here and is not sent; the composer keeps it.
    const QString text = _composerText.trimmed();
    if (text.isEmpty() || _busy || !_session || _threadChatId <= 0)
        return;
    // Nothing is awaited in this method, so the flag matters to slots run by the signals below: a
    // send() called from one of them is turned away.
    _busy = true;
    Q_EMIT changed();
    // The outbox takes it, also offline; a refusal shows on the comment, not here.
    try {
        // With the root at 5 and a reply chosen to comment 12 the message replies to 12; without a
        // chosen one it replies to 5.
        _session->enqueueMessage(_threadChatId, text, v1::MESSAGE_KIND_TEXT, _replyTarget.value_or(_threadSeq));
    } catch (const std::exception &) {
    }
    _composerText.clear();
    Q_EMIT composerTextChanged();
    cancelReply();
    _busy = false;
    Q_EMIT changed();
}

const ChatEntry *ChannelCommentsScreenController::_entryAt(int row) const
{
    // The pointer leads into _entries and is valid only until the next _refresh, so it must not be
    // kept across an await or a change of the session. A row out of range, including a negative
    // one, gives null, which the callers check.
    return row >= 0 && row < int(_entries.size()) ? &_entries[size_t(row)] : nullptr;
}

void ChannelCommentsScreenController::startReply(int row)
{
    const ChatEntry *entry = _entryAt(row);
    if (!entry)
        return;
    // An unsent comment has no seq yet: the reply goes to the root.
    _replyTarget = entry->seq;
    // Set even when the target is empty; this is what makes replying() true for a reply to an
    // unsent comment.
    _replyPreview = oneLine(entry->text);
    Q_EMIT changed();
}

void ChannelCommentsScreenController::cancelReply()
{
    // Both go together, as replying() stays true while either is set.
    _replyTarget.reset();
    _replyPreview.reset();
    Q_EMIT changed();
}

// From offset 20 a step of 10 gives 30 and no reply; from 60 it gives 70, which reaches dragFire
// (64), so the bubble returns to 0 and the reply fires. From 10 a step of -30 stops at 0, so a
// bubble never moves left of its resting place.
ChannelCommentsScreenController::DragStep ChannelCommentsScreenController::_onDragUpdate(double offset, double delta)
{
    const double next = std::clamp(offset + delta, 0.0, dragLimit);
    if (next >= dragFire)
        return {0, true};
    return {next, false};
}

// Keeps no drag state: the view holds the offset and passes it back with each step.
QVariantMap ChannelCommentsScreenController::dragUpdate(int row, double offset, double delta)
{
    const DragStep step = _onDragUpdate(offset, delta);
    if (step.fired)
        startReply(row);
    return {{QStringLiteral("offset"), step.offset}, {QStringLiteral("fired"), step.fired}};
}

// ---- The menu and its actions --------------------------------------------------------------------

bool ChannelCommentsScreenController::_amAdmin() const
{
    // While the account or the members are unknown the answer is no, so the menu offers the
    // ordinary user's rows until they arrive.
    if (!_session || !_session->me())
        return false;
    const qint64 me = _session->me()->id();
    const std::optional<QList<ChatMemberInfo>> members = _session->cachedMembers(_threadChatId);
    if (!members)
        return false;
    for (const ChatMemberInfo &member : *members)
        if (member.accountId == me)
            return member.isAdmin;
    return false;
}

bool ChannelCommentsScreenController::mayBan(int row) const
{
    const ChatEntry *entry = _entryAt(row);
    // The 0 never decides anything: without a known account _amAdmin is already false.
    const qint64 me = _session && _session->me() ? _session->me()->id() : 0;
    return entry && _amAdmin() && entry->senderId != me;
}

QVariantMap ChannelCommentsScreenController::menuFor(int row) const
{
    const ChatEntry *entry = _entryAt(row);
    if (!entry)
        return {};
    // The actions are plain ASCII, but the labels are Cyrillic in UTF-8 and would come out garbled
    // through fromLatin1.
    const auto item = [](const char *action, const char *label) {
        return QVariantMap{{QStringLiteral("action"), QString::fromLatin1(action)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    // Everyone may reply. A user who is not an administrator also gets "report"; an administrator
    // gets "delete" instead, plus "ban" on other people's comments, so on their own comment the
    // menu is "reply" and "delete".
    QVariantList items{item("reply", "Ответить")};
    const bool admin = _amAdmin();
    if (!admin)
        items.append(item("report", "Пожаловаться"));
    if (admin)
        items.append(item("delete", "Удалить"));
    if (mayBan(row))
        items.append(item("ban", "Забанить подписчика"));
    // An unsent comment has no seq to react to, so it offers no reactions. mid() copes with a list
    // shorter than six.
    const QStringList reactions = entry->seq ? quickReactions().mid(0, 6) : QStringList();
    return {{QStringLiteral("reactions"), reactions}, {QStringLiteral("items"), items}};
}

void ChannelCommentsScreenController::_failWith(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

// Awaits one action of the session and reports its end: a failure goes to errorText, a success to
// the snack bar. It is static and holds the controller through a QPointer, since the screen may
// close while the action runs; the outcome is then dropped.
QCoro::Task<void> ChannelCommentsScreenController::_run(Self self, QCoro::Task<void> task, QString success)
{
    QString failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    // An empty success text means the action ends silently, as for reactions and deletions.
    if (!failure.isEmpty())
        self->_failWith(failure);
    else if (!success.isEmpty())
        Q_EMIT self->snack(success);
}

void ChannelCommentsScreenController::react(int row, const QString &emoji)
{
    const ChatEntry *entry = _entryAt(row);
    // A reaction to an unsent comment is ignored without a message, unlike deleting or reporting
    // one.
    if (!entry || !entry->seq || !_session)
        return;
    media::fire(_run(this, _session->toggleReaction(_threadChatId, *entry->seq, emoji), {}));
}

void ChannelCommentsScreenController::deleteComment(int row)
{
    const ChatEntry *entry = _entryAt(row);
    if (!entry || !_session)
        return;
    // Without a seq there is nothing to name in the request, so the user is told at once. The text
    // passes through friendlyError like the failures that _run reports.
    if (!entry->seq) {
        _failWith(TavoSession::friendlyError(TavoStateError(QStringLiteral("сообщение ещё не отправлено"))));
        return;
    }
    media::fire(_run(this, _session->deleteMessage(_threadChatId, *entry->seq), {}));
}

void ChannelCommentsScreenController::reportComment(int row, const QString &reason)
{
    const ChatEntry *entry = _entryAt(row);
    if (!entry || !_session)
        return;
    // Same rule as for deleting: only a comment that has a seq can be reported.
    if (!entry->seq) {
        _failWith(TavoSession::friendlyError(TavoStateError(QStringLiteral("сообщение ещё не отправлено"))));
        return;
    }
    media::fire(_run(this, _session->reportMessage(_threadChatId, *entry->seq, reason),
                     QStringLiteral("Жалоба отправлена модераторам канала")));
}

void ChannelCommentsScreenController::banAuthor(int row)
{
    const ChatEntry *entry = _entryAt(row);
    // The check against the user's own account is made here as well as in mayBan, because the view
    // can call this method directly.
    if (!entry || !_session || !_session->me() || entry->senderId == _session->me()->id())
        return;
    // For comment 17 the reason reads "за комментарий (seq 17)"; an unsent one would give 0.
    const QString reason = QStringLiteral("за комментарий (seq %1)").arg(entry->seq.value_or(0));
    // The ban is set on the channel (_chatId), not on the thread chat that the comment belongs to.
    media::fire(_run(this, _session->setChannelBan(_chatId, entry->senderId, true, reason),
                     QStringLiteral("Подписчик заблокирован")));
}

} // namespace tavo
