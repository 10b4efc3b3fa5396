#pragma once

// An HTTP answer body that a hostile storage or server streams without a length: chunked
// transfer encoding, made up as the client takes it, never queued whole. What the system took
// from the socket is counted, so a test can tell how far the client let the server go.

#include <QByteArray>
#include <QTcpSocket>

#include <memory>

namespace tavo::testserver {

struct StreamTally {
    qint64 written = 0; // bytes the system took from the sockets (head and chunk framing included)
    int open = 0;       // answers still being written
};

// Writes `head` (the status line and headers, ending with the blank line, among them
// "Transfer-Encoding: chunked"), then `totalBytes` of body in 64 KiB chunks, each written only
// while less than two wait in the socket, then the last chunk; the socket closes after it.
void streamChunked(QTcpSocket *socket, const QByteArray &head, qint64 totalBytes, std::shared_ptr<StreamTally> tally);

} // namespace tavo::testserver
