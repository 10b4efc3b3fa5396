#pragma once

// The call engine of one signed-in session: at most one call at a time, one-to-one or group (a
// mesh of peer connections), driven through its phases by the user's operations, the server's
// pushes and the peer connections' reports. It talks to the server only through the call requests
// of the session's current connection and to the other side only through its media layer
// (call_media.h), and reports each phase change to the native shell.

#include "calls/call_media.h"
#include "session/call_engine.h"
#include "session/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}

namespace tavo::v1 {
class CallParticipant;
class CallStateSnapshot;
class CallInviteStatus;
class CallRenegotiate;
class CallIce;
class CallAccepted;
class CallMediaState;
class CallJoined;
class CallLeft;
class CallRinging;
} // namespace tavo::v1

namespace tavo {

enum class AudioRoute { earpiece, speaker, bluetooth, headset };

// The watch of one video stream's frame counter: stale after 5 s without a new frame.
struct FrameFreshness {
    std::optional<qint64> lastCount;
    qint64 lastChangeMs = 0;
    bool stale = false;

    // Feeds a counter read at `nowMs`; whether the stale flag changed.
    bool feed(std::optional<qint64> count, qint64 nowMs);
    void reset() { *this = FrameFreshness(); }
};

// One remote account's peer connection and what the engine knows of it.
struct CallPeer {
    qint64 accountId = 0; // 0 while the callee of a placed one-to-one call is not known
    std::unique_ptr<MediaPeer> pc;
    bool remoteStream = false;
    bool remoteVideo = false;
    QStringList pendingIce; // remote candidates waiting for a remote description
    QStringList sentIce;    // local candidates sent to this peer (sent again after a reconnect)
    qint64 lastSeq = 0;
    bool videoOn = false, screenOn = false, mediaKnown = false;
    FrameFreshness freshness;
    qint64 lastIceRestartMs = std::numeric_limits<qint64>::min() / 2;
    // One offer of this side in flight at a time; changes asked meanwhile fold into one more.
    bool offerPending = false, offerAgain = false;
    bool freshOffer = false; // the offer in flight starts a fresh connection
    int epoch = 0;           // raised by every fresh connection; a step begun before it stops
    QString remoteUfrag;     // ICE user fragment of the remote description applied
    QString staleUfrag;      // the remote one before the last fresh connection: its late answer is dropped
    bool holdIce = false;    // local candidates wait until the fresh connection's offer went
    QStringList heldIce;
    bool relayed = false; // the media goes through a TURN relay
    QString state;        // its connection's last state
};

// What the engine is made with: its media layer, timers and clock.
struct CallServiceDeps {
    std::unique_ptr<CallMediaLayer> media;
    Scheduler *scheduler = nullptr;          // null: a scheduler of the engine's own
    std::function<qint64()> nowMs;           // null: the system's monotonic clock
    QString fallbackStun = QStringLiteral("stun:stun.l.google.com:19302");
    // Keeps the screen awake (true) while a call is active; null: the desktop's screen saver
    // through D-Bus.
    std::function<void(bool)> keepAwake;
};

class CallService : public QObject, public CallEngine {
    Q_OBJECT

public:
    explicit CallService(CallServiceDeps deps);
    ~CallService() override;

    // ---- CallEngine ----
    void setSession(TavoSession *session) override;
    void handlePush(const tavo::v1::Envelope &envelope) override;
    void onSignalingRestored(TavoConnection *connection) override;
    QCoro::Task<void> hangUp() override { return hangUp(std::nullopt); }
    CallPhase phase() const override { return _phase; }
    std::optional<qint64> callId() const override { return _callId; }
    QCoro::Task<void> accept() override;
    QCoro::Task<void> startCall(qint64 chatId, tavo::v1::CallType type) override;

    // ---- Operations ----
    QCoro::Task<void> hangUp(std::optional<tavo::v1::CallEndReason> reason);
    QCoro::Task<void> decline();
    void dismiss();
    void minimize();
    void restore();
    void toggleMic();
    QCoro::Task<void> toggleCam();
    // Switches the camera that sends to the next one, outside the media queue; a failure is only
    // logged and nothing is notified.
    QCoro::Task<void> switchCamera();
    // Queues a screen share's start, or its stop while one runs.
    QCoro::Task<void> toggleScreenShare();
    void toggleSpeaker();
    void setAudioRoute(AudioRoute route);
    QCoro::Task<QList<tavo::v1::CallInviteStatus>> inviteParticipants(QList<qint64> accounts);
    void handleSnapshot(const tavo::v1::CallStateSnapshot &snapshot);
    void dispose();

    // ---- What the screens read ----
    std::optional<qint64> chatId() const { return _chatId; }
    tavo::v1::CallType callType() const { return _callType; }
    bool isVideo() const override;
    bool outgoing() const { return _outgoing; }
    bool isGroup() const { return _isGroup; }
    const std::map<qint64, int> &participants() const { return _participants; }
    const QStringList &participantOrder() const { return _participantOrder; }
    std::optional<QString> error() const { return _error; }
    // The capture device whose failure ended the call (its `error` is the platform text).
    std::optional<CallDevice> failedDevice() const { return _failedDevice; }
    std::optional<QString> mediaError() const { return _mediaError; }
    bool mediaBusy() const { return _mediaBusy; }
    bool micMuted() const { return _micMuted; }
    bool camOff() const { return _camOff; }
    bool videoOn() const { return _videoOn; }
    bool screenSharing() const { return _screenSharing; }
    bool screenShareStarting() const { return _screenShareStarting; }
    bool remoteVideoOn() const { return _remoteVideoOn; }
    bool remoteScreenOn() const { return _remoteScreenOn; }
    bool remoteMediaKnown() const { return _remoteMediaKnown; }
    bool minimized() const { return _minimized; }
    QString connState() const { return _connState; }
    AudioRoute audioRoute() const { return _audioRoute; }
    QString peerName() const override;
    bool screenShareActive() const override { return _screenSharing || _screenShareStarting; }
    // Talk time in milliseconds: running while active, kept after the end until the reset.
    qint64 talkTimeMs() const;
    bool isInCall() const { return callUnderWay(); }
    std::vector<const CallPeer *> peers() const;
    // The media layer: the call screen takes the local preview from it.
    CallMediaLayer *media() const { return _deps.media.get(); }
    bool remoteVideoStale() const;
    // Some peer's media goes through a TURN relay.
    bool relayed() const;

Q_SIGNALS:
    // Every change (the notifier of the screens).
    void changed();
    // A call was hidden from this device's call history (a refused ring of a blocked account).
    void callHidden(qint64 callId);
    // The queue of media operations moved on (private).
    void _mediaIdle();

private:
    using PeerPtr = std::shared_ptr<CallPeer>;

    void _notify();
    void _reset(tavo::v1::CallType type);
    QCoro::Task<void> _capture();
    PeerPtr _peerFor(qint64 accountId);
    PeerPtr _peerOf(qint64 accountId) const;
    PeerPtr _primaryPeer() const;
    bool _alive(const PeerPtr &peer) const;
    void _dropPeer(qint64 accountId);
    QList<IceServer> _iceServers() const;
    void _onLocalCandidate(const PeerPtr &peer, const QString &candidate, const QString &mid, int index);
    void _onConnectionState(const PeerPtr &peer, const QString &state);
    void _onRemoteIce(const tavo::v1::CallIce &ice);
    QCoro::Task<void> _addCandidate(PeerPtr peer, QString json);
    QCoro::Task<void> _flushIce(PeerPtr peer);
    void _onRinging(const tavo::v1::CallRinging &ringing);
    // The ring becomes the call here, incoming (nothing told yet); false while another call runs.
    bool _takeRing(const tavo::v1::CallRinging &ringing);
    // The ring shows (or, while busy, is refused as busy); `askBlocks`: the caller's block is
    // asked of the server beside it (not when it was just asked).
    void _showRing(const tavo::v1::CallRinging &ringing, bool askBlocks);
    // A ring that ended before it could show: told as rung and ended, as a ring its caller gave
    // up on is, without a tone. Nothing while another call runs.
    void _showMissedRing(const tavo::v1::CallRinging &ringing);
    // A one-to-one call from an account the cached block list names: held unseen while the
    // server confirms the block, at most `blockCheckWait`. Whether it was held.
    bool _refuseBlocked(const tavo::v1::CallRinging &ringing);
    // The held ring, once the server answered: ended unseen while the block stands, shown when
    // the caller was unblocked on another device (as a missed ring when it ended meanwhile).
    QCoro::Task<void> _refuseIfStillBlocked(tavo::v1::CallRinging ringing);
    // The held ring's wait ran out before the server's answer: the list here stands.
    void _heldWaitOver(qint64 callId);
    // A refused ring ends as a declined one (the caller learns nothing more) and leaves this
    // device's history.
    void _endUnseen(qint64 callId);
    // The call leaves this device's history.
    void _hideCall(qint64 callId);
    // The session changed: a block list read again may name the caller of the ring shown here.
    void _onSessionChanged();
    // The ring shown here goes unseen from now on: straight back to idle, with no ended phase.
    void _leaveUnseen();
    // The ring of that call, already shown, asks the server's block list again (a block made on
    // another device since the session connected); a caller found blocked while the ring is
    // still unanswered ends it unseen as _refuseBlocked would have, also when the server ended it
    // meanwhile (another device refused it).
    QCoro::Task<void> _confirmCallerNotBlocked(qint64 callId, qint64 callerId);
    // The server ended the unanswered ring while its caller's block check was out, or declined it
    // (another device refused it, maybe over a block made there): the ring falls silent and its end
    // waits for the check, a limited while.
    void _holdEnd(qint64 callId);
    // The error text of a failure that ends the call, and the device it names.
    void _setFailure(std::exception_ptr failure);
    QCoro::Task<void> _onAccepted(tavo::v1::CallAccepted accepted);
    // The server ended the call; `reason` is the server's word for it.
    void _onEnded(qint64 callId, tavo::v1::CallEndReason reason);
    QCoro::Task<void> _onRenegotiate(tavo::v1::CallRenegotiate event);
    void _onMediaState(const tavo::v1::CallMediaState &state);
    void _onJoined(const tavo::v1::CallJoined &joined);
    void _onLeft(const tavo::v1::CallLeft &left);
    void _setParticipants(const google::protobuf::RepeatedPtrField<tavo::v1::CallParticipant> &participants);
    QCoro::Task<void> _acceptOneToOne();
    QCoro::Task<void> _join();
    QCoro::Task<void> _offerTo(qint64 accountId);
    // An offer to the peer; `fresh`: over a fresh connection (an ICE restart).
    QCoro::Task<void> _renegotiate(PeerPtr peer, bool fresh = false);
    QCoro::Task<void> _renegotiateAll();
    QCoro::Task<void> _publishMediaState();
    QCoro::Task<void> _resume(QPointer<TavoConnection> connection, qint64 callId);
    void _markActive();
    // The frame watch: a tick every 2 s from the call's becoming active until the media teardown.
    void _startFrameWatch();
    void _frameTick();
    QCoro::Task<void> _finish();
    void _teardown();
    void _startRing(bool outgoing);
    void _stopRing();
    void _ringTick();
    void _cancelRingDeadline();
    void _onRingDeadline();
    void _restartIce(const PeerPtr &peer);
    // The side that offered first to this peer (the caller; in a group the smaller id) repairs
    // the connection; the other answers.
    bool _firstOfferer(const CallPeer &peer) const;
    // The peer's connection starts over; what was agreed and gathered for the old one is dropped.
    void _freshConnection(const PeerPtr &peer);
    // The answer to this side's offer was applied: the next folded change may go.
    void _answered(const PeerPtr &peer, const QString &sdp);
    QCoro::Task<void> _renegotiateLogged(PeerPtr peer, bool fresh);
    QCoro::Task<void> _askRelayed(PeerPtr peer);
    // Whether signals of `fromId` come from a party of the call.
    bool _fromParty(qint64 fromId) const;
    std::optional<qint64> _myId() const;
    QCoro::Task<QString> _installationId();
    void _sendEnd(qint64 callId, std::optional<tavo::v1::CallEndReason> reason);
    void _sendIce(qint64 callId, const QString &json, qint64 toId);
    bool _current(quint64 generation, std::optional<qint64> callId) const;
    // Runs camera changes one at a time, in the order asked; turns failures into `mediaError`.
    QCoro::Task<void> _runMedia(std::function<QCoro::Task<void>()> operation);
    // After a failed change: `videoOn`, `screenSharing` and `camOff` read again from what the
    // media layer runs, since the change may have stopped half-way.
    void _resyncMedia();
    QCoro::Task<void> _camera(bool on);
    QCoro::Task<void> _startScreenShare();
    QCoro::Task<void> _stopScreenShare();
    // Puts this side's current video on every peer, agrees on it and publishes the media state.
    QCoro::Task<void> _sendLocalVideo();
    // The layer's capture ended by itself: the share stops through the queue.
    void _onScreenShareEnded();

    CallServiceDeps _deps;
    std::unique_ptr<Scheduler> _ownScheduler;
    Scheduler *_scheduler = nullptr;
    QPointer<TavoSession> _session;

    CallPhase _phase = CallPhase::idle;
    CallPhase _reportedPhase = CallPhase::idle;
    std::optional<qint64> _callId, _chatId;
    tavo::v1::CallType _callType;
    bool _outgoing = false;
    std::optional<QString> _error, _mediaError;
    std::optional<CallDevice> _failedDevice;
    qint64 _activeSinceMs = -1, _talkMs = 0;
    bool _isGroup = false;
    std::map<qint64, int> _participants;
    QStringList _participantOrder;
    std::vector<PeerPtr> _peers; // in the order they were made
    bool _localOpen = false;
    std::optional<QString> _pendingOffer;
    std::optional<qint64> _callerId;
    QStringList _ringingIce; // candidates of a ringing one-to-one call, for the peer made at accept
    std::map<qint64, QStringList> _earlyIce; // a group member's candidates before its offer made its peer
    bool _micMuted = false, _camOff = false, _mediaBusy = false, _videoOn = false;
    bool _screenSharing = false, _screenShareStarting = false, _cameraWanted = false;
    bool _remoteVideoOn = false, _remoteScreenOn = false, _remoteMediaKnown = false;
    bool _minimized = false;
    QString _connState;
    AudioRoute _audioRoute = AudioRoute::earpiece;
    QStringList _pendingLocalIce;
    bool _ringOutgoing = false;
    int _ringTimer = 0, _ringDeadline = 0, _failTimer = 0, _endedTimer = 0, _frameWatch = 0;
    FrameFreshness _screenFreshness; // the frames of this side's shared screen
    bool _disposed = false;
    quint64 _generation = 0;
    bool _mediaRunning = false; // a queued media operation runs; the others wait for `_mediaIdle`
    // A ring held unseen while the server confirms its caller's block: the caller, the candidates
    // that came meanwhile, and whether the server ended the call meanwhile.
    struct HeldRing {
        qint64 callerId = 0;
        QStringList ice;
        bool ended = false;
        int waitTimer = 0; // the end of its wait for the server's answer
    };
    std::map<qint64, HeldRing> _heldRings; // by call id
    // The shown one-to-one ring whose caller's block check is out; the ring among them that the
    // server ended unanswered before the check came back (kept past the reset until it comes).
    std::optional<qint64> _blockCheckOf, _endAwaitingCheck;
    int _endCheckTimer = 0;
};

} // namespace tavo
