// The attach sheet and the path of a picked file to its queued message.

#include "screens/media/attachments.h"

#include "contracts/chat.pb.h"
#include "media/recording_errors.h"
#include "contracts/model.pb.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/composer_controller.h"
#include "screens/conversation/composer/format_controller.h"
#include "media/fire.h"
#include "session/session.h"
#include "store/model.h"
#include "ui/file_filters.h"
#include "ui/file_picker.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QVariantMap>

#include <array>

namespace tavo {

namespace {

// Read in both directions: _guessMime goes from extension to type, patternsOf from a type's prefix
// to its extensions.
struct MimeRow {
    const char *extension;
    const char *mime;
};

// The MIME types the sheet knows, by lower-case extension.
constexpr std::array<MimeRow, 12> kMimeTable{{
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
}};

// One file entry of the sheet: key, label and icon are for display, mimePrefix selects the
// dialog's patterns, and messageKind marks the message that is queued.
struct KindRow {
    AttachmentsController::_MediaKind kind;
    const char *key;
    const char *label;
    const char *icon;
    const char *mimePrefix; // the table's rows of this kind; null for every file
    v1::MessageKind messageKind;
};

// rowOf indexes this table by the enum's value, so the rows must stand in the order of _MediaKind.
constexpr std::array<KindRow, 4> kKinds{{
    {AttachmentsController::_MediaKind::photo, "photo", "Фото", "image", "image/", v1::MESSAGE_KIND_PHOTO},
    {AttachmentsController::_MediaKind::video, "video", "Видео", "videocam", "video/", v1::MESSAGE_KIND_VIDEO},
    {AttachmentsController::_MediaKind::audio, "audio", "Аудио", "music_note", "audio/", v1::MESSAGE_KIND_AUDIO},
    {AttachmentsController::_MediaKind::document, "document", "Документ", "insert_drive_file", nullptr,
     v1::MESSAGE_KIND_DOCUMENT},
}};

const KindRow &rowOf(AttachmentsController::_MediaKind kind)
{
    return kKinds[size_t(kind)];
}

// The kind is what pickAndSend takes back; -1 marks an entry that picks no file. The label comes
// as a QString because it is not Latin-1, unlike the key and the icon.
QVariantMap entry(const char *key, const QString &label, const char *icon, int kind)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("label"), label},
            {QStringLiteral("icon"), QString::fromLatin1(icon)},
            {QStringLiteral("kind"), kind}};
}

// Returns a reference to the static pointer, so that the setter below can assign through it.
FilePicker *&pickerOverride()
{
    static FilePicker *picker = nullptr;
    return picker;
}

} // namespace

// Holds for every controller in the process until it is set to null. The picker is not owned here
// and must live as long as it is set.
void AttachmentsController::setPickerOverride(FilePicker *picker)
{
    pickerOverride() = picker;
}

AttachmentsController::AttachmentsController(QObject *parent) : QObject(parent) {}

// A send already under way is not affected: _pickAndSend keeps its own pointer to the screen it
// began with.
void AttachmentsController::setScreen(ChatScreenController *screen)
{
    if (_screen == screen)
        return;
    _screen = screen;
    Q_EMIT screenChanged();
}

void AttachmentsController::setFilePicker(QObject *picker)
{
    if (_filePicker == picker)
        return;
    _filePicker = picker;
    Q_EMIT filePickerChanged();
}

// Only the last dot counts: "a.tar.gz" gives "gz". A name without a dot is returned whole, and one
// that ends in a dot gives an empty string.
QString AttachmentsController::extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

// Goes by the extension alone, in any letter case, and does not look at the content.
QString AttachmentsController::_guessMime(const QString &extension)
{
    const QString lower = extension.toLower();
    for (const MimeRow &row : kMimeTable) {
        if (lower == QLatin1String(row.extension))
            return QString::fromLatin1(row.mime);
    }
    return QStringLiteral("application/octet-stream");
}

// Collects the dialog patterns of a kind from two sources, the table above and then the system's
// MIME database, without repeats. Documents return before either is read.
QStringList AttachmentsController::patternsOf(_MediaKind kind)
{
    const KindRow &row = rowOf(kind);
    if (!row.mimePrefix)
        return {QStringLiteral("*")};
    // Made once per kind: the MIME database is read on its first use.
    static std::array<QStringList, kKinds.size()> made;
    // Filled in place through this reference. The table has at least one row for each kind with a
    // prefix, so a list that is not empty is a finished one. Nothing locks it, so calls belong on
    // one thread.
    QStringList &patterns = made[size_t(kind)];
    if (!patterns.isEmpty())
        return patterns;
    const QLatin1String prefix(row.mimePrefix);
    QSet<QString> seen;
    const auto add = [&](const QString &pattern) {
        // A dialog filter separates its patterns by blanks; only "*.<suffix>" forms are kept, each
        // matching in any letter case.
        if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3 || pattern.contains(QLatin1Char(' ')))
            return;
        // Lower case first, so that "*.PNG" and "*.png" end in the same form and are listed once.
        const QString form = anyCaseGlob(pattern.toLower());
        if (!seen.contains(form)) {
            seen.insert(form);
            patterns << form;
        }
    };
    // The table comes first, so its extensions lead the list and are offered even if the system's
    // database lacks them.
    for (const MimeRow &mime : kMimeTable) {
        if (QLatin1String(mime.mime).startsWith(prefix))
            add(QStringLiteral("*.") + QString::fromLatin1(mime.extension));
    }
    QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    // Sorted by name, so that the patterns do not depend on the order in which the database lists
    // its types.
    std::sort(types.begin(), types.end(), [](const QMimeType &a, const QMimeType &b) { return a.name() < b.name(); });
    for (const QMimeType &type : types) {
        if (!type.name().startsWith(prefix))
            continue;
        for (const QString &glob : type.globPatterns())
            add(glob);
    }
    return patterns;
}

// One filter in the form "label (patterns)"; for documents it is "Документ (*)".
QStringList AttachmentsController::filterFor(_MediaKind kind)
{
    return {QStringLiteral("%1 (%2)").arg(QString::fromUtf8(rowOf(kind).label), patternsOf(kind).join(QLatin1Char(' ')))};
}

QByteArray AttachmentsController::readCheckedBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TavoError(QStringLiteral("файл не читается"));
    // One byte past the limit tells a file that grew since its size was read.
    QByteArray bytes = file.read(kAttachmentLimitBytes + 1);
    if (bytes.isEmpty())
        throw AttachmentTooLargeError::emptyFile();
    // The file may have shrunk again since the read; taking the larger number keeps the reported
    // size above the limit.
    if (bytes.size() > kAttachmentLimitBytes)
        throw AttachmentTooLargeError(qMax(file.size(), qint64(bytes.size())));
    return bytes;
}

// Checks the size before reading, so that a huge file is refused without loading it;
// readCheckedBytes then checks again what was really read. A path that does not exist has size 0
// and is refused as empty.
PickedFile AttachmentsController::readPickedFile(const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    if (size < 1)
        throw AttachmentTooLargeError::emptyFile();
    if (size > kAttachmentLimitBytes)
        throw AttachmentTooLargeError(size);
    QByteArray bytes = readCheckedBytes(path);
    const QString name = QFileInfo(path).fileName();
    return PickedFile{std::move(bytes), name, _guessMime(extensionOf(name))};
}

// The filter is taken by value because the coroutine outlives the call's temporaries while the
// dialog is open. Errors are thrown to whoever awaits the task.
QCoro::Task<PickedFile> AttachmentsController::_pickFile(QStringList filter)
{
    FilePicker *picker = pickerOverride() ? pickerOverride() : asFilePicker(_filePicker);
    if (!picker)
        throw PlatformUnsupportedError();
    const std::optional<QString> path = co_await picker->pickFile(QStringLiteral("Выберите файл"), filter);
    // No path means that the user chose nothing: the result has no bytes, which callers can tell
    // from an empty file, since that one throws.
    if (!path)
        co_return PickedFile{std::nullopt, QString(), QString()};
    co_return readPickedFile(*path);
}

QCoro::Task<PickedFile> AttachmentsController::_pickPhoto()
{
    co_return co_await _pickFile(filterFor(_MediaKind::photo));
}

QVariantList AttachmentsController::_showAttachSheet() const
{
    QVariantList entries;
    for (const KindRow &row : kKinds)
        entries << entry(row.key, QString::fromUtf8(row.label), row.icon, int(row.kind));
    TavoSession *session = _screen ? _screen->session() : nullptr;
    // Without a screen or a session the chat counts as no discussion, and the four entries below
    // are shown.
    const bool discussion = session && session->isDiscussionOfChannel(_screen->chatId());
    if (!discussion) {
        entries << entry("poll", QStringLiteral("Опрос"), "poll", -1)
                << entry("tasks", QStringLiteral("Список задач"), "playlist_add_check", -1)
                << entry("location", QStringLiteral("Моя геопозиция"), "place", -1)
                << entry("liveLocation", QStringLiteral("Транслировать геопозицию"), "share_location", -1);
    }
    return entries;
}

void AttachmentsController::pickAndSend(int kind)
{
    // Guards the table lookup in rowOf: with four rows, 0 to 3 pass, and the sheet's -1 entries do
    // nothing here.
    if (kind < 0 || kind >= int(kKinds.size()))
        return;
    media::fire(_pickAndSend(_MediaKind(kind)));
}

// Takes the caption before the dialog opens, then picks, uploads and queues the message. Success,
// a closed dialog and a failure all meet at the end, where the uploading flag is cleared.
QCoro::Task<void> AttachmentsController::_pickAndSend(_MediaKind kind)
{
    // The screen or the session may be destroyed while the coroutine waits; the guarded pointers
    // then turn null, so they are tested again after each wait before use.
    QPointer<ChatScreenController> screen(_screen);
    if (!screen || !screen->session() || !screen->composer())
        co_return;
    QPointer<TavoSession> session(screen->session());
    // Read once, so that the upload and the message go to the same chat even if the screen's chat
    // changes meanwhile.
    const qint64 chatId = screen->chatId();
    screen->setUploading(true);
    screen->setError(QString());

    // The caption: the composer's text trimmed, with its custom emoji placed on the trimmed text
    // (the covered ones of an edit and the free ones paired with their ids); other formatting
    // and mentions stay out.
    FormattedTextController *composer = screen->composer();
    const QString raw = composer->text();
    const QString caption = raw.trimmed();
    // The blanks that trimming took off the front, needed to shift the entities: for "  hi "
    // leading is 2 and the caption's length is 2.
    int leading = 0;
    while (leading < raw.size() && raw[leading].isSpace())
        ++leading;
    QList<v1::Entity> emoji;
    for (const v1::Entity &e : ComposerController::trimmedEntities(composer->entities(), leading, int(caption.size()))) {
        if (e.type() == "custom_emoji")
            emoji.append(e);
    }
    emoji.append(ComposerController::freeEmojiEntities(caption, emoji, screen->customEmojiIds()));
    // The two groups were appended one after the other; sorting merges them into text order.
    std::sort(emoji.begin(), emoji.end(), [](const v1::Entity &a, const v1::Entity &b) { return a.offset() < b.offset(); });

    QString failure;
    try {
        // GCC 12 miscompiles co_await inside a conditional expression: one statement each.
        PickedFile file;
        if (kind == _MediaKind::photo)
            file = co_await _pickPhoto();
        else
            file = co_await _pickFile(filterFor(kind));
        // A dialog closed without a choice has no bytes: nothing is sent and no error is shown.
        if (file.bytes && screen && session) {
            const v1::Attachment attachment = co_await session->uploadMedia(chatId, *file.bytes, file.mime, file.name);
            if (screen && session) {
                session->enqueueMessage(chatId, caption, rowOf(kind).messageKind, std::nullopt, emoji, attachment);
                // Text typed while the file went up is the user's next message: it stays.
                FormattedTextController *c = screen->composer();
                // Compared with the untrimmed text, since the caption would differ from an
                // unchanged draft that has blanks around it.
                if (c && c->text() == raw) {
                    c->clear();
                    // The ids and the mention query belong to the text just cleared and must go
                    // with it.
                    screen->setCustomEmojiIds({});
                    screen->setMentionQuery(std::nullopt);
                }
                screen->_scrollDown();
            }
        }
    } catch (const std::exception &error) {
        failure = TavoSession::friendlyError(error);
    } catch (...) {
        failure = TavoSession::friendlyError(std::current_exception());
    }
    // Without a screen there is nowhere to show the error and no flag to clear.
    if (!screen)
        co_return;
    // The error was emptied at the start, so a send without a failure leaves none on the screen.
    if (!failure.isEmpty())
        screen->setError(failure);
    screen->setUploading(false);
}

} // namespace tavo
