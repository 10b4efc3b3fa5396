/*
 * Keeps the unread and missed-call badges and handles profile and login links. Session signals
 * update the unread count of each chat and a running sum; _readBadges() compares the totals with
 * those last announced and signals a change. start() installs handlers for arriving links, while
 * links already pending are fetched after the first frame. Coroutines that touch the shell after
 * an await hold a copy of the shared _alive flag, which the destructor sets to false. Waits for
 * the user or for a page to close go through a ShellAnswer that the destructor can also complete.
 */
#include "screens/home/home_shell.h"

#include "native/background_bridge.h"
#include "screens/profile/profile_account.h"
#include "session/session.h"
#include "text/file_names.h"

#include <QCoro/QCoroSignal>
#include <QStringList>

namespace tavo {

namespace {

// The shell whose handlers fill the two link slots now. A shell that goes clears them only when
// they are still its own, so a newer shell's handlers stay in place.
HomeShellController *linkOwner = nullptr;

// Deletes a question's answer object only after the signal that resumed its waiter has returned.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

HomeShellController::HomeShellController(QObject *parent) : SessionBoundController(parent) {}

// The flag must turn false before the open answers are given: give() may resume a waiting
// coroutine on the spot, and that coroutine must not use the shell any more.
HomeShellController::~HomeShellController()
{
    *_alive = false;
    if (linkOwner == this) {
        BackgroundBridge::onProfileLink = nullptr;
        BackgroundBridge::onLoginLink = nullptr;
        linkOwner = nullptr;
    }
    // A question still open ends as "no", and a wait for a profile page ends; their waiters see
    // that the shell is gone and stop.
    if (_qrAnswer)
        _qrAnswer->give(false);
    if (_profileClosed)
        _profileClosed->give(false);
}

void HomeShellController::connectSession(TavoSession *session)
{
    if (session) {
        connect(session, &TavoSession::chatsChanged, this, &HomeShellController::_chatsTouched);
        connect(session, &TavoSession::changed, this, &HomeShellController::_readBadges);
    }
    // The count comes first because _readBadges() reads _unreadSum. With a null session both
    // totals become zero, so old badges disappear.
    _countAllUnread();
    _readBadges();
}

QString HomeShellController::unreadBadgeText(int count)
{
    // For example 0 gives no text, 99 gives "99" and 100 gives "99+".
    if (count <= 0)
        return {};
    if (count >= 100)
        return QStringLiteral("99+");
    return QString::number(count);
}

void HomeShellController::_countAllUnread()
{
    _unreadByChat.clear();
    _unreadSum = 0;
    if (!_session)
        return;
    for (const ChatListRow &row : _session->chatsList()) {
        // Only chats with unread messages are stored, so a missing entry means zero. _unreadSum
        // must stay the sum of the stored values, since _chatsTouched() adjusts it by differences.
        if (const int unread = _session->unreadCount(row.chatId)) {
            _unreadByChat.insert(row.chatId, unread);
            _unreadSum += unread;
        }
    }
}

// A new message reads one chat's count, not those of every chat.
void HomeShellController::_chatsTouched(const QSet<qint64> &chatIds, bool everyChat)
{
    if (everyChat) {
        _countAllUnread();
        return;
    }
    for (const qint64 chatId : chatIds) {
        // A chat that has left the list counts as zero, in line with _countAllUnread(), which goes
        // through the listed chats only.
        const int unread = _session->chatListRowOf(chatId) ? _session->unreadCount(chatId) : 0;
        // Adds just the difference: a chat going from 2 to 5 adds 3, and one that leaves the list
        // with 2 unread takes 2 away.
        _unreadSum += unread - _unreadByChat.value(chatId);
        if (unread)
            _unreadByChat.insert(chatId, unread);
        else
            _unreadByChat.remove(chatId);
    }
}

QString HomeShellController::qrDeviceLine(const QString &model, const QString &osVersion)
{
    QStringList parts;
    // Cleaned before the test for empty, so a part with nothing left to show adds no stray
    // separator. If both are empty, qrQuestion() puts "веб-клиент" in their place.
    for (const QString &part : {shownCleanName(model), shownCleanName(osVersion)}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" • "));
}

QString HomeShellController::qrQuestion(const QString &deviceLine)
{
    return QStringLiteral("Подтвердить вход на устройстве:\n")
        + (deviceLine.isEmpty() ? QStringLiteral("веб-клиент") : deviceLine);
}

QString HomeShellController::qrWarning()
{
    return QStringLiteral("Подтверждайте, только если это вы сканировали код.");
}

void HomeShellController::_readBadges()
{
    const int missed = _session ? _session->missedCallsCount() : 0;
    const int unread = _session ? _unreadSum : 0;
    // One signal serves both numbers and is skipped when neither has changed, as the session's
    // changed signal also comes for other reasons.
    if (missed == _missedCalls && unread == _totalUnread)
        return;
    _missedCalls = missed;
    _totalUnread = unread;
    Q_EMIT badgesChanged();
}

void HomeShellController::componentComplete()
{
    start();
}

void HomeShellController::start()
{
    // start() can be reached from componentComplete() and by a direct call; only the first one has
    // an effect.
    if (_started)
        return;
    _started = true;
    _refreshCallHistory();
    linkOwner = this;
    // The bridge's slots are static and can outlive this shell, so the handlers hold a guarded
    // pointer instead of this.
    const QPointer<HomeShellController> self(this);
    BackgroundBridge::onProfileLink = [self](QString username) {
        if (self)
            self->_profileLinks.offer(std::move(username));
    };
    BackgroundBridge::onLoginLink = [self](QString token) {
        if (self)
            self->_loginLinks.offer(std::move(token));
    };
}

void HomeShellController::watchFirstFrame(QObject *window)
{
    // Only one window is watched, and none once the first frame has been handled.
    if (_framed || !window || _window)
        return;
    _window = window;
    // The window renders on its own thread where it has one: the signal is queued to this one.
    connect(window, SIGNAL(frameSwapped()), this, SLOT(_onFrameSwapped()), Qt::QueuedConnection);
}

void HomeShellController::_onFrameSwapped()
{
    // The signal comes with each frame, so it is cut after the first. A queued call already posted
    // can still arrive; _framed makes that one harmless.
    if (_window)
        disconnect(_window, SIGNAL(frameSwapped()), this, SLOT(_onFrameSwapped()));
    afterFirstFrame();
}

void HomeShellController::afterFirstFrame()
{
    if (_framed)
        return;
    _framed = true;
    _takePendingLinks();
}

QCoro::Task<void> HomeShellController::_takePendingLinks()
{
    // Copied into the coroutine because the member itself is gone once the shell is destroyed,
    // while the shared flag stays readable.
    const std::shared_ptr<bool> alive = _alive;
    const std::optional<QString> username = co_await BackgroundBridge::takePendingProfileUsername();
    if (!*alive)
        co_return;
    if (username && !username->isEmpty())
        _profileLinks.offer(*username);
    const std::optional<QString> token = co_await BackgroundBridge::takePendingLoginToken();
    if (!*alive)
        co_return;
    if (token && !token->isEmpty())
        _loginLinks.offer(*token);
}

QCoro::Task<void> HomeShellController::_refreshCallHistory()
{
    // Uses no member after the await, so it needs no _alive check.
    const QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    try {
        co_await session->callHistory();
    } catch (...) {
        // Offline, say: the badge counts the history known so far.
    }
}

void HomeShellController::selectCalls()
{
    if (!_session)
        return;
    _session->markMissedCallsSeen();
    // Read right here, so the badge need not wait for the session's next changed signal.
    _readBadges();
    _refreshCallHistory();
}

QCoro::Task<void> HomeShellController::_openProfileByUsername(QString username)
{
    const std::shared_ptr<bool> alive = _alive;
    const QPointer<TavoSession> session = _session;
    std::exception_ptr failure;
    try {
        // Thrown into the same handler as a failed lookup, so both end in the one snack below.
        if (!session)
            throw TavoStateError(QStringLiteral("нет соединения"));
        const v1::Account account = co_await session->lookupProfile(username);
        if (!*alive)
            co_return;
        // The view must call profileShown() while it handles this signal. The pointer is cleared
        // before and read right after it; if no page was set by then, the coroutine does not wait.
        _profilePage = nullptr;
        Q_EMIT profileRequested(profileAccountToMap(account));
        // Until the page the view pushed has closed.
        const QPointer<QObject> page = std::exchange(_profilePage, nullptr);
        if (page) {
            const std::unique_ptr<ShellAnswer, LaterDeleter> closed(new ShellAnswer);
            connect(page, &QObject::destroyed, closed.get(), [answer = closed.get()] { answer->give(true); });
            // Lets the destructor end the wait when the shell goes before the page does.
            _profileClosed = closed.get();
            co_await qCoro(closed.get(), &ShellAnswer::given);
            if (!*alive)
                co_return;
            _profileClosed = nullptr;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive)
        Q_EMIT snackRequested(QStringLiteral("Профиль @") + username + QStringLiteral(": ")
                              + TavoSession::friendlyError(failure));
}

void HomeShellController::profileShown(QObject *page)
{
    _profilePage = page;
}

QCoro::Task<void> HomeShellController::_confirmQrLogin(QString token)
{
    const std::shared_ptr<bool> alive = _alive;
    if (token.isEmpty() || !*alive)
        co_return;
    const QPointer<TavoSession> session = _session;
    std::exception_ptr failure;
    QString device;
    try {
        if (!session)
            throw TavoStateError(QStringLiteral("нет соединения"));
        // The preview is fetched before anything is asked, so an error here shows a snack and no
        // question.
        const v1::QrLoginPreview preview = co_await session->qrLoginPreview(token);
        // Whoever shows the code names its device, right above the warning the user answers.
        device = qrDeviceLine(QString::fromStdString(preview.device_model()),
                              QString::fromStdString(preview.os_version()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        Q_EMIT snackRequested(TavoSession::friendlyError(failure));
        co_return;
    }

    // One question at a time: an earlier one still open ends as "no".
    if (_qrAnswer)
        _qrAnswer->give(false);
    // Giving the earlier answer can resume its coroutine right here, so the flag is checked again
    // before a member is used.
    if (!*alive)
        co_return;
    const std::unique_ptr<ShellAnswer, LaterDeleter> answer(new ShellAnswer);
    _qrAnswer = answer.get();
    Q_EMIT qrConfirmRequested(QStringLiteral("Вход по QR"), qrQuestion(device), qrWarning(),
                              QStringLiteral("Подтвердить"));
    const bool yes = co_await qCoro(answer.get(), &ShellAnswer::given);
    if (!*alive)
        co_return;
    // A newer question may have put its own answer here meanwhile; clearing that would leave
    // answerQrLogin() unable to reach it.
    if (_qrAnswer == answer.get())
        _qrAnswer = nullptr;
    // Only a yes with the session still there goes on to confirm the token.
    if (!yes || !session)
        co_return;

    try {
        co_await session->qrLoginConfirm(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    Q_EMIT snackRequested(failure ? TavoSession::friendlyError(failure)
                                  : QStringLiteral("Вход подтверждён — веб получит доступ"));
}

void HomeShellController::answerQrLogin(bool yes)
{
    const QPointer<ShellAnswer> answer = _qrAnswer;
    // Cleared before the answer is given, so a second tap finds no question and does nothing.
    _qrAnswer = nullptr;
    if (answer)
        answer->give(yes);
}

} // namespace tavo
