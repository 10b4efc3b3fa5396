#pragma once

// The native shell of the Linux desktop: message notifications through the desktop's
// notification server (org.freedesktop.Notifications), and the invite, profile and QR sign-in
// links the program is opened with. Clicking a notification raises the window and opens the chat;
// an inline reply typed into it becomes a quick reply. A call ringing here ("updateCall" with
// "incoming") gets a notification of its own whose accept and decline reach the call, closed at
// any other phase. Everything a phone's shell does besides
// (background service, battery optimisation, proximity, screen share, permissions, app settings)
// has no handler here, so the bridge answers those calls with its own defaults; so do the
// notification calls when there is no session bus.
//
// What a message notification shows: its title and "sender: text", or only "Tavo" and
// "Новое сообщение" while the PIN lock is closed and whenever the user chose to hide previews
// ("setHidePreview"). A closed lock also leaves out the inline reply; the click stays, and opens
// the chat beneath the lock.
//
// The server's capabilities are kept once it has told them; a query that failed is made again
// with the next notification, and a new owner of the server's name is asked afresh. While they
// are not known the body is escaped, as for a server that reads it as markup, and no inline
// reply is offered.
//
// Only this process reaches the bridge's incoming side: the layer listens to the notification
// server alone (the unique bus name that answered our Notify), and only for notification ids
// that this process created; links come from the process entry (`openLink`), which takes them
// from the command line and from a later start of the program. The layer exports nothing on the
// bus and opens no socket.

#include "native/background_bridge.h"
#include "text/links.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusMessage;

namespace tavo {

class PinLock;

// A call the desktop has no handler for.
class NoShellHandler : public TavoError {
public:
    using TavoError::TavoError;
};

// `&`, `<`, `>`, `"` and `'` as entities, for servers that read the body as markup.
QString escapeNotificationMarkup(const QString &text);
// The body of a message notification: "sender: body" when the sender is given and is not the
// title already, else the body; escaped when the server reads markup.
QString notificationBody(const QString &title, const QString &sender, const QString &body, bool markup);
// The action list for Notify: the click ("default") and, when offered, the inline reply.
QStringList notificationActions(bool inlineReply);

// The summary, body and actions of one message notification.
struct NotificationContent {
    static inline const QString hiddenTitle = QStringLiteral("Tavo");
    static inline const QString hiddenBody = QStringLiteral("Новое сообщение");

    QString summary;
    QString body;
    QStringList actions;
};
// What a notification shows. `hidden`: only the hidden title and body (a closed lock, or previews
// hidden by the user); `markup`: the server reads the body as markup, or that is not known;
// `inlineReply`: the reply is offered.
NotificationContent notificationContent(const QString &title, const QString &sender, const QString &body,
                                        bool hidden, bool markup, bool inlineReply);
// The summary, body and actions of the notification of a call ringing here: the peer as a name
// from outside is shown (shownCleanName; the hidden title while `hidden`), the kind of call, and
// accept and decline unless `hidden` (the lock drops call actions) or the server has no actions.
NotificationContent callNotificationContent(const QString &peer, bool video, bool hidden, bool markup, bool actions);

class DesktopShell : public QObject, public NativeShell {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    explicit DesktopShell(QDBusConnection bus, QObject *parent = nullptr);
    ~DesktopShell() override;

    // Brings the window to the front; called before a click opens the chat.
    std::function<void()> raiseWindow;

    // The lock whose closed state hides what notifications show; none: nothing is hidden for it.
    void setPinLock(PinLock *lock);
    // The user's choice to hide message previews (also set through "setHidePreview").
    void setHidePreview(bool hide) { _hidePreview = hide; }

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override;

    // A link the program was opened with. Only an invite, profile or QR sign-in link as a whole
    // (classifyLaunchLink) counts; anything else is dropped. It goes to the bridge's slot of its
    // kind ("inviteLink", "profileLink", "loginLink") when that slot is filled and links are not
    // held, else it waits as that kind's pending link (a newer one replaces it), which the
    // matching `takePending...` call hands out once. False when the link was dropped.
    bool openLink(const QString &link);

    // While the window is locked, links are held: each waits as its kind's pending link and the
    // `takePending...` calls hand out nothing, so no screen acts on one above the lock. Once
    // released, on the next turn of the event loop, each pending link whose slot is filled goes
    // there, once; the others keep waiting for their screens.
    void setLinksHeld(bool held);

    // Notification ids shown and not yet closed, with their chats; for tests.
    QHash<quint32, qint64> shownNotifications() const;

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message);
    void _onReplied(uint id, const QString &text, const QDBusMessage &message);
    void _onClosed(uint id, uint reason, const QDBusMessage &message);

private:
    struct Shown {
        qint64 chatId = 0;
        QString owner; // unique bus name of the server that made it
    };

    // The server's capabilities; none when it could not be asked (not kept: asked again next time).
    QCoro::Task<std::optional<QStringList>> _capabilities();
    bool _locked() const;
    QCoro::Task<void> _notify(QVariantMap arguments);
    QCoro::Task<void> _closeChat(qint64 chatId);
    // "updateCall": a call ringing here gets its notification; any other phase closes it.
    QCoro::Task<void> _updateCall(QVariantMap arguments);
    QCoro::Task<void> _closeCall();
    // The notification `id` when a signal about it comes from the server that made it.
    std::optional<Shown> _trusted(uint id, const QDBusMessage &message) const;
    // Where a link of a kind goes: the bridge's incoming method and argument, whether its slot
    // is filled, and the kind's pending link.
    struct LinkRoute {
        QString method;
        QString key;
        bool slotFilled = false;
        std::optional<QString> *pending = nullptr;
    };
    LinkRoute _route(LaunchLinkKind kind);
    void _deliver(const QString &method, const QVariantMap &arguments);
    // The pending links whose slots are filled go there now (profile, QR sign-in, invite).
    void _deliverPending();

    QDBusConnection _bus;
    std::optional<QStringList> _caps;
    // Counts the changes of the server's owner; an answer from before a change is not kept.
    quint64 _capsOwner = 0;
    QPointer<PinLock> _lock;
    bool _hidePreview = false;
    QHash<quint32, Shown> _shown;
    // The notification of the call ringing here: its id, its call and the server that made it.
    struct CallShown {
        quint32 id = 0;
        qint64 callId = 0;
        QString owner;
    };
    std::optional<CallShown> _callShown;
    // Counts the call updates; a notification made for an older one is closed at once.
    quint64 _callUpdates = 0;
    // Links waiting for their screen, by kind: invite token, username, QR sign-in token.
    std::optional<QString> _pendingInvite;
    std::optional<QString> _pendingProfile;
    std::optional<QString> _pendingLogin;
    bool _linksHeld = false;
};

} // namespace tavo
