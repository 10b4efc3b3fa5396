// The document tile: size text, preview, and opening through the desktop's application.

#include "screens/media/document_tile.h"

#include "contracts/model.pb.h"
#include "screens/conversation/message_list_model.h"
#include "screens/media/system_opener.h"
#include "media/fire.h"
#include "session/session.h"
#include "text/file_names.h"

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

// Types whose opening may run code: the desktop would start them rather than show them.
constexpr std::array<const char *, 16> kRunnable{
    "application/x-desktop",          "application/x-executable",     "application/x-pie-executable",
    "application/x-sharedlib",        "application/x-shellscript",    "application/x-perl",
    "text/x-python",                  "text/x-python3",               "application/x-ruby",
    "application/x-appimage",         "application/vnd.appimage",     "application/x-java-archive",
    "application/java-archive",       "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-executable-script"};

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
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    for (const char *name : kRunnable) {
        const QString runnable = QString::fromLatin1(name);
        if (type.name() == runnable || type.inherits(runnable))
            return true;
    }
    return false;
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
