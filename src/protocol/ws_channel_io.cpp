#include "protocol/ws_channel_io.h"

#include "protocol/await_util.h"
#include "protocol/errors.h"
#include "protocol/hooks.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QWebSocket>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

#include <atomic>

namespace tavo {

namespace {

// Whether the socket closed itself because an incoming frame or message was over its limits:
// QWebSocket then closes with status 1009 and one of these reasons of its own (translated as
// its own texts are), which a close frame of the server's does not give.
bool closedOverLimit(const QWebSocket &socket)
{
    if (socket.closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
        return false;
    const QString reason = socket.closeReason();
    return reason == QCoreApplication::translate("QWebSocketFrame", "Maximum framesize exceeded.")
        || reason == QCoreApplication::translate("QWebSocketDataProcessor", "Received message is too big.");
}

} // namespace

WsChannel::WsChannel(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongWait,
                     qint64 maxMessageBytes, QObject *parent)
    : QObject(parent),
      _socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)),
      _maxMessageBytes(maxMessageBytes)
{
    setMessageCap(maxMessageBytes);
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingInterval);
    _pongTimer.setSingleShot(true);
    _pongTimer.setInterval(pongWait);
    QObject::connect(&_pingTimer, &QTimer::timeout, this, &WsChannel::onPingDue);
    QObject::connect(&_pongTimer, &QTimer::timeout, this, &WsChannel::onPongOverdue);

    QObject::connect(_socket, &QWebSocket::connected, this, &WsChannel::onConnected);
    QObject::connect(_socket, &QWebSocket::disconnected, this, &WsChannel::onDisconnected);
    QObject::connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WsChannel::onError);
    QObject::connect(_socket, &QWebSocket::pong, this, &WsChannel::onPong);
    QObject::connect(_socket, &QWebSocket::aboutToClose, this, &WsChannel::onAboutToClose);
    // Binary frames go to the receiver given to onBinaryFrame; text frames go nowhere (they
    // are neither decoded nor counted).
}

void WsChannel::setMessageCap(qint64 bytes)
{
    // Qt's own limit is 2 GiB per message; no server message may need more than the cap. The
    // socket reads both limits as each frame and message comes in.
    _maxMessageBytes = bytes;
    _socket->setMaxAllowedIncomingMessageSize(quint64(bytes));
    _socket->setMaxAllowedIncomingFrameSize(quint64(bytes));
}

void WsChannel::prepareTlsAhead()
{
#if QT_CONFIG(ssl)
    static std::atomic_bool started{false};
    if (started.exchange(true))
        return;
    // Qt guards this set-up with its own locks: a socket made meanwhile waits for it to end.
    QThreadPool::globalInstance()->start([] { (void)QSslConfiguration::defaultConfiguration(); });
#endif
}

WsChannel::~WsChannel()
{
    _socket->disconnect(this);
    _socket->abort();
}

QCoro::Task<void> WsChannel::open(QUrl url, std::chrono::milliseconds limit)
{
    QPointer<WsChannel> self(this);
    detail::SignalRace race(limit);
    race.on(_socket, &QWebSocket::connected)
        .on(_socket, &QWebSocket::disconnected)
        .on(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error))
        .on(this, &QObject::destroyed);
    _socket->open(url);
    const int first = co_await race;
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    if (first == 0)
        co_return;
    if (first == -1)
        throw TavoTimeoutError(limit);
    QString text = _socket->errorString();
    if (text.isEmpty() || _socket->error() == QAbstractSocket::UnknownSocketError)
        text = QStringLiteral("WebSocket не открылся");
    throw TavoNetworkError(text);
}

void WsChannel::detach(QObject *receiver)
{
    QObject::disconnect(this, nullptr, receiver, nullptr);
    QObject::disconnect(_socket, nullptr, receiver, nullptr);
}

void WsChannel::send(const QByteArray &frame)
{
    if (_open)
        _socket->sendBinaryMessage(frame);
}

QCoro::Task<void> WsChannel::close(std::chrono::milliseconds limit)
{
    QPointer<WsChannel> self(this);
    _pingTimer.stop();
    _pongTimer.stop();
    if (_socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    detail::SignalRace race(limit);
    race.on(_socket, &QWebSocket::disconnected).on(this, &QObject::destroyed);
    _closing = true;
    // QWebSocket always sends a status; 1000 stands in for "no status code".
    _socket->close(QWebSocketProtocol::CloseCodeNormal);
    if (_socket->state() != QAbstractSocket::UnconnectedState)
        co_await race;
    if (self && _socket->state() != QAbstractSocket::UnconnectedState)
        _socket->abort();
}

void WsChannel::abandon(std::chrono::milliseconds limit)
{
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    QObject::disconnect(_socket, &QWebSocket::binaryMessageReceived, nullptr, nullptr);
    _pingTimer.stop();
    _pongTimer.stop();
    if (_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    _closing = true;
    QObject::connect(_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(limit, this, &QObject::deleteLater);
    _socket->close(QWebSocketProtocol::CloseCodeNormal);
}

std::optional<int> WsChannel::closeCode() const
{
    if (_tooLarge)
        return std::nullopt;
    if (_pingTimedOut)
        return int(QWebSocketProtocol::CloseCodeGoingAway);
    if (_serverClosed)
        return int(_socket->closeCode());
    return std::nullopt;
}

void WsChannel::onConnected()
{
    _open = true;
    _pingTimer.start();
}

void WsChannel::onAboutToClose()
{
    if (_closing)
        return;
    if (closedOverLimit(*_socket)) {
        // The socket stopped reading at the cap and closed itself; reported once it has ended.
        _tooLarge = true;
        _closing = true;
        return;
    }
    // The server closing first: Qt answers its close frame and reports the frame's status.
    _serverClosed = true;
}

void WsChannel::onDisconnected()
{
    _pingTimer.stop();
    _pongTimer.stop();
    if (!_open || _ended)
        return;
    _ended = true;
    if (_tooLarge) {
        const QString text = QStringLiteral("WebSocket: сообщение сервера больше %1 байт").arg(_maxMessageBytes);
        recordFault(text, QStringLiteral("WsChannel: %1 The connection was closed.").arg(_socket->closeReason()));
        Q_EMIT failed(text);
        return;
    }
    Q_EMIT ended();
}

void WsChannel::onError()
{
    // A peer that closed the TCP connection ends the stream; `disconnected` reports that.
    if (!_open || _ended || _socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    Q_EMIT failed(_socket->errorString());
}

void WsChannel::onPong()
{
    _pongTimer.stop();
    if (_open && !_ended && !_closing)
        _pingTimer.start();
}

void WsChannel::onPingDue()
{
    if (!_open || _ended || _closing)
        return;
    _socket->ping();
    _pongTimer.start();
}

void WsChannel::onPongOverdue()
{
    if (!_open || _ended || _closing)
        return;
    _pingTimedOut = true;
    _closing = true;
    _socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    // A peer that does not answer pings may not answer the close frame either.
    if (_socket->state() != QAbstractSocket::UnconnectedState)
        _socket->abort();
}

} // namespace tavo
