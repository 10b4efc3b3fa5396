#pragma once

// A video player for one local media file: Qt Multimedia's player with an audio output and a
// video sink of its own, which the view's VideoOutput shows (`showIn`). It is made unloaded
// (`videoControllerFor`); `initialise` loads the file and answers once the media is loaded,
// failing with the player's error or after its time limit. On Linux Qt plays through GStreamer
// (H.264 by openh264dec, AAC by faad); without a usable backend or a video decoder initialising
// fails with PlatformUnsupportedError.

#include "media/media_ref.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace tavo {

class VideoController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInitialiseLimit{10000};

    explicit VideoController(MediaRef ref, QObject *parent = nullptr);
    ~VideoController() override;

    const MediaRef &ref() const { return _ref; }

    // Loads the file. Throws PlatformUnsupportedError when the platform plays no video,
    // TavoError with the player's message when the file cannot be played, TavoTimeoutError
    // when it is not loaded within `limit`, and TavoStateError after `release`.
    QCoro::Task<void> initialise(std::chrono::milliseconds limit = kInitialiseLimit);
    bool initialised() const { return _initialised; }

    void setLooping(bool looping);
    void play();
    void pause();
    // Stops and frees the player; the controller does nothing afterwards. Safe to repeat.
    void release();
    bool released() const { return !_player; }

    // The sink the player draws into; null once released.
    QVideoSink *videoSink() const;
    // Shows the frames in another sink as well (a VideoOutput's `videoSink`); null stops it.
    void showIn(QVideoSink *viewSink);
    // Players holding a media player now, in the whole process.
    static int playersAlive();
    // Frames the sink received so far.
    qint64 framesShown() const { return _frames; }

Q_SIGNALS:
    // The load ended: loaded, failed or timed out (internal to `initialise`).
    void _settled();
    // A new frame reached the sink.
    void frameShown();
    // The player stopped at the end of a play that does not loop.
    void finished();

private:
    void _settle();

    MediaRef _ref;
    std::unique_ptr<QMediaPlayer> _player;
    std::unique_ptr<QAudioOutput> _audio;
    std::unique_ptr<QVideoSink> _sink;
    QPointer<QVideoSink> _viewSink;
    bool _initialised = false;
    bool _loading = false;
    qint64 _frames = 0;
};

// A player (not yet initialised) for the file at `ref`'s path.
std::unique_ptr<VideoController> videoControllerFor(const MediaRef &ref, QObject *parent = nullptr);

} // namespace tavo
