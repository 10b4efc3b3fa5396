#pragma once

// The channel settings screen's controller: one channel shown to one of its members, run by its
// owner and administrators. The reload fetches the members, and for an administrator or a member
// with the statistics bit the seven lists after them, one after the other, each field written as
// its answer arrives and a refused list left as it was. Every reload carries a generation and only
// the latest started writes, so an older answer that arrives late never overwrites a newer one;
// a reload keeps sending its requests after the screen has gone, and writes nothing.
//
// Actions run under `_guard`: the busy flag on and the error line cleared at the start, the
// friendly text of a failure on the error line, the reload inside the action. The error line
// stays until the next guarded action; reloads and the post sections' own actions leave it.
// After a successful delete or unsubscribe the view goes back to the home shell (`closed`).
//
// The screen does not follow the session, except for the ownership offer card at its top: an
// offer addressed to the user shows, and goes, without a reload.
//
// Every peer's text it gives the view (title, address, description, welcome message, names, ban
// reasons, the log, posts) is cut to what its place shows (shownText); the statistics copied to
// the clipboard keep the whole title.

#include "screens/session_bound.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tavo {

class AddMembersSheetController;
class GroupMemberListModel;

class ChannelSettingsScreenController : public SessionBoundController, public QQmlParserStatus {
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
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
    // The ownership offer addressed to the user, when there is one.
    Q_PROPERTY(bool offerShown READ offerShown NOTIFY offerChanged)
    Q_PROPERTY(QString offerTitle READ offerTitle NOTIFY offerChanged)
    Q_PROPERTY(QString offerText READ offerText NOTIFY offerChanged)
    // The profile card.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY changed)
    Q_PROPERTY(QString discussionSubtitle READ discussionSubtitle NOTIFY changed)
    Q_PROPERTY(bool discussionLinked READ discussionLinked NOTIFY changed)
    Q_PROPERTY(QString welcomeSubtitle READ welcomeSubtitle NOTIFY changed)
    // Subscribers, bans and the moderation log.
    Q_PROPERTY(QString membersHeading READ membersHeading NOTIFY changed)
    // Each ban: accountId, letter, title, subtitle.
    Q_PROPERTY(QVariantList bans READ bans NOTIFY changed)
    // Each entry: report, title, subtitle; the first 20.
    Q_PROPERTY(QVariantList logEntries READ logEntries NOTIFY changed)
    // Invite links and join requests.
    Q_PROPERTY(bool invitesShown READ invitesShown NOTIFY changed)
    // Each link: token, link, usage, revoked.
    Q_PROPERTY(QVariantList invites READ invites NOTIFY changed)
    // Each request: accountId, name, title, subtitle.
    Q_PROPERTY(QVariantList requests READ requests NOTIFY changed)
    // Statistics: the nine counters (value, label) and the daily rows (day, joined, posts,
    // reactions, comments). The rows notify only when they differ, so that the chart's bindings
    // stay still through the screen's other loads.
    Q_PROPERTY(bool statsShown READ statsShown NOTIFY changed)
    Q_PROPERTY(QVariantList statsCounters READ statsCounters NOTIFY changed)
    Q_PROPERTY(QVariantList dailyRows READ dailyRows NOTIFY dailyRowsChanged)
    Q_PROPERTY(bool hasDailyRows READ hasDailyRows NOTIFY dailyRowsChanged)
    // Suggested and scheduled posts: id, text (whether the kind is text), title, subtitle.
    Q_PROPERTY(QVariantList suggested READ suggested NOTIFY changed)
    Q_PROPERTY(QVariantList scheduled READ scheduled NOTIFY changed)

public:
    explicit ChannelSettingsScreenController(QObject *parent = nullptr);
    ~ChannelSettingsScreenController() override;

    // The zone of the post sections' date labels.
    QTimeZone zone = QTimeZone::systemTimeZone();

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    QObject *imagePicker() const { return _imagePicker.data(); }
    void setImagePicker(QObject *picker);
    GroupMemberListModel *members() const { return _model; }

    bool loaded() const;
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    bool isAdmin() const;
    bool isOwner() const;
    bool offerShown() const;
    QString offerTitle() const;
    QString offerText() const;
    QString title() const;
    QString subtitle() const;
    QString avatarFileId() const;
    bool discussionLinked() const;
    QString discussionSubtitle() const;
    QString welcomeSubtitle() const;
    QString membersHeading() const;
    QVariantList bans() const;
    QVariantList logEntries() const;
    bool invitesShown() const;
    QVariantList invites() const;
    QVariantList requests() const;
    bool statsShown() const;
    QVariantList statsCounters() const;
    QVariantList dailyRows() const;
    bool hasDailyRows() const;
    QVariantList suggested() const;
    QVariantList scheduled() const;

    // The first load; the view calls it once it is complete (tests call it by hand).
    Q_INVOKABLE void start();
    Q_INVOKABLE void _reload();

    // Accepts or declines the offer addressed to the user, under the guard.
    Q_INVOKABLE void respondOffer(bool accept);

    // The profile editor's fields and its save.
    Q_INVOKABLE QString profileTitle() const;
    Q_INVOKABLE QString profileDescription() const;
    Q_INVOKABLE QString profileAddress() const;
    Q_INVOKABLE QString welcomeText() const;
    Q_INVOKABLE void saveProfile(const QString &title, const QString &description, const QString &address);
    Q_INVOKABLE void saveWelcome(const QString &text);
    Q_INVOKABLE void changeAvatar();
    // The discussion id as typed; only a value above 0 links.
    Q_INVOKABLE void linkDiscussion(const QString &typedId);
    Q_INVOKABLE void unlinkDiscussion();
    // After the view's confirmations; both go back to the home shell once done.
    Q_INVOKABLE void deleteChannel();
    Q_INVOKABLE void unsubscribe();

    // The member sheet's rows for this viewer: answer, label.
    Q_INVOKABLE QVariantList memberSheetRows() const;
    Q_INVOKABLE QString memberSheetTitle(qint64 accountId) const;
    // "admin", "editor", "moderator", "subscriber", "transfer" or "remove".
    Q_INVOKABLE void memberAction(qint64 accountId, const QString &answer);
    // Adding subscribers through the sheet; the reload after it runs outside the guard.
    Q_INVOKABLE void openAddSubscribers(tavo::AddMembersSheetController *sheet);
    Q_INVOKABLE void unban(qint64 accountId);

    // Invite links: created with no expiry and no limit.
    Q_INVOKABLE void createInvite();
    Q_INVOKABLE void revokeInvite(const QString &token);
    Q_INVOKABLE void copyInvite(const QString &token);
    Q_INVOKABLE void decideRequest(qint64 accountId, bool approve);

    // Puts the statistics' text on the clipboard, then the snack bar.
    Q_INVOKABLE void exportStats();

    // The post sections set the busy flag themselves and leave the error line as it is.
    // The cancel question's text for a scheduled post.
    Q_INVOKABLE QString cancelQuestion(qint64 postId) const;
    Q_INVOKABLE void cancelScheduled(qint64 postId);
    // The edit dialog's text of a suggested post.
    Q_INVOKABLE QString suggestedText(qint64 postId) const;
    // "publish", "edit" (with the edited text) or "reject".
    Q_INVOKABLE void decideSuggested(qint64 postId, const QString &answer, const QString &editedText = {});

    // The rows of the member sheet, the owner's with the transfer row.
    static QVariantList sheetRowsFor(bool viewerIsOwner);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void chatIdChanged();
    void imagePickerChanged();
    void changed();
    void dailyRowsChanged();
    void busyChanged();
    void errorChanged();
    void offerChanged();
    // A snack bar text (4 s).
    void notice(const QString &text);
    // The channel is gone for the user: back to the home shell.
    void closed();

private:
    struct State;
    using Self = QPointer<ChannelSettingsScreenController>;
    using Action = std::function<QCoro::Task<void>(Self)>;

    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;
    // On every session change: the offer card's texts only when its offer or the account moved.
    void _sessionChanged();
    void _updateOffer();

    qint64 _myId() const;
    void _guard(Action action);
    static QCoro::Task<void> _runGuarded(Self self, Action action);
    // The reload an action awaits; it never fails.
    static QCoro::Task<void> _reloadTask(Self self);
    static QCoro::Task<void> _runReload(Self self, QPointer<TavoSession> session, qint64 chatId, qint64 myId,
                                        int generation);
    static QCoro::Task<void> _pickAvatar(Self self, QPointer<QObject> picker);
    // A guarded action of one session call followed by the reload.
    void _guardThenReload(std::function<QCoro::Task<void>(TavoSession *, qint64)> call);
    void _leave(bool deleteForAll);
    // A post section's action: busy by hand, the error line only on failure, then the reload.
    void _postAction(std::function<QCoro::Task<void>(TavoSession *, qint64)> call, QString success);
    static QCoro::Task<void> _runPostAction(Self self, std::function<QCoro::Task<void>(TavoSession *, qint64)> call,
                                            QString success);
    void _setBusy(bool busy);
    void _setError(const QString &error);
    void _rebuildRows();

    qint64 _chatId = 0;
    QPointer<QObject> _imagePicker;
    GroupMemberListModel *_model;
    std::unique_ptr<State> _state;
    bool _busy = false;
    QString _error;
    bool _started = false;
    QByteArray _offerKey;
    bool _complete = false;
};

} // namespace tavo
