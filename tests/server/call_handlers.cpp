// The call signalling of the stateful test server: a call is placed in a chat, rings at the other
// members' connections, is answered (one-to-one) or joined (group), carries candidates,
// renegotiations and media states between its parties only, and ends with a history entry for
// every party. Every pushed accepted, candidate, renegotiation and end is also stored for its
// receiver, so that `callState` can replay it after a reconnect. Its world is `state().calling`
// (call_state.h).

#include "state_handlers.h"
#include "state_util.h"

#include <utility>

namespace tavo::testserver::detail {

using namespace tavo::v1;

namespace {

// The handlers keep nothing of their own; each request finds its calls again through this
// reference into the server's state. A handler first settles who asks and about which call, then
// changes the record, and last replies and pushes to the other parties.
CallWorld &calling(Exchange &exchange) { return exchange.server().state().calling; }

// Declined, left and the -1 that partyState gives for a stranger all count as not live.
bool live(int32_t partyState) { return partyState == callRinging || partyState == callJoined; }

// Looks up without inserting; operator[] would make a party of any account that is merely asked
// about.
int32_t partyState(const CallRecord &record, int64_t accountId)
{
    const auto it = record.parties.find(accountId);
    return it == record.parties.end() ? -1 : it->second;
}

// Whether the account rings in or talks in a call that has not ended.
bool inLiveCall(const CallWorld &world, int64_t accountId, int64_t exceptCallId = 0)
{
    // The state of the call is tested as well because endCall leaves the parties' states as they
    // were: an ended record may still show joined parties.
    for (const auto &[id, record] : world.calls)
        if (id != exceptCallId && record.state != callStateEnded && live(partyState(record, accountId)))
            return true;
    return false;
}

// Keeps the order list and the state map in step: an account enters the order once, and later
// calls only change its state, so a member who left can ring again without being listed twice. The
// group flag must already be set on the call, or the participants are not filled in.
void addParty(CallRecord &record, int64_t accountId, int32_t state)
{
    if (!record.parties.count(accountId)) {
        record.order.push_back(accountId);
        if (record.call.is_group())
            record.call.add_participants(accountId);
    }
    record.parties[accountId] = state;
}

// Lists everyone who was ever a party, with the current state, in the order they were added. It
// relies on each id in the order having an entry in the map.
void fillParticipants(const CallRecord &record, google::protobuf::RepeatedPtrField<CallParticipant> *out)
{
    for (const int64_t id : record.order) {
        auto *participant = out->Add();
        participant->set_account_id(id);
        participant->set_state(record.parties.at(id));
    }
}

// Reaches every connection of the account. The exception is a single connection, so the account's
// other devices still get the message.
void pushTo(TestServer &server, int64_t accountId, const Envelope &envelope, const Peer *except = nullptr)
{
    for (Peer *peer : peersOf(server, accountId))
        if (peer != except)
            peer->push(envelope);
}

// Pushes a signal to the account and keeps it for its snapshot.
template <typename Fill>
void signalTo(TestServer &server, CallRecord &record, int64_t accountId, Fill fill, const Peer *except = nullptr)
{
    CallSignal signal;
    Envelope pushed;
    fill(signal, pushed);
    // Stored before the push and without regard to the excepted connection, so an account with no
    // connection at the moment still finds the signal in its snapshot.
    record.signals[accountId].push_back(signal);
    pushTo(server, accountId, pushed, except);
}

// The asker's call: answers NOT_FOUND for an unknown call and FORBIDDEN for an account that is
// not one of its parties.
struct AtCall {
    // The record is a pointer into the stored calls and not a copy, so what a handler changes
    // through it stays.
    int64_t me = 0;
    CallRecord *record = nullptr;
};

// An empty result tells the handler to return at once. A record is given only to one of its
// parties, so a later lookup of the asker in the party map finds an entry and never creates one.
std::optional<AtCall> atCall(Exchange &exchange, int64_t callId)
{
    const auto me = signedIn(exchange);
    if (!me)
        return std::nullopt;
    const auto it = calling(exchange).calls.find(callId);
    if (it == calling(exchange).calls.end()) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("call not found"));
        return std::nullopt;
    }
    if (!it->second.parties.count(*me)) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("not a party of the call"));
        return std::nullopt;
    }
    return AtCall{*me, &it->second};
}

// As `atCall`, for a party that is still in the call (ringing or joined) of a call under way.
std::optional<AtCall> inCall(Exchange &exchange, int64_t callId)
{
    auto at = atCall(exchange, callId);
    if (!at)
        return std::nullopt;
    // Tested before the party's state, which outlives the call: somebody joined when it ended
    // would otherwise pass the next check.
    if (at->record->state == callStateEnded) {
        exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("call has ended"));
        return std::nullopt;
    }
    if (!live(at->record->parties[at->me])) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("not in the call"));
        return std::nullopt;
    }
    return at;
}

// A party other than the asker that is still in the call, as the target of a signal; answers
// FORBIDDEN otherwise.
bool targetOk(Exchange &exchange, const AtCall &at, int64_t toId)
{
    // An unknown target, one who left and the asker's own id all get the same answer.
    if (toId == at.me || !live(partyState(*at.record, toId))) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("target is not in the call"));
        return false;
    }
    return true;
}

// Writes the entry as one account sees it. In a one-to-one call the caller's entry is outgoing and
// names the callee, and the callee's names the caller. A group entry has no peer but takes the
// chat's title as it is now, or stays without one if the chat is gone.
CallHistoryEntry historyEntry(ServerState &world, const CallRecord &record, int64_t accountId, CallEndReason reason)
{
    CallHistoryEntry entry;
    entry.set_call_id(record.call.id());
    entry.set_chat_id(record.call.chat_id());
    entry.set_outgoing(record.call.caller_id() == accountId);
    entry.set_type(record.call.type());
    entry.set_reason(reason);
    entry.set_duration_ms(record.durationMs);
    entry.set_created_at_ms(record.createdAtMs);
    entry.set_is_group(record.call.is_group());
    if (record.call.is_group()) {
        const auto chat = world.chats.find(record.call.chat_id());
        if (chat != world.chats.end())
            entry.set_chat_title(chat->second.chat.title());
    } else {
        entry.set_peer_id(entry.outgoing() ? record.call.callee_id() : record.call.caller_id());
    }
    return entry;
}

// How the call ended for one party: a party that never answered missed it unless it declined; an
// unanswered call is cancelled for its caller; everyone else gets the call's own reason.
CallEndReason reasonFor(const CallRecord &record, int64_t accountId)
{
    // Example for one-to-one: a caller who gives up while it rings gets CANCELLED, and the callee
    // gets MISSED from the same end reason.
    const bool caller = record.call.caller_id() == accountId;
    if (record.call.is_group()) {
        // Declining comes first because a member who declined may never have answered either and
        // would be put down as having missed the call.
        if (record.parties.at(accountId) == callDeclined)
            return CALL_END_REASON_DECLINED;
        if (!record.answered.count(accountId))
            return CALL_END_REASON_MISSED;
        return caller && record.activeAtMs == 0 ? CALL_END_REASON_CANCELLED : record.endReason;
    }
    if (!caller && record.endReason == CALL_END_REASON_CANCELLED)
        return CALL_END_REASON_MISSED;
    return record.endReason;
}

// Ends the call for everyone: `callEnded` to every party (but the connection that ended it), a
// history entry for each.
void endCall(Exchange &exchange, CallRecord &record, CallEndReason reason)
{
    TestServer &server = exchange.server();
    record.state = callStateEnded;
    record.endReason = reason;
    // A zero activeAtMs means that nobody ever answered, so the duration is 0. Active at 10000 and
    // ended at 25500 gives 15500 ms. The lower bound covers a clock that was set back in between.
    record.durationMs = record.activeAtMs ? std::max<int64_t>(0, nowMs() - record.activeAtMs) : 0;
    // Goes through all parties ever added, so those who left or declined earlier are told and get
    // their history entry too.
    for (const int64_t id : record.order) {
        signalTo(
            server, record, id,
            [&](CallSignal &signal, Envelope &pushed) {
                auto *ended = signal.mutable_ended();
                *ended->mutable_call() = record.call;
                // The signal carries the call's own reason, the same for all; only the history
                // entry is worded for each party.
                ended->set_reason(reason);
                ended->set_duration_ms(record.durationMs);
                *pushed.mutable_call_ended() = *ended;
            },
            exchange.peer());
        server.state().extra.calls[id].push_back(historyEntry(server.state(), record, id, reasonFor(record, id)));
    }
}

// All refusals come before an id is taken, so a refused start leaves no record behind. After that
// the record is completed first, then the caller gets the reply, and then the others ring.
void onCallStart(Exchange &exchange)
{
    const CallStartRequest &request = exchange.request().call_start();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    CallWorld &world = calling(exchange);
    // Only the caller is checked. A callee who is already in a call still rings and can end it as
    // busy, a reason that onCallEnd keeps.
    if (inLiveCall(world, at->me)) {
        exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("already in a call"));
        return;
    }
    const ChatType type = at->chat->chat.type();
    const bool group = type == CHAT_TYPE_GROUP;
    const Account *callee = group ? nullptr : counterparty(exchange.server().state(), *at->chat, at->me);
    if (!group && !callee) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("nobody to call in this chat"));
        return;
    }
    const int64_t id = world.nextCallId++;
    CallRecord &record = world.calls[id];
    record.call.set_id(id);
    record.call.set_chat_id(request.chat_id());
    record.call.set_caller_id(at->me);
    // Whatever is not video becomes an audio call, an unset type included.
    record.call.set_type(request.type() == CALL_TYPE_VIDEO ? CALL_TYPE_VIDEO : CALL_TYPE_AUDIO);
    // Has to be set before the first addParty, which fills the call's participants only for a
    // group.
    record.call.set_is_group(group);
    record.createdAtMs = nowMs();
    addParty(record, at->me, callJoined);
    // The caller counts as having answered from the start, so reasonFor never gives the caller a
    // missed group call.
    record.answered.insert(at->me);
    if (group) {
        for (const int64_t member : at->chat->members)
            if (member != at->me)
                addParty(record, member, callRinging);
    } else {
        record.call.set_callee_id(callee->id());
        // Only a one-to-one call keeps an offer; for a group the ringing message goes out with an
        // empty one.
        record.sdpOffer = request.sdp_offer();
        addParty(record, callee->id(), callRinging);
    }

    Envelope out;
    *out.mutable_call_started()->mutable_call() = record.call;
    // Sent before the ringing, so the caller has been told the call's id before anyone can react
    // to it.
    exchange.reply(std::move(out));

    Envelope ring;
    *ring.mutable_call_ringing()->mutable_call() = record.call;
    ring.mutable_call_ringing()->set_sdp_offer(group ? std::string() : record.sdpOffer);
    // Turns milliseconds into whole seconds: created at 1700000000999 with a ring time of 30, it
    // expires at 1700000030.
    ring.mutable_call_ringing()->set_expires_at_unix(record.createdAtMs / 1000 + world.ringSeconds);
    for (const int64_t id2 : record.order)
        if (id2 != at->me)
            pushTo(exchange.server(), id2, ring);
}

// Only for one-to-one calls; group members come in through onCallJoin. The handler makes the call
// active, stores the answer, tells the caller and stops the callee's other devices.
void onCallAccept(Exchange &exchange)
{
    const CallAcceptRequest &request = exchange.request().call_accept();
    const auto at = inCall(exchange, request.call_id());
    if (!at)
        return;
    CallRecord &record = *at->record;
    // The caller cannot accept their own call, and a second accept fails too, because the call no
    // longer rings.
    if (record.call.is_group() || record.call.callee_id() != at->me || record.state != callStateRinging) {
        exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("the call does not ring here"));
        return;
    }
    record.state = callStateActive;
    // The call's duration is counted from here, not from when it began to ring.
    record.activeAtMs = nowMs();
    record.sdpAnswer = request.sdp_answer();
    record.parties[at->me] = callJoined;
    record.answered.insert(at->me);
    replyOk(exchange);
    // Goes through signalTo, so a caller who was cut off at this moment finds the answer in the
    // snapshot.
    signalTo(exchange.server(), record, record.call.caller_id(), [&](CallSignal &signal, Envelope &pushed) {
        *signal.mutable_accepted()->mutable_call() = record.call;
        signal.mutable_accepted()->set_sdp_answer(record.sdpAnswer);
        *pushed.mutable_call_accepted() = signal.accepted();
    });
    // The callee's other connections stop ringing: the call was answered elsewhere.
    Envelope ended;
    *ended.mutable_call_ended()->mutable_call() = record.call;
    // The call itself goes on, hence no real reason. It is pushed without being stored, or the
    // callee's snapshot would replay an end to a running call.
    ended.mutable_call_ended()->set_reason(CALL_END_REASON_UNSPECIFIED);
    pushTo(exchange.server(), at->me, ended, exchange.peer());
}

// Either side ends a one-to-one call for both. In a group the asker only drops out, and the call
// ends once no joined member remains.
void onCallEnd(Exchange &exchange)
{
    const CallEndRequest &request = exchange.request().call_end();
    const auto at = atCall(exchange, request.call_id());
    if (!at)
        return;
    CallRecord &record = *at->record;
    // Also covers a group member who has already left or declined while the others talk on.
    if (record.state == callStateEnded || !live(record.parties[at->me])) {
        replyOk(exchange); // ending twice is no fault
        return;
    }
    replyOk(exchange);
    const bool caller = record.call.caller_id() == at->me;
    if (!record.call.is_group()) {
        CallEndReason reason = CALL_END_REASON_HUNG_UP;
        // Only failure and busy are taken from the request. Otherwise the server decides: while
        // ringing, the caller cancels and the callee declines; after the answer it is a hang-up.
        if (request.reason() == CALL_END_REASON_FAILED || request.reason() == CALL_END_REASON_BUSY)
            reason = request.reason();
        else if (record.state == callStateRinging)
            reason = caller ? CALL_END_REASON_CANCELLED : CALL_END_REASON_DECLINED;
        endCall(exchange, record, reason);
        return;
    }
    // A group call: the party leaves (or declines); the call ends when nobody is left in it.
    const bool declined = record.parties[at->me] == callRinging;
    // The two states are kept apart because reasonFor turns a declined one into its own history
    // reason.
    record.parties[at->me] = declined ? callDeclined : callLeft;
    bool anyoneJoined = false;
    for (const auto &[id, state] : record.parties)
        anyoneJoined = anyoneJoined || state == callJoined;
    // Members who are still ringing do not keep a call alive. If the caller leaves a group call
    // that nobody joined, it ends as cancelled, and the ringing members' history says missed.
    if (!anyoneJoined) {
        endCall(exchange, record, record.state == callStateActive ? CALL_END_REASON_HUNG_UP : CALL_END_REASON_CANCELLED);
        return;
    }
    Envelope left;
    left.mutable_call_left()->set_call_id(record.call.id());
    left.mutable_call_left()->set_account_id(at->me);
    left.mutable_call_left()->set_declined(declined);
    // Tells only those still ringing or talking. Nothing is stored for a replay, since a group
    // snapshot lists every participant's state anyway.
    for (const auto &[id, state] : record.parties)
        if (id != at->me && live(state))
            pushTo(exchange.server(), id, left);
}

// Passes a candidate to one named party. The sender's id comes from the signed-in account, as the
// request names only the receiver, and the signal is stored for that receiver alone.
void onCallIce(Exchange &exchange)
{
    const CallIceRequest &request = exchange.request().call_ice();
    const auto at = inCall(exchange, request.call_id());
    if (!at || !targetOk(exchange, *at, request.to_id()))
        return;
    replyOk(exchange);
    signalTo(exchange.server(), *at->record, request.to_id(), [&](CallSignal &signal, Envelope &pushed) {
        auto *ice = signal.mutable_ice();
        ice->set_call_id(request.call_id());
        ice->set_from_id(at->me);
        ice->set_candidate(request.candidate());
        *pushed.mutable_call_ice_event() = *ice;
    });
}

void onCallRenegotiate(Exchange &exchange)
{
    const CallRenegotiateRequest &request = exchange.request().call_renegotiate();
    const auto at = inCall(exchange, request.call_id());
    if (!at || !targetOk(exchange, *at, request.to_id()))
        return;
    replyOk(exchange);
    // One counter serves the whole call, whichever side sends, so each event has a higher number
    // than the one before and a receiver can put them in order.
    const int64_t seq = ++at->record->seq;
    signalTo(exchange.server(), *at->record, request.to_id(), [&](CallSignal &signal, Envelope &pushed) {
        auto *event = signal.mutable_renegotiate();
        event->set_call_id(request.call_id());
        event->set_from_id(at->me);
        event->set_sdp(request.sdp());
        event->set_is_answer(request.is_answer());
        event->set_seq(seq);
        *pushed.mutable_call_renegotiate_event() = *event;
    });
}

// Tells the other joined parties about the asker's camera and screen. It uses pushTo, so a state
// sent while a party was disconnected is not replayed from the snapshot.
void onCallMediaState(Exchange &exchange)
{
    const CallMediaStateRequest &request = exchange.request().call_media_state();
    const auto at = inCall(exchange, request.call_id());
    if (!at)
        return;
    replyOk(exchange);
    Envelope pushed;
    auto *event = pushed.mutable_call_media_state_event();
    event->set_call_id(request.call_id());
    event->set_from_id(at->me);
    event->set_video_on(request.video_on());
    event->set_screen_on(request.screen_on());
    // Ringing parties are passed over here, unlike in onCallLeft-style notices that go to everyone
    // still live.
    for (const auto &[id, state] : at->record->parties)
        if (id != at->me && state == callJoined)
            pushTo(exchange.server(), id, pushed);
}

void onCallJoin(Exchange &exchange)
{
    const CallJoinRequest &request = exchange.request().call_join();
    // Uses atCall and not inCall, so a member who left or declined can come back while the call
    // lasts.
    const auto at = atCall(exchange, request.call_id());
    if (!at)
        return;
    CallRecord &record = *at->record;
    if (!record.call.is_group() || record.state == callStateEnded) {
        exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("no group call to join"));
        return;
    }
    record.parties[at->me] = callJoined;
    record.answered.insert(at->me);
    // Only the first join starts the clock; later ones leave activeAtMs alone, so the duration
    // covers the whole talk.
    if (record.state == callStateRinging) {
        record.state = callStateActive;
        record.activeAtMs = nowMs();
    }
    Envelope out;
    auto *joined = out.mutable_call_joined();
    joined->set_call_id(record.call.id());
    joined->set_account_id(at->me);
    // Filled after the asker's state was changed, so the list already shows the asker as joined.
    fillParticipants(record, joined->mutable_participants());
    for (const auto &[id, state] : record.parties)
        if (id != at->me && live(state))
            pushTo(exchange.server(), id, out);
    // Comes after the pushes because the reply moves the envelope away, and both use the same one.
    exchange.reply(std::move(out));
}

// Gives each invited account a result of its own, so one refusal does not stop the others. The
// accounts that pass are collected and rung after the reply.
void onCallInvite(Exchange &exchange)
{
    const CallInviteRequest &request = exchange.request().call_invite();
    const auto at = inCall(exchange, request.call_id());
    if (!at)
        return;
    CallRecord &record = *at->record;
    // Being a live party is not enough: a member whose phone still rings has to join before
    // inviting.
    if (!record.call.is_group() || record.parties[at->me] != callJoined) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("only a group call's members invite"));
        return;
    }
    ServerState &world = exchange.server().state();
    const ChatRecord &chat = world.chats.at(record.call.chat_id());
    Envelope out;
    auto *invited = out.mutable_call_invited();
    invited->set_call_id(record.call.id());
    std::vector<int64_t> ringing;
    for (const int64_t account : request.accounts()) {
        auto *status = invited->add_results();
        status->set_account_id(account);
        ErrorCode code = ERROR_CODE_UNSPECIFIED;
        // The first check that fails decides the code: unknown account, then not in the chat, then
        // busy. This call is left out of the search for live calls, so a member still ringing in
        // it may be rung again.
        if (!accountRecord(world, account))
            code = ERROR_CODE_NOT_FOUND;
        else if (!chat.hasMember(account))
            code = ERROR_CODE_FORBIDDEN;
        else if (partyState(record, account) == callJoined || inLiveCall(world.calling, account, record.call.id()))
            code = ERROR_CODE_CONFLICT;
        status->set_ok(code == ERROR_CODE_UNSPECIFIED);
        if (code != ERROR_CODE_UNSPECIFIED) {
            status->set_code(code);
            continue;
        }
        // Puts a member who left or declined back to ringing without a second place in the order.
        addParty(record, account, callRinging);
        ringing.push_back(account);
    }
    exchange.reply(std::move(out));
    // Built after the loop, so the call it carries already lists the new participants.
    Envelope ring;
    *ring.mutable_call_ringing()->mutable_call() = record.call;
    ring.mutable_call_ringing()->set_sdp_offer(std::string());
    // Counted from now and not from the call's creation, since an invitation may come long after
    // the ring time of the start has run out.
    ring.mutable_call_ringing()->set_expires_at_unix(nowMs() / 1000 + world.calling.ringSeconds);
    for (const int64_t account : ringing)
        pushTo(exchange.server(), account, ring);
}

// Open to any party, even after leaving or after the end, so a client that comes back can learn
// how the call went. It only reads the record: asking again gives the stored signals again.
void onCallState(Exchange &exchange)
{
    const CallStateRequest &request = exchange.request().call_state();
    const auto at = atCall(exchange, request.call_id());
    if (!at)
        return;
    const CallRecord &record = *at->record;
    Envelope out;
    auto *snapshot = out.mutable_call_state_snapshot();
    *snapshot->mutable_call() = record.call;
    if (!record.sdpAnswer.empty())
        snapshot->set_sdp_answer(record.sdpAnswer);
    const auto stored = record.signals.find(at->me);
    // The signals come out in the order they were stored, so the receiver can apply them as if
    // they had arrived live.
    if (stored != record.signals.end())
        for (const CallSignal &signal : stored->second)
            *snapshot->add_signals() = signal;
    snapshot->set_state(record.state);
    if (record.state == callStateEnded)
        snapshot->set_end_reason(record.endReason);
    // A one-to-one snapshot carries the offer, so a callee who missed the ringing can still
    // answer; a group has none and lists its participants.
    if (!record.call.is_group())
        snapshot->set_sdp_offer(record.sdpOffer);
    else
        fillParticipants(record, snapshot->mutable_participants());
    exchange.reply(std::move(out));
}

} // namespace

// Ties each kind of call request to its handler. The handlers are local to this source, so this
// registration is the only way in to them.
void installCallHandlers(TestServer &server)
{
    server.handle(Envelope::kCallStart, onCallStart);
    server.handle(Envelope::kCallAccept, onCallAccept);
    server.handle(Envelope::kCallEnd, onCallEnd);
    server.handle(Envelope::kCallIce, onCallIce);
    server.handle(Envelope::kCallRenegotiate, onCallRenegotiate);
    server.handle(Envelope::kCallMediaState, onCallMediaState);
    server.handle(Envelope::kCallJoin, onCallJoin);
    server.handle(Envelope::kCallInvite, onCallInvite);
    server.handle(Envelope::kCallState, onCallState);
}

} // namespace tavo::testserver::detail
