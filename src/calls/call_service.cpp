// The call engine: phases, signalling through the session's current connection, peers and their
// candidates, group joins and departures, media states and renegotiations, and the ring with its
// deadline. Every wait is followed by a check that the call (id, attempt and phase) is still the
// one the step began with; a stale step releases what it made and changes nothing else.

#include "calls/call_service.h"
#include "calls/call_signals.h"
#include "calls/call_log.h"
#include "calls/hidden_calls.h"

#include "diag/diag_events.h"
#include "media/recording_errors.h"
#include "native/background_bridge.h"
#include "native/screen_saver_inhibit.h"
#include "protocol/connection.h"
#include "protocol/error_text.h"
#include "protocol/errors.h"
#include "push/push_service.h"
#include "session/session.h"

#include "contracts/calls.pb.h"
#include "contracts/envelope.pb.h"

#include <QCoro/QCoroSignal>

#include <QElapsedTimer>

#include <cstdio>

using namespace std::chrono_literals;
namespace v1 = tavo::v1;

namespace tavo {

namespace {

constexpr auto ringDeadline = 45s;
constexpr auto endedShown = 1500ms;
// How long a ring waits for its caller's block check (one round trip, normally). Past it, a ring
// that the server ended meanwhile ends as any other, and a ring held unseen for the check is
// refused on the list held here.
constexpr auto blockCheckWait = 2s;
constexpr auto failedHangUp = 20s;
constexpr qint64 iceRestartGapMs = 10'000;
constexpr qint64 frozenAfterMs = 5'000;
constexpr auto frameWatchEvery = 2s;
// Remote candidates waiting for their peer or its description, per queue: a real peer gathers a
// few dozen at most; the rest of a flood is dropped.
constexpr qsizetype maxWaitingCandidates = 64;
// The hidden history entries the engine adds to keep their newest ids only: a blocked account's
// stream of rings grows the list no further.
constexpr qsizetype maxHiddenCalls = 1000;

void keepCandidate(QStringList &queue, const QString &json)
{
    if (queue.size() < maxWaitingCandidates)
        queue.append(json);
}

using callSignals::candidateJson;
using callSignals::sdpIceUfrag;

QString str(const std::string &text) { return QString::fromStdString(text); }

template <typename T>
void ignoreFailure(QCoro::Task<T> task)
{
    [](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

QString errorText(std::exception_ptr error) { return TavoSession::friendlyError(error); }

QString describe(std::exception_ptr error) { return errorTextOf(error).value_or(QStringLiteral("unknown")); }

QString mediaErrorText(const QString &error)
{
    static const std::pair<const char *, const char *> rows[] = {
        {"Демонстрация экрана отменена", "Демонстрация экрана отменена"},
        {"User didn't give permission", "Демонстрация экрана отменена"},
        {"фоновый сервис демонстрации не поднялся", "Не удалось включить фоновый сервис демонстрации"},
        {"нет окна приложения для системного запроса", "Откройте приложение: системный запрос нельзя показать из фона"},
        {"нет доступа к экрану", "Нет доступа к экрану"},
        {"камера недоступна", "Камера недоступна"},
        {"NotAllowedError", "Нет разрешения на камеру или запись экрана"},
        {"Permission", "Нет разрешения на камеру или запись экрана"},
        {"звонок уже завершён", "Звонок уже завершён"},
    };
    for (const auto &[fragment, text] : rows)
        if (error.contains(QString::fromUtf8(fragment)))
            return QString::fromUtf8(text);
    return QStringLiteral("Не удалось изменить медиа");
}

// Whether the server's block list, asked again, names the caller; when it cannot be asked, the
// list held here answers.
QCoro::Task<bool> callerBlockedNow(QPointer<TavoSession> session, qint64 callerId)
{
    try {
        co_return co_await session->confirmBlocked(callerId);
    } catch (...) {
        callLog(QStringLiteral("список заблокированных не проверен: ") + describe(std::current_exception()));
    }
    co_return session && session->isBlocked(callerId);
}

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

bool FrameFreshness::feed(std::optional<qint64> count, qint64 nowMs)
{
    if (!count)
        return false;
    if (!lastCount) {
        lastCount = count;
        lastChangeMs = nowMs;
        return false;
    }
    if (*count != *lastCount) {
        lastCount = count;
        lastChangeMs = nowMs;
        if (stale) {
            stale = false;
            return true;
        }
        return false;
    }
    if (!stale && nowMs - lastChangeMs >= frozenAfterMs) {
        stale = true;
        return true;
    }
    return false;
}

CallService::CallService(CallServiceDeps deps) : _deps(std::move(deps)), _callType(v1::CALL_TYPE_AUDIO)
{
    if (!_deps.scheduler)
        _ownScheduler = std::make_unique<QtScheduler>();
    _scheduler = _deps.scheduler ? _deps.scheduler : _ownScheduler.get();
    if (!_deps.nowMs)
        _deps.nowMs = monotonicMs;
    _deps.media->screenShareEnded = [this] { _onScreenShareEnded(); };
    if (!_deps.keepAwake) {
        // The bus is reached at the first active call, not while the program starts.
        _deps.keepAwake = [this, awake = static_cast<ScreenSaverInhibitor *>(nullptr)](bool on) mutable {
            if (!awake && on)
                awake = new ScreenSaverInhibitor(QDBusConnection::sessionBus(), this);
            if (awake && on)
                awake->hold(QStringLiteral("Идёт звонок"));
            else if (awake)
                awake->release();
        };
    }
}

CallService::~CallService()
{
    if (!_disposed)
        dispose();
}

void CallService::setSession(TavoSession *session)
{
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
    _session = session;
    if (session)
        connect(session, &TavoSession::changed, this, &CallService::_onSessionChanged);
}

// ---- Reading ------------------------------------------------------------------------------------

bool CallService::isVideo() const { return _callType == v1::CALL_TYPE_VIDEO; }

QString CallService::peerName() const
{
    if (_isGroup)
        return QStringLiteral("Групповой звонок");
    if (!_session || !_chatId)
        return QStringLiteral("…");
    const auto peer = _session->peerOf(*_chatId);
    if (!peer)
        return QStringLiteral("…");
    const QString display = str(peer->display_name());
    return display.isEmpty() ? str(peer->username()) : display;
}

qint64 CallService::talkTimeMs() const
{
    return _talkMs + (_activeSinceMs >= 0 ? _deps.nowMs() - _activeSinceMs : 0);
}

std::vector<const CallPeer *> CallService::peers() const
{
    std::vector<const CallPeer *> out;
    for (const PeerPtr &peer : _peers)
        out.push_back(peer.get());
    return out;
}

bool CallService::relayed() const
{
    return std::any_of(_peers.begin(), _peers.end(), [](const PeerPtr &peer) { return peer->relayed; });
}

bool CallService::remoteVideoStale() const
{
    const PeerPtr first = _primaryPeer();
    return first && first->freshness.stale;
}

std::optional<qint64> CallService::_myId() const
{
    if (_session && _session->me())
        return _session->me()->id();
    return std::nullopt;
}

// ---- Notifying ----------------------------------------------------------------------------------

void CallService::_notify()
{
    Q_EMIT changed();
    if (_disposed || _phase == _reportedPhase)
        return;
    _reportedPhase = _phase;
    QString word = QStringLiteral("idle");
    if (_phase == CallPhase::outgoing)
        word = QStringLiteral("outgoing");
    else if (_phase == CallPhase::incoming)
        word = QStringLiteral("incoming");
    else if (_phase == CallPhase::active)
        word = QStringLiteral("active");
    ignoreFailure(BackgroundBridge::updateCall(_callId.value_or(0), isVideo(), peerName(), word));
}

void CallService::_reset(v1::CallType type)
{
    _phase = CallPhase::idle;
    _callId.reset();
    _chatId.reset();
    _error.reset();
    _pendingOffer.reset();
    _callerId.reset();
    _mediaError.reset();
    _failedDevice.reset();
    _callType = type;
    _outgoing = _isGroup = _micMuted = _camOff = _minimized = _mediaBusy = _videoOn = false;
    _screenSharing = _cameraWanted = _remoteVideoOn = _remoteScreenOn = _remoteMediaKnown = false;
    _connState.clear();
    _audioRoute = AudioRoute::earpiece;
    _pendingLocalIce.clear();
    _ringingIce.clear();
    _earlyIce.clear();
    _participants.clear();
    _participantOrder.clear();
    _cancelRingDeadline();
    _activeSinceMs = -1;
    _talkMs = 0;
}

bool CallService::_current(quint64 generation, std::optional<qint64> callId) const
{
    return !_disposed && generation == _generation && callId == _callId;
}

// ---- Signalling helpers -------------------------------------------------------------------------

void CallService::_sendEnd(qint64 callId, std::optional<v1::CallEndReason> reason)
{
    if (_session && _session->connection())
        ignoreFailure(_session->connection()->callEnd(callId, reason));
}

void CallService::_sendIce(qint64 callId, const QString &json, qint64 toId)
{
    if (_session && _session->connection())
        ignoreFailure(_session->connection()->callIce(callId, json, toId));
}

QCoro::Task<QString> CallService::_installationId()
{
    const auto me = _myId();
    if (!me)
        co_return QString();
    try {
        co_return co_await PushService::installationId(*me);
    } catch (...) {
        co_return QString();
    }
}

QList<IceServer> CallService::_iceServers() const
{
    QList<IceServer> servers;
    TavoConnection *connection = _session ? _session->connection() : nullptr;
    if (connection && connection->helloAck()) {
        for (const v1::IceServer &server : connection->helloAck()->ice_servers()) {
            IceServer out;
            for (const std::string &url : server.urls())
                out.urls.append(str(url));
            out.username = str(server.username());
            out.credential = str(server.credential());
            servers.append(out);
        }
    }
    if (servers.isEmpty())
        servers.append(IceServer{{_deps.fallbackStun}, {}, {}});
    return servers;
}

// ---- Peers --------------------------------------------------------------------------------------

CallService::PeerPtr CallService::_peerOf(qint64 accountId) const
{
    for (const PeerPtr &peer : _peers)
        if (peer->accountId == accountId)
            return peer;
    return nullptr;
}

CallService::PeerPtr CallService::_primaryPeer() const { return _peers.empty() ? nullptr : _peers.front(); }

bool CallService::_alive(const PeerPtr &peer) const
{
    return peer && std::find(_peers.begin(), _peers.end(), peer) != _peers.end();
}

CallService::PeerPtr CallService::_peerFor(qint64 accountId)
{
    if (PeerPtr existing = _peerOf(accountId))
        return existing;
    auto peer = std::make_shared<CallPeer>();
    peer->accountId = accountId;
    peer->pc = _deps.media->createPeer(_iceServers());
    std::weak_ptr<CallPeer> weak = peer;
    MediaPeer *pc = peer->pc.get();
    connect(pc, &MediaPeer::localCandidate, this, [this, weak](const QString &c, const QString &mid, int index) {
        if (PeerPtr p = weak.lock(); p && _alive(p))
            _onLocalCandidate(p, c, mid, index);
    });
    connect(pc, &MediaPeer::connectionStateChanged, this, [this, weak](const QString &state) {
        if (PeerPtr p = weak.lock(); p && _alive(p))
            _onConnectionState(p, state);
    });
    connect(pc, &MediaPeer::remoteTrack, this, [this, weak](bool video) {
        if (PeerPtr p = weak.lock(); p && _alive(p)) {
            p->remoteStream = true;
            p->remoteVideo = p->remoteVideo || video;
            _notify();
        }
    });
    _peers.push_back(peer);
    return peer;
}

void CallService::_dropPeer(qint64 accountId)
{
    const PeerPtr peer = _peerOf(accountId);
    if (!peer)
        return;
    _peers.erase(std::find(_peers.begin(), _peers.end(), peer));
    peer->pc->disconnect(this);
    peer->pc->close();
}

void CallService::_onLocalCandidate(const PeerPtr &peer, const QString &candidate, const QString &mid, int index)
{
    if (candidate.isEmpty())
        return;
    const QString json = candidateJson(candidate, mid, index);
    if (!_callId) {
        _pendingLocalIce.append(json);
        return;
    }
    if (peer->holdIce) {
        // A fresh connection's candidates follow its offer, or the peer would add them to the old one.
        peer->heldIce.append(json);
        return;
    }
    peer->sentIce.append(json);
    _sendIce(*_callId, json, peer->accountId);
}

bool CallService::_fromParty(qint64 fromId) const
{
    if (!_isGroup) {
        if (_peerOf(0) && _peers.size() == 1)
            return true; // the callee of a placed call is not known yet
        const PeerPtr first = _primaryPeer();
        if (first)
            return first->accountId == fromId;
        return _phase == CallPhase::incoming && _callerId && *_callerId == fromId;
    }
    return _participants.count(fromId) > 0;
}

void CallService::_onRemoteIce(const v1::CallIce &ice)
{
    if (const auto held = _heldRings.find(ice.call_id()); held != _heldRings.end()) {
        // The caller's candidates wait with the ring for the server's word on the block.
        if (ice.from_id() == held->second.callerId && !ice.candidate().empty())
            keepCandidate(held->second.ice, str(ice.candidate()));
        return;
    }
    if (!_callId || ice.call_id() != *_callId || ice.candidate().empty() || !_fromParty(ice.from_id()))
        return;
    const QString json = str(ice.candidate());
    PeerPtr target = _peerOf(ice.from_id());
    if (!target && _peers.size() == 1)
        target = _peers.front();
    if (!target) {
        // A one-to-one call ringing here has no peer yet: its candidates wait for the one `accept`
        // makes; a group member's wait for the peer its offer makes.
        if (!_isGroup && _phase == CallPhase::incoming)
            keepCandidate(_ringingIce, json);
        else if (_isGroup)
            keepCandidate(_earlyIce[ice.from_id()], json);
        return;
    }
    if (!target->pc->hasRemoteDescription())
        keepCandidate(target->pendingIce, json);
    else
        _addCandidate(target, json);
}

QCoro::Task<void> CallService::_addCandidate(PeerPtr peer, QString json)
{
    const std::optional<callSignals::RemoteCandidate> read = callSignals::parseCandidateJson(json);
    if (!read)
        co_return;
    try {
        // Named first: GCC 12 destroys some temporaries of a co_await's operands twice.
        const QString line = read->candidate;
        const QString midText = read->mid;
        const int mLineIndex = read->mLineIndex;
        co_await peer->pc->addIceCandidate(line, midText, mLineIndex);
    } catch (...) {
    }
}

QCoro::Task<void> CallService::_flushIce(PeerPtr peer)
{
    const QStringList queued = std::exchange(peer->pendingIce, {});
    for (const QString &json : queued) {
        if (!_alive(peer))
            co_return;
        co_await _addCandidate(peer, json);
    }
}

bool CallService::_firstOfferer(const CallPeer &peer) const
{
    if (!_isGroup)
        return _outgoing;
    const auto me = _myId();
    return !me || *me < peer.accountId;
}

// At most once in 10 s per peer, and only by the side that offered first: both starting over
// at once would cross their offers again. A fresh connection still waiting for its answer is
// given its chance (an answer could not be told apart from one to a later fresh offer). Without
// signalling the fresh offer could not go: the restart waits for the reconnect.
void CallService::_restartIce(const PeerPtr &peer)
{
    if (!_firstOfferer(*peer) || peer->freshOffer || _phase != CallPhase::active || !_callId || !_session
        || !_session->connection() || _session->state() != SessionState::online)
        return;
    const qint64 now = _deps.nowMs();
    if (now - peer->lastIceRestartMs < iceRestartGapMs)
        return;
    peer->lastIceRestartMs = now;
    _renegotiateLogged(peer, true);
}

void CallService::_freshConnection(const PeerPtr &peer)
{
    peer->pc->restartIce();
    ++peer->epoch;
    peer->staleUfrag = std::exchange(peer->remoteUfrag, {});
    peer->pendingIce.clear();
    peer->sentIce.clear();
    peer->heldIce.clear();
    peer->holdIce = false;
    peer->offerPending = peer->offerAgain = peer->freshOffer = false;
    if (std::exchange(peer->relayed, false))
        _notify();
}

void CallService::_answered(const PeerPtr &peer, const QString &sdp)
{
    peer->remoteUfrag = sdpIceUfrag(sdp);
    peer->offerPending = peer->freshOffer = false;
    if (std::exchange(peer->offerAgain, false))
        _renegotiateLogged(peer, false);
}

QCoro::Task<void> CallService::_askRelayed(PeerPtr peer)
{
    QPointer<CallService> self(this);
    const int epoch = peer->epoch;
    bool relayed = false;
    try {
        relayed = co_await peer->pc->relayed();
    } catch (...) {
    }
    if (!self || !_alive(peer) || peer->epoch != epoch || peer->relayed == relayed)
        co_return;
    peer->relayed = relayed;
    _notify();
}

void CallService::_onConnectionState(const PeerPtr &peer, const QString &state)
{
    _connState = state;
    peer->state = state;
    if (state != QLatin1String("Failed") && _failTimer) {
        _scheduler->cancel(_failTimer);
        _failTimer = 0;
    }
    _notify();
    // Where the media goes (straight or through a relay) is asked again at every change.
    _askRelayed(peer);
    if (state == QLatin1String("Disconnected")) {
        _restartIce(peer);
    } else if (state == QLatin1String("Failed") && !_isGroup) {
        _restartIce(peer);
        if (_failTimer)
            _scheduler->cancel(_failTimer);
        _failTimer = _scheduler->schedule(failedHangUp, [this] {
            _failTimer = 0;
            if (_phase == CallPhase::active)
                hangUp(std::nullopt);
        });
    }
}

// ---- Capture and teardown -----------------------------------------------------------------------

QCoro::Task<void> CallService::_capture()
{
    const bool video = isVideo();
    std::exception_ptr failure;
    try {
        co_await _deps.media->openLocal(video);
    } catch (...) {
        failure = std::current_exception();
    }
    // Open also after a failure half-way (the microphone open, the camera not): the teardown
    // closes it.
    _localOpen = true;
    if (failure)
        std::rethrow_exception(failure);
    if (video) {
        _cameraWanted = true;
        _videoOn = true;
    }
}

void CallService::_teardown()
{
    if (_frameWatch) {
        _scheduler->cancel(_frameWatch);
        _frameWatch = 0;
    }
    if (_failTimer) {
        _scheduler->cancel(_failTimer);
        _failTimer = 0;
    }
    _screenFreshness.reset();
    if (_screenSharing)
        ignoreFailure(BackgroundBridge::setScreenShare(false));
    for (const PeerPtr &peer : std::exchange(_peers, {})) {
        peer->pc->disconnect(this);
        try {
            peer->pc->close();
        } catch (...) {
        }
    }
    if (_localOpen) {
        _localOpen = false;
        _deps.media->closeLocal();
    }
}

// ---- Ring ---------------------------------------------------------------------------------------

void CallService::_startRing(bool outgoing)
{
    _stopRing();
    _ringOutgoing = outgoing;
    _ringTick();
    _cancelRingDeadline();
    _ringDeadline = _scheduler->schedule(ringDeadline, [this] {
        _ringDeadline = 0;
        _onRingDeadline();
    });
}

// A tone now and again every 4 s (outgoing) or 2 s (incoming) until the ring stops.
void CallService::_ringTick()
{
    _deps.media->playRingTone(_ringOutgoing);
    _ringTimer = _scheduler->schedule(_ringOutgoing ? 4s : 2s, [this] {
        _ringTimer = 0;
        _ringTick();
    });
}

void CallService::_stopRing()
{
    if (_ringTimer) {
        _scheduler->cancel(_ringTimer);
        _ringTimer = 0;
    }
    _deps.media->stopRingTone();
}

void CallService::_cancelRingDeadline()
{
    if (_ringDeadline) {
        _scheduler->cancel(_ringDeadline);
        _ringDeadline = 0;
    }
}

void CallService::_onRingDeadline()
{
    _error = QStringLiteral("Нет ответа");
    _stopRing();
    if (_isGroup || _phase == CallPhase::outgoing)
        hangUp(std::nullopt);
    else
        _finish();
}

// ---- Placing ------------------------------------------------------------------------------------

QCoro::Task<void> CallService::startCall(qint64 chatId, v1::CallType type)
{
    if (_phase != CallPhase::idle && _phase != CallPhase::ended)
        throw TavoStateError(QStringLiteral("уже на звонке"));
    const quint64 generation = ++_generation;
    if (!_session || !_session->connection() || _session->state() != SessionState::online)
        throw TavoStateError(QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    QPointer<CallService> self(this);
    const bool group = _session->chatTypeOf(chatId) == v1::CHAT_TYPE_GROUP;
    if (_endedTimer) {
        _scheduler->cancel(_endedTimer);
        _endedTimer = 0;
    }
    _reset(type == v1::CALL_TYPE_VIDEO ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    _isGroup = group;
    _chatId = chatId;
    _outgoing = true;
    _phase = CallPhase::outgoing;
    _notify();
    const auto current = [&] { return self && generation == _generation && _phase == CallPhase::outgoing; };

    std::optional<qint64> startedId;
    try {
        co_await _capture();
        if (!current()) {
            if (self && generation == _generation)
                _teardown();
            co_return;
        }
        if (group) {
            const QString noOffer;
            const v1::CallStarted started = co_await _session->connection()->callStart(chatId, type, noOffer);
            if (!self)
                co_return;
            if (!current()) {
                _sendEnd(started.call().id(), std::nullopt);
                if (generation == _generation)
                    _teardown();
                co_return;
            }
            startedId = started.call().id();
            _callId = startedId;
            for (const qint64 id : started.call().participants()) {
                _participants[id] = 0;
                _participantOrder.append(QString::number(id));
            }
            _notify();
            co_return;
        }
        const auto peerAccount = _session->peerOf(chatId);
        const qint64 remote = peerAccount ? peerAccount->id() : 0;
        PeerPtr peer = _peerFor(remote);
        peer->pc->attachLocalMedia();
        peer->offerPending = true; // until the callee's answer
        const QString offer = co_await peer->pc->createOffer(type == v1::CALL_TYPE_VIDEO);
        if (!self)
            co_return;
        if (!current()) {
            if (generation == _generation)
                _teardown();
            co_return;
        }
        TavoConnection *connection = _session ? _session->connection() : nullptr;
        if (!connection)
            throw TavoStateError(QStringLiteral("Сервис временно недоступен, попробуйте позже"));
        const v1::CallStarted started = co_await connection->callStart(chatId, type, offer);
        if (!self)
            co_return;
        startedId = started.call().id();
        if (!current()) {
            _sendEnd(*startedId, std::nullopt);
            if (generation == _generation)
                _teardown();
            co_return;
        }
        _callId = startedId;
        if (remote == 0 && _alive(peer))
            peer->accountId = started.call().callee_id();
        if (const PeerPtr first = _primaryPeer()) {
            for (const QString &json : std::exchange(_pendingLocalIce, {})) {
                first->sentIce.append(json);
                _sendIce(*_callId, json, first->accountId);
            }
            _flushIce(first);
        }
        _startRing(true);
        _notify();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && generation == _generation) {
            if (startedId)
                _sendEnd(*startedId, std::nullopt);
            _teardown();
            _reset(_callType);
            _setFailure(failure);
            _notify();
        }
        std::rethrow_exception(failure);
    }
}

// ---- Ringing and answering ----------------------------------------------------------------------

void CallService::_onRinging(const v1::CallRinging &ringing)
{
    if (_heldRings.count(ringing.call().id()))
        return; // rung again while its caller's block is asked
    if (!_refuseBlocked(ringing))
        _showRing(ringing, true);
}

bool CallService::_takeRing(const v1::CallRinging &ringing)
{
    const v1::Call &call = ringing.call();
    if (_phase != CallPhase::idle && _phase != CallPhase::ended)
        return false;
    if (_endedTimer) {
        _scheduler->cancel(_endedTimer);
        _endedTimer = 0;
    }
    _reset(call.type() == v1::CALL_TYPE_VIDEO ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    _isGroup = call.is_group();
    _callId = call.id();
    _chatId = call.chat_id();
    if (_isGroup) {
        for (const qint64 id : call.participants()) {
            _participants[id] = 0;
            _participantOrder.append(QString::number(id));
        }
    } else {
        _pendingOffer = str(ringing.sdp_offer());
        _callerId = call.caller_id();
    }
    _phase = CallPhase::incoming;
    return true;
}

void CallService::_showRing(const v1::CallRinging &ringing, bool askBlocks)
{
    const v1::Call &call = ringing.call();
    if (!_takeRing(ringing)) {
        if (!_callId || call.id() != *_callId)
            _sendEnd(call.id(), v1::CALL_END_REASON_BUSY);
        return;
    }
    _startRing(false);
    _notify();
    // The ring shows at once; whether its caller was blocked elsewhere meanwhile is asked beside it.
    if (!_isGroup && _callerId && askBlocks)
        _confirmCallerNotBlocked(call.id(), *_callerId);
}

// What the user learns of a ring its caller gave up on: the ring told (the call page and the
// shell's call notification, with the caller's name) and its end (the ended page, then idle);
// the history row comes from the server. Busy here, the ring would have been refused as busy, and
// the server's end leaves nothing to refuse.
void CallService::_showMissedRing(const v1::CallRinging &ringing)
{
    if (!_takeRing(ringing))
        return;
    _notify();
    _finish();
}

// The block promised that this person cannot call: no ring, no page, no notification (the phase
// never changes), and no history entry on this device. The list here was read as the session
// connected and may predate an unblock made on another device, so the ring waits unseen while the
// server is asked again. Whatever runs here is untouched.
bool CallService::_refuseBlocked(const v1::CallRinging &ringing)
{
    const v1::Call &call = ringing.call();
    if (call.is_group() || !_session || !_session->isBlocked(call.caller_id()))
        return false;
    if (_callId && call.id() == *_callId)
        return false; // a repeated ring of the call already here, which the block came after
    const qint64 callId = call.id();
    // The wait is set before the question goes: without a connection the answer is there at once.
    HeldRing &held = _heldRings[callId];
    held = HeldRing{call.caller_id(), {}, false, 0};
    held.waitTimer = _scheduler->schedule(blockCheckWait, [this, callId] { _heldWaitOver(callId); });
    _refuseIfStillBlocked(ringing);
    return true;
}

// Still blocked, or the server could not say (the list here stands): the call ends as a declined
// one, so the caller learns nothing of the block; one the server ended meanwhile only leaves the
// history. Unblocked on another device: the ring goes on as any other, with the candidates that
// came meanwhile; one that ended meanwhile leaves what a missed ring leaves. An answer after the
// wait finds the ring refused already; it only brings the list here up to date.
QCoro::Task<void> CallService::_refuseIfStillBlocked(v1::CallRinging ringing)
{
    QPointer<CallService> self(this);
    const QPointer<TavoSession> session = _session;
    const qint64 callId = ringing.call().id();
    const qint64 callerId = ringing.call().caller_id();
    const bool blocked = co_await callerBlockedNow(session, callerId);
    if (!self)
        co_return;
    const auto found = _heldRings.find(callId);
    if (found == _heldRings.end())
        co_return;
    const HeldRing held = std::move(found->second);
    _heldRings.erase(found);
    if (held.waitTimer)
        _scheduler->cancel(held.waitTimer);
    if (!session || _session != session)
        co_return;
    if (blocked) {
        callLog(QStringLiteral("звонок %1 от заблокированного отклонён").arg(callId));
        if (held.ended)
            _hideCall(callId);
        else
            _endUnseen(callId);
        co_return;
    }
    callLog(QStringLiteral("звонок %1: блокировка снята на другом устройстве").arg(callId));
    if (held.ended) {
        _showMissedRing(ringing);
        co_return;
    }
    _showRing(ringing, false);
    if (_callId == callId && _phase == CallPhase::incoming)
        _ringingIce = held.ice;
}

void CallService::_heldWaitOver(qint64 callId)
{
    const auto found = _heldRings.find(callId);
    if (_disposed || found == _heldRings.end())
        return;
    const HeldRing held = std::move(found->second);
    _heldRings.erase(found);
    if (!_session)
        return;
    callLog(QStringLiteral("звонок %1 от заблокированного отклонён: сервер не ответил о блокировке").arg(callId));
    if (held.ended)
        _hideCall(callId);
    else
        _endUnseen(callId);
}

void CallService::_endUnseen(qint64 callId)
{
    _sendEnd(callId, std::nullopt);
    _hideCall(callId);
}

void CallService::_hideCall(qint64 callId)
{
    hiddenCalls::add(_session->db(), callId, maxHiddenCalls);
    Q_EMIT callHidden(callId);
}

// The block list is read as the session connects, and no push tells of a block made on another
// device since. Until the server answers, the ring goes on as any other; a caller it names blocked
// ends the ring while nobody has answered it: straight back to idle (no ended page, and the
// notification closes with the phase), out of the history, and ended on the server as a declined
// call is, so the caller learns nothing of the block. Another device of this account that knew of
// the block refuses the ring at once, and the server's end can come before the answer: the ring
// then waits for it silent (_holdEnd), and ends the same way when the caller is blocked, or as any
// ended call when not, or when the list could not be read.
QCoro::Task<void> CallService::_confirmCallerNotBlocked(qint64 callId, qint64 callerId)
{
    QPointer<CallService> self(this);
    const QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    _blockCheckOf = callId;
    const bool blocked = co_await callerBlockedNow(session, callerId);
    if (!self)
        co_return;
    if (_blockCheckOf == callId)
        _blockCheckOf.reset();
    const bool endHeld = _endAwaitingCheck == callId;
    if (endHeld) {
        _endAwaitingCheck.reset();
        if (_endCheckTimer) {
            _scheduler->cancel(_endCheckTimer);
            _endCheckTimer = 0;
        }
    }
    const bool here = _callId == callId && !_isGroup;
    if (!blocked || !session || _session != session) {
        if (endHeld && here && _phase == CallPhase::incoming)
            _finish();
        co_return;
    }
    if (endHeld) {
        // Ended on the server already: it only leaves the history, and a page still up for it
        // goes without its ended phase.
        _hideCall(callId);
        if (!here || (_phase != CallPhase::incoming && _phase != CallPhase::ended))
            co_return;
        callLog(QStringLiteral("звонок %1 от заблокированного отклонён другим устройством").arg(callId));
    } else {
        // Still this call, ringing: an answer stops the ring before it does anything else.
        if (!here || _phase != CallPhase::incoming || !_ringTimer)
            co_return;
        callLog(QStringLiteral("звонок %1 от заблокированного на другом устройстве отклонён").arg(callId));
        _endUnseen(callId);
    }
    _leaveUnseen();
}

// The session learns of a block made on another device only by reading its list again: as it
// connects, as a ring starts, after a block or unblock made here. Whichever read names the caller
// of the ring showing here ends it as a block made before the ring would have: unseen, out of the
// history, declined on the server (unless the server ended it already and its end waits for the
// ring's own check). An answered ring goes on.
void CallService::_onSessionChanged()
{
    if (_disposed || !_session || _isGroup || !_callId || !_callerId || _phase != CallPhase::incoming)
        return;
    const qint64 callId = *_callId;
    const bool endHeld = _endAwaitingCheck == callId;
    if ((!endHeld && !_ringTimer) || !_session->isBlocked(*_callerId))
        return;
    if (endHeld) {
        _endAwaitingCheck.reset();
        if (_endCheckTimer) {
            _scheduler->cancel(_endCheckTimer);
            _endCheckTimer = 0;
        }
        _hideCall(callId);
    } else {
        _endUnseen(callId);
    }
    callLog(QStringLiteral("звонок %1: звонящий заблокирован, пока звонок шёл").arg(callId));
    _leaveUnseen();
}

void CallService::_leaveUnseen()
{
    ++_generation;
    _stopRing();
    if (_endedTimer) {
        _scheduler->cancel(_endedTimer);
        _endedTimer = 0;
    }
    _teardown();
    _reset(_callType);
    _notify();
}

void CallService::_holdEnd(qint64 callId)
{
    _cancelRingDeadline();
    _endAwaitingCheck = callId;
    if (_endCheckTimer)
        _scheduler->cancel(_endCheckTimer);
    _endCheckTimer = _scheduler->schedule(blockCheckWait, [this, callId] {
        _endCheckTimer = 0;
        // The list is late: the call ends as any other, and a late answer that names the caller
        // blocked still takes it out of the history and the page away.
        if (!_disposed && _phase == CallPhase::incoming && _callId == callId)
            _finish();
    });
}

QCoro::Task<void> CallService::accept()
{
    if (!_session || !_session->connection() || !_callId || _phase != CallPhase::incoming)
        co_return;
    if (_endAwaitingCheck == _callId)
        co_return; // ended on the server; the page goes once the block check answers
    if (_isGroup)
        co_await _join();
    else
        co_await _acceptOneToOne();
}

QCoro::Task<void> CallService::_acceptOneToOne()
{
    QPointer<CallService> self(this);
    const quint64 generation = _generation;
    const std::optional<qint64> callId = _callId;
    const auto current = [&] { return self && _current(generation, callId) && _phase == CallPhase::incoming; };
    _stopRing();
    std::optional<QString> offer = _pendingOffer;
    if (!offer || offer->isEmpty()) {
        offer.reset();
        try {
            const v1::CallStateSnapshot snapshot = co_await _session->connection()->callState(*callId);
            if (!self)
                co_return;
            offer = str(snapshot.sdp_offer().empty() ? snapshot.sdp_answer() : snapshot.sdp_offer());
        } catch (...) {
        }
        if (!current())
            co_return;
        if (!offer || offer->isEmpty()) {
            _error = QStringLiteral("Звонок уже завершился");
            co_await _finish();
            co_return;
        }
        _pendingOffer = offer;
    }
    std::exception_ptr failure;
    try {
        co_await _capture();
        if (!current()) {
            if (self && generation == _generation && !callUnderWay())
                _teardown();
            co_return;
        }
        PeerPtr peer = _peerFor(_callerId.value_or(0));
        peer->pendingIce = std::exchange(_ringingIce, {}) + peer->pendingIce;
        peer->pc->attachLocalMedia();
        co_await peer->pc->setRemoteDescription(false, *offer);
        if (!current() || !_alive(peer))
            co_return;
        peer->remoteUfrag = sdpIceUfrag(*offer);
        co_await _flushIce(peer);
        if (!current() || !_alive(peer))
            co_return;
        const QString answer = co_await peer->pc->createAnswer();
        if (!current() || !_alive(peer))
            co_return;
        const QString installation = co_await _installationId();
        if (!current())
            co_return;
        TavoConnection *connection = _session ? _session->connection() : nullptr;
        if (!connection)
            throw TavoStateError(QStringLiteral("Сервис временно недоступен, попробуйте позже"));
        co_await connection->callAccept(*callId, answer, installation);
        if (!current())
            co_return;
        _markActive();
        _notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        _setFailure(failure);
        co_await hangUp(v1::CALL_END_REASON_FAILED);
    }
}

QCoro::Task<void> CallService::_join()
{
    QPointer<CallService> self(this);
    const quint64 generation = _generation;
    const std::optional<qint64> callId = _callId;
    const auto current = [&] { return self && _current(generation, callId) && _phase == CallPhase::incoming; };
    _stopRing();
    std::exception_ptr failure;
    try {
        co_await _capture();
        if (!current())
            co_return;
        const QString installation = co_await _installationId();
        if (!current())
            co_return;
        TavoConnection *connection = _session ? _session->connection() : nullptr;
        if (!connection)
            throw TavoStateError(QStringLiteral("Сервис временно недоступен, попробуйте позже"));
        const v1::CallJoined joined = co_await connection->callJoin(*callId, installation);
        if (!current())
            co_return;
        _setParticipants(joined.participants());
        _markActive();
        for (const v1::CallParticipant &participant : joined.participants())
            if (participant.state() == 2 && participant.account_id() > joined.account_id())
                _offerTo(participant.account_id());
        _notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        _setFailure(failure);
        co_await hangUp(v1::CALL_END_REASON_FAILED);
    }
}

QCoro::Task<void> CallService::_offerTo(qint64 accountId)
{
    if (!_callId || (_myId() && *_myId() == accountId))
        co_return;
    const int state = _participants.count(accountId) ? _participants.at(accountId) : 0;
    if (state == 3 || state == 4)
        co_return;
    try {
        PeerPtr peer = _peerFor(accountId);
        peer->pc->attachLocalMedia();
        co_await _renegotiate(peer);
    } catch (...) {
        callLog(QStringLiteral("offer участнику %1 не ушла: %2").arg(accountId).arg(describe(std::current_exception())));
    }
}

void CallService::_setFailure(std::exception_ptr failure)
{
    _error = errorText(failure);
    _failedDevice.reset();
    try {
        std::rethrow_exception(failure);
    } catch (const CallDeviceUnavailable &device) {
        _failedDevice = device.device();
        callLog(QStringLiteral("звонок без устройства: ") + device.text());
    } catch (...) {
    }
}

void CallService::_markActive()
{
    _phase = CallPhase::active;
    _activeSinceMs = _deps.nowMs();
    _deps.keepAwake(true);
    ignoreFailure(BackgroundBridge::setProximity(true));
    _startFrameWatch();
    _cancelRingDeadline();
    for (const PeerPtr &peer : _peers)
        peer->sentIce.clear();
    _publishMediaState();
}

// ---- Frame watch --------------------------------------------------------------------------------

void CallService::_startFrameWatch()
{
    if (_frameWatch)
        return;
    _frameWatch = _scheduler->schedule(frameWatchEvery, [this] {
        _frameWatch = 0;
        _startFrameWatch(); // before the tick: a tick that ends the call cancels the next one
        _frameTick();
    });
}

// A peer's video is watched while it is expected: a video track came and the peer has not said
// that its camera and screen are both off. Its counter is the layer's count of frames decoded
// from it. A peer not watched is not read, and its watch starts afresh when its video is expected
// again (the counter did not move meanwhile: kept, it would read as frozen at once). The same for
// the own screen: between shares the watch starts afresh. A share whose frames to the first peer
// stand still for 5 s is stopped through the media queue.
void CallService::_frameTick()
{
    if (!isInCall() || _peers.empty())
        return;
    const qint64 now = _deps.nowMs();
    bool changed = false;
    for (const PeerPtr &peer : _peers) {
        if (peer->remoteVideo && (!peer->mediaKnown || peer->videoOn || peer->screenOn)) {
            changed = peer->freshness.feed(peer->pc->inboundVideoFrames(), now) || changed;
        } else {
            changed = changed || peer->freshness.stale;
            peer->freshness.reset();
        }
    }
    if (!_screenSharing) {
        _screenFreshness.reset();
    } else if (_screenFreshness.feed(_peers.front()->pc->outboundVideoFrames(), now) && _screenFreshness.stale) {
        _screenFreshness.reset();
        callLog(QStringLiteral("демонстрация экрана застыла: останавливаем"));
        std::function<QCoro::Task<void>()> operation = [this] { return _stopScreenShare(); };
        _runMedia(std::move(operation));
    }
    if (changed)
        _notify();
}

// ---- Ending -------------------------------------------------------------------------------------

QCoro::Task<void> CallService::hangUp(std::optional<v1::CallEndReason> reason)
{
    _stopRing();
    if (_callId && callUnderWay())
        _sendEnd(*_callId, reason);
    co_await _finish();
}

QCoro::Task<void> CallService::decline()
{
    ++_generation;
    _stopRing();
    if (_callId && callUnderWay())
        _sendEnd(*_callId, std::nullopt);
    co_await _finish();
}

QCoro::Task<void> CallService::_finish()
{
    _cancelRingDeadline();
    _teardown();
    if (_phase == CallPhase::idle) {
        // Nothing ran: media released, and the phase stays idle (a sign-out shows no ended call).
        co_return;
    }
    if (_activeSinceMs >= 0) {
        _talkMs += _deps.nowMs() - _activeSinceMs;
        _activeSinceMs = -1;
    }
    _deps.keepAwake(false);
    ignoreFailure(BackgroundBridge::setProximity(false));
    _phase = CallPhase::ended;
    _notify();
    if (_endedTimer)
        _scheduler->cancel(_endedTimer);
    _endedTimer = _scheduler->schedule(endedShown, [this] {
        _endedTimer = 0;
        if (!_disposed && _phase == CallPhase::ended) {
            _reset(v1::CALL_TYPE_AUDIO);
            _notify();
        }
    });
    co_return;
}

void CallService::dismiss()
{
    if (_phase != CallPhase::ended)
        return;
    if (_endedTimer) {
        _scheduler->cancel(_endedTimer);
        _endedTimer = 0;
    }
    _reset(v1::CALL_TYPE_AUDIO);
    _notify();
}

void CallService::minimize()
{
    _minimized = true;
    _notify();
}

void CallService::restore()
{
    _minimized = false;
    _notify();
}

void CallService::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _deps.keepAwake(false);
    _stopRing();
    _cancelRingDeadline();
    if (_endedTimer)
        _scheduler->cancel(_endedTimer);
    _endedTimer = 0;
    if (_endCheckTimer)
        _scheduler->cancel(_endCheckTimer);
    _endCheckTimer = 0;
    for (const auto &held : std::exchange(_heldRings, {}))
        if (held.second.waitTimer)
            _scheduler->cancel(held.second.waitTimer);
    _teardown();
}

// ---- Pushes -------------------------------------------------------------------------------------

void CallService::handlePush(const v1::Envelope &envelope)
{
    using E = v1::Envelope;
    try {
        switch (envelope.body_case()) {
        case E::kCallRinging:
            _onRinging(envelope.call_ringing());
            break;
        case E::kCallAccepted:
            _onAccepted(envelope.call_accepted());
            break;
        case E::kCallIceEvent:
            _onRemoteIce(envelope.call_ice_event());
            break;
        case E::kCallRenegotiateEvent:
            _onRenegotiate(envelope.call_renegotiate_event());
            break;
        case E::kCallMediaStateEvent:
            _onMediaState(envelope.call_media_state_event());
            break;
        case E::kCallJoined:
            _onJoined(envelope.call_joined());
            break;
        case E::kCallLeft:
            _onLeft(envelope.call_left());
            break;
        case E::kCallEnded:
            _onEnded(envelope.call_ended().call().id(), envelope.call_ended().reason());
            break;
        default:
            break;
        }
    } catch (const std::exception &error) {
        callLog(QStringLiteral("push не применился: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> CallService::_onAccepted(v1::CallAccepted accepted)
{
    // Only a placed one-to-one call that still waits takes an answer.
    if (_isGroup || !_callId || accepted.call().id() != *_callId || _phase != CallPhase::outgoing || !_outgoing)
        co_return;
    const PeerPtr peer = _primaryPeer();
    if (!peer)
        co_return;
    QPointer<CallService> self(this);
    const quint64 generation = _generation;
    const std::optional<qint64> callId = _callId;
    const auto current = [&] {
        return self && _current(generation, callId) && _phase == CallPhase::outgoing && _alive(peer);
    };
    std::exception_ptr failure;
    try {
        if (!peer->pc->hasRemoteDescription()) {
            const QString answer = str(accepted.sdp_answer());
            co_await peer->pc->setRemoteDescription(true, answer);
            if (!current())
                co_return;
            _answered(peer, answer);
        }
        if (!current())
            co_return;
        co_await _flushIce(peer);
        if (!current())
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An answer that cannot be applied ends the call; it never becomes active.
        if (current()) {
            _error = errorText(failure);
            co_await hangUp(std::nullopt);
        }
        co_return;
    }
    _stopRing();
    _markActive();
    _notify();
}

// A one-to-one ring declined on the server's word was refused by another device of this account,
// which may have just blocked its caller: that is learnt only by reading the list again, so such an
// end waits silent for a check of its own as an end that comes while the ring's first check is out.
void CallService::_onEnded(qint64 callId, v1::CallEndReason reason)
{
    if (const auto held = _heldRings.find(callId); held != _heldRings.end()) {
        held->second.ended = true;
        return;
    }
    if (!_callId || callId != *_callId || _phase == CallPhase::idle || _phase == CallPhase::ended)
        return;
    const bool unanswered = _phase == CallPhase::incoming && _ringTimer;
    if (_phase == CallPhase::incoming && _endAwaitingCheck == callId)
        return; // its end already waits for the check
    _stopRing();
    if (unanswered && !_isGroup && _blockCheckOf == callId) {
        _holdEnd(callId);
        return;
    }
    if (unanswered && !_isGroup && _callerId && reason == v1::CALL_END_REASON_DECLINED) {
        _holdEnd(callId);
        _confirmCallerNotBlocked(callId, *_callerId);
        return;
    }
    _finish();
}

void CallService::_onMediaState(const v1::CallMediaState &state)
{
    if (!_callId || state.call_id() != *_callId || !_fromParty(state.from_id()))
        return;
    PeerPtr target = _peerOf(state.from_id());
    if (!target && _peers.size() == 1)
        target = _peers.front();
    if (target) {
        target->videoOn = state.video_on();
        target->screenOn = state.screen_on();
        target->mediaKnown = true;
    }
    _remoteVideoOn = state.video_on();
    _remoteScreenOn = state.screen_on();
    _remoteMediaKnown = true;
    _notify();
}

void CallService::_onJoined(const v1::CallJoined &joined)
{
    if (!_callId || joined.call_id() != *_callId)
        return;
    _setParticipants(joined.participants());
    if (_phase == CallPhase::outgoing)
        _markActive();
    const auto me = _myId();
    if (_phase == CallPhase::active && (!me || *me != joined.account_id()) && (!me || *me < joined.account_id()))
        _offerTo(joined.account_id());
    _notify();
}

// Every list the server sends replaces the whole set, in its order.
void CallService::_setParticipants(const google::protobuf::RepeatedPtrField<v1::CallParticipant> &participants)
{
    _participants.clear();
    _participantOrder.clear();
    for (const v1::CallParticipant &participant : participants) {
        _participants[participant.account_id()] = participant.state();
        _participantOrder.append(QString::number(participant.account_id()));
    }
}

void CallService::_onLeft(const v1::CallLeft &left)
{
    if (!_callId || left.call_id() != *_callId)
        return;
    if (!_participants.count(left.account_id()))
        _participantOrder.append(QString::number(left.account_id()));
    _participants[left.account_id()] = left.declined() ? 4 : 3;
    _earlyIce.erase(left.account_id());
    _dropPeer(left.account_id());
    _notify();
}

// ---- Renegotiation and media state --------------------------------------------------------------

// Offers to a peer go one at a time: webrtcbin cannot roll an offer back, so a second one before
// the answer would leave the two sides apart. A change asked meanwhile goes as one more offer once
// the answer came. A fresh connection's offer replaces whatever was in flight.
QCoro::Task<void> CallService::_renegotiate(PeerPtr peer, bool fresh)
{
    TavoConnection *connection = _session ? _session->connection() : nullptr;
    if (!connection || !_callId)
        co_return;
    if (fresh) {
        _freshConnection(peer);
        peer->holdIce = true;
    } else if (peer->offerPending) {
        peer->offerAgain = true;
        co_return;
    } else if (!peer->pc->needsRenegotiation()) {
        co_return; // nothing new to agree on: no offer, so none can cross the peer's
    }
    peer->offerPending = true;
    peer->freshOffer = fresh;
    QPointer<CallService> self(this);
    const qint64 callId = *_callId;
    const int epoch = peer->epoch;
    const auto mine = [&] { return self && _alive(peer) && peer->epoch == epoch && _callId == callId; };
    std::exception_ptr failure;
    try {
        const QString offer = co_await peer->pc->createOffer(true);
        if (!mine())
            co_return;
        connection = _session ? _session->connection() : nullptr;
        if (!connection)
            throw TavoStateError(QStringLiteral("нет соединения"));
        co_await connection->callRenegotiate(callId, offer, peer->accountId, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!mine())
        co_return;
    if (failure)
        peer->offerPending = peer->offerAgain = peer->freshOffer = false;
    if (std::exchange(peer->holdIce, false))
        for (const QString &json : std::exchange(peer->heldIce, {})) {
            peer->sentIce.append(json);
            _sendIce(callId, json, peer->accountId);
        }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CallService::_renegotiateLogged(PeerPtr peer, bool fresh)
{
    const qint64 accountId = peer->accountId;
    try {
        co_await _renegotiate(std::move(peer), fresh);
    } catch (...) {
        callLog(QStringLiteral("renegotiation с %1 не ушла: %2").arg(accountId).arg(describe(std::current_exception())));
    }
}

QCoro::Task<void> CallService::_renegotiateAll()
{
    QPointer<CallService> self(this);
    const std::vector<PeerPtr> copy = _peers;
    for (const PeerPtr &peer : copy) {
        if (!self)
            co_return;
        if (_alive(peer))
            co_await _renegotiateLogged(peer, false);
    }
}

QCoro::Task<void> CallService::_onRenegotiate(v1::CallRenegotiate event)
{
    if (!_callId || event.call_id() != *_callId || !isInCall() || !_fromParty(event.from_id()))
        co_return;
    PeerPtr target = _peerOf(event.from_id());
    if (event.is_answer() && !target)
        co_return;
    if (!target) {
        // An offer makes a peer only for a party still in the call; no microphone goes elsewhere.
        const int state = _participants.count(event.from_id()) ? _participants.at(event.from_id()) : 0;
        if (state == 3 || state == 4 || (_phase == CallPhase::incoming && !_isGroup))
            co_return;
        target = _peerFor(event.from_id());
        target->pendingIce = std::exchange(_earlyIce[event.from_id()], {});
        _earlyIce.erase(event.from_id());
        target->pc->attachLocalMedia();
    }
    if (event.seq() <= target->lastSeq)
        co_return;
    target->lastSeq = event.seq();
    const QString ufrag = sdpIceUfrag(str(event.sdp()));
    if (event.is_answer()) {
        // Only an offer in flight takes an answer; one to a connection since replaced is late.
        if (!target->offerPending || (!target->staleUfrag.isEmpty() && ufrag == target->staleUfrag))
            co_return;
    } else if (target->pc->hasRemoteDescription() && ufrag != target->remoteUfrag) {
        // The peer started a fresh connection: so does this side, dropping its own offer, and answers.
        _freshConnection(target);
    } else if (target->offerPending) {
        // The offers crossed. The first offerer starts over (unless its offer already does);
        // the other side drops the peer's and waits for that fresh one.
        if (_firstOfferer(*target) && !target->freshOffer)
            _renegotiateLogged(target, true);
        co_return;
    }
    QPointer<CallService> self(this);
    const quint64 generation = _generation;
    const std::optional<qint64> callId = _callId;
    const int epoch = target->epoch;
    const auto current = [&] {
        return self && _current(generation, callId) && isInCall() && _alive(target) && target->epoch == epoch;
    };
    try {
        const QString sdp = str(event.sdp());
        co_await target->pc->setRemoteDescription(event.is_answer(), sdp);
        if (!current())
            co_return;
        if (event.is_answer())
            _answered(target, sdp);
        else
            target->remoteUfrag = ufrag;
        if (!event.is_answer()) {
            const QString answer = co_await target->pc->createAnswer();
            if (!current())
                co_return;
            if (TavoConnection *connection = _session ? _session->connection() : nullptr)
                co_await connection->callRenegotiate(*callId, answer, event.from_id(), true);
            if (!current())
                co_return;
        }
        co_await _flushIce(target);
    } catch (...) {
        if (!current())
            co_return;
        if (event.is_answer())
            target->offerPending = target->offerAgain = target->freshOffer = false;
        _mediaError = QStringLiteral("Не удалось согласовать видео с участником");
        _notify();
        callLog(QStringLiteral("renegotiation не применилась: ") + describe(std::current_exception()));
    }
}

QCoro::Task<void> CallService::_publishMediaState()
{
    TavoConnection *connection = _session ? _session->connection() : nullptr;
    if (!connection || !_callId)
        co_return;
    try {
        co_await connection->callMediaState(*_callId, _screenSharing, _videoOn);
    } catch (...) {
    }
}

// ---- Media controls -----------------------------------------------------------------------------

void CallService::toggleMic()
{
    _micMuted = !_micMuted;
    _deps.media->setMicrophoneEnabled(!_micMuted);
    _notify();
}

void CallService::toggleSpeaker()
{
    setAudioRoute(_audioRoute == AudioRoute::speaker ? AudioRoute::earpiece : AudioRoute::speaker);
}

void CallService::setAudioRoute(AudioRoute route)
{
    _audioRoute = route;
    _notify();
}

QCoro::Task<void> CallService::toggleCam()
{
    const bool on = (isVideo() || _videoOn) ? !_cameraWanted : true;
    std::function<QCoro::Task<void>()> operation = [this, on] { return _camera(on); };
    co_await _runMedia(std::move(operation));
}

QCoro::Task<void> CallService::switchCamera()
{
    if (_phase == CallPhase::idle || _phase == CallPhase::ended || !_videoOn || _camOff || _screenSharing)
        co_return;
    try {
        co_await _deps.media->switchCamera();
    } catch (...) {
        callLog(QStringLiteral("камера не переключилась: ") + describe(std::current_exception()));
    }
}

QCoro::Task<void> CallService::_camera(bool on)
{
    QPointer<CallService> self(this);
    if (_screenSharing) {
        // The peers keep the screen: only the wish (for after the share) and the preview change.
        _cameraWanted = on;
        _camOff = !on;
        co_return;
    }
    co_await _deps.media->setCamera(on);
    if (!self)
        co_return;
    _cameraWanted = on;
    _camOff = !on;
    if (!_screenSharing)
        _videoOn = on;
    co_await _sendLocalVideo();
}

QCoro::Task<void> CallService::_runMedia(std::function<QCoro::Task<void>()> operation)
{
    QPointer<CallService> self(this);
    while (_mediaRunning) {
        co_await qCoro(this, &CallService::_mediaIdle);
        if (!self)
            co_return;
    }
    if (_phase == CallPhase::idle || _phase == CallPhase::ended) {
        _mediaError = QStringLiteral("звонок уже завершён");
        _notify();
        co_return;
    }
    _mediaRunning = true;
    _mediaBusy = true;
    _mediaError.reset();
    _notify();
    try {
        co_await operation();
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr failure = std::current_exception();
        const QString text = describe(failure);
        callLog(QStringLiteral("медиа-операция упала: ") + text);
        bool state = false;
        try {
            std::rethrow_exception(failure);
        } catch (const TavoStateError &) {
            state = true;
        } catch (...) {
        }
        DiagEvents::record(QStringLiteral("call.media.operation_failed"),
                           state ? QStringLiteral("state") : QStringLiteral("exception"), text);
        _mediaError = mediaErrorText(text);
        _resyncMedia();
    }
    if (!self)
        co_return;
    _mediaRunning = false;
    _mediaBusy = false;
    _notify();
    Q_EMIT _mediaIdle();
}

void CallService::_resyncMedia()
{
    const bool camera = _deps.media->cameraRunning();
    _screenSharing = _deps.media->screenRunning();
    _videoOn = _screenSharing || camera;
    _camOff = _cameraWanted && !camera;
}

// ---- Screen share -------------------------------------------------------------------------------

QCoro::Task<void> CallService::toggleScreenShare()
{
    const bool start = !_screenSharing;
    std::function<QCoro::Task<void>()> operation = [this, start] {
        return start ? _startScreenShare() : _stopScreenShare();
    };
    co_await _runMedia(std::move(operation));
}

QCoro::Task<void> CallService::_startScreenShare()
{
    if (_screenSharing)
        co_return;
    QPointer<CallService> self(this);
    const quint64 generation = _generation;
    const std::optional<qint64> callId = _callId;
    _screenShareStarting = true;
    _notify();
    std::exception_ptr failure;
    try {
        if (!co_await BackgroundBridge::setScreenShare(true))
            throw TavoStateError(QStringLiteral("фоновый сервис демонстрации не поднялся"));
        if (!self)
            co_return;
        try {
            co_await _deps.media->startScreenShare();
        } catch (...) {
            ignoreFailure(BackgroundBridge::setScreenShare(false));
            throw;
        }
        if (!self)
            co_return;
        if (!_current(generation, callId) || !isInCall()) {
            // The call ended while the capture started (a system dialog waits for the user).
            _deps.media->stopScreenShare();
            ignoreFailure(BackgroundBridge::setScreenShare(false));
            throw TavoStateError(QStringLiteral("звонок уже завершён"));
        }
        _screenSharing = true;
        _videoOn = true;
        _notify();
        co_await _sendLocalVideo();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _screenShareStarting = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CallService::_stopScreenShare()
{
    if (!_screenSharing)
        co_return;
    QPointer<CallService> self(this);
    _deps.media->stopScreenShare();
    _screenSharing = false;
    _videoOn = false;
    co_await BackgroundBridge::setScreenShare(false);
    if (!self)
        co_return;
    // The camera comes back when the user wants it; a camera that cannot be had fails here with
    // `videoOn` false.
    co_await _deps.media->setCamera(_cameraWanted);
    if (!self)
        co_return;
    _videoOn = _cameraWanted;
    co_await _sendLocalVideo();
}

QCoro::Task<void> CallService::_sendLocalVideo()
{
    QPointer<CallService> self(this);
    for (const PeerPtr &peer : _peers)
        peer->pc->attachLocalMedia();
    co_await _renegotiateAll();
    if (!self)
        co_return;
    co_await _publishMediaState();
}

void CallService::_onScreenShareEnded()
{
    if (!_screenSharing)
        return;
    std::function<QCoro::Task<void>()> operation = [this] { return _stopScreenShare(); };
    _runMedia(std::move(operation));
}

// ---- Invitations --------------------------------------------------------------------------------

QCoro::Task<QList<v1::CallInviteStatus>> CallService::inviteParticipants(QList<qint64> accounts)
{
    TavoConnection *connection = _session ? _session->connection() : nullptr;
    if (!_callId || !connection || !_isGroup)
        throw TavoStateError(QStringLiteral("приглашать можно только в групповом звонке"));
    QList<int64_t> ids;
    for (const qint64 id : accounts)
        ids.append(id);
    const v1::CallInvited invited = co_await connection->callInvite(*_callId, ids);
    QList<v1::CallInviteStatus> out;
    for (const v1::CallInviteStatus &status : invited.results())
        out.append(status);
    co_return out;
}

// ---- Resuming -----------------------------------------------------------------------------------

void CallService::onSignalingRestored(TavoConnection *connection)
{
    if (!_callId || _phase == CallPhase::idle || !connection)
        return;
    _resume(connection, *_callId);
}

QCoro::Task<void> CallService::_resume(QPointer<TavoConnection> connection, qint64 callId)
{
    QPointer<CallService> self(this);
    try {
        const v1::CallStateSnapshot snapshot = co_await connection->callState(callId);
        if (!self)
            co_return;
        handleSnapshot(snapshot);
    } catch (...) {
    }
    if (!self || !isInCall() || _callId != callId)
        co_return;
    // Candidates go again through the connection current now; a connection that broke while
    // signalling was away starts over now.
    for (const PeerPtr &peer : _peers)
        for (const QString &json : peer->sentIce)
            _sendIce(callId, json, peer->accountId);
    for (const PeerPtr &peer : std::vector<PeerPtr>(_peers))
        if (_alive(peer) && (peer->state == QLatin1String("Disconnected") || peer->state == QLatin1String("Failed")))
            _restartIce(peer);
}

void CallService::handleSnapshot(const v1::CallStateSnapshot &snapshot)
{
    if (!_callId || snapshot.call().id() != *_callId)
        return;
    if (snapshot.call().is_group()) {
        _isGroup = true;
        _setParticipants(snapshot.participants());
    }
    if (!_isGroup && _phase == CallPhase::incoming && !_pendingOffer && !snapshot.sdp_offer().empty())
        _pendingOffer = str(snapshot.sdp_offer());
    if (snapshot.state() == 3) {
        _onEnded(*_callId, snapshot.end_reason());
        return;
    }
    bool answered = false;
    if (!_isGroup && _phase == CallPhase::outgoing && !snapshot.sdp_answer().empty()) {
        v1::CallAccepted accepted;
        *accepted.mutable_call() = snapshot.call();
        accepted.set_sdp_answer(snapshot.sdp_answer());
        _onAccepted(accepted);
        answered = true;
    }
    for (const v1::CallSignal &signal : snapshot.signals()) {
        switch (signal.signal_case()) {
        case v1::CallSignal::kAccepted:
            if (!answered)
                _onAccepted(signal.accepted());
            break;
        case v1::CallSignal::kIce:
            _onRemoteIce(signal.ice());
            break;
        case v1::CallSignal::kEnded:
            _onEnded(signal.ended().call().id(), signal.ended().reason());
            break;
        case v1::CallSignal::kRenegotiate:
            _onRenegotiate(signal.renegotiate());
            break;
        default:
            break;
        }
    }
    if (isInCall() && !_peers.empty())
        _publishMediaState();
    _notify();
}

} // namespace tavo
