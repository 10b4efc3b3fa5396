/*
 * Carries named calls with a map of arguments both ways between the program and a native shell.
 * Outgoing methods pack their arguments and go through one helper that turns a missing or throwing
 * shell into a failed answer, which the typed helpers then replace with a default, so shell errors
 * do not reach callers. Incoming events are checked field by field and handed to a callback slot.
 * The shell pointer, the wired flag and the slots are shared by the whole process without a lock;
 * events that come before wiring, or before their slot is set, are dropped, not queued.
 */
#include "native/background_bridge.h"

#include <QMetaType>

#include <cmath>

namespace tavo {

namespace {
// Not owned: whoever sets it keeps it alive, also while a call is awaited.
NativeShell *g_shell = nullptr;
bool g_wired = false;

// Tells a shell that answered with no value from one that failed; boolCall() may give the two
// different results.
enum class Outcome { answered, failed };
struct Answer {
    Outcome outcome = Outcome::failed;
    QVariant value;
};

// The arguments are taken by value because the coroutine may outlive the caller's temporaries once
// it suspends. The answer starts as failed and changes only after invoke() has returned a value.
QCoro::Task<Answer> call(QString method, QVariantMap arguments = {})
{
    Answer answer;
    NativeShell *shell = g_shell;
    if (!shell)
        co_return answer;
    try {
        answer.value = co_await shell->invoke(method, arguments);
        answer.outcome = Outcome::answered;
    } catch (...) {
        answer.outcome = Outcome::failed;
    }
    co_return answer;
}

// A boolean answer: `onFailure` for a missing or failing shell or a value of another type,
// `onEmpty` when the shell answered with no value.
QCoro::Task<bool> boolCall(QString method, QVariantMap arguments, bool onFailure, bool onEmpty)
{
    const Answer answer = co_await call(method, arguments);
    if (answer.outcome == Outcome::failed)
        co_return onFailure;
    if (!answer.value.isValid() || answer.value.isNull())
        co_return onEmpty;
    // No conversion: a number 1 is not taken for true but counts as a failure.
    if (answer.value.typeId() != QMetaType::Bool)
        co_return onFailure;
    co_return answer.value.toBool();
}

// A failure, no value and a value of another type all give none. An empty text is still a text and
// is returned as such, so callers must allow for it.
QCoro::Task<std::optional<QString>> textCall(QString method)
{
    const Answer answer = co_await call(method);
    if (answer.outcome == Outcome::failed || answer.value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return answer.value.toString();
}

// A missing or null field reads as 0, which the chat events then reject as no chat. A fraction is
// cut towards zero (7.9 gives 7, -7.9 gives -7), NaN and infinity give 0, and a number sent as
// text, such as "12", throws.
qint64 numberArg(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        return std::isfinite(d) ? qint64(std::trunc(d)) : 0;
    }
    default:
        throw BridgeArgumentError(QStringLiteral("фоновый канал: поле ") + QLatin1String(key) + QStringLiteral(" не число"));
    }
}

// A missing or null field reads as empty text; any other type throws instead of being converted.
QString textArg(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() != QMetaType::QString)
        throw BridgeArgumentError(QStringLiteral("фоновый канал: поле ") + QLatin1String(key) + QStringLiteral(" не текст"));
    return v.toString();
}
} // namespace

std::function<void(qint64)> BackgroundBridge::onOpenChat;
std::function<void(qint64, QString)> BackgroundBridge::onCallAction;
std::function<void(qint64, QString)> BackgroundBridge::onReplyAction;
std::function<void(QString)> BackgroundBridge::onInviteLink;
std::function<void(QString)> BackgroundBridge::onProfileLink;
std::function<void(QString)> BackgroundBridge::onLoginLink;

// Null detaches the shell: later calls then finish at once with their defaults.
void BackgroundBridge::setShell(NativeShell *shell) { g_shell = shell; }
NativeShell *BackgroundBridge::shell() { return g_shell; }

// The answer is dropped here and in the other void calls, so awaiting one tells that the call is
// over, not that it succeeded.
QCoro::Task<void> BackgroundBridge::start() { co_await call(QStringLiteral("start")); }
QCoro::Task<void> BackgroundBridge::stop() { co_await call(QStringLiteral("stop")); }
QCoro::Task<void> BackgroundBridge::ready() { co_await call(QStringLiteral("ready")); }
QCoro::Task<void> BackgroundBridge::replyEngineDone() { co_await call(QStringLiteral("replyEngineDone")); }

QCoro::Task<void> BackgroundBridge::notifyMessage(qint64 chatId, QString title, QString sender, QString body, bool silent)
{
    QVariantMap args;
    // The method name and these keys are what the shell looks up, so both sides have to change
    // together.
    args.insert(QStringLiteral("chatId"), chatId);
    args.insert(QStringLiteral("title"), title);
    args.insert(QStringLiteral("sender"), sender);
    args.insert(QStringLiteral("body"), body);
    args.insert(QStringLiteral("silent"), silent);
    co_await call(QStringLiteral("notifyMessage"), args);
}

QCoro::Task<void> BackgroundBridge::notifyReplyDone(qint64 chatId)
{
    QVariantMap args;
    args.insert(QStringLiteral("chatId"), chatId);
    co_await call(QStringLiteral("notifyReplyDone"), args);
}

QCoro::Task<void> BackgroundBridge::updateCall(qint64 callId, bool isVideo, QString peer, QString phase)
{
    QVariantMap args;
    args.insert(QStringLiteral("callId"), callId);
    args.insert(QStringLiteral("phase"), phase);
    args.insert(QStringLiteral("isVideo"), isVideo);
    args.insert(QStringLiteral("peer"), peer);
    co_await call(QStringLiteral("updateCall"), args);
}

QCoro::Task<void> BackgroundBridge::setHidePreview(bool value)
{
    QVariantMap args;
    args.insert(QStringLiteral("value"), value);
    co_await call(QStringLiteral("setHidePreview"), args);
}

QCoro::Task<void> BackgroundBridge::setProximity(bool on)
{
    QVariantMap args;
    args.insert(QStringLiteral("on"), on);
    co_await call(QStringLiteral("setProximity"), args);
}

QCoro::Task<bool> BackgroundBridge::setScreenShare(bool on)
{
    QVariantMap args;
    args.insert(QStringLiteral("on"), on);
    // Only an explicit false from the shell means no; without a shell the result is true.
    co_return co_await boolCall(QStringLiteral("setScreenShare"), args, true, true);
}

QCoro::Task<bool> BackgroundBridge::openAppSettings()
{
    // The other way round: only an explicit true counts, so without a shell the caller learns that
    // nothing was opened.
    co_return co_await boolCall(QStringLiteral("openAppSettings"), {}, false, false);
}

QCoro::Task<bool> BackgroundBridge::isIgnoringBatteryOptimizations()
{
    // Without a shell this reads as already exempt.
    co_return co_await boolCall(QStringLiteral("isIgnoringBatteryOptimizations"), {}, true, true);
}

QCoro::Task<void> BackgroundBridge::requestIgnoreBatteryOptimizations()
{
    co_await call(QStringLiteral("requestIgnoreBatteryOptimizations"));
}

QCoro::Task<bool> BackgroundBridge::ensureNotificationPermission()
{
    // The two defaults differ: a missing or failing shell counts as granted, an answer without a
    // value as not granted.
    co_return co_await boolCall(QStringLiteral("ensureNotificationPermission"), {}, true, false);
}

QCoro::Task<bool> BackgroundBridge::ensureCallPermissions()
{
    QVariantMap args;
    args.insert(QStringLiteral("camera"), false);
    co_return co_await boolCall(QStringLiteral("ensureCallPermissions"), args, true, false);
}

QCoro::Task<std::optional<QString>> BackgroundBridge::takePendingInvite()
{
    co_return co_await textCall(QStringLiteral("takePendingInvite"));
}

QCoro::Task<std::optional<QString>> BackgroundBridge::takePendingLoginToken()
{
    co_return co_await textCall(QStringLiteral("takePendingLoginToken"));
}

QCoro::Task<std::optional<QString>> BackgroundBridge::takePendingProfileUsername()
{
    co_return co_await textCall(QStringLiteral("takePendingProfileUsername"));
}

// Set the slots before this call, since an event that finds its slot empty is lost.
void BackgroundBridge::wire() { g_wired = true; }
bool BackgroundBridge::isWired() { return g_wired; }

// Throws BridgeArgumentError when the arguments or a field have the wrong type, so the caller must
// be ready for it. An unknown method is ignored, though its arguments must still be a map or
// nothing.
void BackgroundBridge::handleIncoming(const QString &method, const QVariant &arguments)
{
    if (!g_wired)
        return;
    QVariantMap map;
    if (arguments.isValid() && !arguments.isNull()) {
        if (arguments.typeId() != QMetaType::QVariantMap)
            throw BridgeArgumentError(QStringLiteral("фоновый канал: аргументы не словарь"));
        map = arguments.toMap();
    }
    if (method == QLatin1String("callAction")) {
        // Fields are read before the slot is checked, so a wrong type throws even with no slot
        // set. Missing fields are passed on here as 0 and empty text, so the slot has to handle
        // them.
        const qint64 callId = numberArg(map, "callId");
        const QString action = textArg(map, "action");
        if (onCallAction)
            onCallAction(callId, action);
    } else if (method == QLatin1String("openChat")) {
        const qint64 chatId = numberArg(map, "chatId");
        if (chatId > 0 && onOpenChat)
            onOpenChat(chatId);
    } else if (method == QLatin1String("inviteLink")) {
        const QString token = textArg(map, "token");
        if (!token.isEmpty() && onInviteLink)
            onInviteLink(token);
    } else if (method == QLatin1String("profileLink")) {
        const QString username = textArg(map, "username");
        if (!username.isEmpty() && onProfileLink)
            onProfileLink(username);
    } else if (method == QLatin1String("loginLink")) {
        const QString token = textArg(map, "token");
        if (!token.isEmpty() && onLoginLink)
            onLoginLink(token);
    } else if (method == QLatin1String("replyAction")) {
        const qint64 chatId = numberArg(map, "chatId");
        // Trimmed before the check, so a reply of spaces alone is dropped and "  ok " arrives as
        // "ok".
        const QString text = textArg(map, "text").trimmed();
        if (chatId > 0 && !text.isEmpty() && onReplyAction)
            onReplyAction(chatId, text);
    }
}

// The three link slots are left set; only resetForTests() clears those too.
void BackgroundBridge::clearActionSlots()
{
    onOpenChat = nullptr;
    onCallAction = nullptr;
    onReplyAction = nullptr;
}

void BackgroundBridge::resetForTests()
{
    g_shell = nullptr;
    g_wired = false;
    clearActionSlots();
    onInviteLink = nullptr;
    onProfileLink = nullptr;
    onLoginLink = nullptr;
}

} // namespace tavo
