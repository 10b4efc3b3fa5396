// The channel post editor's controller: modes, the caption draft, the media and its actions,
// publishing and scheduling.

#include "screens/channels/post_editor_screen.h"

#include "contracts/model.pb.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "screens/media/attachments.h"
#include "media/fire.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "ui/file_filters.h"
#include "ui/file_picker.h"

#include <QFileInfo>
#include <QTimer>

namespace tavo {

using namespace std::chrono_literals;

namespace {

// Holds the state of one post being written and turns it into a session call: enqueue, suggest,
// edit or schedule. start() fills the caption from the edited post or the stored draft,
// setCaption() delays the draft's write, and the media methods record a picked file and what an
// edit does with the old one. publish() and scheduleChosen() set _busy and run a coroutine that
// uploads the file, makes the call and ends in finished() or _fail(). The coroutines hold the
// controller by QPointer and test it after a co_await before using it again, since the editor may
// be closed meanwhile.
const QString &emptyPostText()
{
    static const QString text = QStringLiteral("Добавьте текст или медиа");
    return text;
}

// What the file dialog offers for each button: the endings `_mimeOf` knows and a few more.
QStringList filterFor(bool video)
{
    // The lists limit what the dialog offers; the MIME type is chosen later from the picked name,
    // in _mimeOf().
    const QStringList endings = video ? QStringList{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mov"),
                                                    QStringLiteral("m4v")}
                                      : QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                                    QStringLiteral("gif"), QStringLiteral("webp")};
    return {anyCaseFilter(video ? QStringLiteral("Видео") : QStringLiteral("Изображения"), endings)};
}

} // namespace

PostEditorScreenController::PostEditorScreenController(QObject *parent) : SessionBoundController(parent)
{
    now = [] { return QDateTime::currentDateTime(); };
    startTimer = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> fire) {
        // The context object ties the timer to the controller: once it is destroyed, the callback
        // is not run.
        QTimer::singleShot(delay, context, std::move(fire));
    };
}

// Closing cancels the pending write: the change it was for is written now, as the timer would
// have written it.
PostEditorScreenController::~PostEditorScreenController()
{
    // _clearDraft() resets the flag, so closing after a successful send does not bring the sent
    // text back as a draft.
    if (_draftPending)
        _writeDraft();
}

void PostEditorScreenController::setChatId(qint64 chatId)
{
    // An unchanged value emits nothing, which keeps bindings from being evaluated again for no
    // reason. The setter loads nothing itself; start() reads the chat.
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT inputChanged();
}

void PostEditorScreenController::setEditSeq(qint64 seq)
{
    if (seq == _editSeq)
        return;
    _editSeq = seq;
    Q_EMIT inputChanged();
}

void PostEditorScreenController::setSuggest(bool suggest)
{
    if (suggest == _suggest)
        return;
    _suggest = suggest;
    Q_EMIT inputChanged();
}

void PostEditorScreenController::setFilePicker(QObject *picker)
{
    if (picker == _filePicker)
        return;
    // Held by QPointer, so it turns null when the view destroys the picker first.
    _filePicker = picker;
    Q_EMIT inputChanged();
}

void PostEditorScreenController::componentComplete()
{
    // QML calls this after the initial property values are set, so start() sees the chat id, the
    // edited seq and the mode together.
    _complete = true;
    start();
}

QString PostEditorScreenController::appBarTitle() const
{
    // Editing is tested before _suggest here, in actionText() and in _runPublish(), so with both
    // set the editor behaves as an edit throughout.
    if (editing())
        return QStringLiteral("Редактирование публикации");
    return _suggest ? QStringLiteral("Предложить публикацию") : QStringLiteral("Новая публикация");
}

QString PostEditorScreenController::actionText() const
{
    if (editing())
        return QStringLiteral("Сохранить");
    return _suggest ? QStringLiteral("Предложить") : QStringLiteral("Опубликовать");
}

// Saving an edit of a post the editor could not find would wipe its text: it stays disabled.
bool PostEditorScreenController::actionEnabled() const
{
    return !_busy && (!editing() || _postFound);
}

QString PostEditorScreenController::draftKey() const
{
    return QStringLiteral("tavo.draft.channel.") + QString::number(_chatId);
}

QString PostEditorScreenController::_mimeOf(const QString &name, bool video)
{
    // The name's ending decides, not the content, and the pressed button decides the family:
    // "clip.MOV" from the video button is video/mp4, and an image with an unlisted ending is
    // image/jpeg.
    const QString lower = name.toLower();
    if (video)
        return lower.endsWith(QLatin1String(".webm")) ? QStringLiteral("video/webm") : QStringLiteral("video/mp4");
    if (lower.endsWith(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (lower.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

// ---- Start and the caption draft ---------------------------------------------------------------

void PostEditorScreenController::start()
{
    // Returns before _started is set when the session or chat is still absent, so a later call can
    // do the work. Once it has run, further calls change nothing, which protects text typed since
    // then.
    if (_started || !_session || _chatId == 0)
        return;
    _started = true;
    if (editing()) {
        for (const ChatEntry &entry : _session->messagesOf(_chatId)) {
            if (entry.seq != _editSeq)
                continue;
            // Found even when the post is deleted or has no media. Without a match the flag stays
            // false and actionEnabled() keeps the save off.
            _postFound = true;
            _caption = entry.text;
            // A deleted post contributes its text but no attachment, so there is nothing to
            // preview or remove.
            if (!entry.deleted && entry.attachment)
                _existing = attachmentToVariant(*entry.attachment);
            break;
        }
        Q_EMIT captionChanged();
        Q_EMIT changed();
        return;
    }
    // The draft arrives a turn later; text typed before it wins.
    Self self(this);
    startTimer(0ms, this, [self] {
        // The caption is tested when the timer fires, not when it is started, because typing may
        // happen in between.
        if (!self || !self->_caption.isEmpty() || !PrefsStore::hasShared())
            return;
        std::optional<QString> draft;
        try {
            draft = PrefsStore::shared().getString(self->draftKey());
        } catch (const std::exception &) {
            // A draft that cannot be read leaves the caption empty and shows no error.
            return;
        }
        if (!draft || draft->isEmpty())
            return;
        // Assigned directly rather than through setCaption(), which would start a write of the
        // very text just read.
        self->_caption = *draft;
        Q_EMIT self->captionChanged();
    });
}

void PostEditorScreenController::setCaption(const QString &caption)
{
    // A text field that writes back the value it was given stops here, so loading a draft or a
    // post does not count as a change by the user.
    if (caption == _caption)
        return;
    _caption = caption;
    Q_EMIT captionChanged();
    _onCaptionChanged();
}

void PostEditorScreenController::_onCaptionChanged()
{
    if (editing())
        return;
    // Each change outdates the timers before it. Changes at 0, 200 and 400 ms start timers that
    // fire at 600, 800 and 1000 ms; the first two find a newer generation and the last one writes.
    const int generation = ++_draftGeneration;
    _draftPending = true;
    Self self(this);
    startTimer(draftDelay, this, [self, generation] {
        if (self && generation == self->_draftGeneration && self->_draftPending)
            self->_writeDraft();
    });
}

void PostEditorScreenController::_writeDraft()
{
    // Reset before the attempt, so a failed write is not repeated at closing; the next change
    // starts a new one.
    _draftPending = false;
    if (editing() || !PrefsStore::hasShared())
        return;
    try {
        // A caption of spaces alone removes the stored draft. Otherwise the text is stored
        // untrimmed, so a reopened editor shows it just as it was typed.
        if (_caption.trimmed().isEmpty())
            PrefsStore::shared().remove(draftKey());
        else
            PrefsStore::shared().setString(draftKey(), _caption);
    } catch (const std::exception &) {
        // A draft that cannot be stored is not worth an error line.
    }
}

void PostEditorScreenController::_clearDraft()
{
    // Outdates a timer still running from the last keystroke; without this it could store the text
    // again after the post was sent.
    ++_draftGeneration;
    _draftPending = false;
    if (!PrefsStore::hasShared())
        return;
    try {
        PrefsStore::shared().remove(draftKey());
    } catch (const std::exception &) {
    }
}

// ---- Media ---------------------------------------------------------------------------------------

QUrl PostEditorScreenController::pickedSource() const
{
    return _pickedPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(_pickedPath);
}

// _pickedVideo keeps its last value when the file is dropped, so it means something only together
// with a picked path.
bool PostEditorScreenController::pickedIsVideo() const { return hasPicked() && _pickedVideo; }

bool PostEditorScreenController::hasExisting() const { return !_existing.isEmpty(); }

QVariantMap PostEditorScreenController::existingShown() const
{
    // A picked file takes the preview's place without clearing _existing, which lets
    // removeNewMedia() bring the preview back.
    if (!editing() || hasPicked() || _mediaAction == _MediaAction::remove)
        return {};
    return _existing;
}

QString PostEditorScreenController::mediaButtonText() const
{
    return hasPicked() || hasExisting() ? QStringLiteral("Заменить медиа") : QStringLiteral("Добавить медиа");
}

bool PostEditorScreenController::removeExistingShown() const
{
    // Stays true while a replacement is picked, since the action is then replace and the old media
    // can still be removed outright.
    return editing() && hasExisting() && _mediaAction != _MediaAction::remove;
}

bool PostEditorScreenController::removalNoteShown() const
{
    // Picking a file after a removal switches the action to replace, and the note goes away.
    return editing() && _mediaAction == _MediaAction::remove && !hasPicked();
}

FilePicker *PostEditorScreenController::_picker() const
{
    return pickerOverride ? pickerOverride : asFilePicker(_filePicker);
}

void PostEditorScreenController::pickMedia(bool video)
{
    if (_busy)
        return;
    // The coroutine goes on by itself after this method returns; its result comes back through
    // _takePicked() or _fail().
    media::fire(_runPick(this, video));
}

QCoro::Task<void> PostEditorScreenController::_runPick(Self self, bool video)
{
    FilePicker *picker = self->_picker();
    // No picker, or an object that is not one, ends the request quietly.
    if (!picker)
        co_return;
    std::optional<QString> path;
    try {
        path = co_await picker->pickFile(video ? QStringLiteral("Выберите видео") : QStringLiteral("Выберите изображение"),
                                         filterFor(video));
    } catch (...) {
        // The controller may have been destroyed while the dialog was open, so it is tested on the
        // error path too.
        if (self)
            self->_fail(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    // An empty path means that no file was chosen; the earlier pick and the media action stay as
    // they were.
    if (self && path)
        self->_takePicked(*path, video);
}

void PostEditorScreenController::_takePicked(const QString &path, bool video)
{
    // Refused before it is read, as a media message of the conversation is.
    const qint64 size = QFileInfo(path).size();
    // A file of exactly the limit passes. A refused one leaves an earlier pick in place and just
    // sets the error line.
    if (size > kAttachmentLimitBytes) {
        _error = TavoSession::friendlyError(AttachmentTooLargeError(size));
        Q_EMIT changed();
        return;
    }
    _pickedPath = path;
    _pickedMime = _mimeOf(QFileInfo(path).fileName(), video);
    _pickedVideo = video;
    // Overrides an earlier removal. New posts and suggestions leave the action at none, as they
    // have no old media to act on.
    if (editing())
        _mediaAction = _MediaAction::replace;
    Q_EMIT changed();
}

void PostEditorScreenController::removeNewMedia()
{
    _pickedPath.clear();
    _pickedMime.clear();
    // With the new file dropped, the post's own media is kept again and existingShown() returns
    // it.
    if (editing() && hasExisting())
        _mediaAction = _MediaAction::none;
    Q_EMIT changed();
}

void PostEditorScreenController::removeExistingMedia()
{
    // A picked replacement is dropped as well, so saving removes the media instead of uploading a
    // new file.
    _pickedPath.clear();
    _pickedMime.clear();
    _existing.clear();
    // Recorded here and carried out when publish() saves the edit; leaving the editor before that
    // changes nothing in the post.
    _mediaAction = _MediaAction::remove;
    Q_EMIT changed();
}

// ---- Publishing and scheduling -------------------------------------------------------------------

void PostEditorScreenController::_fail(const QString &text)
{
    // Frees the buttons for another try. The caption, the picked file and the stored draft are
    // left alone, so nothing has to be entered again.
    _busy = false;
    _error = text;
    Q_EMIT changed();
}

QCoro::Task<std::optional<v1::Attachment>> PostEditorScreenController::_uploadPicked(Self self)
{
    // Lets callers ask for the upload without testing for a file; an empty result means a post
    // without media.
    if (self->_pickedPath.isEmpty())
        co_return std::nullopt;
    QPointer<TavoSession> session = self->_session;
    const QString path = self->_pickedPath;
    // The whole file is read into memory before the upload starts. An exception from here or from
    // the upload reaches the caller's catch, which shows it as the error line.
    const QByteArray bytes = AttachmentsController::readCheckedBytes(path);
    co_return co_await session->uploadMedia(self->_chatId, bytes, self->_pickedMime, QFileInfo(path).fileName());
}

void PostEditorScreenController::publish()
{
    if (_busy || !_session || !actionEnabled())
        return;
    // Set before the coroutine starts, so a second press cannot send the post twice. It is reset
    // on failure alone: after a success finished() has the view close the editor.
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    media::fire(_runPublish(this));
}

QCoro::Task<void> PostEditorScreenController::_runPublish(Self self)
{
    QPointer<TavoSession> session = self->_session;
    const qint64 chatId = self->_chatId;
    // The chat, text and kind are copied before the first co_await, so the post carries what was
    // there at the press even if the caption changes during the upload.
    const QString text = self->_caption.trimmed();
    const v1::MessageKind pickedKind = self->_pickedVideo ? v1::MESSAGE_KIND_VIDEO : v1::MESSAGE_KIND_PHOTO;
    QString failure;
    try {
        if (!self->editing()) {
            // The text is already trimmed, so a caption of spaces without a file counts as empty.
            // A file alone is enough.
            if (text.isEmpty() && !self->hasPicked()) {
                self->_fail(emptyPostText());
                co_return;
            }
            const std::optional<v1::Attachment> attachment = co_await _uploadPicked(self);
            // The upload may outlive the editor or the session. Nothing is sent then, and there is
            // no screen left to report to or no session to send with.
            if (!self || !session)
                co_return;
            // Decided by the attachment, because pickedKind says photo even when no file was
            // picked.
            const v1::MessageKind kind = attachment ? pickedKind : v1::MESSAGE_KIND_TEXT;
            if (self->_suggest) {
                co_await session->suggestPost(chatId, kind, text, attachment);
                if (!self)
                    co_return;
                // Cleared after the session has accepted the suggestion; if suggestPost() throws,
                // the draft survives for another try.
                self->_clearDraft();
                Q_EMIT self->finished(QStringLiteral("Предложение отправлено администрации канала"));
            } else {
                // Not awaited, unlike the suggestion: the message is handed to the queue, the
                // draft goes at once and the editor closes without a notice.
                session->enqueueMessage(chatId, text, kind, std::nullopt, {}, attachment);
                self->_clearDraft();
                Q_EMIT self->finished(QString());
            }
            co_return;
        }
        std::optional<v1::Attachment> attachment;
        bool remove = false;
        // Three outcomes reach editPost(): a new attachment with remove false, no attachment with
        // remove true, or neither, which is the case of an action of none.
        if (self->_mediaAction == _MediaAction::replace && self->hasPicked())
            attachment = co_await _uploadPicked(self);
        else
            remove = self->_mediaAction == _MediaAction::remove;
        if (!self || !session)
            co_return;
        co_await session->editPost(chatId, self->_editSeq, text, attachment, remove);
        if (self)
            Q_EMIT self->finished(QString());
        co_return;
    } catch (...) {
        // Made inside the handler because std::current_exception() returns the exception only
        // while it is being handled.
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (self)
        self->_fail(failure);
}

void PostEditorScreenController::schedule()
{
    if (_busy || !canSchedule())
        return;
    // Kept as the reference for the one-minute rule and as the sign that an answer from the
    // pickers is expected.
    _schedulePressed = now();
    // The pickers open an hour ahead, and the date moves along with the time: a press at 23:30
    // proposes the next day with 0 * 60 + 30 = 30 minutes.
    const QDateTime inAnHour = _schedulePressed.addSecs(3600);
    Q_EMIT pickersRequested(_schedulePressed, _schedulePressed.addDays(365), inAnHour,
                            inAnHour.time().hour() * 60 + inAnHour.time().minute());
}

void PostEditorScreenController::scheduleChosen(QDate date, int hour, int minute)
{
    // An answer without a preceding schedule() is ignored.
    if (!_schedulePressed.isValid() || _busy || !_session)
        return;
    // Taking the press out lets it serve one answer. After a refused time the user has to press
    // the button again, which measures from a new moment.
    const QDateTime pressed = std::exchange(_schedulePressed, QDateTime());
    const QDateTime at(date, QTime(hour, minute), Qt::LocalTime);
    // A minute ahead of the press, and of now: the pickers may have stayed open for long.
    const QDateTime closed = now();
    // Pressed at 12:00:30 and answered at once, 12:01 is refused and 12:02 passes. If the pickers
    // close at 12:05:10, the time must be later than 12:06:10, so 12:07 is the first whole minute
    // accepted. An impossible date such as 30 February is refused here too.
    if (!at.isValid() || at <= pressed.addSecs(60) || at <= closed.addSecs(60)) {
        _error = QStringLiteral("Выберите время в будущем (минимум через минуту)");
        Q_EMIT changed();
        return;
    }
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    media::fire(_runSchedule(this, at));
}

QCoro::Task<void> PostEditorScreenController::_runSchedule(Self self, QDateTime at)
{
    QPointer<TavoSession> session = self->_session;
    // Copied before the upload as in _runPublish(), so later typing does not alter the scheduled
    // post.
    const qint64 chatId = self->_chatId;
    const QString text = self->_caption.trimmed();
    const v1::MessageKind pickedKind = self->_pickedVideo ? v1::MESSAGE_KIND_VIDEO : v1::MESSAGE_KIND_PHOTO;
    // Tested after the time was accepted and _busy was set, so it has to leave through _fail(),
    // which resets the flag.
    if (text.isEmpty() && !self->hasPicked()) {
        self->_fail(emptyPostText());
        co_return;
    }
    QString failure;
    try {
        const std::optional<v1::Attachment> attachment = co_await _uploadPicked(self);
        if (!self || !session)
            co_return;
        co_await session->schedulePost(chatId, attachment ? pickedKind : v1::MESSAGE_KIND_TEXT, text, attachment, at);
        if (!self)
            co_return;
        // Reached once schedulePost() has succeeded; a failed upload or call skips it and keeps
        // the draft.
        self->_clearDraft();
        // The chosen moment is local time, so the notice repeats what the user picked, for example
        // "5.3.2026 09:05".
        Q_EMIT self->finished(QStringLiteral("Публикация отложена: ") + at.toString(QStringLiteral("d.M.yyyy HH:mm")));
        co_return;
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    if (self)
        self->_fail(failure);
}

} // namespace tavo
