#pragma once
// The part of the server's world that call_handlers.cpp keeps: the calls under way and ended,
// each with its parties and their states, the offer and answer of a one-to-one call, the signals
// stored for every party (what `callState` replays) and the renegotiation counter.

#include "contracts/calls.pb.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavo::testserver {

// A party's state, as `CallParticipant.state` carries it.
enum CallPartyState : int32_t { callListed = 0, callRinging = 1, callJoined = 2, callLeft = 3, callDeclined = 4 };

// A call's own state, as `CallStateSnapshot.state` carries it.
enum CallRecordState : int32_t { callStateRinging = 1, callStateActive = 2, callStateEnded = 3 };

struct CallRecord {
    tavo::v1::Call call;
    int32_t state = callStateRinging;
    std::string sdpOffer;
    std::string sdpAnswer;
    std::map<int64_t, int32_t> parties;                          // account id -> CallPartyState
    std::vector<int64_t> order;                                  // parties in the order they came
    std::map<int64_t, std::vector<tavo::v1::CallSignal>> signals; // account id -> stored for it
    std::set<int64_t> answered;                                   // parties that ever joined
    int64_t seq = 0;                                              // last renegotiation number
    int64_t createdAtMs = 0;
    int64_t activeAtMs = 0;                                       // 0 until someone answered
    tavo::v1::CallEndReason endReason = tavo::v1::CALL_END_REASON_UNSPECIFIED;
    int64_t durationMs = 0;
};

struct CallWorld {
    std::map<int64_t, CallRecord> calls; // call id -> call (ended ones stay for `callState`)
    int64_t nextCallId = 1;
    int ringSeconds = 45;                // what `expiresAtUnix` announces
};

} // namespace tavo::testserver
