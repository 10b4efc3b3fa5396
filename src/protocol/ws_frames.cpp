/*
 * Parses the server's WebSocket bytes incrementally and builds the masked frames the client sends.
 * feed() is a state machine over _step: header bytes gather until the length is known,
 * startFrame() picks the next step, payload is handed on, gathered or dropped, and finishFrame()
 * reports the end. Every step stores its successor before it calls out through _events, so when
 * keepReading() answers false, feed() can return and a later call resumes in the right place.
 * encodeClientFrame() shares no state with the reader.
 */
#include "protocol/ws_frames.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace tavo {

namespace {

bool isControlOpcode(quint8 opcode) { return opcode >= 0x8; }

bool isKnownOpcode(quint8 opcode)
{
    // The enum's fixed underlying type makes this cast valid for any value; 0x3, say, matches no
    // case and reaches the false below.
    switch (WsOpcode(opcode)) {
    case WsOpcode::continuation:
    case WsOpcode::text:
    case WsOpcode::binary:
    case WsOpcode::close:
    case WsOpcode::ping:
    case WsOpcode::pong:
        return true;
    }
    return false;
}

} // namespace

// The reader is already stopped when protocolError() runs, so stopped() is true inside the
// callback. Callers must stop parsing at once.
void WsFrameReader::fail(const QString &detail)
{
    _step = Step::stopped;
    _message = Message::none;
    _control.clear();
    _events.protocolError(detail);
}

// The first two bytes of a header: what they alone decide is checked here, before any length.
// Returns what is wrong with them (empty when nothing is).
QString WsFrameReader::readFirstBytes()
{
    const uchar b0 = _header[0];
    const uchar b1 = _header[1];
    _fin = b0 & 0x80;
    _opcode = b0 & 0x0F;
    // Example: a first byte of 0xC2 is a final binary frame with one reserved bit set, reported as
    // 4.
    if (b0 & 0x70)
        return QStringLiteral("reserved bits set (%1)").arg((b0 >> 4) & 0x7);
    if (!isKnownOpcode(_opcode))
        return QStringLiteral("unknown opcode %1").arg(int(_opcode));
    if (b1 & 0x80)
        return QStringLiteral("a masked frame from the server");
    const int length7 = b1 & 0x7F;
    // Control frames skip the checks against _message, so a ping between two fragments leaves the
    // open message as it was.
    if (isControlOpcode(_opcode)) {
        if (!_fin)
            return QStringLiteral("a fragmented control frame (opcode %1)").arg(int(_opcode));
        // This also refuses the 126 and 127 length markers, so a control frame's header is two
        // bytes and _control stays within 125.
        if (length7 > wsMaxControlPayload)
            return QStringLiteral("a control frame over 125 bytes (opcode %1)").arg(int(_opcode));
    } else if (WsOpcode(_opcode) == WsOpcode::continuation) {
        if (_message == Message::none)
            return QStringLiteral("a continuation frame without a message");
    } else if (_message != Message::none) {
        return QStringLiteral("a new message (opcode %1) inside an unfinished one").arg(int(_opcode));
    }
    // Counts the whole header, the first two bytes included. No mask bytes are added, since masked
    // frames were refused above.
    _headerNeed = length7 == 126 ? 4 : length7 == 127 ? 10 : 2;
    return {};
}

// The whole header is in: the payload's length (a 16- or 64-bit length that could have been
// shorter is taken as it is).
bool WsFrameReader::readLength()
{
    const int length7 = _header[1] & 0x7F;
    if (length7 == 126) {
        _length = qFromBigEndian<quint16>(_header + 2);
    } else if (length7 == 127) {
        _length = qFromBigEndian<quint64>(_header + 2);
        if (_length >> 63)
            return false;
    } else {
        _length = quint64(length7);
    }
    return true;
}

// _length describes the new frame while the header counters are already reset for the one after.
// An empty payload bypasses Step::payload, which would wait for more input and then hand on an
// empty piece.
void WsFrameReader::startFrame()
{
    _headerHave = 0;
    _headerNeed = 2;
    _left = _length;
    const Step afterHeader = _left > 0 ? Step::payload : Step::frameDone;
    if (isControlOpcode(_opcode)) {
        _control.resize(0);
        _step = afterHeader;
        return;
    }
    switch (WsOpcode(_opcode)) {
    case WsOpcode::binary:
        _message = Message::binary;
        // Going through begins and then frame gives each of the two events its own stopping point.
        // A continuation enters at frame, so binaryBegins() comes once per message.
        _step = Step::begins;
        return;
    case WsOpcode::text:
        _message = Message::text;
        _step = afterHeader;
        return;
    default: // a continuation: readFirstBytes saw a message open
        _step = _message == Message::binary ? Step::frame : afterHeader;
        return;
    }
}

// The frame's payload has been read whole. Returns what keepReading answered (true without a
// call).
bool WsFrameReader::finishFrame()
{
    _step = Step::header;
    if (!isControlOpcode(_opcode)) {
        // _message stays set after a non-final frame; that is what lets the continuation pass
        // readFirstBytes().
        if (!_fin)
            return true;
        // The kind is saved first because _message is cleared before the event: inMessage() is
        // already false inside binaryEnds().
        const bool binary = _message == Message::binary;
        _message = Message::none;
        if (!binary)
            return true;
        _events.binaryEnds();
        return _events.keepReading();
    }
    switch (WsOpcode(_opcode)) {
    case WsOpcode::ping:
        _events.ping(_control);
        break;
    case WsOpcode::pong:
        _events.pong(_control);
        break;
    default: { // close
        if (_control.size() == 1) {
            fail(QStringLiteral("a close frame with a 1-byte payload"));
            return false;
        }
        _step = Step::stopped;
        _message = Message::none;
        std::optional<quint16> code;
        QString reason;
        if (_control.size() >= 2) {
            // Example: payload bytes 03 E8 followed by "bye" give code 1000 and reason "bye".
            code = qFromBigEndian<quint16>(_control.constData());
            reason = QString::fromUtf8(_control.constData() + 2, _control.size() - 2);
        }
        _control.clear();
        _events.closed(code, reason);
        return false;
    }
    }
    _control.resize(0);
    return _events.keepReading();
}

// Begins, frame and frameDone need no input, so they run even when at equals size. After a stop on
// the last byte an event may still be owed, and a further call delivers it even with size 0.
qsizetype WsFrameReader::feed(const char *data, qsizetype size)
{
    qsizetype at = 0;
    for (;;) {
        switch (_step) {
        case Step::stopped:
            return size;

        case Step::header: {
            if (at == size)
                return at;
            const qsizetype take = std::min<qsizetype>(_headerNeed - _headerHave, size - at);
            std::memcpy(_header + _headerHave, data + at, size_t(take));
            _headerHave += int(take);
            at += take;
            if (_headerHave < _headerNeed)
                return at;
            // True only when the first two bytes have just been completed: with a longer header
            // this point is next reached at 4 or 10 bytes. A length of 126 thus takes two passes,
            // 2 bytes and then 2 more.
            if (_headerHave == 2) {
                const QString fault = readFirstBytes();
                if (!fault.isEmpty()) {
                    fail(fault);
                    return size;
                }
                if (_headerNeed > 2)
                    continue;
            }
            if (!readLength()) {
                fail(QStringLiteral("a 64-bit length with its top bit set"));
                return size;
            }
            startFrame();
            continue;
        }

        case Step::begins:
            _step = Step::frame;
            _events.binaryBegins();
            if (!_events.keepReading())
                return at;
            continue;

        case Step::frame:
            _step = _left > 0 ? Step::payload : Step::frameDone;
            _events.binaryFrame(_length);
            if (!_events.keepReading())
                return at;
            continue;

        case Step::payload: {
            if (at == size)
                return at;
            // Compared as unsigned 64-bit because _left may exceed qsizetype on a 32-bit platform;
            // the result never exceeds the bytes at hand.
            const qsizetype take = qsizetype(std::min<quint64>(_left, quint64(size - at)));
            const char *piece = data + at;
            // Position and remainder move on before the callback, so a stop there counts this
            // piece as taken and it is not handed on twice.
            at += take;
            _left -= quint64(take);
            if (_left == 0)
                _step = Step::frameDone;
            if (isControlOpcode(_opcode)) {
                _control.append(piece, take);
                continue;
            }
            if (_message != Message::binary)
                continue; // a text message's bytes are dropped as they come
            _events.binaryData(piece, take);
            if (!_events.keepReading())
                return at;
            continue;
        }

        case Step::frameDone:
            // False means either a stopped reader, which swallows the rest, or a pause, after
            // which the caller must give the rest again.
            if (!finishFrame())
                return _step == Step::stopped ? size : at;
            continue;
        }
    }
}

QByteArray encodeClientFrame(WsOpcode opcode, QByteArrayView payload, quint32 maskKey)
{
    const quint64 length = quint64(payload.size());
    // Examples: 125 bytes need no extra length bytes (header 6), 300 need 2 (header 8), 70000 need
    // 8 (header 14).
    const int lengthBytes = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
    const qsizetype headerSize = 2 + lengthBytes + 4;
    // The buffer starts uninitialized, so the code below has to write every byte of header and
    // payload.
    QByteArray out(headerSize + payload.size(), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = uchar(0x80 | quint8(opcode));
    if (lengthBytes == 0) {
        p[1] = uchar(0x80 | length);
    } else if (lengthBytes == 2) {
        p[1] = uchar(0x80 | 126);
        qToBigEndian<quint16>(quint16(length), p + 2);
    } else {
        p[1] = uchar(0x80 | 127);
        qToBigEndian<quint64>(length, p + 2);
    }
    uchar *key = p + 2 + lengthBytes;
    qToBigEndian<quint32>(maskKey, key);

    // Masked eight bytes at a time: the key repeats every four, so an 8-byte block starting at a
    // multiple of 8 sees it twice in order.
    const auto *in = reinterpret_cast<const uchar *>(payload.data());
    uchar *masked = p + headerSize;
    const qsizetype size = payload.size();
    uchar key8[8];
    for (int i = 0; i < 8; ++i)
        key8[i] = key[i & 3];
    // Mask and blocks are both copied in memory order, so the XOR is right on either endianness,
    // and memcpy allows unaligned payloads.
    quint64 mask8;
    std::memcpy(&mask8, key8, 8);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 block;
        std::memcpy(&block, in + i, 8);
        block ^= mask8;
        std::memcpy(masked + i, &block, 8);
    }
    // The block loop leaves i at a multiple of 8, so the key stays in phase: of 13 bytes, the last
    // 5 use key bytes 0, 1, 2, 3, 0.
    for (; i < size; ++i)
        masked[i] = uchar(in[i] ^ key[i & 3]);
    return out;
}

} // namespace tavo
