/*
 * Streams a body of known size over a socket as HTTP chunks, refilled from the socket's own
 * bytesWritten signal. The count of bytes left and the ended flag are shared between the lambdas,
 * so they outlast the call. The caller's tally follows the bytes taken and the streams still open.
 */
#include "chunked_stream.h"

namespace tavo::testserver {

namespace {

constexpr qint64 kChunk = 64 * 1024;

QByteArray chunkOf(qint64 bytes)
{
    return QByteArray::number(bytes, 16) + "\r\n" + QByteArray(bytes, 's') + "\r\n";
}

} // namespace

void streamChunked(QTcpSocket *socket, const QByteArray &head, qint64 totalBytes, std::shared_ptr<StreamTally> tally)
{
    auto left = std::make_shared<qint64>(totalBytes);
    auto ended = std::make_shared<bool>(false);
    ++tally->open;
    // Several of the three signals below can come for one socket; the flag keeps `open` from
    // dropping twice.
    const auto end = [tally, ended] {
        if (!*ended) {
            *ended = true;
            --tally->open;
        }
    };
    const auto pump = [socket, left] {
        static const QByteArray full = chunkOf(kChunk);
        // Later signals stop here, so the last chunk goes out once.
        if (*left <= 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        while (*left > 0 && socket->bytesToWrite() < 2 * kChunk) {
            const qint64 bytes = std::min(*left, kChunk);
            socket->write(bytes == kChunk ? full : chunkOf(bytes));
            *left -= bytes;
        }
        if (*left == 0) {
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [tally, pump](qint64 bytes) {
        tally->written += bytes;
        pump();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, end);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, end);
    QObject::connect(socket, &QObject::destroyed, socket, end);
    socket->write(head);
    pump();
}

} // namespace tavo::testserver
