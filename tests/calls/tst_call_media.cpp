// How the signalling server's ICE servers are told to webrtcbin, hostile descriptions refused,
// and real calls in one process: sessions of the stateful test server whose engines run the
// GStreamer media layer with test sources, fake sinks and the loopback address. Audio and video
// must arrive decoded on each side (counted per side), the camera switched on in an audio call
// must reach the other side, a camera switch must go to the next camera with the picture going on
// (a next camera that does not start keeps the running one), a group of three must hear each other with a leaving member taking
// only its own peer, a relay-only call must flow through a TURN server (and say so) without its
// credential showing in the output, a shared screen (a test source, and the X display's own under
// xvfb-run) must keep sending frames through camera toggles until it stops or ends, a
// "Disconnected" connection must start over on fresh webrtcbins that carry the media again, a call
// must survive its signalling connection dropped (candidates sent again), a microphone or camera
// that cannot be opened must end the answered call naming the device and leave no pipeline open
// (a voice call goes on without its camera), a picture that stops coming must read as frozen
// video on the other side (the call page's overlay) until it comes again, and every hang-up must
// free every pipeline and webrtcbin.

#include "calls/call_service.h"
#include "calls/gst_call_media.h"
#include "protocol/errors.h"

#include "session/world_test_harness.h"
#include "support/manual_scheduler.h"

#include "state_handlers.h"
#include "state_util.h"

#include "contracts/auth.pb.h"
#include "contracts/calls.pb.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QVideoFrame>
#include <QVideoSink>

#include <unistd.h>

using namespace world_test;

Q_DECLARE_METATYPE(tavo::IceServer)

namespace {

// Generous: two cores in CI run encoders, decoders and DTLS for several peers at once.
constexpr int flowMs = 30000;
// Decoded audio buffers that show a stream flows (Opus gives 50 a second).
constexpr qint64 flowing = 25;

struct Engines {
    ManualScheduler timers;
    GstMediaSources sources = GstMediaSources::testing();

    Engines()
    {
        CallEngine::setFactory([this] {
            CallServiceDeps deps;
            deps.media = std::make_unique<GstCallMedia>(sources);
            deps.scheduler = &timers;
            deps.nowMs = [this] { return timers.now; };
            deps.fallbackStun.clear(); // no public STUN server from a test
            return std::make_unique<CallService>(std::move(deps));
        });
    }
    ~Engines() { CallEngine::setFactory({}); }
};

CallService &calls(Client &client) { return dynamic_cast<CallService &>(client.session->calls()); }

GstCallMedia &layer(Client &client) { return *dynamic_cast<GstCallMedia *>(calls(client).media()); }

// The client's peer of `accountId`, or null.
GstMediaPeer *peerOf(Client &client, qint64 accountId)
{
    for (const CallPeer *peer : calls(client).peers())
        if (peer->accountId == accountId)
            return dynamic_cast<GstMediaPeer *>(peer->pc.get());
    return nullptr;
}

qint64 audioFrom(Client &client, qint64 accountId)
{
    GstMediaPeer *peer = peerOf(client, accountId);
    return peer ? peer->inboundAudioBuffers() : -1;
}

qint64 videoFrom(Client &client, qint64 accountId)
{
    GstMediaPeer *peer = peerOf(client, accountId);
    return peer ? peer->inboundVideoFrames().value_or(-1) : -1;
}

bool shows(QVideoSink *sink) { return sink && sink->videoFrame().isValid(); }

quint16 freePort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

} // namespace

class TestCallMedia : public QObject {
    Q_OBJECT

private:
    MemoryPrefsStore prefs;
    std::unique_ptr<Engines> engines;
    std::unique_ptr<World> world;

    Client &signIn(const QString &name) { return world->signIn(name); }

    static void knowChat(Client &client, qint64 chat)
    {
        QVERIFY(tavo::test::waitUntil([&] { return client.session->chatTitle(chat).has_value(); }, 5000));
    }

    // anna calls boris and boris answers; both active.
    std::pair<Client *, Client *> talking(v1::CallType type)
    {
        Client &anna = signIn(QStringLiteral("anna"));
        Client &boris = signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(world->server, anna.id, boris.id);
        knowChat(anna, chat);
        waitTask(calls(anna).startCall(chat, type));
        [&] { QTRY_COMPARE(calls(boris).phase(), CallPhase::incoming); }();
        waitTask(calls(boris).accept());
        [&] {
            QCOMPARE(calls(boris).phase(), CallPhase::active);
            QTRY_COMPARE(calls(anna).phase(), CallPhase::active);
        }();
        return {&anna, &boris};
    }

    // Everyone hung up: no pipeline, no webrtcbin left.
    void hangUpAll()
    {
        for (Client &client : world->clients)
            if (client.session && calls(client).callUnderWay())
                waitTask(calls(client).hangUp());
        QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePeers(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePipelines(), 0, 10000);
    }

private Q_SLOTS:
    void initTestCase() { PrefsStore::setShared(&prefs); }
    void init()
    {
        engines = std::make_unique<Engines>();
        world = std::make_unique<World>();
        world->env.callHistoryDelay = std::chrono::milliseconds(10);
    }
    void cleanup()
    {
        world.reset();
        engines.reset();
        QTRY_COMPARE(GstCallMedia::livePipelines(), 0);
    }

    void iceServers_data();
    void iceServers();
    void hostileDescriptions_data();
    void hostileDescriptions();
    void oneToOne_data();
    void oneToOne();
    void cameraOnInAudioCall();
    void switchCamera_data();
    void switchCamera();
    void groupOfThree();
    void relayedThroughTurn();
    void screenShare_data();
    void screenShare();
    void disconnectedStartsOver();
    void signallingDroppedMidCall();
    void missingDevice_data();
    void missingDevice();
    void frozenVideo();

private:
    // The caller's connection reports "Disconnected": both sides start over on fresh webrtcbins,
    // the old ones leave, and the media flows both ways again.
    void startOver(Client &anna, Client &boris)
    {
        GstMediaPeer *caller = peerOf(anna, boris.id);
        GstMediaPeer *callee = peerOf(boris, anna.id);
        const int renegotiations = world->requestsOf(E::kCallRenegotiate);
        const int restarts = caller->restarts();
        Q_EMIT caller->connectionStateChanged(QStringLiteral("Disconnected"));
        QCOMPARE(caller->restarts(), restarts + 1);
        QTRY_COMPARE(callee->restarts(), restarts + 1);
        QTRY_COMPARE(world->requestsOf(E::kCallRenegotiate), renegotiations + 2); // the fresh offer, its answer
        QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePeers(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(calls(anna).connState(), QStringLiteral("Connected"), flowMs);
        const qint64 heardByAnna = audioFrom(anna, boris.id);
        const qint64 heardByBoris = audioFrom(boris, anna.id);
        QTRY_VERIFY_WITH_TIMEOUT(audioFrom(anna, boris.id) > heardByAnna + flowing, flowMs);
        QTRY_VERIFY_WITH_TIMEOUT(audioFrom(boris, anna.id) > heardByBoris + flowing, flowMs);
    }
};

void TestCallMedia::iceServers_data()
{
    QTest::addColumn<QList<IceServer>>("servers");
    QTest::addColumn<QString>("stun");
    QTest::addColumn<QStringList>("turn");
    const auto one = [](QStringList urls, QString user = {}, QString credential = {}) {
        return QList<IceServer>{IceServer{urls, user, credential}};
    };
    QTest::newRow("stun with port") << one({QStringLiteral("stun:stun.example.org:19302")})
                                    << QStringLiteral("stun://stun.example.org:19302") << QStringList();
    QTest::newRow("stun without port") << one({QStringLiteral("stun:10.0.0.1")}) << QStringLiteral("stun://10.0.0.1:3478")
                                       << QStringList();
    QTest::newRow("only the first stun") << one({QStringLiteral("stun:a.example:1"), QStringLiteral("stun:b.example:2")})
                                         << QStringLiteral("stun://a.example:1") << QStringList();
    QTest::newRow("turn, escaped credentials")
        << one({QStringLiteral("turn:relay.example:3478?transport=udp")}, QStringLiteral("1700000000:anna"),
               QStringLiteral("p@ss/w:rd+="))
        << QString()
        << QStringList{QStringLiteral("turn://1700000000%3Aanna:p%40ss%2Fw%3Ard%2B%3D@relay.example:3478?transport=udp")};
    QTest::newRow("turns default port") << one({QStringLiteral("turns:relay.example")}, QStringLiteral("u"), QStringLiteral("c"))
                                        << QString() << QStringList{QStringLiteral("turns://u:c@relay.example:5349")};
    QTest::newRow("ipv6 host") << one({QStringLiteral("turn:[::1]:3478")}, QStringLiteral("u"), QStringLiteral("c"))
                               << QString() << QStringList{QStringLiteral("turn://u:c@[::1]:3478")};
    QTest::newRow("turn without credentials skipped") << one({QStringLiteral("turn:relay.example:3478")}) << QString()
                                                      << QStringList();
    QTest::newRow("malformed skipped")
        << one({QStringLiteral("turn:user@relay.example:1"), QStringLiteral("turn:relay.example:99999"),
                QStringLiteral("stun:"), QStringLiteral("http://example.org"), QStringLiteral("turn:a/b:1")},
               QStringLiteral("u"), QStringLiteral("c"))
        << QString() << QStringList();
}

void TestCallMedia::iceServers()
{
    QFETCH(QList<IceServer>, servers);
    QFETCH(QString, stun);
    QFETCH(QStringList, turn);
    const GstIceConfig config = GstIceConfig::from(servers);
    QCOMPARE(config.stunServer, stun);
    QCOMPARE(config.turnServers, turn);
}

void TestCallMedia::hostileDescriptions_data()
{
    QTest::addColumn<QString>("sdp");
    const QString section = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:%1\r\na=rtpmap:111 OPUS/48000/2\r\n");
    const QString head = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    QString many = head;
    for (int i = 0; i < 9; ++i)
        many += section.arg(i);
    QTest::newRow("empty") << QString();
    QTest::newRow("not SDP") << QStringLiteral("hello");
    QTest::newRow("no media") << head;
    QTest::newRow("more sections than a call has") << many;
    QTest::newRow("oversized") << head + section.arg(0) + QStringLiteral("a=x:") + QString(300 * 1024, u'y');
}

// A peer's description that cannot be used is refused; the peer stays usable and junk
// candidates are ignored.
void TestCallMedia::hostileDescriptions()
{
    QFETCH(QString, sdp);
    GstCallMedia media(GstMediaSources::testing());
    waitTask(media.openLocal(false));
    std::unique_ptr<MediaPeer> peer = media.createPeer({});
    peer->attachLocalMedia();
    QVERIFY_THROWS_EXCEPTION(TavoStateError, waitTask(peer->setRemoteDescription(false, sdp)));
    QVERIFY(!peer->hasRemoteDescription());
    waitTask(peer->addIceCandidate(QStringLiteral("candidate:junk"), QStringLiteral("nowhere"), -1));
    waitTask(peer->addIceCandidate(QString(8192, u'c'), QString(), 0));
    QVERIFY(waitTask(peer->createOffer(false)).contains(QStringLiteral("m=video")));
    peer->close();
    peer.reset();
    media.closeLocal();
    QTRY_COMPARE(GstCallMedia::livePeers(), 0);
}

void TestCallMedia::oneToOne_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("audio") << int(v1::CALL_TYPE_AUDIO);
    QTest::newRow("video") << int(v1::CALL_TYPE_VIDEO);
}

void TestCallMedia::oneToOne()
{
    QFETCH(int, type);
    const bool video = type == v1::CALL_TYPE_VIDEO;
    auto [anna, boris] = talking(v1::CallType(type));
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*anna, boris->id) > flowing, flowMs);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > flowing, flowMs);
    QTRY_COMPARE(calls(*anna).connState(), QStringLiteral("Connected"));
    QTRY_COMPARE(calls(*boris).connState(), QStringLiteral("Connected"));
    QVERIFY(!waitTask(peerOf(*anna, boris->id)->relayed())); // straight over loopback
    QVERIFY(!calls(*anna).relayed());
    if (video) {
        QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*anna, boris->id) > 5, flowMs);
        QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > 5, flowMs);
        QTRY_VERIFY(shows(peerOf(*anna, boris->id)->videoSink()));
        QTRY_VERIFY(shows(peerOf(*boris, anna->id)->videoSink()));
        QTRY_VERIFY(shows(layer(*anna).localPreview()));
        QVERIFY(layer(*anna).outboundVideoFrames() > 0);
    } else {
        QCOMPARE(videoFrom(*anna, boris->id), 0);
        QCOMPARE(layer(*anna).outboundVideoFrames(), 0);
        QVERIFY(!shows(layer(*anna).localPreview()));
    }
    // The microphone muted still sends (silence); the call goes on.
    calls(*anna).toggleMic();
    const qint64 before = audioFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > before + flowing, flowMs);

    waitTask(calls(*anna).hangUp());
    QTRY_COMPARE(calls(*boris).phase(), CallPhase::ended);
    QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePeers(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePipelines(), 0, 10000);
}

void TestCallMedia::cameraOnInAudioCall()
{
    auto [anna, boris] = talking(v1::CALL_TYPE_AUDIO);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > flowing, flowMs);
    QCOMPARE(videoFrom(*boris, anna->id), 0);
    // Both at once.
    QCoro::Task<void> annaCam = calls(*anna).toggleCam();
    QCoro::Task<void> borisCam = calls(*boris).toggleCam();
    waitTask(std::move(annaCam));
    waitTask(std::move(borisCam));
    QVERIFY(!calls(*anna).mediaError());
    QVERIFY(!calls(*boris).mediaError());
    QVERIFY(calls(*anna).videoOn());
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*anna, boris->id) > 5, flowMs);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > 5, flowMs);
    QTRY_VERIFY(shows(peerOf(*boris, anna->id)->videoSink()));
    QTRY_VERIFY(calls(*boris).remoteVideoOn());

    // Camera off: anna's frames stop coming while her audio goes on.
    waitTask(calls(*anna).toggleCam());
    QVERIFY(!calls(*anna).videoOn());
    QVERIFY(!layer(*anna).cameraOn());
    QTest::qWait(300);
    const qint64 frames = videoFrom(*boris, anna->id);
    const qint64 audio = audioFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > audio + flowing, flowMs);
    QVERIFY(videoFrom(*boris, anna->id) <= frames + 2);
    hangUpAll();
}

void TestCallMedia::switchCamera_data()
{
    const QString ball = GstMediaSources::testing().camera;
    const QString snow = QStringLiteral("videotestsrc is-live=true pattern=snow");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("after"); // the camera after one switch
    QTest::newRow("next camera") << QStringList{ball, snow} << snow;
    QTest::newRow("the only one") << QStringList{ball} << ball;
    QTest::newRow("next one broken") << QStringList{ball, QStringLiteral("tavo_no_such_source")} << ball;
}

void TestCallMedia::switchCamera()
{
    QFETCH(QStringList, cameras);
    QFETCH(QString, after);
    engines->sources.cameras = cameras;
    auto [anna, boris] = talking(v1::CALL_TYPE_VIDEO);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > 5, flowMs);
    const int pipelines = GstCallMedia::livePipelines();

    waitTask(calls(*anna).switchCamera());
    QCOMPARE(layer(*anna).cameraSource(), after);
    QVERIFY(!calls(*anna).mediaError());
    QVERIFY(calls(*anna).videoOn());
    QCOMPARE(GstCallMedia::livePipelines(), pipelines);
    const qint64 frames = videoFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 5, flowMs);

    // With the camera off nothing switches; turned on again it is the one switched to.
    waitTask(calls(*anna).toggleCam());
    waitTask(calls(*anna).switchCamera());
    QCOMPARE(layer(*anna).cameraSource(), after);
    waitTask(calls(*anna).toggleCam());
    QVERIFY(layer(*anna).cameraOn());
    const qint64 again = videoFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > again + 5, flowMs);
    hangUpAll();
}

void TestCallMedia::groupOfThree()
{
    Client &anna = signIn(QStringLiteral("anna"));
    Client &boris = signIn(QStringLiteral("boris"));
    Client &vera = signIn(QStringLiteral("vera"));
    QVERIFY(anna.id < boris.id && boris.id < vera.id);
    const qint64 group = ts::createGroupChat(world->server, anna.id, QStringLiteral("Team"), {boris.id, vera.id});
    for (Client *c : {&anna, &boris, &vera})
        knowChat(*c, group);
    waitTask(calls(anna).startCall(group, v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(calls(boris).phase(), CallPhase::incoming);
    QTRY_COMPARE(calls(vera).phase(), CallPhase::incoming);
    // The largest id first, the middle one last.
    waitTask(calls(vera).accept());
    QTRY_COMPARE(calls(anna).phase(), CallPhase::active);
    waitTask(calls(boris).accept());

    const QList<Client *> all{&anna, &boris, &vera};
    for (Client *listener : all)
        for (Client *speaker : all)
            if (listener != speaker)
                QTRY_VERIFY2_WITH_TIMEOUT(audioFrom(*listener, speaker->id) > flowing,
                                          qPrintable(QStringLiteral("%1 hears %2").arg(listener->id).arg(speaker->id)),
                                          flowMs);

    // vera leaves: anna and boris keep each other.
    waitTask(calls(vera).hangUp());
    QTRY_COMPARE(calls(anna).peers().size(), size_t(1));
    QTRY_COMPARE(calls(boris).peers().size(), size_t(1));
    QCOMPARE(calls(anna).phase(), CallPhase::active);
    QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePeers(), 2, 10000);
    const qint64 heard = audioFrom(boris, anna.id);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(boris, anna.id) > heard + flowing, flowMs);
    hangUpAll();
}

void TestCallMedia::relayedThroughTurn()
{
    const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
    if (turnserver.isEmpty())
        QSKIP("no turnserver on this machine");
    const QByteArray secret = "relay-secret-for-tests";
    const quint16 port = freePort();
    QProcess turn;
    turn.setProcessChannelMode(QProcess::MergedChannels);
    const quint16 relayLow = quint16(40000 + (port % 200) * 100);
    turn.start(turnserver, {QStringLiteral("-n"), QStringLiteral("-v"), QStringLiteral("--listening-ip=127.0.0.1"),
                            QStringLiteral("--relay-ip=127.0.0.1"), QStringLiteral("--listening-port=%1").arg(port),
                            QStringLiteral("--min-port=%1").arg(relayLow), QStringLiteral("--max-port=%1").arg(relayLow + 99),
                            QStringLiteral("--use-auth-secret"),
                            QStringLiteral("--static-auth-secret=") + QString::fromLatin1(secret),
                            QStringLiteral("--realm=tavo.test"), QStringLiteral("--allow-loopback-peers"),
                            QStringLiteral("--no-cli"), QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"),
                            QStringLiteral("--log-file=stdout")});
    QVERIFY(turn.waitForStarted(5000));
    const auto stop = qScopeGuard([&] {
        turn.terminate();
        turn.waitForFinished(3000);
    });
    QTest::qWait(300); // listening

    // A time-limited credential: the user name is "expiry:name", the password its HMAC.
    const QString user = QStringLiteral("%1:anna").arg(QDateTime::currentSecsSinceEpoch() + 3600);
    const QString credential = QString::fromLatin1(
        QMessageAuthenticationCode::hash(user.toUtf8(), secret, QCryptographicHash::Sha1).toBase64());
    v1::HelloAck ack = world->server.helloAck();
    v1::IceServer *server = ack.add_ice_servers();
    server->add_urls(QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(port).toStdString());
    server->set_username(user.toStdString());
    server->set_credential(credential.toStdString());
    world->server.setHelloAck(ack);
    engines->sources.relayOnly = true;

    // What the program writes while it calls through the relay.
    QTemporaryFile output;
    QVERIFY(output.open());
    const int savedErr = dup(STDERR_FILENO);
    fflush(stderr);
    dup2(output.handle(), STDERR_FILENO);
    const auto restore = qScopeGuard([&] {
        fflush(stderr);
        dup2(savedErr, STDERR_FILENO);
        close(savedErr);
    });

    auto [anna, boris] = talking(v1::CALL_TYPE_AUDIO);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*anna, boris->id) > flowing, flowMs);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > flowing, flowMs);
    QVERIFY(waitTask(peerOf(*anna, boris->id)->relayed()));
    QVERIFY(waitTask(peerOf(*boris, anna->id)->relayed()));
    // The engines know it too: the call screen's first security row reads from this.
    QTRY_VERIFY(calls(*anna).relayed());
    QTRY_VERIFY(calls(*boris).relayed());
    hangUpAll();

    fflush(stderr);
    output.seek(0);
    const QByteArray text = output.readAll();
    QVERIFY(!text.contains(credential.toUtf8()));
    QVERIFY(!text.contains(QUrl::toPercentEncoding(credential)));
    QVERIFY(!text.contains(user.toUtf8()));
    // The relay carried the call: the TURN server made allocations for it.
    QVERIFY(turn.readAll().contains("ALLOCATE processed, success"));
}

void TestCallMedia::screenShare_data()
{
    QTest::addColumn<QString>("screen"); // the capture's source; empty: the X display's own
    QTest::addColumn<bool>("endsByItself");
    QTest::newRow("test source") << QStringLiteral("videotestsrc is-live=true pattern=smpte") << false;
    QTest::newRow("X display (a still screen)") << QString() << false;
    QTest::newRow("capture that ends") << QStringLiteral("videotestsrc is-live=true pattern=smpte num-buffers=20") << true;
}

void TestCallMedia::screenShare()
{
    QFETCH(QString, screen);
    QFETCH(bool, endsByItself);
    if (screen.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display (the test runs on one under xvfb-run as tst_call_media_screen)");
        qputenv("XDG_SESSION_TYPE", "x11");
    }
    engines->sources.screen = screen;
    auto [anna, boris] = talking(v1::CALL_TYPE_VIDEO);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > 5, flowMs);
    waitTask(calls(*anna).toggleScreenShare());
    QVERIFY(!calls(*anna).mediaError());
    if (endsByItself) {
        // The capture's end stops the share through the queue; the camera the user wants returns.
        QTRY_VERIFY_WITH_TIMEOUT(!calls(*anna).screenSharing(), flowMs);
        QTRY_VERIFY(!calls(*anna).mediaBusy());
        QVERIFY(!calls(*anna).mediaError());
        QVERIFY(layer(*anna).cameraOn());
        QVERIFY(!layer(*anna).screenOn());
        const qint64 frames = videoFrom(*boris, anna->id);
        QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 15, flowMs);
        hangUpAll();
        return;
    }
    QVERIFY(calls(*anna).screenSharing());
    QVERIFY(layer(*anna).screenOn());
    QVERIFY(!layer(*anna).cameraOn());
    // What the engine reads after a failed change: the graph's own capture.
    QVERIFY(layer(*anna).screenRunning());
    QVERIFY(!layer(*anna).cameraRunning());
    QTRY_VERIFY(calls(*boris).remoteScreenOn());
    // Frames keep coming, a still screen included.
    qint64 frames = videoFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 30, flowMs);

    // The camera switched off and on again during the share: the peer keeps the screen.
    for (const bool wanted : {false, true}) {
        waitTask(calls(*anna).toggleCam());
        QVERIFY(!calls(*anna).mediaError());
        QCOMPARE(calls(*anna).camOff(), !wanted);
        QVERIFY(calls(*anna).screenSharing());
        QVERIFY(calls(*anna).videoOn());
        QVERIFY(layer(*anna).screenOn());
        QVERIFY(!layer(*anna).cameraOn());
        frames = videoFrom(*boris, anna->id);
        QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 15, flowMs);
    }
    QVERIFY(calls(*boris).remoteScreenOn());

    // Stopped: the wanted camera goes out again.
    waitTask(calls(*anna).toggleScreenShare());
    QVERIFY(!calls(*anna).mediaError());
    QVERIFY(!calls(*anna).screenSharing());
    QVERIFY(calls(*anna).videoOn());
    QVERIFY(layer(*anna).cameraOn());
    QVERIFY(!layer(*anna).screenOn());
    QVERIFY(layer(*anna).cameraRunning());
    QVERIFY(!layer(*anna).screenRunning());
    QTRY_VERIFY(!calls(*boris).remoteScreenOn());
    frames = videoFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 15, flowMs);
    hangUpAll();
}

void TestCallMedia::disconnectedStartsOver()
{
    auto [anna, boris] = talking(v1::CALL_TYPE_VIDEO);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*anna, boris->id) > flowing, flowMs);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > flowing, flowMs);
    // The callee's report changes nothing: the caller repairs the pair.
    GstMediaPeer *callee = peerOf(*boris, anna->id);
    Q_EMIT callee->connectionStateChanged(QStringLiteral("Disconnected"));
    QCOMPARE(callee->restarts(), 0);
    startOver(*anna, *boris);
    if (QTest::currentTestFailed())
        return;
    // The video too, into the sink the screen already shows.
    QVideoSink *sink = peerOf(*boris, anna->id)->videoSink();
    const qint64 frames = videoFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > frames + 5, flowMs);
    QCOMPARE(peerOf(*boris, anna->id)->videoSink(), sink);
    QTRY_VERIFY(shows(sink));
    QCOMPARE(calls(*anna).phase(), CallPhase::active);
    QVERIFY(!calls(*anna).mediaError());
    QVERIFY(!calls(*boris).mediaError());
    hangUpAll();
}

void TestCallMedia::signallingDroppedMidCall()
{
    auto [anna, boris] = talking(v1::CALL_TYPE_AUDIO);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*anna, boris->id) > flowing, flowMs);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > flowing, flowMs);
    // A fresh connection while active: its candidates are the ones a reconnect sends again.
    startOver(*anna, *boris);
    if (QTest::currentTestFailed())
        return;
    const QStringList sent = calls(*anna).peers()[0]->sentIce;
    QVERIFY(!sent.isEmpty());
    const int ice = world->requestsOf(E::kCallIce);
    const int states = world->requestsOf(E::kCallState);
    const QList<ts::Peer *> sockets = ts::peersOf(world->server, anna->id);
    QCOMPARE(sockets.size(), 1);
    sockets.first()->dropTcp();
    // Back online, anna asks for the call's state and sends her candidates again.
    QTRY_COMPARE_WITH_TIMEOUT(world->requestsOf(E::kCallState), states + 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(world->requestsOf(E::kCallIce), ice + int(sent.size()), 10000);
    QCOMPARE(world->lastRequest(E::kCallIce)->call_ice().candidate(), sent.last().toStdString());
    // The media never depended on it.
    QCOMPARE(calls(*anna).phase(), CallPhase::active);
    QCOMPARE(calls(*boris).phase(), CallPhase::active);
    const qint64 heard = audioFrom(*boris, anna->id);
    QTRY_VERIFY_WITH_TIMEOUT(audioFrom(*boris, anna->id) > heard + flowing, flowMs);
    hangUpAll();
}

void TestCallMedia::missingDevice_data()
{
    QTest::addColumn<QString>("microphone"); // empty: the test tone
    QTest::addColumn<QString>("camera");     // empty: the test picture
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("device"); // the device the ended call names; -1: the call goes on
    const int microphone = int(CallDevice::microphone), camera = int(CallDevice::camera);
    QTest::newRow("no microphone element") << "tavo_no_such_source" << "" << false << microphone;
    QTest::newRow("microphone without a sound server")
        << "pulsesrc server=unix:/nonexistent/tavo-pulse" << "" << false << microphone;
    QTest::newRow("microphone that does not open")
        << "filesrc location=/nonexistent/tavo-microphone" << "" << true << microphone;
    QTest::newRow("camera that does not open, video call")
        << "" << "filesrc location=/nonexistent/tavo-camera" << true << camera;
    QTest::newRow("no camera element, voice call") << "" << "tavo_no_such_source" << false << -1;
}

void TestCallMedia::missingDevice()
{
    QFETCH(QString, microphone);
    QFETCH(QString, camera);
    QFETCH(bool, video);
    QFETCH(int, device);
    Client &anna = signIn(QStringLiteral("anna"));
    // boris's engine is made with the sources that fail.
    if (!microphone.isEmpty())
        engines->sources.microphone = microphone;
    if (!camera.isEmpty())
        engines->sources.camera = camera;
    Client &boris = signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id, boris.id);
    knowChat(anna, chat);
    waitTask(calls(anna).startCall(chat, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(calls(boris).phase(), CallPhase::incoming);
    waitTask(calls(boris).accept());
    if (device < 0) {
        QCOMPARE(calls(boris).phase(), CallPhase::active);
        waitTask(calls(boris).toggleCam());
        QCOMPARE(calls(boris).mediaError(), QStringLiteral("Камера недоступна"));
        QVERIFY(!calls(boris).videoOn());
        QVERIFY(!layer(boris).cameraRunning());
        QCOMPARE(calls(boris).phase(), CallPhase::active);
        hangUpAll();
        return;
    }
    QCOMPARE(calls(boris).phase(), CallPhase::ended);
    QCOMPARE(calls(boris).error(), QStringLiteral("на этой платформе функция пока недоступна"));
    QCOMPARE(calls(boris).failedDevice(), std::optional<CallDevice>(CallDevice(device)));
    QTRY_COMPARE(calls(anna).phase(), CallPhase::ended);
    // Nothing stays open, a microphone opened before the camera failed included.
    QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePeers(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(GstCallMedia::livePipelines(), 0, 10000);
}

// anna's camera stops in her layer without a word to the engine (a camera that hangs): boris's
// watch, counting the frames his decoder gives, marks her video stale, which is what the call
// page's overlay shows; her camera back, the frames move and the mark goes. Each look moves the
// watch's clock one tick (2 s) while the real frames come between looks.
void TestCallMedia::frozenVideo()
{
    auto [anna, boris] = talking(v1::CALL_TYPE_VIDEO);
    QTRY_VERIFY_WITH_TIMEOUT(videoFrom(*boris, anna->id) > 5, flowMs);
    QTRY_VERIFY(calls(*boris).remoteVideoOn());
    Client *watcher = boris;
    const auto tick = [this, watcher] {
        engines->timers.advance(2000);
        return calls(*watcher).remoteVideoStale();
    };
    waitTask(layer(*anna).setCamera(false));
    QTRY_VERIFY_WITH_TIMEOUT(tick(), flowMs);
    QVERIFY(calls(*boris).peers()[0]->freshness.stale);
    QVERIFY(calls(*boris).remoteVideoOn()); // nothing was announced
    const qint64 frames = videoFrom(*boris, anna->id);
    waitTask(layer(*anna).setCamera(true));
    QTRY_VERIFY_WITH_TIMEOUT(!tick(), flowMs);
    QVERIFY(videoFrom(*boris, anna->id) > frames);
    QCOMPARE(calls(*boris).phase(), CallPhase::active);
    hangUpAll();
}

TAVO_TEST_GUILESS_MAIN(TestCallMedia)
#include "tst_call_media.moc"
