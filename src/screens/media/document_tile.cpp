// The document tile: size text, preview, and opening through the desktop's application.

#include "screens/media/document_tile.h"

#include "contracts/model.pb.h"
#include "screens/conversation/message_list_model.h"
#include "screens/media/system_opener.h"
#include "media/fire.h"
#include "session/session.h"
#include "text/file_names.h"

#include <QFile>
#include <QMimeDatabase>
#include <QTimer>

#include <array>
#include <cmath>

namespace tavo {

namespace {

std::chrono::milliseconds &busyLimit()
{
    static std::chrono::milliseconds limit{10000};
    return limit;
}

// Types whose opening may run code, each with the types that derive from it.
constexpr std::array<const char *, 24> kRunnable{
    // What the desktop starts rather than shows: desktop entries, programs, libraries, scripts.
    "application/x-desktop", "application/x-executable", "application/x-pie-executable",
    "application/x-sharedlib", "application/x-shellscript", "application/x-perl", "text/x-python",
    "text/x-python3", "application/x-ruby", "application/x-appimage", "application/vnd.appimage",
    "application/x-executable-script",
    // Java: an archive runs in the Java runtime; a Web Start file has javaws fetch and run code.
    "application/x-java-archive", "application/java-archive", "application/x-java-jnlp-file",
    // Windows programs, installers and shortcuts, which Wine registers for and runs.
    "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
    "application/x-ms-shortcut",
    // Documents a web browser shows, running their scripts from file:// : HTML (and what derives
    // from it, such as bookmark files), XHTML, SVG plain and compressed, and any XML document
    // (browsers register for XML and run the XHTML scripts inside one; `file` calls every text
    // that starts with an XML declaration XML).
    "text/html", "application/xhtml+xml", "image/svg+xml", "image/svg+xml-compressed", "application/xml"};

// How much of a file's beginning the opener's content sniffing looks at.
constexpr qint64 kSniffBytes = 4096 + 32;

// Tags that make `file` (what xdg-open asks on a desktop it does not know) take a text for HTML
// or SVG anywhere in its first 4 KiB, in any letter case.
constexpr std::array<const char *, 9> kMarkupTags{"<!doctype html", "<html", "<head", "<title", "<script",
                                                  "<style",         "<table", "<a href", "<svg"};

bool isTagNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

// Whether the beginning of a text reads as a web document to a content sniffer: an XML
// declaration first (after a UTF-8 byte order mark), or one of kMarkupTags as a whole tag name.
// A beginning with a NUL byte is binary, never a web document.
bool looksLikeWebDocument(QByteArray head)
{
    if (head.contains('\0'))
        return false;
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    if (head.startsWith("<?xml"))
        return true;
    const QByteArray lower = head.toLower();
    for (const char *tag : kMarkupTags) {
        const QByteArrayView needle(tag);
        for (qsizetype at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) {
            const qsizetype after = at + needle.size();
            if (after >= lower.size() || !isTagNameChar(lower.at(after)))
                return true;
        }
    }
    return false;
}

bool isRunnableType(const QMimeType &type)
{
    for (const char *name : kRunnable) {
        const QString runnable = QString::fromLatin1(name);
        if (type.name() == runnable || type.inherits(runnable))
            return true;
    }
    return false;
}

} // namespace

DocumentTileController::DocumentTileController(QObject *parent) : QObject(parent) {}

DocumentTileController::~DocumentTileController() = default;

void DocumentTileController::setSession(QObject *session)
{
    if (_session == session)
        return;
    _session = session;
    Q_EMIT inputChanged();
    _loadPreview();
}

void DocumentTileController::setAttachment(const QVariantMap &attachment)
{
    if (_attachment == attachment)
        return;
    const bool otherFile = _attachment.value(QStringLiteral("fileId")) != attachment.value(QStringLiteral("fileId"));
    _attachment = attachment;
    if (otherFile && _previewAsked) {
        _previewAsked = false;
        _previewState = QStringLiteral("none");
        _previewSource = QUrl();
        Q_EMIT stateChanged();
    }
    Q_EMIT inputChanged();
    _loadPreview();
}

QString DocumentTileController::name() const
{
    return shownFileName(_attachment.value(QStringLiteral("name")).toString());
}

QString DocumentTileController::sizeText() const
{
    return _humanSize(_attachment.value(QStringLiteral("size")).toLongLong());
}

bool DocumentTileController::_isImage() const
{
    return _attachment.value(QStringLiteral("mime")).toString().startsWith(QLatin1String("image/"));
}

QString DocumentTileController::_humanSize(qint64 bytes)
{
    const qint64 n = qMax<qint64>(0, bytes);
    if (n < 1024)
        return QStringLiteral("%1 Б").arg(n);
    if (n <= 1048575)
        return QStringLiteral("%1 КиБ").arg(qint64(std::floor(double(n) / 1024.0 + 0.5)));
    const double tenths = std::floor(double(n) * 10.0 / 1048576.0 + 0.5);
    return QStringLiteral("%1 МиБ").arg(QString::number(tenths / 10.0, 'f', 1));
}

bool DocumentTileController::needsConfirm(const QString &path)
{
    // The desktop picks the application by the name, by the content, or by both, depending on
    // which desktop it is: each of them is asked.
    const QMimeDatabase types;
    for (const QMimeDatabase::MatchMode mode :
         {QMimeDatabase::MatchDefault, QMimeDatabase::MatchExtension, QMimeDatabase::MatchContent}) {
        if (isRunnableType(types.mimeTypeForFile(path, mode)))
            return true;
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && looksLikeWebDocument(file.read(kSniffBytes));
}

QString DocumentTileController::failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TavoStateError &e) {
        return QStringLiteral("Bad state: ") + e.text();
    } catch (const TavoError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return TavoSession::friendlyError(std::current_exception());
    }
}

void DocumentTileController::setBusyLimit(std::chrono::milliseconds limit)
{
    busyLimit() = limit;
}

void DocumentTileController::componentComplete()
{
    _complete = true;
    _loadPreview();
}

void DocumentTileController::_setState(bool busy, const QString &error)
{
    if (_busy == busy && _error == error)
        return;
    _busy = busy;
    _error = error;
    Q_EMIT stateChanged();
}

void DocumentTileController::_loadPreview()
{
    auto *session = qobject_cast<TavoSession *>(_session);
    const std::optional<v1::Attachment> attachment = attachmentFromVariant(_attachment);
    if (!_complete || _previewAsked || !session || !attachment || !_isImage())
        return;
    // Asked once per tile: the session shares a running download and forgets a failed one, so a
    // tile made anew tries again.
    _previewAsked = true;
    _previewState = QStringLiteral("loading");
    Q_EMIT stateChanged();
    media::fire([](QPointer<DocumentTileController> self, QPointer<TavoSession> session, v1::Attachment a) -> QCoro::Task<void> {
        const QString fileId = QString::fromStdString(a.file_id());
        std::optional<MediaRef> ref;
        try {
            ref = co_await session->attachmentFile(a);
        } catch (...) {
        }
        if (!self || self->_attachment.value(QStringLiteral("fileId")).toString() != fileId)
            co_return;
        self->_previewState = ref ? QStringLiteral("ready") : QStringLiteral("failed");
        self->_previewSource = ref ? QUrl::fromLocalFile(ref->path) : QUrl();
        Q_EMIT self->stateChanged();
    }(this, session, *attachment));
}

void DocumentTileController::open()
{
    media::fire(_open());
}

QCoro::Task<void> DocumentTileController::_open()
{
    auto *session = qobject_cast<TavoSession *>(_session);
    const std::optional<v1::Attachment> attachment = attachmentFromVariant(_attachment);
    if (_busy || _asking || !session || !attachment)
        co_return;
    QPointer<DocumentTileController> self(this);
    _setState(true, QString());
    MediaRef ref;
    try {
        ref = co_await session->downloadAttachment(*attachment);
    } catch (...) {
        if (self)
            _setState(false, failureText(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    if (needsConfirm(ref.path)) {
        _pendingPath = ref.path;
        _asking = true;
        _setState(false, QString());
        Q_EMIT confirmRequested(QStringLiteral("Открыть «%1» в системном приложении?").arg(name()));
        co_return;
    }
    co_await _runOpener(ref.path);
}

void DocumentTileController::answerConfirm(bool yes)
{
    if (!_asking)
        return;
    _asking = false;
    const QString path = std::exchange(_pendingPath, QString());
    if (yes)
        media::fire(_runOpener(path));
}

QCoro::Task<void> DocumentTileController::_runOpener(QString path)
{
    QPointer<DocumentTileController> self(this);
    _setState(true, QString());
    // A foreground application holds the opener until it closes: the tile is free again after
    // the limit, and a failure reported later still shows.
    const quint64 run = ++_openRuns;
    QTimer::singleShot(busyLimit(), this, [this, run] {
        if (_openRuns == run && _busy)
            _setState(false, _error);
    });
    QString failure;
    try {
        const int status = co_await systemOpener()(path);
        if (status != 0)
            failure = QStringLiteral("системное приложение: there are some errors when open ") + path;
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (_openRuns == run || !failure.isEmpty())
        _setState(_openRuns == run ? false : _busy, failure);
}

} // namespace tavo
