#pragma once

// The attach sheet of the conversation's composer: its entries, and the one way a file from disk
// becomes a photo, video, audio or document message: picked through a `FilePicker`, checked
// against the attachment limit before it is read, uploaded encrypted, then queued with the
// composer's text (and its custom emoji) as caption. The sheet's other entries open the create
// screens of polls, task lists and locations.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavo {

class ChatScreenController;
class FilePicker;

// A picked file: no bytes when the user closed the dialog.
struct PickedFile {
    std::optional<QByteArray> bytes;
    QString name;
    QString mime;
};

class AttachmentsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    // The view's file picker (a DesktopFilePicker, or a test's fake).
    Q_PROPERTY(QObject *filePicker READ filePicker WRITE setFilePicker NOTIFY filePickerChanged)

public:
    // The sheet's file kinds, in its order.
    enum class _MediaKind { photo, video, audio, document };
    Q_ENUM(_MediaKind)

    explicit AttachmentsController(QObject *parent = nullptr);

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    QObject *filePicker() const { return _filePicker; }
    void setFilePicker(QObject *picker);

    // The sheet's entries, {key, label, icon, kind}: the four file kinds (kind 0..3), then, only
    // when the chat is not a channel's discussion group, "poll", "tasks", "location" and
    // "liveLocation" (kind -1).
    Q_INVOKABLE QVariantList _showAttachSheet() const;
    // A file entry of the sheet (the sheet closes first).
    Q_INVOKABLE void pickAndSend(int kind);

    QCoro::Task<void> _pickAndSend(_MediaKind kind);
    // The dialog and the size check.
    QCoro::Task<PickedFile> _pickFile(QStringList filter);
    QCoro::Task<PickedFile> _pickPhoto();

    // The MIME type of a file name's extension (the part after its last ".", the whole name
    // without one), compared lower-cased.
    static QString _guessMime(const QString &extension);
    // The extension of a file name as `_guessMime` reads it.
    static QString extensionOf(const QString &name);
    // The dialog filters of a kind: for photos, videos and audio every file of that type, that
    // is the table's extensions of it and the suffixes the system's MIME database files under
    // "image/", "video/" or "audio/", each matching in any letter case (`anyCaseGlob`: the
    // desktop's dialogs match letter case); all files for documents. A file of the kind that the
    // table does not know still goes out as that kind, typed "application/octet-stream".
    static QStringList filterFor(_MediaKind kind);
    // The patterns of `filterFor`, "*" for documents.
    static QStringList patternsOf(_MediaKind kind);
    // Reads a picked file: its size is checked first (AttachmentTooLargeError below 1 byte or
    // above the limit), then at most the limit + 1 bytes are read and checked again, so a file
    // that grew or shrank in between is refused as well.
    static PickedFile readPickedFile(const QString &path);
    // The read half: at most the limit + 1 bytes; AttachmentTooLargeError when that came out
    // empty or over the limit.
    static QByteArray readCheckedBytes(const QString &path);

    // A picker every controller uses in place of its view's (tests hand in a fake); null
    // restores the views' own.
    static void setPickerOverride(FilePicker *picker);

Q_SIGNALS:
    void screenChanged();
    void filePickerChanged();

private:
    QPointer<ChatScreenController> _screen;
    QPointer<QObject> _filePicker;
};

} // namespace tavo
