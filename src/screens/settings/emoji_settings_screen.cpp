/*
 * Fetches the emoji sets of one scope through the session and runs the user's actions on them.
 * Each action goes through _act, which awaits the server call and then either reloads the list or
 * hands the error to _setError, where a new text causes a reload too. _reload numbers its requests
 * and drops the answers that a newer one has overtaken. Before componentComplete, a new session or
 * scope is only stored and asks for nothing. The coroutines hold a copy of the shared _alive flag,
 * because the controller may be gone when they resume.
 */
#include "screens/settings/emoji_settings_screen.h"

#include "contracts/model.pb.h"
#include "session/session.h"
#include "store/model.h"
#include "text/shown_text.h"

#include <QFile>
#include <QFileInfo>

namespace tavo {

EmojiSettingsScreenController::EmojiSettingsScreenController(QObject *parent) : SessionBoundController(parent) {}

// Coroutines still waiting hold their own copy of this flag and read false from it when they
// resume, which keeps them from touching the destroyed members.
EmojiSettingsScreenController::~EmojiSettingsScreenController()
{
    *_alive = false;
}

void EmojiSettingsScreenController::sessionReplaced()
{
    // While QML is still assigning the initial properties, the scope may not be set yet, so a
    // request sent now could ask for the wrong list.
    if (_complete)
        _reload();
}

void EmojiSettingsScreenController::componentComplete()
{
    _complete = true;
    _reload();
}

void EmojiSettingsScreenController::setScope(const QString &scope)
{
    if (scope != QLatin1String("mine") && scope != QLatin1String("published") && scope != QLatin1String("installed"))
        return;
    // Choosing a scope clears the error line, even the same scope.
    const bool changed = scope != _scope;
    _scope = scope;
    if (changed)
        Q_EMIT scopeChanged();
    if (!_error.isEmpty()) {
        _error.clear();
        Q_EMIT errorChanged();
    }
    // This runs for an unchanged scope too, so choosing the current one again refreshes the list.
    if (_complete)
        _reload();
}

void EmojiSettingsScreenController::_setError(const QString &text)
{
    // The same text again leaves the line as it is and sends no request.
    if (text == _error)
        return;
    _error = text;
    Q_EMIT errorChanged();
    _reload();
}

QCoro::Task<void> EmojiSettingsScreenController::_reload()
{
    // The copy lives in the coroutine frame and outlasts the controller, whose own _alive member
    // is destroyed with it. It has to be read before any member after each co_await.
    const std::shared_ptr<bool> alive = _alive;
    QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    // Taken before the wait so that overlapping requests can be told apart. If request 1 is
    // pending when the scope changes, the second call makes _generation 2; answer 1 then compares
    // 1 with 2 and is dropped, whichever answer comes first.
    const quint64 generation = ++_generation;
    ++_requests;
    // Sets already on hand stay visible during a refresh; the loading state is for an empty list
    // only.
    if (_listState != QLatin1String("loading") && _sets.isEmpty()) {
        _listState = QStringLiteral("loading");
        Q_EMIT listChanged();
    }
    // A copy, so the argument stays valid if setScope replaces the member during the wait.
    const QString scope = _scope;
    try {
        const v1::EmojiSetList list = co_await session->listEmojiSets(scope);
        if (!*alive || generation != _generation)
            co_return;
        const qint64 me = session->me() ? session->me()->id() : 0;
        QVariantList sets;
        for (const v1::EmojiSet &set : list.sets()) {
            QVariantList items;
            for (const v1::EmojiItem &item : set.items())
                items.append(QVariantMap{{QStringLiteral("id"), qint64(item.id())},
                                         {QStringLiteral("fileId"), QString::fromStdString(item.file_id())},
                                         {QStringLiteral("name"), shownCleanNameUtf8(item.name())}});
            const bool own = set.owner_id() == me;
            // A published set's names are its author's: each cut to a name's length (shownText).
            const QString owner = shownCleanNameUtf8(set.owner_name());
            // The author line is left empty for the user's own sets and for an owner whose name is
            // empty after cleaning.
            sets.append(QVariantMap{{QStringLiteral("id"), qint64(set.id())},
                                    {QStringLiteral("name"), shownCleanNameUtf8(set.name())},
                                    {QStringLiteral("own"), own},
                                    {QStringLiteral("installed"), set.installed()},
                                    {QStringLiteral("published"), set.published()},
                                    {QStringLiteral("author"),
                                     !own && !owner.isEmpty() ? QStringLiteral("автор: @") + owner : QString()},
                                    {QStringLiteral("items"), items}});
        }
        _sets = sets;
        _listState = QStringLiteral("ready");
        _listError.clear();
    } catch (...) {
        // A late failure is dropped just like a late answer; otherwise it would wipe the list a
        // newer request has filled.
        if (!*alive || generation != _generation)
            co_return;
        // With the sets cleared, the next reload goes through the loading state again.
        _sets.clear();
        _listState = QStringLiteral("failed");
        _listError = TavoSession::friendlyError(std::current_exception());
    }
    Q_EMIT listChanged();
}

// The action is taken by value so that the function object stays in this frame until the call is
// done. The lambdas passed in are coroutines that read their captures after suspending, and
// captures live in the lambda object, not in its coroutine; a reference to a temporary would
// dangle at the first wait.
QCoro::Task<void> EmojiSettingsScreenController::_act(std::function<QCoro::Task<void>(TavoSession &)> action)
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    try {
        co_await action(*session);
    } catch (...) {
        if (*alive)
            _setError(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (*alive)
        _reload();
}

void EmojiSettingsScreenController::createSet(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    _act([trimmed](TavoSession &s) -> QCoro::Task<void> { co_await s.createEmojiSet(trimmed); });
}

void EmojiSettingsScreenController::addEmoji(qint64 setId, const QUrl &file, const QString &name)
{
    // A URL that is not a local file gives an empty path, and the call then ends without an error
    // text.
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || path.isEmpty())
        return;
    _act([setId, path, trimmed](TavoSession &s) -> QCoro::Task<void> {
        QFile file(path);
        // Refused before reading: a picture over the attachment limit is never loaded whole.
        const qint64 size = QFileInfo(path).size();
        if (size > kAttachmentLimitBytes)
            throw AttachmentTooLargeError(size);
        // QFileInfo reports size 0 for a missing file, which passes the limit above, so a missing
        // file is refused here.
        if (!file.open(QIODevice::ReadOnly))
            throw TavoError(QStringLiteral("Не удалось прочитать файл"));
        const QByteArray bytes = file.readAll();
        // readAll also returns an empty array when reading fails, so a read error ends here as
        // well.
        if (bytes.isEmpty())
            throw AttachmentTooLargeError::emptyFile();
        const QString fileName = QFileInfo(path).fileName();
        // The set refers to its picture by the file id this upload returns, so the upload has to
        // finish first; if it throws, nothing is added to the set.
        const v1::Attachment uploaded =
            co_await s.uploadMedia(0, bytes, mimeFor(fileName), fileName, 0, 0, 0, {}, false);
        co_await s.addEmoji(setId, QString::fromStdString(uploaded.file_id()), trimmed);
    });
}

void EmojiSettingsScreenController::deleteItem(qint64 setId, qint64 itemId)
{
    _act([setId, itemId](TavoSession &s) -> QCoro::Task<void> { co_await s.deleteEmoji(setId, itemId); });
}

void EmojiSettingsScreenController::publish(qint64 setId)
{
    // The request may outlast the controller, so the lambda holds a guarded pointer instead of
    // `this`. The notice goes out inside the action, before _act starts the reload.
    QPointer<EmojiSettingsScreenController> self = this;
    _act([setId, self](TavoSession &s) -> QCoro::Task<void> {
        const v1::EmojiSet set = co_await s.publishEmojiSet(setId);
        if (self)
            Q_EMIT self->notice(QStringLiteral("Набор опубликован. Ссылка: tavo://set/")
                                + QString::fromStdString(set.install_token()));
    });
}

void EmojiSettingsScreenController::install(qint64 setId)
{
    _act([setId](TavoSession &s) -> QCoro::Task<void> { co_await s.installEmojiSet(setId); });
}

void EmojiSettingsScreenController::uninstall(qint64 setId)
{
    _act([setId](TavoSession &s) -> QCoro::Task<void> { co_await s.uninstallEmojiSet(setId); });
}

void EmojiSettingsScreenController::installByToken(const QString &token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        return;
    // The set is found by its token here, so the id is passed as 0; install passes an id and no
    // token.
    _act([trimmed](TavoSession &s) -> QCoro::Task<void> { co_await s.installEmojiSet(0, trimmed); });
}

QString EmojiSettingsScreenController::suggestedName(const QString &fileName)
{
    // Only the last dot counts: "cat.v2.png" gives "cat.v2", and ".png" gives an empty name.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString EmojiSettingsScreenController::mimeFor(const QString &fileName)
{
    // Lower-casing makes "CAT.GIF" a GIF. The type comes from the name alone, so "cat.webp" or a
    // name without an extension is sent as JPEG.
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (lower.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

} // namespace tavo
