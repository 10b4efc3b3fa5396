#include "protocol/connection.h"

#include "protocol/await_util.h"
#include "protocol/envelope.h"
#include "protocol/errors.h"
#include "protocol/hooks.h"
#include "protocol/long_poll.h"
#include "protocol/wire_rules.h"
#include "protocol/ws_channel_io.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>
#include <QTimerEvent>
#include <QScopeGuard>
#include <QUrlQuery>

namespace tavo {

static_assert(ConnectionTimings{}.maxMessageBytes == lpMaxFrameBytes);

namespace {

// A WebSocket frame this large is decoded apart from its reading and its handling (onData).
constexpr qsizetype kFrameDecodedApart = qsizetype(1) << 20;

const QByteArray sessionHeader = QByteArrayLiteral("x-tavo-session");
const QByteArray protobufType = QByteArrayLiteral("application/x-protobuf");

bool isSecureScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QUrl lpUrl(const QString &endpoint, const QString &path, const QString &query = {})
{
    const QUrl in(endpoint);
    QUrl out;
    out.setScheme(isSecureScheme(in.scheme()) ? QStringLiteral("https") : QStringLiteral("http"));
    out.setHost(in.host());
    out.setPort(in.port());
    out.setPath(path);
    if (!query.isEmpty())
        out.setQuery(query);
    return out;
}

template <typename E>
std::exception_ptr errorPtr(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// Aborts every request of a retired HTTP client and deletes it.
void retireHttp(QNetworkAccessManager *http)
{
    const auto replies = http->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
    http->deleteLater();
}

} // namespace

TavoConnection::TavoConnection(QString url, bool longPoll, ConnectionTimings timings, QObject *parent)
    : QObject(parent), _url(std::move(url)), _longPoll(longPoll), _timings(timings)
{
}

TavoConnection::~TavoConnection()
{
    // Every coroutine still waiting on this connection is resumed from the event loop; each
    // finds its guard empty or its request failed and never touches this object again.
    const auto closedError = errorPtr(TavoStateError(stateText::connectionClosed()));
    for (auto &[id, slot] : _pending) {
        if (slot->http)
            slot->http->disconnect(this);
        if (!slot->done())
            slot->error = closedError;
        if (slot->waiter)
            detail::resumeLater(std::exchange(slot->waiter, {}));
    }
    _pending.clear();
    for (auto &delivery : _deliveries) {
        if (auto *resume = std::get_if<Resume>(&delivery))
            detail::resumeLater(resume->handle);
    }
    _deliveries.clear();
    for (auto handle : _closedWaiters)
        detail::resumeLater(handle);
    _closedWaiters.clear();
    if (_ws) {
        // The socket may be in the middle of handing over a frame: it is closed and deleted
        // from the event loop, never here.
        _ws->detach(this);
        _ws->setParent(nullptr);
        QMetaObject::invokeMethod(_ws, [ws = _ws, limit = _timings.close] { ws->abandon(limit); },
                                  Qt::QueuedConnection);
    }
    if (_http)
        retireHttp(_http);
}

milliseconds TavoConnection::limitOf(Limit limit) const
{
    switch (limit) {
    case Limit::send:
        return _timings.send;
    case Limit::heartbeat:
        return _timings.heartbeat;
    case Limit::request:
        break;
    }
    return _timings.request;
}

// ---- Endpoints --------------------------------------------------------------------------

void TavoConnection::checkEndpoint(const QString &url, bool longPoll)
{
    Q_UNUSED(longPoll); // the long-poll URLs keep the endpoint's security (wss -> https)
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw TavoStateError(stateText::badEndpoint());
    const QString scheme = parsed.scheme().toLower();
    if (isSecureScheme(scheme))
        return;
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("http"))
        throw TavoStateError(stateText::badEndpoint());
    if (!isLoopbackHost(parsed.host()))
        throw TavoStateError(stateText::insecureEndpoint(scheme + QStringLiteral("://") + parsed.host()));
}

QString TavoConnection::lpUrlFor(const QString &url)
{
    return lpUrl(url, QStringLiteral("/lp")).toString(QUrl::FullyEncoded);
}

QUrl TavoConnection::lpPollUrl(const QString &url)
{
    return lpUrl(url, QStringLiteral("/lp/poll"), QStringLiteral("wait=25"));
}

QUrl TavoConnection::lpCloseUrl(const QString &url)
{
    return lpUrl(url, QStringLiteral("/lp/close"));
}

// ---- Handshake --------------------------------------------------------------------------

QCoro::Task<tavo::v1::HelloAck> TavoConnection::connect(std::optional<QString> resumeToken)
{
    checkEndpoint(_url, _longPoll);
    Envelope hello;
    auto *body = hello.mutable_hello();
    body->set_protocol_version(1);
    body->set_client_name("tavo_client");
    body->set_client_version("1.0.43");
    if (resumeToken && !resumeToken->isEmpty())
        body->set_session_resume(resumeToken->toStdString());
    if (_longPoll)
        co_return co_await connectLp(std::move(hello));
    co_return co_await connectWs(std::move(hello));
}

QCoro::Task<tavo::v1::HelloAck> TavoConnection::connectWs(Envelope hello)
{
    QPointer<TavoConnection> guard(this);
    auto *ws = new WsChannel(_timings.ping, _timings.pong, _timings.maxMessageBytes, this);
    _ws = ws;
    // The receive path is live before anything is sent: pushes may come during the handshake.
    ws->onBinaryFrame(this, &TavoConnection::onData);
    QObject::connect(ws, &WsChannel::ended, this,
                     [this] { fail(errorPtr(TavoStateError(stateText::connectionClosed()))); });
    QObject::connect(ws, &WsChannel::failed, this, [this, ws](const QString &text) {
        if (ws->overCap())
            _overSize = true;
        fail(errorPtr(TavoNetworkError(text)));
    });

    std::exception_ptr openError;
    try {
        co_await ws->open(QUrl(_url), _timings.open);
    } catch (...) {
        openError = std::current_exception();
    }
    if (!guard)
        throw TavoStateError(stateText::connectionClosed());
    if (openError) {
        if (_ws == ws) {
            ws->detach(this);
            ws->abandon(_timings.close);
            _ws = nullptr;
        }
        std::rethrow_exception(openError);
    }
    if (_ws != ws)
        throw TavoStateError(stateText::connectionClosed());

    Envelope reply = co_await call(std::move(hello), _timings.request);
    if (!guard)
        throw TavoStateError(stateText::connectionClosed());
    if (reply.body_case() != Envelope::kHelloAck)
        throw TavoStateError(stateText::handshakeNotAck());
    _helloAck = std::move(*reply.mutable_hello_ack());
    // A copy: QCoro moves from an lvalue handed to co_return.
    co_return tavo::v1::HelloAck(*_helloAck);
}

QCoro::Task<tavo::v1::HelloAck> TavoConnection::connectLp(Envelope hello)
{
    QPointer<TavoConnection> guard(this);
    _lpClosed = false;
    if (!_http)
        _http = new QNetworkAccessManager(this);
    Envelope reply = co_await call(std::move(hello), _timings.request);
    if (!guard)
        throw TavoStateError(stateText::connectionClosed());
    if (reply.body_case() != Envelope::kHelloAck)
        throw TavoStateError(stateText::handshakeNotAck());
    // Without a session the connection would look online and never receive a push.
    if (_lpSession.isEmpty())
        throw TavoStateError(stateText::lpNoSession());
    _helloAck = std::move(*reply.mutable_hello_ack());
    pollLoop(); // runs on its own until the connection ends
    // A copy: QCoro moves from an lvalue handed to co_return.
    co_return tavo::v1::HelloAck(*_helloAck);
}

// ---- Requests ---------------------------------------------------------------------------

QCoro::Task<TavoConnection::Envelope> TavoConnection::call(Envelope request, milliseconds limit,
                                                           qint64 maxReplyBytes)
{
    if (_longPoll ? _http == nullptr : _ws == nullptr)
        throw TavoStateError(stateText::noConnection());

    auto slot = std::make_shared<Slot>();
    slot->id = uint64_t(++_nextId);
    slot->limit = limit;
    slot->maxReplyBytes = std::max(maxReplyBytes, _timings.maxMessageBytes);
    request.set_request_id(slot->id);
    _pending.emplace(slot->id, slot);
    if (slot->maxReplyBytes > _timings.maxMessageBytes) {
        // Raised before the request leaves: its reply may come at once.
        _largeReplies.insert(slot->maxReplyBytes);
        updateSocketCap();
    }
    slot->timerId = startTimer(limit, Qt::PreciseTimer);
    _timers.emplace(slot->timerId, slot->id);
    if (_longPoll)
        sendLp(slot, request);
    else
        sendWs(slot, request);

    // A named awaiter: GCC 12 mishandles braced temporaries in co_await expressions.
    SlotAwaiter awaiter{slot};
    co_await awaiter;
    // Only the slot is read from here on: the connection may be gone.
    if (slot->error)
        std::rethrow_exception(slot->error);
    Envelope reply = std::move(*slot->reply);
    if (reply.body_case() == Envelope::kError)
        throw TavoApiError(reply.error());
    co_return reply;
}

QCoro::Task<TavoConnection::Envelope> TavoConnection::ask(Envelope request, Envelope::BodyCase expected, Limit limit,
                                                          qint64 maxReplyBytes)
{
    Envelope reply = co_await call(std::move(request), limitOf(limit), maxReplyBytes);
    if (expected != Envelope::BODY_NOT_SET && reply.body_case() != expected)
        throw TavoStateError(stateText::unexpectedReply(bodyCaseName(expected)));
    co_return reply;
}

void TavoConnection::sendWs(const std::shared_ptr<Slot> &slot, Envelope &envelope)
{
    Q_UNUSED(slot);
    const QByteArray bytes = toBuffer(envelope);
    countFrame(envelope, bytes.size());
    _ws->send(bytes);
}

void TavoConnection::sendLp(const std::shared_ptr<Slot> &slot, const Envelope &envelope)
{
    // Requests posted over long-poll and their answers are not counted; poll frames are.
    QNetworkRequest request(QUrl(lpUrlFor(_url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, protobufType);
    if (!_lpSession.isEmpty())
        request.setRawHeader(sessionHeader, _lpSession);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = _http->post(request, toBuffer(envelope));
    limitLpReply(reply, slot->maxReplyBytes);
    slot->http = reply;
    const uint64_t id = slot->id;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { onLpHead(id); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, id, reply] { onLpFinished(id, reply); });
}

void TavoConnection::onLpHead(uint64_t id)
{
    const auto it = _pending.find(id);
    if (it == _pending.end() || it->second->headSeen)
        return;
    // The head came: the body gets the full limit again.
    Slot &slot = *it->second;
    slot.headSeen = true;
    _timers.erase(slot.timerId);
    killTimer(slot.timerId);
    slot.timerId = startTimer(slot.limit, Qt::PreciseTimer);
    _timers.emplace(slot.timerId, id);
}

void TavoConnection::onLpFinished(uint64_t id, QNetworkReply *reply)
{
    const auto slot = detach(id);
    reply->deleteLater();
    if (!slot)
        return;
    if (lpReplyOverCap(reply)) {
        _overSize = true;
        completeWithError(slot, errorPtr(TavoStateError(lpTooLargeText(slot->maxReplyBytes))));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        completeWithError(slot, errorPtr(TavoNetworkError(reply->errorString())));
        return;
    }
    if (status.toInt() != 200) {
        completeWithError(slot, errorPtr(TavoStateError(stateText::lpHttp(status.toInt()))));
        return;
    }
    if (!_lpClosed && reply->hasRawHeader(sessionHeader))
        _lpSession = reply->rawHeader(sessionHeader);
    try {
        complete(slot, fromBuffer(takeLpReplyBody(reply)));
    } catch (...) {
        completeWithError(slot, std::current_exception());
    }
}

std::shared_ptr<TavoConnection::Slot> TavoConnection::detach(uint64_t id)
{
    const auto it = _pending.find(id);
    if (it == _pending.end())
        return {};
    auto slot = std::move(it->second);
    _pending.erase(it);
    _timers.erase(slot->timerId);
    killTimer(slot->timerId);
    if (slot->maxReplyBytes > _timings.maxMessageBytes) {
        _largeReplies.erase(_largeReplies.find(slot->maxReplyBytes));
        updateSocketCap();
    }
    return slot;
}

void TavoConnection::timerEvent(QTimerEvent *event)
{
    const auto it = _timers.find(event->timerId());
    if (it == _timers.end()) {
        killTimer(event->timerId());
        return;
    }
    onTimeout(it->second);
}

void TavoConnection::onTimeout(uint64_t id)
{
    const auto slot = detach(id);
    if (!slot)
        return;
    if (QNetworkReply *reply = slot->http) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // A reply that comes later finds no request and is dropped.
    completeWithError(slot, errorPtr(TavoTimeoutError(slot->limit)));
}

void TavoConnection::complete(const std::shared_ptr<Slot> &slot, Envelope reply)
{
    if (slot->done())
        return;
    slot->reply = std::move(reply);
    if (slot->waiter)
        deliver(Resume{std::exchange(slot->waiter, {})});
}

void TavoConnection::completeWithError(const std::shared_ptr<Slot> &slot, std::exception_ptr error)
{
    if (slot->done())
        return;
    slot->error = std::move(error);
    if (slot->waiter)
        deliver(Resume{std::exchange(slot->waiter, {})});
}

// ---- Receiving --------------------------------------------------------------------------

void TavoConnection::onData(const QByteArray &frame)
{
    // A large frame is decoded on a worker thread (decodeApart), and what it answers or pushes
    // goes on in an event of its own: reading it off the socket, decoding it and handling it
    // would otherwise hold the UI thread as one (a peer's poll of 20 MB held it a quarter of a
    // second). The bytes are the socket's own, shared, not copied. A frame that comes while one
    // waits to be decoded waits behind it, so that frames are handled in the order they came.
    if (frame.size() >= kFrameDecodedApart || _framesQueued > 0) {
        ++_framesQueued;
        deliver(Frame{frame, frame.size() >= kFrameDecodedApart ? decodeApart(frame) : nullptr});
        return;
    }
    if (std::optional<Envelope> envelope = takeFrame(frame))
        handleFrame(std::move(*envelope), frame.size());
}

bool TavoConnection::mayPassPushCap(const QByteArray &frame) const
{
    // Only the reply to a waiting request whose bound takes it. The request id is the envelope's
    // field 1, which encoders write first (tag 0x08, then a varint): a frame that does not name
    // such a request there is refused unread, so that no peer makes the client decode tens of
    // megabytes it will not take.
    if (_largeReplies.empty() || frame.size() > *_largeReplies.rbegin() || frame.size() < 2 || frame[0] != 0x08)
        return false;
    uint64_t id = 0;
    for (int i = 1, shift = 0; i < std::min<qsizetype>(frame.size(), 11); ++i, shift += 7) {
        const auto byte = static_cast<unsigned char>(frame[i]);
        id |= uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            const auto it = _pending.find(id);
            return it != _pending.end() && frame.size() <= it->second->maxReplyBytes;
        }
    }
    return false;
}

std::shared_ptr<TavoConnection::Decoding> TavoConnection::decodeApart(const QByteArray &frame)
{
    if (frame.size() > _timings.maxMessageBytes && !mayPassPushCap(frame))
        return nullptr;
    // Decoding tens of megabytes copies every text into memory the process has not touched yet,
    // and on a virtual machine each new page costs the thread that touches it: a worker pays,
    // and the frames behind this one wait for it (drain), so that the order holds.
    auto decoding = std::make_shared<Decoding>();
    auto promise = std::make_shared<QPromise<void>>();
    decoding->done = promise->future();
    auto *watcher = new QFutureWatcher<void>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, decoding] {
        watcher->deleteLater();
        decoding->ready = true;
        postDrain();
    });
    watcher->setFuture(decoding->done);
    QThreadPool::globalInstance()->start([promise, decoding, frame] {
        promise->start();
        try {
            decoding->envelope = fromBuffer(frame);
        } catch (const WireDecodeError &error) {
            decoding->error = error.text();
        }
        promise->finish();
    });
    return decoding;
}

std::optional<TavoConnection::Envelope> TavoConnection::takeFrame(const QByteArray &frame, Decoding *decoded)
{
    const qsizetype bytes = frame.size();
    const bool underCap = bytes <= _timings.maxMessageBytes;
    if (underCap && !decoded)
        return decodeFrame(frame);
    std::optional<Envelope> envelope;
    if (decoded) {
        envelope = std::move(decoded->envelope);
        if (!envelope && underCap) {
            recordFault(decoded->error,
                        QStringLiteral("TavoConnection: a binary frame of %1 bytes did not decode and was dropped")
                            .arg(bytes));
            return std::nullopt;
        }
    } else if (mayPassPushCap(frame)) {
        try {
            envelope = fromBuffer(frame);
        } catch (const WireDecodeError &) {
        }
    }
    if (underCap)
        return envelope;
    if (envelope && envelope->request_id() != 0) {
        const auto it = _pending.find(envelope->request_id());
        if (it != _pending.end() && bytes <= it->second->maxReplyBytes)
            return envelope;
    }
    // A push, or a reply nobody waits for, over the push cap: as the socket does over its cap.
    const QString text = QStringLiteral("WebSocket: сообщение сервера больше %1 байт").arg(_timings.maxMessageBytes);
    recordFault(text, QStringLiteral("TavoConnection: a frame of %1 bytes that no waiting request takes was refused")
                          .arg(bytes));
    _overSize = true;
    fail(errorPtr(TavoNetworkError(text)));
    return std::nullopt;
}

void TavoConnection::updateSocketCap()
{
    if (_ws)
        _ws->setMessageCap(_largeReplies.empty() ? _timings.maxMessageBytes : *_largeReplies.rbegin());
}

std::optional<TavoConnection::Envelope> TavoConnection::decodeFrame(const QByteArray &frame)
{
    try {
        return fromBuffer(frame);
    } catch (const WireDecodeError &error) {
        // Never fatal: recorded and dropped; a request waiting for it times out as usual.
        recordFault(error.text(),
                    QStringLiteral("TavoConnection: a binary frame of %1 bytes did not decode and was dropped")
                        .arg(frame.size()));
        return std::nullopt;
    }
}

void TavoConnection::onPollFrame(const QByteArray &frame)
{
    handleFrame(fromBuffer(frame), frame.size()); // a decoding error ends the poll loop
}

void TavoConnection::handleFrame(Envelope envelope, qsizetype bytes)
{
    countFrame(envelope, bytes);
    const uint64_t id = envelope.request_id();
    // Replies come over the socket; on long-poll each reply is its POST's answer.
    if (id != 0 && !_longPoll) {
        if (const auto slot = detach(id)) {
            if (slot->done())
                return;
            slot->reply = std::move(envelope);
            if (!slot->waiter)
                return;
            // With nothing queued before it, the waiter goes on at once: the frame has been
            // handled, and the socket is only ever deleted later, so the waiter may even delete
            // this connection. Otherwise it waits its turn behind earlier frames.
            if (deliverNow())
                std::exchange(slot->waiter, {}).resume();
            else
                deliver(Resume{std::exchange(slot->waiter, {})});
            return;
        }
    }
    if (id == 0) {
        if (!_longPoll && deliverNow())
            Q_EMIT push(envelope);
        else
            deliver(Push{std::move(envelope), bytes});
    }
    // Otherwise a late reply, or an id never issued: dropped.
}

bool TavoConnection::deliverNow() const
{
    return _deliveries.empty() && !_draining && !_decodingQueued;
}

void TavoConnection::countFrame(const Envelope &envelope, qsizetype bytes)
{
    FrameCounter *counter = frameCounter();
    if (!counter)
        return;
    try {
        counter->countFrame(envelope, bytes);
    } catch (...) {
        // A failing count never stops a frame.
    }
}

// ---- Long-poll receive loop -------------------------------------------------------------

bool TavoConnection::pollWaitEnded(const QPointer<QNetworkReply> &reply, int first, milliseconds limit)
{
    if (_lpClosed) {
        if (reply)
            reply->deleteLater();
        return false;
    }
    if (first == -1) {
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        throw TavoTimeoutError(limit);
    }
    return true;
}

QCoro::Task<void> TavoConnection::pollLoop()
{
    QPointer<TavoConnection> guard(this);
    try {
        while (!_lpClosed && !_lpSession.isEmpty() && _http) {
            QNetworkRequest request(lpPollUrl(_url));
            request.setRawHeader(sessionHeader, _lpSession);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QPointer<QNetworkReply> reply = _http->get(request);
            limitLpReply(reply, _timings.maxMessageBytes);
            _pollReply = reply;

            detail::SignalRace head(_timings.pollHead);
            head.on(reply.data(), &QNetworkReply::metaDataChanged)
                .on(reply.data(), &QNetworkReply::finished)
                .on(reply.data(), &QObject::destroyed);
            const int headFirst = co_await head;
            if (!guard || !pollWaitEnded(reply, headFirst, _timings.pollHead))
                co_return;
            if (reply && !reply->isFinished()) {
                detail::SignalRace body(_timings.pollBody);
                body.on(reply.data(), &QNetworkReply::finished).on(reply.data(), &QObject::destroyed);
                const int bodyFirst = co_await body;
                if (!guard || !pollWaitEnded(reply, bodyFirst, _timings.pollBody))
                    co_return;
            }
            if (!reply)
                throw TavoNetworkError(QStringLiteral("lp poll: запрос прерван"));
            reply->deleteLater();
            if (lpReplyOverCap(reply)) {
                _overSize = true;
                fail(errorPtr(TavoStateError(lpTooLargeText(_timings.maxMessageBytes))));
                co_return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                throw TavoNetworkError(reply->errorString());
            if (status.toInt() == 204)
                continue;
            if (status.toInt() != 200) {
                fail(errorPtr(TavoStateError(stateText::lpPollHttp(status.toInt()))));
                co_return;
            }
            const LpFrames frames = splitLpFrames(takeLpReplyBody(reply));
            for (const QByteArray &frame : frames.frames)
                onPollFrame(frame);
            if (frames.broken) {
                fail(errorPtr(TavoStateError(stateText::lpBadFraming())));
                co_return;
            }
        }
    } catch (...) {
        if (guard && !_lpClosed)
            fail(std::current_exception());
    }
}

// ---- Ending -----------------------------------------------------------------------------

void TavoConnection::fail(std::exception_ptr error)
{
    std::optional<int> code;
    if (WsChannel *ws = std::exchange(_ws, nullptr)) {
        code = ws->closeCode();
        ws->detach(this);
        ws->abandon(_timings.close);
    }
    _lpSession.clear();
    decodeQueuedFrames();

    // Every request still waiting fails with the same error, in the order they were sent.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &[id, slot] : pending) {
        _timers.erase(slot->timerId);
        killTimer(slot->timerId);
        if (QNetworkReply *reply = slot->http) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        completeWithError(slot, error);
    }
    // On long-poll nothing more is posted after a failure.
    if (_longPoll)
        dropHttp();
    if (!_closedResult)
        finishClosed(ConnectionClosed{_longPoll ? std::nullopt : code});
}

void TavoConnection::dropHttp()
{
    if (_pollReply) {
        _pollReply->abort();
        _pollReply = nullptr;
    }
    if (QNetworkAccessManager *http = std::exchange(_http, nullptr))
        retireHttp(http);
}

QCoro::Task<void> TavoConnection::close()
{
    QPointer<TavoConnection> guard(this);
    if (_longPoll) {
        _lpClosed = true;
        const QByteArray session = std::exchange(_lpSession, {});
        if (_pollReply) {
            _pollReply->abort();
            _pollReply = nullptr;
        }
        if (QNetworkAccessManager *http = std::exchange(_http, nullptr)) {
            if (session.isEmpty()) {
                retireHttp(http);
            } else {
                // Not waited for: whatever its outcome, the client is closed afterwards.
                QNetworkRequest request(lpCloseUrl(_url));
                request.setHeader(QNetworkRequest::ContentTypeHeader, protobufType);
                request.setRawHeader(sessionHeader, session);
                QNetworkReply *reply = http->post(request, QByteArray());
                auto retire = [http, done = std::make_shared<bool>(false)] {
                    if (!std::exchange(*done, true))
                        retireHttp(http);
                };
                QObject::connect(reply, &QNetworkReply::finished, http, retire);
                QTimer::singleShot(_timings.close, http, retire);
            }
        }
        if (!_closedResult)
            finishClosed(ConnectionClosed{});
        co_return;
    }

    if (WsChannel *ws = std::exchange(_ws, nullptr)) {
        ws->detach(this);
        QPointer<WsChannel> channel(ws);
        co_await ws->close(_timings.close);
        if (!guard)
            co_return;
        if (channel)
            channel->deleteLater();
    }
    if (!_closedResult)
        finishClosed(ConnectionClosed{});
}

void TavoConnection::finishClosed(ConnectionClosed result)
{
    if (_closedResult)
        return;
    _closedResult = result;
    deliver(Closed{result});
}

QCoro::Task<ConnectionClosed> TavoConnection::waitClosed()
{
    if (_closedResult)
        co_return ConnectionClosed(*_closedResult);
    QPointer<TavoConnection> guard(this);
    ClosedAwaiter awaiter{this};
    co_await awaiter;
    if (!guard)
        co_return ConnectionClosed{};
    co_return ConnectionClosed(_closedResult.value_or(ConnectionClosed{}));
}

// ---- Deliveries -------------------------------------------------------------------------

void TavoConnection::deliver(Delivery delivery)
{
    _deliveries.push_back(std::move(delivery));
    postDrain();
}

void TavoConnection::postDrain()
{
    if (!_drainPosted) {
        _drainPosted = true;
        QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void TavoConnection::decodeQueuedFrames()
{
    if (_framesQueued == 0)
        return;
    std::deque<Delivery> queued = std::exchange(_deliveries, {});
    _framesQueued = 0;
    _decodingQueued = true;
    const auto endDecoding = qScopeGuard([this] { _decodingQueued = false; });
    // What each frame answers or pushes takes its place in the queue.
    for (Delivery &delivery : queued) {
        if (auto *frame = std::get_if<Frame>(&delivery)) {
            if (frame->decoding && !frame->decoding->ready) {
                frame->decoding->done.waitForFinished();
                frame->decoding->ready = true;
            }
            if (std::optional<Envelope> envelope = takeFrame(frame->bytes, frame->decoding.get()))
                handleFrame(std::move(*envelope), frame->bytes.size());
        } else {
            deliver(std::move(delivery));
        }
    }
}

void TavoConnection::drain()
{
    _drainPosted = false;
    QPointer<TavoConnection> self(this);
    _draining = true;
    const auto endDraining = qScopeGuard([&] {
        if (self)
            _draining = false;
    });
    while (!_deliveries.empty()) {
        // A frame still decoding on its worker holds back everything behind it; its end drains.
        if (const auto *frame = std::get_if<Frame>(&_deliveries.front()); frame && frame->decoding && !frame->decoding->ready)
            return;
        Delivery delivery = std::move(_deliveries.front());
        _deliveries.pop_front();
        if (auto *resume = std::get_if<Resume>(&delivery)) {
            resume->handle.resume();
        } else if (auto *pushed = std::get_if<Push>(&delivery)) {
            Q_EMIT push(pushed->envelope);
            if (!self)
                return;
            // A large push costs its listeners in proportion: the rest in another event, so that
            // a burst of them never holds the thread as one.
            if (pushed->bytes >= kFrameDecodedApart && !_deliveries.empty()) {
                postDrain();
                return;
            }
        } else if (auto *frame = std::get_if<Frame>(&delivery)) {
            --_framesQueued;
            // Handled while draining: what it answers or pushes is queued behind the rest.
            if (std::optional<Envelope> envelope = takeFrame(frame->bytes, frame->decoding.get()))
                handleFrame(std::move(*envelope), frame->bytes.size());
            if (!self)
                return;
            // After a large one, the rest in another event (see onData).
            if (frame->bytes.size() >= kFrameDecodedApart && !_deliveries.empty()) {
                postDrain();
                return;
            }
        } else {
            Q_EMIT closed(std::get<Closed>(delivery).result);
            if (!self)
                return;
            auto waiters = std::exchange(_closedWaiters, {});
            for (size_t i = 0; i < waiters.size(); ++i) {
                if (!self) {
                    detail::resumeLater(waiters[i]);
                    continue;
                }
                waiters[i].resume();
            }
        }
        if (!self)
            return;
    }
}

} // namespace tavo
