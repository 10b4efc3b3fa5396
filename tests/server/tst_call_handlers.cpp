// The stateful server's call signalling, driven through the client's real typed operations on
// 127.0.0.1: one-to-one calls from the ring to every kind of end with each party's history entry,
// candidates, renegotiations and media states that pass only between parties, the snapshot with
// its stored signals, and group calls with joins, departures and invitations.

#include "protocol/connection.h"
#include "protocol/errors.h"

#include "server_test_client.h"
#include "state_handlers.h"
#include "support/test_main.h"
#include "test_server.h"

#include "support/wait_task.h"

#include <QTest>

#include <memory>

using namespace tavo;
using namespace tavo::testserver;
namespace v1 = tavo::v1;

namespace {

// A signed-in client with the pushes it received.
struct CallClient {
    // The account's id, set by signIn() from the world's name table. Tests compare it with the
    // sender, peer and account ids the server puts into pushes, snapshots and history entries.
    int64_t id = 0;
    std::unique_ptr<TavoConnection> connection;
    // Filled by the lambda signIn() connects and never cleared, so a count taken with of() covers
    // the whole time since sign-in. groupCall() relies on this: its second departure is checked as
    // size 2 and index 1.
    QList<v1::Envelope> pushes;

    // Forwards to the connection. On a std::unique_ptr<CallClient> that takes two steps:
    // (*anna)->callStart(...) reaches the connection, while anna->id reaches this struct.
    TavoConnection *operator->() { return connection.get(); }

    // The pushes of one body case, in the order they came.
    QList<v1::Envelope> of(v1::Envelope::BodyCase body) const
    {
        // Returns copies in a new list. A reference taken into the result of a call such as
        // of(x)[0] ends with the statement, which is why the tests store the body they pick by
        // value.
        QList<v1::Envelope> out;
        for (const auto &envelope : pushes)
            if (envelope.body_case() == body)
                out.append(envelope);
        return out;
    }
};

struct CallsWorld {
    TestServer server;
    // User name to account id. Filled once by the constructor; the tests go through it instead of
    // assuming particular ids.
    std::map<QString, int64_t> ids;

    CallsWorld()
    {
        // Order matters up to the first signIn(): the stateful handlers go in first, and listen()
        // must have run before a client asks for wsUrl(), which contains the port. The accounts
        // can follow listen() because they are made directly on the server object and no client
        // connects before the constructor is done.
        enableState(server);
        // Without an argument the port is 0, so the system picks a free one and test programs
        // running side by side do not collide.
        server.listen();
        for (const QString name : {"anna", "boris", "vera", "gleb", "dima"})
            ids[name] = *createAccount(server, name + QStringLiteral("@example.org"), name, name, QStringLiteral("pw"));
    }

    // Builds a client, hooks up its push recorder, then connects and signs in with the token of a
    // new device session. No password login is involved. Calling it twice for one name gives two
    // clients of the same account, each with its own session and its own push list.
    std::unique_ptr<CallClient> signIn(const QString &name)
    {
        // Held by pointer because the push lambda below keeps the object's address. Moving the
        // unique_ptr out to the caller leaves that address unchanged; returning a CallClient by
        // value could not promise it.
        auto client = std::make_unique<CallClient>();
        // at() throws for a name that is not among the five accounts, where operator[] would
        // quietly add it with id 0.
        client->id = ids.at(name);
        client->connection = std::make_unique<TavoConnection>(server.wsUrl(), false, fast());
        CallClient *raw = client.get();
        // Connected before the sign-in, so that a push arriving right behind the sign-in's answer
        // is recorded too.
        QObject::connect(raw->connection.get(), &TavoConnection::push,
                         [raw](const v1::Envelope &envelope) { raw->pushes.append(envelope); });
        connectAndSignIn(*raw->connection, openDeviceSession(server, raw->id).accessToken);
        return client;
    }

    // Reads the stored entries straight from the server's state, without a request. The reference
    // follows later changes: entries added by a later call show up in it, so tests that need fixed
    // values copy the entry.
    const std::vector<v1::CallHistoryEntry> &history(const QString &name)
    {
        return server.state().extra.calls[ids.at(name)];
    }
};

// anna calls boris in their private chat; boris has the ring.
struct OneToOne {
    // Members are initialised in the order they are declared, and the later ones use the earlier:
    // the clients need the server, the chat needs the accounts. Destruction runs backwards, so
    // both clients go before the server they are connected to.
    CallsWorld w;
    std::unique_ptr<CallClient> anna = w.signIn(QStringLiteral("anna"));
    std::unique_ptr<CallClient> boris = w.signIn(QStringLiteral("boris"));
    int64_t chat = privateChat(w.server, w.ids["anna"], w.ids["boris"]);
    // Set by the constructor from the reply to callStart; answer() and the tests address the call
    // by it.
    int64_t callId = 0;

    // Leaves the call ringing: anna has her reply with the call's id, and boris has exactly one
    // ring. Tests that want an active call go on with answer().
    OneToOne(v1::CallType type = v1::CALL_TYPE_AUDIO)
    {
        // The reply to anna and the ring to boris travel on different connections, so the finished
        // task says nothing about the ring. Hence the polling compare two lines further on.
        const v1::CallStarted started = waitTask((*anna)->callStart(chat, type, QStringLiteral("offer-sdp")));
        callId = started.call().id();
        QTRY_COMPARE(boris->of(v1::Envelope::kCallRinging).size(), 1);
    }

    // Waits for boris's own reply only. Anna's CallAccepted push may still be on its way
    // afterwards, so a test that looks at it has to wait for it.
    void answer() { waitTask((*boris)->callAccept(callId, QStringLiteral("answer-sdp"), QStringLiteral("inst"))); }
};

} // namespace

// Each case builds a world of its own, so calls, history and recorded pushes do not leak from one
// to the next. The class is declared in a .cpp file, which is why the matching .moc is included at
// the end.
class TestCallHandlers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneToOneEnds_data();
    void oneToOneEnds();
    void signalsOnlyBetweenParties();
    void snapshotReplaysStoredSignals();
    void groupCall();
    void invitations();
};

// Each row is one way for a call to end: whether it was answered, who ends it, the reason the
// client sends, and the reason expected in each party's history. An unspecified reason leaves the
// choice to the server; a specific one (busy, failed) is expected back unchanged.
void TestCallHandlers::oneToOneEnds_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("ender");
    // The reasons travel as plain ints, which Qt's test table can hold without the protobuf enum
    // being registered as a metatype.
    QTest::addColumn<int>("sentReason");
    QTest::addColumn<int>("annaReason");
    QTest::addColumn<int>("borisReason");

    // The only row where the two histories differ: unanswered and ended by the caller, the call is
    // cancelled for anna but missed for boris.
    QTest::newRow("caller cancels: callee missed") << false << "anna" << int(v1::CALL_END_REASON_UNSPECIFIED)
                                                   << int(v1::CALL_END_REASON_CANCELLED) << int(v1::CALL_END_REASON_MISSED);
    // The same unspecified reason as in the row above, but sent by the callee before answering:
    // now it means declined, for both sides.
    QTest::newRow("callee declines") << false << "boris" << int(v1::CALL_END_REASON_UNSPECIFIED)
                                     << int(v1::CALL_END_REASON_DECLINED) << int(v1::CALL_END_REASON_DECLINED);
    QTest::newRow("callee busy") << false << "boris" << int(v1::CALL_END_REASON_BUSY)
                                 << int(v1::CALL_END_REASON_BUSY) << int(v1::CALL_END_REASON_BUSY);
    // The third meaning of an unspecified reason: once the call was answered, ending it is a
    // hang-up.
    QTest::newRow("hung up after answering") << true << "anna" << int(v1::CALL_END_REASON_UNSPECIFIED)
                                             << int(v1::CALL_END_REASON_HUNG_UP) << int(v1::CALL_END_REASON_HUNG_UP);
    QTest::newRow("answer failed") << true << "boris" << int(v1::CALL_END_REASON_FAILED)
                                   << int(v1::CALL_END_REASON_FAILED) << int(v1::CALL_END_REASON_FAILED);
}

void TestCallHandlers::oneToOneEnds()
{
    QFETCH(bool, answered);
    QFETCH(QString, ender);
    QFETCH(int, sentReason);
    QFETCH(int, annaReason);
    QFETCH(int, borisReason);

    // Video, because audio is the default of OneToOne: the type checks on the ring and on the
    // history entry would otherwise pass even if the type were lost on the way.
    OneToOne c(v1::CALL_TYPE_VIDEO);
    // Copied out, since of() returns a temporary list that is gone after this statement.
    const v1::CallRinging ring = c.boris->of(v1::Envelope::kCallRinging)[0].call_ringing();
    QCOMPARE(ring.call().id(), c.callId);
    QCOMPARE(ring.call().caller_id(), c.anna->id);
    QCOMPARE(ring.call().callee_id(), c.boris->id);
    QCOMPARE(ring.call().type(), v1::CALL_TYPE_VIDEO);
    QCOMPARE(ring.sdp_offer(), "offer-sdp");
    QVERIFY(ring.expires_at_unix() > 0);
    // The caller is in a call now: a second call of its own is refused.
    QCOMPARE(errorOf(c.anna->connection->callStart(c.chat, v1::CALL_TYPE_AUDIO, QStringLiteral("x"))),
             v1::ERROR_CODE_CONFLICT);

    if (answered) {
        c.answer();
        // The answer reaches the caller as a push, so it is awaited before its SDP is read by
        // index.
        QTRY_COMPARE(c.anna->of(v1::Envelope::kCallAccepted).size(), 1);
        QCOMPARE(c.anna->of(v1::Envelope::kCallAccepted)[0].call_accepted().sdp_answer(), "answer-sdp");
    }
    // Binds the two roles once, so that the checks below hold for either ender. For "boris", by is
    // boris and other is anna.
    CallClient &by = ender == QLatin1String("anna") ? *c.anna : *c.boris;
    CallClient &other = ender == QLatin1String("anna") ? *c.boris : *c.anna;
    waitTask(by->callEnd(c.callId, v1::CallEndReason(sentReason)));
    QTRY_COMPARE(other.of(v1::Envelope::kCallEnded).size(), 1);
    // The pushed reason is compared with annaReason whoever receives it. In the cancelled row
    // boris receives the push with CANCELLED, although his own history entry says MISSED.
    QCOMPARE(int(other.of(v1::Envelope::kCallEnded)[0].call_ended().reason()), annaReason);
    // The ender learns the outcome from its reply, not from a push.
    QVERIFY(by.of(v1::Envelope::kCallEnded).isEmpty());
    // Ending again is no fault, and a new call may be placed.
    waitTask(other->callEnd(c.callId));

    // Taken after the call was ended a second time by the other party, so a size of one also shows
    // that the repeated end added no entry.
    QCOMPARE(c.w.history("anna").size(), size_t(1));
    QCOMPARE(c.w.history("boris").size(), size_t(1));
    // Copies, so the checks do not depend on the server's vector staying as it is.
    const v1::CallHistoryEntry annaEntry = c.w.history("anna")[0];
    const v1::CallHistoryEntry borisEntry = c.w.history("boris")[0];
    QCOMPARE(int(annaEntry.reason()), annaReason);
    QCOMPARE(int(borisEntry.reason()), borisReason);
    QVERIFY(annaEntry.outgoing());
    QVERIFY(!borisEntry.outgoing());
    QCOMPARE(annaEntry.peer_id(), c.boris->id);
    QCOMPARE(borisEntry.peer_id(), c.anna->id);
    QCOMPARE(annaEntry.chat_id(), c.chat);
    QCOMPARE(annaEntry.type(), v1::CALL_TYPE_VIDEO);
    QVERIFY(!annaEntry.is_group());
    QVERIFY(annaEntry.created_at_ms() > 0);
    // The same history asked for over the wire, to tie the state read above to what a client gets.
    QCOMPARE(waitTask(c.boris->connection->listCalls()).entries_size(), 1);

    // The counterpart of the refused call at the start: with the first call ended, the same
    // request by the same caller succeeds and yields a different id.
    QVERIFY(waitTask(c.anna->connection->callStart(c.chat, v1::CALL_TYPE_AUDIO, QStringLiteral("o2"))).call().id()
            != c.callId);
}

void TestCallHandlers::signalsOnlyBetweenParties()
{
    OneToOne c;
    // Signed in but not a party to the call. She serves as the sender and the target of forbidden
    // signals, and at the end as proof that nothing reached her.
    auto vera = c.w.signIn(QStringLiteral("vera"));
    c.answer();

    // A candidate reaches its target, marked with its sender.
    waitTask(c.anna->connection->callIce(c.callId, QStringLiteral("{\"candidate\":\"c1\"}"), c.boris->id));
    QTRY_COMPARE(c.boris->of(v1::Envelope::kCallIceEvent).size(), 1);
    const v1::CallIce ice = c.boris->of(v1::Envelope::kCallIceEvent)[0].call_ice_event();
    QCOMPARE(ice.call_id(), c.callId);
    QCOMPARE(ice.from_id(), c.anna->id);
    QCOMPARE(ice.candidate(), "{\"candidate\":\"c1\"}");

    // A stranger neither signals nor is signalled to; nobody signals to itself.
    QCOMPARE(errorOf(vera->connection->callIce(c.callId, QStringLiteral("x"), c.boris->id)), v1::ERROR_CODE_FORBIDDEN);
    QCOMPARE(errorOf(c.anna->connection->callIce(c.callId, QStringLiteral("x"), vera->id)), v1::ERROR_CODE_FORBIDDEN);
    // The sender is a party here and so is the target, yet the signal is refused: being the same
    // account is enough.
    QCOMPARE(errorOf(c.anna->connection->callIce(c.callId, QStringLiteral("x"), c.anna->id)), v1::ERROR_CODE_FORBIDDEN);
    QCOMPARE(errorOf(vera->connection->callRenegotiate(c.callId, QStringLiteral("x"), c.anna->id)),
             v1::ERROR_CODE_FORBIDDEN);
    QCOMPARE(errorOf(vera->connection->callState(c.callId)), v1::ERROR_CODE_FORBIDDEN);
    QCOMPARE(errorOf(c.anna->connection->callIce(c.callId + 100, QStringLiteral("x"), c.boris->id)),
             v1::ERROR_CODE_NOT_FOUND);

    // Renegotiations carry a number that grows with each one, in both directions.
    waitTask(c.anna->connection->callRenegotiate(c.callId, QStringLiteral("offer2"), c.boris->id, false));
    waitTask(c.boris->connection->callRenegotiate(c.callId, QStringLiteral("answer2"), c.anna->id, true));
    // Both pushes are awaited before either is read, as they arrive on separate connections.
    QTRY_COMPARE(c.boris->of(v1::Envelope::kCallRenegotiateEvent).size(), 1);
    QTRY_COMPARE(c.anna->of(v1::Envelope::kCallRenegotiateEvent).size(), 1);
    const v1::CallRenegotiate offer = c.boris->of(v1::Envelope::kCallRenegotiateEvent)[0].call_renegotiate_event();
    const v1::CallRenegotiate answer = c.anna->of(v1::Envelope::kCallRenegotiateEvent)[0].call_renegotiate_event();
    QCOMPARE(offer.sdp(), "offer2");
    QVERIFY(!offer.is_answer());
    QCOMPARE(offer.from_id(), c.anna->id);
    QCOMPARE(answer.sdp(), "answer2");
    QVERIFY(answer.is_answer());
    QVERIFY(offer.seq() > 0);
    // The number is shared by both directions of the call. Were it counted per sender, anna's
    // offer and boris's answer could both carry 1 and this check would fail.
    QVERIFY(answer.seq() > offer.seq());

    // A media state goes to the other party only, camera and screen apart.
    waitTask(c.boris->connection->callMediaState(c.callId, /*screenOn*/ false, /*videoOn*/ true));
    QTRY_COMPARE(c.anna->of(v1::Envelope::kCallMediaStateEvent).size(), 1);
    const v1::CallMediaState media = c.anna->of(v1::Envelope::kCallMediaStateEvent)[0].call_media_state_event();
    QCOMPARE(media.from_id(), c.boris->id);
    QVERIFY(media.video_on());
    QVERIFY(!media.screen_on());
    QVERIFY(c.boris->of(v1::Envelope::kCallMediaStateEvent).isEmpty());
    // Covers her whole session: neither the call's own signals nor her refused attempts produced a
    // push to her.
    QVERIFY(vera->pushes.isEmpty());

    // After the end nothing more is signalled.
    waitTask(c.anna->connection->callEnd(c.callId));
    QCOMPARE(errorOf(c.anna->connection->callIce(c.callId, QStringLiteral("x"), c.boris->id)), v1::ERROR_CODE_CONFLICT);
}

void TestCallHandlers::snapshotReplaysStoredSignals()
{
    OneToOne c;
    // The callee that lost the ring's offer finds it in the snapshot.
    v1::CallStateSnapshot ringing = waitTask(c.boris->connection->callState(c.callId));
    QCOMPARE(ringing.sdp_offer(), "offer-sdp");
    // The snapshot's state runs through three values in this test: 1 while ringing, 2 once
    // accepted, 3 after the end.
    QCOMPARE(ringing.state(), 1);
    // Tests the field's presence rather than its text, so an answer that is absent is told apart
    // from an empty one.
    QVERIFY(!ringing.has_sdp_answer());
    QCOMPARE(ringing.call().id(), c.callId);

    c.answer();
    waitTask(c.boris->connection->callIce(c.callId, QStringLiteral("c1"), c.anna->id));
    waitTask(c.boris->connection->callRenegotiate(c.callId, QStringLiteral("o"), c.anna->id));
    v1::CallStateSnapshot active = waitTask(c.anna->connection->callState(c.callId));
    QCOMPARE(active.state(), 2);
    QCOMPARE(active.sdp_answer(), "answer-sdp");
    // What boris sent towards anna, in the order it happened: his acceptance, one candidate, one
    // renegotiation.
    QCOMPARE(active.signals_size(), 3);
    QCOMPARE(active.signals(0).signal_case(), v1::CallSignal::kAccepted);
    QCOMPARE(active.signals(1).ice().candidate(), "c1");
    QCOMPARE(active.signals(2).renegotiate().sdp(), "o");
    QVERIFY(active.signals(2).renegotiate().seq() > 0);
    // Each party sees only the signals meant for it.
    QCOMPARE(waitTask(c.boris->connection->callState(c.callId)).signals_size(), 0);

    waitTask(c.boris->connection->callEnd(c.callId));
    // The call can still be looked up after its end, and the snapshot keeps the reason for a party
    // that missed the push.
    v1::CallStateSnapshot ended = waitTask(c.anna->connection->callState(c.callId));
    QCOMPARE(ended.state(), 3);
    QCOMPARE(ended.end_reason(), v1::CALL_END_REASON_HUNG_UP);
    // Looks at the last signal instead of a fixed index, since the end comes after whatever was
    // stored earlier.
    QCOMPARE(ended.signals(ended.signals_size() - 1).signal_case(), v1::CallSignal::kEnded);
}

void TestCallHandlers::groupCall()
{
    CallsWorld w;
    auto anna = w.signIn(QStringLiteral("anna"));
    auto boris = w.signIn(QStringLiteral("boris"));
    auto vera = w.signIn(QStringLiteral("vera"));
    // Made directly on the server, with anna as the creator and the other two as members, before
    // the call starts; the members at that moment are the ones who are rung.
    const int64_t group = createGroupChat(w.server, anna->id, QStringLiteral("Team"), {boris->id, vera->id});

    // No offer is sent with a group call. The SDP goes from member to member later, through
    // callRenegotiate.
    const v1::CallStarted started = waitTask((*anna)->callStart(group, v1::CALL_TYPE_AUDIO, QString()));
    const int64_t callId = started.call().id();
    QVERIFY(started.call().is_group());
    // The caller and both members, including those who have not joined yet.
    QCOMPARE(started.call().participants_size(), 3);
    QTRY_COMPARE(boris->of(v1::Envelope::kCallRinging).size(), 1);
    QTRY_COMPARE(vera->of(v1::Envelope::kCallRinging).size(), 1);
    // A group call's parties negotiate with each other: no answer to the call itself.
    QCOMPARE(errorOf((*boris)->callAccept(callId, QStringLiteral("a"), QString())), v1::ERROR_CODE_CONFLICT);

    const v1::CallJoined joined = waitTask((*boris)->callJoin(callId, QStringLiteral("inst")));
    QCOMPARE(joined.account_id(), boris->id);
    // Collected into a map so the checks do not depend on the order of the participants. One that
    // is missing would read as 0 and fail its compare.
    std::map<int64_t, int> states;
    for (const auto &participant : joined.participants())
        states[participant.account_id()] = participant.state();
    // Here 2 is a participant who is in the call and 1 one who is still being rung.
    QCOMPARE(states[anna->id], 2);
    QCOMPARE(states[boris->id], 2);
    QCOMPARE(states[vera->id], 1);
    QTRY_COMPARE(anna->of(v1::Envelope::kCallJoined).size(), 1);
    // Vera has not joined, but she hears of boris joining all the same.
    QTRY_COMPARE(vera->of(v1::Envelope::kCallJoined).size(), 1);

    // Members negotiate pairwise through renegotiations.
    waitTask((*anna)->callRenegotiate(callId, QStringLiteral("o"), boris->id));
    QTRY_COMPARE(boris->of(v1::Envelope::kCallRenegotiateEvent).size(), 1);

    // vera declines: the others hear it.
    waitTask((*vera)->callEnd(callId));
    QTRY_COMPARE(anna->of(v1::Envelope::kCallLeft).size(), 1);
    QTRY_COMPARE(boris->of(v1::Envelope::kCallLeft).size(), 1);
    // Declined marks someone who leaves without having joined. Boris, who had joined, leaves with
    // the flag unset further down.
    QVERIFY(anna->of(v1::Envelope::kCallLeft)[0].call_left().declined());
    QCOMPARE(anna->of(v1::Envelope::kCallLeft)[0].call_left().account_id(), vera->id);

    // boris leaves; the call goes on with anna alone until she hangs up too.
    waitTask((*boris)->callEnd(callId));
    QTRY_COMPARE(anna->of(v1::Envelope::kCallLeft).size(), 2);
    QVERIFY(!anna->of(v1::Envelope::kCallLeft)[1].call_left().declined());
    // One participant is enough to keep the group call active; it ends when the last one leaves.
    QCOMPARE(waitTask((*anna)->callState(callId)).state(), 2);
    waitTask((*anna)->callEnd(callId));
    QCOMPARE(waitTask((*anna)->callState(callId)).state(), 3);

    // Each party's entry tells its own story of the one call: anna and boris were in it and hung
    // up, vera turned it down.
    QCOMPARE(w.history("anna").at(0).reason(), v1::CALL_END_REASON_HUNG_UP);
    QCOMPARE(w.history("boris").at(0).reason(), v1::CALL_END_REASON_HUNG_UP);
    QCOMPARE(w.history("vera").at(0).reason(), v1::CALL_END_REASON_DECLINED);
    QVERIFY(w.history("anna").at(0).is_group());
    QCOMPARE(w.history("anna").at(0).chat_title(), "Team");
}

void TestCallHandlers::invitations()
{
    CallsWorld w;
    auto anna = w.signIn(QStringLiteral("anna"));
    auto gleb = w.signIn(QStringLiteral("gleb"));
    auto dima = w.signIn(QStringLiteral("dima"));
    auto vera = w.signIn(QStringLiteral("vera"));
    const int64_t group = createGroupChat(w.server, anna->id, QStringLiteral("Team"), {vera->id});
    // Puts gleb into another call. Dima does not answer, and a call of his own that is still
    // ringing is enough to make gleb count as taken.
    const int64_t glebCall
        = waitTask((*gleb)->callStart(privateChat(w.server, gleb->id, dima->id), v1::CALL_TYPE_AUDIO, QStringLiteral("o")))
              .call()
              .id();
    const int64_t callId = waitTask((*anna)->callStart(group, v1::CALL_TYPE_AUDIO, QString())).call().id();
    // gleb joins the group after the call began, and talks with dima meanwhile.
    w.server.state().chats[group].members.push_back(gleb->id);
    // Only a member who is in the call invites.
    QCOMPARE(errorOf((*vera)->callInvite(callId, {gleb->id})), v1::ERROR_CODE_FORBIDDEN);

    // Three ids that fail for three different reasons. The request itself succeeds and returns one
    // result per id, in the order asked, so the checks go by index.
    const v1::CallInvited first = waitTask((*anna)->callInvite(callId, {gleb->id, dima->id, 999}));
    QCOMPARE(first.results_size(), 3);
    QVERIFY(!first.results(0).ok());
    QCOMPARE(first.results(0).code(), 5); // in another call
    QCOMPARE(first.results(1).code(), 3); // not a member of the chat
    QCOMPARE(first.results(2).code(), 4); // no such account
    QCOMPARE(first.results(2).account_id(), 999);

    // Frees gleb, which removes the one obstacle to his invitation; the same request for him then
    // succeeds.
    waitTask((*gleb)->callEnd(glebCall));
    const v1::CallInvited second = waitTask((*anna)->callInvite(callId, {gleb->id}));
    QVERIFY(second.results(0).ok());
    // His first ring: he was the caller of the private call, and he was not yet a member when the
    // group call began.
    QTRY_COMPARE(gleb->of(v1::Envelope::kCallRinging).size(), 1);
    const v1::Call rung = gleb->of(v1::Envelope::kCallRinging)[0].call_ringing().call();
    QCOMPARE(rung.id(), callId);
    QVERIFY(rung.is_group());
    // Anna, vera and gleb. The refused ids of the first invitation have left no participants
    // behind.
    QCOMPARE(rung.participants_size(), 3);
    // Unanswered to the end: a missed call.
    waitTask((*anna)->callEnd(callId));
    QTRY_COMPARE(gleb->of(v1::Envelope::kCallEnded).size(), 1);
    // back() because gleb also took part in the private call before; the newest entry is at the
    // end of the stored list.
    QCOMPARE(w.history("gleb").back().reason(), v1::CALL_END_REASON_MISSED);
    QCOMPARE(w.history("vera").back().reason(), v1::CALL_END_REASON_MISSED);
    // Nobody else ever joined, so for the caller this is a cancelled call. In groupCall(), where
    // boris had joined, her entry says hung up.
    QCOMPARE(w.history("anna").back().reason(), v1::CALL_END_REASON_CANCELLED);
}

TAVO_TEST_GUILESS_MAIN(TestCallHandlers)
#include "tst_call_handlers.moc"
