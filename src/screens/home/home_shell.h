#pragma once

// The home shell's controller: the two badges of the bottom bar (missed calls, unread messages),
// the calls tab's refresh, and the two links the native shell hands over while the shell exists:
// a profile link, which opens another user's profile, and a QR sign-in link of a web client,
// which this device confirms after asking. The view binds the badges and answers the requests
// (push the profile page, ask in a dialog, show a snack bar). Links of each kind are taken one at
// a time (native/link_queue.h): a profile link's handling lasts until its page has closed, a QR
// sign-in's until its question is answered and the answer sent.

#include "native/link_queue.h"
#include "screens/session_bound.h"

#include <QObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <utility>

namespace tavo {

class TavoSession;

// One answer the view gives later to a question the controller asked.
class ShellAnswer : public QObject {
    Q_OBJECT

public:
    // Gives the answer; only the first counts (its waiter resumes once, from the event loop).
    void give(bool yes)
    {
        if (std::exchange(_answered, true))
            return;
        Q_EMIT given(yes);
    }

Q_SIGNALS:
    void given(bool yes);

private:
    bool _answered = false;
};

class HomeShellController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Missed calls since they were last seen: the calls tab's badge, the exact number.
    Q_PROPERTY(int missedCalls READ missedCalls NOTIFY badgesChanged)
    // Unread messages over the visible chats, and the chats tab's badge text for it.
    Q_PROPERTY(int totalUnread READ totalUnread NOTIFY badgesChanged)
    Q_PROPERTY(QString unreadText READ unreadText NOTIFY badgesChanged)

public:
    explicit HomeShellController(QObject *parent = nullptr);
    ~HomeShellController() override;

    int missedCalls() const { return _missedCalls; }
    int totalUnread() const { return _totalUnread; }
    QString unreadText() const { return unreadBadgeText(_totalUnread); }

    // "" at 0, the number up to 99, "99+" from 100.
    static QString unreadBadgeText(int count);
    // The waiting device's model and OS version, each as a name from outside is shown
    // (shownCleanName: no bidirectional controls, no line breaks, a name line at most) and only
    // when that is not empty, joined by " • ".
    static QString qrDeviceLine(const QString &model, const QString &osVersion);
    // The question of the QR sign-in dialog for that device line ("веб-клиент" when empty).
    static QString qrQuestion(const QString &deviceLine);
    // The program's warning under that question, shown apart from it where no device line can
    // push it away.
    static QString qrWarning();

    // The set-up: the call history refreshes (not awaited), and the profile and QR sign-in links
    // come here while this shell exists. Runs once; the view's creation runs it.
    void start();
    // Once the shell's first frame is drawn: a pending profile link, then a pending QR sign-in
    // link. Runs once.
    Q_INVOKABLE void afterFirstFrame();
    // Makes `afterFirstFrame` run after the next frame of this window (a QQuickWindow).
    Q_INVOKABLE void watchFirstFrame(QObject *window);
    // The calls tab was selected (also again): the missed calls count as seen, the history
    // refreshes.
    Q_INVOKABLE void selectCalls();
    // The view's answer to the last `qrConfirmRequested`.
    Q_INVOKABLE void answerQrLogin(bool yes);
    // The page the view pushed for the last `profileRequested`; none when it pushed none. The
    // profile link's handling ends when that page is gone.
    Q_INVOKABLE void profileShown(QObject *page);

    QCoro::Task<void> _openProfileByUsername(QString username);
    QCoro::Task<void> _confirmQrLogin(QString token);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void badgesChanged();
    // Push the other user's profile page with this account (screens/profile/profile_account.h),
    // then name it with profileShown.
    void profileRequested(QVariantMap account);
    // Ask: title, text, the warning under it, the confirming button; answer with answerQrLogin.
    void qrConfirmRequested(QString title, QString text, QString warning, QString confirmText);
    // A snack bar of 4 s.
    void snackRequested(QString text);

private Q_SLOTS:
    void _onFrameSwapped();

private:
    void connectSession(TavoSession *session) override;

    void _readBadges();
    // The unread counts of the session's visible chats: all of them read again, or those of the
    // chats a change touched.
    void _countAllUnread();
    void _chatsTouched(const QSet<qint64> &chatIds, bool everyChat);
    QCoro::Task<void> _refreshCallHistory();
    QCoro::Task<void> _takePendingLinks();

    // False once this shell is gone: every continuation checks it after each await.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    int _missedCalls = 0;
    int _totalUnread = 0;
    QHash<qint64, int> _unreadByChat; // the visible chats with unread messages
    int _unreadSum = 0;               // their sum
    bool _started = false;
    bool _framed = false;
    QPointer<QObject> _window;
    // The question waiting for the view's answer, if any.
    QPointer<ShellAnswer> _qrAnswer;
    // The profile page the view named for the last request; the wait for it to close.
    QPointer<QObject> _profilePage;
    QPointer<ShellAnswer> _profileClosed;
    // The links the desktop hands over, one at a time per kind.
    LinkQueue _profileLinks{[this](const QString &username) { return _openProfileByUsername(username); }};
    LinkQueue _loginLinks{[this](const QString &token) { return _confirmQrLogin(token); }};
};

} // namespace tavo
