#pragma once

// The channel post editor's controller: one post of a channel's chat, text plus at most one photo
// or video, in three modes. A new post goes into the channel at once (through the outbox) or is
// scheduled; a suggestion goes to the channel's administration; an edit changes an existing
// post's text and keeps, replaces or removes its media. New posts and suggestions share one
// caption draft per channel in the preferences ("tavo.draft.channel.<chat id>"), written 600 ms
// after the last change and at closing when a write is still pending; edits never touch it.
//
// A picked file is the user's file as it is (no re-encoding); one over the attachment limit is
// refused before it is read. Scheduling asks the view for a date and a time (`pickersRequested`)
// and takes the answer in `scheduleChosen`; a moment not more than a minute ahead of the press,
// or of the moment the pickers closed, is refused.

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tavo {

class FilePicker;

namespace v1 {
class Attachment;
}

class PostEditorScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY inputChanged)
    // The edited post's seq; 0 for a new post or a suggestion.
    Q_PROPERTY(qint64 editSeq READ editSeq WRITE setEditSeq NOTIFY inputChanged)
    Q_PROPERTY(bool suggest READ suggest WRITE setSuggest NOTIFY inputChanged)
    Q_PROPERTY(QObject *filePicker READ filePicker WRITE setFilePicker NOTIFY inputChanged)
    Q_PROPERTY(QString appBarTitle READ appBarTitle NOTIFY inputChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY inputChanged)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY inputChanged)
    // "Отложить…" is offered for new posts only.
    Q_PROPERTY(bool canSchedule READ canSchedule NOTIFY inputChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasPicked READ hasPicked NOTIFY changed)
    Q_PROPERTY(QUrl pickedSource READ pickedSource NOTIFY changed)
    Q_PROPERTY(bool pickedIsVideo READ pickedIsVideo NOTIFY changed)
    // The edited post's media while its preview is shown (no file picked, not to be removed);
    // empty otherwise (attachmentToVariant).
    Q_PROPERTY(QVariantMap existingShown READ existingShown NOTIFY changed)
    Q_PROPERTY(QString mediaButtonText READ mediaButtonText NOTIFY changed)
    Q_PROPERTY(bool removeExistingShown READ removeExistingShown NOTIFY changed)
    Q_PROPERTY(bool removalNoteShown READ removalNoteShown NOTIFY changed)
    Q_PROPERTY(int mediaAction READ mediaAction NOTIFY changed)

public:
    // What saving an edit does with the post's media, in this order.
    enum class _MediaAction { none, replace, remove };
    Q_ENUM(_MediaAction)

    static constexpr std::chrono::milliseconds draftDelay{600};

    explicit PostEditorScreenController(QObject *parent = nullptr);
    // A caption change still waiting for its draft write is written now.
    ~PostEditorScreenController() override;

    // The local clock, and a delay that calls back once while `context` lives (tests run both
    // by hand).
    std::function<QDateTime()> now;
    std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)> startTimer;
    // Used instead of `filePicker` when set (tests).
    FilePicker *pickerOverride = nullptr;

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    qint64 editSeq() const { return _editSeq; }
    void setEditSeq(qint64 seq);
    bool suggest() const { return _suggest; }
    void setSuggest(bool suggest);
    QObject *filePicker() const { return _filePicker.data(); }
    void setFilePicker(QObject *picker);

    bool editing() const { return _editSeq > 0; }
    bool canSchedule() const { return !editing() && !_suggest; }
    QString appBarTitle() const;
    QString actionText() const;
    bool actionEnabled() const;
    QString caption() const { return _caption; }
    void setCaption(const QString &caption);
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    bool hasPicked() const { return !_pickedPath.isEmpty(); }
    QUrl pickedSource() const;
    bool pickedIsVideo() const;
    QString pickedMime() const { return _pickedMime; }
    QVariantMap existingShown() const;
    bool hasExisting() const;
    QString mediaButtonText() const;
    bool removeExistingShown() const;
    bool removalNoteShown() const;
    int mediaAction() const { return int(_mediaAction); }
    // The edited post was found in the conversation when the editor opened.
    bool postFound() const { return _postFound; }
    QString draftKey() const;

    // The MIME type a picked file is sent with, by its lower-cased name.
    static QString _mimeOf(const QString &name, bool video);

    // Reads the post or the draft; the view calls it when complete (tests call it by hand).
    Q_INVOKABLE void start();
    // The image or video button: the file dialog, then `_takePicked`.
    Q_INVOKABLE void pickMedia(bool video);
    Q_INVOKABLE void removeNewMedia();
    Q_INVOKABLE void removeExistingMedia();
    Q_INVOKABLE void publish();
    // "Отложить…": remembers the press and asks the view for the pickers.
    Q_INVOKABLE void schedule();
    // The pickers' answer: the day and the time of day in local time.
    void scheduleChosen(QDate date, int hour, int minute);
    Q_INVOKABLE void scheduleChosenParts(int year, int month, int day, int hour, int minute)
    {
        scheduleChosen(QDate(year, month, day), hour, minute);
    }

    // A picked file (a local path) as the picked media, unless it is over the limit.
    void _takePicked(const QString &path, bool video);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void changed();
    void captionChanged();
    // Open the date picker (its first and last day, the marked day: local moments), then the time
    // picker at `initialMinutes` (hours × 60 + minutes); answer with scheduleChosenParts, or nothing
    // when cancelled.
    void pickersRequested(QDateTime first, QDateTime last, QDateTime initial, int initialMinutes);
    // Done: pop the editor, then show `snack` when it is not empty.
    void finished(const QString &snack);

private:
    using Self = QPointer<PostEditorScreenController>;
    struct Content;

    void _onCaptionChanged();
    void _writeDraft();
    void _clearDraft();
    void _fail(const QString &text);
    FilePicker *_picker() const;
    static QCoro::Task<void> _runPick(Self self, bool video);
    static QCoro::Task<void> _runPublish(Self self);
    static QCoro::Task<void> _runSchedule(Self self, QDateTime at);
    // Reads the picked file and uploads it; none without a picked file. Throws.
    static QCoro::Task<std::optional<v1::Attachment>> _uploadPicked(Self self);

    qint64 _chatId = 0;
    qint64 _editSeq = 0;
    bool _suggest = false;
    QPointer<QObject> _filePicker;
    bool _complete = false;
    bool _started = false;
    QString _caption;
    bool _busy = false;
    QString _error;
    QString _pickedPath;
    QString _pickedMime;
    bool _pickedVideo = false;
    QVariantMap _existing; // the edited post's attachment (attachmentToVariant), empty for none
    _MediaAction _mediaAction = _MediaAction::none;
    bool _postFound = false;
    bool _draftPending = false; // a change waits for its draft write
    int _draftGeneration = 0;   // a pending write of an older change is dropped
    QDateTime _schedulePressed; // the press of "Отложить…" while its pickers are open
};

} // namespace tavo
