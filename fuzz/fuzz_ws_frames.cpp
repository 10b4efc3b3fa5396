// The WebSocket frame reader (WsFrameReader) over any bytes, as a server may send them: read whole,
// split in two places the input itself chooses, and with the reader stopped after every event and
// fed the rest again (as a paused channel does). All three give the same events; the payload
// handed on never exceeds the bytes given and always points into them; the reader takes every
// byte it is given unless told to stop, and never throws. Then the input as a payload of the
// client's own frame: its header and unmasked bytes come back exactly.

#include "fuzz/fuzz_support.h"

#include "protocol/ws_frames.h"

#include <QtEndian>

#include <optional>

namespace {

// The events as text, consecutive pieces joined, so that where the input was split never shows.
struct FuzzWsEvents : tavo::WsFrameEvents {
    QByteArray log;
    qint64 count = 0; // events
    qint64 handed = 0;
    const char *fedFrom = nullptr;
    const char *fedTo = nullptr;
    bool stopEachTime = false;
    bool lastWasData = false;

    void add(const QByteArray &entry)
    {
        ++count;
        log += entry;
        log += '\n';
        lastWasData = false;
    }
    void binaryBegins() override { add("begins"); }
    void binaryFrame(quint64 length) override { add("frame " + QByteArray::number(length)); }
    void binaryData(const char *data, qsizetype size) override
    {
        FUZZ_CHECK(size > 0);
        FUZZ_CHECK(data >= fedFrom && data + size <= fedTo);
        handed += size;
        ++count;
        if (!lastWasData)
            log += "data ";
        log += QByteArray(data, size).toHex();
        lastWasData = true;
    }
    void binaryEnds() override { add("ends"); }
    void ping(const QByteArray &payload) override
    {
        FUZZ_CHECK(payload.size() <= tavo::wsMaxControlPayload);
        add("ping " + payload.toHex());
    }
    void pong(const QByteArray &payload) override
    {
        FUZZ_CHECK(payload.size() <= tavo::wsMaxControlPayload);
        add("pong " + payload.toHex());
    }
    void closed(std::optional<quint16> code, const QString &reason) override
    {
        add("close " + (code ? QByteArray::number(*code) : QByteArray("-")) + ' ' + reason.toUtf8().toHex());
    }
    void protocolError(const QString &detail) override { add("error " + detail.toUtf8()); }
    bool keepReading() override { return !stopEachTime; }

    // Feeds bytes[from, to): at once, or (stopping after each event) again and again until it is
    // all taken and nothing more is pending.
    void feed(tavo::WsFrameReader &reader, const QByteArray &bytes, qsizetype from, qsizetype to)
    {
        fedFrom = bytes.constData() + from;
        fedTo = bytes.constData() + to;
        qsizetype at = from;
        // A round takes bytes or reports an event: at most a few events per frame header's 2 bytes
        // and one per piece.
        const qsizetype maxRounds = 4 * (to - from) + 8;
        for (qsizetype rounds = 1;; ++rounds) {
            const qint64 eventsBefore = count;
            qsizetype taken = 0;
            try {
                taken = reader.feed(bytes.constData() + at, to - at);
            } catch (...) {
                FUZZ_CHECK(!"the reader threw");
            }
            FUZZ_CHECK(taken >= 0 && taken <= to - at);
            at += taken;
            if (!stopEachTime) {
                FUZZ_CHECK(at == to);
                return;
            }
            if (at == to && taken == 0 && count == eventsBefore)
                return;
            FUZZ_CHECK(rounds <= maxRounds);
        }
    }
};

QByteArray eventsOf(const QByteArray &bytes, const QList<qsizetype> &cuts, bool stopEachTime)
{
    FuzzWsEvents events;
    events.stopEachTime = stopEachTime;
    tavo::WsFrameReader reader(events);
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends << bytes.size();
    for (const qsizetype to : std::as_const(ends)) {
        events.feed(reader, bytes, from, to);
        from = to;
    }
    FUZZ_CHECK(events.handed <= bytes.size());
    return events.log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QByteArray whole = eventsOf(bytes, {}, false);

    // Two cuts the input chooses (its last bytes), anywhere from 0 to its end.
    quint32 seed = 2166136261u;
    for (qsizetype i = std::max<qsizetype>(0, bytes.size() - 4); i < bytes.size(); ++i)
        seed = (seed ^ uchar(bytes[i])) * 16777619u;
    const qsizetype first = bytes.isEmpty() ? 0 : qsizetype(seed % quint32(bytes.size() + 1));
    const qsizetype second = first + (bytes.size() == first ? 0 : qsizetype((seed >> 16) % quint32(bytes.size() - first + 1)));
    FUZZ_CHECK(eventsOf(bytes, {first, second}, false) == whole);
    FUZZ_CHECK(eventsOf(bytes, {first, second}, true) == whole);

    // The client's own frame around the same bytes.
    const quint32 key = seed;
    const QByteArray frame = encodeClientFrame(WsOpcode::binary, bytes, key);
    const int lengthBytes = bytes.size() < 126 ? 0 : bytes.size() <= 0xFFFF ? 2 : 8;
    const qsizetype header = 2 + lengthBytes + 4;
    FUZZ_CHECK(frame.size() == header + bytes.size());
    FUZZ_CHECK(uchar(frame[0]) == 0x82);
    FUZZ_CHECK((uchar(frame[1]) & 0x80) != 0);
    const auto *head = reinterpret_cast<const uchar *>(frame.constData());
    const quint64 length = lengthBytes == 0 ? quint64(head[1] & 0x7F)
        : lengthBytes == 2                  ? quint64(qFromBigEndian<quint16>(head + 2))
                                            : qFromBigEndian<quint64>(head + 2);
    FUZZ_CHECK(length == quint64(bytes.size()));
    const uchar *keyBytes = reinterpret_cast<const uchar *>(frame.constData()) + header - 4;
    FUZZ_CHECK(qFromBigEndian<quint32>(keyBytes) == key);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(char(frame[header + i] ^ keyBytes[i & 3]) == bytes[i]);
    return 0;
}
