#pragma once

// The long-poll framing: a poll answer's body is a sequence of frames, each an unsigned 32-bit
// little-endian length followed by that many bytes of one encoded Envelope. And the cap on what
// the server may send in one piece, over either transport.

#include <QByteArray>
#include <QList>
#include <QString>

class QNetworkReply;

namespace tavo {

// The largest frame a poll answer may carry (a longer length counts as broken framing), the
// largest long-poll answer body and the largest WebSocket message or frame.
inline constexpr qint64 lpMaxFrameBytes = 64LL * 1024 * 1024;

// Keeps a long-poll answer body (a request's reply, a poll's frames) to at most `cap` bytes while
// it arrives: the body is taken out of the reply as it comes (Qt holds only a small buffer of
// it, so the transfer stops on the wire when the reader stops), and a head announcing more, or
// more than `cap` bytes received, aborts the reply at once and records a fault;
// `lpReplyOverCap` answers true from then on. Call before anything reads the reply; once it
// has finished, take the body with `takeLpReplyBody`, not from the reply.
void limitLpReply(QNetworkReply *reply, qint64 cap);
bool lpReplyOverCap(QNetworkReply *reply);
// The whole body of a finished reply given to limitLpReply (empty when it was over the cap).
QByteArray takeLpReplyBody(QNetworkReply *reply);
// The error a request or the poll loop fails with then.
QString lpTooLargeText(qint64 cap);

struct LpFrames {
    // The frames before the first broken one, in order.
    QList<QByteArray> frames;
    // A length pointed past the end of the body or exceeded lpMaxFrameBytes.
    bool broken = false;
};

// Splits a poll answer's body. Fewer than 4 trailing bytes are ignored; lengths are read with
// 64-bit arithmetic, so no length wraps around.
LpFrames splitLpFrames(const QByteArray &body);

// A poll answer's frames read as the body arrives, without holding a frame whole: each frame's
// bytes are handed on in pieces of what is fed. A frame of any length is handed on (what the
// reader of each frame keeps is its own business).
class LpFrameReader {
public:
    struct Events {
        virtual ~Events() = default;
        virtual void frameBegins(qint64 length) = 0;
        virtual void frameData(const char *data, qsizetype size) = 0; // never empty
        virtual void frameEnds() = 0;
    };
    explicit LpFrameReader(Events &events) : _events(events) {}
    // The next bytes of the body.
    void feed(const char *data, qsizetype size);
    // At the body's end: true when it ended inside a frame (fewer than 4 trailing bytes, a
    // length not begun, are ignored, as splitLpFrames does).
    bool endsInsideFrame() const { return _left > 0; }

private:
    Events &_events;
    unsigned char _length[4] = {};
    int _lengthBytes = 0;
    qint64 _left = 0; // bytes left of the current frame; 0 while a length is read
};

// One frame: the 4-byte little-endian length, then the bytes.
QByteArray lpFrame(const QByteArray &envelopeBytes);

} // namespace tavo
