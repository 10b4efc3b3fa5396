#pragma once

// What the call engine reads and writes of the signalling texts itself, apart from the engine so
// that tables and the fuzzer reach it: the ICE user fragment of a session description (the rest
// of a description is the media layer's to parse), and a candidate as JSON, both the form this
// side sends and the reading of what a peer sends.

#include <QString>

#include <optional>

namespace tavo::callSignals {

// The largest m-line index a candidate may name: the index is an unsigned 16-bit number.
inline constexpr int kMaxMLineIndex = 65535;

// The "a=ice-ufrag:" value of a description (its first one; bundled media share it), trimmed;
// empty when there is none.
QString sdpIceUfrag(const QString &sdp);

// {"candidate":"…","sdpMid":"…","sdpMLineIndex":0}, the members in that order; a null `mid` and
// an index below 0 are written as null.
QString candidateJson(const QString &candidate, const QString &mid, int index);

// A remote candidate as a peer sent it.
struct RemoteCandidate {
    QString candidate;
    QString mid;         // null when the peer named none
    int mLineIndex = -1; // -1 when the peer named none

    bool operator==(const RemoteCandidate &) const = default;
};

// A peer's candidate JSON: an object with a text "candidate", an "sdpMid" that is a text, null or
// missing, and an "sdpMLineIndex" that is a whole number from 0 to kMaxMLineIndex, null or
// missing. Anything else is none: the engine drops that candidate.
std::optional<RemoteCandidate> parseCandidateJson(const QString &json);

} // namespace tavo::callSignals
