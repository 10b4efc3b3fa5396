/*
 * Carries the bridge's outgoing calls to the desktop's notification server over D-Bus, and brings
 * the server's signals and the program's launch links back through
 * BackgroundBridge::handleIncoming. invoke picks a coroutine by method name; those that show
 * something learn the server's capabilities, build the content with the free functions, send
 * Notify and record the returned id together with the server's unique bus name. The signal slots
 * act only on recorded ids whose sender matches. Coroutines that use members after a wait hold a
 * QPointer to the shell and test it first, because the shell may be destroyed or its state changed
 * meanwhile.
 */
#include "native/desktop_shell.h"

#include "native/native_log.h"
#include "session/pin_lock.h"
#include "text/file_names.h"
#include "text/links.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include <cstdio>
#include <memory>

namespace tavo {

namespace {

// One method call to the notification server; the reply message (an error reply on failure),
// or nothing when the shell went away while waiting.
QCoro::Task<QDBusMessage> dbusCall(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCall pending = bus.asyncCall(message);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    // A call that has finished already needs no wait, and its reply is read at once. Failure
    // arrives as an error message rather than an exception, so callers test the reply's type.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    QDBusMessage reply = watcher->reply();
    co_return reply;
}

// The server's interface carries the same name as its bus name, so the one constant fills both
// arguments.
QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(DesktopShell::service, DesktopShell::path, DesktopShell::service, method);
}

// Shows one notification and answers the server's reply. The summary is plain text for every
// server; only the body may be read as markup.
QCoro::Task<QDBusMessage> showNotification(QDBusConnection bus, NotificationContent content, QVariantMap hints)
{
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // Notify expects this order and these exact D-Bus types, which QtDBus derives from the C++
    // types, hence the explicit uint and int. A zero in the second place asks for a new
    // notification instead of replacing one, and -1 leaves the expiry time to the server.
    call << QStringLiteral("Tavo") << uint(0) << QString() << content.summary << content.body << content.actions
         << hints << int(-1);
    co_return co_await dbusCall(bus, call);
}

// Closes one notification.
QCoro::Task<void> closeNotification(QDBusConnection bus, quint32 id)
{
    QDBusMessage call = notificationsCall(QStringLiteral("CloseNotification"));
    call << uint(id);
    // The reply is awaited but not examined: an error for an id the server has already dropped
    // changes nothing here.
    co_await dbusCall(bus, call);
}

} // namespace

// The apostrophe is replaced last. Done first, the ampersand of its entity would itself be escaped
// by toHtmlEscaped and the reader would see the entity's text.
QString escapeNotificationMarkup(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

QString notificationBody(const QString &title, const QString &sender, const QString &body, bool markup)
{
    // With title "Team", sender "Anna" and body "Hi" this gives "Anna: Hi"; with title "Anna" as
    // well it gives just "Hi". Joining comes before escaping, so the sender's name is escaped
    // along with the body.
    const QString plain = (sender.isEmpty() || sender == title) ? body : sender + QStringLiteral(": ") + body;
    return markup ? escapeNotificationMarkup(plain) : plain;
}

QStringList notificationActions(bool inlineReply)
{
    // Notify takes one flat list in which each key is followed by its label, so entries must be
    // added in pairs: two strings without the reply, four with it. The key, not the label, comes
    // back in ActionInvoked.
    QStringList actions{QStringLiteral("default"), QStringLiteral("Открыть")};
    if (inlineReply)
        actions << QStringLiteral("inline-reply") << QStringLiteral("Ответить");
    return actions;
}

NotificationContent callNotificationContent(const QString &peer, bool video, bool hidden, bool markup, bool actions)
{
    NotificationContent content;
    // The caller names itself, beside the answer buttons: cut to a name line and without the
    // controls that would turn it (and what the server draws after it) around.
    content.summary = hidden ? NotificationContent::hiddenTitle : shownCleanName(peer);
    // The kind of call is shown even when hidden is set; only the peer's name is withheld.
    const QString kind = video ? QStringLiteral("Входящий видеозвонок…") : QStringLiteral("Входящий звонок…");
    content.body = markup ? escapeNotificationMarkup(kind) : kind;
    content.actions = notificationActions(false);
    // Adds two more pairs, making six strings in all. _onActionInvoked compares against these same
    // keys and passes them on as the action, so both places must change together.
    if (actions && !hidden)
        content.actions << QStringLiteral("accept") << QStringLiteral("Принять") << QStringLiteral("decline")
                        << QStringLiteral("Отклонить");
    return content;
}

NotificationContent notificationContent(const QString &title, const QString &sender, const QString &body,
                                        bool hidden, bool markup, bool inlineReply)
{
    NotificationContent content;
    // The chat's title and the sender's name as every name is shown, whoever handed them over.
    const QString shownTitle = shownCleanName(title);
    content.summary = hidden ? NotificationContent::hiddenTitle : shownTitle;
    // Title and sender go through the same cleaning before notificationBody compares them, so
    // equal names still count as equal and the sender is not repeated. The hidden body is a fixed
    // text without markup characters and needs no escaping.
    content.body = hidden ? NotificationContent::hiddenBody
                          : notificationBody(shownTitle, shownCleanName(sender), body, markup);
    content.actions = notificationActions(inlineReply);
    return content;
}

DesktopShell::DesktopShell(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(bus)
{
    // Another server may take the name (a desktop restarted, another daemon): ask it afresh.
    auto *owner = new QDBusServiceWatcher(service, _bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // Clearing the cache alone is not enough: an answer from the previous owner may still be on
    // its way and would fill it again. _capabilities compares the counter to notice that.
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        _caps.reset();
        ++_capsOwner;
    });
    // Signals are taken from the current owner of the well-known name only; each slot checks
    // the sender again against the server that made the notification.
    _bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                 SLOT(_onActionInvoked(uint, QString, QDBusMessage)));
    // QtDBus fills a trailing QDBusMessage parameter with the signal message itself, which is
    // where the slots get the sender's unique name.
    _bus.connect(service, path, service, QStringLiteral("NotificationReplied"), this,
                 SLOT(_onReplied(uint, QString, QDBusMessage)));
    _bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                 SLOT(_onClosed(uint, uint, QDBusMessage)));
}

DesktopShell::~DesktopShell()
{
    // The bridge would otherwise keep a pointer to a destroyed shell. The comparison leaves alone
    // another shell that was set since.
    if (BackgroundBridge::shell() == this)
        BackgroundBridge::setShell(nullptr);
}

QHash<quint32, qint64> DesktopShell::shownNotifications() const
{
    QHash<quint32, qint64> out;
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it)
        out.insert(it.key(), it.value().chatId);
    return out;
}

namespace {

// Empties the pending value as it hands it out, so a second call finds nothing. The invalid
// QVariant is the channel's way to say "no value".
QVariant takeOnce(std::optional<QString> &pending)
{
    if (!pending)
        return {};
    const QString value = *pending;
    pending.reset();
    return value;
}

} // namespace

QCoro::Task<QVariant> DesktopShell::invoke(QString method, QVariantMap arguments)
{
    const bool take = method == QLatin1String("takePendingInvite")
        || method == QLatin1String("takePendingProfileUsername") || method == QLatin1String("takePendingLoginToken");
    // The pending link is left in place, so the same call made after the release still gets it.
    if (take && _linksHeld) {
        QVariant none;
        co_return none;
    }
    if (method == QLatin1String("takePendingInvite"))
        co_return takeOnce(_pendingInvite);
    if (method == QLatin1String("takePendingProfileUsername"))
        co_return takeOnce(_pendingProfile);
    if (method == QLatin1String("takePendingLoginToken"))
        co_return takeOnce(_pendingLogin);
    // The link calls are answered above this check because they need no bus; launch links
    // therefore work without a session bus.
    if (!_bus.isConnected())
        throw NoShellHandler(QStringLiteral("нет шины D-Bus для ") + method);
    if (method == QLatin1String("notifyMessage")) {
        co_await _notify(arguments);
        QVariant none;
        co_return none;
    }
    if (method == QLatin1String("setHidePreview")) {
        setHidePreview(arguments.value(QStringLiteral("value")).toBool());
        QVariant none;
        co_return none;
    }
    if (method == QLatin1String("updateCall")) {
        co_await _updateCall(arguments);
        QVariant none;
        co_return none;
    }
    if (method == QLatin1String("notifyReplyDone")) {
        co_await _closeChat(arguments.value(QStringLiteral("chatId")).toLongLong());
        QVariant none;
        co_return none;
    }
    throw NoShellHandler(QStringLiteral("нет обработчика для ") + method);
}

void DesktopShell::setPinLock(PinLock *lock)
{
    _lock = lock;
}

bool DesktopShell::_locked() const
{
    // The QPointer becomes null when the lock is destroyed, so a lock that is gone counts as open,
    // just like one never set.
    return _lock && _lock->locked();
}

QCoro::Task<std::optional<QStringList>> DesktopShell::_capabilities()
{
    std::optional<QStringList> caps = _caps;
    if (caps)
        co_return caps;
    QPointer<DesktopShell> self(this);
    QDBusConnection bus = _bus;
    // Noted before the wait. If the count goes from 3 to 4 while the query runs, this caller still
    // gets the answer, but it is not cached and the next notification asks the new owner.
    const quint64 owner = _capsOwner;
    const QDBusMessage reply = co_await dbusCall(bus, notificationsCall(QStringLiteral("GetCapabilities")));
    if (!self)
        co_return caps;
    // An error or an empty reply leaves the cache unset and returns "unknown", which callers must
    // tell apart from a known list that lacks a capability.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        nativeLog(QStringLiteral("сервер уведомлений не ответил: ") + reply.errorMessage());
        co_return caps;
    }
    caps = reply.arguments().first().toStringList();
    if (owner == _capsOwner)
        _caps = caps;
    co_return caps;
}

QCoro::Task<void> DesktopShell::_notify(QVariantMap arguments)
{
    QPointer<DesktopShell> self(this);
    // A missing argument yields an invalid QVariant, which converts to 0, an empty string or
    // false; nothing is rejected here.
    const qint64 chatId = arguments.value(QStringLiteral("chatId")).toLongLong();
    const QString title = arguments.value(QStringLiteral("title")).toString();
    const QString sender = arguments.value(QStringLiteral("sender")).toString();
    const QString body = arguments.value(QStringLiteral("body")).toString();
    const bool silent = arguments.value(QStringLiteral("silent")).toBool();

    const std::optional<QStringList> caps = co_await _capabilities();
    if (!self)
        co_return;
    // Unknown capabilities: escaped, since the server may read markup; no reply, it may have none.
    const bool markup = !caps || caps->contains(QStringLiteral("body-markup"));
    // Read after the wait: the lock may have closed meanwhile.
    const bool locked = _locked();
    // The reply travels as an entry of the action list, so the server must support "actions" too.
    // A server that reports only "body-markup" and "actions" gets an escaped body and no reply.
    const bool inlineReply = caps && caps->contains(QStringLiteral("inline-reply"))
        && caps->contains(QStringLiteral("actions")) && !locked;
    // The lock and the preview setting hide the same text, but only the lock removes the reply:
    // with previews hidden and the lock open, it is still offered.
    const NotificationContent content =
        notificationContent(title, sender, body, locked || _hidePreview, markup, inlineReply);

    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    if (silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (inlineReply)
        hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), QStringLiteral("Ответить…"));

    const QDBusMessage reply = co_await showNotification(_bus, content, hints);
    if (!self)
        co_return;
    // The exception passes through invoke to the bridge, so the outgoing call counts as failed
    // there and no id is recorded.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw NoShellHandler(QStringLiteral("уведомление не показано: ") + reply.errorMessage());
    }
    // The notification specification gives out ids greater than zero, so 0 names nothing that
    // could be tracked or closed.
    const quint32 id = reply.arguments().first().toUInt();
    if (id == 0)
        co_return;
    Shown shown;
    shown.chatId = chatId;
    // This is the unique name of the connection that answered, not the well-known name. A later
    // server that reuses the same id has a different unique name and so does not match.
    shown.owner = reply.service();
    _shown.insert(id, shown);
}

QCoro::Task<void> DesktopShell::_closeChat(qint64 chatId)
{
    QPointer<DesktopShell> self(this);
    // The ids are gathered first because the loop below removes entries, and other notifications
    // may come or go during its waits; either would upset an iterator over _shown. One chat can
    // have several ids, as each message makes its own notification.
    QList<quint32> ids;
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
        if (it.value().chatId == chatId)
            ids.append(it.key());
    }
    for (quint32 id : ids) {
        // Removed before the wait, so a click or reply that arrives while the server is closing it
        // finds no entry and is ignored.
        _shown.remove(id);
        co_await closeNotification(_bus, id);
        if (!self)
            co_return;
    }
}

QCoro::Task<void> DesktopShell::_updateCall(QVariantMap arguments)
{
    QPointer<DesktopShell> self(this);
    // Each update takes a number, and after a wait a changed counter means a newer update has
    // taken over. If update 1 announces a ringing call and update 2 ends it while capabilities are
    // being fetched, update 1 sees 2 and stops before showing anything.
    const quint64 update = ++_callUpdates;
    const qint64 callId = arguments.value(QStringLiteral("callId")).toLongLong();
    const bool incoming = arguments.value(QStringLiteral("phase")).toString() == QLatin1String("incoming");
    // A repeated "incoming" for the call already on screen keeps its notification instead of
    // closing it and showing it anew.
    if (incoming && _callShown && _callShown->callId == callId)
        co_return;
    // At most one call notification is tracked, so the previous one goes first. For phases other
    // than "incoming" this is all the work there is.
    co_await _closeCall();
    if (!self || !incoming || update != _callUpdates)
        co_return;
    const std::optional<QStringList> caps = co_await _capabilities();
    if (!self || update != _callUpdates)
        co_return;
    const bool markup = !caps || caps->contains(QStringLiteral("body-markup"));
    const bool actions = caps && caps->contains(QStringLiteral("actions"));
    const NotificationContent content =
        callNotificationContent(arguments.value(QStringLiteral("peer")).toString(),
                                arguments.value(QStringLiteral("isVideo")).toBool(), _locked(), markup, actions);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    // The specification defines urgency as a byte, with 2 the critical level; a plain int would be
    // sent with another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    // A resident notification is not removed by the server when an action is used, so a click that
    // only raises the window leaves accept and decline available.
    hints.insert(QStringLiteral("resident"), true);
    const QDBusMessage reply = co_await showNotification(_bus, content, hints);
    if (!self)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw NoShellHandler(QStringLiteral("уведомление о звонке не показано: ") + reply.errorMessage());
    const quint32 id = reply.arguments().first().toUInt();
    if (id == 0)
        co_return;
    // Recorded even if the update is already outdated, because _closeCall closes whatever
    // _callShown holds.
    _callShown = CallShown{id, callId, reply.service()};
    // The call moved on while the server was asked: the notification goes again.
    if (update != _callUpdates)
        co_await _closeCall();
}

QCoro::Task<void> DesktopShell::_closeCall()
{
    if (!_callShown)
        co_return;
    // The id is copied and the record cleared before the wait, so signals arriving meanwhile no
    // longer match this call, and no member is needed afterwards.
    const quint32 id = _callShown->id;
    _callShown.reset();
    co_await closeNotification(_bus, id);
}

// Answers with a copy, so callers can go on using it after the entry is gone. An id this process
// did not record, an empty owner or another sender gives nothing.
std::optional<DesktopShell::Shown> DesktopShell::_trusted(uint id, const QDBusMessage &message) const
{
    const auto it = _shown.constFind(id);
    if (it == _shown.cend() || it.value().owner.isEmpty() || message.service() != it.value().owner)
        return std::nullopt;
    return it.value();
}

DesktopShell::LinkRoute DesktopShell::_route(LaunchLinkKind kind)
{
    // The route is a snapshot: slotFilled tells whether the slot is filled right now, so a route
    // is made afresh for each use. The pending pointer is set in every branch, and callers use it
    // without a null test.
    switch (kind) {
    case LaunchLinkKind::invite:
        return {QStringLiteral("inviteLink"), QStringLiteral("token"), bool(BackgroundBridge::onInviteLink),
                &_pendingInvite};
    case LaunchLinkKind::profile:
        return {QStringLiteral("profileLink"), QStringLiteral("username"), bool(BackgroundBridge::onProfileLink),
                &_pendingProfile};
    case LaunchLinkKind::login:
        return {QStringLiteral("loginLink"), QStringLiteral("token"), bool(BackgroundBridge::onLoginLink),
                &_pendingLogin};
    }
    // Not reached: every kind is above.
    return {{}, {}, false, &_pendingInvite};
}

bool DesktopShell::openLink(const QString &link)
{
    const std::optional<LaunchLink> found = classifyLaunchLink(link);
    if (!found) {
        // The link itself stays out of the log: it may carry a sign-in token.
        nativeLog(QStringLiteral("ссылка отброшена: не приглашение, не профиль и не вход"));
        return false;
    }
    const LinkRoute route = _route(found->kind);
    // The wired test matters because handleIncoming does nothing before wire(), and the link would
    // be lost. A link that has to wait replaces only an older one of its own kind.
    if (route.slotFilled && BackgroundBridge::isWired() && !_linksHeld) {
        QVariantMap args;
        args.insert(route.key, found->payload);
        _deliver(route.method, args);
    } else {
        *route.pending = found->payload;
    }
    return true;
}

void DesktopShell::setLinksHeld(bool held)
{
    // Repeating the current state does nothing; otherwise a second release would schedule another
    // delivery.
    if (held == _linksHeld)
        return;
    _linksHeld = held;
    if (held)
        return;
    // After the lock page has gone and the pages beneath it show again.
    QTimer::singleShot(0, this, [this] {
        // Links may be held again before the timer fires, so the state is read once more. With
        // this as its context, the timer does not fire after the shell is destroyed.
        if (!_linksHeld)
            _deliverPending();
    });
}

void DesktopShell::_deliverPending()
{
    if (!BackgroundBridge::isWired())
        return;
    for (const LaunchLinkKind kind : {LaunchLinkKind::profile, LaunchLinkKind::login, LaunchLinkKind::invite}) {
        // Looked up within the loop, since a handler run for an earlier kind may fill or empty the
        // slot of a later one.
        const LinkRoute route = _route(kind);
        if (!*route.pending || !route.slotFilled)
            continue;
        QVariantMap args;
        args.insert(route.key, **route.pending);
        // Cleared before delivery, so a handler that calls a takePending method does not receive
        // the same link a second time.
        route.pending->reset();
        _deliver(route.method, args);
    }
}

void DesktopShell::_deliver(const QString &method, const QVariantMap &arguments)
{
    // The callers include Qt slots and a timer, and Qt does not support exceptions passing through
    // its event loop, so a handler's failure ends in the log.
    try {
        BackgroundBridge::handleIncoming(method, arguments);
    } catch (const std::exception &e) {
        nativeLog(method + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

void DesktopShell::_onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message)
{
    // The call's notification: a click raises the window; accept and decline go to the call.
    if (_callShown && _callShown->id == id && !_callShown->owner.isEmpty() && message.service() == _callShown->owner) {
        // Copied first, because raising the window runs outside code that may change _callShown.
        const qint64 callId = _callShown->callId;
        const bool answer = actionKey == QLatin1String("accept") || actionKey == QLatin1String("decline");
        // Declining leaves the window where it is. raiseWindow may be unset, and calling an empty
        // std::function throws.
        if (raiseWindow && actionKey != QLatin1String("decline"))
            raiseWindow();
        if (answer) {
            QVariantMap args;
            args.insert(QStringLiteral("callId"), callId);
            args.insert(QStringLiteral("action"), actionKey);
            _deliver(QStringLiteral("callAction"), args);
        }
        return;
    }
    const std::optional<Shown> shown = _trusted(id, message);
    // Only the plain click opens the chat. The text of an inline reply comes with a separate
    // signal, handled in _onReplied.
    if (!shown || actionKey != QLatin1String("default"))
        return;
    if (raiseWindow)
        raiseWindow();
    QVariantMap args;
    args.insert(QStringLiteral("chatId"), shown->chatId);
    _deliver(QStringLiteral("openChat"), args);
}

void DesktopShell::_onReplied(uint id, const QString &text, const QDBusMessage &message)
{
    const std::optional<Shown> shown = _trusted(id, message);
    if (!shown)
        return;
    // The reply is passed on without raising the window, and the entry stays in _shown until the
    // notification is closed.
    QVariantMap args;
    args.insert(QStringLiteral("chatId"), shown->chatId);
    args.insert(QStringLiteral("text"), text);
    _deliver(QStringLiteral("replyAction"), args);
}

void DesktopShell::_onClosed(uint id, uint reason, const QDBusMessage &message)
{
    // Whether it expired, was dismissed or was closed on request, the id is finished. For one
    // closed by _closeChat or _closeCall the record is gone already and nothing happens here.
    Q_UNUSED(reason);
    if (_callShown && _callShown->id == id && message.service() == _callShown->owner)
        _callShown.reset();
    if (_trusted(id, message))
        _shown.remove(id);
}

} // namespace tavo
