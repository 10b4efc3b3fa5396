// The two answers of QR sign-in (QrLoginClient::readRequestAnswer and readPollAnswer) over any
// body: either QrLoginBadAnswer or a usable result (a token, an expiry within range).

#include "fuzz/fuzz_support.h"

#include "protocol/qr_login_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    const QByteArray body = fuzz::bytesOf(data, size);
    try {
        const QrLoginToken token = QrLoginClient::readRequestAnswer(body);
        FUZZ_CHECK(!token.token.isEmpty());
        FUZZ_CHECK(token.expiresAtUnix >= 0 && token.expiresAtUnix <= 253402300799);
    } catch (const QrLoginBadAnswer &) {
    }
    try {
        (void)QrLoginClient::readPollAnswer(body);
    } catch (const QrLoginBadAnswer &) {
    }
    return 0;
}
