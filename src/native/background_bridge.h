#pragma once

// The one path to the native shell that hosts the program: method calls in both directions.
// Outgoing calls never fail towards their callers; each has a fixed answer for a missing shell,
// a failing shell or an empty answer. Incoming calls reach handler slots that screens fill.
//
// On the desktop the shell is a layer of our own (DesktopShell) set with `setShell`. The
// incoming side is `handleIncoming`, callable only from inside this process.

#include "protocol/errors.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace tavo {

// The shell's side of the channel. `invoke` answers with the method's value (an invalid QVariant
// for no value) and throws when the shell has no handler or reports an error.
class NativeShell {
public:
    virtual ~NativeShell() = default;
    virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) = 0;
};

// An incoming call whose arguments are not a map of the named types.
class BridgeArgumentError : public TavoError {
public:
    using TavoError::TavoError;
};

class BackgroundBridge {
public:
    static inline const QString channelName = QStringLiteral("dev.kelto.tavo/background");

    // The shell that answers outgoing calls; nullptr: none.
    static void setShell(NativeShell *shell);
    static NativeShell *shell();

    static QCoro::Task<void> start();
    static QCoro::Task<void> stop();
    static QCoro::Task<void> ready();
    static QCoro::Task<void> replyEngineDone();
    static QCoro::Task<void> notifyMessage(qint64 chatId, QString title, QString sender, QString body,
                                           bool silent = false);
    static QCoro::Task<void> notifyReplyDone(qint64 chatId);
    static QCoro::Task<void> updateCall(qint64 callId, bool isVideo, QString peer, QString phase);
    static QCoro::Task<void> setHidePreview(bool value);
    static QCoro::Task<void> setProximity(bool on);
    static QCoro::Task<bool> setScreenShare(bool on);
    static QCoro::Task<bool> openAppSettings();
    static QCoro::Task<bool> isIgnoringBatteryOptimizations();
    static QCoro::Task<void> requestIgnoreBatteryOptimizations();
    static QCoro::Task<bool> ensureNotificationPermission();
    static QCoro::Task<bool> ensureCallPermissions();
    static QCoro::Task<std::optional<QString>> takePendingInvite();
    static QCoro::Task<std::optional<QString>> takePendingLoginToken();
    static QCoro::Task<std::optional<QString>> takePendingProfileUsername();

    // Installs the incoming handler once per process; later calls do nothing.
    static void wire();
    static bool isWired();
    // One call from the shell. Answers with no value; throws BridgeArgumentError when the
    // arguments are not a map of the named types. Does nothing before `wire()`.
    static void handleIncoming(const QString &method, const QVariant &arguments);

    // Handler slots; an empty slot drops the call.
    static std::function<void(qint64)> onOpenChat;
    static std::function<void(qint64, QString)> onCallAction;
    static std::function<void(qint64, QString)> onReplyAction;
    static std::function<void(QString)> onInviteLink;
    static std::function<void(QString)> onProfileLink;
    static std::function<void(QString)> onLoginLink;

    // Empties the open-chat, call-action and reply slots.
    static void clearActionSlots();
    // For tests: back to no shell, not wired, empty slots.
    static void resetForTests();
};

} // namespace tavo
