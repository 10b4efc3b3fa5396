#pragma once

// The conversation screen's controller: the one state object every part of the conversation
// (history, composer, formatting, bubbles, actions, reactions, chat menu) works on. The
// recording, camera and review flows keep their fields in the ComposerRecording it owns
// (`recording`); the composer's enabling rules read them through it.
//
// Besides the state it keeps the frame: the app bar's texts (title, status line, avatar), the
// connection and permission banners, the history pages, and the work after each frame the
// window shows (the chat marked open, the initial jump and following new entries, which the view
// carries out with the list's geometry).

#include "screens/session_bound.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavo {

class TavoSession;
class FormattedTextController;
class ComposerRecording;
struct MediaRef;
namespace v1 {
class Attachment;
enum CallType : int;
}
class MessageListModel;
struct ChatMemberInfo;
enum class SessionState;

class ChatScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_MOC_INCLUDE("screens/conversation/composer/format_controller.h")
    Q_MOC_INCLUDE("screens/conversation/message_list_model.h")
    Q_MOC_INCLUDE("screens/recording/composer_recording.h")
    Q_MOC_INCLUDE("session/session.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    // The screen is the page shown on top of a visible window: only then does it mark its chat open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // `_screenTitle` cut to a name's length, or "Чат" when the session does not know the chat.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // The app bar: the avatar's name ("" without a title), picture (groups and channels) and icon
    // ("bookmark", "campaign", "group" or ""), and the status line under the title ("" hides it),
    // cut to a line's length.
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY appBarChanged)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY appBarChanged)
    Q_PROPERTY(QString avatarIcon READ avatarIcon NOTIFY appBarChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY appBarChanged)
    Q_PROPERTY(QString statusHead READ statusHead NOTIFY appBarChanged)
    Q_PROPERTY(QString statusTail READ statusTail NOTIFY appBarChanged)
    // The call buttons' rule (not a channel nor a channel's discussion group; a group, or a chat
    // with a peer), whether they are shown, and whether they would start group calls.
    Q_PROPERTY(bool callButtonsAllowed READ callButtonsAllowed NOTIFY actionsChanged)
    Q_PROPERTY(bool callButtonsShown READ callButtonsShown NOTIFY actionsChanged)
    Q_PROPERTY(bool groupCalls READ groupCalls NOTIFY actionsChanged)
    // The connection banner by the session's state; both empty while online.
    Q_PROPERTY(QString connectionBannerText READ connectionBannerText NOTIFY connectionChanged)
    Q_PROPERTY(QString connectionBannerIcon READ connectionBannerIcon NOTIFY connectionChanged)
    // The permission banner's text for `missingPermission`; empty hides the banner.
    Q_PROPERTY(QString permissionBannerText READ permissionBannerText NOTIFY missingPermissionChanged)
    // The conversation's text scale from the appearance settings.
    Q_PROPERTY(double chatTextScale READ chatTextScale NOTIFY chatTextScaleChanged)
    // The first jump to the bottom of the list has been made.
    Q_PROPERTY(bool initialJumpDone READ initialJumpDone NOTIFY initialJumpDoneChanged)
    // The window the screen is shown in (a QQuickWindow): after each of its frames the chat is
    // marked open and `afterFrame` tells the view; while it is hidden or minimised the chat is
    // not held open.
    Q_PROPERTY(QObject *window READ window WRITE setWindow NOTIFY windowChanged)

    // The composer's text and formatting (owned by this state).
    Q_PROPERTY(tavo::FormattedTextController *composer READ composer CONSTANT)
    // The history: the session's entries of this chat.
    Q_PROPERTY(tavo::MessageListModel *messages READ messages CONSTANT)

    // Reply and edit: 0 means none (seqs start at 1); the preview is cut to a line's length.
    Q_PROPERTY(qint64 replyToSeq READ replyToSeq WRITE setReplyToSeq NOTIFY replyChanged)
    Q_PROPERTY(QString replyPreview READ replyPreview WRITE setReplyPreview NOTIFY replyChanged)
    Q_PROPERTY(qint64 editingSeq READ editingSeq WRITE setEditingSeq NOTIFY editingSeqChanged)
    // The inline error line; empty hides it.
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    // Plain text selected in the message list; empty when nothing is selected.
    Q_PROPERTY(QString selectedText READ selectedText WRITE setSelectedText NOTIFY selectedTextChanged)
    // The @mention token before the caret while suggestions are shown.
    Q_PROPERTY(bool mentionActive READ mentionActive NOTIFY mentionQueryChanged)
    Q_PROPERTY(QString mentionQuery READ mentionQuery NOTIFY mentionQueryChanged)
    Q_PROPERTY(QStringList customEmojiIds READ customEmojiIds WRITE setCustomEmojiIds NOTIFY customEmojiIdsChanged)
    Q_PROPERTY(bool uploading READ uploading WRITE setUploading NOTIFY uploadingChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)

    // Recording, camera and review: the flows and their fields (the composer reads these).
    Q_PROPERTY(tavo::ComposerRecording *recording READ recording CONSTANT)
    Q_PROPERTY(QString recordMode READ recordMode WRITE setRecordMode NOTIFY recordModeChanged)
    Q_PROPERTY(bool recordingSupported READ recordingSupported NOTIFY recordingSupportedChanged)
    Q_PROPERTY(QString recordingKind READ recordingKind NOTIFY recordingChanged)
    Q_PROPERTY(bool cameraReady READ cameraReady NOTIFY recordingChanged)
    Q_PROPERTY(bool reviewActive READ reviewActive NOTIFY recordingChanged)
    Q_PROPERTY(bool recordingActive READ recordingActive NOTIFY recordingChanged)
    // The permission named by the permission banner: "", "microphone", "camera" or "cameraAndMicrophone".
    Q_PROPERTY(QString missingPermission READ missingPermission WRITE setMissingPermission NOTIFY missingPermissionChanged)

    // Derived from the chat.
    Q_PROPERTY(bool readOnlyChannel READ readOnlyChannel NOTIFY chatChanged)
    Q_PROPERTY(bool isChannelComposer READ isChannelComposer NOTIFY chatChanged)

public:
    explicit ChatScreenController(QObject *parent = nullptr);
    // The chat is no longer open, unless another screen has claimed the session's open chat.
    ~ChatScreenController() override;

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool active() const { return _active; }
    void setActive(bool active);
    QString title() const { return _title; }
    QString avatarName() const { return _avatarName; }
    QString avatarFileId() const { return _avatarFileId; }
    QString avatarIcon() const { return _avatarIcon; }
    QString statusLine() const { return _status.head + _status.tail; }
    // The status line in two parts: what may give way to the bar's width (the names, an address:
    // the view elides it) and the program's own words after it, always shown whole.
    QString statusHead() const { return _status.head; }
    QString statusTail() const { return _status.tail; }
    bool callButtonsAllowed() const;
    bool callButtonsShown() const { return true; }
    bool groupCalls() const;
    // A call button: a voice or video call in this chat.
    Q_INVOKABLE void startCall(bool video);
    QString connectionBannerText() const;
    QString connectionBannerIcon() const;
    QString permissionBannerText() const { return permissionText(_missingPermission); }
    double chatTextScale() const;
    bool initialJumpDone() const { return _initialJumpDone; }
    QObject *window() const;
    void setWindow(QObject *window);

    FormattedTextController *composer() const { return _composer; }
    MessageListModel *messages() const { return _messages; }

    qint64 replyToSeq() const { return _replyToSeq.value_or(0); }
    void setReplyToSeq(qint64 seq);
    QString replyPreview() const { return _replyPreview.value_or(QString()); }
    void setReplyPreview(const QString &preview);
    // Both reply fields at once (null clears them).
    void setReply(std::optional<qint64> seq, std::optional<QString> preview);
    qint64 editingSeq() const { return _editingSeq.value_or(0); }
    void setEditingSeq(qint64 seq);
    QString error() const { return _error.value_or(QString()); }
    void setError(const QString &error);
    Q_INVOKABLE void clearError() { setError(QString()); }
    QString selectedText() const { return _selectedText.value_or(QString()); }
    void setSelectedText(const QString &text);
    bool mentionActive() const { return _mentionQuery.has_value(); }
    QString mentionQuery() const { return _mentionQuery.value_or(QString()); }
    void setMentionQuery(std::optional<QString> query);
    QStringList customEmojiIds() const { return _customEmojiIds; }
    void setCustomEmojiIds(const QStringList &ids);
    bool uploading() const;
    void setUploading(bool uploading);
    bool loadingOlder() const { return _loadingOlder; }

    QString recordMode() const { return _recordMode; }
    void setRecordMode(const QString &mode);
    bool recordingSupported() const { return _recordingSupported; }
    ComposerRecording *recording() const { return _recording; }
    QString recordingKind() const;
    bool cameraReady() const;
    bool reviewActive() const;
    bool recordingActive() const { return !recordingKind().isEmpty(); }
    // A locked or paused recording: the composer's right-hand button is the send arrow.
    bool recLocked() const;
    // A call starts or runs: the camera pill closes, a recording being prepared or running is
    // cancelled (each only when there is one); both swallow their own failures.
    QCoro::Task<void> _closeCameraReady();
    QCoro::Task<void> _cancelRecording();
    // The full-screen round-video recorder's answer ({"path", "durationMs"}, or null for none).
    Q_INVOKABLE void circleScreenClosed(const QVariant &result);
    QString missingPermission() const { return _missingPermission; }
    void setMissingPermission(const QString &permission);

    bool readOnlyChannel() const;
    bool isChannelComposer() const;

    // A link whose text shows another address than `url`: the view asks (linkQuestion) and
    // answers with answerLink; only "yes" opens it.
    void askToOpenLink(const QString &url);
    Q_INVOKABLE void answerLink(bool yes);

    // Seqs whose spoilers were revealed by a tap.
    Q_INVOKABLE bool isRevealed(qint64 seq) const { return _revealedSpoilers.contains(seq); }
    Q_INVOKABLE void reveal(qint64 seq);

    // The screen's title: "Избранное" for the favourites chat, else the session's title for it,
    // else empty (the view shows "Чат").
    static std::optional<QString> _screenTitle(const TavoSession *session, qint64 chatId);
    // Kept for callers that want a display title with the id as last resort.
    static QString titleFor(const TavoSession *session, qint64 chatId);
    // The status line under the title; `members` is the list fetched when the screen opened. The
    // head holds what peers name (typing names, each as names are shown, then cut to a line as a
    // whole; a channel's address), the tail the program's words after them (" печатает…",
    // " · N подписчиков"), never cut.
    struct StatusLine {
        QString head;
        QString tail;
        bool operator==(const StatusLine &) const = default;
    };
    static StatusLine statusPartsFor(TavoSession *session, qint64 chatId, const QList<ChatMemberInfo> *members);
    static QString statusLineFor(TavoSession *session, qint64 chatId, const QList<ChatMemberInfo> *members);
    // The connection banner's text and icon for a session state (both empty while online).
    static std::pair<QString, QString> connectionBannerFor(SessionState state, bool backlogUnreadable = false);
    // The permission banner's text for "microphone", "camera" or "cameraAndMicrophone".
    static QString permissionText(const QString &permission);

    // The `before` seq of the initial history request for the seqs of the loaded entries and the
    // chat record's last seq; none when nothing is to be loaded.
    static std::optional<qint64> initialHistoryBefore(bool channel, const QList<qint64> &seqs, qint64 lastSeq);
    // The `before` seq of an older page: the smallest loaded seq when it is above 1.
    static std::optional<qint64> olderPageBefore(const QList<qint64> &seqs);
    // History: the initial page (once, from the initial setup) and older pages, one at a time.
    QCoro::Task<void> _loadInitialHistory();
    QCoro::Task<void> _loadOlderPage();
    // A scroll ended at the top of the list.
    Q_INVOKABLE void loadOlderPage();
    // After a frame that showed the entries: with a scroll position (`hasPosition`) and the
    // extent below the viewport, whether the list jumps to its end and settles there (a new last
    // entry that is the user's own, or one arriving within 240 px of the bottom).
    Q_INVOKABLE bool _followNewEntry(bool hasPosition, double extentBelow);
    // After a frame: whether this is the initial jump to the end (once, when there are entries
    // and the list has a position).
    Q_INVOKABLE bool takeInitialJump(bool hasPosition);
    // The permission banner's buttons.
    Q_INVOKABLE void openAppSettings();
    Q_INVOKABLE void hidePermissionBanner() { setMissingPermission(QString()); }
    // The work after a frame of the window (the frame hook calls it; tests may too).
    Q_INVOKABLE void frameShown();
    // Whether the screen holds its chat open now: on top, in a visible window that is not
    // minimised.
    bool holdsChatOpen() const;
    // The member list fetched when the screen opened (null until then).
    const QList<ChatMemberInfo> *members() const { return _members.get(); }

    // After the next frame, jumps the list to its end (the view listens to scrollDownRequested).
    Q_INVOKABLE void _scrollDown() { Q_EMIT scrollDownRequested(); }

    // ---- The media bodies' download memory (chat_screen_media.cpp) ---------------------------
    // One download per file id while it succeeds, however often the bodies are made again; a
    // failed one is started again by a request at least 10 s after it failed (bodies are made
    // on every change, and a failing storage should not be asked on every keystroke).
    enum class DownloadState { running, done, failed };
    struct AttachmentDownload {
        DownloadState state = DownloadState::running;
        QString path;
        qint64 failedAtMs = 0;
    };
    static constexpr qint64 kDownloadRetryMs = 10000;
    // The download of the attachment's file: the one remembered, else a new one.
    AttachmentDownload _attachmentFuture(const v1::Attachment &attachment);
    // Pictures whose downloaded file did not decode.
    bool isBrokenImage(const QString &fileId) const { return _brokenImages.contains(fileId); }
    void markBrokenImage(const QString &fileId);
    // Forgets a broken picture and its download, so that its body downloads it again.
    Q_INVOKABLE void _retryBrokenImage(const QString &fileId);
    // The clock of the retry rule (tests put in their own).
    void setMediaClock(std::function<qint64()> nowMs) { _mediaClock = std::move(nowMs); }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    // A download of the memory changed (started, ended, failed, forgotten) or a picture broke.
    void attachmentChanged(const QString &fileId);
    void chatIdChanged();
    void activeChanged();
    void titleChanged();
    void replyChanged();
    void editingSeqChanged();
    void errorChanged();
    void selectedTextChanged();
    void mentionQueryChanged();
    void customEmojiIdsChanged();
    void uploadingChanged();
    void loadingOlderChanged();
    void recordModeChanged();
    void recordingSupportedChanged();
    void recordingChanged();
    void missingPermissionChanged();
    void chatChanged();
    void revealedChanged();
    // The view pushes the full-screen round-video recorder over `recorder` (a CircleRecorder)
    // and answers with circleScreenClosed once it is gone.
    void circleScreenRequested(QObject *recorder);
    void _circleScreenResult(const QVariant &result);
    // Asks "Открыть ссылку?" over `shown`: the link's whole address, cut after 1,000 characters.
    void linkQuestion(const QString &shown);
    // A call could not start: the text for a snack bar.
    void callStartFailed(const QString &text);
    void scrollDownRequested();
    void appBarChanged();
    void actionsChanged();
    void connectionChanged();
    void chatTextScaleChanged();
    void initialJumpDoneChanged();
    void windowChanged();
    // After a frame of the window: the view makes the initial jump, follows a new entry, runs a
    // pending settle pass or scroll down.
    void afterFrame();

protected:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    void _refresh();
    void _updateAppBar();
    void _start();
    QCoro::Task<void> _fetchMembers();
    QCoro::Task<void> _openAppSettings();
    void _onWindowFrame();
    void _onWindowShownChanged();
    // Marks the chat open when it is not yet, or when newer entries have arrived since.
    void _markOpen(bool always);
    void _releaseOpenChat();
    // A change of the application's state: with another window focused it is inactive, which
    // pauses nothing (leaving the foreground is the window hidden or minimised).
    void _onLifecycleChanged(Qt::ApplicationState state);
    // The window was hidden or minimised: the camera pill closes, a held recording is cancelled
    // and a locked one paused.
    void _onLeftForeground();
    bool _windowHidden() const;
    // What the recording flows need of this screen.
    void _makeRecording();
    void _askRecordingSupported();
    // The call engine's listener: a call that starts or runs (here or in any chat) closes the
    // camera pill and cancels a recording, each leaving its line.
    void _onCallStateChanged();
    void _connectCalls();
    QCoro::Task<void> _startCall(tavo::v1::CallType type);
    // The recording flows' side of a call: close the camera pill,
    // cancel the recording, and whether one is prepared or runs. The recording controls fill them.
    QCoro::Task<void> _closeCameraForCall();
    QCoro::Task<void> _cancelRecordingForCall();
    bool _recordingForCall() const;

    qint64 _chatId = 0;
    bool _active = true;
    bool _complete = false;
    QString _title;
    QString _avatarName;
    QString _avatarFileId;
    QString _avatarIcon;
    StatusLine _status;
    QPointer<QObject> _window;
    QMetaObject::Connection _frameConnection;
    QMetaObject::Connection _visibilityConnection;
    bool _frameWorkQueued = false;
    bool _started = false;
    qint64 _markedUpTo = -1;

    // The state, in the order the screen declares it.
    FormattedTextController *_composer = nullptr;
    QStringList _customEmojiIds;
    std::optional<qint64> _replyToSeq;
    std::optional<QString> _replyPreview;
    bool _initialJumpDone = false;
    QString _lastEntryKey;
    std::optional<qint64> _editingSeq;
    std::unique_ptr<QList<ChatMemberInfo>> _members;
    bool _uploading = false;
    std::optional<QString> _error;
    std::optional<QString> _selectedText;
    std::optional<QString> _mentionQuery;
    // The recording state machine, recorders, timers, the pill's, camera's and review's fields.
    ComposerRecording *_recording = nullptr;
    QString _recordMode = QStringLiteral("voice");
    bool _recordingSupported = true;
    QString _missingPermission;
    bool _recordingUploading = false;
    bool _wasHidden = false;
    bool _loadingOlder = false;
    QSet<qint64> _revealedSpoilers;
    std::optional<QString> _askedLink;

    QHash<QString, AttachmentDownload> _attachmentFutures;
    QSet<QString> _brokenImages;
    std::function<qint64()> _mediaClock;

    MessageListModel *_messages = nullptr;
};

} // namespace tavo
