// The PIN check: `verifyPin` over the in-memory secure store (reads, the derivation on the
// worker thread, the writes) and the bare PBKDF2-HMAC-SHA256 derivation at 600,000 iterations,
// beside one SHA-256 of salt + ":" + PIN, the cheap form whoever reads the store would otherwise
// test every 4-digit PIN against. Goals: a check under 300 ms, a derivation of at least 100 ms
// (over 100,000 times the single hash).

#include "session/pin_lock.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <string>

using namespace tavo;

namespace {

// Mean nanoseconds per iteration of each benchmark, for the summary.
std::map<std::string, double> g_mean;

template <typename T>
T awaitHere(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<> {
        result = co_await task;
        loop.quit();
    };
    auto runner = run();
    if (!result)
        loop.exec();
    return *result;
}

void record(benchmark::State &state, const char *name, qint64 totalNs)
{
    if (state.iterations() > 0)
        g_mean[name] = double(totalNs) / double(state.iterations());
}

void BM_VerifyPin(benchmark::State &state)
{
    MemorySecureStore secure;
    MemoryPrefsStore prefs;
    PinLock lock(secure, prefs);
    awaitHere([&]() -> QCoro::Task<bool> {
        co_await lock.init();
        co_await lock.setPin(QStringLiteral("2468"));
        co_return true;
    }());
    qint64 total = 0;
    for (auto _ : state) {
        lock.lockNow();
        QElapsedTimer clock;
        clock.start();
        const bool ok = awaitHere(lock.verifyPin(QStringLiteral("2468")));
        total += clock.nsecsElapsed();
        if (!ok)
            state.SkipWithError("the right PIN was refused");
    }
    record(state, "verify", total);
}

void BM_Derive(benchmark::State &state)
{
    const QByteArray salt = PinLock::newSalt();
    qint64 total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(PinLock::derive(QStringLiteral("2468"), salt, 600000));
        total += clock.nsecsElapsed();
    }
    record(state, "derive", total);
}

void BM_SingleSha256(benchmark::State &state)
{
    const QByteArray input = PinLock::newSalt().toHex().left(16) + ":2468";
    unsigned char out[SHA256_DIGEST_LENGTH];
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        SHA256(reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()), out);
        benchmark::DoNotOptimize(out);
    }
    record(state, "sha256", clock.nsecsElapsed());
}

} // namespace

BENCHMARK(BM_VerifyPin)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Derive)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SingleSha256)->Unit(benchmark::kNanosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_mean.count("verify") && g_mean.count("derive") && g_mean.count("sha256")) {
        const double verifyMs = g_mean["verify"] / 1e6;
        const double deriveMs = g_mean["derive"] / 1e6;
        const double shaNs = g_mean["sha256"];
        std::printf("\nverifyPin %.1f ms (goal < 300: %s), derivation %.1f ms (goal >= 100: %s), "
                    "single SHA-256 %.0f ns: derivation = %.0f x the single hash (goal > 100,000: %s)\n",
                    verifyMs, verifyMs < 300 ? "met" : "MISSED", deriveMs, deriveMs >= 100 ? "met" : "MISSED", shaNs,
                    g_mean["derive"] / shaNs, g_mean["derive"] / shaNs > 100000 ? "met" : "MISSED");
        std::printf("every 4-digit PIN against a read store: %.0f s with the derivation, %.3f ms with the single hash\n",
                    10000 * deriveMs / 1000, 10000 * shaNs / 1e6);
    }
    return 0;
}
