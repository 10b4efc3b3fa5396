#pragma once

// Playing one recorded file inside the conversation: a voice message, a round video's sound, the
// voice file under review. `MessagePlayer` is Qt Multimedia's player with an audio output, made
// on the first play: play, pause and continue, a completed state that keeps the file loaded (a
// play after it starts again from the beginning), seeking by fraction, and the rates 1.0, 1.5
// and 2.0. Message players take part in `PlayerShare`, the rule that one plays at a time; the
// review's player does not.

#include "media/media_ref.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace tavo {

// The playback source of the local file at `ref`'s path.
QUrl audioSourceFor(const MediaRef &ref);

class PlayerShare {
public:
    // `owner` may play now: the player that played until now (another owner, still there) stops.
    // Activating the same owner again stops nothing; an owner that is gone is never called.
    static void activate(QObject *owner, std::function<void()> stop);
};

class MessagePlayer : public QObject {
    Q_OBJECT

public:
    enum class State { stopped, playing, paused, completed };

    MessagePlayer(QString path, qint64 durationMs, bool shared, QObject *parent = nullptr);
    ~MessagePlayer() override;

    State state() const { return _state; }
    bool starting() const { return _starting; }
    bool hasPlayer() const { return bool(_player); }
    qint64 position() const { return _position; }
    // The player's own duration once it tells one, else the recorded one.
    qint64 total() const { return _reportedDuration >= 1 ? _reportedDuration : _durationMs; }
    // position ÷ total, within 0..1; 0 without a total.
    double fraction() const;
    const QString &error() const { return _error; }
    double rate() const { return _rate; }

    void toggle();
    void pause();
    void seek(double fraction);
    // 1.0 → 1.5 → 2.0 → 1.0.
    void cycleRate();
    static double nextRate(double rate);
    void setRate(double rate);
    void release();

Q_SIGNALS:
    void changed();

private:
    void _start();

    QString _path;
    qint64 _durationMs;
    bool _shared;
    std::unique_ptr<QMediaPlayer> _player;
    std::unique_ptr<QAudioOutput> _audio;
    State _state = State::stopped;
    qint64 _position = 0;
    qint64 _reportedDuration = 0;
    bool _starting = false;
    QString _error;
    double _rate = 1.0;
};

} // namespace tavo
