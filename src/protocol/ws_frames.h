#pragma once

// The WebSocket framing (RFC 6455) as the client reads and writes it, on bytes alone: no socket,
// Qt Core only, so that it can be tested split at every byte and fuzzed. The channel
// (ws_channel_io.h) feeds it what the socket gives and acts on what it reports.
//
// The reader holds nothing of a binary message: its payload is handed on as pieces of the bytes
// it was given, as they come, however long the frame. Of its own it keeps at most one frame
// header (14 bytes) and one control frame's payload (125 bytes). Text messages are read and
// dropped. No extension is ever negotiated, so any reserved bit is a protocol error.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tavo {

enum class WsOpcode : quint8 {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// The largest control frame payload; the longest frame header (2 + 8 length + 4 mask).
inline constexpr int wsMaxControlPayload = 125;
inline constexpr int wsMaxHeaderBytes = 14;

// What the reader finds, in stream order. Every call but keepReading is followed by a call to
// keepReading: false stops `feed` right there.
class WsFrameEvents {
public:
    virtual ~WsFrameEvents() = default;
    // A binary message begins (its first frame's header has been read).
    virtual void binaryBegins() = 0;
    // Each frame of the binary message, the first included, as its header is read: its payload's
    // length, before any of it comes.
    virtual void binaryFrame(quint64 length) = 0;
    // A piece of the message's payload, in order, never empty. It points into the bytes given to
    // `feed` and is valid only during the call.
    virtual void binaryData(const char *data, qsizetype size) = 0;
    // The message's last frame has been read whole.
    virtual void binaryEnds() = 0;
    // Control frames (they may come between the frames of a message); a payload has at most 125
    // bytes.
    virtual void ping(const QByteArray &payload) = 0;
    virtual void pong(const QByteArray &payload) = 0;
    // The peer's close frame: its status (none for an empty payload) and its reason (UTF-8,
    // invalid sequences replaced). The reader reads nothing after it.
    virtual void closed(std::optional<quint16> code, const QString &reason) = 0;
    // The stream broke the protocol; `detail` says how (English, for a fault record, never a
    // peer's bytes). The reader reads nothing after it.
    virtual void protocolError(const QString &detail) = 0;
    // Asked after each call above: whether the reader goes on with the bytes it was given.
    virtual bool keepReading() { return true; }
};

// An incremental reader of the frames a server sends (unmasked). Bytes may come split anywhere.
class WsFrameReader {
public:
    explicit WsFrameReader(WsFrameEvents &events) : _events(events) {}
    WsFrameReader(const WsFrameReader &) = delete;
    WsFrameReader &operator=(const WsFrameReader &) = delete;

    // Reads `data` until it is used up or keepReading() answered false; returns how many bytes
    // were taken (the caller gives the rest again later). Once the reader has stopped (a close
    // frame, a protocol error) it takes every byte, those after the stop included, and reports
    // nothing more.
    qsizetype feed(const char *data, qsizetype size);

    // A close frame or a protocol error came.
    bool stopped() const { return _step == Step::stopped; }
    // A data message has begun and its last frame has not been read whole.
    bool inMessage() const { return _message != Message::none; }

private:
    enum class Step : quint8 { header, begins, frame, payload, frameDone, stopped };
    enum class Message : quint8 { none, binary, text };

    QString readFirstBytes();
    bool readLength();
    void startFrame();
    bool finishFrame();
    void fail(const QString &detail);

    WsFrameEvents &_events;
    Step _step = Step::header;
    Message _message = Message::none;
    uchar _header[wsMaxHeaderBytes] = {};
    int _headerHave = 0;
    int _headerNeed = 2;
    quint8 _opcode = 0;
    bool _fin = false;
    quint64 _length = 0; // the current frame's payload
    quint64 _left = 0;   // of it, not read yet
    QByteArray _control; // the current control frame's payload
};

// One frame as the client sends it: FIN set, the payload masked with `maskKey` (its four bytes
// most significant first), the length in its shortest form.
QByteArray encodeClientFrame(WsOpcode opcode, QByteArrayView payload, quint32 maskKey);

} // namespace tavo
