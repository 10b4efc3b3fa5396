#pragma once

// The contacts tab's controller: loading the contact list (at set-up, by pull or F5, and again by
// itself once the session is online after a failed load), the filter, and what the tab does for
// a contact (write, call, open the profile, remove, block), for a username typed into the add
// sheet and for a scanned QR code. The view binds to its state and model, shows its snack bar
// texts and opens the pages it asks for.

#include "screens/home/contact_list_model.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

class ContactsScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavo::ContactListModel *model READ model CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // True until the first load ends; the body is a progress indicator meanwhile.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A load started by a pull or F5 runs.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // The line about the last load's failure; empty when the last load went through.
    Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY loadErrorChanged)
    // The line for a filter that finds nothing; empty otherwise (and while a load error shows).
    Q_PROPERTY(QString notFoundText READ notFoundText NOTIFY notFoundTextChanged)

public:
    // The menu of a contact row: its values in order; "" stands for the divider.
    static const QStringList &menuValues();

    explicit ContactsScreenController(QObject *parent = nullptr);
    ~ContactsScreenController() override;

    // Set-up: the first load and the session listener; a later session replaces both.

    ContactListModel *model() { return &_model; }
    QString query() const { return _query; }
    void setQuery(const QString &query);
    bool loading() const { return _loading; }
    bool refreshing() const { return _refreshing > 0; }
    // The friendly text of the last load's failure; empty without one.
    QString loadError() const { return _loadError; }
    QString loadErrorText() const;
    QString notFoundText() const;

    // Loads the contacts; the screen's `_reload`. Completes once the load ended.
    QCoro::Task<void> reloadTask();
    // Stops listening to the session.
    void dispose();

    Q_INVOKABLE void reload();
    // The pull-to-refresh (also F5): a reload shown by `refreshing`.
    Q_INVOKABLE void refresh();
    // A menu entry chosen for a contact: "chat", "call", "video", "profile", "remove", "block".
    Q_INVOKABLE void action(const QString &value, qint64 accountId);
    Q_INVOKABLE void openChat(qint64 accountId);
    Q_INVOKABLE void call(qint64 accountId, bool video);
    // The add sheet's text: trimmed and one leading "@" removed; nothing left does nothing (false).
    Q_INVOKABLE bool addFromSheet(const QString &text);
    // What the QR scanner closed with (nothing, a profile result or an invite result).
    Q_INVOKABLE void handleScanResult(const QVariant &result);
    // The user agreed to join by a scanned invite.
    Q_INVOKABLE void joinInvite(const QString &token);
    // A loaded contact as the profile page takes it (empty for an unknown id).
    Q_INVOKABLE QVariantMap account(qint64 accountId) const;

    // A contact as the profile page takes it (screens/profile/profile_account.h).
    static QVariantMap accountMap(const ContactListModel::Contact &contact);

Q_SIGNALS:
    void queryChanged();
    void loadingChanged();
    void refreshingChanged();
    void loadErrorChanged();
    void notFoundTextChanged();
    // A text for the snack bar (4 s).
    void snack(const QString &text);
    // Open the conversation (the root navigator's openChat).
    void chatOpened(qint64 chatId);
    // Open the profile page of this account (the profile page's map).
    void profileRequested(const QVariantMap &account);
    // A scanned invite waits for the user's yes (then joinInvite).
    void inviteScanned(const QString &token);
    // The contact of the add sheet was added: the sheet closes.
    void contactAdded();

private:
    void sessionReplaced() override;

    void _reloadWhenOnline();
    void _followSession();
    void _setLoadError(const QString &text);
    void _setLoading(bool loading);
    void _reloadDetached(bool refresh);
    QCoro::Task<void> _openChat(qint64 accountId);
    QCoro::Task<void> _call(qint64 accountId, bool video);
    QCoro::Task<void> _remove(qint64 accountId);
    QCoro::Task<void> _block(QString username);
    QCoro::Task<void> _addFromSheet(QString username);
    QCoro::Task<void> _lookupScanned(QString username);
    QCoro::Task<void> _join(QString token);
    std::optional<ContactListModel::Contact> _contact(qint64 accountId) const;

    QMetaObject::Connection _sessionChanged;
    ContactListModel _model;
    QString _query;
    bool _loading = true;
    bool _loaded = false; // a load went through: the rows follow the session's list
    QString _loadError;
    int _refreshing = 0;
};

} // namespace tavo
