// The conversation screen's state and frame: the state's setters, the app bar's texts, the
// banners, the history pages, and the chat held open while the screen is seen.

#include "screens/conversation/chat_screen.h"

#include "native/background_bridge.h"
#include "screens/conversation/bubbles/message_text.h"
#include "screens/conversation/composer/format_controller.h"
#include "screens/conversation/message_list_model.h"
#include "screens/recording/composer_recording.h"
#include "session/session.h"
#include "text/shown_text.h"
#include "theme/appearance.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>

namespace tavo {

// File-local helpers, in a namespace of their own (unity builds merge the library's files).
namespace chat_screen_local {

// A QCoro task starts running when its coroutine is called and goes on after the Task object is
// destroyed, so dropping it here does not cancel the work. The result is lost with it, and so is
// an exception, which is why the loading coroutines below catch their own failures.
void fireChatScreenTask(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

} // namespace chat_screen_local

ChatScreenController::ChatScreenController(QObject *parent)
    : SessionBoundController(parent), _composer(new FormattedTextController(this)), _messages(new MessageListModel(this))
{
    // The scale is not stored in this class: chatTextScale() reads it from the appearance settings
    // on each call, so passing the signal on is enough for bindings to read it again.
    connect(&AppearanceController::I(), &AppearanceController::changed, this,
            &ChatScreenController::chatTextScaleChanged);
    // The destructor calls dispose() on _recording with no null check, so the field has to be set
    // by the time construction ends.
    _makeRecording();
}

// Disposal: the lifecycle observer and the call listener go (with this object's connections),
// then no chat is open any more, unless another screen has claimed it since.
ChatScreenController::~ChatScreenController()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        disconnect(app, nullptr, this, nullptr);
    // A controller whose QML setup never completed leaves the session's open chat alone, even if
    // the ids happen to match.
    if (_session && _complete && _session->openChatId() == _chatId)
        _session->markChatOpen(std::nullopt);
    // The recording's timers stop, a file under review is deleted, the recorders are released.
    _recording->dispose();
}

void ChatScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &ChatScreenController::_refresh);
}

void ChatScreenController::sessionReplaced()
{
    _refresh();
}

// Before componentComplete() a new id only reaches the app bar texts and the signals, because
// _refresh() holds back the history and the initial setup until then. The signal goes out before
// _refresh(), so bindings see the new id before the texts that follow from it.
void ChatScreenController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
    _refresh();
}

// Activity is one of the conditions of holdsChatOpen(), so a change goes through the same path as
// a window shown or hidden: a covered page releases its chat, and one that is on top again marks
// it open.
void ChatScreenController::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    Q_EMIT activeChanged();
    _onWindowShownChanged();
}

void ChatScreenController::componentComplete()
{
    // The flag has to be set before _refresh(), which checks it. If QML has already given a
    // session and a chat, the initial setup runs in this call; otherwise it waits for the later
    // _refresh() that finds both.
    _complete = true;
    _refresh();
}

QObject *ChatScreenController::window() const
{
    return _window.data();
}

void ChatScreenController::setWindow(QObject *window)
{
    if (window == _window)
        return;
    // The old window's connections go first, or its frames and visibility changes would still
    // drive this screen. Disconnecting a default-made connection, as on the first call, does
    // nothing.
    disconnect(_frameConnection);
    disconnect(_visibilityConnection);
    _window = window;
    if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
        // Frames may be swapped on the render thread: the work runs on this one.
        _frameConnection = connect(quick, &QQuickWindow::frameSwapped, this, &ChatScreenController::_onWindowFrame,
                                   Qt::QueuedConnection);
        _visibilityConnection =
            connect(quick, &QWindow::visibilityChanged, this, &ChatScreenController::_onWindowShownChanged);
    }
    Q_EMIT windowChanged();
    // The new window may be hidden or shown differently from the old one, and no visibility signal
    // will tell of the state it already has, so that state is applied at once.
    _onWindowShownChanged();
}

bool ChatScreenController::holdsChatOpen() const
{
    // A true result guarantees a session and a nonzero chat id. _markOpen() relies on this, since
    // it uses _session unchecked.
    if (!_active || !_complete || !_session || _chatId == 0)
        return false;
    // With no window set, or an object that is not a QWindow, the cast gives null and only the
    // conditions above decide.
    if (const auto *window = qobject_cast<const QWindow *>(_window.data()))
        return window->isVisible() && window->visibility() != QWindow::Minimized
               && window->visibility() != QWindow::Hidden;
    return true;
}

void ChatScreenController::_onWindowShownChanged()
{
    const bool hidden = _windowHidden();
    // _wasHidden makes this act on the change only: the first call that finds the window hidden
    // runs _onLeftForeground(), further calls while it stays hidden do not, and being shown again
    // rearms it. It comes before the _started check, so leaving the foreground is handled even
    // before the initial setup.
    if (hidden && !std::exchange(_wasHidden, true))
        _onLeftForeground();
    else if (!hidden)
        _wasHidden = false;
    if (!_started)
        return;
    // Coming back marks the chat open unconditionally, while the per-frame call in frameShown()
    // marks it only when something has changed.
    if (holdsChatOpen())
        _markOpen(true);
    else
        _releaseOpenChat();
}

// Call it only when holdsChatOpen() is true. Without `always`, the session is told again only if
// another chat is open there or the newest seq has moved. With 41 marked, further frames at 41 do
// nothing, and the first frame after 42 arrives marks once more.
void ChatScreenController::_markOpen(bool always)
{
    const qint64 newest = _messages->highestSeq();
    if (always || _session->openChatId() != _chatId || newest != _markedUpTo) {
        _markedUpTo = newest;
        _session->markChatOpen(_chatId);
    }
}

void ChatScreenController::_releaseOpenChat()
{
    // Forgetting the mark makes the next frame that holds the chat open compare against -1 and so
    // mark again, even if no entry arrived in between.
    _markedUpTo = -1;
    // The session has one open chat for all screens. If another screen has put its own chat there,
    // clearing it here would close that one.
    if (_session && _chatId != 0 && _session->openChatId() == _chatId)
        _session->markChatOpen(std::nullopt);
}

// At most once per turn of the event loop, however many frames were swapped meanwhile.
void ChatScreenController::_onWindowFrame()
{
    if (_frameWorkQueued)
        return;
    _frameWorkQueued = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before the work, so a frame swapped during frameShown() can queue
        // another turn instead of being lost. The timer has this object as its context, so it does
        // not fire once the controller is gone.
        _frameWorkQueued = false;
        frameShown();
    });
}

void ChatScreenController::frameShown()
{
    if (!_started)
        return;
    // The chat is marked before afterFrame is emitted, so the view's handlers run with the session
    // already up to date.
    if (holdsChatOpen())
        _markOpen(false);
    Q_EMIT afterFrame();
}

bool ChatScreenController::takeInitialJump(bool hasPosition)
{
    // A frame without entries or without a list position leaves the jump pending, so it is made on
    // the first frame that has both. After that this returns false for the rest of the
    // controller's life.
    if (_initialJumpDone || _messages->count() == 0 || !hasPosition)
        return false;
    _initialJumpDone = true;
    Q_EMIT initialJumpDoneChanged();
    return true;
}

// Compares the key of the last entry with the one from the previous call. An older page added at
// the top leaves the last key as it was, so it causes no jump.
bool ChatScreenController::_followNewEntry(bool hasPosition, double extentBelow)
{
    const int count = _messages->count();
    if (count == 0) {
        // With the key cleared, the next entry to appear is only remembered as the starting point
        // and not followed.
        _lastEntryKey.clear();
        return false;
    }
    const QString key = _messages->keyAt(count - 1);
    bool jump = false;
    // The user's own entry jumps from any distance. Another's jumps only near the end: with 239 px
    // below the viewport the list follows, with 240 it stays where the reader is.
    if (!_lastEntryKey.isEmpty() && _lastEntryKey != key && hasPosition)
        jump = _messages->mineAt(count - 1) || std::max(0.0, extentBelow) < 240;
    // The key is stored even when there was no position or no jump, so an entry passed over once
    // is not followed on a later frame.
    _lastEntryKey = key;
    return jump;
}

// ---- Initial setup and the lifecycle ----------------------------------------------------------

void ChatScreenController::_start()
{
    // Set before the steps below: a session change raised from inside one of them leads back to
    // _refresh(), which would otherwise run this setup a second time.
    _started = true;
    // 1. The application lifecycle.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &ChatScreenController::_onLifecycleChanged);
    // 2. The call engine's listener.
    _connectCalls();
    // 3. Whether this machine can record at all.
    _askRecordingSupported();
    // 4. The chat is open (while the screen is seen).
    if (holdsChatOpen())
        _markOpen(true);
    // 5. The members, then 6. the newest history, neither awaited here.
    chat_screen_local::fireChatScreenTask(_fetchMembers());
    // Runs up to its first wait within this call and reads the model's seqs there, so the model
    // has to be synced already. _refresh() sees to that by calling _start() last.
    chat_screen_local::fireChatScreenTask(_loadInitialHistory());
    Q_EMIT actionsChanged();
}

void ChatScreenController::_onLifecycleChanged(Qt::ApplicationState state)
{
    // Inactive only means another window has the focus: a recording goes on, the camera stays.
    // Leaving the foreground is the window hidden or minimised (_onWindowShownChanged).
    Q_UNUSED(state);
}

QCoro::Task<void> ChatScreenController::_fetchMembers()
{
    // The screen may be closed or its chat changed while the request is out. The coroutine
    // therefore keeps guarded pointers and a copy of the chat id, and touches the controller after
    // the wait only if it still exists.
    QPointer<ChatScreenController> self(this);
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    std::optional<QList<ChatMemberInfo>> members;
    try {
        members = co_await session->loadMembers(chatId);
    } catch (...) {
        // On failure _members keeps what it had, null if nothing was ever fetched, and the status
        // line does without the list.
        co_return;
    }
    if (!self || !members)
        co_return;
    // Replaces the whole list, so a pointer taken earlier from members() is no longer valid after
    // this.
    _members = std::make_unique<QList<ChatMemberInfo>>(std::move(*members));
    // A group's status line may be waiting for this list to show its member count.
    _updateAppBar();
    Q_EMIT actionsChanged();
}

// ---- History ----------------------------------------------------------------------------------

std::optional<qint64> ChatScreenController::initialHistoryBefore(bool channel, const QList<qint64> &seqs,
                                                                 qint64 lastSeq)
{
    // With nothing loaded, the request starts one past the chat record's last seq: a last seq of
    // 120 gives 121. A last seq of 0 means an empty chat, and nothing is requested.
    if (seqs.isEmpty())
        return lastSeq + 1 > 1 ? std::optional<qint64>(lastSeq + 1) : std::nullopt;
    // With seqs 60 to 90 loaded and a record that says 80, the result is 91; with a record of 95
    // it is 96.
    if (channel) {
        // The newest page of a channel, always (the record may lag behind what has arrived).
        return std::max(lastSeq, *std::max_element(seqs.cbegin(), seqs.cend())) + 1;
    }
    // In other chats the loaded entries count as the newest page, and the request goes on below
    // them: with 31 to 80 loaded it asks before 31.
    return olderPageBefore(seqs);
}

std::optional<qint64> ChatScreenController::olderPageBefore(const QList<qint64> &seqs)
{
    if (seqs.isEmpty())
        return std::nullopt;
    const qint64 smallest = *std::min_element(seqs.cbegin(), seqs.cend());
    // Seqs start at 1, so once 1 is loaded there is nothing older to ask for.
    return smallest > 1 ? std::optional<qint64>(smallest) : std::nullopt;
}

QCoro::Task<void> ChatScreenController::_loadInitialHistory()
{
    QPointer<ChatScreenController> self(this);
    QPointer<TavoSession> session = _session;
    if (!session || _chatId == 0)
        co_return;
    const qint64 chatId = _chatId;
    const std::optional<v1::Chat> chat = session->chatOf(chatId);
    // A chat without a record counts as having last seq 0, so with no entries loaded either no
    // request is made.
    const std::optional<qint64> before =
        initialHistoryBefore(session->chatTypeOf(chatId) == v1::CHAT_TYPE_CHANNEL, _messages->seqs(),
                             chat ? chat->last_seq() : 0);
    if (!before)
        co_return;
    try {
        co_await session->loadHistory(chatId, *before);
    } catch (...) {
        co_return;
    }
    // Reached only after a load that succeeded; a failed one leaves the list where it is.
    if (self && self->_started)
        Q_EMIT self->scrollDownRequested();
}

void ChatScreenController::loadOlderPage()
{
    chat_screen_local::fireChatScreenTask(_loadOlderPage());
}

QCoro::Task<void> ChatScreenController::_loadOlderPage()
{
    // One page at a time: scrolling to the top again during a load does nothing. The flag is
    // raised only after the last early return, or a chat with nothing older would stay marked as
    // loading.
    if (_loadingOlder || !_session)
        co_return;
    QPointer<ChatScreenController> self(this);
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    const std::optional<qint64> before = olderPageBefore(_messages->seqs());
    if (!before)
        co_return;
    _loadingOlder = true;
    Q_EMIT loadingOlderChanged();
    try {
        // A failure falls through to the lines below, so that loadingOlder is reset either way and
        // the next scroll to the top can try again.
        co_await session->loadHistory(chatId, *before);
    } catch (...) {
    }
    if (!self)
        co_return;
    _loadingOlder = false;
    Q_EMIT loadingOlderChanged();
}

// ---- The state's setters ----------------------------------------------------------------------

void ChatScreenController::setReplyToSeq(qint64 seq)
{
    // A seq of 0 or less means no reply. The current preview is passed along, so clearing the seq
    // here does not clear the text; setReply() with two nulls clears both.
    setReply(seq > 0 ? std::optional<qint64>(seq) : std::nullopt, _replyPreview);
}

void ChatScreenController::setReplyPreview(const QString &preview)
{
    setReply(_replyToSeq, preview);
}

void ChatScreenController::setReply(std::optional<qint64> seq, std::optional<QString> preview)
{
    // The replied message's text, as the composer's one line shows it.
    if (preview)
        preview = shownText(*preview, kShownLineChars);
    if (seq == _replyToSeq && preview == _replyPreview)
        return;
    // Both fields change before the one signal they share, so a listener does not see a new seq
    // with the old preview.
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
    // An empty text is stored as no value, so setting an empty error when there is none emits
    // nothing. setSelectedText() does the same.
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

// No value and an empty string differ here: an empty query still leaves mentionActive true, and
// only nullopt ends the mention.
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

// ---- The app bar and the banners --------------------------------------------------------------

QString ChatScreenController::permissionText(const QString &permission)
{
    // The sentence needs the device in two grammatical forms. For "camera" it reads "Нет доступа к
    // камере. Разрешения на камеру можно включить в настройках приложения Tavo → Разрешения."
    QString what;
    QString which;
    if (permission == QLatin1String("microphone")) {
        what = QStringLiteral("микрофону");
        which = QStringLiteral("Разрешение на микрофон");
    } else if (permission == QLatin1String("camera")) {
        what = QStringLiteral("камере");
        which = QStringLiteral("Разрешения на камеру");
    } else if (permission == QLatin1String("cameraAndMicrophone")) {
        what = QStringLiteral("камере и микрофону");
        which = QStringLiteral("Разрешения на камеру и микрофон");
    } else {
        // Any other name, the empty one included, gives an empty text, and that hides the banner.
        return QString();
    }
    return QStringLiteral("Нет доступа к ") + what + QStringLiteral(". ") + which
           + QStringLiteral(" можно включить в настройках приложения Tavo → Разрешения.");
}

void ChatScreenController::openAppSettings()
{
    chat_screen_local::fireChatScreenTask(_openAppSettings());
}

QCoro::Task<void> ChatScreenController::_openAppSettings()
{
    QPointer<ChatScreenController> self(this);
    co_await BackgroundBridge::openAppSettings();
    // The banner goes once the call has finished, whether or not the user granted anything. The
    // controller may have been destroyed during the wait, hence the check.
    if (self)
        self->setMissingPermission(QString());
}

double ChatScreenController::chatTextScale() const
{
    return AppearanceController::I().chatTextScale;
}

bool ChatScreenController::callButtonsAllowed() const
{
    if (!_session)
        return false;
    const v1::ChatType type = _session->chatTypeOf(_chatId);
    // Discussion groups are ruled out before the test for groups below, which would let one of
    // group type through.
    if (type == v1::CHAT_TYPE_CHANNEL || _session->isDiscussionOfChannel(_chatId))
        return false;
    return type == v1::CHAT_TYPE_GROUP || _session->peerOf(_chatId).has_value();
}

bool ChatScreenController::groupCalls() const
{
    return _session && _session->chatTypeOf(_chatId) == v1::CHAT_TYPE_GROUP;
}

std::pair<QString, QString> ChatScreenController::connectionBannerFor(SessionState state, bool backlogUnreadable)
{
    // Between its retries, and while a retry connects, the notice stays.
    if (backlogUnreadable && state != SessionState::idle && state != SessionState::authRequired)
        return {TavoSession::backlogNotice(), QStringLiteral("cloud_off")};
    switch (state) {
    case SessionState::offline:
        return {QStringLiteral("Сервис временно недоступен — сообщения уйдут, когда связь появится"),
                QStringLiteral("cloud_off")};
    case SessionState::connecting:
        return {QStringLiteral("Подключаемся…"), QStringLiteral("sync")};
    case SessionState::online:
        return {};
    case SessionState::idle:
    // These two leave the switch and get the sign-in banner below it.
    case SessionState::authRequired:
        break;
    }
    return {QStringLiteral("Требуется вход"), QStringLiteral("lock")};
}

QString ChatScreenController::connectionBannerText() const
{
    return _session ? connectionBannerFor(_session->state(), _session->backlogUnreadable()).first : QString();
}

QString ChatScreenController::connectionBannerIcon() const
{
    return _session ? connectionBannerFor(_session->state(), _session->backlogUnreadable()).second : QString();
}

ChatScreenController::StatusLine ChatScreenController::statusPartsFor(TavoSession *session, qint64 chatId,
                                                                      const QList<ChatMemberInfo> *members)
{
    if (!session)
        return {};
    // Typing comes before everything else, in channels too; presence and counts return once the
    // list of names is empty.
    const QStringList typing = session->typingNames(chatId);
    if (!typing.isEmpty()) {
        QStringList names;
        for (const QString &name : typing) {
            const QString shown = shownCleanName(name);
            // A name with nothing left to show becomes "…", so the typist still counts: "Анна" and
            // such a name give "Анна, …" followed by " печатает…".
            names.append(shown.isEmpty() ? QStringLiteral("…") : shown);
        }
        return {shownText(names.join(QStringLiteral(", ")), kShownLineChars), QStringLiteral(" печатает…")};
    }
    const bool channel = session->chatTypeOf(chatId) == v1::CHAT_TYPE_CHANNEL;
    const std::optional<QList<ChatMemberInfo>> cached = session->cachedMembers(chatId);
    // The session's cached list is preferred to the one fetched at opening. The pointer may refer
    // to the local `cached`, so it must not outlive this function.
    const QList<ChatMemberInfo> *list = cached ? &*cached : members;
    if (!channel) {
        if (const std::optional<v1::Account> peer = session->peerOf(chatId))
            return {session->isOnline(peer->id()) ? QStringLiteral("в сети") : QStringLiteral("не в сети"), {}};
        // With no list or fewer than three members the line stays empty; three give "3
        // участников".
        if (!list || list->size() < 3)
            return {};
        return {QString::number(list->size()) + QStringLiteral(" участников"), {}};
    }
    const std::optional<v1::Chat> chat = session->chatOf(chatId);
    // A channel with an address puts it in the head, which may be cut, and the count in the tail,
    // which is not: "@news" and " · 120 подписчиков".
    if (chat && !chat->username().empty())
        return {QStringLiteral("@") + shownCleanNameUtf8(chat->username()),
                QStringLiteral(" · ") + QString::number(chat->member_count()) + QStringLiteral(" подписчиков")};
    // Without an address the count is the whole head. It comes from the chat record, or without
    // one from the fetched members, or is 0 when there is neither.
    const qint64 count = chat ? chat->member_count() : members ? members->size() : 0;
    return {QString::number(count) + QStringLiteral(" подписчиков"), {}};
}

QString ChatScreenController::statusLineFor(TavoSession *session, qint64 chatId, const QList<ChatMemberInfo> *members)
{
    const StatusLine line = statusPartsFor(session, chatId, members);
    return line.head + line.tail;
}

void ChatScreenController::_updateAppBar()
{
    // The chat's title, the typing names and the address are peers' texts: shown as names are
    // (shownCleanName), cut to what the bar shows.
    const std::optional<QString> screenTitle = _screenTitle(_session, _chatId);
    const QString title = screenTitle ? shownCleanName(*screenTitle) : QStringLiteral("Чат");
    // The title has a signal of its own, so a change of typing or presence alone does not make its
    // bindings run again.
    if (title != _title) {
        _title = title;
        Q_EMIT titleChanged();
    }
    QString avatarFileId;
    QString icon;
    if (_session) {
        switch (_session->chatTypeOf(_chatId)) {
        case v1::CHAT_TYPE_FAVORITES:
            icon = QStringLiteral("bookmark");
            break;
        case v1::CHAT_TYPE_CHANNEL:
            icon = QStringLiteral("megaphone");
            break;
        case v1::CHAT_TYPE_GROUP:
            icon = QStringLiteral("group");
            break;
        default:
            break;
        }
        // Only groups and channels take a picture from the chat record; the favourites chat and
        // chats of other types leave the file id empty.
        if (!icon.isEmpty() && icon != QLatin1String("bookmark"))
            if (const std::optional<v1::Chat> chat = _session->chatOf(_chatId))
                avatarFileId = QString::fromStdString(chat->avatar_file_id());
    }
    const StatusLine status = statusPartsFor(_session, _chatId, _members.get());
    // For an unknown chat the title is the word "Чат", but the avatar's name stays empty, so the
    // avatar is not made from a placeholder.
    const QString avatarName = screenTitle ? title : QString();
    // _refresh() comes here on every session change, so the four values are compared first and one
    // signal covers them all.
    if (avatarName != _avatarName || avatarFileId != _avatarFileId || icon != _avatarIcon || status != _status) {
        _avatarName = avatarName;
        _avatarFileId = avatarFileId;
        _avatarIcon = icon;
        _status = status;
        Q_EMIT appBarChanged();
    }
}

// With a session and a channel, exactly one of this and isChannelComposer() holds, depending on
// canPublishIn(). For other chats, or without a session, both are false.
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

void ChatScreenController::askToOpenLink(const QString &url)
{
    constexpr qsizetype shownAtMost = 1000;
    // The whole address is kept here while the view gets at most 1,000 characters, so "yes" opens
    // the full link and not the cut text. It is stored before the signal, since the view may
    // answer from inside it. A second question replaces the first.
    _askedLink = url;
    Q_EMIT linkQuestion(shownText(url, shownAtMost));
}

void ChatScreenController::answerLink(bool yes)
{
    // Taking the link out makes each question good for one answer: a repeated "yes" finds nothing
    // to open, and "no" forgets the link.
    const std::optional<QString> url = std::exchange(_askedLink, std::nullopt);
    if (yes && url)
        openMessageLink(*url);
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
    // A missing and an empty title both lead to the fallback, such as "Чат 42" for id 42.
    if (const std::optional<QString> title = _screenTitle(session, chatId); title && !title->isEmpty())
        return *title;
    return QStringLiteral("Чат ") + QString::number(chatId);
}

// Every change of the session: the app bar, the banner and the history again. The first one
// with a session and a chat, once the screen is complete, runs the initial setup.
void ChatScreenController::_refresh()
{
    _updateAppBar();
    Q_EMIT connectionChanged();
    Q_EMIT chatChanged();
    // The history is read once the screen is complete (QML sets the session and the chat first).
    if (_complete) {
        if (_session && _chatId != 0)
            _session->readNewestPage(_chatId);
        // Synced after the read, so entries the read adds at once are included. It also runs
        // without a session or a chat, so the model is told of that too.
        _messages->sync(_session, _chatId);
    }
    // Comes last because the setup works on the model synced above. _started is not reset in this
    // file, so a later change of chat or session refreshes the screen without repeating the setup.
    if (_complete && !_started && _session && _chatId != 0)
        _start();
}

} // namespace tavo
