// The chats tab's controller: the guarded actions, the questions put to the view and the
// first-frame work with the native shell.

#include "screens/home/chat_list_screen.h"

#include "contracts/chat.pb.h"
#include "native/background_bridge.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "text/links.h"
#include "text/shown_text.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace tavo {

namespace {

// The dropped Task does not stop its coroutine: QCoro starts it inside the call and it goes on
// after each await without the Task object. Nobody awaits the result, so an exception that leaves
// the coroutine reaches no caller; the guards below therefore catch their own failures.
void fire(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

} // namespace

// One question put to the view: its answer once given, and the coroutine waiting for it.
struct ChatListScreenController::Question {
    // Empty until `answer` or the controller's destructor fills it, before the waiter is resumed.
    std::optional<bool> answer;
    // Null while nobody waits. Whoever resumes it swaps it for null first, since a coroutine
    // handle must not be resumed twice for one suspension.
    std::coroutine_handle<> waiter;

    // Shares ownership of the question, because `answer` and the destructor take it out of
    // `_questions` before the coroutine reads it. If the view answered while `questionAsked` was
    // still being emitted, await_ready is already true and the coroutine never suspends.
    struct Awaiter {
        std::shared_ptr<Question> question;
        bool await_ready() const noexcept { return question->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { question->waiter = waiter; }
        bool await_resume() const noexcept { return question->answer.value_or(false); }
    };
};

ChatListScreenController::ChatListScreenController(QObject *parent) : SessionBoundController(parent)
{
    // The callback is stored statically, outside the QObject connections, so it holds a guarded
    // pointer instead of a bare `this`.
    QPointer<ChatListScreenController> self(this);
    BackgroundBridge::onInviteLink = [self](QString token) {
        if (self)
            self->handleInviteToken(token);
    };
    _updateBanner();
}

ChatListScreenController::~ChatListScreenController()
{
    BackgroundBridge::onInviteLink = nullptr;
    disconnect(_frameWatch);
    // Questions still open count as no. Their coroutines go on from the event loop, where they
    // find this controller gone and end.
    const auto open = std::exchange(_questions, {});
    for (const std::shared_ptr<Question> &question : open) {
        question->answer = false;
        // The context object is the application and not this controller: a timer bound to `this`
        // would be dropped with it, and the coroutine would stay suspended with its frame never
        // freed. The frame's awaiter keeps the question alive until then.
        if (const std::coroutine_handle<> waiter = std::exchange(question->waiter, {}))
            QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
    }
}

// ---- Session, banner, busy and error ----------------------------------------------------------

void ChatListScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &ChatListScreenController::_updateBanner);
}

void ChatListScreenController::sessionReplaced()
{
    // The new session may already be in its state, so the banner is worked out now and does not
    // wait for its next `changed`.
    _updateBanner();
}

void ChatListScreenController::_updateBanner()
{
    QString text;
    QString icon;
    // No session reads as idle and asks for a sign-in. The switch has no default, so the compiler
    // can warn when a new SessionState is not handled.
    switch (_session ? _session->state() : SessionState::idle) {
    case SessionState::offline:
        text = QStringLiteral("Сервис временно недоступен — сообщения уйдут, когда связь появится");
        icon = QStringLiteral("cloud_off");
        break;
    case SessionState::connecting:
        text = QStringLiteral("Подключаемся…");
        icon = QStringLiteral("sync");
        break;
    case SessionState::online:
        break;
    case SessionState::idle:
    case SessionState::authRequired:
        text = QStringLiteral("Требуется вход");
        icon = QStringLiteral("lock");
        break;
    }
    // Between its retries, and while a retry connects, the notice stays.
    if (_session && _session->backlogUnreadable() && icon != QLatin1String("lock")) {
        // Replaces the offline and connecting texts and also fills the empty online banner; only
        // the sign-in notice, known by its "lock" icon, wins over it.
        text = TavoSession::backlogNotice();
        icon = QStringLiteral("cloud_off");
    }
    // `changed` may fire for reasons that leave the banner as it was; the view hears only of a
    // different text or icon.
    if (text == _bannerText && icon == _bannerIcon)
        return;
    _bannerText = text;
    _bannerIcon = icon;
    Q_EMIT bannerChanged();
}

void ChatListScreenController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void ChatListScreenController::_setError(const QString &text)
{
    // The guards clear the error before each action, so the same failure twice in a row still goes
    // through empty and is announced again.
    if (text == _error)
        return;
    _error = text;
    Q_EMIT errorChanged();
}

// ---- Texts of the dialogs ----------------------------------------------------------------------

std::optional<QString> ChatListScreenController::privateChatUsername(const QString &text)
{
    // Trimmed on both sides of the "@": " @ anna " becomes "@ anna", then "anna". Only one "@"
    // goes, so "@@bob" gives "@bob", and "@" alone gives none.
    QString name = text.trimmed();
    if (name.startsWith(QLatin1Char('@')))
        name = name.mid(1).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> ChatListScreenController::inviteTokenFrom(const QString &text)
{
    // A link anywhere in the text wins over the text around it. Without one the whole trimmed text
    // is passed on as the token, with no check of its form here.
    if (const std::optional<JoinLink> link = JoinLink::firstFromText(text))
        return link->token;
    const QString token = text.trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

std::optional<QString> ChatListScreenController::catalogUsername(const QString &result)
{
    QString name = result.trimmed();
    if (name.startsWith(QLatin1Char('@')))
        name.remove(0, 1);
    // Checked after the "@" is removed, so a lone "@" counts as nothing chosen.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QVariantMap ChatListScreenController::channelPreviewDetails(const v1::ChannelPreview &preview)
{
    const v1::Chat &chat = preview.chat();
    // A peer's channel as the question shows it: each text cut to its place (shownText).
    const QString title = chat.title().empty() ? QStringLiteral("@") + shownCleanNameUtf8(chat.username())
                                               : shownCleanNameUtf8(chat.title());
    // Joined is tested first, so a member of a channel that takes requests sees the subscribed
    // text. A request already sent keeps its button text, and only `buttonEnabled` below turns
    // false.
    QString button;
    if (preview.joined())
        button = QStringLiteral("Вы подписаны");
    else if (chat.join_requests_required())
        button = QStringLiteral("Подать заявку");
    else
        button = QStringLiteral("Подписаться");
    return {
        {QStringLiteral("title"), title},
        {QStringLiteral("description"), shownUtf8(chat.description(), kShownParagraphChars)},
        {QStringLiteral("members"), QStringLiteral("Подписчиков: %1").arg(chat.member_count())},
        {QStringLiteral("requested"), preview.requested()},
        {QStringLiteral("button"), button},
        {QStringLiteral("buttonEnabled"), !preview.joined() && !preview.requested()},
    };
}

// ---- Entry points of the view ----------------------------------------------------------------

void ChatListScreenController::openPrivateChat(const QString &text)
{
    const std::optional<QString> username = privateChatUsername(text);
    if (!username || !_session)
        return;
    // The argument is evaluated first, so the session's task exists before `_guard` clears the
    // error and sets busy. A failure kept in that task is thrown at the guard's co_await.
    fire(_guard(_session->openChatByUsername(*username)));
}

void ChatListScreenController::joinByInviteText(const QString &text)
{
    const std::optional<QString> token = inviteTokenFrom(text);
    if (!token || !_session)
        return;
    fire(_guard(_session->joinByInvite(*token)));
}

void ChatListScreenController::joinChannelFromCatalog(const QVariant &result)
{
    // A catalog closed without a choice can come from QML as an undefined or null value. Other
    // types are refused, since toString would turn a number into a username.
    if (!result.isValid() || result.isNull() || result.typeId() != QMetaType::QString)
        return;
    const std::optional<QString> username = catalogUsername(result.toString());
    if (!username || !_session)
        return;
    fire(_guardChannel(*username));
}

void ChatListScreenController::handleInviteToken(const QString &token)
{
    // Goes through the queue and not straight to `_handleInviteToken`, so two invites are not
    // asked about at once. An empty token is stopped here, before it could push out one that
    // waits.
    if (!token.isEmpty())
        _invites.offer(token);
}

void ChatListScreenController::answer(int question, bool yes)
{
    // Taking the question out makes a second answer, or an unknown id, find a null pointer. The
    // local pointer also keeps it alive while the coroutine runs on.
    const std::shared_ptr<Question> asked = _questions.take(question);
    if (!asked)
        return;
    asked->answer = yes;
    // The waiter is null when the answer comes from inside `questionAsked`; the stored answer is
    // then enough. Otherwise the coroutine runs on within this call, up to its next suspension,
    // and may emit signals or ask again before `resume` returns.
    if (const std::coroutine_handle<> waiter = std::exchange(asked->waiter, {}))
        waiter.resume();
}

// ---- First frame -------------------------------------------------------------------------------

void ChatListScreenController::watchFirstFrame(QObject *window)
{
    if (_started || _frameWatch)
        return;
    const QMetaObject *meta = window ? window->metaObject() : nullptr;
    // Found by name through the meta-object, so this code needs no QtQuick header; an object
    // without the signal is treated like no window.
    const int signal = meta ? meta->indexOfSignal("frameSwapped()") : -1;
    if (signal < 0) {
        QTimer::singleShot(0, this, &ChatListScreenController::firstFrameShown);
        return;
    }
    // The window swaps its frames on the render thread; the call comes over to this one.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfMethod("firstFrameShown()"));
    _frameWatch = connect(window, meta->method(signal), this, slot, Qt::QueuedConnection);
}

void ChatListScreenController::firstFrameShown()
{
    // frameSwapped comes with every frame, and further queued calls may already be posted when the
    // connection is cut. `_started` turns those away.
    disconnect(_frameWatch);
    if (_started)
        return;
    // Set before the tasks start, since each runs at once up to its first suspension.
    _started = true;
    fire(BackgroundBridge::ready());
    fire(_setupBackground());
    // The three tasks do not wait for each other: an unanswered battery question does not hold
    // back the invite.
    fire(_takeDeepLinkInvite());
}

// ---- The guarded actions -----------------------------------------------------------------------

QCoro::Task<bool> ChatListScreenController::_ask(QString kind, QVariantMap details)
{
    const int id = ++_lastQuestion;
    auto question = std::make_shared<Question>();
    // Stored before the signal, because a directly connected view may answer during the emit and
    // `answer` must find the question.
    _questions.insert(id, question);
    Q_EMIT questionAsked(id, kind, details);
    // A named awaiter: GCC 12 mishandles braced temporaries in co_await expressions.
    Question::Awaiter answered{question};
    // The controller may be gone when this resumes, so nothing after it touches a member.
    const bool yes = co_await answered;
    co_return yes;
}

QCoro::Task<void> ChatListScreenController::_guard(QCoro::Task<qint64> action)
{
    // After a co_await `this` may dangle, so members are reached only through `self` once it has
    // been checked.
    QPointer<ChatListScreenController> self(this);
    _setError({});
    _setBusy(true);
    try {
        const qint64 chatId = co_await std::move(action);
        if (self)
            Q_EMIT self->chatOpened(chatId);
    } catch (...) {
        const QString text = TavoSession::friendlyError(std::current_exception());
        if (self)
            self->_setError(text);
    }
    // Reached after success and failure alike, so busy drops after `chatOpened` or the error text
    // has gone out.
    if (self)
        self->_setBusy(false);
}

QCoro::Task<void> ChatListScreenController::_guardChannel(QString username)
{
    QPointer<ChatListScreenController> self(this);
    // Held apart from `_session`, which may be replaced while the question is open: the join goes
    // to the session that gave the preview. If that session is gone, the throw below ends in the
    // same error line as other failures.
    QPointer<TavoSession> session(_session);
    _setError({});
    _setBusy(true);
    try {
        if (!session)
            throw TavoStateError(channelFailureText);
        const v1::ChannelPreview preview = co_await session->previewChannel(username);
        if (!self)
            co_return;
        QCoro::Task<bool> asking = self->_ask(QStringLiteral("channel"), channelPreviewDetails(preview));
        // Busy stays true while the person decides. A no skips the join, and the code after the
        // try clears busy without an error.
        const bool yes = co_await std::move(asking);
        if (!self)
            co_return;
        if (yes) {
            if (!session)
                throw TavoStateError(channelFailureText);
            const JoinChannelOutcome outcome = co_await session->joinChannel(username);
            if (!self)
                co_return;
            if (outcome.joined)
                Q_EMIT self->chatOpened(outcome.chatId);
            else if (outcome.requested)
                Q_EMIT self->snackRequested(requestSentText);
        }
    } catch (...) {
        // Every failure, in the preview or in the join, shows this one text; `_guard` by contrast
        // words each exception through friendlyError.
        if (self)
            self->_setError(channelFailureText);
    }
    if (self)
        self->_setBusy(false);
}

QCoro::Task<void> ChatListScreenController::_handleInviteToken(QString token)
{
    if (token.isEmpty())
        co_return;
    QPointer<ChatListScreenController> self(this);
    QCoro::Task<bool> asking = _ask(QStringLiteral("invite"), {});
    const bool yes = co_await std::move(asking);
    // The session is read only after the answer, so a yes joins through the one bound at that
    // moment; without one the invite ends silently.
    if (!self || !yes || !self->_session)
        co_return;
    QCoro::Task<void> joining = self->_guard(self->_session->joinByInvite(token));
    // Awaited, not fired, so the task handed to `_invites` ends only once the join has finished.
    co_await std::move(joining);
}

QCoro::Task<void> ChatListScreenController::_setupBackground()
{
    QPointer<ChatListScreenController> self(this);
    try {
        // Marked done before the first step, so an interrupted prompt never comes back.
        if (!PrefsStore::hasShared())
            co_return;
        PrefsStore &prefs = PrefsStore::shared();
        // A missing value counts as not yet prompted.
        if (prefs.getBool(bgPromptKey).value_or(false))
            co_return;
        prefs.setBool(bgPromptKey, true);
        // One permission request follows the other, and neither result is read: a refusal does not
        // stop the battery question.
        co_await BackgroundBridge::ensureNotificationPermission();
        co_await BackgroundBridge::ensureCallPermissions();
        if (!self)
            co_return;
        const bool ignoring = co_await BackgroundBridge::isIgnoringBatteryOptimizations();
        if (ignoring || !self)
            co_return;
        QCoro::Task<bool> asking = self->_ask(QStringLiteral("battery"), {});
        // A controller destroyed meanwhile answers no, so the request is not sent.
        if (co_await std::move(asking))
            fire(BackgroundBridge::requestIgnoreBatteryOptimizations());
    } catch (...) {
        // The prompt ends quietly.
    }
}

QCoro::Task<void> ChatListScreenController::_takeDeepLinkInvite()
{
    QPointer<ChatListScreenController> self(this);
    const std::optional<QString> token = co_await BackgroundBridge::takePendingInvite();
    // Takes the same way as an invite that arrives while the program runs, so the queue orders
    // both.
    if (self && token)
        self->handleInviteToken(*token);
}

} // namespace tavo
