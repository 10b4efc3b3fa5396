#pragma once

// What the call engine needs of a media stack: this side's capture (microphone, camera), one peer
// connection per remote account with its descriptions and candidates, and the ring tone. The
// engine decides; a layer only does what it is told and reports back. The GStreamer layer is the
// real one; tests give the engine a fake that records what it was asked.

#include "media/recording_errors.h"
#include "protocol/errors.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QVideoSink;

namespace tavo {

// This side's capture devices.
enum class CallDevice { microphone, camera };

// A capture device that cannot be opened: none there, no sound server, no driver. To people it is
// a missing platform component (friendlyError); the call page names the device.
class CallDeviceUnavailable : public PlatformUnsupportedError {
public:
    explicit CallDeviceUnavailable(CallDevice device)
        : PlatformUnsupportedError(device == CallDevice::microphone ? QStringLiteral("микрофон недоступен")
                                                                    : QStringLiteral("камера недоступна")),
          _device(device)
    {
    }

    CallDevice device() const noexcept { return _device; }

private:
    CallDevice _device;
};

// One ICE server as the configuration of a peer connection holds it.
struct IceServer {
    QStringList urls;
    QString username;   // empty: none
    QString credential; // empty: none; never logged
};

// One remote account's peer connection. Its signals come on the UI thread.
class MediaPeer : public QObject {
    Q_OBJECT

public:
    // Makes an offer (asking to receive video when `receiveVideo`) and sets it as the local
    // description; its SDP text.
    virtual QCoro::Task<QString> createOffer(bool receiveVideo) = 0;
    // Makes the answer to the remote offer and sets it as the local description.
    virtual QCoro::Task<QString> createAnswer() = 0;
    virtual QCoro::Task<void> setRemoteDescription(bool isAnswer, QString sdp) = 0;
    virtual bool hasRemoteDescription() const = 0;
    // `mid` null and `mLineIndex` -1 when the candidate did not name them.
    virtual QCoro::Task<void> addIceCandidate(QString candidate, QString mid, int mLineIndex) = 0;
    // Sends this side's current media (the microphone; the camera or the screen when on) to the peer.
    virtual void attachLocalMedia() = 0;
    // Starts the connection over with fresh ICE credentials, keeping this side's media: a layer
    // without ICE restart replaces its connection by a fresh one. The remote description and
    // every candidate are gone until the next offer or answer; nothing of the old connection is
    // reported afterwards.
    virtual void restartIce() = 0;
    // Whether this side's media needs a new offer to reach the peer (a medium not yet sent in
    // the agreed session); a layer that cannot tell says yes.
    virtual bool needsRenegotiation() const { return true; }
    // Closes the connection; nothing is reported afterwards.
    virtual void close() = 0;
    // Where the peer's video is shown; null when the layer shows none.
    virtual QVideoSink *videoSink() const { return nullptr; }
    // Video frames decoded from the peer so far; none when the layer cannot count them.
    virtual std::optional<qint64> inboundVideoFrames() const { return std::nullopt; }
    // Video frames this side sent to the peer so far (the camera's, or the screen's while it is
    // shared); none when the layer cannot count them.
    virtual std::optional<qint64> outboundVideoFrames() const { return std::nullopt; }
    // Whether the media goes through a TURN relay (the selected candidate pair is a relayed one).
    virtual QCoro::Task<bool> relayed() { co_return false; }

Q_SIGNALS:
    // A local candidate was gathered; `mid` null and `mLineIndex` -1 when unknown.
    void localCandidate(const QString &candidate, const QString &mid, int mLineIndex);
    // "New", "Connecting", "Connected", "Disconnected", "Failed" or "Closed".
    void connectionStateChanged(const QString &state);
    // The peer's media arrived: video or audio.
    void remoteTrack(bool video);
};

class CallMediaLayer {
public:
    virtual ~CallMediaLayer() = default;
    // Opens the microphone and, for a video call, the camera; fails with CallDeviceUnavailable
    // naming the device that cannot be opened (PlatformUnsupportedError when some other component
    // of the capture is missing). A failure may leave the microphone open: `closeLocal` closes it.
    virtual QCoro::Task<void> openLocal(bool video) = 0;
    // Turns the camera on (fails with the state error "камера недоступна" without one) or off.
    virtual QCoro::Task<void> setCamera(bool on) = 0;
    virtual void setMicrophoneEnabled(bool enabled) = 0;
    // Stops every capture.
    virtual void closeLocal() = 0;
    virtual std::unique_ptr<MediaPeer> createPeer(const QList<IceServer> &servers) = 0;
    // One ring tone: the outgoing or the incoming one. A stop wins over a tone not yet playing.
    virtual void playRingTone(bool outgoing) = 0;
    virtual void stopRingTone() = 0;
    // This side's camera picture for the call screen; null when the layer shows none.
    virtual QVideoSink *localPreview() const { return nullptr; }
    // What runs now: the camera's capture, the screen's. The engine reads both after a change
    // failed, which may have stopped half-way (the camera closed, the screen not yet captured).
    virtual bool cameraRunning() const = 0;
    virtual bool screenRunning() const = 0;

    // Captures the screen and sends it to every peer in place of the camera, which closes
    // meanwhile. Fails with a text the engine maps ("Демонстрация экрана отменена" when the user
    // cancels the system's dialog, "нет доступа к экрану" when no screen can be had); a layer
    // without screen capture always fails so.
    virtual QCoro::Task<void> startScreenShare();
    // Stops the screen capture; the video sent is then nothing until the camera is turned on.
    virtual void stopScreenShare() {}
    // Whether a screen share sends the whole screen, every window on it, without the desktop
    // asking the user first which screen or window to show (X11's own capture; the Wayland
    // portal asks). The call page then asks itself before the share starts.
    virtual bool sharesWholeScreen() const { return false; }
    // Switches the running camera to the machine's next one; does nothing without a running
    // camera or without another one to switch to. Fails when the next camera does not start (the
    // running one then stays).
    virtual QCoro::Task<void> switchCamera() { co_return; }
    // Set by the engine: called (on the UI thread) when a running screen capture ends or fails
    // by itself, for instance when the user stops it from the desktop's own indicator.
    std::function<void()> screenShareEnded;
};

inline QCoro::Task<void> CallMediaLayer::startScreenShare()
{
    throw TavoStateError(QStringLiteral("нет доступа к экрану"));
    co_return;
}

} // namespace tavo
