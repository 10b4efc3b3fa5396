// A media body's view of the conversation's download memory.

#include "screens/media/media_body.h"

#include "contracts/model.pb.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "text/file_names.h"

namespace tavo {

// Turns the screen's download record of one attachment into a state name and a source URL for the
// view. Changes of the screen or the attachment, and the screen's signal for this file id, run
// `_update()`, which does nothing before `componentComplete()`. `decodeFailed()` and `retry()` set
// no state here: they only tell the screen, which keeps the broken mark.
MediaBodyController::MediaBodyController(QObject *parent) : QObject(parent) {}

void MediaBodyController::setScreen(ChatScreenController *screen)
{
    if (_screen == screen)
        return;
    disconnect(_changed);
    disconnect(_sessionChanged);
    _screen = screen;
    if (_screen) {
        // The file id is read when the signal arrives, so a later change of attachment needs no
        // new connection.
        _changed = connect(_screen, &ChatScreenController::attachmentChanged, this, [this](const QString &id) {
            if (id == fileId())
                _update();
        });
        // A change of the session makes the bodies again: a failed download is asked again.
        if (TavoSession *session = _screen->session())
            _sessionChanged = connect(session, &TavoSession::changed, this, [this] {
                if (_state == QLatin1String("failed"))
                    _update();
            });
    }
    Q_EMIT inputChanged();
    _update();
}

void MediaBodyController::setAttachment(const QVariantMap &attachment)
{
    if (_attachment == attachment)
        return;
    _attachment = attachment;
    Q_EMIT inputChanged();
    _update();
}

QString MediaBodyController::fileId() const
{
    return _attachment.value(QStringLiteral("fileId")).toString();
}

QString MediaBodyController::name() const
{
    return shownFileName(_attachment.value(QStringLiteral("name")).toString());
}

void MediaBodyController::componentComplete()
{
    _complete = true;
    _update();
}

void MediaBodyController::_update()
{
    // QML sets properties one at a time; waiting for completion keeps a half-configured body from
    // asking for a download.
    if (!_complete)
        return;
    // Remains "idle" when attachment and screen are there but `_fetch` is off; the screen is then
    // not asked.
    QString state = QStringLiteral("idle");
    QUrl source;
    const std::optional<v1::Attachment> attachment = attachmentFromVariant(_attachment);
    if (!attachment || !_screen) {
        state = QStringLiteral("failed");
    } else if (_fetch) {
        const auto download = _screen->_attachmentFuture(*attachment);
        switch (download.state) {
        case ChatScreenController::DownloadState::running:
            state = QStringLiteral("running");
            break;
        case ChatScreenController::DownloadState::failed:
            state = QStringLiteral("failed");
            break;
        case ChatScreenController::DownloadState::done:
            // A broken picture keeps its source, since the download itself succeeded.
            state = _screen->isBrokenImage(fileId()) ? QStringLiteral("broken") : QStringLiteral("ready");
            source = QUrl::fromLocalFile(download.path);
            break;
        }
    }
    // The source counts too: another attachment can go from "ready" to "ready" with a different
    // path.
    if (state == _state && source == _source)
        return;
    _state = state;
    _source = source;
    Q_EMIT stateChanged();
}

void MediaBodyController::decodeFailed()
{
    if (_screen)
        _screen->markBrokenImage(fileId());
}

void MediaBodyController::retry()
{
    if (_screen)
        _screen->_retryBrokenImage(fileId());
}

} // namespace tavo
