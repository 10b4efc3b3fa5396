#pragma once

// Sealing of message attachment bodies: AES-256-GCM with a fresh 32-byte key per file and a
// fresh 12-byte nonce per encryption, no associated data. The sealed form ("blob") is
//   nonce (12 bytes) | ciphertext (as long as the plaintext) | tag (16 bytes)
// and the key travels inside the message as padded standard Base64 (44 characters).
// Avatars and custom-emoji images are stored in the clear and never pass through here.
//
// Calls are synchronous: a body is at most the attachment limit and is sealed in memory. A
// download is opened piece by piece as it arrives (MediaOpener), never held whole.

#include "protocol/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tavo {

// A body that cannot be opened: too short, a key that is not 32 bytes of valid Base64, or a
// tag that does not match (wrong key, damaged blob).
class MediaCryptoError : public TavoError {
public:
    using TavoError::TavoError;
};

struct SealedMedia {
    QByteArray blob;
    QString keyB64;
};

class MediaCrypto {
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    // Nonce, tag and at least one byte of ciphertext.
    static constexpr int kMinBlobBytes = kNonceBytes + kTagBytes + 1;

    // A new random key and nonce (the system's secure random source). Throws MediaCryptoError
    // only when the random source or the cipher fails.
    static SealedMedia encrypt(QByteArrayView plain);
    // An empty `keyB64` means a clear body: `blob` is returned unchanged. Throws MediaCryptoError
    // ("блоб слишком короткий" under 29 bytes; a bad key; a tag that does not match).
    static QByteArray decrypt(const QByteArray &blob, const QString &keyB64);

    // The blob of `plain` under the given 32-byte key and 12-byte nonce.
    static QByteArray seal(QByteArrayView plain, QByteArrayView key, QByteArrayView nonce);
    // The plaintext of `blob` under a 32-byte key.
    static QByteArray open(QByteArrayView blob, QByteArrayView key);
};

// Opens a blob that arrives in pieces (a download as it streams in) with the same result as
// `MediaCrypto::decrypt`. The plaintext comes out as the pieces go in, all but the last 16 bytes
// (the tag) decrypted at once; `finish` checks the tag. Until then nothing that came out is
// authenticated: it may only go where a failed `finish` can throw it away (a ".part" file). With
// an empty key the body is clear and passes through unchanged.
class MediaOpener {
public:
    // Throws MediaCryptoError for a key that is not 32 bytes of valid Base64.
    explicit MediaOpener(const QString &keyB64);
    ~MediaOpener();
    MediaOpener(const MediaOpener &) = delete;
    MediaOpener &operator=(const MediaOpener &) = delete;

    // The plaintext that `piece` makes available (often empty while the nonce is incomplete).
    // Throws MediaCryptoError when the cipher fails.
    QByteArray update(QByteArrayView piece);
    // The end of the blob: throws MediaCryptoError ("блоб слишком короткий" under 29 bytes in all;
    // a tag that does not match).
    void finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace tavo
