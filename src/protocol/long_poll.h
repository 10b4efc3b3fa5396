#pragma once

// The long-poll framing: a poll answer's body is a sequence of frames, each an unsigned 32-bit
// little-endian length followed by that many bytes of one encoded Envelope.

#include <QByteArray>
#include <QList>

namespace tavo {

// The largest frame a poll answer may carry; a longer length counts as broken framing.
inline constexpr qint64 lpMaxFrameBytes = 64LL * 1024 * 1024;

struct LpFrames {
    // The frames before the first broken one, in order.
    QList<QByteArray> frames;
    // A length pointed past the end of the body or exceeded lpMaxFrameBytes.
    bool broken = false;
};

// Splits a poll answer's body. Fewer than 4 trailing bytes are ignored; lengths are read with
// 64-bit arithmetic, so no length wraps around.
LpFrames splitLpFrames(const QByteArray &body);

// One frame: the 4-byte little-endian length, then the bytes.
QByteArray lpFrame(const QByteArray &envelopeBytes);

} // namespace tavo
