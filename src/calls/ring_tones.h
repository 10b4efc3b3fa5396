#pragma once

// The two tones a ringing call plays, made in memory as 8000 Hz mono 16-bit PCM WAV files (no
// sound file ships with the program), and the player that plays such bytes through GStreamer.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <utility>

typedef struct _GstElement GstElement;

namespace tavo {

// A WAV file of the tones in order, each (frequency in Hz, duration in ms), each followed by
// 100 ms of silence. Every tone fades in and out over 10 ms and peaks at 12000.
QByteArray _toneWav(const QList<std::pair<int, int>> &tones);
// The ring-back beep of a placed call: 425 Hz for 200 ms. Built once.
const QByteArray &_beepWav();
// The chime of a call ringing here: 440 Hz then 560 Hz, 300 ms each. Built once.
const QByteArray &_chimeWav();

// Plays WAV bytes: appsrc ! wavparse ! audioconvert ! audioresample ! the sink, made on the
// first play and kept. Each play stops the sound before it; a stop after a play wins, whatever
// the pipeline was still doing. Failures are swallowed: a call goes on silently.
class BeepPlayer {
public:
    // `sink`: a GStreamer description of the audio output ("autoaudiosink" by default).
    explicit BeepPlayer(QString sink = QStringLiteral("autoaudiosink"));
    ~BeepPlayer();
    BeepPlayer(const BeepPlayer &) = delete;
    BeepPlayer &operator=(const BeepPlayer &) = delete;

    void play(const QByteArray &wav);
    void stop();

    // Whether the pipeline was made (it is, on the first play).
    bool made() const { return _pipeline != nullptr; }
    // Whether a sound is playing or about to: the pipeline's target state is PLAYING.
    bool playing() const;
    // Bytes of decoded audio that reached the sink since the player was made.
    qint64 bytesOut() const { return _out ? _out->load() : 0; }

private:
    bool _make();

    QString _sink;
    GstElement *_pipeline = nullptr;
    GstElement *_source = nullptr;
    std::shared_ptr<std::atomic<qint64>> _out;
};

} // namespace tavo
