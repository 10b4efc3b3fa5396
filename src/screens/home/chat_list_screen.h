#pragma once

// The chats tab's controller: the connection banner, the error line and the busy flag, and every
// way into a chat that does not start from a row: a private chat by username, a group by invite
// link or token (typed, or handed over by the desktop at start and while the program runs), a
// public channel from the catalog with its preview, and the one-time background prompt after the
// first frame. Actions that end in a chat run under one guard: busy while they run, the chat
// opened at the end (`chatOpened`), a failure shown as the error line.
//
// Questions for the person (the invite confirmation, the channel preview, the battery prompt)
// go to the view as `questionAsked`; the view answers each once with `answer`. A question still
// open when the controller goes counts as no, and nothing after it runs. Invites are taken one at
// a time (native/link_queue.h): while one is asked, the newest of those that come meanwhile waits.

#include "native/link_queue.h"
#include "screens/session_bound.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tavo {

class TavoSession;

namespace v1 {
class ChannelPreview;
}

class ChatListScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    // True while a guarded action runs; the first one to end clears it.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The failure text of the last guarded action; empty once the next one starts.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The connection banner: its text and icon name, both empty while online.
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerIcon READ bannerIcon NOTIFY bannerChanged)

public:
    static inline const QString bgPromptKey = QStringLiteral("bg_prompt_done");
    static inline const QString channelFailureText = QStringLiteral("Канал не найден или недоступен");
    static inline const QString requestSentText = QStringLiteral("Заявка отправлена — ждём одобрения");

    explicit ChatListScreenController(QObject *parent = nullptr);
    ~ChatListScreenController() override;

    bool busy() const { return _busy; }
    QString error() const { return _error; }
    QString bannerText() const { return _bannerText; }
    QString bannerIcon() const { return _bannerIcon; }

    // What the private-chat dialog sends for its text: trimmed, one leading "@" removed; none
    // when nothing is left.
    static std::optional<QString> privateChatUsername(const QString &text);
    // What the join dialog sends for its text: the token of the first invite link in it, else the
    // trimmed text; none when that is empty.
    static std::optional<QString> inviteTokenFrom(const QString &text);
    // The username the catalog closed with, trimmed and without a leading "@"; none when empty.
    static std::optional<QString> catalogUsername(const QString &result);
    // The preview dialog of a channel: "title", "description", "members", "requested" (bool),
    // "button" (text), "buttonEnabled" (bool).
    static QVariantMap channelPreviewDetails(const v1::ChannelPreview &preview);

    // The private-chat dialog closed with `text`.
    Q_INVOKABLE void openPrivateChat(const QString &text);
    // The join dialog closed with `text`.
    Q_INVOKABLE void joinByInviteText(const QString &text);
    // The channel catalog closed with `result` (a username, or nothing).
    Q_INVOKABLE void joinChannelFromCatalog(const QVariant &result);
    // An invite token to confirm and join (the desktop's slot calls this too). While another
    // invite is being asked about it waits; of those that wait, only the newest is kept.
    Q_INVOKABLE void handleInviteToken(const QString &token);
    // The view's answer to question `question`; later answers to it are ignored.
    Q_INVOKABLE void answer(int question, bool yes);

    // Starts the first-frame work after the next frame `window` (a QQuickWindow) shows; at once
    // (on the next turn of the event loop) without a window.
    Q_INVOKABLE void watchFirstFrame(QObject *window);
    // The first frame has been shown: tells the shell the program is ready, runs the background
    // prompt and takes the invite the program was opened with. Only the first call acts.
    Q_INVOKABLE void firstFrameShown();

    // The questions asked and not yet answered; for tests.
    QList<int> openQuestions() const { return _questions.keys(); }

Q_SIGNALS:
    void busyChanged();
    void errorChanged();
    void bannerChanged();
    // A guarded action ended in this chat: the view opens it.
    void chatOpened(qint64 chatId);
    // A question for the person: "invite" (join by the invite link?), "battery" (the background
    // prompt) or "channel" (the preview, `details` as channelPreviewDetails).
    void questionAsked(int question, const QString &kind, const QVariantMap &details);
    // A short message for the snack bar (4 s).
    void snackRequested(const QString &text);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    struct Question;

    void _setBusy(bool busy);
    void _setError(const QString &text);
    void _updateBanner();

    QCoro::Task<bool> _ask(QString kind, QVariantMap details);
    QCoro::Task<void> _guard(QCoro::Task<qint64> action);
    QCoro::Task<void> _guardChannel(QString username);
    QCoro::Task<void> _handleInviteToken(QString token);
    QCoro::Task<void> _setupBackground();
    QCoro::Task<void> _takeDeepLinkInvite();

    QMetaObject::Connection _frameWatch;
    bool _busy = false;
    QString _error;
    QString _bannerText;
    QString _bannerIcon;
    bool _started = false;
    int _lastQuestion = 0;
    QHash<int, std::shared_ptr<Question>> _questions;
    LinkQueue _invites{[this](const QString &token) { return _handleInviteToken(token); }};
};

} // namespace tavo
