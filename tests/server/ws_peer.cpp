/*
 * Speaks the server half of WebSocket framing over a TCP socket that has already been upgraded.
 * Incoming bytes collect in one buffer, from which frames are cut, unmasked and handled; a
 * finished binary message goes to the test server's dispatch, while a text message is only noted
 * there. Messages, pongs and close frames leave through one frame writer, which drops them once
 * the connection is not open. The close frame sent by the server and the one answering the client
 * share a flag, so whichever comes first rules out the other.
 */
#include "ws_peer.h"

#include <QCryptographicHash>
#include <QTimer>
#include <QtEndian>

namespace tavo::testserver {

namespace {
enum Opcode { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };
} // namespace

QByteArray WsPeer::acceptKey(const QByteArray &clientKey)
{
    // The GUID is the fixed one from RFC 6455, appended to the key in its base64 form, not to the
    // decoded bytes. Blanks left around the header value would change the hash, hence the trim.
    // The 20 hash bytes become 28 base64 characters.
    return QCryptographicHash::hash(clientKey.trimmed() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

WsPeer::WsPeer(quint64 id, QTcpSocket *socket, const QByteArray &leftover, bool answerPings, TestServer *server)
    : Peer(id, Transport::webSocket, server), _socket(socket), _server(server), _buffer(leftover),
      _answerPings(answerPings)
{
    // As a child of the peer, the socket is deleted together with it.
    _socket->setParent(this);
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(_socket, &QTcpSocket::readyRead, this, &WsPeer::onReadyRead);
    // The flag falls before the signal, so a slot connected to gone() already sees the peer as
    // closed.
    QObject::connect(_socket, &QTcpSocket::disconnected, this, [this] {
        _open = false;
        Q_EMIT gone();
    });
    // No further readyRead comes for bytes that arrived before the connect above. The zero timer
    // reads them once the constructor has returned and the event loop runs.
    if (!_buffer.isEmpty() || _socket->bytesAvailable())
        QTimer::singleShot(0, this, &WsPeer::onReadyRead);
}

bool WsPeer::isOpen() const { return _open && _socket->state() == QAbstractSocket::ConnectedState; }

void WsPeer::writeFrame(int opcode, const QByteArray &payload, bool fin)
{
    if (!isOpen())
        return;
    // Ten bytes hold the longest header: two fixed bytes and a 64-bit length. Frames from a server
    // carry no mask, so no room is kept for one.
    char header[10];
    int size = 0;
    header[size++] = char((fin ? 0x80 : 0) | opcode);
    const quint64 length = quint64(payload.size());
    // The shortest length form is chosen: 125 fits the second byte, 300 becomes 126, 0x01, 0x2C,
    // and 70000 becomes 127 followed by eight bytes.
    if (length < 126) {
        header[size++] = char(length);
    } else if (length <= 0xFFFF) {
        header[size++] = char(126);
        qToBigEndian<quint16>(quint16(length), header + size);
        size += 2;
    } else {
        header[size++] = char(127);
        qToBigEndian<quint64>(length, header + size);
        size += 8;
    }
    _socket->write(header, size);
    _socket->write(payload);
}

void WsPeer::sendBinary(const QByteArray &bytes) { writeFrame(binary, bytes); }

void WsPeer::sendText(const QString &textFrame) { writeFrame(text, textFrame.toUtf8()); }

void WsPeer::writeRaw(const QByteArray &bytes)
{
    if (isOpen())
        _socket->write(bytes);
}

void WsPeer::sendFragmented(const QByteArray &bytes, int parts)
{
    parts = std::max(1, parts);
    // Rounded up, so `parts` is an upper bound: 10 bytes in 4 parts go as 3, 3, 3, 1, but 5 bytes
    // in 4 parts go as 2, 2, 1. The minimum of 1 keeps the offset moving.
    const qsizetype step = std::max<qsizetype>(1, (bytes.size() + parts - 1) / parts);
    qsizetype offset = 0;
    bool first = true;
    // The body runs at least once, so an empty message still goes out as one final, empty frame.
    do {
        const QByteArray chunk = bytes.mid(offset, step);
        offset += chunk.size();
        writeFrame(first ? binary : continuation, chunk, offset >= bytes.size());
        first = false;
    } while (offset < bytes.size());
}

void WsPeer::closeWith(int status, const QString &reason)
{
    if (!isOpen() || _closeSent)
        return;
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(status), payload.data());
    payload += reason.toUtf8();
    writeFrame(close, payload);
    // Tells handleFrame that the client's close frame is an answer, which must not be answered
    // again.
    _closeSent = true;
    // The client answers with its close frame; end the TCP connection then, or soon anyway.
    QTimer::singleShot(1000, this, [this] {
        if (_socket->state() != QAbstractSocket::UnconnectedState)
            _socket->disconnectFromHost();
    });
}

void WsPeer::dropTcp()
{
    // abort() drops the connection at once, along with data still waiting to be written.
    if (_socket->state() != QAbstractSocket::UnconnectedState)
        _socket->abort();
}

void WsPeer::onReadyRead()
{
    _buffer.append(_socket->readAll());
    qsizetype offset = 0;
    const auto *data = reinterpret_cast<const uchar *>(_buffer.constData());
    while (_buffer.size() - offset >= 2) {
        const uchar b0 = data[offset];
        const uchar b1 = data[offset + 1];
        const bool fin = b0 & 0x80;
        const int opcode = b0 & 0x0F;
        const bool masked = b1 & 0x80;
        quint64 length = b1 & 0x7F;
        qsizetype headerSize = 2;
        // 126 and 127 are markers for a 16-bit or 64-bit length that follows; until those bytes
        // are here, the frame waits for the next call.
        if (length == 126) {
            if (_buffer.size() - offset < 4)
                break;
            length = qFromBigEndian<quint16>(data + offset + 2);
            headerSize = 4;
        } else if (length == 127) {
            if (_buffer.size() - offset < 10)
                break;
            length = qFromBigEndian<quint64>(data + offset + 2);
            headerSize = 10;
        }
        const qsizetype maskAt = offset + headerSize;
        if (masked)
            headerSize += 4;
        if (quint64(_buffer.size() - offset - headerSize) < length)
            break;
        QByteArray payload(_buffer.constData() + offset + headerSize, qsizetype(length));
        if (masked) {
            // The four mask bytes repeat over the payload, so payload byte 5 uses mask byte 1. The
            // payload is a copy, which leaves the buffer as received.
            const uchar *mask = data + maskAt;
            char *p = payload.data();
            for (qsizetype i = 0; i < payload.size(); ++i)
                p[i] = char(p[i] ^ mask[i & 3]);
        }
        // Moved on before handling, so a break after it still removes the handled frame from the
        // buffer.
        offset += headerSize + qsizetype(length);
        handleFrame(opcode, fin, std::move(payload));
        if (!_socket || _socket->state() == QAbstractSocket::UnconnectedState)
            break;
        data = reinterpret_cast<const uchar *>(_buffer.constData());
    }
    _buffer.remove(0, offset);
}

void WsPeer::handleFrame(int opcode, bool fin, QByteArray payload)
{
    // Control frames return without touching the collected message, so a ping between two
    // fragments does not disturb it.
    switch (opcode) {
    case ping:
        _server->notePing();
        if (_answerPings)
            writeFrame(pong, payload);
        return;
    case pong:
        return;
    case close:
        if (!_closeSent) {
            // Answer with the same status, then end the TCP connection.
            writeFrame(close, payload.left(2));
            _closeSent = true;
        }
        // disconnectFromHost() first writes out pending data, so the close answer still reaches
        // the socket.
        _socket->disconnectFromHost();
        return;
    case continuation:
        _message += payload;
        break;
    case text:
    case binary:
        // Continuation frames have opcode 0, so the kind of the message is kept from its first
        // frame.
        _messageOpcode = opcode;
        _message = std::move(payload);
        break;
    default:
        _server->noteFault(QStringLiteral("ws: unknown opcode %1").arg(opcode));
        return;
    }
    if (!fin)
        return;
    QByteArray message = std::exchange(_message, {});
    if (_messageOpcode == text) {
        _server->noteTextFrame();
        return;
    }
    _server->dispatch(this, message, nullptr);
}

} // namespace tavo::testserver
