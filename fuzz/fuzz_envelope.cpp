// The envelope helpers over any bytes: fromBuffer, whichBody, bodyCaseName and bodyText of what
// decodes, toBuffer of it (a decoded envelope encodes to bytes that decode and encode the same),
// and valueOf over the number the first eight bytes make.

#include "fuzz/fuzz_support.h"

#include "protocol/envelope.h"
#include "protocol/errors.h"

#include <cstring>

namespace {

template <typename E>
void checkValueOf(long long number)
{
    const std::optional<E> value = tavo::valueOf<E>(number);
    if (!value)
        return;
    FUZZ_CHECK(number >= 0 && number <= INT32_MAX);
    FUZZ_CHECK(static_cast<long long>(*value) == number);
    FUZZ_CHECK(!tavo::wireName(*value).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    if (size >= 8) {
        long long number = 0;
        std::memcpy(&number, data, sizeof number);
        checkValueOf<v1::ErrorCode>(number);
        checkValueOf<v1::MessageKind>(number);
        checkValueOf<v1::ErrorCode>(number & 0xff);
        checkValueOf<v1::MessageKind>(number & 0xff);
    }

    Envelope envelope;
    try {
        envelope = fromBuffer(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const WireDecodeError &) {
        return 0;
    }
    const EnvelopeBody body = whichBody(envelope);
    FUZZ_CHECK(bodyText(body) == QStringLiteral("Envelope_Body.") + bodyCaseName(body));
    FUZZ_CHECK((body == Envelope::BODY_NOT_SET) == (bodyCaseName(body) == QLatin1String("notSet")));

    const QByteArray encoded = toBuffer(envelope);
    const Envelope again = fromBuffer(encoded);
    FUZZ_CHECK(whichBody(again) == body);
    FUZZ_CHECK(toBuffer(again) == encoded);
    return 0;
}
