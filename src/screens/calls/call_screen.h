#pragma once

// The call screen's controller: everything the full-screen page of a running call shows is
// decided here from the call engine (the body of the phase, the status and talk time, the video
// decisions, the participants line and the names behind the avatars' letters, the controls with
// their icons, labels, highlights and busy states, the security sheet's connection line) and every
// button becomes one engine operation. It keeps no call state of its own: it re-reads the engine
// on each of its notifications and once a second while the call is active. Every name it shows
// is cut to a name's length (shownText); the caller's, shown beside the answer buttons, also
// loses its bidirectional controls (shownCleanName).

#include "calls/call_media.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QVideoSink;

namespace tavo {

class CallService;
struct ChatMemberInfo;

class CallScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE(<QVideoSink>)
    // "idle", "outgoing", "incoming", "active" or "ended".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY changed)
    Q_PROPERTY(QString peerName READ peerName NOTIFY changed)
    // The line under the name: the status of an outgoing or active call, the end text of an
    // ended one.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // "avatar", "video" (one-to-one), "grid" (group) or "incoming".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString kindLine READ kindLine NOTIFY changed)
    // The names whose first letters the avatars show: one for the single avatar, up to five
    // for a group ("" for an account the members do not name, drawn as "?").
    Q_PROPERTY(QStringList avatarNames READ avatarNames NOTIFY changed)
    // The small circles of a group call's present people instead of the single avatar.
    Q_PROPERTY(bool groupAvatars READ groupAvatars NOTIFY changed)
    Q_PROPERTY(QString participantsLine READ participantsLine NOTIFY changed)
    Q_PROPERTY(bool shareChipShown READ shareChipShown NOTIFY changed)
    Q_PROPERTY(QString mediaError READ mediaError NOTIFY changed)
    Q_PROPERTY(bool localPreviewOn READ localPreviewOn NOTIFY changed)
    // The preview is drawn mirrored while it shows the camera; a shared screen reads as it is.
    Q_PROPERTY(bool localMirrored READ localMirrored NOTIFY changed)
    Q_PROPERTY(bool remoteVideoStale READ remoteVideoStale NOTIFY changed)
    Q_PROPERTY(QVideoSink *localSink READ localSink NOTIFY changed)
    Q_PROPERTY(QVideoSink *remoteSink READ remoteSink NOTIFY changed)
    // The group grid: one map per tile {accountId, name, stale, sink}.
    Q_PROPERTY(QVariantList gridTiles READ gridTiles NOTIFY changed)
    // The controls in their order: {key, icon, label, highlighted, busyAware}.
    Q_PROPERTY(QVariantList controls READ controls NOTIFY changed)
    // "none" (incoming, idle), "end" (ended: only the round end button) or "full".
    Q_PROPERTY(QString controlBar READ controlBar NOTIFY changed)
    Q_PROPERTY(QString endLabel READ endLabel NOTIFY changed)
    Q_PROPERTY(bool mediaBusy READ mediaBusy NOTIFY changed)
    Q_PROPERTY(QString connectionLine READ connectionLine NOTIFY changed)
    // The security sheet's first row: how the media travels (straight, or through a relay).
    Q_PROPERTY(QString pathRow READ pathRow NOTIFY changed)

public:
    explicit CallScreenController(QObject *parent = nullptr);
    ~CallScreenController() override;

    // ---- The texts, each a pure rule ----
    // The talk time: "00:07", "59:59", from an hour on "1:05:03".
    static QString talkTime(qint64 ms);
    // The pill's and banner's clock: hours always, "0:01:05".
    static QString clockTime(qint64 ms);
    // The status line of a base text (the first rule that holds).
    static QString statusOf(const QString &base, bool mediaBusy, const QString &connState, bool screenSharing);
    static QString kindLineOf(bool video, bool group);
    // The end text: the engine's error ("Звонок завершён" without one), after the device a
    // failed capture could not open.
    static QString endTextOf(const std::optional<QString> &error, std::optional<CallDevice> device);
    static QString pathRowOf(bool relayed);
    // The member's name for an account: its display name, else its username, cut to a name's
    // length; none when the members do not hold the account.
    static std::optional<QString> memberName(const QList<ChatMemberInfo> &members, qint64 accountId);
    // The participants line of the present accounts, in their order.
    static QString participantsLineOf(const QList<qint64> &present, const QList<ChatMemberInfo> &members,
                                      std::optional<qint64> me);
    // Why an invitation did not go through, by its status code.
    static QString inviteFailure(int code);
    // The snack bar's text after inviting `name`: its first status (none: `error` says why the
    // answer could not be read), or the error the invitation failed with.
    static QString inviteOutcome(const QString &name, std::optional<bool> ok, int code, const QString &error);

    QString phase() const;
    bool isGroup() const;
    QString peerName() const;
    QString statusText() const;
    QString body() const;
    QString kindLine() const;
    QStringList avatarNames() const;
    bool groupAvatars() const { return isGroup() && !present().isEmpty(); }
    QString participantsLine() const;
    bool shareChipShown() const;
    QString mediaError() const;
    bool localPreviewOn() const;
    bool localMirrored() const;
    bool remoteVideoStale() const;
    QVideoSink *localSink() const;
    QVideoSink *remoteSink() const;
    QVariantList gridTiles() const;
    QVariantList controls() const;
    QString controlBar() const;
    QString endLabel() const;
    bool mediaBusy() const;
    QString connectionLine() const;
    QString pathRow() const;
    // The accounts present (state 1 or 2), in the order of the participants map.
    QList<qint64> present() const;
    bool tickerRunning() const { return _ticker.isActive(); }

    // A back request: minimises the call (nothing in phase ended). The page always stays.
    Q_INVOKABLE bool handleBack();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    // The round end button: closes an ended call, declines an outgoing one, else hangs up.
    Q_INVOKABLE void endPressed();
    // A control of `controls` by its key.
    Q_INVOKABLE void trigger(const QString &key);
    // The answer to askScreenShare: the share starts on yes while the call still runs without one.
    Q_INVOKABLE void answerScreenShare(bool yes);
    // The invite control: the candidates come back through inviteCandidates, or a snack.
    Q_INVOKABLE void invite();
    Q_INVOKABLE void inviteAccount(qint64 accountId, const QString &name);

    QCoro::Task<void> inviteTask();
    QCoro::Task<void> inviteAccountTask(qint64 accountId, QString name);

Q_SIGNALS:
    void changed();
    // A text for the snack bar (4 s).
    void snack(const QString &text);
    // The invite sheet's rows: {accountId, name, username}.
    void inviteCandidates(const QVariantList &rows);
    // A question before the whole screen is shared; answered through answerScreenShare.
    void askScreenShare(const QString &title, const QString &text, const QString &confirmText);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;
    void _onEngineChanged();
    void _loadMembers();
    QCoro::Task<void> _loadMembersTask();
    CallService *_engine() const;
    QList<ChatMemberInfo> _knownMembers() const;
    bool _oneToOneVideo() const;
    bool _qualifiesForGrid() const;
    // The flip is the engine's camera switch, which a desktop's single camera does without.
    void _switchCamera();
    // Stops a share, or starts one (after asking, when it would show the whole screen).
    void _toggleScreenShare();

    QPointer<CallService> _calls;
    QMetaObject::Connection _callsConnection;
    QTimer _ticker;
    std::unique_ptr<QList<ChatMemberInfo>> _members;
    bool _membersLoading = false;
    std::optional<qint64> _membersChat; // the chat `_members` belong to
};

// Hands every frame of the layer's sink (`source`) on to a view's sink (`target`, a
// VideoOutput's own), so the page draws what the media layer feeds.
class CallVideoFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QVideoSink *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    using QObject::QObject;
    QVideoSink *source() const;
    QVideoSink *target() const;
    void setSource(QVideoSink *source);
    void setTarget(QVideoSink *target);

Q_SIGNALS:
    void sourceChanged();
    void targetChanged();

private:
    void _wire();

    QPointer<QVideoSink> _source, _target;
    QMetaObject::Connection _frames;
};

} // namespace tavo
