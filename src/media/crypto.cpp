/*
 * Encrypts and decrypts media with AES-256-GCM, in blobs laid out as nonce, ciphertext, tag. For
 * whole buffers, `encrypt` draws a new key and nonce and hands them to `seal`, while `decrypt`
 * decodes the Base64 key and hands over to `open`. MediaOpener decrypts the same layout piece by
 * piece: update() for the pieces in order, then finish() once. The tag is checked at the very end,
 * so what update() returns is unverified until finish() has returned without throwing. An empty
 * key text means the media isn't encrypted, and its bytes pass through unchanged.
 */
#include "media/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace tavo {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

QString tooShortText() { return QStringLiteral("блоб слишком короткий"); }
QString badKeyText() { return QStringLiteral("неверный ключ медиафайла"); }
QString openFailedText() { return QStringLiteral("не удалось расшифровать медиафайл"); }
QString cipherFailedText() { return QStringLiteral("ошибка шифрования медиафайла"); }

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

// Sets the context up in three steps whose order matters: the cipher, then the nonce length, then
// key and nonce. The length has to be known before the nonce is read. Callers check the key's
// size, as OpenSSL gets a bare pointer.
Ctx newContext(bool encrypting, QByteArrayView key, QByteArrayView nonce)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw MediaCryptoError(cipherFailedText());
    const auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        throw MediaCryptoError(cipherFailedText());
    return ctx;
}

// Runs the cipher over `in` into `out` in pieces that fit an int.
bool runCipher(EVP_CIPHER_CTX *ctx, bool encrypting, QByteArrayView in, unsigned char *out)
{
    // EVP lengths are ints, so larger input is split at 1 GiB: 2.5 GiB runs as 1, 1 and 0.5 GiB.
    // Empty input skips the loop and succeeds.
    constexpr qsizetype kChunk = qsizetype(1) << 30;
    qsizetype done = 0;
    while (done < in.size()) {
        const int n = int(std::min(kChunk, in.size() - done));
        int written = 0;
        const int ok = encrypting ? EVP_EncryptUpdate(ctx, out + done, &written, bytes(in) + done, n)
                                  : EVP_DecryptUpdate(ctx, out + done, &written, bytes(in) + done, n);
        // GCM works as a stream and holds no partial block back, so each call must write as many
        // bytes as it read; the offsets rely on that.
        if (ok != 1 || written != n)
            return false;
        done += n;
    }
    return true;
}

// The 32-byte key of a Base64 text; MediaCryptoError when it is not one.
QByteArray decodedKey(const QString &keyB64)
{
    // Strict decoding: a character outside the alphabet is an error and isn't skipped, so a
    // damaged key text can't pass as a different key.
    const auto decoded = QByteArray::fromBase64Encoding(keyB64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != MediaCrypto::kKeyBytes)
        throw MediaCryptoError(badKeyText());
    return decoded.decoded;
}

} // namespace

// The caller must not use the same nonce twice with one key, because GCM loses its protection
// then; `encrypt` draws both anew.
QByteArray MediaCrypto::seal(QByteArrayView plain, QByteArrayView key, QByteArrayView nonce)
{
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes)
        throw MediaCryptoError(badKeyText());
    Ctx ctx = newContext(true, key, nonce);
    // Left uninitialised because nonce, ciphertext and tag together fill it exactly. For 100 bytes
    // of plain text the tag begins at kNonceBytes + 100.
    QByteArray blob(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    std::memcpy(out, nonce.data(), kNonceBytes);
    int tail = 0;
    if (!runCipher(ctx.get(), true, plain, out + kNonceBytes)
        || EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + plain.size(), &tail) != 1 || tail != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + plain.size()) != 1)
        throw MediaCryptoError(cipherFailedText());
    return blob;
}

QByteArray MediaCrypto::open(QByteArrayView blob, QByteArrayView key)
{
    // Comes first because the slicing below needs a blob that holds at least a nonce and a tag.
    if (blob.size() < kMinBlobBytes)
        throw MediaCryptoError(tooShortText());
    if (key.size() != kKeyBytes)
        throw MediaCryptoError(badKeyText());
    const QByteArrayView nonce = blob.first(kNonceBytes);
    const QByteArrayView cipher = blob.sliced(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    // A copy, since the control call takes a non-const pointer and the blob is read-only.
    QByteArray tag = blob.last(kTagBytes).toByteArray();
    Ctx ctx = newContext(false, key, nonce);
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    if (!runCipher(ctx.get(), false, cipher, out)
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        throw MediaCryptoError(openFailedText());
    int tail = 0;
    // This call compares the tag. A wrong key or a changed byte fails here, and `plain` is dropped
    // with the exception, so the caller gets no unverified bytes.
    if (EVP_DecryptFinal_ex(ctx.get(), out + cipher.size(), &tail) != 1 || tail != 0)
        throw MediaCryptoError(openFailedText());
    return plain;
}

SealedMedia MediaCrypto::encrypt(QByteArrayView plain)
{
    unsigned char material[kKeyBytes + kNonceBytes];
    if (RAND_bytes(material, int(sizeof material)) != 1)
        throw MediaCryptoError(cipherFailedText());
    // `key` and `nonce` are views into `material`, so it may be wiped only after sealing and after
    // the Base64 text is made.
    const QByteArrayView key(material, kKeyBytes);
    const QByteArrayView nonce(material + kKeyBytes, kNonceBytes);
    SealedMedia out;
    out.blob = seal(plain, key, nonce);
    out.keyB64 = QString::fromLatin1(key.toByteArray().toBase64());
    OPENSSL_cleanse(material, sizeof material);
    return out;
}

QByteArray MediaCrypto::decrypt(const QByteArray &blob, const QString &keyB64)
{
    if (keyB64.isEmpty())
        return blob;
    // Checked before the key is decoded, so a blob that is both too short and paired with a bad
    // key is reported as too short.
    if (blob.size() < kMinBlobBytes)
        throw MediaCryptoError(tooShortText());
    return open(blob, decodedKey(keyB64));
}

// ---- MediaOpener --------------------------------------------------------------------------------

struct MediaOpener::State {
    bool clear = false;
    QByteArray key;
    Ctx ctx;          // made once the nonce is complete
    QByteArray held;  // the nonce so far, then the last bytes seen (at most the tag's length)
    qint64 total = 0; // bytes of blob seen

    // Overwrites the key before its memory is released. An opener of unencrypted media has none.
    ~State()
    {
        if (!key.isEmpty())
            OPENSSL_cleanse(key.data(), size_t(key.size()));
    }
};

MediaOpener::MediaOpener(const QString &keyB64) : _state(std::make_unique<State>())
{
    _state->clear = keyB64.isEmpty();
    // A bad key text throws from the constructor, before any piece has been taken.
    if (!_state->clear)
        _state->key = decodedKey(keyB64);
}

MediaOpener::~MediaOpener() = default;

QByteArray MediaOpener::update(QByteArrayView piece)
{
    State &s = *_state;
    s.total += piece.size();
    if (s.clear)
        return piece.toByteArray();
    s.held.append(piece);
    if (!s.ctx) {
        // The nonce may arrive split over several pieces; until it is complete they are collected
        // and nothing is returned.
        if (s.held.size() < MediaCrypto::kNonceBytes)
            return {};
        s.ctx = newContext(false, s.key, QByteArrayView(s.held).first(MediaCrypto::kNonceBytes));
        s.held.remove(0, MediaCrypto::kNonceBytes);
    }
    // Everything but the last 16 bytes is ciphertext for sure; those may be the tag.
    const qsizetype ready = s.held.size() - MediaCrypto::kTagBytes;
    // With 16 bytes held and a new piece of 100, `held` is 116, so 100 are decrypted and 16 stay.
    // With 10 bytes after the nonce, `ready` is -6 and all wait.
    if (ready <= 0)
        return {};
    QByteArray plain(ready, Qt::Uninitialized);
    if (!runCipher(s.ctx.get(), false, QByteArrayView(s.held).first(ready), reinterpret_cast<unsigned char *>(plain.data())))
        throw MediaCryptoError(openFailedText());
    // Removes what was decrypted, so `held` keeps exactly one tag's length and no byte goes
    // through the cipher twice.
    s.held.remove(0, ready);
    return plain;
}

void MediaOpener::finish()
{
    State &s = *_state;
    if (s.clear)
        return;
    // At the end the held bytes must be precisely the tag. A stream that broke off before nonce
    // and tag were complete stops here.
    if (s.total < MediaCrypto::kMinBlobBytes || !s.ctx || s.held.size() != MediaCrypto::kTagBytes)
        throw MediaCryptoError(tooShortText());
    unsigned char tail[MediaCrypto::kTagBytes];
    int written = 0;
    // The tag has to be set before the final call, which does the comparison. If this throws,
    // discard everything update() returned.
    if (EVP_CIPHER_CTX_ctrl(s.ctx.get(), EVP_CTRL_GCM_SET_TAG, MediaCrypto::kTagBytes, s.held.data()) != 1
        || EVP_DecryptFinal_ex(s.ctx.get(), tail, &written) != 1 || written != 0)
        throw MediaCryptoError(openFailedText());
}

} // namespace tavo
