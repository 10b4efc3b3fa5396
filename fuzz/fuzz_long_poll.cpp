// The long-poll reader: a poll answer's body split into its frames (splitLpFrames) and each frame
// decoded as the poll loop does, and an answer to a request decoded whole (fromBuffer). The frames,
// framed again, are exactly the start of the body; what is left over is a broken frame or fewer
// than 4 bytes. The reader of a body as it arrives (LpFrameReader), fed in two pieces, hands on
// the same frames.

#include "fuzz/fuzz_support.h"

#include "protocol/envelope.h"
#include "protocol/errors.h"
#include "protocol/long_poll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    const QByteArray body = fuzz::bytesOf(data, size);
    const LpFrames split = splitLpFrames(body);

    QByteArray framed;
    for (const QByteArray &frame : split.frames) {
        FUZZ_CHECK(frame.size() <= lpMaxFrameBytes);
        framed += lpFrame(frame);
    }
    FUZZ_CHECK(body.startsWith(framed));
    const qsizetype rest = body.size() - framed.size();
    FUZZ_CHECK(split.broken ? rest >= 4 : rest < 4);

    for (const QByteArray &frame : split.frames) {
        try {
            (void)fromBuffer(frame);
        } catch (const WireDecodeError &) {
        }
    }
    try {
        (void)fromBuffer(body);
    } catch (const WireDecodeError &) {
    }

    struct Collect : LpFrameReader::Events {
        QList<QByteArray> frames;
        QByteArray current;
        void frameBegins(qint64) override { current.clear(); }
        void frameData(const char *d, qsizetype n) override { current.append(d, n); }
        void frameEnds() override { frames.append(current); }
    } collect;
    LpFrameReader reader(collect);
    const qsizetype half = body.size() / 2;
    reader.feed(body.constData(), half);
    reader.feed(body.constData() + half, body.size() - half);
    // Where the split finds no broken frame the two agree.
    if (!split.broken)
        FUZZ_CHECK(collect.frames == split.frames && !reader.endsInsideFrame());
    return 0;
}
