// Message playback and the one-player-at-a-time rule (see message_player.h).

#include "message_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>

namespace tavo {

namespace {

// The current holder of the playing turn. The QPointer becomes null when the owner is destroyed,
// which is how activate() knows not to call a stale `stop`.
struct ShareSlot {
    QPointer<QObject> owner;
    std::function<void()> stop;
};

ShareSlot &shareSlot()
{
    static ShareSlot slot;
    return slot;
}

} // namespace

QUrl audioSourceFor(const MediaRef &ref)
{
    return QUrl::fromLocalFile(ref.path);
}

void PlayerShare::activate(QObject *owner, std::function<void()> stop)
{
    ShareSlot &slot = shareSlot();
    // The new owner is stored before the old one is stopped, so a `stop` that leads back into
    // activate() finds the slot already up to date.
    const QPointer<QObject> previous = slot.owner;
    std::function<void()> previousStop = std::exchange(slot.stop, std::move(stop));
    slot.owner = owner;
    if (previous && previous != owner && previousStop)
        previousStop();
}

MessagePlayer::MessagePlayer(QString path, qint64 durationMs, bool shared, QObject *parent)
    : QObject(parent), _path(std::move(path)), _durationMs(durationMs), _shared(shared)
{
}

MessagePlayer::~MessagePlayer()
{
    release();
}

double MessagePlayer::fraction() const
{
    // With 5100 ms played of a recorded 5000 the quotient is 1.02, and the clamp gives 1.0.
    const qint64 all = total();
    return all < 1 ? 0.0 : std::clamp(double(_position) / double(all), 0.0, 1.0);
}

void MessagePlayer::toggle()
{
    // A player that is neither playing nor paused either finished, and is rewound with its file
    // still loaded, or stopped, and is built anew by _start().
    if (!_player || (_state != State::playing && _state != State::paused)) {
        if (!_player || _state != State::completed) {
            _start();
        } else {
            _player->setPosition(0);
            _player->play();
        }
    } else if (_state == State::playing) {
        _player->pause();
    } else {
        _player->play();
    }
    if (_shared && _player && _state != State::paused)
        PlayerShare::activate(this, [self = QPointer<MessagePlayer>(this)] {
            if (self)
                self->pause();
        });
}

void MessagePlayer::_start()
{
    _starting = true;
    _error.clear();
    Q_EMIT changed();
    release();
    _player = std::make_unique<QMediaPlayer>();
    _audio = std::make_unique<QAudioOutput>();
    _player->setAudioOutput(_audio.get());
    _player->setPlaybackRate(_rate);
    connect(_player.get(), &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // Late position reports after the end would move the slider away from the 0 set on
        // completion.
        if (_state == State::completed)
            return;
        _position = position;
        Q_EMIT changed();
    });
    connect(_player.get(), &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        _reportedDuration = duration;
        Q_EMIT changed();
    });
    // A stop that comes with the end of the file must not overwrite `completed`, or the next
    // toggle would rebuild the player instead of rewinding it.
    connect(_player.get(), &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState)
            _state = State::playing;
        else if (state == QMediaPlayer::PausedState)
            _state = State::paused;
        else if (_state != State::completed)
            _state = State::stopped;
        Q_EMIT changed();
    });
    // At the end the file stays loaded; the slider goes back to the start.
    connect(_player.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            _state = State::completed;
            _position = 0;
            Q_EMIT changed();
        }
    });
    connect(_player.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error == QMediaPlayer::NoError)
            return;
        // The player is let go later: this is one of its own signals.
        QMediaPlayer *failed = _player.release();
        // The audio output becomes the failed player's child, so it lives as long as the player
        // that points to it and both go in the deferred delete.
        _audio.release()->setParent(failed);
        failed->deleteLater();
        _state = State::stopped;
        _starting = false;
        _error = QStringLiteral("не воспроизводится");
        Q_EMIT changed();
    });
    _player->setSource(audioSourceFor(MediaRef{_path}));
    _player->play();
    // An error raised inside play() has already emptied `_player`, cleared `_starting` and
    // announced the change.
    if (_player) {
        _starting = false;
        Q_EMIT changed();
    }
}

void MessagePlayer::pause()
{
    if (_player && _state == State::playing)
        _player->pause();
}

void MessagePlayer::seek(double fraction)
{
    if (!_player || total() <= 0)
        return;
    const qint64 target = qint64(double(total()) * std::clamp(fraction, 0.0, 1.0));
    // Set ahead of the player's own report so that the slider moves at once: fraction 0.25 of 8000
    // ms gives 2000.
    _position = target;
    Q_EMIT changed();
    _player->setPosition(target);
}

double MessagePlayer::nextRate(double rate)
{
    // Exact comparison works because 1.0, 1.5 and 2.0 have exact binary forms; any other rate,
    // such as 1.25, goes to 1.0.
    return rate == 1.0 ? 1.5 : rate == 1.5 ? 2.0 : 1.0;
}

void MessagePlayer::cycleRate()
{
    setRate(nextRate(_rate));
}

void MessagePlayer::setRate(double rate)
{
    // Remembered even without a player; _start() applies it to the next one.
    _rate = rate;
    if (_player)
        _player->setPlaybackRate(_rate);
    Q_EMIT changed();
}

void MessagePlayer::release()
{
    if (_player) {
        // Disconnecting first keeps the signals of stop() from changing the state or emitting
        // changed(), also during destruction.
        disconnect(_player.get(), nullptr, this, nullptr);
        _player->stop();
    }
    // The player goes before the audio output it points to.
    _player.reset();
    _audio.reset();
}

} // namespace tavo
