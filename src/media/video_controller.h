#pragma once

// A video player for one local media file: Qt Multimedia's player with an audio output (on a
// machine that lists one) and a video sink of its own, which the view's VideoOutput shows
// (`showIn`). It is made unloaded (`videoControllerFor`); `initialise` first has GStreamer read the
// file on a worker thread (media/video_probe.h: a file it cannot read fails there, before any
// player is given it; the player, its sink and its audio output are made meanwhile, once the
// backend is prepared), then loads the file into the player and answers once the media is loaded,
// failing with the player's error or after its time limit. On Linux Qt plays through GStreamer
// (H.264 by openh264dec, AAC by faad); without a usable backend or a video decoder initialising
// fails with PlatformUnsupportedError. The player is never stopped, only paused and freed: Qt 6.4
// waits up to a second on the UI thread for a pipeline that does not reach the stopped state (one
// that failed never does), and freeing a playing one waits up to 300 ms on the UI thread for a
// picture its sink is handing to that same thread; a paused one, freed once that picture came in,
// goes at once.

#include "media/media_ref.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QRhi;
class QVideoSink;

namespace tavo {

class VideoController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInitialiseLimit{10000};
    // How long a released player is kept paused before it is freed.
    static constexpr std::chrono::milliseconds kReleaseDelay{200};

    explicit VideoController(MediaRef ref, QObject *parent = nullptr);
    ~VideoController() override;

    const MediaRef &ref() const { return _ref; }

    // Loads the file (once). Throws PlatformUnsupportedError when the platform plays no video,
    // TavoError with GStreamer's or the player's message when the file cannot be played,
    // TavoTimeoutError when it is not loaded within `limit`, and TavoStateError after
    // `release`. After a failure the caller releases the controller.
    QCoro::Task<void> initialise(std::chrono::milliseconds limit = kInitialiseLimit);
    // `initialise` for a player that plays at once (the video page): the load ends at the first
    // picture and the player plays on from there with its sound, instead of stopping at a
    // picture that the play asked for next would set going again.
    QCoro::Task<void> initialiseAndPlay(std::chrono::milliseconds limit = kInitialiseLimit);
    bool initialised() const { return _initialised; }

    void setLooping(bool looping);
    void play();
    void pause();
    // Frees the player; the controller does nothing afterwards. Safe to repeat.
    void release();
    bool released() const { return _released; }

    // The sink the player draws into; null before `initialise` made it and once released.
    QVideoSink *videoSink() const;
    // Shows the frames in another sink as well (a VideoOutput's `videoSink`); null stops it.
    void showIn(QVideoSink *viewSink);
    // Players made and not yet released, in the whole process.
    static int playersAlive();
    // Frames the sink received so far.
    qint64 framesShown() const { return _frames; }
    // Whether the player was given the file (tests: a file the probe refused never is).
    bool fileGiven() const;
    // Whether the player plays its sound somewhere (tests).
    bool hasAudioOutput() const { return _audio != nullptr; }

Q_SIGNALS:
    // GStreamer has read the file and found it playable (`initialise` goes on to load it): from
    // here on a view of the video costs the UI thread no first-time work of the backend.
    void fileRead();
    // The load ended: loaded, failed or timed out (internal to `initialise`).
    void _settled();
    // A new frame reached the sink.
    void frameShown();
    // The player stopped at the end of a play that does not loop.
    void finished();

private:
    void _settle();
    // The player, its audio output (none on a machine without one) and its sink.
    void _makePlayer();

    MediaRef _ref;
    std::unique_ptr<QMediaPlayer> _player;
    std::unique_ptr<QAudioOutput> _audio;
    std::unique_ptr<QVideoSink> _sink;
    QPointer<QVideoSink> _viewSink;
    bool _initialised = false;
    bool _loading = false;
    bool _released = false;
    bool _playingLoad = false; // the load plays up to its second picture (see initialise)
    bool _playOn = false;      // ... or, playing on afterwards, up to its first
    qint64 _frames = 0;
};

// A player (not yet initialised) for the file at `ref`'s path.
std::unique_ptr<VideoController> videoControllerFor(const MediaRef &ref, QObject *parent = nullptr);

// Hands `sink` (a view's, before the view enters its window) the window's RHI on a worker thread,
// started at once. Qt's GStreamer sink makes a GL context of its own for an OpenGL RHI and waits
// for it: made as the view enters the window, that held the UI thread about 100 ms, while the
// view's pictures come from a player's own sink (showIn) and never through that context. Once the
// sink has the RHI, the view finds it set and does nothing more. The caller keeps `sink` and the
// window alive and leaves the sink alone until the future ends.
QFuture<void> giveSinkRhi(QVideoSink *sink, QRhi *rhi);

} // namespace tavo
