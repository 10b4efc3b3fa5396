#pragma once

// The call media layer over GStreamer. One pipeline per call holds this side's capture, each
// medium encoded once (Opus; VP8 at the capture size) and fanned out through a tee, and one
// webrtcbin per remote account fed from those tees, with the peer's audio to the sound output
// and its video into a QVideoSink. GStreamer reports on its own threads; everything it reports is
// posted to the UI thread and dropped there once the peer is closed.
//
// For the call screen: `localPreview()` is this side's camera (unmirrored; the view mirrors it),
// and each peer's `videoSink()` its remote video (each sink is made when first asked for; until
// then no frame is converted); reach the peers through the engine's `peers()`
// (`CallPeer::pc`) and the layer through `CallService::media()`.

#include "calls/call_media.h"
#include "calls/ring_tones.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QVideoSink;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tavo {

// Where media comes from and goes to, as GStreamer descriptions: the devices by default; tests
// give test sources, fake sinks and the loopback address.
struct GstMediaSources {
    QString microphone = QStringLiteral("pulsesrc");
    QString camera = QStringLiteral("v4l2src");
    // The cameras a switch goes through in turn, `camera` counting as the first when it is not
    // among them; empty: the machine's V4L2 capture devices, listed at each switch.
    QStringList cameras;
    // The size and rate every camera frame is brought to before it is encoded.
    QString cameraCaps = QStringLiteral("video/x-raw,width=1280,height=720,framerate=30/1");
    QString speaker = QStringLiteral("autoaudiosink");
    QString ringSpeaker = QStringLiteral("autoaudiosink");
    // The screen capture's source; empty: the desktop's own (X11: the display through
    // ximagesrc; Wayland: the portal's PipeWire stream). Brought to `cameraCaps` like the camera.
    QString screen;
    // A set `screen` stands for X11's own capture: the whole screen, which the desktop does not
    // ask the user about.
    bool screenWhole = false;
    // Local addresses the ICE agent gathers on; empty: every interface.
    QStringList localAddresses;
    // Only relayed (TURN) candidates are used.
    bool relayOnly = false;

    // Test sources (a live tone, a moving picture; the screen as X11's whole screen), fake sinks
    // and 127.0.0.1 only.
    static GstMediaSources testing();
};

// How an ICE server of the signalling server is told to webrtcbin: the first STUN URL as
// "stun://host:port"; each TURN URL as "turn(s)://USER:PASS@host:port[?query]" with user and
// password percent-escaped. Malformed URLs are skipped.
struct GstIceConfig {
    QString stunServer;      // empty: none
    QStringList turnServers; // hold credentials: never logged
    static GstIceConfig from(const QList<IceServer> &servers);
};

// The call pipeline's description: the microphone encoded once into the tee "audio", the camera
// chain from "camin" (the camera source links in while it runs) into the preview and the tee
// "video". Peers attach to the two tees.
QString gstCallGraph(const GstMediaSources &sources);
// The RTP caps each medium is sent with (and each transceiver prefers).
extern const char *const gstAudioRtpCaps;
extern const char *const gstVideoRtpCaps;

// Feeds `webrtc` from `tee` through a new queue into a new sink pad whose transceiver sends and
// receives with `caps`; returns the tee's new pad (one reference) and sets `queue`.
GstPad *gstFeedWebrtc(GstElement *pipeline, GstElement *tee, GstElement *webrtc, const char *caps, GstElement **queue);

struct GstGraph;

class GstMediaPeer;

class GstCallMedia : public QObject, public CallMediaLayer {
    Q_OBJECT

public:
    explicit GstCallMedia(GstMediaSources sources = {}, QObject *parent = nullptr);
    ~GstCallMedia() override;

    QCoro::Task<void> openLocal(bool video) override;
    QCoro::Task<void> setCamera(bool on) override;
    void setMicrophoneEnabled(bool enabled) override;
    void closeLocal() override;
    std::unique_ptr<MediaPeer> createPeer(const QList<IceServer> &servers) override;
    void playRingTone(bool outgoing) override;
    void stopRingTone() override;
    QVideoSink *localPreview() const override;
    bool cameraRunning() const override;
    bool screenRunning() const override { return screenOn(); }
    QCoro::Task<void> startScreenShare() override;
    void stopScreenShare() override;
    bool sharesWholeScreen() const override;
    QCoro::Task<void> switchCamera() override;

    const GstMediaSources &sources() const { return _sources; }
    bool cameraOn() const { return _cameraOn; }
    // The camera the layer starts, as a description (the last one switched to).
    const QString &cameraSource() const { return _camera; }
    bool screenOn() const;
    // Encoded frames of this side's video, the camera's or the screen's (all peers share them).
    qint64 outboundVideoFrames() const;
    BeepPlayer &ringPlayer() { return _ring; }

    // Pipelines and webrtcbins of every layer that still exist: a hang-up brings both to zero.
    static int livePipelines();
    static int livePeers();

private:
    std::shared_ptr<GstGraph> _ensureGraph();

    GstMediaSources _sources;
    std::shared_ptr<GstGraph> _graph;
    mutable QPointer<QVideoSink> _preview; // made when first asked for
    QString _camera;
    bool _cameraOn = false;
    bool _micEnabled = true;
    QString _portalSession; // the Wayland portal's session of the running screen capture
    BeepPlayer _ring;
};

// One remote account's webrtcbin in the call's pipeline.
class GstMediaPeer : public MediaPeer {
    Q_OBJECT

public:
    GstMediaPeer(std::shared_ptr<GstGraph> graph, const GstIceConfig &ice, const GstMediaSources &sources);
    ~GstMediaPeer() override;

    QCoro::Task<QString> createOffer(bool receiveVideo) override;
    QCoro::Task<QString> createAnswer() override;
    QCoro::Task<void> setRemoteDescription(bool isAnswer, QString sdp) override;
    bool hasRemoteDescription() const override { return _hasRemote; }
    QCoro::Task<void> addIceCandidate(QString candidate, QString mid, int mLineIndex) override;
    void attachLocalMedia() override;
    void restartIce() override;
    bool needsRenegotiation() const override;
    void close() override;
    QVideoSink *videoSink() const override;
    std::optional<qint64> inboundVideoFrames() const override;
    // The frames the call's one video encoder made (every peer is sent the same ones): the
    // camera's, or the screen's while it is shared.
    std::optional<qint64> outboundVideoFrames() const override;

    // Decoded audio buffers from this peer.
    qint64 inboundAudioBuffers() const;
    // Whether the selected candidate pair runs through a TURN relay (either end a relay
    // candidate); false before a pair is selected or when the statistics cannot be read.
    QCoro::Task<bool> relayed() override;
    // Fresh webrtcbins this peer started over with.
    int restarts() const { return _epoch; }

    // What the GStreamer callbacks share with the peer (gst_call_media.cpp).
    struct Shared;
    // A candidate gathered on m-line `mLineIndex`, posted from webrtcbin's thread.
    void _gathered(const QString &candidate, int mLineIndex);

private:
    // One medium's feed: the tee's pad and the queue in front of the webrtcbin.
    struct Feed {
        GstElement *tee = nullptr;
        GstPad *teePad = nullptr; // one reference
        GstElement *queue = nullptr;
    };

    QCoro::Task<QString> _describe(bool offer);
    int _mLineOf(const QString &mid) const;
    void _open(std::shared_ptr<Shared> shared);
    // Takes the webrtcbin, its receiving branches and feeds out of the pipeline; reports stop.
    void _release();

    std::shared_ptr<GstGraph> _graph;
    GstIceConfig _ice; // holds credentials: never logged
    GstMediaSources _sources;
    int _epoch = 0; // raised by each fresh webrtcbin; a step begun on an older one fails
    std::shared_ptr<Shared> _shared;
    GstElement *_webrtc = nullptr;
    mutable QPointer<QVideoSink> _video; // made when first asked for
    bool _hasRemote = false;
    bool _attached = false;
    bool _closed = false;
    std::vector<Feed> _feeds;
};

} // namespace tavo
