#pragma once

// The group settings screen's controller: one group shown to one of its members, run by its
// administrators. It loads the members (and, for an administrator, the invite links and the
// moderation log), and runs every server action through `_wrap`: dropped while busy, a snack bar
// with the friendly text on failure, then a reload.
//
// Loads carry generations: members are written only by the latest-started load of members (a
// reload or the fetch after people were added), invites and log only by the latest-started
// reload, so an older answer that arrives late never overwrites a newer one.
//
// Leaving and dissolving look 600 ms after sending whether the session still knows the chat and
// then ask the view to go back to the home shell (`leftGroup`); an answer that comes later still
// does that while the screen is shown, and no reload runs for a chat the session has forgotten.
//
// Questions go to the view as `confirmRequested` with a ticket; the view answers with
// `answerConfirm`. The screen does not follow the session, except for the ownership offer card.
//
// Every peer's text it gives the view (title, description, names, the log) is cut to what its
// place shows (shownText).

#include "screens/session_bound.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavo {

class AddMembersSheetController;
class GroupMemberListModel;

class GroupSettingsScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/groups/group_member_list_model.h")
    Q_MOC_INCLUDE("screens/groups/add_members_sheet.h")
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(QObject *imagePicker READ imagePicker WRITE setImagePicker NOTIFY imagePickerChanged)
    Q_PROPERTY(tavo::GroupMemberListModel *members READ members CONSTANT)
    // False while there is no member list: the page shows only a progress indicator.
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY changed)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY changed)
    Q_PROPERTY(QString avatarButtonText READ avatarButtonText NOTIFY changed)
    Q_PROPERTY(QString membersHeading READ membersHeading NOTIFY changed)
    Q_PROPERTY(bool hasInvites READ hasInvites NOTIFY changed)
    // Each link: token, link, status, revoked.
    Q_PROPERTY(QVariantList invites READ invites NOTIFY changed)
    Q_PROPERTY(bool hasLog READ hasLog NOTIFY changed)
    // Each entry: title, subtitle.
    Q_PROPERTY(QVariantList logEntries READ logEntries NOTIFY changed)
    // The ownership offer addressed to the user, when there is one.
    Q_PROPERTY(bool offerShown READ offerShown NOTIFY offerChanged)
    Q_PROPERTY(QString offerTitle READ offerTitle NOTIFY offerChanged)
    Q_PROPERTY(QString offerText READ offerText NOTIFY offerChanged)

public:
    explicit GroupSettingsScreenController(QObject *parent = nullptr);
    ~GroupSettingsScreenController() override;

    // Starts a delay that calls back once (tests run it by hand).
    std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)> startTimer;
    // The local clock, for the links' time left.
    std::function<QDateTime()> now;

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    QObject *imagePicker() const { return _imagePicker.data(); }
    void setImagePicker(QObject *picker);
    GroupMemberListModel *members() const { return _model; }

    bool loaded() const;
    bool busy() const { return _busy; }
    bool isAdmin() const;
    bool isOwner() const;
    QString title() const;
    QString descriptionText() const;
    QString avatarFileId() const;
    QString avatarButtonText() const;
    QString membersHeading() const;
    bool hasInvites() const;
    QVariantList invites() const;
    bool hasLog() const;
    QVariantList logEntries() const;
    bool offerShown() const;
    QString offerTitle() const;
    QString offerText() const;

    // The first load; the view calls it once it is complete (tests call it by hand).
    Q_INVOKABLE void start();
    Q_INVOKABLE void _reload();

    // The profile editor's fields (cut past what the fields keep) and its save.
    Q_INVOKABLE QString profileTitle() const;
    Q_INVOKABLE QString profileDescription() const;
    Q_INVOKABLE void saveProfile(const QString &title, const QString &description);
    Q_INVOKABLE void changeAvatar();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void dissolve();

    // The member sheet of a row: name, isAdmin.
    Q_INVOKABLE QVariantMap memberSheet(qint64 accountId) const;
    Q_INVOKABLE void promote(qint64 accountId);
    Q_INVOKABLE void demote(qint64 accountId);
    Q_INVOKABLE void removeMember(qint64 accountId);
    // The rights dialog: its title and seven rows (bit, label, description, checked).
    Q_INVOKABLE QString rightsTitle(qint64 accountId) const;
    Q_INVOKABLE QVariantList rightsRows(qint64 accountId) const;
    // Sends the OR of the ticked bits among the seven.
    Q_INVOKABLE void saveRights(qint64 accountId, const QVariantList &tickedBits);
    Q_INVOKABLE QString ownershipSheetTitle(qint64 accountId) const;
    Q_INVOKABLE void offerOwnership(qint64 accountId, bool stayAdmin);
    Q_INVOKABLE void respondOffer(bool accept);
    // Adding people through the sheet; not wrapped.
    Q_INVOKABLE void openAddMembers(tavo::AddMembersSheetController *sheet);

    // Invite links: 0 leaves an option out.
    Q_INVOKABLE void createInvite(int durationSeconds, int maxUses);
    Q_INVOKABLE void copyInvite(const QString &token);
    Q_INVOKABLE void revokeInvite(const QString &token);

    Q_INVOKABLE void answerConfirm(int ticket, bool yes);

    // The working set of the rights dialog and the mask it saves: only the seven right bits.
    static quint64 rightsWorkingSet(quint64 mask);
    static quint64 rightsMaskOf(const QList<quint64> &tickedBits);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void chatIdChanged();
    void imagePickerChanged();
    void changed();
    void busyChanged();
    void offerChanged();
    // A snack bar text (4 s).
    void notice(const QString &text);
    // A question: "Отмена" and the confirming button; the answer goes back with the ticket.
    void confirmRequested(int ticket, const QString &title, const QString &message, const QString &confirmText,
                          bool destructive);
    // The group is gone for the user: back to the home shell.
    void leftGroup();

private:
    struct State;
    using Self = QPointer<GroupSettingsScreenController>;
    using Action = std::function<QCoro::Task<void>()>;

    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    qint64 _myId() const;
    void _wrap(Action action, QString success = {}, std::function<void()> onSuccess = {});
    static QCoro::Task<void> _runWrapped(Self self, Action action, QString success, std::function<void()> onSuccess);
    static QCoro::Task<void> _runReload(Self self, QPointer<TavoSession> session, qint64 chatId, qint64 myId,
                                        int reloadGeneration, int membersGeneration);
    static QCoro::Task<void> _loadMembersOnly(Self self, QPointer<TavoSession> session, qint64 chatId,
                                              int membersGeneration);
    static QCoro::Task<void> _pickAvatar(Self self, QPointer<QObject> picker);
    void _confirm(const QString &title, const QString &message, const QString &confirmText, bool destructive,
                  std::function<void()> onYes);
    void _leaveOrDissolve(bool dissolve);
    void _checkGone();
    void _setBusy(bool busy);
    void _rebuildRows();
    // Tells the view the offer card's texts changed (and notes what they came from).
    void _updateOffer();
    // On every session change: the card's texts only when its offer or the account moved.
    void _sessionChanged();

    qint64 _chatId = 0;
    QPointer<QObject> _imagePicker;
    GroupMemberListModel *_model;
    std::unique_ptr<State> _state;
    bool _busy = false;
    bool _started = false;
    QByteArray _offerKey;
    bool _complete = false;
};

} // namespace tavo
