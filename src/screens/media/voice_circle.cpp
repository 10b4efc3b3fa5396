// The voice and round-video bubbles: fetching on the first start, the players, one at a time.

#include "screens/media/voice_circle.h"

#include "contracts/model.pb.h"
#include "media/message_player.h"
#include "media/video_controller.h"
#include "media/voice_recorder.h"
#include "screens/conversation/message_list_model.h"
#include "media/fire.h"
#include "session/session.h"

#include <QVideoSink>

#include <algorithm>

namespace tavo {

namespace {

// Drives playback in the voice and round-video bubbles. A start downloads the attachment through
// the session, wraps the file in a player and plays it; a failure drops the player and leaves one
// short error text with the retry flag. Both start coroutines hold a QPointer to their controller
// and test it after waiting, since the bubble may be destroyed meanwhile. The voice bubble reuses
// its player to pause and resume, while the round video builds a new one for each start.
const QString &cannotPlay()
{
    static const QString text = QStringLiteral("не воспроизводится");
    return text;
}

// The downloaded file of a bubble's attachment (a cache hit after the first start).
QCoro::Task<MediaRef> fileOf(QPointer<QObject> session, QVariantMap attachment)
{
    // The cast gives null for a session that is gone or of another type, which ends in the throw
    // below.
    auto *owner = qobject_cast<TavoSession *>(session.data());
    const std::optional<v1::Attachment> a = attachmentFromVariant(attachment);
    if (!owner || !a)
        throw TavoStateError(QStringLiteral("нет файла"));
    co_return co_await owner->downloadAttachment(*a);
}

} // namespace

QString playerTimeText(qint64 ms)
{
    // Negative times count as 0. 95000 ms gives "01:35"; 3725000 ms gives "02:05", as whole hours
    // are dropped.
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---- Voice bubble ------------------------------------------------------------------------------

VoiceBubbleController::VoiceBubbleController(QObject *parent) : QObject(parent) {}

// Defined here because the header only forward-declares MessagePlayer, and unique_ptr needs the
// complete type to delete it.
VoiceBubbleController::~VoiceBubbleController() = default;

void VoiceBubbleController::setSession(QObject *session)
{
    if (_session == session)
        return;
    _session = session;
    Q_EMIT inputChanged();
}

void VoiceBubbleController::setAttachment(const QVariantMap &attachment)
{
    if (_attachment == attachment)
        return;
    _attachment = attachment;
    // A peer may send any number of values: only the drawn ones are read.
    const QVariantList given = attachment.value(QStringLiteral("waveform")).toList();
    _bars.clear();
    if (!given.isEmpty()) {
        for (qsizetype i = 0; i < std::min<qsizetype>(given.size(), kDrawnBars); ++i)
            _bars.append(given.at(i).toInt());
    } else {
        for (const int bar : pseudoWaveform(attachment.value(QStringLiteral("fileId")).toString()))
            _bars.append(bar);
    }
    // Both signals are needed: bars notifies through inputChanged, while the time and progress,
    // which depend on the attachment's duration, notify through changed.
    Q_EMIT inputChanged();
    Q_EMIT changed();
}

bool VoiceBubbleController::playing() const
{
    return _player && _player->state() == MessagePlayer::State::playing;
}

QString VoiceBubbleController::rateText() const
{
    return QString::number(_rate, 'f', 1) + QStringLiteral("×");
}

qint64 VoiceBubbleController::total() const
{
    // Until a player exists the length is the one the attachment states, with a negative value
    // taken as 0.
    return _player ? _player->total() : std::max<qint64>(0, _attachment.value(QStringLiteral("durationMs")).toLongLong());
}

qint64 VoiceBubbleController::position() const
{
    return _player ? _player->position() : _shownPosition;
}

QString VoiceBubbleController::timeText() const
{
    const qint64 at = position();
    // Shows the time left once playing or moved off the start, else the full length: 10000 ms in
    // total at position 3000 reads "00:07".
    return playerTimeText(playing() || at > 0 ? total() - at : total());
}

double VoiceBubbleController::progress() const
{
    const qint64 all = total();
    // An unknown length gives 0 instead of a division by zero.
    return all < 1 ? 0.0 : std::clamp(double(position()) / double(all), 0.0, 1.0);
}

void VoiceBubbleController::toggle()
{
    media::fire(_toggle());
}

// Only a playing or paused player is reused. With no player, or one in another state, the code
// falls through to a new download and a new player.
QCoro::Task<void> VoiceBubbleController::_toggle()
{
    if (_player && _player->state() == MessagePlayer::State::playing) {
        _player->pause();
        co_return;
    }
    if (_player && _player->state() == MessagePlayer::State::paused) {
        // Resumes, and pauses whichever other player plays.
        _player->toggle();
        co_return;
    }
    // A second tap during the download would otherwise begin a second start.
    if (_loading)
        co_return;
    QPointer<VoiceBubbleController> self(this);
    _loading = true;
    _error.clear();
    _retry = false;
    Q_EMIT changed();
    try {
        const MediaRef ref = co_await fileOf(_session, _attachment);
        if (!self)
            co_return;
        _forgetPlayer();
        _player = std::make_unique<MessagePlayer>(ref.path, _attachment.value(QStringLiteral("durationMs")).toLongLong(),
                                                  true);
        // Connected before playback starts, so that an error reported during the start is handled
        // too.
        connect(_player.get(), &MessagePlayer::changed, this, [this] {
            if (_player && !_player->error().isEmpty()) {
                _error = cannotPlay();
                _retry = true;
                // Let go after this report: it comes from the player itself.
                _player.release()->deleteLater();
            }
            Q_EMIT changed();
        });
        // Carries over a rate chosen before this player existed.
        _player->setRate(_rate);
        // From the start: a tap on the waveform before it moved only what is shown.
        _shownPosition = 0;
        _player->toggle();
    } catch (...) {
        if (!self)
            co_return;
        _forgetPlayer();
        _error = cannotPlay();
        _retry = true;
    }
    _loading = false;
    Q_EMIT changed();
}

void VoiceBubbleController::_forgetPlayer()
{
    if (!_player)
        return;
    // Disconnecting first keeps a signal sent while the player is torn down from reaching the
    // handler, which uses _player.
    disconnect(_player.get(), nullptr, this, nullptr);
    _player.reset();
}

void VoiceBubbleController::cycleRate()
{
    // The rate is stored even without a player; the next start applies it.
    _rate = MessagePlayer::nextRate(_rate);
    if (_player)
        _player->setRate(_rate);
    Q_EMIT changed();
}

void VoiceBubbleController::seekTo(double x, double width)
{
    // The negated comparison also turns away a NaN width.
    const qint64 all = total();
    if (all <= 0 || !(width > 0))
        return;
    // A tap at x 50 of width 200 gives 0.25; with 8000 ms in total and no player, the shown
    // position becomes 2000. A player receives the fraction itself.
    const double fraction = std::clamp(x / width, 0.0, 1.0);
    if (_player)
        _player->seek(fraction);
    else
        _shownPosition = qint64(double(all) * fraction);
    Q_EMIT changed();
}

// ---- Round-video bubble ------------------------------------------------------------------------

CircleBubbleController::CircleBubbleController(QObject *parent) : QObject(parent) {}

CircleBubbleController::~CircleBubbleController()
{
    if (_player)
        _player->release();
}

void CircleBubbleController::setSession(QObject *session)
{
    if (_session == session)
        return;
    _session = session;
    Q_EMIT inputChanged();
}

void CircleBubbleController::setAttachment(const QVariantMap &attachment)
{
    if (_attachment == attachment)
        return;
    _attachment = attachment;
    Q_EMIT inputChanged();
}

void CircleBubbleController::setVideoOutput(QObject *output)
{
    if (_videoOutput == output)
        return;
    _videoOutput = output;
    Q_EMIT inputChanged();
    // A player that is already running moves its pictures to the new output at once.
    _attachOutput();
}

void CircleBubbleController::_attachOutput()
{
    // The sink is null when the output has been destroyed or has no such property.
    if (_player)
        _player->showIn(_videoOutput ? _videoOutput->property("videoSink").value<QVideoSink *>() : nullptr);
}

void CircleBubbleController::toggle()
{
    if (_loading == 0)
        media::fire(_toggle());
}

void CircleBubbleController::fullscreen()
{
    media::fire(_toggle());
}

void CircleBubbleController::pause()
{
    if (!_player || _paused)
        return;
    _player->pause();
    _paused = true;
    Q_EMIT changed();
}

QCoro::Task<void> CircleBubbleController::_toggle()
{
    QPointer<CircleBubbleController> self(this);
    // A counter, because fullscreen() may start while toggle()'s start is loading: the count is
    // then 2, and loading() stays true until both end.
    ++_loading;
    _error.clear();
    _retry = false;
    Q_EMIT changed();
    // The new player stays local until it is initialised, so an earlier one remains in _player
    // during the load.
    std::unique_ptr<VideoController> player;
    try {
        const MediaRef ref = co_await fileOf(_session, _attachment);
        if (!self)
            co_return;
        player = videoControllerFor(ref);
        // The bubble may go while the player loads: it releases the player then.
        VideoController *starting = player.get();
        // With the player as context object, the connection disappears when the player is deleted,
        // so the lambda never uses a dangling pointer.
        connect(this, &QObject::destroyed, starting, [starting] { starting->release(); });
        co_await starting->initialise();
        if (!self) {
            player->release();
            co_return;
        }
        if (_player)
            _player->release();
        _player = std::move(player);
        // The callback holds the QPointer, so a call after the bubble has gone does nothing.
        PlayerShare::activate(this, [self] {
            if (self)
                self->pause();
        });
        _player->setLooping(true);
        _attachOutput();
        _player->play();
        // Clears a pause left from the earlier player; otherwise pause() would return early for
        // this one.
        _paused = false;
    } catch (...) {
        if (player)
            player->release();
        if (!self)
            co_return;
        if (_player)
            _player->release();
        // A failed start also drops the earlier player, so playing() turns false as the error
        // appears.
        _player.reset();
        _paused = false;
        _error = cannotPlay();
        _retry = true;
    }
    // Reached after success and failure alike; the early returns skip it because the counter went
    // with the bubble.
    --_loading;
    Q_EMIT changed();
}

} // namespace tavo
