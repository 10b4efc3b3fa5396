// AES-256-GCM sealing and opening of a 20 MiB attachment, next to OpenSSL's own EVP loop over
// the same bytes as the reference.

#include "media/crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

using namespace tavo;

namespace {

// Times sealing, opening and a bare EVP encryption over one buffer size, so their bytes-per-second
// figures compare directly.
constexpr int kBytes = 20 * 1024 * 1024;

void BM_Seal(benchmark::State &state)
{
    const QByteArray plain(kBytes, '\x42');
    for (auto _ : state)
        benchmark::DoNotOptimize(MediaCrypto::encrypt(plain));
    // The iteration count is 64-bit, so the product is too; 103 passes of 20,971,520 bytes would
    // already overflow an int.
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Open(benchmark::State &state)
{
    // Sealed once outside the loop, so only decryption is timed.
    const SealedMedia sealed = MediaCrypto::encrypt(QByteArray(kBytes, '\x42'));
    for (auto _ : state)
        benchmark::DoNotOptimize(MediaCrypto::decrypt(sealed.blob, sealed.keyB64));
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_EvpReference(benchmark::State &state)
{
    const QByteArray plain(kBytes, '\x42');
    const unsigned char key[32] = {1};
    const unsigned char iv[12] = {2};
    // GCM ciphertext is as long as its plaintext; the extra 16 bytes hold the tag.
    QByteArray out(kBytes + 16, Qt::Uninitialized);
    for (auto _ : state) {
        // Created on each pass, so context allocation and key setup count towards the reference
        // time.
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                          reinterpret_cast<const unsigned char *>(plain.constData()), kBytes);
        // Writes no bytes in GCM but completes the tag, so it must run before the tag is fetched.
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + kBytes);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

} // namespace

BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
