// The call engine of real sessions against the stateful test server, over a fake media layer and
// manual timers: the phases of one-to-one calls from both sides, the ring deadline both ways,
// busy rings, stale and failing starts, answers that cannot be applied, candidates (queued,
// re-sent, kept while ringing, refused from strangers), snapshots, group calls with joins,
// departures and invitations, media states and the queue of camera changes (the flags read again
// from the layer after a change that failed half-way), and the repair of a connection: who starts
// over and how often, crossing offers, offers folded into one, and a group member's candidates
// that come before its offer; rings of blocked accounts, refused unseen, also when the block was
// made on another device and the ring had started, or when that device refused the ring before
// the list here was asked again; a block lifted on another device, asked again before a refusal
// that waits no longer than 2 s for the answer; a ring given up on while it waited, which leaves
// what any missed ring leaves; a block made on another device while the ring shows, learnt where
// the list is read again; and capture devices that cannot be opened;
// the frame watch: frozen remote video marked and
// cleared, a peer whose camera is announced off left unread, a frozen own screen share stopped.

#include "calls/call_service.h"
#include "calls/hidden_calls.h"
#include "native/background_bridge.h"

#include "fake_call_media.h"
#include "session/world_test_harness.h"
#include "support/manual_scheduler.h"

#include "state_handlers.h"
#include "state_util.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include "contracts/calls.pb.h"
#include "support/test_main.h"

using namespace world_test;
using fake_media::Layer;

namespace {

// The engines the sessions made, with their layers, in the order they were made.
struct Engines {
    ManualScheduler timers;
    std::vector<Layer *> layers;
    std::vector<std::shared_ptr<QList<bool>>> awake; // each engine's screen-awake changes

    Engines()
    {
        CallEngine::setFactory([this] {
            auto layer = std::make_unique<Layer>();
            layers.push_back(layer.get());
            CallServiceDeps deps;
            deps.media = std::move(layer);
            deps.scheduler = &timers;
            deps.nowMs = [this] { return timers.now; };
            auto changes = std::make_shared<QList<bool>>();
            awake.push_back(changes);
            deps.keepAwake = [changes](bool on) { changes->append(on); };
            return std::make_unique<CallService>(std::move(deps));
        });
    }
    ~Engines() { CallEngine::setFactory({}); }
};

CallService &engine(Client &client) { return dynamic_cast<CallService &>(client.session->calls()); }

// The layer of the client's engine (each session makes one engine).
struct Party {
    Client *client = nullptr;
    Layer *layer = nullptr;
    CallService &calls() const { return engine(*client); }
    qint64 id() const { return client->id; }
};

// The native shell's side of the background channel: answers a screen share's start as told
// and records what it was asked about screen shares.
struct ShareShell : NativeShell {
    bool answer = true;
    QList<bool> asked;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        if (method != QLatin1String("setScreenShare"))
            co_return QVariant();
        const bool on = arguments.value(QStringLiteral("on")).toBool();
        asked.append(on);
        co_return on ? answer : true;
    }
};

// The native shell's side of the background channel: records the phases the engines report,
// and beside each the peer it was reported with.
struct PhaseShell : NativeShell {
    QStringList phases;
    QStringList peers;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override
    {
        if (method == QLatin1String("updateCall")) {
            phases.append(arguments.value(QStringLiteral("phase")).toString());
            peers.append(arguments.value(QStringLiteral("peer")).toString());
        }
        co_return QVariant();
    }
    // The phases reported with this peer.
    QStringList phasesWith(const QString &peer) const
    {
        QStringList out;
        for (qsizetype i = 0; i < phases.size(); ++i)
            if (peers.at(i) == peer)
                out.append(phases.at(i));
        return out;
    }
};

// A phase shell installed as the background channel's native side while it lives.
struct InstalledPhaseShell : PhaseShell {
    InstalledPhaseShell() { BackgroundBridge::setShell(this); }
    ~InstalledPhaseShell() override { BackgroundBridge::setShell(nullptr); }
};

// What one engine shows: its phase after each change, and the calls it hid.
struct Watch {
    explicit Watch(CallService &calls) : hidden(&calls, &CallService::callHidden)
    {
        connection = QObject::connect(&calls, &CallService::changed, [this, &calls] { seen.append(calls.phase()); });
    }
    ~Watch() { QObject::disconnect(connection); }
    QList<CallPhase> seen;
    QSignalSpy hidden;
    QMetaObject::Connection connection;
};

// The phases in the order they came, each once however often it was told in a row.
QList<CallPhase> phasesIn(const QList<CallPhase> &seen)
{
    QList<CallPhase> out;
    for (const CallPhase phase : seen)
        if (out.isEmpty() || out.last() != phase)
            out.append(phase);
    return out;
}

v1::Envelope pushOf(const std::function<void(v1::Envelope &)> &fill)
{
    v1::Envelope envelope;
    fill(envelope);
    return envelope;
}

} // namespace

class TestCallService : public QObject {
    Q_OBJECT

private:
    MemoryPrefsStore prefs; // where the installation ids are kept
    std::unique_ptr<Engines> engines;
    std::unique_ptr<World> world;

    Party signIn(const QString &name)
    {
        Client &client = world->signIn(name);
        return Party{&client, engines->layers.back()};
    }

    int requests(E::BodyCase body) const { return world->requestsOf(body); }

    // Waits until the session knows the chat (its announcement was pushed).
    static void knowChat(const Party &party, qint64 chat)
    {
        QVERIFY(tavo::test::waitUntil([&] { return party.client->session->chatTitle(chat).has_value(); }, 5000));
    }

    // anna and boris, both knowing their private chat; its id.
    std::tuple<Party, Party, qint64> acquainted()
    {
        Party anna = signIn(QStringLiteral("anna"));
        Party boris = signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
        knowChat(anna, chat);
        knowChat(boris, chat);
        return {anna, boris, chat};
    }

    // anna calls boris in their private chat and boris has the ring.
    std::pair<Party, Party> ringing(v1::CallType type = v1::CALL_TYPE_AUDIO)
    {
        Party anna = signIn(QStringLiteral("anna"));
        Party boris = signIn(QStringLiteral("boris"));
        const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
        knowChat(anna, chat);
        waitTask(anna.calls().startCall(chat, type));
        [&] { QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming); }();
        return {anna, boris};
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
    }

    void oneToOneFromRingToIdle();
    void ringDeadlineBothWays();
    void busyRingLeavesTheCallAlone();
    void staleStartEndsTheNewCall();
    void failingStartAfterTheServerAnswered();
    void unusableAnswerNeverActive();
    void acceptedOnlyWhileOutgoing();
    void candidates();
    void reconnectResendsCandidates();
    void snapshotEndsTheCall();
    void hangUpWhileIdleStaysIdle();
    void acceptWithoutOfferAsksTheServer();
    void groupMesh();
    void inviteOutsideGroupCall();
    void mediaStateAndCamera();
    void failedConnection();
    void calleeKeyedZeroThenMoved();
    void screenShare_data();
    void screenShare();
    void flagsReadAgainAfterAFailure_data();
    void flagsReadAgainAfterAFailure();
    void screenKeptAwakeWhileActive();
    void repairPolicy_data();
    void repairPolicy();
    void repairWaitsForSignalling();
    void groupRepairsEachPeer();
    void crossingOffers();
    void offersFoldedIntoOne();
    void groupCandidatesBeforeTheOffer_data();
    void groupCandidatesBeforeTheOffer();
    void blockedCallerNeverRings_data();
    void blockedCallerNeverRings();
    void blockMadeElsewhereEndsTheRing_data();
    void blockMadeElsewhereEndsTheRing();
    void ringEndedBeforeTheBlockCheck_data();
    void ringEndedBeforeTheBlockCheck();
    void blockHereAskedAgainBeforeRefusing_data();
    void blockHereAskedAgainBeforeRefusing();
    void heldRingRefusedAtTheWait_data();
    void heldRingRefusedAtTheWait();
    void ringGivenUpOnLeavesAMissedCall_data();
    void ringGivenUpOnLeavesAMissedCall();
    void blockElsewhereWhileRinging_data();
    void blockElsewhereWhileRinging();
    void missingDevice_data();
    void missingDevice();
    void frameFreshness_data();
    void frameFreshness();
    void frameWatch();
    void frozenScreenShareStops();

private:
    // anna calls boris and both talk.
    std::pair<Party, Party> talking()
    {
        auto [anna, boris] = ringing();
        waitTask(boris.calls().accept());
        [&] { QTRY_COMPARE(anna.calls().phase(), CallPhase::active); }();
        return {anna, boris};
    }

    // anna places a group call with boris and vera, who ring.
    std::tuple<Party, Party, Party> groupRinging()
    {
        Party anna = signIn(QStringLiteral("anna"));
        Party boris = signIn(QStringLiteral("boris"));
        Party vera = signIn(QStringLiteral("vera"));
        const qint64 group
            = ts::createGroupChat(world->server, anna.id(), QStringLiteral("Team"), {boris.id(), vera.id()});
        for (Party *p : {&anna, &boris, &vera})
            knowChat(*p, group);
        waitTask(anna.calls().startCall(group, v1::CALL_TYPE_AUDIO));
        [&] {
            QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
            QTRY_COMPARE(vera.calls().phase(), CallPhase::incoming);
        }();
        return {anna, boris, vera};
    }

    // vera (the largest id) joins first: she offers to nobody; anna sees the join and offers.
    // boris, in the middle, joins last: he offers to vera; anna offers to him. Every pair agreed.
    void meshUp(Party &anna, Party &boris, Party &vera)
    {
        waitTask(vera.calls().accept());
        QCOMPARE(vera.calls().phase(), CallPhase::active);
        QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
        waitTask(boris.calls().accept());
        for (Party *p : {&anna, &boris, &vera})
            QTRY_COMPARE(p->calls().peers().size(), size_t(2));
        for (Party *p : {&anna, &boris, &vera})
            for (const CallPeer *peer : p->calls().peers())
                QTRY_VERIFY2(!static_cast<fake_media::Peer *>(peer->pc.get())->remoteSdp.isEmpty(),
                             qPrintable(QStringLiteral("%1 -> %2").arg(p->id()).arg(peer->accountId)));
    }

    // The block list that the server would answer now: these accounts.
    v1::Envelope blockList(const QList<qint64> &ids) const
    {
        v1::Envelope list;
        list.mutable_account_list();
        for (const qint64 id : ids)
            *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(world->server.state(), id);
        return list;
    }

    // Waits until everything the server pushed to the party so far has reached its session: a
    // message posted in the chat comes after it on the same connection.
    void caughtUp(const Party &party, qint64 chat, qint64 from)
    {
        const qsizetype before = party.client->session->messagesOf(chat).size();
        ts::postMessage(world->server, chat, from, QStringLiteral("•"));
        QVERIFY(tavo::test::waitUntil([&] { return party.client->session->messagesOf(chat).size() > before; }, 5000));
    }

    // Requests of the clients signed in from now on wait as long as the program's own do (15 s):
    // an answer the server holds back stays out for the whole test, however slow the machine.
    void patientRequests()
    {
        world->env.makeConnection = [](const QString &url, bool longPoll) {
            ConnectionTimings timings = shortTimings();
            timings.request = ConnectionTimings().request;
            return ConnectionPtr(new TavoConnection(url, longPoll, timings),
                                 [](TavoConnection *c) { c->deleteLater(); });
        };
    }

    // vera, a third account, for a block list to name beside anna.
    qint64 thirdAccount() const
    {
        return *ts::createAccount(world->server, QStringLiteral("vera@example.org"), QStringLiteral("vera"),
                                  QStringLiteral("VERA"), QStringLiteral("pw"));
    }

    // The party hangs up, and the server has had the end (and pushed it on) before the test goes on:
    // what the server pushes after it reaches every connection after the end.
    void hangsUp(const Party &party)
    {
        const int before = requests(E::kCallEnd);
        waitTask(party.calls().hangUp());
        QTRY_VERIFY(requests(E::kCallEnd) > before);
    }

    static fake_media::Peer *pcOf(const Party &party, qint64 accountId)
    {
        for (const CallPeer *peer : party.calls().peers())
            if (peer->accountId == accountId)
                return static_cast<fake_media::Peer *>(peer->pc.get());
        return nullptr;
    }
};

void TestCallService::oneToOneFromRingToIdle()
{
    auto [anna, boris] = ringing(v1::CALL_TYPE_VIDEO);
    QCOMPARE(anna.calls().phase(), CallPhase::outgoing);
    QVERIFY(anna.calls().outgoing());
    QVERIFY(anna.calls().isVideo());
    QCOMPARE(anna.calls().peerName(), QStringLiteral("BORIS"));
    QVERIFY(anna.layer->tones >= 1);
    QVERIFY(boris.layer->tones >= 1);
    QCOMPARE(anna.layer->made.size(), size_t(1));
    QCOMPARE(anna.layer->made[0]->offers, 1);
    QVERIFY(anna.layer->cameraOn);
    QVERIFY(boris.layer->made.empty()); // the callee makes its peer when it answers

    waitTask(boris.calls().accept());
    QCOMPARE(boris.calls().phase(), CallPhase::active);
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    QCOMPARE(boris.layer->made[0]->remoteSdp, QStringLiteral("offer-1-video"));
    QCOMPARE(anna.layer->made[0]->remoteSdp, QStringLiteral("answer-1"));
    QVERIFY(anna.layer->made[0]->remoteIsAnswer);
    // Becoming active publishes the media state: the camera in field 2.
    QTRY_COMPARE(requests(E::kCallMediaState), 2);
    const v1::CallMediaStateRequest media = world->lastRequest(E::kCallMediaState)->call_media_state();
    QVERIFY(media.video_on());
    QVERIFY(!media.screen_on());
    QTRY_VERIFY(boris.calls().remoteMediaKnown());
    QVERIFY(boris.calls().remoteVideoOn());

    engines->timers.advance(7000);
    QCOMPARE(anna.calls().talkTimeMs(), 7000);
    waitTask(anna.calls().hangUp());
    QCOMPARE(anna.calls().phase(), CallPhase::ended);
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    QVERIFY(anna.layer->open().empty());
    QVERIFY(!anna.layer->localOpen);
    QVERIFY(!boris.layer->localOpen);
    engines->timers.advance(1500);
    QCOMPARE(anna.calls().phase(), CallPhase::idle);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!anna.calls().callId());
    // The history of both, reloaded by the session after the end.
    QTRY_VERIFY(boris.client->session->callHistoryList().has_value());
    QCOMPARE(boris.client->session->callHistoryList()->size(), 1);
    QCOMPARE(boris.client->session->callHistoryList()->at(0).reason(), v1::CALL_END_REASON_HUNG_UP);
}

void TestCallService::ringDeadlineBothWays()
{
    auto [anna, boris] = ringing();
    const int endsBefore = requests(E::kCallEnd);
    engines->timers.advance(45'000);
    QCOMPARE(anna.calls().phase(), CallPhase::ended);
    QCOMPARE(boris.calls().phase(), CallPhase::ended);
    QCOMPARE(anna.calls().error(), QStringLiteral("Нет ответа"));
    QCOMPARE(boris.calls().error(), QStringLiteral("Нет ответа"));
    // The caller tells the server; the callee ends locally only.
    QTRY_COMPARE(requests(E::kCallEnd), endsBefore + 1);
    QCOMPARE(world->server.state().extra.calls[boris.id()].back().reason(), v1::CALL_END_REASON_MISSED);
    QVERIFY(anna.layer->toneStops > 0);
    const int tones = anna.layer->tones;
    engines->timers.advance(10'000);
    QCOMPARE(anna.layer->tones, tones); // the ring stopped for good
}

void TestCallService::busyRingLeavesTheCallAlone()
{
    auto [anna, boris] = ringing();
    waitTask(boris.calls().accept());
    Party vera = signIn(QStringLiteral("vera"));
    const qint64 chat = ts::privateChat(world->server, vera.id(), boris.id());
    knowChat(vera, chat);
    waitTask(vera.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(vera.calls().phase(), CallPhase::ended);
    QCOMPARE(world->lastRequest(E::kCallEnd)->call_end().reason(), v1::CALL_END_REASON_BUSY);
    QCOMPARE(boris.calls().phase(), CallPhase::active);
    QCOMPARE(boris.calls().callId(), anna.calls().callId());
    // A repeated ring of the running call changes nothing.
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_ringing()->mutable_call()->set_id(*boris.calls().callId());
    }));
    QCOMPARE(boris.calls().phase(), CallPhase::active);
    QCOMPARE(world->server.state().extra.calls[vera.id()].back().reason(), v1::CALL_END_REASON_BUSY);
}

void TestCallService::staleStartEndsTheNewCall()
{
    Party anna = signIn(QStringLiteral("anna"));
    Party boris = signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    knowChat(anna, chat);
    world->server.handleOnce(E::kCallStart, ts::reply::later(std::chrono::milliseconds(200), [] {
        v1::Envelope e;
        e.mutable_call_started()->mutable_call()->set_id(77);
        return e;
    }()));
    auto start = anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO);
    QCOMPARE(anna.calls().phase(), CallPhase::outgoing);
    waitTask(anna.calls().hangUp());
    QCOMPARE(anna.calls().phase(), CallPhase::ended);
    waitTask(std::move(start));
    // The call the server named meanwhile is ended at once; the phase stays with the hang-up.
    QTRY_VERIFY(world->lastRequest(E::kCallEnd) && world->lastRequest(E::kCallEnd)->call_end().call_id() == 77);
    QCOMPARE(anna.calls().phase(), CallPhase::ended);
    QVERIFY(anna.layer->open().empty());
    QVERIFY(!anna.layer->localOpen);
}

void TestCallService::failingStartAfterTheServerAnswered()
{
    Party anna = signIn(QStringLiteral("anna"));
    Party boris = signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    knowChat(anna, chat);
    anna.layer->failTone = true;
    bool failed = false;
    try {
        waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    } catch (const TavoError &) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(anna.calls().phase(), CallPhase::idle);
    QVERIFY(anna.calls().error().has_value());
    QTRY_COMPARE(requests(E::kCallEnd), 1);
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    QVERIFY(anna.layer->open().empty());
}

void TestCallService::unusableAnswerNeverActive()
{
    auto [anna, boris] = ringing();
    anna.layer->failRemote = true;
    bool wentActive = false;
    connect(&anna.calls(), &CallService::changed, this,
            [&] { wentActive = wentActive || anna.calls().phase() == CallPhase::active; });
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    QVERIFY(!wentActive);
    QVERIFY(anna.calls().error().has_value());
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
}

void TestCallService::acceptedOnlyWhileOutgoing()
{
    auto [anna, boris] = ringing();
    // An answer pushed to the callee (who placed nothing) changes nothing.
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_accepted()->mutable_call()->set_id(*boris.calls().callId());
        e.mutable_call_accepted()->set_sdp_answer("x");
    }));
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    // An answer of another call changes nothing for the caller.
    anna.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_accepted()->mutable_call()->set_id(*anna.calls().callId() + 5);
        e.mutable_call_accepted()->set_sdp_answer("x");
    }));
    QCOMPARE(anna.calls().phase(), CallPhase::outgoing);
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    // Once active, a late answer is not applied again.
    const QString sdp = anna.layer->made[0]->remoteSdp;
    anna.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_accepted()->mutable_call()->set_id(*anna.calls().callId());
        e.mutable_call_accepted()->set_sdp_answer("late");
    }));
    QCOMPARE(anna.layer->made[0]->remoteSdp, sdp);
}

void TestCallService::candidates()
{
    Party anna = signIn(QStringLiteral("anna"));
    Party boris = signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), boris.id());
    knowChat(anna, chat);
    // A candidate gathered before the server named the call is sent right after, to the peer.
    anna.layer->gatherOnOffer = QStringLiteral("early");
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(requests(E::kCallIce), 1);
    const v1::CallIceRequest ice = world->lastRequest(E::kCallIce)->call_ice();
    QCOMPARE(ice.to_id(), boris.id());
    QCOMPARE(ice.call_id(), *anna.calls().callId());
    QCOMPARE(anna.calls().peers()[0]->sentIce.size(), 1);
    QCOMPARE(anna.calls().peers()[0]->accountId, boris.id());
    // The callee's ring keeps it for the peer it makes when it answers.
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    waitTask(boris.calls().accept());
    QCOMPARE(boris.layer->made[0]->added.size(), 1);
    QVERIFY(boris.layer->made[0]->added[0].startsWith(QStringLiteral("early|")));
}

void TestCallService::reconnectResendsCandidates()
{
    auto [anna, boris] = ringing();
    // Sent while ringing: forgotten once active.
    anna.layer->made[0]->gather(QStringLiteral("ringing"));
    QTRY_COMPARE(requests(E::kCallIce), 1);
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    // The ringing candidate reached the callee's peer, made at accept.
    QTRY_COMPARE(boris.layer->made[0]->added.size(), 1);
    QVERIFY(boris.layer->made[0]->added[0].startsWith(QStringLiteral("ringing|0|0")));
    anna.layer->made[0]->gather(QStringLiteral("active"));
    QTRY_COMPARE(requests(E::kCallIce), 2);
    QTRY_COMPARE(boris.layer->made[0]->added.size(), 2);
    anna.calls().onSignalingRestored(anna.client->session->connection());
    QTRY_COMPARE(requests(E::kCallIce), 3);
    QTRY_COMPARE(requests(E::kCallState), 1);
    QCOMPARE(world->lastRequest(E::kCallIce)->call_ice().candidate(),
             "{\"candidate\":\"active\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}");
    // A stranger's candidate, or a malformed one, is never added.
    const int added = boris.layer->made[0]->added.size();
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_ice_event()->set_call_id(*boris.calls().callId());
        e.mutable_call_ice_event()->set_from_id(999);
        e.mutable_call_ice_event()->set_candidate("{\"candidate\":\"x\",\"sdpMid\":null,\"sdpMLineIndex\":null}");
    }));
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_ice_event()->set_call_id(*boris.calls().callId());
        e.mutable_call_ice_event()->set_from_id(anna.id());
        e.mutable_call_ice_event()->set_candidate("[1,2]");
    }));
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_ice_event()->set_call_id(*boris.calls().callId());
        e.mutable_call_ice_event()->set_from_id(anna.id());
        e.mutable_call_ice_event()->set_candidate("{\"candidate\":\"y\",\"sdpMid\":null,\"sdpMLineIndex\":null}");
    }));
    QTRY_COMPARE(boris.layer->made[0]->added.size(), added + 1);
    QCOMPARE(boris.layer->made[0]->added.last(), QStringLiteral("y|null|-1"));
}

void TestCallService::snapshotEndsTheCall()
{
    auto [anna, boris] = ringing();
    v1::CallStateSnapshot other;
    other.mutable_call()->set_id(*boris.calls().callId() + 1);
    other.set_state(3);
    boris.calls().handleSnapshot(other);
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    v1::CallStateSnapshot ended;
    ended.mutable_call()->set_id(*boris.calls().callId());
    ended.set_state(3);
    ended.set_end_reason(v1::CALL_END_REASON_CANCELLED);
    const int stops = boris.layer->toneStops;
    boris.calls().handleSnapshot(ended);
    QVERIFY(boris.layer->toneStops > stops);
    // (A ring's end waits for its block check when that is still on its way.)
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    // dismiss goes to idle at once; the delayed reset later leaves a new call alone.
    boris.calls().dismiss();
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
}

void TestCallService::hangUpWhileIdleStaysIdle()
{
    Party anna = signIn(QStringLiteral("anna"));
    int changes = 0;
    connect(&anna.calls(), &CallService::changed, this, [&] { ++changes; });
    waitTask(anna.calls().hangUp());
    waitTask(anna.calls().decline());
    QCOMPARE(anna.calls().phase(), CallPhase::idle);
    QCOMPARE(changes, 0);
    QCOMPARE(requests(E::kCallEnd), 0);
}

void TestCallService::acceptWithoutOfferAsksTheServer()
{
    Party anna = signIn(QStringLiteral("anna"));
    const qint64 borisId = *ts::createAccount(world->server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                              QStringLiteral("BORIS"), QStringLiteral("pw"));
    const qint64 chat = ts::privateChat(world->server, anna.id(), borisId);
    knowChat(anna, chat);
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    // boris comes online after the ring was pushed; a ring without its offer reaches him.
    Client &borisClient = world->signInDevice(borisId, QStringLiteral("boris"));
    Party boris{&borisClient, engines->layers.back()};
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        auto *call = e.mutable_call_ringing()->mutable_call();
        call->set_id(*anna.calls().callId());
        call->set_chat_id(chat);
        call->set_caller_id(anna.id());
        call->set_callee_id(borisId);
    }));
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    waitTask(boris.calls().accept());
    QCOMPARE(requests(E::kCallState), 1);
    QCOMPARE(boris.calls().phase(), CallPhase::active);
    QCOMPARE(boris.layer->made[0]->remoteSdp, QStringLiteral("offer-1"));
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);

    // A ring whose call has ended meanwhile: no offer anywhere, the call ends here alone.
    waitTask(anna.calls().hangUp());
    engines->timers.advance(1500);
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    engines->timers.advance(1500);
    const int ends = requests(E::kCallEnd);
    boris.calls().handlePush(pushOf([&](v1::Envelope &e) {
        e.mutable_call_ringing()->mutable_call()->set_id(12345);
    }));
    waitTask(boris.calls().accept());
    QCOMPARE(boris.calls().phase(), CallPhase::ended);
    QCOMPARE(boris.calls().error(), QStringLiteral("Звонок уже завершился"));
    QCOMPARE(requests(E::kCallEnd), ends);
}

void TestCallService::groupMesh()
{
    auto [anna, boris, vera] = groupRinging();
    QVERIFY(anna.calls().isGroup());
    QCOMPARE(anna.calls().phase(), CallPhase::outgoing);
    QCOMPARE(anna.calls().peerName(), QStringLiteral("Групповой звонок"));
    QCOMPARE(anna.layer->tones, 0); // a placed group call does not ring
    QCOMPARE(anna.calls().participants().size(), size_t(3));
    meshUp(anna, boris, vera);
    if (QTest::currentTestFailed())
        return;
    // Each pair has exactly one offerer: the smaller id.
    int offers = 0;
    for (Party *p : {&anna, &boris, &vera})
        for (const CallPeer *peer : p->calls().peers()) {
            const auto *fake = static_cast<fake_media::Peer *>(peer->pc.get());
            offers += fake->offers;
            QCOMPARE(fake->offers > 0, p->id() < peer->accountId);
            QVERIFY(fake->attached > 0); // this side's microphone goes to each member
        }
    QCOMPARE(offers, 3);

    // vera leaves: only her peer goes.
    waitTask(vera.calls().hangUp());
    QTRY_COMPARE(anna.calls().peers().size(), size_t(1));
    QTRY_COMPARE(boris.calls().peers().size(), size_t(1));
    QCOMPARE(anna.calls().peers()[0]->accountId, boris.id());
    QCOMPARE(anna.calls().participants().at(vera.id()), 3);
    QCOMPARE(anna.calls().phase(), CallPhase::active);

    // Invitations report each account.
    const auto results = waitTask(anna.calls().inviteParticipants({vera.id(), 999}));
    QCOMPARE(results.size(), 2);
    QVERIFY(results[0].ok());
    QCOMPARE(results[1].code(), 4);
}

void TestCallService::inviteOutsideGroupCall()
{
    auto [anna, boris] = ringing();
    QString text;
    try {
        waitTask(anna.calls().inviteParticipants({boris.id()}));
    } catch (const TavoStateError &error) {
        text = error.text();
    }
    QCOMPARE(text, QStringLiteral("приглашать можно только в групповом звонке"));
}

void TestCallService::mediaStateAndCamera()
{
    auto [anna, boris] = ringing();
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    QTRY_COMPARE(requests(E::kCallMediaState), 2);
    // The camera on in an audio call: the peer gets it, an offer goes out, the state is published.
    waitTask(anna.calls().toggleCam());
    QVERIFY(anna.calls().videoOn());
    QVERIFY(anna.layer->cameraOn);
    QTRY_COMPARE(requests(E::kCallRenegotiate), 2); // anna's offer and boris's answer
    QTRY_COMPARE(requests(E::kCallMediaState), 3);
    QTRY_VERIFY(boris.calls().remoteVideoOn());
    QCOMPARE(boris.layer->made[0]->remoteSdp, QStringLiteral("offer-2-video"));
    // A camera switch goes to the layer; one that fails is only logged.
    waitTask(anna.calls().switchCamera());
    QCOMPARE(anna.layer->cameraSwitches, 1);
    anna.layer->failSwitch = true;
    waitTask(anna.calls().switchCamera());
    QCOMPARE(anna.layer->cameraSwitches, 2);
    QVERIFY(!anna.calls().mediaError());
    QVERIFY(anna.calls().videoOn());
    // A camera that cannot be had: the mapped text, flags back as they were.
    waitTask(anna.calls().toggleCam());
    QVERIFY(!anna.calls().videoOn());
    waitTask(anna.calls().switchCamera()); // no camera, nothing to switch
    QCOMPARE(anna.layer->cameraSwitches, 2);
    boris.layer->failCamera = true;
    waitTask(boris.calls().toggleCam());
    QCOMPARE(boris.calls().mediaError(), QStringLiteral("Камера недоступна"));
    QVERIFY(!boris.calls().videoOn());
    QVERIFY(!boris.calls().mediaBusy());
    // The microphone acts at once.
    boris.calls().toggleMic();
    QVERIFY(boris.calls().micMuted());
    QVERIFY(!boris.layer->micOn);
    // After the end a queued change does nothing but say so.
    waitTask(anna.calls().hangUp());
    waitTask(anna.calls().toggleCam());
    QCOMPARE(anna.calls().mediaError(), QStringLiteral("звонок уже завершён"));
}

void TestCallService::failedConnection()
{
    auto [anna, boris] = ringing();
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    fake_media::Peer *pc = anna.layer->made[0];
    pc->report(QStringLiteral("Disconnected"));
    pc->report(QStringLiteral("Disconnected"));
    QCOMPARE(pc->restarts, 1); // at most one restart in 10 s
    QCOMPARE(anna.calls().connState(), QStringLiteral("Disconnected"));
    QTRY_VERIFY(!pc->remoteSdp.isEmpty()); // the fresh connection was answered
    engines->timers.advance(10'000);
    pc->report(QStringLiteral("Failed"));
    QCOMPARE(pc->restarts, 2);
    engines->timers.advance(10'000);
    pc->report(QStringLiteral("Connected")); // cancels the hang-up
    engines->timers.advance(20'000);
    QCOMPARE(anna.calls().phase(), CallPhase::active);
    pc->report(QStringLiteral("Failed"));
    engines->timers.advance(20'000);
    QCOMPARE(anna.calls().phase(), CallPhase::ended);
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
}

void TestCallService::calleeKeyedZeroThenMoved()
{
    Party anna = signIn(QStringLiteral("anna"));
    Party boris = signIn(QStringLiteral("boris"));
    // A private chat the caller's session has not heard of: its peer is unknown.
    const qint64 chat
        = ts::detail::newChat(world->server.state(), v1::CHAT_TYPE_PRIVATE, QString(), {anna.id(), boris.id()}).chat.id();
    anna.layer->gatherOnOffer = QStringLiteral("early");
    std::optional<qint64> keyBeforeAnswer;
    auto start = anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO);
    if (!anna.calls().peers().empty())
        keyBeforeAnswer = anna.calls().peers()[0]->accountId;
    waitTask(std::move(start));
    QCOMPARE(keyBeforeAnswer, std::optional<qint64>(0));
    QCOMPARE(anna.calls().peers().size(), size_t(1));
    QCOMPARE(anna.calls().peers()[0]->accountId, boris.id());
    // The early candidate goes to the callee the answer named.
    QTRY_COMPARE(requests(E::kCallIce), 1);
    QCOMPARE(world->lastRequest(E::kCallIce)->call_ice().to_id(), boris.id());
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
}

void TestCallService::screenShare_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("shellStarts");      // the background service comes up
    QTest::addColumn<QString>("captureFailure"); // the layer's capture fails so; empty: it runs
    QTest::addColumn<bool>("cameraToggled");     // the camera is switched once during the share
    QTest::addColumn<bool>("endsByItself");      // the capture ends (else the user stops it)
    QTest::addColumn<QString>("mediaError");
    QTest::newRow("audio call: share, stop") << false << true << QString() << false << false << QString();
    QTest::newRow("video call: stop brings the camera back") << true << true << QString() << false << false << QString();
    QTest::newRow("camera off during the share keeps the screen")
        << true << true << QString() << true << false << QString();
    QTest::newRow("camera on during the share, used after it") << false << true << QString() << true << false << QString();
    QTest::newRow("capture ends by itself") << true << true << QString() << false << true << QString();
    QTest::newRow("dialog cancelled") << true << true << QStringLiteral("Демонстрация экрана отменена") << false << false
                                      << QStringLiteral("Демонстрация экрана отменена");
    QTest::newRow("no screen") << false << true << QStringLiteral("нет доступа к экрану") << false << false
                               << QStringLiteral("Нет доступа к экрану");
    QTest::newRow("background service down") << false << false << QString() << false << false
                                             << QStringLiteral("Не удалось включить фоновый сервис демонстрации");
}

void TestCallService::screenShare()
{
    QFETCH(bool, video);
    QFETCH(bool, shellStarts);
    QFETCH(QString, captureFailure);
    QFETCH(bool, cameraToggled);
    QFETCH(bool, endsByItself);
    QFETCH(QString, mediaError);
    ShareShell shell;
    shell.answer = shellStarts;
    BackgroundBridge::setShell(&shell);
    const auto unset = qScopeGuard([] { BackgroundBridge::setShell(nullptr); });
    auto [anna, boris] = ringing(video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    QTRY_COMPARE(requests(E::kCallMediaState), 2);
    anna.layer->failScreen = captureFailure;
    bool sawStarting = false;
    const auto watch = QObject::connect(&anna.calls(), &CallService::changed, [&] {
        sawStarting = sawStarting || anna.calls().screenShareStarting();
    });
    waitTask(anna.calls().toggleScreenShare());
    QObject::disconnect(watch);
    QVERIFY(sawStarting);
    QVERIFY(!anna.calls().screenShareStarting());
    QVERIFY(!anna.calls().mediaBusy());
    if (!mediaError.isEmpty()) {
        QCOMPARE(anna.calls().mediaError(), mediaError);
        QVERIFY(!anna.calls().screenSharing());
        QCOMPARE(anna.calls().videoOn(), video);
        QCOMPARE(anna.layer->cameraOn, video);
        QCOMPARE(anna.layer->screenStarts, shellStarts ? 1 : 0);
        QCOMPARE(shell.asked, shellStarts ? (QList<bool>{true, false}) : QList<bool>{true});
        QCOMPARE(requests(E::kCallMediaState), 2);
        return;
    }
    QVERIFY(anna.calls().screenSharing());
    QVERIFY(anna.calls().videoOn());
    QVERIFY(anna.layer->screenOn);
    QVERIFY(!anna.layer->cameraOn);
    QCOMPARE(shell.asked, QList<bool>{true});
    QTRY_COMPARE(requests(E::kCallMediaState), 3);
    QTRY_VERIFY(boris.calls().remoteScreenOn());
    QVERIFY(boris.calls().remoteVideoOn());

    bool cameraAfter = video;
    if (cameraToggled) {
        // Only the wish and the preview change: the peer keeps the screen, nothing is sent.
        const int offers = requests(E::kCallRenegotiate);
        waitTask(anna.calls().toggleCam());
        cameraAfter = !video;
        QVERIFY(anna.calls().screenSharing());
        QVERIFY(anna.calls().videoOn());
        QCOMPARE(anna.calls().camOff(), !cameraAfter);
        QVERIFY(anna.layer->screenOn);
        QVERIFY(!anna.layer->cameraOn);
        QCOMPARE(requests(E::kCallRenegotiate), offers);
        QCOMPARE(requests(E::kCallMediaState), 3);
    }

    if (endsByItself) {
        anna.layer->endScreen();
        QTRY_VERIFY(!anna.calls().screenSharing());
        QTRY_VERIFY(!anna.calls().mediaBusy());
    } else {
        waitTask(anna.calls().toggleScreenShare());
    }
    QVERIFY(!anna.calls().mediaError());
    QVERIFY(!anna.calls().screenSharing());
    QCOMPARE(anna.layer->screenStops, 1);
    QCOMPARE(shell.asked, (QList<bool>{true, false}));
    QCOMPARE(anna.layer->cameraOn, cameraAfter);
    QCOMPARE(anna.calls().videoOn(), cameraAfter);
    QTRY_COMPARE(requests(E::kCallMediaState), 4);
    QTRY_VERIFY(!boris.calls().remoteScreenOn());
    QCOMPARE(boris.calls().remoteVideoOn(), cameraAfter);
    // A capture that ends after the share stopped changes nothing.
    anna.layer->endScreen();
    QCOMPARE(anna.layer->screenStops, 1);
}

// A camera or screen change that fails half-way leaves the layer running something else than
// the engine believed: the flags are read again from the layer, so the page shows what runs and
// its screen control stops a capture left running.
void TestCallService::flagsReadAgainAfterAFailure_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("change");       // "camera" or "screen"
    QTest::addColumn<bool>("cameraLost");      // the camera stopped by itself before the change
    QTest::addColumn<QString>("failAfter");    // the layer makes the change, then fails so
    QTest::addColumn<QString>("failScreen");   // the capture fails at once so
    QTest::addColumn<bool>("videoOn");
    QTest::addColumn<bool>("screenSharing");
    QTest::addColumn<bool>("camOff");
    QTest::addColumn<QString>("mediaError");
    const QString noCamera = QStringLiteral("камера недоступна");
    const QString noScreen = QStringLiteral("нет доступа к экрану");
    QTest::newRow("camera on fails once it runs")
        << false << "camera" << false << noCamera << QString() << true << false << false << "Камера недоступна";
    QTest::newRow("camera off fails once it stopped")
        << true << "camera" << false << noCamera << QString() << false << false << true << "Камера недоступна";
    QTest::newRow("screen fails once it is captured")
        << false << "screen" << false << noScreen << QString() << true << true << false << "Нет доступа к экрану";
    QTest::newRow("screen fails in a video call once it is captured")
        << true << "screen" << false << noScreen << QString() << true << true << true << "Нет доступа к экрану";
    QTest::newRow("screen fails after the camera went away")
        << true << "screen" << true << QString() << noScreen << false << false << true << "Нет доступа к экрану";
}

void TestCallService::flagsReadAgainAfterAFailure()
{
    QFETCH(bool, video);
    QFETCH(QString, change);
    QFETCH(bool, cameraLost);
    QFETCH(QString, failAfter);
    QFETCH(QString, failScreen);
    QFETCH(bool, videoOn);
    QFETCH(bool, screenSharing);
    QFETCH(bool, camOff);
    QFETCH(QString, mediaError);
    ShareShell shell;
    BackgroundBridge::setShell(&shell);
    const auto unset = qScopeGuard([] { BackgroundBridge::setShell(nullptr); });
    auto [anna, boris] = ringing(video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    QCOMPARE(anna.calls().videoOn(), video);
    if (cameraLost)
        anna.layer->cameraOn = false;
    anna.layer->failAfter = failAfter;
    anna.layer->failScreen = failScreen;
    if (change == QLatin1String("camera"))
        waitTask(anna.calls().toggleCam());
    else
        waitTask(anna.calls().toggleScreenShare());
    QCOMPARE(anna.calls().mediaError(), mediaError);
    QVERIFY(!anna.calls().mediaBusy());
    // The flags say what the layer runs.
    QCOMPARE(anna.layer->screenOn, screenSharing);
    QCOMPARE(anna.layer->cameraOn, videoOn && !screenSharing);
    QCOMPARE(anna.calls().screenSharing(), screenSharing);
    QCOMPARE(anna.calls().videoOn(), videoOn);
    QCOMPARE(anna.calls().camOff(), camOff);

    if (!screenSharing)
        return;
    // A capture left running is one the screen control stops: the camera comes back when wanted.
    anna.layer->failAfter.clear();
    waitTask(anna.calls().toggleScreenShare());
    QVERIFY(!anna.calls().mediaError());
    QVERIFY(!anna.layer->screenOn);
    QVERIFY(!anna.calls().screenSharing());
    QCOMPARE(anna.layer->cameraOn, video);
    QCOMPARE(anna.calls().videoOn(), video);
}

void TestCallService::screenKeptAwakeWhileActive()
{
    auto [anna, boris] = ringing();
    const QList<bool> &annaAwake = *engines->awake[0];
    const QList<bool> &borisAwake = *engines->awake[1];
    QVERIFY(annaAwake.isEmpty()); // ringing keeps nothing awake
    QVERIFY(borisAwake.isEmpty());
    waitTask(boris.calls().accept());
    QCOMPARE(borisAwake, QList<bool>{true});
    QTRY_COMPARE(annaAwake, QList<bool>{true});
    waitTask(anna.calls().hangUp());
    QCOMPARE(annaAwake, (QList<bool>{true, false}));
    QTRY_COMPARE(borisAwake, (QList<bool>{true, false}));
}

// Who repairs a one-to-one connection and how often: only the caller (the first offerer) starts
// over, at most once in 10 s, and the callee answers the fresh offer over a fresh connection.
void TestCallService::repairPolicy_data()
{
    QTest::addColumn<bool>("callerReports");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("restarts");
    const QString disconnected = QStringLiteral("Disconnected");
    QTest::newRow("caller, disconnected") << true << QStringList{disconnected} << 0 << 1;
    QTest::newRow("caller, twice within 10 s") << true << QStringList{disconnected, disconnected} << 9'999 << 1;
    QTest::newRow("caller, twice 10 s apart") << true << QStringList{disconnected, disconnected} << 10'000 << 2;
    QTest::newRow("caller, failed") << true << QStringList{QStringLiteral("Failed")} << 0 << 1;
    QTest::newRow("caller, connected") << true << QStringList{QStringLiteral("Connected")} << 0 << 0;
    QTest::newRow("callee never") << false << QStringList{disconnected, QStringLiteral("Failed")} << 10'000 << 0;
}

void TestCallService::repairPolicy()
{
    QFETCH(bool, callerReports);
    QFETCH(QStringList, states);
    QFETCH(int, gapMs);
    QFETCH(int, restarts);
    auto [anna, boris] = talking();
    fake_media::Peer *caller = anna.layer->made[0];
    fake_media::Peer *callee = boris.layer->made[0];
    const int renegotiations = requests(E::kCallRenegotiate);
    for (const QString &state : states) {
        (callerReports ? caller : callee)->report(state);
        // A fresh connection settles (its answer applied) before the next report.
        QTRY_VERIFY(caller->restarts == 0 || !caller->remoteSdp.isEmpty());
        engines->timers.advance(gapMs);
    }
    QCOMPARE(caller->restarts, restarts);
    // Each fresh offer makes the callee start over too and answer it.
    QTRY_COMPARE(callee->restarts, restarts);
    QTRY_COMPARE(requests(E::kCallRenegotiate), renegotiations + 2 * restarts);
    if (restarts) {
        const QString ufrag = QStringLiteral("a=ice-ufrag:r%1").arg(restarts);
        QTRY_VERIFY(callee->remoteSdp.endsWith(ufrag));
        QTRY_VERIFY(caller->remoteSdp.startsWith(QStringLiteral("answer-")));
        QVERIFY(caller->remoteSdp.endsWith(ufrag));
        QVERIFY(!anna.calls().mediaError());
        QVERIFY(!boris.calls().mediaError());
    }
    QCOMPARE(anna.layer->made.size(), size_t(1)); // the same peer, started over
    QCOMPARE(anna.calls().phase(), CallPhase::active);
}

// A connection that breaks while the signalling is away starts over once it is back.
void TestCallService::repairWaitsForSignalling()
{
    auto [anna, boris] = talking();
    fake_media::Peer *caller = anna.layer->made[0];
    fake_media::Peer *callee = boris.layer->made[0];
    world->refuse = true;
    const QList<ts::Peer *> sockets = ts::peersOf(world->server, anna.id());
    QCOMPARE(sockets.size(), 1);
    sockets.first()->dropTcp();
    QTRY_VERIFY(anna.client->session->state() != SessionState::online);
    caller->report(QStringLiteral("Disconnected"));
    QCOMPARE(caller->restarts, 0);
    world->refuse = false;
    QTRY_COMPARE_WITH_TIMEOUT(caller->restarts, 1, 10000);
    QTRY_COMPARE(callee->restarts, 1);
    QTRY_VERIFY(caller->remoteSdp.endsWith(QStringLiteral("a=ice-ufrag:r1")));
    QCOMPARE(anna.calls().phase(), CallPhase::active);
}

// Each peer of a group has its own 10 s, and of each pair only the smaller id starts over.
void TestCallService::groupRepairsEachPeer()
{
    auto [anna, boris, vera] = groupRinging();
    meshUp(anna, boris, vera);
    if (QTest::currentTestFailed())
        return;
    for (Party *p : {&anna, &boris, &vera})
        for (const CallPeer *peer : p->calls().peers())
            static_cast<fake_media::Peer *>(peer->pc.get())->report(QStringLiteral("Disconnected"));
    // anna repairs both of hers, boris his to vera; vera none.
    QCOMPARE(pcOf(anna, boris.id())->restarts, 1);
    QCOMPARE(pcOf(anna, vera.id())->restarts, 1);
    QCOMPARE(pcOf(boris, vera.id())->restarts, 1);
    // The answering sides start over when the fresh offers come.
    QTRY_COMPARE(pcOf(boris, anna.id())->restarts, 1);
    QTRY_COMPARE(pcOf(vera, anna.id())->restarts, 1);
    QTRY_COMPARE(pcOf(vera, boris.id())->restarts, 1);
    pcOf(anna, boris.id())->report(QStringLiteral("Disconnected"));
    QCOMPARE(pcOf(anna, boris.id())->restarts, 1);
    for (Party *p : {&anna, &boris, &vera})
        for (const CallPeer *peer : p->calls().peers())
            QTRY_VERIFY(static_cast<fake_media::Peer *>(peer->pc.get())->remoteSdp.endsWith(QStringLiteral(":r1")));
}

// Both switch the camera on at once: the offers cross. The caller starts over; the callee drops
// the caller's first offer and answers the fresh one over a fresh connection of its own.
void TestCallService::crossingOffers()
{
    auto [anna, boris] = talking();
    QCoro::Task<void> annaCam = anna.calls().toggleCam();
    QCoro::Task<void> borisCam = boris.calls().toggleCam();
    waitTask(std::move(annaCam));
    waitTask(std::move(borisCam));
    fake_media::Peer *caller = anna.layer->made[0];
    fake_media::Peer *callee = boris.layer->made[0];
    QTRY_COMPARE(caller->restarts, 1);
    QTRY_COMPARE(callee->restarts, 1);
    QTRY_VERIFY(callee->remoteSdp.endsWith(QStringLiteral("a=ice-ufrag:r1")));
    QTRY_VERIFY(caller->remoteSdp.startsWith(QStringLiteral("answer-")));
    QVERIFY(!anna.calls().mediaError());
    QVERIFY(!boris.calls().mediaError());
    // Both settled: a next change is one plain offer and its answer.
    const int renegotiations = requests(E::kCallRenegotiate);
    waitTask(boris.calls().toggleCam());
    QTRY_COMPARE(requests(E::kCallRenegotiate), renegotiations + 2);
    QTRY_VERIFY(caller->remoteSdp.startsWith(QStringLiteral("offer-")));
    QCOMPARE(caller->restarts, 1);
    QCOMPARE(callee->restarts, 1);
}

// While an offer waits for its answer, further changes make no offer; once it came, one more
// offer carries them all.
void TestCallService::offersFoldedIntoOne()
{
    auto [anna, boris] = talking();
    fake_media::Peer *caller = anna.layer->made[0];
    // anna's next offer reaches the server but never boris.
    world->server.handleOnce(E::kCallRenegotiate, [](ts::Exchange &exchange) { ts::detail::replyOk(exchange); });
    const auto answerFromBoris = [&](const std::string &sdp, qint64 seq) {
        anna.calls().handlePush(pushOf([&](v1::Envelope &e) {
            auto *event = e.mutable_call_renegotiate_event();
            event->set_call_id(*anna.calls().callId());
            event->set_from_id(boris.id());
            event->set_sdp(sdp);
            event->set_is_answer(true);
            event->set_seq(seq);
        }));
    };
    waitTask(anna.calls().toggleCam());
    QCOMPARE(caller->offers, 2);
    waitTask(anna.calls().toggleCam());
    waitTask(anna.calls().toggleCam());
    QCOMPARE(caller->offers, 2);
    answerFromBoris("answer-late", 1); // below the server's next numbers: the swallowed offer took none
    QTRY_COMPARE(caller->offers, 3);
    QTRY_VERIFY(caller->remoteSdp.startsWith(QStringLiteral("answer-")) && caller->remoteSdp != QLatin1String("answer-late"));
    QCOMPARE(caller->offers, 3);
    // An answer with no offer waiting is not applied.
    const QString sdp = caller->remoteSdp;
    answerFromBoris("answer-unasked", 1000);
    QTest::qWait(50);
    QCOMPARE(caller->remoteSdp, sdp);
    QVERIFY(!anna.calls().mediaError());
}

// A member's candidates that come before the offer that makes its peer wait for that peer (at
// most 64 of them); a stranger's are dropped.
void TestCallService::groupCandidatesBeforeTheOffer_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("kept");
    QTest::newRow("one") << false << 1 << 1;
    QTest::newRow("a flood is capped") << false << 100 << 64;
    QTest::newRow("from a stranger") << true << 3 << 0;
}

void TestCallService::groupCandidatesBeforeTheOffer()
{
    QFETCH(bool, stranger);
    QFETCH(int, sent);
    QFETCH(int, kept);
    auto [anna, boris, vera] = groupRinging();
    for (int i = 0; i < sent; ++i)
        vera.calls().handlePush(pushOf([&](v1::Envelope &e) {
            auto *ice = e.mutable_call_ice_event();
            ice->set_call_id(*vera.calls().callId());
            ice->set_from_id(stranger ? 999 : anna.id());
            ice->set_candidate(QStringLiteral("{\"candidate\":\"early-%1\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}")
                                   .arg(i)
                                   .toStdString());
        }));
    QVERIFY(vera.calls().peers().empty());
    // vera joins; anna offers to her and vera's peer for anna takes the candidates.
    waitTask(vera.calls().accept());
    QTRY_VERIFY(pcOf(vera, anna.id()) && !pcOf(vera, anna.id())->remoteSdp.isEmpty());
    QTRY_COMPARE(pcOf(vera, anna.id())->added.size(), kept);
    if (kept)
        QCOMPARE(pcOf(vera, anna.id())->added.first(), QStringLiteral("early-0|0|0"));
}


// boris blocked anna. Her one-to-one call never rings at his end: no phase change (so no call page
// and no notification), no tone, no capture; it is ended without a reason, which the server turns
// into a decline for anna, and kept out of his history on this device. A call he is in meanwhile
// goes on; a group call of hers still rings, as her group messages still show; unblocked, she
// rings again.
void TestCallService::blockedCallerNeverRings_data()
{
    QTest::addColumn<QString>("situation"); // what boris is doing when the ring comes
    QTest::newRow("idle") << "idle";
    QTest::newRow("in another call") << "busy";
    QTest::newRow("a group call of hers") << "group";
}

void TestCallService::blockedCallerNeverRings()
{
    QFETCH(QString, situation);
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    waitTask(boris.client->session->block(QStringLiteral("anna")));
    QVERIFY(boris.client->session->isBlocked(anna.id()));

    if (situation == QLatin1String("group")) {
        const qint64 group = ts::createGroupChat(world->server, anna.id(), QStringLiteral("Team"), {boris.id()});
        knowChat(anna, group);
        knowChat(boris, group);
        waitTask(anna.calls().startCall(group, v1::CALL_TYPE_AUDIO));
        QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
        QVERIFY(boris.calls().isGroup());
        return;
    }
    std::optional<qint64> running;
    if (situation == QLatin1String("busy")) {
        Party vera = signIn(QStringLiteral("vera"));
        const qint64 other = ts::privateChat(world->server, vera.id(), boris.id());
        knowChat(vera, other);
        waitTask(vera.calls().startCall(other, v1::CALL_TYPE_AUDIO));
        QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
        waitTask(boris.calls().accept());
        QTRY_COMPARE(vera.calls().phase(), CallPhase::active);
        running = boris.calls().callId();
    }
    const CallPhase before = boris.calls().phase();
    QList<CallPhase> seen;
    const auto watch = QObject::connect(&boris.calls(), &CallService::changed, [&] { seen.append(boris.calls().phase()); });
    QSignalSpy hidden(&boris.calls(), &CallService::callHidden);
    const int tones = boris.layer->tones, opened = boris.layer->opened, peers = int(boris.layer->made.size());
    shell.phases.clear();

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_VIDEO));
    const qint64 callId = *anna.calls().callId();
    // What reaches anna: the call ends as one declined, with no text of its own.
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    QVERIFY(!anna.calls().error());
    const v1::CallEndRequest end = world->lastRequest(E::kCallEnd)->call_end();
    QCOMPARE(end.call_id(), callId);
    QCOMPARE(end.reason(), v1::CALL_END_REASON_UNSPECIFIED);
    QCOMPARE(world->server.state().extra.calls[anna.id()].back().reason(), v1::CALL_END_REASON_DECLINED);
    QObject::disconnect(watch);

    // Nothing of it at boris's end (a call he is in goes on changing by itself).
    QVERIFY(std::all_of(seen.begin(), seen.end(), [&](CallPhase phase) { return phase == before; }));
    if (!running)
        QVERIFY(seen.isEmpty());
    QCOMPARE(boris.calls().phase(), before);
    QCOMPARE(boris.calls().callId(), running);
    QVERIFY(!shell.phases.contains(QStringLiteral("incoming")));
    QCOMPARE(boris.layer->tones, tones);
    QCOMPARE(boris.layer->opened, opened);
    QCOMPARE(int(boris.layer->made.size()), peers);
    // The server keeps its entry; this device hides it.
    QCOMPARE(world->server.state().extra.calls[boris.id()].back().call_id(), callId);
    QCOMPARE(hidden.size(), 1);
    QCOMPARE(hidden.at(0).at(0).toLongLong(), callId);
    QVERIFY(hiddenCalls::read(boris.client->session->db()).contains(callId));
    if (running)
        return;

    // Unblocked, she rings again.
    waitTask(boris.client->session->unblock(QStringLiteral("anna")));
    engines->timers.advance(1500);
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    QTRY_VERIFY(shell.phases.contains(QStringLiteral("incoming")));
    QVERIFY(!hiddenCalls::read(boris.client->session->db()).contains(*boris.calls().callId()));
}

// boris blocked anna on another device while this one ran: this session's list, read when it
// connected, does not name her. Her ring shows here at once, while the block list is asked again
// (the server holds that answer here until the test lets it go). Named blocked before anyone has
// answered, the ring ends unseen: straight back to idle with no ended phase (no page, the
// notification closes with "idle"), the tone stopped, the call kept out of the history here and
// ended on the server as a declined one. A ring already answered, or a caller not blocked, goes on.
void TestCallService::blockMadeElsewhereEndsTheRing_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("answeredFirst");
    QTest::newRow("blocked elsewhere") << true << false;
    QTest::newRow("blocked elsewhere, answered before the list came") << true << true;
    QTest::newRow("not blocked") << false << false;
}

void TestCallService::blockMadeElsewhereEndsTheRing()
{
    QFETCH(bool, blocked);
    QFETCH(bool, answeredFirst);
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    if (blocked) {
        // His other device blocks her, then goes away (it would refuse her ring itself).
        Client &elsewhere = world->signInDevice(boris.id(), QStringLiteral("boris"));
        waitTask(elsewhere.session->block(QStringLiteral("anna")));
        elsewhere.session->dispose();
    }
    QVERIFY(!boris.client->session->isBlocked(anna.id()));

    // Someone else the answer names: once this session has them blocked, the answer is in.
    const qint64 vera = *ts::createAccount(world->server, QStringLiteral("vera@example.org"), QStringLiteral("vera"),
                                           QStringLiteral("VERA"), QStringLiteral("pw"));
    std::optional<ts::Exchange> lookup;
    world->server.handleOnce(E::kGetBlocked, [&lookup](ts::Exchange &e) { lookup = e; });
    Watch watch(boris.calls());
    shell.phases.clear();
    const int stops = boris.layer->toneStops;

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    // The ring, while the list is still on its way.
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    QTRY_VERIFY(lookup.has_value());
    QTRY_VERIFY(shell.phasesWith(QStringLiteral("ANNA")).contains(QStringLiteral("incoming")));
    QVERIFY(boris.layer->tones >= 1);
    if (answeredFirst) {
        waitTask(boris.calls().accept());
        QCOMPARE(boris.calls().phase(), CallPhase::active);
    }

    v1::Envelope list;
    *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(world->server.state(), vera);
    if (blocked)
        *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(world->server.state(), anna.id());
    lookup->reply(list);
    QTRY_VERIFY(boris.client->session->isBlocked(vera));
    QCOMPARE(boris.client->session->isBlocked(anna.id()), blocked);

    if (!blocked || answeredFirst) {
        QCOMPARE(boris.calls().phase(), answeredFirst ? CallPhase::active : CallPhase::incoming);
        QCOMPARE(boris.calls().callId(), std::optional<qint64>(callId));
        QCOMPARE(watch.hidden.size(), 0);
        QVERIFY(!hiddenCalls::read(boris.client->session->db()).contains(callId));
        if (!answeredFirst) {
            waitTask(boris.calls().accept());
            QCOMPARE(boris.calls().phase(), CallPhase::active);
        }
        QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
        return;
    }

    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!boris.calls().callId());
    QVERIFY(!watch.seen.contains(CallPhase::ended));
    QCOMPARE(watch.seen.last(), CallPhase::idle);
    // Told as ringing (with her name), then as idle (with no call left to name; her own engine
    // names boris until its ended call is reset).
    QCOMPARE(shell.phasesWith(QStringLiteral("ANNA")), QStringList{QStringLiteral("incoming")});
    QCOMPARE(shell.phasesWith(QStringLiteral("…")), QStringList{QStringLiteral("idle")});
    QVERIFY(boris.layer->toneStops > stops);
    QCOMPARE(boris.layer->opened, 0);
    QCOMPARE(watch.hidden.size(), 1);
    QCOMPARE(watch.hidden.at(0).at(0).toLongLong(), callId);
    QVERIFY(hiddenCalls::read(boris.client->session->db()).contains(callId));
    // What reaches anna: a declined call, as any refused one.
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    QVERIFY(!anna.calls().error());
    const v1::CallEndRequest end = world->lastRequest(E::kCallEnd)->call_end();
    QCOMPARE(end.call_id(), callId);
    QCOMPARE(end.reason(), v1::CALL_END_REASON_UNSPECIFIED);
    // Nothing more comes of it here: the server's end of the call finds no call.
    engines->timers.advance(1500);
    QTest::qWait(50);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!watch.seen.contains(CallPhase::ended));
}

// boris blocked anna on his other device, which is online: it refuses her ring at once and the
// server ends the call, so that this device learns of the end before its own look at the block list
// comes back (the server holds that answer here until the test lets it go). The ring falls silent
// and its end waits for the answer, which an answer pressed meanwhile does not hurry: named
// blocked, the ring ends unseen (no ended phase, the notification closes with "idle", out of the
// history here, and nothing more sent); a ring declined there by a caller not blocked, or a list
// that cannot be read, ends as any call does, with its ended phase and its history row. A list
// that comes after the wait finds the ended phase shown: it goes at once, and the call is watch.hidden.
void TestCallService::ringEndedBeforeTheBlockCheck_data()
{
    QTest::addColumn<bool>("blocked"); // blocked on the other device, which refuses the ring; else it declines
    QTest::addColumn<QString>("answer"); // "list", "error", or "late": the list, after the wait ran out
    QTest::newRow("refused elsewhere as blocked") << true << "list";
    QTest::newRow("declined elsewhere") << false << "list";
    QTest::newRow("refused elsewhere, the list cannot be read") << true << "error";
    QTest::newRow("refused elsewhere, the list after the wait") << true << "late";
}

void TestCallService::ringEndedBeforeTheBlockCheck()
{
    QFETCH(bool, blocked);
    QFETCH(QString, answer);
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    const QList<ts::Peer *> here = ts::peersOf(world->server, boris.id());
    QCOMPARE(here.size(), 1);
    Client &elsewhere = world->signInDevice(boris.id(), QStringLiteral("boris"));
    CallService &other = engine(elsewhere);
    if (blocked)
        waitTask(elsewhere.session->block(QStringLiteral("anna")));
    QVERIFY(!boris.client->session->isBlocked(anna.id()));
    std::optional<ts::Exchange> lookup;
    ts::holdBlockList(world->server, here.first(), lookup);
    Watch watch(boris.calls());
    shell.phases.clear();

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    const int stops = boris.layer->toneStops;
    QTRY_VERIFY(lookup.has_value());
    if (!blocked) {
        QTRY_COMPARE(other.phase(), CallPhase::incoming);
        waitTask(other.decline());
    }
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    const int ends = requests(E::kCallEnd);
    // The server's end came here: the ring is silent, its page waits for the list.
    QTRY_VERIFY(boris.layer->toneStops > stops);
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    waitTask(boris.calls().accept());
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    QCOMPARE(boris.layer->opened, 0);
    QVERIFY(!watch.seen.contains(CallPhase::ended));
    if (answer == QLatin1String("late")) {
        engines->timers.advance(2000);
        QCOMPARE(boris.calls().phase(), CallPhase::ended);
    }

    if (answer == QLatin1String("error"))
        lookup->replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("down"));
    else
        lookup->reply(blockList(blocked ? QList<qint64>{anna.id()} : QList<qint64>{}));

    if (!blocked || answer == QLatin1String("error")) {
        QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
        QCOMPARE(watch.hidden.size(), 0);
        engines->timers.advance(1500);
        QCOMPARE(boris.calls().phase(), CallPhase::idle);
        QTRY_VERIFY(boris.client->session->callHistoryList().has_value());
        QTRY_COMPARE(boris.client->session->callHistoryList()->size(), 1);
        return;
    }
    // (Both devices open one database file in this process: what this engine hid is its signal.)
    QTRY_COMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!boris.calls().callId());
    QCOMPARE(watch.hidden.size(), 1);
    QCOMPARE(watch.hidden.at(0).at(0).toLongLong(), callId);
    QCOMPARE(requests(E::kCallEnd), ends); // the server ended it already
    QCOMPARE(watch.seen.contains(CallPhase::ended), answer == QLatin1String("late"));
    QCOMPARE(watch.seen.last(), CallPhase::idle);
    if (answer == QLatin1String("list")) {
        QCOMPARE(shell.phasesWith(QStringLiteral("ANNA")), QStringList{QStringLiteral("incoming")});
        QCOMPARE(shell.phasesWith(QStringLiteral("…")), QStringList{QStringLiteral("idle")});
    }
    const qsizetype changes = watch.seen.size();
    engines->timers.advance(1500);
    QCOMPARE(watch.seen.size(), changes);
}

// boris blocked anna here, then unblocked her on his other device while this one ran: the list
// here still names her. Her ring waits unseen while the server is asked again (it holds that
// answer until the test lets it go). Unblocked, the ring shows as any other, the list here follows,
// and her candidate that came meanwhile reaches the peer that answering makes; ended meanwhile, it
// shows as rung and ended, with no tone (ringGivenUpOnLeavesAMissedCall). Still blocked, or a list
// that cannot be read, the ring is refused unseen: ended as a declined one (unless the server ended
// it already) and out of the history here.
void TestCallService::blockHereAskedAgainBeforeRefusing_data()
{
    QTest::addColumn<bool>("unblocked"); // on the other device
    QTest::addColumn<bool>("readable"); // the server answers the list; else an error
    QTest::addColumn<bool>("endedMeanwhile"); // anna gives up while the list is asked
    QTest::newRow("unblocked elsewhere") << true << true << false;
    QTest::newRow("unblocked elsewhere, ended meanwhile") << true << true << true;
    QTest::newRow("still blocked") << false << true << false;
    QTest::newRow("still blocked, ended meanwhile") << false << true << true;
    QTest::newRow("the list cannot be read") << true << false << false;
}

void TestCallService::blockHereAskedAgainBeforeRefusing()
{
    QFETCH(bool, unblocked);
    QFETCH(bool, readable);
    QFETCH(bool, endedMeanwhile);
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    waitTask(boris.client->session->block(QStringLiteral("anna")));
    const QList<ts::Peer *> here = ts::peersOf(world->server, boris.id());
    QCOMPARE(here.size(), 1);
    if (unblocked) {
        Client &elsewhere = world->signInDevice(boris.id(), QStringLiteral("boris"));
        waitTask(elsewhere.session->unblock(QStringLiteral("anna")));
        elsewhere.session->dispose(); // it would ring too
    }
    QVERIFY(boris.client->session->isBlocked(anna.id()));
    std::optional<ts::Exchange> lookup;
    ts::holdBlockList(world->server, here.first(), lookup);
    Watch watch(boris.calls());
    shell.phases.clear();
    const int tones = boris.layer->tones;

    anna.layer->gatherOnOffer = QStringLiteral("early");
    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    QTRY_VERIFY(lookup.has_value());
    QTRY_COMPARE(requests(E::kCallIce), 1);
    if (endedMeanwhile)
        hangsUp(anna);
    caughtUp(boris, chat, anna.id());
    // Nothing of the ring shows while the server is asked.
    QVERIFY(watch.seen.isEmpty());
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QCOMPARE(boris.layer->tones, tones);
    const int ends = requests(E::kCallEnd);

    if (readable)
        lookup->reply(blockList(unblocked ? QList<qint64>{} : QList<qint64>{anna.id()}));
    else
        lookup->replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("down"));

    const bool refused = !unblocked || !readable;
    if (!refused && !endedMeanwhile) {
        QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
        QCOMPARE(boris.calls().callId(), std::optional<qint64>(callId));
        QVERIFY(!boris.client->session->isBlocked(anna.id()));
        QTRY_VERIFY(shell.phasesWith(QStringLiteral("ANNA")).contains(QStringLiteral("incoming")));
        QVERIFY(boris.layer->tones > tones);
        waitTask(boris.calls().accept());
        QCOMPARE(boris.calls().phase(), CallPhase::active);
        QCOMPARE(boris.layer->made[0]->added.size(), 1);
        QVERIFY(boris.layer->made[0]->added[0].startsWith(QStringLiteral("early|")));
        QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
        QCOMPARE(watch.hidden.size(), 0);
        return;
    }
    if (!refused) {
        QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
        QVERIFY(!boris.client->session->isBlocked(anna.id()));
        QCOMPARE(phasesIn(watch.seen), (QList<CallPhase>{CallPhase::incoming, CallPhase::ended}));
        QCOMPARE(boris.layer->tones, tones);
        QCOMPARE(watch.hidden.size(), 0);
        QVERIFY(!hiddenCalls::read(boris.client->session->db()).contains(callId));
        QCOMPARE(requests(E::kCallEnd), ends);
        return;
    }
    QTRY_COMPARE(watch.hidden.size(), 1);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(watch.seen.isEmpty());
    QVERIFY(!shell.phases.contains(QStringLiteral("incoming")));
    QCOMPARE(boris.layer->tones, tones);
    QVERIFY(hiddenCalls::read(boris.client->session->db()).contains(callId));
    if (!endedMeanwhile) {
        QTRY_COMPARE(requests(E::kCallEnd), ends + 1);
        QCOMPARE(world->lastRequest(E::kCallEnd)->call_end().call_id(), callId);
        QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
        QVERIFY(!anna.calls().error());
    } else {
        QCOMPARE(requests(E::kCallEnd), ends);
    }
}

// boris blocked anna here; his other device lifted the block, or left it. Her ring waits unseen
// while the server is asked again, and the server keeps its answer (until the test lets it go; the
// request itself would wait 15 s): 2 s on, the list here stands, and the ring is refused unseen as
// one the server confirmed blocked: ended as a declined one unless she gave up meanwhile, and out of
// the history here. The answer that comes later brings the list here up to date and nothing more.
void TestCallService::heldRingRefusedAtTheWait_data()
{
    QTest::addColumn<bool>("unblocked");      // on the other device, before the ring
    QTest::addColumn<bool>("endedMeanwhile"); // anna gives up during the wait
    QTest::newRow("still blocked") << false << false;
    QTest::newRow("unblocked elsewhere") << true << false;
    QTest::newRow("still blocked, ended meanwhile") << false << true;
    QTest::newRow("unblocked elsewhere, ended meanwhile") << true << true;
}

void TestCallService::heldRingRefusedAtTheWait()
{
    QFETCH(bool, unblocked);
    QFETCH(bool, endedMeanwhile);
    patientRequests();
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    waitTask(boris.client->session->block(QStringLiteral("anna")));
    const QList<ts::Peer *> here = ts::peersOf(world->server, boris.id());
    QCOMPARE(here.size(), 1);
    Client &elsewhere = world->signInDevice(boris.id(), QStringLiteral("boris"));
    if (unblocked)
        waitTask(elsewhere.session->unblock(QStringLiteral("anna")));
    elsewhere.session->dispose(); // it would ring too
    QVERIFY(boris.client->session->isBlocked(anna.id()));
    const qint64 other = thirdAccount(); // someone the late answer names: once blocked here, it is in
    std::optional<ts::Exchange> lookup;
    ts::holdBlockList(world->server, here.first(), lookup);
    Watch watch(boris.calls());
    shell.phases.clear();
    const int tones = boris.layer->tones;

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    QTRY_VERIFY(lookup.has_value());
    if (endedMeanwhile)
        hangsUp(anna);
    caughtUp(boris, chat, anna.id());
    const int ends = requests(E::kCallEnd);
    engines->timers.advance(1999);
    QCOMPARE(watch.hidden.size(), 0);
    QCOMPARE(requests(E::kCallEnd), ends);

    engines->timers.advance(1);
    QCOMPARE(watch.hidden.size(), 1);
    QCOMPARE(watch.hidden.at(0).at(0).toLongLong(), callId);
    QVERIFY(hiddenCalls::read(boris.client->session->db()).contains(callId));
    const int refusals = endedMeanwhile ? 0 : 1;
    QTRY_COMPARE(requests(E::kCallEnd), ends + refusals);
    if (refusals) {
        const v1::CallEndRequest end = world->lastRequest(E::kCallEnd)->call_end();
        QCOMPARE(end.call_id(), callId);
        QCOMPARE(end.reason(), v1::CALL_END_REASON_UNSPECIFIED);
        QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
        QVERIFY(!anna.calls().error());
    }

    lookup->reply(blockList(unblocked ? QList<qint64>{other} : QList<qint64>{other, anna.id()}));
    QTRY_VERIFY(boris.client->session->isBlocked(other));
    QCOMPARE(boris.client->session->isBlocked(anna.id()), !unblocked);
    caughtUp(boris, chat, anna.id());
    QCOMPARE(requests(E::kCallEnd), ends + refusals);
    QCOMPARE(watch.hidden.size(), 1);
    // Nothing of the ring showed at any time.
    QVERIFY(watch.seen.isEmpty());
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!shell.phases.contains(QStringLiteral("incoming")));
    QCOMPARE(boris.layer->tones, tones);
}

// anna gives up before boris answers. Whether her ring showed at once or first waited unseen for
// the server's word on a block that boris's other device had lifted, it leaves the same here: told
// as ringing (the call page and the shell's call notification, with her name), then as ended, and
// a missed call in the history, counted on the calls tab; nothing hidden, nothing sent from here.
// Only the tone differs: a ring that is over already is not heard.
void TestCallService::ringGivenUpOnLeavesAMissedCall_data()
{
    QTest::addColumn<bool>("held"); // blocked here, lifted on the other device
    QTest::newRow("a ring shown at once") << false;
    QTest::newRow("a ring held for its block check") << true;
}

void TestCallService::ringGivenUpOnLeavesAMissedCall()
{
    QFETCH(bool, held);
    InstalledPhaseShell shell;
    auto [anna, boris, chat] = acquainted();
    if (held)
        waitTask(boris.client->session->block(QStringLiteral("anna")));
    const QList<ts::Peer *> here = ts::peersOf(world->server, boris.id());
    QCOMPARE(here.size(), 1);
    Client &elsewhere = world->signInDevice(boris.id(), QStringLiteral("boris"));
    if (held)
        waitTask(elsewhere.session->unblock(QStringLiteral("anna")));
    elsewhere.session->dispose(); // it would ring too
    QCOMPARE(boris.client->session->isBlocked(anna.id()), held);
    std::optional<ts::Exchange> lookup;
    ts::holdBlockList(world->server, here.first(), lookup);
    Watch watch(boris.calls());
    shell.phases.clear();
    const int tones = boris.layer->tones;

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    QTRY_VERIFY(lookup.has_value());
    if (!held) {
        // The shown ring's own look at the list comes back before she gives up.
        QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
        lookup->reply(blockList({}));
        caughtUp(boris, chat, anna.id());
    }
    hangsUp(anna);
    caughtUp(boris, chat, anna.id());
    if (held) {
        QVERIFY(watch.seen.isEmpty());
        lookup->reply(blockList({}));
    }

    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    // The shell's call notification: told with her name, closed as the call ended.
    QTRY_COMPARE(shell.phasesWith(QStringLiteral("ANNA")),
                 (QStringList{QStringLiteral("incoming"), QStringLiteral("idle")}));
    engines->timers.advance(1500);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QCOMPARE(phasesIn(watch.seen), (QList<CallPhase>{CallPhase::incoming, CallPhase::ended, CallPhase::idle}));
    if (held)
        QCOMPARE(boris.layer->tones, tones);
    else
        QVERIFY(boris.layer->tones > tones);
    QCOMPARE(boris.layer->opened, 0);
    QCOMPARE(watch.hidden.size(), 0);
    QVERIFY(!hiddenCalls::read(boris.client->session->db()).contains(callId));
    QCOMPARE(requests(E::kCallEnd), 1); // hers
    QTRY_VERIFY(boris.client->session->callHistoryList().has_value()
                && boris.client->session->callHistoryList()->size() == 1);
    const v1::CallHistoryEntry entry = boris.client->session->callHistoryList()->at(0);
    QCOMPARE(entry.call_id(), callId);
    QVERIFY(!entry.outgoing());
    QCOMPARE(entry.reason(), v1::CALL_END_REASON_MISSED);
    QCOMPARE(boris.client->session->missedCallsCount(), 1);
}

// anna rings boris; his ring here has had its own look at the block list, which did not name her.
// Then his other device blocks her. The server tells no device of a block: this device learns of it
// where its list is read again. The other device, ringing too, refuses her ring at once, and the
// server's decline reaches this device, which asks again before the ring ends; a device that was
// not ringing leaves the ring to go on here until this device reads the list for another reason: it
// connects again, or blocks someone else. Named blocked while nobody has answered here, the ring
// ends unseen, as one from an account blocked before it: straight back to idle with no ended phase
// (the shell's notification closes without an ended call to name), the tone stopped, out of the
// history here, and one end of the call (without a reason), which anna hears as a decline. A ring
// that the other device declined without a block ends as any call; a ring answered here goes on.
void TestCallService::blockElsewhereWhileRinging_data()
{
    QTest::addColumn<QString>("read"); // how the list is read here: "there" (the other device rings
                                       // and refuses), "reconnect", "blockHere" (boris blocks vera)
    QTest::addColumn<bool>("blocked"); // the other device blocks her; else, ringing there, it declines
    QTest::addColumn<bool>("answered"); // boris answered here before the list was read again
    QTest::newRow("refused there as blocked") << "there" << true << false;
    QTest::newRow("declined there") << "there" << false << false;
    QTest::newRow("read again as this device connects again") << "reconnect" << true << false;
    QTest::newRow("read again after a block made here") << "blockHere" << true << false;
    QTest::newRow("read again after a block made here, answered first") << "blockHere" << true << true;
}

void TestCallService::blockElsewhereWhileRinging()
{
    QFETCH(QString, read);
    QFETCH(bool, blocked);
    QFETCH(bool, answered);
    InstalledPhaseShell shell; // told by both devices' engines
    auto [anna, boris, chat] = acquainted();
    const QList<ts::Peer *> here = ts::peersOf(world->server, boris.id());
    QCOMPARE(here.size(), 1);
    const bool ringsThere = read == QLatin1String("there");
    Client *elsewhere = ringsThere ? &world->signInDevice(boris.id(), QStringLiteral("boris")) : nullptr;
    const qint64 other = thirdAccount();
    std::optional<ts::Exchange> lookup;
    ts::holdBlockList(world->server, here.first(), lookup);
    Watch watch(boris.calls());

    waitTask(anna.calls().startCall(chat, v1::CALL_TYPE_AUDIO));
    const qint64 callId = *anna.calls().callId();
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    QTRY_VERIFY(lookup.has_value());
    lookup->reply(blockList({}));
    caughtUp(boris, chat, anna.id());
    QCOMPARE(boris.calls().phase(), CallPhase::incoming);
    if (answered) {
        waitTask(boris.calls().accept());
        QCOMPARE(boris.calls().phase(), CallPhase::active);
    }
    const int stops = boris.layer->toneStops;
    if (!elsewhere) {
        // Signed in while the call rings: it never rang there.
        elsewhere = &world->signInDevice(boris.id(), QStringLiteral("boris"));
        caughtUp(boris, chat, anna.id());
        QCOMPARE(engine(*elsewhere).phase(), CallPhase::idle);
    } else {
        QTRY_COMPARE(engine(*elsewhere).phase(), CallPhase::incoming);
    }
    if (blocked)
        waitTask(elsewhere->session->block(QStringLiteral("anna")));
    else
        waitTask(engine(*elsewhere).decline());
    if (!ringsThere) {
        // Nothing here reads the list yet: the ring goes on.
        caughtUp(boris, chat, anna.id());
        QVERIFY(!boris.client->session->isBlocked(anna.id()));
        QCOMPARE(boris.calls().phase(), answered ? CallPhase::active : CallPhase::incoming);
    }
    if (read == QLatin1String("reconnect")) {
        here.first()->dropTcp();
    } else if (read == QLatin1String("blockHere")) {
        waitTask(boris.client->session->block(QStringLiteral("vera")));
        QVERIFY(boris.client->session->isBlocked(other));
    }

    if (answered) {
        QTRY_VERIFY(boris.client->session->isBlocked(anna.id()));
        QCOMPARE(boris.calls().phase(), CallPhase::active);
        QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
        QCOMPARE(watch.hidden.size(), 0);
        return;
    }
    if (!blocked) {
        QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
        QCOMPARE(watch.hidden.size(), 0);
        engines->timers.advance(1500);
        QCOMPARE(boris.calls().phase(), CallPhase::idle);
        QTRY_VERIFY(boris.client->session->callHistoryList().has_value()
                    && boris.client->session->callHistoryList()->size() == 1);
        QCOMPARE(boris.client->session->callHistoryList()->at(0).call_id(), callId);
        return;
    }
    // (Both devices open one database file in this process: what this engine hid is its signal.)
    QTRY_COMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(boris.client->session->isBlocked(anna.id()));
    QVERIFY(!boris.calls().callId());
    QVERIFY(!watch.seen.contains(CallPhase::ended));
    QCOMPARE(watch.seen.last(), CallPhase::idle);
    QVERIFY(boris.layer->toneStops > stops);
    QCOMPARE(boris.layer->opened, 0);
    QCOMPARE(watch.hidden.size(), 1);
    QCOMPARE(watch.hidden.at(0).at(0).toLongLong(), callId);
    // Told as ringing with her name; no device told an ended call of hers.
    QTRY_VERIFY(shell.phasesWith(QStringLiteral("…")).contains(QStringLiteral("idle")));
    QVERIFY(shell.phasesWith(QStringLiteral("ANNA")).contains(QStringLiteral("incoming")));
    QVERIFY(!shell.phasesWith(QStringLiteral("ANNA")).contains(QStringLiteral("idle")));
    // What reaches anna: a declined call, as any refused one.
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    QVERIFY(!anna.calls().error());
    QTRY_COMPARE(requests(E::kCallEnd), 1);
    const v1::CallEndRequest end = world->lastRequest(E::kCallEnd)->call_end();
    QCOMPARE(end.call_id(), callId);
    QCOMPARE(end.reason(), v1::CALL_END_REASON_UNSPECIFIED);
    QCOMPARE(world->server.state().extra.calls[anna.id()].back().reason(), v1::CALL_END_REASON_DECLINED);
    // Nothing more comes of it here.
    const qsizetype changes = watch.seen.size();
    engines->timers.advance(2000);
    QTest::qWait(50);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QCOMPARE(watch.seen.size(), changes);
}

// A device that cannot be opened is a missing platform component: the platform text, and the
// device for the call page. A video call without its camera fails like one without a microphone;
// a voice call goes on without the camera and only the camera control fails.
void TestCallService::missingDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("placing"); // the side without the device places the call; else answers
    QTest::addColumn<bool>("fails");
    QTest::newRow("no microphone, voice call answered") << "microphone" << false << false << true;
    QTest::newRow("no microphone, video call answered") << "microphone" << true << false << true;
    QTest::newRow("no camera, video call answered") << "camera" << true << false << true;
    QTest::newRow("no camera, voice call answered") << "camera" << false << false << false;
    QTest::newRow("no microphone, call placed") << "microphone" << false << true << true;
    QTest::newRow("no camera, video call placed") << "camera" << true << true << true;
}

void TestCallService::missingDevice()
{
    QFETCH(QString, device);
    QFETCH(bool, video);
    QFETCH(bool, placing);
    QFETCH(bool, fails);
    const CallDevice missing = device == QLatin1String("camera") ? CallDevice::camera : CallDevice::microphone;
    const QString platform = QStringLiteral("на этой платформе функция пока недоступна");
    auto [anna, boris, chat] = acquainted();
    const v1::CallType type = video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO;

    if (placing) {
        anna.layer->missing = missing;
        QString thrown;
        try {
            waitTask(anna.calls().startCall(chat, type));
        } catch (const std::exception &error) {
            thrown = TavoSession::friendlyError(error);
        }
        QCOMPARE(thrown, platform);
        QCOMPARE(anna.calls().phase(), CallPhase::idle);
        QCOMPARE(anna.calls().error(), platform);
        QCOMPARE(anna.calls().failedDevice(), std::optional<CallDevice>(missing));
        QCOMPARE(requests(E::kCallStart), 0);
        QVERIFY(!anna.layer->localOpen);
        QCOMPARE(boris.calls().phase(), CallPhase::idle);
        return;
    }

    boris.layer->missing = missing;
    waitTask(anna.calls().startCall(chat, type));
    QTRY_COMPARE(boris.calls().phase(), CallPhase::incoming);
    waitTask(boris.calls().accept());
    if (!fails) {
        QCOMPARE(boris.calls().phase(), CallPhase::active);
        QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
        waitTask(boris.calls().toggleCam());
        QCOMPARE(boris.calls().mediaError(), QStringLiteral("Камера недоступна"));
        QCOMPARE(boris.calls().phase(), CallPhase::active);
        QVERIFY(!boris.calls().failedDevice());
        return;
    }
    QCOMPARE(boris.calls().phase(), CallPhase::ended);
    QCOMPARE(boris.calls().error(), platform);
    QCOMPARE(boris.calls().failedDevice(), std::optional<CallDevice>(missing));
    QTRY_COMPARE(requests(E::kCallEnd), 1);
    QCOMPARE(world->lastRequest(E::kCallEnd)->call_end().reason(), v1::CALL_END_REASON_FAILED);
    QCOMPARE(requests(E::kCallAccept), 0);
    // A microphone opened before the camera failed is closed again.
    QVERIFY(!boris.layer->localOpen);
    QTRY_COMPARE(anna.calls().phase(), CallPhase::ended);
    // The device goes with the call.
    engines->timers.advance(1500);
    QCOMPARE(boris.calls().phase(), CallPhase::idle);
    QVERIFY(!boris.calls().failedDevice());
}

// One counter's watch, read after read: (counter or -1 for none, time in ms) in turn; what each
// read returned (the stale flag changed) and the flag at the end.
void TestCallService::frameFreshness_data()
{
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<bool>>("flips");
    QTest::addColumn<bool>("stale");
    using C = QList<qint64>;
    using F = QList<bool>;
    QTest::newRow("no counter") << C{-1, -1} << C{0, 9000} << F{false, false} << false;
    QTest::newRow("first counter only stored") << C{3} << C{0} << F{false} << false;
    QTest::newRow("unchanged for less than 5 s") << C{3, 3} << C{0, 4999} << F{false, false} << false;
    QTest::newRow("unchanged for 5 s") << C{3, 3} << C{0, 5000} << F{false, true} << true;
    QTest::newRow("stale told once") << C{3, 3, 3} << C{0, 6000, 9000} << F{false, true, false} << true;
    QTest::newRow("moving again") << C{3, 3, 4} << C{0, 6000, 8000} << F{false, true, true} << false;
    QTest::newRow("moving counter") << C{1, 2, 3, 3} << C{0, 4000, 8000, 12000} << F{false, false, false, false}
                                    << false;
    QTest::newRow("from the last change") << C{1, 2, 2} << C{0, 4000, 8000} << F{false, false, false} << false;
    QTest::newRow("no counter keeps the flag") << C{3, 3, -1} << C{0, 5000, 7000} << F{false, true, false} << true;
}

void TestCallService::frameFreshness()
{
    QFETCH(QList<qint64>, counts);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<bool>, flips);
    QFETCH(bool, stale);
    FrameFreshness watch;
    for (qsizetype i = 0; i < counts.size(); ++i) {
        const std::optional<qint64> count = counts[i] < 0 ? std::nullopt : std::optional<qint64>(counts[i]);
        QCOMPARE(watch.feed(count, times[i]), flips[i]);
    }
    QCOMPARE(watch.stale, stale);
    watch.reset();
    QVERIFY(!watch.stale);
    QVERIFY(!watch.lastCount);
}

// anna watches boris's video every 2 s from the call's start: frozen for 5 s it is stale (one
// notification), moving again it is fresh; announced off it is not read and the flag goes; back on
// it is watched afresh; the call's end stops the watch.
void TestCallService::frameWatch()
{
    auto [anna, boris] = ringing(v1::CALL_TYPE_VIDEO);
    waitTask(boris.calls().accept());
    QTRY_COMPARE(anna.calls().phase(), CallPhase::active);
    QTRY_VERIFY(anna.calls().remoteMediaKnown());
    QVERIFY(anna.calls().remoteVideoOn());
    fake_media::Peer *fromBoris = pcOf(anna, boris.id());
    QVERIFY(fromBoris);
    ManualScheduler &timers = engines->timers;
    // No video track yet: nothing read.
    fromBoris->inFrames = 10;
    timers.advance(4000);
    QCOMPARE(fromBoris->inReads, 0);

    fromBoris->track(true);
    QSignalSpy changes(&anna.calls(), &CallService::changed);
    timers.advance(2000); // the first read
    QCOMPARE(fromBoris->inReads, 1);
    timers.advance(4000); // 4 s without a frame
    QVERIFY(!anna.calls().remoteVideoStale());
    QCOMPARE(changes.size(), 0);
    timers.advance(2000); // 6 s
    QVERIFY(anna.calls().remoteVideoStale());
    QVERIFY(anna.calls().peers()[0]->freshness.stale);
    QCOMPARE(changes.size(), 1);
    timers.advance(2000);
    QCOMPARE(changes.size(), 1);
    fromBoris->inFrames = 11;
    timers.advance(2000);
    QVERIFY(!anna.calls().remoteVideoStale());
    QCOMPARE(changes.size(), 2);

    // Frozen again, then boris switches his camera off: anna stops reading, the flag goes.
    timers.advance(6000);
    QVERIFY(anna.calls().remoteVideoStale());
    waitTask(boris.calls().toggleCam());
    QTRY_VERIFY(!anna.calls().remoteVideoOn());
    const int reads = fromBoris->inReads;
    timers.advance(2000);
    QVERIFY(!anna.calls().remoteVideoStale());
    timers.advance(20000);
    QCOMPARE(fromBoris->inReads, reads);
    QVERIFY(!anna.calls().remoteVideoStale());

    // Back on with the counter where it stood: read again, and not stale before 5 s of its own.
    waitTask(boris.calls().toggleCam());
    QTRY_VERIFY(anna.calls().remoteVideoOn());
    timers.advance(2000);
    QCOMPARE(fromBoris->inReads, reads + 1);
    QVERIFY(!anna.calls().remoteVideoStale());
    timers.advance(2000);
    QVERIFY(!anna.calls().remoteVideoStale());

    // The end stops the watch: once both ended calls are gone no timer is left.
    waitTask(anna.calls().hangUp());
    QTRY_COMPARE(boris.calls().phase(), CallPhase::ended);
    timers.advance(2000);
    QCOMPARE(anna.calls().phase(), CallPhase::idle);
    QVERIFY(timers.pending.empty());
}

// anna shares her screen: while the frames sent to boris move the share runs; standing still for
// 5 s it is stopped once, through the media queue, as the user's stop would; a share started again
// is watched afresh.
void TestCallService::frozenScreenShareStops()
{
    ShareShell shell;
    BackgroundBridge::setShell(&shell);
    const auto unset = qScopeGuard([] { BackgroundBridge::setShell(nullptr); });
    auto [anna, boris] = talking();
    waitTask(anna.calls().toggleScreenShare());
    QVERIFY(anna.calls().screenSharing());
    QTRY_VERIFY(boris.calls().remoteScreenOn());
    fake_media::Peer *toBoris = pcOf(anna, boris.id());
    QVERIFY(toBoris);
    ManualScheduler &timers = engines->timers;
    for (qint64 frames = 100; frames < 400; frames += 30) {
        toBoris->outFrames = frames;
        timers.advance(2000);
    }
    QVERIFY(anna.calls().screenSharing());
    timers.advance(4000); // 4 s since the last frame
    QVERIFY(anna.calls().screenSharing());
    QCOMPARE(anna.layer->screenStops, 0);
    timers.advance(2000);
    QTRY_VERIFY(!anna.calls().screenSharing());
    QTRY_VERIFY(!anna.calls().mediaBusy());
    QCOMPARE(anna.layer->screenStops, 1);
    QVERIFY(!anna.calls().mediaError());
    QCOMPARE(shell.asked, (QList<bool>{true, false}));
    QTRY_VERIFY(!boris.calls().remoteScreenOn());
    timers.advance(20000);
    QCOMPARE(anna.layer->screenStops, 1);

    // Shared again with the counter where it stood: a new watch, stopped only after 5 s of its own.
    waitTask(anna.calls().toggleScreenShare());
    QVERIFY(anna.calls().screenSharing());
    timers.advance(6000); // the first read and 4 s after it
    QVERIFY(anna.calls().screenSharing());
    QCOMPARE(anna.layer->screenStops, 1);
    timers.advance(2000);
    QTRY_VERIFY(!anna.calls().screenSharing());
    QCOMPARE(anna.layer->screenStops, 2);
}

TAVO_TEST_MAIN(TestCallService)
#include "tst_call_service.moc"
