// The profile QR card's controller: the link, the card grabbed to PNG, saving, sharing through
// the clipboard, and the scanned profile's look-up.

#include "screens/profile/profile_qr_screen.h"

#include "screens/profile/profile_account.h"
#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"
#include "text/links.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace tavo {

namespace {

// Pixels of the PNG per logical pixel of the card.
constexpr qreal kQrRenderScale = 3.0;
// A grab that gives nothing within this counts as failed (a window that never renders).
constexpr std::chrono::milliseconds kQrGrabLimit{5000};

QString qrRenderFailed() { return QStringLiteral("Не удалось отрисовать QR-код"); }

QQuickItem *findVisibleByName(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisibleByName(child, name))
            return found;
    }
    return nullptr;
}

// Writes `bytes` as `directory`/`name`, replacing a file of that name; the full path.
QString writeQrFile(const QString &directory, const QString &name, const QByteArray &bytes)
{
    if (directory.isEmpty() || !QDir().mkpath(directory))
        throw TavoStateError(QStringLiteral("не удалось создать папку"));
    const QString path = QDir(directory).absoluteFilePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw TavoStateError(QStringLiteral("не удалось записать файл"));
    return path;
}

// The folder of the shared card: made by mkdtemp (mode 0700, an unpredictable name) in the
// temporary folder, so no other user can read the card or put something in its place. The
// clipboard names the file and other programs read it when they paste, which may be long after
// the page has closed: the folder lives until the next share replaces it or the process ends.
QString freshShareFolder()
{
    static std::unique_ptr<QTemporaryDir> folder;
    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavo-share-XXXXXX"));
    if (!folder->isValid())
        throw TavoStateError(QStringLiteral("не удалось создать папку"));
    return folder->path();
}

} // namespace

ProfileQrScreenController::ProfileQrScreenController(QObject *parent) : SessionBoundController(parent) {}

ProfileQrScreenController::~ProfileQrScreenController() = default;

void ProfileQrScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &ProfileQrScreenController::_onSessionChanged);
}

void ProfileQrScreenController::sessionReplaced()
{
    _shownUsername = hasAccount() ? QLatin1Char('@') + username() : QString();
    Q_EMIT accountChanged();
}

QQuickItem *ProfileQrScreenController::view() const
{
    return _view.data();
}

void ProfileQrScreenController::setView(QQuickItem *view)
{
    if (view == _view)
        return;
    _view = view;
    Q_EMIT viewChanged();
}

void ProfileQrScreenController::_onSessionChanged()
{
    // Signed in or not, and the username: all the page shows of the account.
    const QString now = hasAccount() ? QLatin1Char('@') + username() : QString();
    if (now == _shownUsername)
        return;
    _shownUsername = now;
    Q_EMIT accountChanged();
}

bool ProfileQrScreenController::hasAccount() const
{
    return _session && _session->me().has_value();
}

QString ProfileQrScreenController::username() const
{
    return hasAccount() ? QString::fromStdString(_session->me()->username()) : QString();
}

QString ProfileQrScreenController::link() const
{
    return hasAccount() ? profileUrl(username()) : QString();
}

QString ProfileQrScreenController::qrFileName(const QString &username)
{
    QString clean;
    for (const QChar c : username) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            continue;
        clean.append(c);
    }
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    return QStringLiteral("tavo-qr-") + clean.left(64) + QStringLiteral(".png");
}

QString ProfileQrScreenController::shareText(const QString &username)
{
    return QStringLiteral("Мой профиль в Tavo: @") + username + QLatin1Char('\n') + profileUrl(username);
}

QQuickItem *ProfileQrScreenController::_findCard() const
{
    QQuickWindow *window = _view ? _view->window() : nullptr;
    return window ? findVisibleByName(window->contentItem(), qrKey()) : nullptr;
}

QCoro::Task<std::optional<QByteArray>> ProfileQrScreenController::renderPng()
{
    QQuickItem *card = _findCard();
    if (!card || card->width() <= 0 || card->height() <= 0)
        co_return std::nullopt;
    const QSize target = (card->size() * kQrRenderScale).toSize();
    const QSharedPointer<QQuickItemGrabResult> grab = card->grabToImage(target);
    if (!grab)
        co_return std::nullopt;
    const auto ready = co_await qCoro(grab.data(), &QQuickItemGrabResult::ready, kQrGrabLimit);
    if (!ready)
        co_return std::nullopt;
    const QImage image = grab->image();
    if (image.isNull())
        co_return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image) || png.isEmpty())
        co_return std::nullopt;
    co_return png;
}

void ProfileQrScreenController::savePng()
{
    if (hasAccount())
        _runSave(this, username());
}

void ProfileQrScreenController::share()
{
    if (hasAccount())
        _runShare(this, username());
}

QCoro::Task<void> ProfileQrScreenController::_runSave(Self self, QString username)
{
    const std::optional<QByteArray> png = co_await self->renderPng();
    if (!self)
        co_return;
    if (!png) {
        Q_EMIT self->notice(qrRenderFailed());
        co_return;
    }
    try {
        const QString path = writeQrFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                         qrFileName(username), *png);
        Q_EMIT self->written(path);
        Q_EMIT self->notice(QStringLiteral("Сохранено: ") + path);
    } catch (...) {
        Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
    }
}

QCoro::Task<void> ProfileQrScreenController::_runShare(Self self, QString username)
{
    const std::optional<QByteArray> png = co_await self->renderPng();
    if (!self)
        co_return;
    if (!png) {
        Q_EMIT self->notice(qrRenderFailed());
        co_return;
    }
    try {
        const QString path = writeQrFile(freshShareFolder(), qrFileName(username), *png);
        Q_EMIT self->written(path);
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            throw TavoStateError(QStringLiteral("буфер обмена недоступен"));
        auto *mime = new QMimeData;
        mime->setText(shareText(username));
        mime->setUrls({QUrl::fromLocalFile(path)});
        mime->setData(QStringLiteral("image/png"), *png);
        clipboard->setMimeData(mime);
        Q_EMIT self->notice(QStringLiteral("Скопировано в буфер обмена"));
    } catch (...) {
        Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
    }
}

void ProfileQrScreenController::handleScanResult(const QVariant &value)
{
    const std::optional<QrScanResult> result = qrScanResultFrom(value);
    if (!result || !_session)
        return;
    // Only a profile code is used here; an invite code does nothing.
    if (const auto *profile = std::get_if<QrProfileResult>(&*result))
        _runLookup(this, _session, profile->username);
}

QCoro::Task<void> ProfileQrScreenController::_runLookup(Self self, QPointer<TavoSession> session, QString username)
{
    v1::Account account;
    try {
        account = co_await session->lookupProfile(username);
    } catch (...) {
        if (self)
            Q_EMIT self->notice(QStringLiteral("Профиль @") + username + QStringLiteral(": ")
                                + TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (self)
        Q_EMIT self->openProfile(profileAccountToMap(account));
}

} // namespace tavo
