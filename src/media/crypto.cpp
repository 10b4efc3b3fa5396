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
bool update(EVP_CIPHER_CTX *ctx, bool encrypting, QByteArrayView in, unsigned char *out)
{
    constexpr qsizetype kChunk = qsizetype(1) << 30;
    qsizetype done = 0;
    while (done < in.size()) {
        const int n = int(std::min(kChunk, in.size() - done));
        int written = 0;
        const int ok = encrypting ? EVP_EncryptUpdate(ctx, out + done, &written, bytes(in) + done, n)
                                  : EVP_DecryptUpdate(ctx, out + done, &written, bytes(in) + done, n);
        if (ok != 1 || written != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QByteArray MediaCrypto::seal(QByteArrayView plain, QByteArrayView key, QByteArrayView nonce)
{
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes)
        throw MediaCryptoError(badKeyText());
    Ctx ctx = newContext(true, key, nonce);
    QByteArray blob(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    std::memcpy(out, nonce.data(), kNonceBytes);
    int tail = 0;
    if (!update(ctx.get(), true, plain, out + kNonceBytes)
        || EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + plain.size(), &tail) != 1 || tail != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + plain.size()) != 1)
        throw MediaCryptoError(cipherFailedText());
    return blob;
}

QByteArray MediaCrypto::open(QByteArrayView blob, QByteArrayView key)
{
    if (blob.size() < kMinBlobBytes)
        throw MediaCryptoError(tooShortText());
    if (key.size() != kKeyBytes)
        throw MediaCryptoError(badKeyText());
    const QByteArrayView nonce = blob.first(kNonceBytes);
    const QByteArrayView cipher = blob.sliced(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    QByteArray tag = blob.last(kTagBytes).toByteArray();
    Ctx ctx = newContext(false, key, nonce);
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    if (!update(ctx.get(), false, cipher, out)
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        throw MediaCryptoError(openFailedText());
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out + cipher.size(), &tail) != 1 || tail != 0)
        throw MediaCryptoError(openFailedText());
    return plain;
}

SealedMedia MediaCrypto::encrypt(QByteArrayView plain)
{
    unsigned char material[kKeyBytes + kNonceBytes];
    if (RAND_bytes(material, int(sizeof material)) != 1)
        throw MediaCryptoError(cipherFailedText());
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
    if (blob.size() < kMinBlobBytes)
        throw MediaCryptoError(tooShortText());
    const auto decoded = QByteArray::fromBase64Encoding(keyB64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeyBytes)
        throw MediaCryptoError(badKeyText());
    return open(blob, decoded.decoded);
}

} // namespace tavo
