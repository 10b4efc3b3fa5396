#pragma once

// The conversation screen's controller: the one state object every part of the conversation
// (history, composer, formatting, bubbles, actions, reactions, chat menu) works on. Fields that
// the recording, camera and review flows read are declared here with their initial values, so
// the composer's enabling rules hold before those flows exist.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class TavoSession;
class FormattedTextController;
class MessageListModel;

class ChatScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_MOC_INCLUDE("screens/conversation/composer/format_controller.h")
    Q_MOC_INCLUDE("screens/conversation/message_list_model.h")
    Q_MOC_INCLUDE("session/session.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    // The screen is the page shown on top of a visible window: only then does it mark its chat open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

    // The composer's text and formatting (owned by this state).
    Q_PROPERTY(tavo::FormattedTextController *composer READ composer CONSTANT)
    // The history: the session's entries of this chat.
    Q_PROPERTY(tavo::MessageListModel *messages READ messages CONSTANT)

    // Reply and edit: 0 means none (seqs start at 1).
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

    // Recording, camera and review (their flows come later; the composer reads them).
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

    TavoSession *session() const;
    void setSession(TavoSession *session);
    QObject *sessionObject() const;
    void setSessionObject(QObject *session);
    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool active() const { return _active; }
    void setActive(bool active);
    QString title() const { return _title; }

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
    bool uploading() const { return _uploading; }
    void setUploading(bool uploading);
    bool loadingOlder() const { return _loadingOlder; }

    QString recordMode() const { return _recordMode; }
    void setRecordMode(const QString &mode);
    bool recordingSupported() const { return _recordingSupported; }
    QString recordingKind() const { return _recordingKind.value_or(QString()); }
    bool cameraReady() const { return _cameraReady; }
    bool reviewActive() const { return false; }
    bool recordingActive() const { return _recordingKind.has_value(); }
    QString missingPermission() const { return _missingPermission; }
    void setMissingPermission(const QString &permission);

    bool readOnlyChannel() const;
    bool isChannelComposer() const;

    // Seqs whose spoilers were revealed by a tap.
    Q_INVOKABLE bool isRevealed(qint64 seq) const { return _revealedSpoilers.contains(seq); }
    Q_INVOKABLE void reveal(qint64 seq);

    // The screen's title: "Избранное" for the favourites chat, else the session's title for it,
    // else empty (the view shows "Чат").
    static std::optional<QString> _screenTitle(const TavoSession *session, qint64 chatId);
    // Kept for callers that want a display title with the id as last resort.
    static QString titleFor(const TavoSession *session, qint64 chatId);

    // After the next frame, jumps the list to its end (the view listens to scrollDownRequested).
    Q_INVOKABLE void _scrollDown() { Q_EMIT scrollDownRequested(); }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void sessionChanged();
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
    void scrollDownRequested();

protected:
    void _refresh();

    QPointer<TavoSession> _session;
    qint64 _chatId = 0;
    bool _active = true;
    bool _complete = false;
    QString _title;

    // The state, in the order the screen declares it.
    FormattedTextController *_composer = nullptr;
    QStringList _customEmojiIds;
    std::optional<qint64> _replyToSeq;
    std::optional<QString> _replyPreview;
    bool _initialJumpDone = false;
    QString _lastEntryKey;
    std::optional<qint64> _editingSeq;
    bool _uploading = false;
    std::optional<QString> _error;
    std::optional<QString> _selectedText;
    std::optional<QString> _mentionQuery;
    std::optional<QString> _recordingKind;
    QString _recordMode = QStringLiteral("voice");
    bool _recordingSupported = true;
    int _recSeconds = 0;
    bool _cancelArmed = false;
    bool _pointerDown = false;
    bool _lockPending = false;
    bool _circleScreenOpen = false;
    double _recLevel = 0;
    QString _missingPermission;
    bool _limitReached = false;
    std::optional<QString> _reviewPath;
    qint64 _reviewDurationMs = 0;
    QString _reviewKind = QStringLiteral("circle");
    bool _cameraReady = false;
    bool _cameraPhotoMode = false;
    bool _cameraMicMuted = false;
    double _lockDrag = 0;
    bool _loadingOlder = false;
    QSet<qint64> _revealedSpoilers;

    MessageListModel *_messages = nullptr;
};

} // namespace tavo
