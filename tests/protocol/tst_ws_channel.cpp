// The WebSocket client on its own: the frame reader on bytes alone (every split of a stream gives
// the same events), the client's frames, and WsChannel against a server side written by hand on a
// QTcpServer here (it answers the upgrade itself, as a row says, and writes any bytes), so that a
// test can send what no well-behaved server sends: a frame of 300 MiB, a frame never finished, a
// close inside a fragmented message, broken frames, a broken upgrade answer, and hold bytes back
// from a paused reader. The connection's use of the channel is tst_connection's.

#include "protocol/errors.h"
#include "protocol/hooks.h"
#include "protocol/ws_channel_io.h"
#include "protocol/ws_frames.h"

#include "support/test_main.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

using namespace tavo;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kWsPieceCap = 256 * 1024;

// ---- Bytes on the wire ------------------------------------------------------------------

// One frame as a server writes it (unmasked). `first` overrides the first byte (reserved bits,
// odd opcodes); the length takes its shortest form unless `length` says otherwise.
QByteArray wsServerFrame(int opcode, const QByteArray &payload, bool fin = true)
{
    QByteArray out;
    out.append(char((fin ? 0x80 : 0) | opcode));
    const quint64 length = quint64(payload.size());
    if (length < 126) {
        out.append(char(length));
    } else if (length <= 0xFFFF) {
        out.append(char(126));
        char be[2];
        qToBigEndian<quint16>(quint16(length), be);
        out.append(be, 2);
    } else {
        out.append(char(127));
        char be[8];
        qToBigEndian<quint64>(length, be);
        out.append(be, 8);
    }
    return out + payload;
}

// The header alone of a binary frame announcing `length` bytes, in the 64-bit form.
QByteArray wsLongHeader(quint64 length, bool fin = true)
{
    QByteArray out;
    out.append(char((fin ? 0x80 : 0) | 0x2));
    out.append(char(127));
    char be[8];
    qToBigEndian<quint64>(length, be);
    out.append(be, 8);
    return out;
}

QByteArray wsClosePayload(int code, const QByteArray &reason = {})
{
    char be[2];
    qToBigEndian<quint16>(quint16(code), be);
    return QByteArray(be, 2) + reason;
}

QByteArray wsAcceptFor(const QByteArray &key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

// The payload of the long streams: byte i is wsPatternBlock()[i % kWsPatternPeriod] (a prime
// period, so no read size lines up with it). The block runs 1 MiB past one period, so that any
// chunk of up to 1 MiB is one slice of it.
constexpr qint64 kWsPatternPeriod = 65521;

const QByteArray &wsPatternBlock()
{
    static const QByteArray block = [] {
        QByteArray b(kWsPatternPeriod + (1 << 20), Qt::Uninitialized);
        for (qsizetype i = 0; i < b.size(); ++i) {
            const qint64 k = i % kWsPatternPeriod;
            b[i] = char((k * 131 + (k >> 8)) & 0xFF);
        }
        return b;
    }();
    return block;
}

char wsPatternAt(qint64 offset) { return wsPatternBlock()[qsizetype(offset % kWsPatternPeriod)]; }

// ---- The frame reader's events as text --------------------------------------------------

// Records a reader's events; the bytes of consecutive pieces are joined into one entry, so that
// the log does not depend on where the input was split.
struct WsEventLog : WsFrameEvents {
    QStringList log;
    qint64 handed = 0;
    const char *fedFrom = nullptr;
    const char *fedTo = nullptr;
    bool piecesOutside = false; // a piece pointed outside the bytes given

    void add(const QString &entry) { log << entry; }
    void binaryBegins() override { add(QStringLiteral("begins")); }
    void binaryFrame(quint64 length) override { add(QStringLiteral("frame %1").arg(length)); }
    void binaryData(const char *data, qsizetype size) override
    {
        if (data < fedFrom || data + size > fedTo || size <= 0)
            piecesOutside = true;
        handed += size;
        const QString text = QString::fromLatin1(QByteArray(data, size).toHex());
        if (!log.isEmpty() && log.last().startsWith(QLatin1String("data ")))
            log.last() += text;
        else
            add(QStringLiteral("data ") + text);
    }
    void binaryEnds() override { add(QStringLiteral("ends")); }
    void ping(const QByteArray &payload) override { add(QStringLiteral("ping ") + QString::fromLatin1(payload)); }
    void pong(const QByteArray &payload) override { add(QStringLiteral("pong ") + QString::fromLatin1(payload)); }
    void closed(std::optional<quint16> code, const QString &reason) override
    {
        add(code ? QStringLiteral("close %1 %2").arg(*code).arg(reason) : QStringLiteral("close"));
    }
    void protocolError(const QString &detail) override { add(QStringLiteral("error ") + detail); }

    // Feeds `bytes` split at the given offsets (ascending), as a socket might give them.
    void feedSplit(WsFrameReader &reader, const QByteArray &bytes, const QList<qsizetype> &cuts)
    {
        qsizetype from = 0;
        QList<qsizetype> ends = cuts;
        ends << bytes.size();
        for (const qsizetype to : std::as_const(ends)) {
            const QByteArray part = bytes.mid(from, to - from);
            fedFrom = part.constData();
            fedTo = part.constData() + part.size();
            const qsizetype taken = reader.feed(part.constData(), part.size());
            if (taken != part.size())
                add(QStringLiteral("took %1 of %2").arg(taken).arg(part.size()));
            from = to;
        }
    }
};

QStringList wsEventsOf(const QByteArray &bytes, const QList<qsizetype> &cuts = {}, bool *outside = nullptr)
{
    WsEventLog events;
    WsFrameReader reader(events);
    events.feedSplit(reader, bytes, cuts);
    if (outside)
        *outside = events.piecesOutside;
    return events.log;
}

// ---- The server side, by hand -----------------------------------------------------------

// A self-signed certificate for 127.0.0.1 made for these tests alone (valid 2000 to 2199); its key
// guards nothing.
const char kWsTestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBTzCB9qADAgECAhRj1wQwzd2jDEhUe0eoy0eiHV1oMTAKBggqhkjOPQQDAjAU
MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjE5OTEyMzEw
MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABEqTa/HJCddVdKkjW4+9qVPoK9kTl8fiD3mbJEYokwiUHoXSroHJPJzy
aV9B19lsMBOtxwh0s6KlU+TZfCj8zYSjJDAiMA8GA1UdEQQIMAaHBH8AAAEwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiEAlmFiNdbgHbKhMFglnAGc
lfgv6/77wxnz7l/Qx3pVgLQCICyf59EW1AkpdXMwiScHsAt+oAoSUlFkPnsoUf5X
iiFI
-----END CERTIFICATE-----
)";
const char kWsTestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5OHvg81Ry2UfOyYy
WJZN8HEfBx31AFMBBn9uYhzall6hRANCAARKk2vxyQnXVXSpI1uPvalT6CvZE5fH
4g95myRGKJMIlB6F0q6ByTyc8mlfQdfZbDATrccIdLOipVPk2Xwo/M2E
-----END PRIVATE KEY-----
)";

struct WsClientFrame {
    int opcode = 0;
    bool fin = false;
    bool masked = false;
    QByteArray maskKey;
    QByteArray payload;
};

// A server that answers one upgrade itself, then reads the client's frames and writes whatever a
// test gives it. `answer` makes the answer's head from the client's key (empty: the connection
// is dropped instead).
class WsHandServer : public QObject {
public:
    std::unique_ptr<QTcpServer> tcp;
    bool tls = false;
    QPointer<QTcpSocket> socket;
    QByteArray request;
    std::function<QByteArray(const QByteArray &key)> answer = [](const QByteArray &key) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: "
            + wsAcceptFor(key) + "\r\n\r\n";
    };
    QByteArray afterAnswer;  // written in the same write as the answer
    bool upgraded = false;
    bool answerPings = true; // with the ping's payload
    bool closeSent = false;
    QList<WsClientFrame> frames;
    // A long binary frame made up as the socket drains: its payload's length and how much of it
    // has been made (at most 2 MiB more than the socket has handed to the system).
    qint64 streamTotal = 0;
    qint64 streamQueued = 0;

    // With `tls`, the server speaks TLS with the test certificate (wss://).
    explicit WsHandServer(bool withTls = false) : tls(withTls)
    {
        if (tls) {
            auto *server = new QSslServer;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(QByteArray(kWsTestCertificate)));
            config.setPrivateKey(QSslKey(QByteArray(kWsTestKey), QSsl::Ec));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            tcp.reset(server);
        } else {
            tcp = std::make_unique<QTcpServer>();
        }
        tcp->listen(QHostAddress::LocalHost);
        // A TLS server's connection is pending only once its handshake is done.
        QObject::connect(tcp.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { takeConnection(); });
    }
    QUrl url(const QString &path = QStringLiteral("/ws")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                        .arg(tcp->serverPort())
                        .arg(path));
    }

    void write(const QByteArray &bytes)
    {
        if (socket)
            socket->write(bytes);
    }
    void sendClose(const QByteArray &payload)
    {
        closeSent = true;
        write(wsServerFrame(0x8, payload));
    }
    QList<WsClientFrame> framesOf(int opcode) const
    {
        QList<WsClientFrame> out;
        for (const WsClientFrame &f : frames) {
            if (f.opcode == opcode)
                out << f;
        }
        return out;
    }

    // Writes one binary frame of `total` pattern bytes, made as the socket drains (never held).
    void streamFrame(qint64 total)
    {
        streamTotal = total;
        streamQueued = 0;
        write(wsLongHeader(quint64(total)));
        refill();
    }

private:
    void takeConnection()
    {
        while (QTcpSocket *next = tcp->nextPendingConnection()) {
            if (socket) {
                next->abort();
                continue;
            }
            socket = next;
            QObject::connect(next, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
            QObject::connect(next, &QTcpSocket::bytesWritten, this, [this] { refill(); });
            if (auto *encrypted = qobject_cast<QSslSocket *>(next))
                QObject::connect(encrypted, &QSslSocket::encryptedBytesWritten, this, [this] { refill(); });
            if (next->bytesAvailable() > 0)
                onReadyRead();
        }
    }

public:
    // What the server's socket still holds: the bytes not yet written, encrypted or not.
    qint64 heldBack() const
    {
        if (!socket)
            return 0;
        const auto *encrypted = qobject_cast<const QSslSocket *>(socket.data());
        return socket->bytesToWrite() + (encrypted ? encrypted->encryptedBytesToWrite() : 0);
    }

private:
    void refill()
    {
        while (socket && streamQueued < streamTotal && heldBack() < (2 << 20)) {
            const qint64 chunk = std::min<qint64>(256 * 1024, streamTotal - streamQueued);
            const QByteArray &block = wsPatternBlock();
            socket->write(block.constData() + streamQueued % kWsPatternPeriod, chunk);
            streamQueued += chunk;
        }
    }

    QByteArray inbound; // the client's bytes not parsed yet

    void onReadyRead()
    {
        if (!upgraded) {
            request += socket->readAll();
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            inbound = request.mid(end + 4);
            request.truncate(end + 4);
            QByteArray key;
            for (const QByteArray &line : request.split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            }
            upgraded = true;
            const QByteArray head = answer(key);
            if (head.isEmpty()) {
                socket->disconnectFromHost();
                return;
            }
            socket->write(head + afterAnswer);
        } else {
            inbound += socket->readAll();
        }
        for (;;) {
            if (inbound.size() < 2)
                return;
            const auto *d = reinterpret_cast<const uchar *>(inbound.constData());
            WsClientFrame f;
            f.fin = d[0] & 0x80;
            f.opcode = d[0] & 0x0F;
            f.masked = d[1] & 0x80;
            quint64 length = d[1] & 0x7F;
            qsizetype at = 2;
            if (length == 126) {
                if (inbound.size() < 4)
                    return;
                length = qFromBigEndian<quint16>(d + 2);
                at = 4;
            } else if (length == 127) {
                if (inbound.size() < 10)
                    return;
                length = qFromBigEndian<quint64>(d + 2);
                at = 10;
            }
            if (f.masked) {
                f.maskKey = inbound.mid(at, 4);
                at += 4;
            }
            if (quint64(inbound.size() - at) < length)
                return;
            f.payload = inbound.mid(at, qsizetype(length));
            for (qsizetype i = 0; f.masked && i < f.payload.size(); ++i)
                f.payload[i] = char(f.payload[i] ^ f.maskKey[i & 3]);
            inbound.remove(0, at + qsizetype(length));
            frames << f;
            if (f.opcode == 0x9 && answerPings)
                write(wsServerFrame(0xA, f.payload));
            if (f.opcode == 0x8) {
                if (!closeSent)
                    sendClose(f.payload.left(2));
                socket->disconnectFromHost();
                return;
            }
        }
    }
};

// ---- The sink ---------------------------------------------------------------------------

// Records what the channel hands on. The bytes are kept only for small messages; long ones are
// counted and checked against the pattern, piece by piece.
struct WsPieceLog : WsMessageSink {
    QStringList log;    // "begins", "data <bytes>" (joined), "ends"
    bool keep = true;
    qint64 bytes = 0;   // of the current message
    qsizetype largest = 0;
    int calls = 0;
    qint64 patternMisses = 0;
    bool checkPattern = false;
    std::function<void()> afterCall; // runs after each call (a test's action)

    void messageBegins() override
    {
        bytes = 0;
        log << QStringLiteral("begins");
        done();
    }
    void messageData(const char *data, qsizetype size) override
    {
        largest = std::max(largest, size);
        if (size <= 0)
            log << QStringLiteral("empty piece");
        if (checkPattern && (data[0] != wsPatternAt(bytes) || data[size - 1] != wsPatternAt(bytes + size - 1)))
            ++patternMisses;
        bytes += size;
        if (keep) {
            const QString text = QString::fromLatin1(QByteArray(data, size));
            if (!log.isEmpty() && log.last().startsWith(QLatin1String("data ")))
                log.last() += text;
            else
                log << QStringLiteral("data ") + text;
        }
        done();
    }
    void messageEnds() override
    {
        log << QStringLiteral("ends");
        done();
    }
    void done()
    {
        ++calls;
        if (afterCall)
            afterCall();
    }
};

struct WsOpenOutcome {
    bool finished = false;
    std::exception_ptr error;

    template <typename E>
    std::optional<QString> errorOf() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e.text();
        } catch (...) {
        }
        return std::nullopt;
    }
};

QCoro::Task<void> wsOpenInto(WsChannel *channel, QUrl url, std::chrono::milliseconds limit,
                             std::shared_ptr<WsOpenOutcome> out)
{
    try {
        co_await channel->open(std::move(url), limit);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

// A channel to a hand server, with its sink and what it reported.
struct WsFixture {
    WsHandServer server;
    WsPieceLog sink;
    QPointer<WsChannel> channel;
    QStringList reports; // "ended", "failed <text>"
    QStringList faults;  // "<error>|<detail>"

    explicit WsFixture(bool tls = false) : server(tls)
    {
        setFaultRecorder([this](const QString &e, const QString &d) { faults << e + QLatin1Char('|') + d; });
    }
    ~WsFixture()
    {
        delete channel.data();
        setFaultRecorder({});
    }

    std::shared_ptr<WsOpenOutcome> start(std::chrono::milliseconds ping = 60s, std::chrono::milliseconds pong = 60s,
                                         const QString &path = QStringLiteral("/ws"))
    {
        channel = new WsChannel(ping, pong);
        QObject::connect(channel, &WsChannel::ended, [this] { reports << QStringLiteral("ended"); });
        QObject::connect(channel, &WsChannel::failed,
                         [this](const QString &text) { reports << QStringLiteral("failed ") + text; });
        channel->setSink(&sink);
        auto out = std::make_shared<WsOpenOutcome>();
        wsOpenInto(channel, server.url(path), 3000ms, out);
        return out;
    }
    // Opens and waits for the upgrade; false when it failed.
    bool open(std::chrono::milliseconds ping = 60s, std::chrono::milliseconds pong = 60s)
    {
        auto out = start(ping, pong);
        return tavo::test::waitUntil([&] { return out->finished; }, 5000) && !out->error && channel->isOpen();
    }
};

} // namespace

class TestWsChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The frame reader on bytes alone.
    void readerEvents_data();
    void readerEvents();
    void readerStopsWhereTold();
    void clientFrames_data();
    void clientFrames();

    // The channel against a hand server.
    void theUpgradeRequestIsPlain();
    void upgradeAnswers_data();
    void upgradeAnswers();
    void aLongFrameIsHandedOnInPieces();
    void aFragmentedMessageWithAPingBetween();
    void aCloseInsideAFragmentedMessage();
    void theServersCloseIsAnswered_data();
    void theServersCloseIsAnswered();
    void theClientsCloseHasNoStatus();
    void tcpDroppedInsideAFrame();
    void aFrameNeverFinishedLeavesTheChannelOpen();
    void protocolErrors_data();
    void protocolErrors();
    void pauseHoldsTheServerBack();
    void callbacksMayStopTheChannel_data();
    void callbacksMayStopTheChannel();
    void thePongWaitStartsAgainWhileBytesArrive();
    void thePongWaitStandsStillWhilePaused();
    void overTls_data();
    void overTls();
};

// ---- Frame reader -----------------------------------------------------------------------

void TestWsChannel::readerEvents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");
    const auto hex = [](const char *text) { return QByteArray(text).toHex(); };
    const QString hello = QStringLiteral("data ") + QString::fromLatin1(hex("hello"));

    QTest::newRow("one binary frame") << wsServerFrame(0x2, "hello")
                                      << QStringList{"begins", "frame 5", hello, "ends"};
    QTest::newRow("an empty binary message") << wsServerFrame(0x2, {}) << QStringList{"begins", "frame 0", "ends"};
    QTest::newRow("16-bit length") << wsServerFrame(0x2, QByteArray(300, 'a'))
                                   << QStringList{"begins", "frame 300",
                                                  QStringLiteral("data ") + QString::fromLatin1(QByteArray(300, 'a').toHex()),
                                                  "ends"};
    QTest::newRow("64-bit length") << wsServerFrame(0x2, QByteArray(70000, 'b'))
                                   << QStringList{"begins", "frame 70000",
                                                  QStringLiteral("data ") + QString::fromLatin1(QByteArray(70000, 'b').toHex()),
                                                  "ends"};
    QTest::newRow("a 16-bit length that fits in 7 bits")
        << QByteArray::fromHex("827e0005") + "hello" << QStringList{"begins", "frame 5", hello, "ends"};
    QTest::newRow("a 64-bit length that fits in 7 bits")
        << QByteArray::fromHex("827f0000000000000005") + "hello" << QStringList{"begins", "frame 5", hello, "ends"};
    QTest::newRow("fragments with control frames between")
        << wsServerFrame(0x2, "he", false) + wsServerFrame(0x9, "are you there") + wsServerFrame(0x0, "l", false)
               + wsServerFrame(0xA, "yes") + wsServerFrame(0x0, {}, false) + wsServerFrame(0x0, "lo")
        << QStringList{"begins", "frame 2", "data " + QString::fromLatin1(hex("he")), "ping are you there", "frame 1",
                       "data " + QString::fromLatin1(hex("l")), "pong yes", "frame 0", "frame 2",
                       "data " + QString::fromLatin1(hex("lo")), "ends"};
    QTest::newRow("text messages are dropped")
        << wsServerFrame(0x1, "words") + wsServerFrame(0x1, "more", false) + wsServerFrame(0x0, "words") + wsServerFrame(0x2, "hello")
        << QStringList{"begins", "frame 5", hello, "ends"};
    QTest::newRow("two messages") << wsServerFrame(0x2, "a") + wsServerFrame(0x2, "b")
                                  << QStringList{"begins", "frame 1", "data 61", "ends", "begins", "frame 1", "data 62", "ends"};
    QTest::newRow("close with a status and a reason, then nothing")
        << wsServerFrame(0x8, wsClosePayload(4000, "bye")) + wsServerFrame(0x2, "ignored")
        << QStringList{"close 4000 bye"};
    QTest::newRow("close without a status") << wsServerFrame(0x8, {}) << QStringList{"close"};
    QTest::newRow("a ping of 125 bytes") << wsServerFrame(0x9, QByteArray(125, 'p'))
                                         << QStringList{"ping " + QString(125, QLatin1Char('p'))};

    // Protocol errors: reported once, nothing read after them.
    const QByteArray after = wsServerFrame(0x2, "after");
    QTest::newRow("reserved bit 1") << QByteArray::fromHex("c200") + after << QStringList{"error reserved bits set (4)"};
    QTest::newRow("reserved bit 2") << QByteArray::fromHex("a200") + after << QStringList{"error reserved bits set (2)"};
    QTest::newRow("reserved bit 3") << QByteArray::fromHex("9200") + after << QStringList{"error reserved bits set (1)"};
    QTest::newRow("opcode 3") << QByteArray::fromHex("8300") + after << QStringList{"error unknown opcode 3"};
    QTest::newRow("opcode 11") << QByteArray::fromHex("8b00") + after << QStringList{"error unknown opcode 11"};
    QTest::newRow("a masked frame") << QByteArray::fromHex("828101020304") + "x" + after
                                    << QStringList{"error a masked frame from the server"};
    QTest::newRow("a ping over 125 bytes") << QByteArray::fromHex("897e007e") + QByteArray(126, 'p')
                                           << QStringList{"error a control frame over 125 bytes (opcode 9)"};
    QTest::newRow("a fragmented ping") << QByteArray::fromHex("0900") + after
                                       << QStringList{"error a fragmented control frame (opcode 9)"};
    QTest::newRow("a continuation without a message")
        << wsServerFrame(0x0, "x") + after << QStringList{"error a continuation frame without a message"};
    QTest::newRow("a new message inside one")
        << wsServerFrame(0x2, "a", false) + wsServerFrame(0x2, "b")
        << QStringList{"begins", "frame 1", "data 61", "error a new message (opcode 2) inside an unfinished one"};
    QTest::newRow("a text message inside a binary one")
        << wsServerFrame(0x2, "a", false) + wsServerFrame(0x1, "b")
        << QStringList{"begins", "frame 1", "data 61", "error a new message (opcode 1) inside an unfinished one"};
    QTest::newRow("a 64-bit length with its top bit set")
        << QByteArray::fromHex("827f8000000000000001") + "x" << QStringList{"error a 64-bit length with its top bit set"};
    QTest::newRow("a close with a 1-byte payload") << QByteArray::fromHex("880100") + after
                                                   << QStringList{"error a close frame with a 1-byte payload"};
}

void TestWsChannel::readerEvents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    bool outside = false;
    QCOMPARE(wsEventsOf(bytes, {}, &outside), events);
    QVERIFY(!outside);
    // Split at every byte: a byte at a time, and in two at every place (for the short streams).
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        everyByte << i;
    QCOMPARE(wsEventsOf(bytes, everyByte, &outside), events);
    QVERIFY(!outside);
    if (bytes.size() <= 600) {
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            QCOMPARE(wsEventsOf(bytes, {cut}), events);
    }
}

void TestWsChannel::readerStopsWhereTold()
{
    // A reader told to stop after each call gives back the rest, and goes on from there.
    struct Stopping : WsEventLog {
        bool keepReading() override { return false; }
    } events;
    WsFrameReader reader(events);
    const QByteArray bytes = wsServerFrame(0x2, "abc") + wsServerFrame(0x9, "p") + wsServerFrame(0x2, {});
    qsizetype at = 0;
    QList<qsizetype> taken;
    for (int round = 0; round < 8; ++round) {
        events.fedFrom = bytes.constData() + at;
        events.fedTo = bytes.constData() + bytes.size();
        const qsizetype n = reader.feed(bytes.constData() + at, bytes.size() - at);
        taken << n;
        at += n;
    }
    QCOMPARE(at, bytes.size());
    // The header, then each call where it happened: begins and the frame on the header's bytes,
    // the piece, the end (no bytes), the ping with its frame, the empty message.
    QCOMPARE(taken, (QList<qsizetype>{2, 0, 3, 0, 3, 2, 0, 0}));
    QCOMPARE(events.log, (QStringList{"begins", "frame 3", "data 616263", "ends", "ping p", "begins", "frame 0", "ends"}));
    QVERIFY(!events.piecesOutside);
    QVERIFY(!reader.inMessage());
    // Nothing is left over.
    QCOMPARE(reader.feed(bytes.constData() + at, 0), 0);
    QCOMPARE(events.log.size(), 8);
}

void TestWsChannel::clientFrames_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("headerSize"); // with the 4-byte key
    QTest::newRow("empty") << 0 << 6;
    QTest::newRow("125") << 125 << 6;
    QTest::newRow("126") << 126 << 8;
    QTest::newRow("65535") << 65535 << 8;
    QTest::newRow("65536") << 65536 << 14;
    QTest::newRow("odd length, many blocks") << 1000003 << 14;
}

void TestWsChannel::clientFrames()
{
    QFETCH(int, size);
    QFETCH(int, headerSize);
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 7 + (i >> 9));
    const quint32 key = 0xA1B2C3D4;
    const QByteArray frame = encodeClientFrame(WsOpcode::binary, payload, key);
    QCOMPARE(frame.size(), headerSize + size);
    QCOMPARE(uchar(frame[0]), uchar(0x82));
    QVERIFY(uchar(frame[1]) & 0x80);
    const QByteArray keyBytes = frame.mid(headerSize - 4, 4);
    QCOMPARE(keyBytes, QByteArray::fromHex("a1b2c3d4"));
    const quint64 length7 = uchar(frame[1]) & 0x7F;
    const quint64 length = length7 < 126 ? length7
        : length7 == 126                  ? qFromBigEndian<quint16>(frame.constData() + 2)
                                          : qFromBigEndian<quint64>(frame.constData() + 2);
    QCOMPARE(length, quint64(size));
    QByteArray unmasked = frame.mid(headerSize);
    for (qsizetype i = 0; i < unmasked.size(); ++i)
        unmasked[i] = char(unmasked[i] ^ keyBytes[i & 3]);
    QVERIFY(unmasked == payload);
}

// ---- The channel ------------------------------------------------------------------------

void TestWsChannel::theUpgradeRequestIsPlain()
{
    WsFixture f;
    auto out = f.start(60s, 60s, QStringLiteral("/ws?resume=1&x=%20y"));
    QVERIFY(tavo::test::waitUntil([&] { return out->finished; }));
    QVERIFY(!out->error);
    const QList<QByteArray> lines = f.server.request.trimmed().split('\n');
    QCOMPARE(lines[0].trimmed(), QByteArray("GET /ws?resume=1&x=%20y HTTP/1.1"));
    QMap<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        QVERIFY(colon > 0);
        headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    QCOMPARE(headers.value("host"), QByteArray("127.0.0.1:") + QByteArray::number(f.server.tcp->serverPort()));
    QCOMPARE(headers.value("upgrade"), QByteArray("websocket"));
    QCOMPARE(headers.value("connection"), QByteArray("Upgrade"));
    QCOMPARE(headers.value("sec-websocket-version"), QByteArray("13"));
    QCOMPARE(QByteArray::fromBase64(headers.value("sec-websocket-key")).size(), 16);
    // No subprotocol, no extension, no cookie, no origin: nothing beyond these five.
    QCOMPARE(headers.size(), 5);

    // Each message is one masked binary frame, each with a key of its own.
    f.channel->send("first");
    f.channel->send("second");
    QVERIFY(tavo::test::waitUntil([&] { return f.server.frames.size() == 2; }));
    for (const WsClientFrame &frame : std::as_const(f.server.frames)) {
        QCOMPARE(frame.opcode, 0x2);
        QVERIFY(frame.fin && frame.masked);
    }
    QCOMPARE(f.server.frames[0].payload, QByteArray("first"));
    QCOMPARE(f.server.frames[1].payload, QByteArray("second"));
    QVERIFY(f.server.frames[0].maskKey != f.server.frames[1].maskKey);
}

void TestWsChannel::upgradeAnswers_data()
{
    QTest::addColumn<QByteArray>("head"); // %ACCEPT% stands for the right key; empty: dropped
    QTest::addColumn<bool>("opens");
    const QByteArray good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: %ACCEPT%\r\n\r\n";
    QTest::newRow("accepted") << good << true;
    QTest::newRow("any case, Connection as a list")
        << QByteArray("HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, UPGRADE\r\n"
                      "sec-websocket-accept: %ACCEPT%\r\nServer: x\r\n\r\n")
        << true;
    QTest::newRow("a wrong Sec-WebSocket-Accept")
        << QByteArray(good).replace("%ACCEPT%", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << false;
    QTest::newRow("no Sec-WebSocket-Accept")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << false;
    QTest::newRow("status 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false;
    QTest::newRow("status 403") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n") << false;
    QTest::newRow("status 1010") << QByteArray(good).replace("101 Switching", "1010 Switching") << false;
    QTest::newRow("HTTP/1.0") << QByteArray(good).replace("HTTP/1.1", "HTTP/1.0") << false;
    QTest::newRow("no Upgrade header") << QByteArray(good).replace("Upgrade: websocket\r\n", "") << false;
    QTest::newRow("another upgrade") << QByteArray(good).replace("Upgrade: websocket", "Upgrade: h2c") << false;
    QTest::newRow("Connection without upgrade") << QByteArray(good).replace("Connection: Upgrade", "Connection: keep-alive")
                                                << false;
    QTest::newRow("an extension nobody asked for")
        << QByteArray(good).replace("\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n") << false;
    QTest::newRow("a subprotocol nobody asked for")
        << QByteArray(good).replace("\r\n\r\n", "\r\nSec-WebSocket-Protocol: chat\r\n\r\n") << false;
    QTest::newRow("a head over 16 KiB")
        << QByteArray(good).replace("\r\n\r\n", "\r\nX-Pad: " + QByteArray(17 * 1024, 'p') + "\r\n\r\n") << false;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false;
    QTest::newRow("dropped before any answer") << QByteArray() << false;
}

void TestWsChannel::upgradeAnswers()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, opens);
    WsFixture f;
    f.server.answer = [head](const QByteArray &key) { return QByteArray(head).replace("%ACCEPT%", wsAcceptFor(key)); };
    // The first frame comes in the same write as the answer.
    f.server.afterAnswer = wsServerFrame(0x2, "first");
    auto out = f.start();
    QVERIFY(tavo::test::waitUntil([&] { return out->finished; }));
    if (opens) {
        QVERIFY(!out->error);
        QVERIFY(f.channel->isOpen());
        QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.size() == 3; }));
        QCOMPARE(f.sink.log, (QStringList{"begins", "data first", "ends"}));
        return;
    }
    const auto text = out->errorOf<TavoNetworkError>();
    QVERIFY2(text, "not a network error");
    QVERIFY(!f.channel->isOpen());
    QVERIFY(f.sink.log.isEmpty());
    QVERIFY(f.reports.isEmpty());
}

void TestWsChannel::aLongFrameIsHandedOnInPieces()
{
    WsFixture f;
    f.sink.keep = false;
    f.sink.checkPattern = true;
    QVERIFY(f.open());
    const qint64 total = 300LL << 20;
    f.server.streamFrame(total);
    // Between two turns of the event loop the channel hands on a bounded share.
    qint64 atTick = 0;
    qint64 mostPerTurn = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        mostPerTurn = std::max(mostPerTurn, f.sink.bytes - atTick);
        atTick = f.sink.bytes;
    });
    turn.start();
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.contains(QLatin1String("ends")) || !f.reports.isEmpty(); },
                                  120000));
    turn.stop();
    QCOMPARE(f.sink.log, (QStringList{"begins", "ends"}));
    QCOMPARE(f.sink.bytes, total);
    QCOMPARE(f.sink.patternMisses, 0);
    QVERIFY2(f.sink.largest <= kWsPieceCap, qPrintable(QString::number(f.sink.largest)));
    QVERIFY2(mostPerTurn <= (4 << 20), qPrintable(QString::number(mostPerTurn)));
    QVERIFY(f.reports.isEmpty());
    QVERIFY(f.channel->isOpen());
}

void TestWsChannel::aFragmentedMessageWithAPingBetween()
{
    WsFixture f;
    QVERIFY(f.open());
    QByteArray expected;
    QByteArray wire;
    for (int i = 0; i < 40; ++i) {
        const QByteArray part = QByteArray::number(i) + QByteArray(i * 97 % 300, char('a' + i % 26));
        expected += part;
        wire += wsServerFrame(i == 0 ? 0x2 : 0x0, part, false);
        if (i == 17)
            wire += wsServerFrame(0x9, "are you there?");
    }
    wire += wsServerFrame(0x0, "end");
    expected += "end";
    f.server.write(wire);
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.contains(QLatin1String("ends")); }));
    QCOMPARE(f.sink.log, (QStringList{"begins", "data " + QString::fromLatin1(expected), "ends"}));
    QVERIFY(tavo::test::waitUntil([&] { return !f.server.framesOf(0xA).isEmpty(); }));
    QCOMPARE(f.server.framesOf(0xA).size(), 1);
    QCOMPARE(f.server.framesOf(0xA)[0].payload, QByteArray("are you there?"));
    QVERIFY(f.server.framesOf(0xA)[0].masked);
    QVERIFY(f.reports.isEmpty());
}

void TestWsChannel::aCloseInsideAFragmentedMessage()
{
    WsFixture f;
    QVERIFY(f.open());
    f.server.write(wsServerFrame(0x2, "part one", false));
    f.server.sendClose(wsClosePayload(4001, "going"));
    f.server.write(wsServerFrame(0x0, "never read"));
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }));
    QCOMPARE(f.reports, QStringList{"ended"});
    QCOMPARE(f.sink.log, (QStringList{"begins", "data part one"}));
    QCOMPARE(f.channel->closeCode(), std::optional<int>(4001));
    QCOMPARE(f.server.framesOf(0x8).size(), 1);
    QCOMPARE(f.server.framesOf(0x8)[0].payload, wsClosePayload(4001));
    QVERIFY(!f.channel->isOpen());
}

void TestWsChannel::theServersCloseIsAnswered_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("a status and a reason") << wsClosePayload(4000, "bye") << wsClosePayload(4000) << 4000;
    QTest::newRow("1009 is the server's too") << wsClosePayload(1009, "too big for me") << wsClosePayload(1009) << 1009;
    QTest::newRow("no status") << QByteArray() << QByteArray() << 1005;
}

void TestWsChannel::theServersCloseIsAnswered()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    WsFixture f;
    QVERIFY(f.open());
    f.server.sendClose(payload);
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }));
    QCOMPARE(f.reports, QStringList{"ended"});
    QCOMPARE(f.server.framesOf(0x8).size(), 1);
    QCOMPARE(f.server.framesOf(0x8)[0].payload, answer);
    QCOMPARE(f.channel->closeCode(), std::optional<int>(code));
    QVERIFY(f.faults.isEmpty());
}

void TestWsChannel::theClientsCloseHasNoStatus()
{
    WsFixture f;
    QVERIFY(f.open());
    bool closed = false;
    [](WsChannel *channel, bool *done) -> QCoro::Task<void> {
        co_await channel->close(2000ms);
        *done = true;
    }(f.channel, &closed);
    QVERIFY(tavo::test::waitUntil([&] { return closed; }));
    QCOMPARE(f.server.framesOf(0x8).size(), 1);
    QCOMPARE(f.server.framesOf(0x8)[0].payload, QByteArray());
    QCOMPARE(f.channel->closeCode(), std::nullopt);
    QVERIFY(!f.channel->isOpen());
    // Nothing is sent after the close frame.
    f.channel->send("late");
    QTest::qWait(20);
    QCOMPARE(f.server.frames.size(), 1);
}

void TestWsChannel::tcpDroppedInsideAFrame()
{
    WsFixture f;
    QVERIFY(f.open());
    f.server.write(wsServerFrame(0x2, "whole"));
    f.server.write(wsLongHeader(1000) + QByteArray(300, 'x'));
    f.server.socket->flush();
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.bytes == 300; }));
    f.server.socket->abort();
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }));
    QCOMPARE(f.reports, QStringList{"ended"});
    QCOMPARE(f.sink.log, (QStringList{"begins", "data whole", "ends", "begins", "data " + QString(300, QLatin1Char('x'))}));
    QCOMPARE(f.channel->closeCode(), std::nullopt);
}

void TestWsChannel::aFrameNeverFinishedLeavesTheChannelOpen()
{
    WsFixture f;
    QVERIFY(f.open());
    f.server.write(wsLongHeader(1000) + QByteArray(500, 'y'));
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.bytes == 500; }));
    QTest::qWait(150);
    QCOMPARE(f.sink.log, (QStringList{"begins", "data " + QString(500, QLatin1Char('y'))}));
    QVERIFY(f.reports.isEmpty());
    QVERIFY(f.channel->isOpen());
    // The rest comes: the message ends as one.
    f.server.write(QByteArray(500, 'y'));
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.contains(QLatin1String("ends")); }));
    QCOMPARE(f.sink.bytes, 1000);
}

void TestWsChannel::protocolErrors_data()
{
    QTest::addColumn<QByteArray>("bytes"); // right behind a good message, in the answer's write
    QTest::addColumn<bool>("goodFirst");
    QTest::newRow("a 64-bit length with its top bit set") << QByteArray::fromHex("827f8000000000000001") + "x" << true;
    QTest::newRow("a masked frame") << QByteArray::fromHex("8281010203046e") << true;
    QTest::newRow("reserved bit 1") << QByteArray::fromHex("c20161") << true;
    QTest::newRow("reserved bit 2") << QByteArray::fromHex("a20161") << true;
    QTest::newRow("reserved bit 3") << QByteArray::fromHex("920161") << true;
    QTest::newRow("opcode 3") << QByteArray::fromHex("8300") << true;
    QTest::newRow("opcode 15") << QByteArray::fromHex("8f00") << true;
    QTest::newRow("a ping over 125 bytes") << QByteArray::fromHex("897e007e") + QByteArray(126, 'p') << true;
    QTest::newRow("a fragmented ping") << QByteArray::fromHex("0900") << true;
    QTest::newRow("a continuation without a message") << wsServerFrame(0x0, "x") << true;
    QTest::newRow("a new message inside one") << wsServerFrame(0x2, "a", false) + wsServerFrame(0x2, "b") << true;
    QTest::newRow("a close with a 1-byte payload") << QByteArray::fromHex("880107") << true;
    QTest::newRow("garbage right after the upgrade") << QByteArray("GARBAGE AFTER THE HANDSHAKE") << false;
}

void TestWsChannel::protocolErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, goodFirst);
    WsFixture f;
    f.server.afterAnswer = (goodFirst ? wsServerFrame(0x2, "good") : QByteArray()) + bytes;
    auto out = f.start();
    QVERIFY(tavo::test::waitUntil([&] { return out->finished; }));
    QVERIFY(!out->error);
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }));
    QCOMPARE(f.reports.size(), 1);
    QVERIFY2(f.reports[0].startsWith(QLatin1String("failed WebSocket: ")), qPrintable(f.reports[0]));
    const QString text = f.reports[0].mid(7);
    QCOMPARE(f.faults.size(), 1);
    QVERIFY2(f.faults[0].startsWith(text + QLatin1Char('|')), qPrintable(f.faults[0]));
    // The close frame says why; the code is none: the client closed first.
    QVERIFY(tavo::test::waitUntil([&] { return !f.server.framesOf(0x8).isEmpty(); }));
    QCOMPARE(f.server.framesOf(0x8)[0].payload, wsClosePayload(1002));
    QCOMPARE(f.channel->closeCode(), std::nullopt);
    QVERIFY(!f.channel->isOpen());
    if (goodFirst)
        QCOMPARE(f.sink.log.mid(0, 3), (QStringList{"begins", "data good", "ends"}));
    QCOMPARE(f.sink.log.count(QLatin1String("ends")), goodFirst ? 1 : 0);
    // The server ends TCP on the close frame: nothing more is reported.
    QVERIFY(tavo::test::waitUntil([&] { return f.server.socket->state() == QAbstractSocket::UnconnectedState; }));
    QTest::qWait(20);
    QCOMPARE(f.reports.size(), 1);
}

void TestWsChannel::pauseHoldsTheServerBack()
{
    WsFixture f;
    f.sink.keep = false;
    f.sink.checkPattern = true;
    QVERIFY(f.open());
    const qint64 total = 96LL << 20;
    bool pausedOnce = false;
    f.sink.afterCall = [&] {
        if (!pausedOnce && f.sink.bytes >= (1 << 20)) {
            pausedOnce = true;
            f.channel->pause();
        }
    };
    f.server.streamFrame(total);
    QVERIFY(tavo::test::waitUntil([&] { return pausedOnce; }, 20000));
    QVERIFY(f.channel->isPaused());
    const int callsAtPause = f.sink.calls;
    const qint64 bytesAtPause = f.sink.bytes;

    // The system's buffers fill, and then the server's socket drains no further: it holds what
    // it was given and is given no more.
    QTest::qWait(300);
    const qint64 madeBefore = f.server.streamQueued;
    QTest::qWait(300);
    QCOMPARE(f.server.streamQueued, madeBefore);
    QVERIFY(f.server.heldBack() > 0);
    QVERIFY2(total - madeBefore > (48LL << 20), qPrintable(QString::number(madeBefore)));
    QCOMPARE(f.sink.calls, callsAtPause);

    // Resumed: never inside the call, then everything, in order.
    f.channel->resume();
    QVERIFY(!f.channel->isPaused());
    QCOMPARE(f.sink.calls, callsAtPause);
    QCOMPARE(f.sink.bytes, bytesAtPause);
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.contains(QLatin1String("ends")); }, 60000));
    QCOMPARE(f.sink.bytes, total);
    QCOMPARE(f.sink.patternMisses, 0);
    QVERIFY(f.sink.largest <= kWsPieceCap);
    QVERIFY(f.reports.isEmpty());
}

void TestWsChannel::callbacksMayStopTheChannel_data()
{
    QTest::addColumn<QString>("action"); // taken in the call after the first piece
    QTest::newRow("pause") << "pause";
    QTest::newRow("no sink") << "no sink";
    QTest::newRow("abandon") << "abandon";
}

void TestWsChannel::callbacksMayStopTheChannel()
{
    QFETCH(QString, action);
    WsFixture f;
    QVERIFY(f.open());
    QPointer<WsChannel> channel = f.channel;
    bool acted = false;
    f.sink.afterCall = [&] {
        if (acted || f.sink.bytes == 0)
            return;
        acted = true;
        if (action == QLatin1String("pause"))
            channel->pause();
        else if (action == QLatin1String("no sink"))
            channel->setSink(nullptr);
        else
            channel->abandon(500ms);
    };
    // Several frames in one write: one read hands them all to the reader.
    f.server.write(wsServerFrame(0x2, "one", false) + wsServerFrame(0x0, "two") + wsServerFrame(0x2, "three"));
    QVERIFY(tavo::test::waitUntil([&] { return acted; }));
    QTest::qWait(50);
    QCOMPARE(f.sink.log, (QStringList{"begins", "data one"}));
    if (action == QLatin1String("pause")) {
        QVERIFY(channel);
        channel->resume();
        QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.size() == 6; }));
        QCOMPARE(f.sink.log, (QStringList{"begins", "data onetwo", "ends", "begins", "data three", "ends"}));
    } else if (action == QLatin1String("no sink")) {
        QVERIFY(channel && channel->isOpen());
    } else {
        // Abandoned: closed without a status, then deleted.
        QVERIFY(tavo::test::waitUntil([&] { return !channel; }, 3000));
        QCOMPARE(f.server.framesOf(0x8).size(), 1);
        QCOMPARE(f.server.framesOf(0x8)[0].payload, QByteArray());
        QVERIFY(f.reports.isEmpty());
    }
}

void TestWsChannel::thePongWaitStartsAgainWhileBytesArrive()
{
    // The server never answers pings but keeps sending a long frame: it is there, so the
    // channel stays open; once its bytes stop, the unanswered ping closes with 1001.
    WsFixture f;
    f.server.answerPings = false;
    QVERIFY(f.open(30ms, 300ms));
    f.server.write(wsLongHeader(100000));
    int trickles = 0;
    QTimer trickle;
    trickle.setInterval(30);
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        f.server.write(QByteArray(10, 't'));
        if (++trickles == 40)
            trickle.stop();
    });
    trickle.start();
    QVERIFY(tavo::test::waitUntil([&] { return trickles == 40 || !f.reports.isEmpty(); }, 10000));
    QVERIFY2(f.reports.isEmpty(), qPrintable(f.reports.join(',')));
    QVERIFY(!f.server.framesOf(0x9).isEmpty());
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }, 5000));
    QCOMPARE(f.reports, QStringList{"ended"});
    QCOMPARE(f.channel->closeCode(), std::optional<int>(1001));
    QCOMPARE(f.sink.bytes, 400);
}

void TestWsChannel::thePongWaitStandsStillWhilePaused()
{
    // While the channel is paused the pong may sit behind unread bytes: the wait stands still,
    // and starts again on resume.
    WsFixture f;
    f.server.answerPings = false;
    f.sink.keep = false;
    QVERIFY(f.open(30ms, 300ms));
    bool paused = false;
    f.sink.afterCall = [&] {
        if (!paused && f.sink.bytes > 0) {
            paused = true;
            f.channel->pause();
        }
    };
    // The ping is out and its wait runs when the bytes come and the sink pauses.
    QVERIFY(tavo::test::waitUntil([&] { return !f.server.framesOf(0x9).isEmpty(); }));
    f.server.streamFrame(8 << 20);
    QVERIFY(tavo::test::waitUntil([&] { return paused; }));
    QTest::qWait(800);
    QVERIFY2(f.reports.isEmpty(), qPrintable(f.reports.join(',')));
    f.channel->resume();
    QVERIFY(tavo::test::waitUntil([&] { return !f.reports.isEmpty(); }, 10000));
    QCOMPARE(f.reports, QStringList{"ended"});
    QCOMPARE(f.channel->closeCode(), std::optional<int>(1001));
    QCOMPARE(f.sink.bytes, 8 << 20);
}

void TestWsChannel::overTls_data()
{
    QTest::addColumn<bool>("trusted"); // the test certificate among the trusted ones
    QTest::newRow("a certificate nobody trusts") << false;
    QTest::newRow("a trusted certificate") << true;
}

void TestWsChannel::overTls()
{
    QFETCH(bool, trusted);
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });
    if (trusted) {
        QSslConfiguration config = before;
        config.addCaCertificate(QSslCertificate(QByteArray(kWsTestCertificate)));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    WsFixture f(true);
    f.sink.keep = false;
    f.sink.checkPattern = true;
    auto out = f.start();
    QVERIFY(tavo::test::waitUntil([&] { return out->finished; }));
    if (!trusted) {
        // Qt's own verification decides: any TLS error fails the open.
        QVERIFY2(out->errorOf<TavoNetworkError>(), "not a network error");
        QVERIFY(!f.channel->isOpen());
        QVERIFY(!f.server.upgraded);
        return;
    }
    QVERIFY(!out->error);
    f.channel->send("over tls");
    QVERIFY(tavo::test::waitUntil([&] { return !f.server.framesOf(0x2).isEmpty(); }));
    QCOMPARE(f.server.framesOf(0x2)[0].payload, QByteArray("over tls"));

    // Paused, the TLS socket reads no further either.
    const qint64 total = 64LL << 20;
    bool pausedOnce = false;
    f.sink.afterCall = [&] {
        if (!pausedOnce && f.sink.bytes >= (1 << 20)) {
            pausedOnce = true;
            f.channel->pause();
        }
    };
    f.server.streamFrame(total);
    QVERIFY(tavo::test::waitUntil([&] { return pausedOnce; }, 20000));
    const int callsAtPause = f.sink.calls;
    QTest::qWait(300);
    const qint64 madeBefore = f.server.streamQueued;
    QTest::qWait(300);
    QCOMPARE(f.server.streamQueued, madeBefore);
    QVERIFY(f.server.heldBack() > 0);
    QVERIFY2(total - madeBefore > (32LL << 20), qPrintable(QString::number(madeBefore)));
    QCOMPARE(f.sink.calls, callsAtPause);
    f.channel->resume();
    QVERIFY(tavo::test::waitUntil([&] { return f.sink.log.contains(QLatin1String("ends")); }, 60000));
    QCOMPARE(f.sink.bytes, total);
    QCOMPARE(f.sink.patternMisses, 0);
    QVERIFY(f.sink.largest <= kWsPieceCap);
    QVERIFY(f.reports.isEmpty());
}

TAVO_TEST_GUILESS_MAIN(TestWsChannel)
#include "tst_ws_channel.moc"
