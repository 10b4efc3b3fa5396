#include "protocol/ws_channel_io.h"

#include "protocol/await_util.h"
#include "protocol/errors.h"
#include "protocol/hooks.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtEndian>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <atomic>

namespace tavo {

namespace {

// The socket's own read buffer: all that is read off the network while the channel is paused
// (beyond the kernel's buffers), so that TCP's window stops the server.
constexpr qint64 kWsSocketBuffer = 256 * 1024;
// One read off the socket, and so the largest piece handed on.
constexpr qsizetype kWsReadChunk = 256 * 1024;
// What one event hands on at most before the rest goes on in an event of its own.
constexpr qint64 kWsBytesPerEvent = 1024 * 1024;
// The longest head of the server's answer to the upgrade.
constexpr qsizetype kWsHeadCap = 16 * 1024;
// Unsent bytes beyond which the server's pings are not answered.
constexpr qint64 kWsPongBacklog = 1024 * 1024;

const char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Status codes the client sends.
constexpr quint16 kWsGoingAway = 1001;
constexpr quint16 kWsProtocolError = 1002;
// The code reported for a server's close frame without a status.
constexpr int kWsNoStatus = 1005;

quint32 freshMaskKey() { return QRandomGenerator::system()->generate(); }

// Whether a header value list ("keep-alive, Upgrade") holds `token`, case-insensitively.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray &part : parts) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether bytes can go into a request line or header as they are (no controls, no spaces).
bool plainToken(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
            return false;
    }
    return !bytes.isEmpty();
}

} // namespace

WsChannel::WsChannel(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongWait, QObject *parent)
    : QObject(parent)
{
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingInterval);
    _pongTimer.setSingleShot(true);
    _pongTimer.setInterval(pongWait);
    _closeTimer.setSingleShot(true);
    QObject::connect(&_pingTimer, &QTimer::timeout, this, &WsChannel::onPingDue);
    QObject::connect(&_pongTimer, &QTimer::timeout, this, &WsChannel::onPongOverdue);
    QObject::connect(&_closeTimer, &QTimer::timeout, this, &WsChannel::onCloseOverdue);
}

WsChannel::~WsChannel()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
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

// ---- Opening ----------------------------------------------------------------------------

QCoro::Task<void> WsChannel::open(QUrl url, std::chrono::milliseconds limit)
{
    QPointer<WsChannel> self(this);
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss") || scheme == QLatin1String("https");
    const bool plain = scheme == QLatin1String("ws") || scheme == QLatin1String("http");
    const QString host = url.host(QUrl::FullyEncoded);
    const quint16 defaultPort = secure ? 443 : 80;
    const int port = url.port(defaultPort);

    // The request's target and Host header: the path and query as the URL encodes them (never
    // its user info or fragment), an IPv6 address in brackets.
    _target = url.path(QUrl::FullyEncoded).toUtf8();
    if (_target.isEmpty())
        _target = "/";
    if (url.hasQuery())
        _target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    _hostHeader = host.contains(QLatin1Char(':')) ? '[' + host.toUtf8() + ']' : host.toUtf8();
    if (port != defaultPort)
        _hostHeader += ':' + QByteArray::number(port);
    if (_socket || (!secure && !plain) || host.isEmpty() || port <= 0 || !plainToken(_target)
        || !plainToken(_hostHeader))
        throw TavoNetworkError(QStringLiteral("WebSocket: неверный адрес"));

    quint32 keyBytes[4];
    QRandomGenerator::system()->fillRange(keyBytes);
    _key = QByteArray(reinterpret_cast<const char *>(keyBytes), sizeof keyBytes).toBase64();

    if (secure) {
#if QT_CONFIG(ssl)
        auto *tls = new QSslSocket(this);
        QObject::connect(tls, &QSslSocket::encrypted, this, &WsChannel::onSocketReady);
        _socket = tls;
#else
        throw TavoNetworkError(QStringLiteral("WebSocket: TLS недоступен"));
#endif
    } else {
        _socket = new QTcpSocket(this);
        QObject::connect(_socket, &QAbstractSocket::connected, this, &WsChannel::onSocketReady);
    }
    _socket->setReadBufferSize(kWsSocketBuffer);
    QObject::connect(_socket, &QAbstractSocket::connected, this,
                     [this] { _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    QObject::connect(_socket, &QIODevice::readyRead, this, &WsChannel::onReadyRead);
    QObject::connect(_socket, &QAbstractSocket::disconnected, this, &WsChannel::onDisconnected);
    QObject::connect(_socket, &QAbstractSocket::errorOccurred, this, &WsChannel::onSocketError);

    detail::SignalRace race(limit);
    race.on(this, &WsChannel::openSettled).on(this, &QObject::destroyed);
#if QT_CONFIG(ssl)
    if (secure)
        static_cast<QSslSocket *>(_socket)->connectToHostEncrypted(host, quint16(port));
    else
#endif
        _socket->connectToHost(host, quint16(port));

    const int first = co_await race;
    if (!self)
        throw TavoStateError(stateText::connectionClosed());
    if (first == 0) {
        if (_openError.isEmpty())
            co_return;
        throw TavoNetworkError(_openError);
    }
    // The time ran out: the attempt ends here.
    _openSettled = true;
    _aborting = true;
    _socket->abort();
    throw TavoTimeoutError(limit);
}

void WsChannel::onSocketReady()
{
    if (_openSettled)
        return;
    _socket->write("GET " + _target + " HTTP/1.1\r\n"
                   "Host: " + _hostHeader + "\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Key: " + _key + "\r\n"
                   "Sec-WebSocket-Version: 13\r\n"
                   "\r\n");
}

// The answer's head, read as it comes up to its cap; bytes after it are the first frames'.
void WsChannel::readHandshake()
{
    while (!_openSettled && _socket->bytesAvailable() > 0) {
        const qsizetype room = kWsHeadCap - _head.size();
        if (room <= 0)
            break;
        const qsizetype from = std::max<qsizetype>(0, _head.size() - 3);
        _head += _socket->read(room);
        const qsizetype end = _head.indexOf("\r\n\r\n", from);
        if (end < 0)
            continue;
        _inbox = _head.mid(end + 4);
        _inboxAt = 0;
        const QString fault = checkHandshake(_head.left(end));
        _head = QByteArray();
        if (!fault.isEmpty()) {
            settleOpen(fault);
            return;
        }
        _handshook = true;
        _open = true;
        _pingTimer.start();
        settleOpen({});
        if (!_inbox.isEmpty() || _socket->bytesAvailable() > 0)
            postPump();
        return;
    }
    if (!_openSettled && _head.size() >= kWsHeadCap)
        settleOpen(QStringLiteral("WebSocket: слишком длинный ответ сервера"));
}

// What is wrong with the answer's head (without its blank line); empty when it accepts.
QString WsChannel::checkHandshake(const QByteArray &head) const
{
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QByteArray code = status.mid(9, 3);
    bool wellFormed = status.startsWith("HTTP/1.1 ") && code.size() == 3 && (status.size() == 12 || status[12] == ' ');
    for (const char c : code)
        wellFormed = wellFormed && c >= '0' && c <= '9';
    if (!wellFormed)
        return QStringLiteral("WebSocket: сервер ответил не по HTTP/1.1");
    if (code != "101")
        return QStringLiteral("WebSocket: сервер ответил %1 вместо 101").arg(QString::fromLatin1(code));
    const QByteArray expectedAccept =
        QCryptographicHash::hash(_key + kWsGuid, QCryptographicHash::Sha1).toBase64();
    bool upgrade = false;
    bool connection = false;
    bool accepted = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value.compare("websocket", Qt::CaseInsensitive) == 0;
        } else if (name == "connection") {
            connection = connection || hasToken(value, "upgrade");
        } else if (name == "sec-websocket-accept") {
            if (value != expectedAccept)
                return QStringLiteral("WebSocket: сервер не подтвердил ключ соединения");
            accepted = true;
        } else if ((name == "sec-websocket-extensions" || name == "sec-websocket-protocol") && !value.isEmpty()) {
            // Nothing of the kind was asked for.
            return QStringLiteral("WebSocket: сервер выбрал то, о чём его не просили");
        }
    }
    if (!upgrade || !connection)
        return QStringLiteral("WebSocket: сервер не перешёл на WebSocket");
    if (!accepted)
        return QStringLiteral("WebSocket: сервер не подтвердил ключ соединения");
    return {};
}

void WsChannel::settleOpen(const QString &error)
{
    if (_openSettled)
        return;
    _openSettled = true;
    _openError = error;
    if (!error.isEmpty() && _socket) {
        _aborting = true;
        _socket->abort();
    }
    Q_EMIT openSettled(QPrivateSignal());
}

// ---- Reading ----------------------------------------------------------------------------

void WsChannel::onReadyRead()
{
    if (!_handshook) {
        readHandshake();
        return;
    }
    // A server busy sending a long frame answers the ping after it: its bytes show it is there.
    if (_pongTimer.isActive())
        _pongTimer.start();
    pump();
}

void WsChannel::postPump()
{
    if (_pumpPosted)
        return;
    _pumpPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pumpPosted = false;
            pump();
        },
        Qt::QueuedConnection);
}

// Hands on what the socket has read, a chunk at a time, until it has nothing more, the channel
// is paused or ended, or this event has handed on its share (the rest goes on in a posted call,
// so that a long message never holds the event loop).
void WsChannel::pump()
{
    if (_pumping) {
        // A callback ran the event loop: the outer call goes on where it is.
        _pumpAgain = true;
        return;
    }
    if (!_handshook || _finished || _aborting || !_socket)
        return;
    _pumping = true;
    qint64 handed = 0;
    bool more = false;
    while (!_finished && (!_paused || !handingOn())) {
        if (_inboxAt == _inbox.size()) {
            if (_socket->bytesAvailable() <= 0)
                break;
            _inbox.resize(kWsReadChunk);
            const qint64 got = _socket->read(_inbox.data(), kWsReadChunk);
            _inbox.resize(std::max<qint64>(got, 0));
            _inboxAt = 0;
            if (got <= 0)
                break;
        }
        if (handed >= kWsBytesPerEvent) {
            more = true;
            break;
        }
        const qsizetype taken = _reader.feed(_inbox.constData() + _inboxAt, _inbox.size() - _inboxAt);
        _inboxAt += taken;
        handed += taken;
    }
    _pumping = false;
    if (_finished)
        return;
    if (more || std::exchange(_pumpAgain, false)) {
        postPump();
        return;
    }
    // The socket ended: once what it had read is handed on, the channel ends.
    if (_tcpEnded && _inboxAt == _inbox.size() && _socket->bytesAvailable() <= 0)
        finish();
}

bool WsChannel::keepReading()
{
    return !_finished && !(_paused && handingOn());
}

void WsChannel::binaryBegins()
{
    _messageSink = nullptr;
    if (!handingOn() || !_sink)
        return;
    _messageSink = _sink;
    _sink->messageBegins();
}

void WsChannel::binaryData(const char *data, qsizetype size)
{
    if (_messageSink && _messageSink == _sink && handingOn())
        _sink->messageData(data, size);
}

void WsChannel::binaryEnds()
{
    WsMessageSink *sink = std::exchange(_messageSink, nullptr);
    if (sink && sink == _sink && handingOn())
        sink->messageEnds();
}

void WsChannel::ping(const QByteArray &payload)
{
    // A server that pings without reading its pongs would have them pile up here: while that
    // much is still unsent, a ping goes unanswered (a later pong answers it as well).
    if (_open && !_closeSent && _socket->bytesToWrite() < kWsPongBacklog)
        writeFrame(WsOpcode::pong, payload);
}

void WsChannel::pong(const QByteArray &payload)
{
    Q_UNUSED(payload);
    if (!_pongAwaited)
        return;
    _pongAwaited = false;
    _pongTimer.stop();
    if (_open && handingOn())
        _pingTimer.start();
}

void WsChannel::closed(std::optional<quint16> code, const QString &reason)
{
    Q_UNUSED(reason);
    _pingTimer.stop();
    _pongTimer.stop();
    _pongAwaited = false;
    if (!_closeSent) {
        // The server closes first: answered with its own status, then the server ends TCP.
        _serverClosed = true;
        _serverCode = code ? int(*code) : kWsNoStatus;
        sendClose(code);
    }
    if (!_closeTimer.isActive())
        _closeTimer.start(_closeLimit);
}

void WsChannel::protocolError(const QString &detail)
{
    if (!handingOn()) {
        // Closing already: nothing more is awaited from this server.
        abortNow();
        return;
    }
    _broken = true;
    const QString text = QStringLiteral("WebSocket: сервер нарушил протокол");
    recordFault(text, QStringLiteral("WsChannel: %1; closed with status 1002").arg(detail));
    sendClose(kWsProtocolError);
    _closeTimer.start(_closeLimit);
    reportFailed(text);
}

// ---- Sink and pausing -------------------------------------------------------------------

void WsChannel::setSink(WsMessageSink *sink)
{
    _sink = sink;
    if (sink != _messageSink)
        _messageSink = nullptr; // a sink set within a message gets the next one
}

void WsChannel::pause()
{
    if (_paused)
        return;
    _paused = true;
    // The pong may wait behind what is not read now.
    _pongTimer.stop();
}

void WsChannel::resume()
{
    if (!_paused)
        return;
    _paused = false;
    if (_pongAwaited && _open && handingOn())
        _pongTimer.start();
    postPump();
}

// ---- Writing and closing ----------------------------------------------------------------

void WsChannel::writeFrame(WsOpcode opcode, QByteArrayView payload)
{
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        _socket->write(encodeClientFrame(opcode, payload, freshMaskKey()));
}

void WsChannel::send(const QByteArray &frame)
{
    if (_open && !_closeSent)
        writeFrame(WsOpcode::binary, frame);
}

void WsChannel::sendClose(std::optional<quint16> code)
{
    if (_closeSent)
        return;
    _closeSent = true;
    _pingTimer.stop();
    _pongTimer.stop();
    _pongAwaited = false;
    _messageSink = nullptr;
    char status[2];
    if (code)
        qToBigEndian<quint16>(*code, status);
    writeFrame(WsOpcode::close, code ? QByteArrayView(status, 2) : QByteArrayView());
    // The server's answer may wait behind bytes not read yet: they are read and dropped.
    if (_handshook && !_finished)
        postPump();
}

QCoro::Task<void> WsChannel::close(std::chrono::milliseconds limit)
{
    QPointer<WsChannel> self(this);
    _pingTimer.stop();
    _pongTimer.stop();
    _pongAwaited = false;
    if (!_socket || _finished || _socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    if (!_handshook || _tcpEnded) {
        abortNow();
        co_return;
    }
    detail::SignalRace race(limit);
    race.on(_socket, &QAbstractSocket::disconnected).on(this, &QObject::destroyed);
    sendClose(std::nullopt); // a close frame without a status
    if (!_closeTimer.isActive())
        _closeTimer.start(limit);
    co_await race;
    if (self && !_finished)
        abortNow();
}

void WsChannel::abandon(std::chrono::milliseconds limit)
{
    // Only the owner's signals stop: an open() still waiting hears the channel go.
    QObject::disconnect(this, &WsChannel::ended, nullptr, nullptr);
    QObject::disconnect(this, &WsChannel::failed, nullptr, nullptr);
    _sink = nullptr;
    _messageSink = nullptr;
    _abandoned = true;
    _pingTimer.stop();
    _pongTimer.stop();
    _pongAwaited = false;
    if (!_socket || _finished || _tcpEnded || !_handshook || _socket->state() == QAbstractSocket::UnconnectedState) {
        if (_socket && !_finished)
            abortNow(); // finish() deletes the channel
        else
            deleteLater();
        return;
    }
    sendClose(std::nullopt);
    _closeTimer.start(limit);
}

void WsChannel::detach(QObject *receiver)
{
    QObject::disconnect(this, nullptr, receiver, nullptr);
}

std::optional<int> WsChannel::closeCode() const
{
    if (_broken)
        return std::nullopt;
    if (_pingTimedOut)
        return int(kWsGoingAway);
    if (_serverClosed)
        return _serverCode;
    return std::nullopt;
}

// ---- Ending -----------------------------------------------------------------------------

void WsChannel::onDisconnected()
{
    if (!_handshook) {
        settleOpen(QStringLiteral("WebSocket не открылся"));
        return;
    }
    if (_aborting || _finished)
        return;
    _tcpEnded = true;
    _pingTimer.stop();
    _pongTimer.stop();
    _pongAwaited = false;
    // What the socket read before it ended is handed on first (after a resume, when paused).
    if (handingOn() && !_reader.stopped() && (_inboxAt < _inbox.size() || _socket->bytesAvailable() > 0)) {
        postPump();
        return;
    }
    finish();
}

void WsChannel::onSocketError()
{
    if (!_handshook) {
        QString text = _socket->errorString();
        if (text.isEmpty() || _socket->error() == QAbstractSocket::UnknownSocketError)
            text = QStringLiteral("WebSocket не открылся");
        settleOpen(text);
        return;
    }
    // A peer that ended the TCP connection ends the stream; `disconnected` reports that.
    if (_aborting || _finished || _socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    reportFailed(_socket->errorString());
    abortNow();
}

void WsChannel::onPingDue()
{
    if (!_open || !handingOn())
        return;
    writeFrame(WsOpcode::ping, {});
    _pongAwaited = true;
    if (!_paused)
        _pongTimer.start();
}

void WsChannel::onPongOverdue()
{
    if (!_open || !_pongAwaited || _finished)
        return;
    _pingTimedOut = true;
    sendClose(kWsGoingAway);
    // A peer that does not answer pings may not answer the close frame either.
    _socket->flush();
    abortNow();
}

void WsChannel::onCloseOverdue()
{
    if (!_finished)
        abortNow();
}

void WsChannel::abortNow()
{
    _aborting = true;
    if (_socket)
        _socket->abort();
    finish();
}

void WsChannel::finish()
{
    if (_finished)
        return;
    _finished = true;
    _open = false;
    _pingTimer.stop();
    _pongTimer.stop();
    _closeTimer.stop();
    _pongAwaited = false;
    _messageSink = nullptr;
    if (!_pumping) {
        _inbox = QByteArray();
        _inboxAt = 0;
    }
    if (_abandoned) {
        deleteLater();
        return;
    }
    if (_handshook && !_reported) {
        _reported = true;
        Q_EMIT ended();
    }
}

void WsChannel::reportFailed(const QString &text)
{
    if (_reported)
        return;
    _reported = true;
    _open = false;
    Q_EMIT failed(text);
}

} // namespace tavo
