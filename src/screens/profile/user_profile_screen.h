#pragma once

// The controller of another user's profile page: the account shown, the contact flag this page
// keeps, the block state read from the session whenever the view asks, and the page's actions
// (write, call, add or remove the contact, block or unblock). Results that arrive after the
// page was closed change nothing; the view shows the texts of `notice` in a snack bar.
//
// The account reaches QML as a plain map (what `lookupProfile` and the contact list give,
// converted by `profileAccountToMap` in screens/profile/profile_account.h):
//
//     { id: <account id, number>, username: "ann", displayName: "Ann",
//       bio: "", avatarFileId: "" }
//
// Missing keys read as 0 or the empty text. Whoever opens the page passes that map as
// `account`, with the session, the theme and the navigator:
//
//     nav.push(profilePage, { theme: theme, nav: nav, session: session, account: map,
//                             contactRemovedAction: reload })
//
// `contactRemovedAction` is optional: a function without arguments, run once after the user
// removed this contact here (also when the page was closed while the removal ran).

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

class TavoSession;

namespace v1 {
class Account;
}

class UserProfileScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap account READ account WRITE setAccount NOTIFY accountChanged)
    // The display name, or "(имя не задано)" when it is empty; the avatar takes the same text.
    Q_PROPERTY(QString name READ name NOTIFY accountChanged)
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    Q_PROPERTY(QString bio READ bio NOTIFY accountChanged)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY accountChanged)
    // Taken from the session's contact list when the page starts, then kept by this page's own
    // toggles (false when the session has not loaded the list).
    Q_PROPERTY(bool isContact READ isContact NOTIFY isContactChanged)
    // Read from the session at every read; announced after this page's block toggles.
    Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)
    Q_PROPERTY(QJSValue contactRemovedAction READ contactRemovedAction WRITE setContactRemovedAction NOTIFY
                   contactRemovedActionChanged)

public:
    explicit UserProfileScreenController(QObject *parent = nullptr);
    ~UserProfileScreenController() override;

    QVariantMap account() const;
    void setAccount(const QVariantMap &account);
    void setAccount(const v1::Account &account);
    qint64 accountId() const;
    QString name() const;
    QString username() const;
    QString bio() const;
    QString avatarFileId() const;

    bool isContact() const { return _isContact; }
    bool blocked() const;
    QJSValue contactRemovedAction() const { return _contactRemovedAction; }
    void setContactRemovedAction(const QJSValue &action);

    // Finds or makes the private chat with the user, then asks the view to open it (`chatReady`).
    Q_INVOKABLE void openChat();
    // Finds or makes the private chat, then starts an audio or a video call in it.
    Q_INVOKABLE void call(bool video);
    // Removes the contact, or adds the user as one; no confirmation.
    Q_INVOKABLE void toggleContact();
    // Unblocks at once; blocking first asks the view (`askBlock`), which answers `answerBlock`.
    Q_INVOKABLE void toggleBlock();
    Q_INVOKABLE void answerBlock(bool yes);

Q_SIGNALS:
    void accountChanged();
    void isContactChanged();
    void blockedChanged();
    void contactRemovedActionChanged();
    // The private chat is ready: the view opens it on the root navigator.
    void chatReady(qint64 chatId);
    // A snack bar text: an outcome or the friendly text of a failure.
    void notice(const QString &text);
    // The question before blocking; the view shows it and calls `answerBlock`.
    void askBlock(const QString &title, const QString &text, const QString &confirmText);
    // The user removed this contact here.
    void contactRemoved();

private:
    void sessionReplaced() override;

    using Self = QPointer<UserProfileScreenController>;
    using Session = QPointer<TavoSession>;
    static QCoro::Task<void> _runOpenChat(Self self, Session session, QString username);
    static QCoro::Task<void> _runCall(Self self, Session session, QString username, bool video);
    static QCoro::Task<void> _runRemoveContact(Self self, Session session, qint64 accountId, QJSValue action);
    static QCoro::Task<void> _runAddContact(Self self, Session session, QString username);
    static QCoro::Task<void> _runBlock(Self self, Session session, QString username, bool block);

    // Before any toggle of this page, the contact flag follows the session and the account.
    void _readContactFlag();
    void _setContact(bool on);
    void _announceBlocked();

    std::unique_ptr<v1::Account> _account;
    bool _isContact = false;
    bool _contactToggled = false;
    QJSValue _contactRemovedAction;
};

} // namespace tavo
