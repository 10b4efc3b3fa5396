#pragma once

// The chat menu behind the "more" button of the conversation's app bar and the per-chat actions
// it leads to: the chat's background, an invite link, the group or channel settings, a suggested
// post, muting, the auto-delete period and blocking the other person of a private chat. Also the
// text of an auto-delete period and its nine presets, which need no screen (the settings use
// them for their default period), and the custom period's rules.
//
// The menu's items are read each time it opens (`items`). Outcomes of mute and auto-delete go
// to the snack-bar host, those of block and invite to the screen's error line; results that
// arrive after the screen closed show nothing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class ChatScreenController;
class TavoSession;

struct ChatMenuFacts {
    bool group = false;
    bool channel = false;
    bool hasPeer = false;
    bool muted = false;
    bool mayPublish = false;
    bool blocked = false;
};

struct ChatMenuItem {
    QString value; // "chat_appearance", "invite", "suggest", "settings", "mute", "auto_delete", "block"
    QString label;
    QString icon;
    bool operator==(const ChatMenuItem &) const = default;
};

// The custom period's answer to "Готово".
struct CustomTtlOutcome {
    bool closes = false;          // the number was 1..10000: the dialog closes
    std::optional<qint64> seconds; // the period, when it lies within 1 hour .. 1 month
    bool operator==(const CustomTtlOutcome &) const = default;
};

class ChatMenuController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QObject *snackHost READ snackHost WRITE setSnackHost NOTIFY snackHostChanged)
    // [{seconds, label}] in the presets' order; the off row has 0.
    Q_PROPERTY(QVariantList autoDeletePresets READ autoDeletePresetList CONSTANT)

public:
    enum Unit { Hours, Days, Weeks };
    Q_ENUM(Unit)

    explicit ChatMenuController(QObject *parent = nullptr);

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    QObject *snackHost() const { return _snackHost; }
    void setSnackHost(QObject *host);

    static QList<ChatMenuItem> itemsFor(const ChatMenuFacts &facts);
    // The period text: "Выключено", "N ч", "N дн", "N нед" or "1 месяц".
    static QString _autoDeleteLabel(std::optional<qint64> seconds);
    // The presets in seconds, off first (0).
    static const QList<qint64> &autoDeletePresets();
    // "Готово" of the custom period dialog: the field's text and the chosen unit.
    static CustomTtlOutcome customTtl(const QString &text, Unit unit);

    QVariantList autoDeletePresetList() const;
    Q_INVOKABLE QString autoDeleteLabel(double seconds) const { return _autoDeleteLabel(qint64(seconds)); }

    // The menu as it opens now: [{value, label, icon}].
    Q_INVOKABLE QVariantList items() const;
    // The chat's current period (0 when off or unknown).
    Q_INVOKABLE double currentAutoDelete() const;
    // {closes, seconds (-1 when refused)}; a refusal also shows its snack bar.
    Q_INVOKABLE QVariantMap finishCustomTtl(const QString &text, int unit);

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void setAutoDelete(double seconds);
    // The question before blocking or unblocking the peer: {title, text, confirm}; empty without
    // a peer. The view asks, then calls `answerBlock`.
    Q_INVOKABLE QVariantMap blockQuestion() const;
    Q_INVOKABLE void answerBlock(bool yes);
    // Creates an invite link; `inviteReady(link)` brings it.
    Q_INVOKABLE void createInvite();
    // "Как у приложения": the chat shows the app's default background again.
    Q_INVOKABLE void resetChatBackground();
    // The chat's members, once per screen (the composer's mention suggestions read them).
    Q_INVOKABLE void _loadMembers();

Q_SIGNALS:
    void screenChanged();
    void snackHostChanged();
    void inviteReady(const QString &link);

private:
    void _snack(const QString &text) const;
    TavoSession *_session() const;
    qint64 _chatId() const;

    QPointer<ChatScreenController> _screen;
    QPointer<QObject> _snackHost;
    bool _membersLoaded = false;
};

} // namespace tavo
