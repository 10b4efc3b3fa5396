#pragma once

// A media layer that records what the call engine asked of it: its peers' descriptions and
// candidates, the capture and the ring tones. Offers and answers are made-up texts (a peer's
// descriptions after a fresh connection carry the ICE user fragment "rN"); a test makes a peer
// report candidates, connection states, tracks and a relayed path, moves its frame counters, makes
// steps fail (at once or half-way), takes a device away, ends a screen capture and says whether a
// share shows the whole screen.

#include "calls/call_media.h"
#include "protocol/errors.h"

#include <QPointer>

#include <vector>

namespace fake_media {

using namespace tavo;

struct Layer;

class Peer : public MediaPeer {
public:
    Layer *layer = nullptr;
    QList<IceServer> servers;
    QString remoteSdp;
    bool remoteIsAnswer = false;
    QStringList added; // candidates added, in order
    int offers = 0, answers = 0, attached = 0, restarts = 0;
    bool closed = false;
    bool relay = false; // what `relayed` answers
    // What the frame counters read (none: not counted); the reads of the inbound one.
    std::optional<qint64> inFrames, outFrames;
    mutable int inReads = 0;

    QCoro::Task<QString> createOffer(bool receiveVideo) override;
    QCoro::Task<QString> createAnswer() override
    {
        ++answers;
        co_return QStringLiteral("answer-%1").arg(answers) + ufragLine();
    }
    QCoro::Task<void> setRemoteDescription(bool isAnswer, QString sdp) override;
    bool hasRemoteDescription() const override { return !remoteSdp.isEmpty(); }
    QCoro::Task<void> addIceCandidate(QString candidate, QString mid, int mLineIndex) override
    {
        added.append(QStringLiteral("%1|%2|%3").arg(candidate, mid.isNull() ? QStringLiteral("null") : mid).arg(mLineIndex));
        co_return;
    }
    void attachLocalMedia() override { ++attached; }
    void restartIce() override
    {
        ++restarts;
        remoteSdp.clear();
        added.clear();
    }
    QCoro::Task<bool> relayed() override { co_return relay; }
    std::optional<qint64> inboundVideoFrames() const override
    {
        ++inReads;
        return inFrames;
    }
    std::optional<qint64> outboundVideoFrames() const override { return outFrames; }
    QString ufragLine() const { return restarts ? QStringLiteral("\r\na=ice-ufrag:r%1").arg(restarts) : QString(); }
    void close() override { closed = true; }

    void gather(const QString &candidate) { Q_EMIT localCandidate(candidate, QStringLiteral("0"), 0); }
    void report(const QString &state) { Q_EMIT connectionStateChanged(state); }
    // The peer's media arrives: a video or an audio track.
    void track(bool video) { Q_EMIT remoteTrack(video); }
};

struct Layer : CallMediaLayer {
    std::vector<QPointer<Peer>> made;
    std::vector<std::unique_ptr<Peer>> owned;
    int opened = 0, closedLocal = 0, tones = 0, toneStops = 0;
    bool localOpen = false, cameraOn = false, micOn = true;
    bool failRemote = false, failTone = false, failCamera = false;
    QString gatherOnOffer; // a candidate each offer gathers, reported before the offer returns
    int screenStarts = 0, screenStops = 0;
    int cameraSwitches = 0;
    bool failSwitch = false;
    bool screenOn = false;
    QString failScreen; // the error a screen capture fails with; empty: it starts
    // A change that fails half-way: the camera turns on or off, or the screen capture starts in
    // its place, and then the change fails with this text; empty: changes succeed.
    QString failAfter;
    bool wholeScreen = false; // what `sharesWholeScreen` answers
    // A device that cannot be opened: the capture fails naming it (a missing camera after the
    // microphone opened), and the camera does not turn on.
    std::optional<CallDevice> missing;

    bool sharesWholeScreen() const override { return wholeScreen; }
    bool cameraRunning() const override { return cameraOn; }
    bool screenRunning() const override { return screenOn; }

    QCoro::Task<void> startScreenShare() override
    {
        ++screenStarts;
        if (!failScreen.isEmpty())
            throw TavoStateError(failScreen);
        screenOn = true;
        cameraOn = false; // the screen takes the camera's place
        if (!failAfter.isEmpty())
            throw TavoStateError(failAfter);
        co_return;
    }
    void stopScreenShare() override
    {
        ++screenStops;
        screenOn = false;
    }
    QCoro::Task<void> switchCamera() override
    {
        ++cameraSwitches;
        if (failSwitch)
            throw TavoStateError(QStringLiteral("камера недоступна"));
        co_return;
    }
    // The capture ends by itself (the desktop stopped it).
    void endScreen()
    {
        if (screenShareEnded)
            screenShareEnded();
    }

    QCoro::Task<void> openLocal(bool video) override
    {
        ++opened;
        if (missing == CallDevice::microphone)
            throw CallDeviceUnavailable(CallDevice::microphone);
        localOpen = true;
        if (video && missing == CallDevice::camera)
            throw CallDeviceUnavailable(CallDevice::camera);
        cameraOn = video;
        co_return;
    }
    QCoro::Task<void> setCamera(bool on) override
    {
        if (failCamera || (on && missing == CallDevice::camera))
            throw TavoStateError(QStringLiteral("камера недоступна"));
        cameraOn = on;
        if (!failAfter.isEmpty())
            throw TavoStateError(failAfter);
        co_return;
    }
    void setMicrophoneEnabled(bool enabled) override { micOn = enabled; }
    void closeLocal() override
    {
        ++closedLocal;
        localOpen = false;
        cameraOn = false;
    }
    std::unique_ptr<MediaPeer> createPeer(const QList<IceServer> &servers) override
    {
        auto peer = std::make_unique<Peer>();
        peer->layer = this;
        peer->servers = servers;
        made.push_back(peer.get());
        return peer;
    }
    void playRingTone(bool) override
    {
        if (failTone)
            throw TavoStateError(QStringLiteral("нет звука"));
        ++tones;
    }
    void stopRingTone() override { ++toneStops; }

    // The peers made and not closed.
    std::vector<Peer *> open() const
    {
        std::vector<Peer *> out;
        for (const auto &peer : made)
            if (peer && !peer->closed)
                out.push_back(peer.data());
        return out;
    }
};

inline QCoro::Task<QString> Peer::createOffer(bool receiveVideo)
{
    ++offers;
    if (!layer->gatherOnOffer.isEmpty())
        gather(layer->gatherOnOffer);
    co_return QStringLiteral("offer-%1%2").arg(offers).arg(receiveVideo ? QStringLiteral("-video") : QString()) + ufragLine();
}

inline QCoro::Task<void> Peer::setRemoteDescription(bool isAnswer, QString sdp)
{
    if (layer->failRemote)
        throw TavoStateError(QStringLiteral("описание не подошло"));
    remoteIsAnswer = isAnswer;
    remoteSdp = sdp;
    co_return;
}

} // namespace fake_media
