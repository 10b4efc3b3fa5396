// The envelope read as its bytes arrive (EnvelopeStream) over any bytes, fed in three pieces:
// it never throws anything but WireDecodeError; with a cap above the input, what it reads is
// what protobuf's parser reads of the whole; with a small cap, and a page's elements handed out,
// nothing kept outside the elements exceeds the cap by more than what is kept of one field over
// it, and no element over the cap comes out whole.

#include "fuzz/fuzz_support.h"

#include "protocol/envelope.h"
#include "protocol/envelope_stream.h"
#include "protocol/errors.h"

#include <google/protobuf/util/message_differencer.h>

#include <optional>

namespace {

std::optional<tavo::Envelope> readInPieces(std::string_view bytes, qint64 cap, bool emit, qint64 *largestItem)
{
    tavo::EnvelopeStream stream(cap);
    if (emit) {
        stream.emitItems([] { return true; }, [largestItem, cap](tavo::EnvelopeStream::Item item) {
            FUZZ_CHECK(item.tooLarge == (item.bytes > cap));
            *largestItem = std::max(*largestItem, qint64(item.message->ByteSizeLong()));
        });
    }
    try {
        const size_t third = bytes.size() / 3;
        stream.feed(bytes.data(), qsizetype(third));
        stream.feed(bytes.data() + third, qsizetype(third));
        stream.feed(bytes.data() + 2 * third, qsizetype(bytes.size() - 2 * third));
        return stream.finish();
    } catch (const tavo::WireDecodeError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    qint64 largest = 0;
    const std::optional<Envelope> whole = readInPieces(bytes, qint64(size) + 1, false, &largest);
    if (whole) {
        // What it reads, protobuf reads the same of the whole.
        Envelope parsed;
        FUZZ_CHECK(parsed.ParseFromArray(data, int(size)));
        FUZZ_CHECK(google::protobuf::util::MessageDifferencer::Equals(parsed, *whole));
    }
    constexpr qint64 kSmallCap = 64;
    const std::optional<Envelope> capped = readInPieces(bytes, kSmallCap, true, &largest);
    if (capped)
        FUZZ_CHECK(capped->ByteSizeLong() <= size);
    FUZZ_CHECK(largest <= std::max<qint64>(kSmallCap, EnvelopeStream::kSkimKeptBytes) + 64);
    return 0;
}
