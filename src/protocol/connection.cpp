#include "protocol/connection.h"

#include "protocol/await_util.h"
#include "protocol/envelope.h"
#include "protocol/errors.h"
#include "protocol/hooks.h"
#include "protocol/long_poll.h"
#include "protocol/wire_rules.h"
#include "protocol/ws_channel_io.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimerEvent>
#include <QScopeGuard>
#include <QUrlQuery>

namespace tavo {

static_assert(ConnectionTimings{}.maxMessageBytes == lpMaxFrameBytes);

namespace {

// A message larger than this (or than the cap, if smaller) is decoded as it arrives rather than
// gathered whole; a push this large is handed on in an event of its own.
constexpr qsizetype kStreamFrom = qsizetype(1) << 20;
// A page's elements go to their sink in groups of about this much (or one larger element).
constexpr qint64 kItemGroupBytes = qint64(4) << 20;
// What Qt holds of a long-poll answer before it is read.
constexpr qint64 kLpAnswerBuffer = 256 * 1024;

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

struct TavoConnection::Incoming {
    // Small messages are gathered whole and decoded in one go.
    QByteArray whole;
    // Larger ones are decoded as they arrive.
    std::unique_ptr<EnvelopeStream> stream;
    qint64 bytes = 0;
    bool broken = false;
    // The request a long-poll answer belongs to (which holds this answer).
    std::weak_ptr<Slot> lpSlot;
    // The request whose sink takes the page's elements, and the group not queued yet.
    std::weak_ptr<Slot> target;
    bool handedOut = false;
    std::vector<EnvelopeStream::Item> group;
    qint64 groupBytes = 0;
};

// One poll answer read as it arrives: its frames, each a push read through an Incoming.
struct TavoConnection::PollReading : LpFrameReader::Events {
    explicit PollReading(TavoConnection *connection) : connection(connection) {}
    void frameBegins(qint64) override { connection->beginIncoming(frame, nullptr); }
    void frameData(const char *data, qsizetype size) override
    {
        // Reading stops at the first bytes that do not decode.
        if (!undecodable && !connection->takeIncoming(frame, data, size)) {
            undecodable = true;
            undecodableText = QStringLiteral("не удалось разобрать кадр");
        }
    }
    void frameEnds() override
    {
        if (undecodable)
            return;
        if (frame.broken) {
            undecodable = true;
            undecodableText = QStringLiteral("не удалось разобрать кадр");
            return;
        }
        const qint64 bytes = frame.bytes;
        std::optional<Envelope> envelope = connection->finishIncoming(frame);
        frame.whole = QByteArray();
        frame.stream.reset();
        if (frame.broken) {
            undecodable = true;
            undecodableText = QStringLiteral("не удалось разобрать кадр");
        } else if (envelope) {
            connection->handleFrame(std::move(*envelope), bytes);
        }
    }
    TavoConnection *connection;
    Incoming frame;
    LpFrameReader frames{*this};
    // A frame did not decode: the poll loop ends the connection.
    bool undecodable = false;
    QString undecodableText;
};

// The channel hands the socket's binary messages here in pieces (ws_channel_io.h).
class TavoConnection::WsReceiver : public WsMessageSink {
public:
    explicit WsReceiver(TavoConnection *connection) : _connection(connection) {}
    void messageBegins() override { _connection->beginIncoming(*_connection->_wsIncoming, nullptr); }
    void messageData(const char *data, qsizetype size) override
    {
        _connection->takeIncoming(*_connection->_wsIncoming, data, size);
    }
    // The connection (and this receiver with it) may be gone when this returns.
    void messageEnds() override { _connection->onWsMessageEnds(); }

private:
    TavoConnection *_connection;
};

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
        _ws->setSink(nullptr);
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
    auto *ws = new WsChannel(_timings.ping, _timings.pong, this);
    _ws = ws;
    // The receive path is live before anything is sent: pushes may come during the handshake.
    _wsIncoming = std::make_unique<Incoming>();
    _wsReceiver = std::make_unique<WsReceiver>(this);
    ws->setSink(_wsReceiver.get());
    QObject::connect(ws, &WsChannel::ended, this,
                     [this] { fail(errorPtr(TavoStateError(stateText::connectionClosed()))); });
    QObject::connect(ws, &WsChannel::failed, this,
                     [this](const QString &text) { fail(errorPtr(TavoNetworkError(text))); });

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
            ws->setSink(nullptr);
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

QCoro::Task<TavoConnection::Envelope> TavoConnection::call(Envelope request, milliseconds limit, ItemSink sink)
{
    if (_longPoll ? _http == nullptr : _ws == nullptr)
        throw TavoStateError(stateText::noConnection());

    auto slot = std::make_shared<Slot>();
    slot->id = uint64_t(++_nextId);
    slot->limit = limit;
    slot->sink = std::move(sink);
    request.set_request_id(slot->id);
    _pending.emplace(slot->id, slot);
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
                                                          ItemSink sink)
{
    Envelope reply = co_await call(std::move(request), limitOf(limit), std::move(sink));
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
    // Qt holds no more than this of the answer before it is read, so that the transfer stops on
    // the wire while the answer's reading waits (readingPaused).
    reply->setReadBufferSize(kLpAnswerBuffer);
    slot->http = reply;
    slot->answer = std::make_unique<Incoming>();
    beginIncoming(*slot->answer, slot);
    const uint64_t id = slot->id;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { onLpHead(id); });
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id] { onLpData(id); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, id] { onLpFinished(id); });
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

void TavoConnection::onLpData(uint64_t id)
{
    const auto it = _pending.find(id);
    if (it == _pending.end())
        return;
    const std::shared_ptr<Slot> slot = it->second;
    QNetworkReply *reply = slot->http;
    if (!reply || !slot->answer)
        return;
    // Only a 200 answer is an envelope; another's body is read and dropped (onLpFinished says
    // why), so that its end comes.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    if (status.toInt() != 200) {
        while (reply->bytesAvailable() > 0)
            reply->skip(reply->bytesAvailable());
        return;
    }
    QPointer<TavoConnection> self(this);
    // A slice at a time, each back in the event loop, until the reading waits for a sink.
    while (self && !readingPaused() && reply->bytesAvailable() > 0 && !slot->done()) {
        const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kLpAnswerBuffer));
        if (!takeIncoming(*slot->answer, chunk.constData(), chunk.size()))
            return;
    }
}

void TavoConnection::onLpFinished(uint64_t id)
{
    const auto it = _pending.find(id);
    if (it == _pending.end())
        return;
    const std::shared_ptr<Slot> slot = it->second;
    QNetworkReply *reply = slot->http;
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() == 200 && reply->error() == QNetworkReply::NoError) {
        // What is left of the answer is read first; while a sink has elements to take, the end
        // waits (resumeReading comes back here).
        onLpData(id);
        if (readingPaused() || slot->done() || reply->bytesAvailable() > 0)
            return;
    }
    detach(id);
    reply->deleteLater();
    slot->http = nullptr;
    // No answer, or one cut short (its bytes so far are no envelope).
    if (!status.isValid() || (status.toInt() == 200 && reply->error() != QNetworkReply::NoError)) {
        completeWithError(slot, errorPtr(TavoNetworkError(reply->errorString())));
        return;
    }
    if (status.toInt() != 200) {
        completeWithError(slot, errorPtr(TavoStateError(stateText::lpHttp(status.toInt()))));
        return;
    }
    if (!_lpClosed && reply->hasRawHeader(sessionHeader))
        _lpSession = reply->rawHeader(sessionHeader);
    std::optional<Envelope> envelope = finishIncoming(*slot->answer);
    slot->answer.reset();
    if (envelope)
        complete(slot, std::move(*envelope));
    else if (!slot->done())
        completeWithError(slot, errorPtr(WireDecodeError(QStringLiteral("не удалось разобрать кадр"))));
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
    const auto it = _pending.find(id);
    if (it == _pending.end())
        return;
    Slot &waiting = *it->second;
    // The limit measures silence: while the server's bytes keep coming (this reply's, or a long
    // message it waits behind on the socket), or their reading waits for a sink, a request is
    // given the rest of the limit from the last bytes.
    auto last = _lastBytes;
    if (waiting.receiving)
        last = std::max(last, waiting.lastBytes);
    if (readingPaused() || last != std::chrono::steady_clock::time_point{}) {
        const auto silent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - last);
        if (readingPaused() || silent < waiting.limit) {
            const milliseconds rest = readingPaused() ? waiting.limit : waiting.limit - silent;
            _timers.erase(waiting.timerId);
            killTimer(waiting.timerId);
            waiting.timerId = startTimer(std::max(rest, milliseconds(1)), Qt::PreciseTimer);
            _timers.emplace(waiting.timerId, id);
            return;
        }
    }
    // A reply that comes later finds no request and is dropped.
    failRequest(it->second, errorPtr(TavoTimeoutError(waiting.limit)));
}

void TavoConnection::failRequest(std::shared_ptr<Slot> slot, std::exception_ptr error)
{
    detach(slot->id);
    if (QNetworkReply *reply = slot->http) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        slot->http = nullptr;
    }
    completeWithError(slot, std::move(error));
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

void TavoConnection::readPoll(QNetworkReply *reply, PollReading &reading)
{
    if (!reply || reading.undecodable)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() != 200)
        return;
    // Pushes go out in order through the deliveries; a slice at a time.
    while (reply->bytesAvailable() > 0 && !reading.undecodable) {
        const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), kLpAnswerBuffer));
        reading.frames.feed(chunk.constData(), chunk.size());
    }
}

void TavoConnection::beginIncoming(Incoming &in, const std::shared_ptr<Slot> &lpSlot)
{
    in.whole.clear();
    in.stream.reset();
    in.bytes = 0;
    in.broken = false;
    in.lpSlot = lpSlot;
    in.target.reset();
    in.handedOut = false;
    in.group.clear();
    in.groupBytes = 0;
}

std::shared_ptr<TavoConnection::Slot> TavoConnection::slotOf(const Incoming &in) const
{
    if (!in.lpSlot.expired())
        return in.lpSlot.lock();
    uint64_t id = 0;
    if (in.stream) {
        id = in.stream->requestId();
    } else {
        // The request id is the envelope's field 1, which encoders write first (tag 0x08, then
        // a varint).
        const QByteArray &bytes = in.whole;
        if (bytes.size() < 2 || bytes[0] != 0x08)
            return {};
        for (int i = 1, shift = 0; i < std::min<qsizetype>(bytes.size(), 11); ++i, shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            id |= uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
    }
    if (id == 0)
        return {};
    const auto it = _pending.find(id);
    return it == _pending.end() ? nullptr : it->second;
}

void TavoConnection::noteProgress(Incoming &in)
{
    // A long message holds back the replies behind it on the socket: while its bytes come, the
    // connection is not silent. (Small pushes do not keep a request that is never answered.)
    if (in.stream)
        _lastBytes = std::chrono::steady_clock::now();
    if (const std::shared_ptr<Slot> slot = slotOf(in)) {
        slot->receiving = true;
        slot->lastBytes = std::chrono::steady_clock::now();
    }
}

bool TavoConnection::takeIncoming(Incoming &in, const char *data, qsizetype size)
{
    if (in.broken)
        return false;
    in.bytes += size;
    if (!in.stream) {
        // Gathered whole while it is small: the common case costs one decode, as it always did.
        if (in.whole.size() + size <= std::min(kStreamFrom, _timings.maxMessageBytes)) {
            in.whole.append(data, size);
            noteProgress(in);
            return true;
        }
        in.stream = std::make_unique<EnvelopeStream>(_timings.maxMessageBytes);
        Incoming *incoming = &in;
        in.stream->emitItems(
            [this, incoming] {
                // Over long-poll only a POST's answer is a reply; a poll's frames are pushes.
                if (_longPoll && incoming->lpSlot.expired())
                    return false;
                std::shared_ptr<Slot> slot = slotOf(*incoming);
                if (!slot || !slot->sink || slot->done())
                    return false;
                incoming->target = std::move(slot);
                incoming->handedOut = true;
                return true;
            },
            [this, incoming](EnvelopeStream::Item item) {
                incoming->groupBytes += std::max<qint64>(item.bytes, 1);
                incoming->group.push_back(std::move(item));
                if (incoming->groupBytes >= kItemGroupBytes)
                    flushItems(*incoming);
            });
        const QByteArray first = std::exchange(in.whole, {});
        feedStream(in, first.constData(), first.size());
        if (in.broken)
            return false;
    }
    feedStream(in, data, size);
    if (in.broken)
        return false;
    noteProgress(in);
    return true;
}

void TavoConnection::feedStream(Incoming &in, const char *data, qsizetype size)
{
    try {
        in.stream->feed(data, size);
    } catch (const WireDecodeError &error) {
        onStreamBroken(in, error.text());
    }
}

void TavoConnection::onStreamBroken(Incoming &in, const QString &error)
{
    // Never fatal for the connection: recorded, and the rest of the message is dropped; the
    // request it answers fails at once (what of its page went on before stays applied).
    in.broken = true;
    recordFault(error, QStringLiteral("TavoConnection: a message of at least %1 bytes did not decode and was dropped")
                           .arg(in.bytes));
    const std::shared_ptr<Slot> slot = slotOf(in);
    in.group.clear();
    in.groupBytes = 0;
    if (slot && !slot->done())
        failRequest(slot, errorPtr(WireDecodeError(error)));
}

void TavoConnection::flushItems(Incoming &in)
{
    if (in.group.empty())
        return;
    ++_itemsQueued;
    if (_ws)
        _ws->pause();
    deliver(Items{in.target.lock(), std::exchange(in.group, {}), std::exchange(in.groupBytes, 0)});
}

void TavoConnection::resumeReading()
{
    if (readingPaused())
        return;
    const auto now = std::chrono::steady_clock::now();
    // The wait for the sink was not the server's silence.
    _lastBytes = now;
    for (auto &[id, slot] : _pending) {
        if (slot->receiving)
            slot->lastBytes = now;
    }
    if (_ws)
        _ws->resume();
    // Long-poll answers go on (and end) from the event loop.
    for (auto &[id, slot] : _pending) {
        if (slot->http && slot->answer) {
            const uint64_t requestId = id;
            QMetaObject::invokeMethod(
                this,
                [this, requestId] {
                    const auto it = _pending.find(requestId);
                    if (it == _pending.end() || !it->second->http)
                        return;
                    if (it->second->http->isFinished())
                        onLpFinished(requestId);
                    else
                        onLpData(requestId);
                },
                Qt::QueuedConnection);
        }
    }
}

std::optional<TavoConnection::Envelope> TavoConnection::finishIncoming(Incoming &in)
{
    if (in.broken)
        return std::nullopt;
    if (!in.stream) {
        try {
            return fromBuffer(in.whole);
        } catch (const WireDecodeError &error) {
            onStreamBroken(in, error.text());
            return std::nullopt;
        }
    }
    std::optional<Envelope> envelope;
    try {
        envelope = in.stream->finish();
    } catch (const WireDecodeError &error) {
        onStreamBroken(in, error.text());
        return std::nullopt;
    }
    // The last elements go before the reply itself.
    flushItems(in);
    // Over the cap: what was passed over inside it, or the message itself when no sink took
    // its page apart.
    if (!in.stream->passedOver() && (in.handedOut || in.bytes <= _timings.maxMessageBytes))
        return envelope;
    if (envelope->request_id() == 0 && in.lpSlot.expired()) {
        // A push over the cap: its listener shows that something was there.
        deliver(Push{std::move(*envelope), qsizetype(in.bytes), true});
        return std::nullopt;
    }
    // A reply over the cap that no sink takes in pieces: its request fails, and says why.
    if (const std::shared_ptr<Slot> slot = slotOf(in); slot && !slot->done())
        failRequest(slot, errorPtr(TavoStateError(stateText::replyTooLarge(_timings.maxMessageBytes))));
    return std::nullopt;
}

void TavoConnection::onWsMessageEnds()
{
    Incoming &in = *_wsIncoming;
    const qint64 bytes = in.bytes;
    std::optional<Envelope> envelope = finishIncoming(in);
    in.whole = QByteArray();
    in.stream.reset();
    in.target.reset();
    if (envelope)
        handleFrame(std::move(*envelope), bytes);
}

std::optional<TavoConnection::Envelope> TavoConnection::decodeFrame(const QByteArray &frame)
{
    try {
        return fromBuffer(frame);
    } catch (const WireDecodeError &error) {
        // Never fatal: recorded and dropped.
        recordFault(error.text(),
                    QStringLiteral("TavoConnection: a binary frame of %1 bytes did not decode and was dropped")
                        .arg(frame.size()));
        return std::nullopt;
    }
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
        if (!_longPoll && deliverNow() && bytes < kStreamFrom)
            Q_EMIT push(envelope);
        else
            deliver(Push{std::move(envelope), bytes});
    }
    // Otherwise a late reply, or an id never issued: dropped.
}

bool TavoConnection::deliverNow() const
{
    return _deliveries.empty() && !_draining;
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
            // The answer's frames are read as they arrive, each push through an Incoming as a
            // WebSocket message is: one over the cap is passed over, not the connection.
            reply->setReadBufferSize(kLpAnswerBuffer);
            _pollReply = reply;
            auto reading = std::make_shared<PollReading>(this);
            QObject::connect(reply.data(), &QNetworkReply::readyRead, this,
                             [this, reply, reading] { readPoll(reply, *reading); });

            detail::SignalRace head(_timings.pollHead);
            head.on(reply.data(), &QNetworkReply::metaDataChanged)
                .on(reply.data(), &QNetworkReply::finished)
                .on(reply.data(), &QObject::destroyed);
            const int headFirst = co_await head;
            if (!guard || !pollWaitEnded(reply, headFirst, _timings.pollHead))
                co_return;
            // The body's limit measures silence: each arrival starts it again.
            while (reply && !reply->isFinished()) {
                detail::SignalRace body(_timings.pollBody);
                body.on(reply.data(), &QNetworkReply::finished)
                    .on(reply.data(), &QNetworkReply::readyRead)
                    .on(reply.data(), &QObject::destroyed);
                const int bodyFirst = co_await body;
                if (!guard || !pollWaitEnded(reply, bodyFirst, _timings.pollBody))
                    co_return;
                if (reading->undecodable)
                    break;
            }
            if (!reply)
                throw TavoNetworkError(QStringLiteral("lp poll: запрос прерван"));
            reply->disconnect(this);
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                throw TavoNetworkError(reply->errorString());
            if (status.toInt() == 204)
                continue;
            if (status.toInt() != 200) {
                fail(errorPtr(TavoStateError(stateText::lpPollHttp(status.toInt()))));
                co_return;
            }
            readPoll(reply, *reading);
            if (reading->undecodable) {
                reply->abort();
                fail(errorPtr(WireDecodeError(reading->undecodableText)));
                co_return;
            }
            if (reading->frames.endsInsideFrame()) {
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
        ws->setSink(nullptr);
        ws->detach(this);
        ws->abandon(_timings.close);
    }
    _lpSession.clear();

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
            slot->http = nullptr;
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
        ws->setSink(nullptr);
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
        Delivery delivery = std::move(_deliveries.front());
        _deliveries.pop_front();
        if (auto *resume = std::get_if<Resume>(&delivery)) {
            resume->handle.resume();
        } else if (auto *pushed = std::get_if<Push>(&delivery)) {
            if (pushed->passedOver)
                Q_EMIT pushPassedOver(pushed->envelope);
            else
                Q_EMIT push(pushed->envelope);
            if (!self)
                return;
            // A large push costs its listeners in proportion: the rest in another event, so that
            // a burst of them never holds the thread as one.
            if (pushed->bytes >= kStreamFrom && !_deliveries.empty()) {
                postDrain();
                return;
            }
        } else if (auto *items = std::get_if<Items>(&delivery)) {
            --_itemsQueued;
            const std::shared_ptr<Slot> slot = std::move(items->slot);
            // Taken while the request stands (a reply already read does not end it): after a
            // failure or a time-out what is left is dropped, and comes again with the next ask.
            if (slot && !slot->error && slot->sink) {
                try {
                    slot->sink(items->items);
                } catch (...) {
                    if (self)
                        failRequest(slot, std::current_exception());
                }
            }
            items->items.clear();
            if (!self)
                return;
            if (!readingPaused())
                resumeReading();
            // Each group in an event of its own.
            if (!_deliveries.empty()) {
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
