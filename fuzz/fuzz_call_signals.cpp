// The signalling texts the call engine reads itself, over any text a peer may send as a
// description or a candidate: the ICE user fragment (one line, trimmed, found after the key),
// a candidate's JSON (its m-line index a whole number within range, and what it read written and
// read back the same), and a candidate made of the input's own parts (candidate text, mid, index)
// that reads back as it was written.

#include "fuzz/fuzz_support.h"

#include "calls/call_signals.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo::callSignals;
    const QString text = QString::fromUtf8(tavo::fuzz::bytesOf(data, size));

    const QString ufrag = sdpIceUfrag(text);
    FUZZ_CHECK(!ufrag.contains(u'\r') && !ufrag.contains(u'\n'));
    FUZZ_CHECK(ufrag == ufrag.trimmed());
    const QString key = QStringLiteral("a=ice-ufrag:");
    const qsizetype at = text.indexOf(key);
    FUZZ_CHECK(ufrag.isEmpty() || (at >= 0 && text.indexOf(ufrag, at + key.size()) >= at + key.size()));

    if (const std::optional<RemoteCandidate> read = parseCandidateJson(text)) {
        FUZZ_CHECK(read->mLineIndex >= -1 && read->mLineIndex <= kMaxMLineIndex);
        const QString again = candidateJson(read->candidate, read->mid, read->mLineIndex);
        FUZZ_CHECK(parseCandidateJson(again) == read);
    }

    // Four bytes of index, then the candidate text and, after a NUL, the mid (none without one).
    if (size >= 4) {
        int index = 0;
        std::memcpy(&index, data, sizeof index);
        index = index < 0 ? -1 : index % (kMaxMLineIndex + 1);
        const QByteArray rest = tavo::fuzz::bytesOf(data + 4, size - 4);
        const qsizetype nul = rest.indexOf('\0');
        const QString candidate = QString::fromUtf8(nul < 0 ? rest : rest.left(nul));
        const QString mid = nul < 0 ? QString() : QString::fromUtf8(rest.mid(nul + 1));
        const QString json = candidateJson(candidate, mid, index);
        FUZZ_CHECK(parseCandidateJson(json) == std::optional(RemoteCandidate{candidate, mid, index}));
    }
    return 0;
}
