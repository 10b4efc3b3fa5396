// The QR scanner's reading of one camera frame, beside bare zxing-cpp on the same grey buffer:
//
//   Pair/<size>/<code|empty>  alternately, in one loop (both meet the same load of the machine):
//     the program's per-frame path: an NV12 frame handed to QrDecoder (brightness plane copied,
//     zxing on the worker thread, the texts back on the UI loop), waited for until it is read;
//     and bare ReadBarcodes with the same hints (QR only) on the frame's grey plane, on this
//     thread. The reported time is the program's path; the counters give both and their ratio.
//   Copy/<size>/code           the brightness plane taken out of the frame, alone
//
// for 1280 × 720 and 640 × 480 frames, with a drawn code and without one. After the runs the
// median times per frame and their ratios are printed again. Goal: at most 1.3 × and under 10 ms
// for a 720p frame.

#include "bench_stats.h"
#include "ui/qr_decoder.h"
#include "ui/qr_frames.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tavo;

namespace {

std::map<std::string, double> g_ms; // milliseconds per frame by benchmark name (median for the pairs)

QVideoFrame benchFrame(QSize size, bool withCode)
{
    const int side = size.height() * 2 / 5;
    const QImage picture = withCode ? qrframes::pictureWith(size, QStringLiteral("https://tavo.example/u/Anna_K"), side)
                                    : qrframes::picture(size, {});
    return qrframes::frameOf(picture, QVideoFrameFormat::Format_NV12);
}

std::string nameOf(const char *kind, QSize size, bool withCode)
{
    return std::string(kind) + "/" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + "/"
        + (withCode ? "code" : "empty");
}

void record(benchmark::State &state, const std::string &name, double totalSeconds)
{
    const double meanMs = totalSeconds * 1000.0 / double(state.iterations());
    g_ms[name] = meanMs;
    state.counters["ms_per_frame"] = meanMs;
}

// One frame through the program's path and the same frame's grey plane through bare zxing,
// alternately in one loop, so that both meet the same load of the machine.
void FrameBesideBare(benchmark::State &state, QSize size, bool withCode)
{
    const QVideoFrame frame = benchFrame(size, withCode);
    const std::optional<LumaPlane> plane = lumaOf(frame);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(reinterpret_cast<const uint8_t *>(plane->bytes.constData()), plane->width,
                                plane->height, ZXing::ImageFormat::Lum);
    QrDecoder decoder;
    QEventLoop loop;
    QStringList last;
    QObject::connect(&decoder, &QrDecoder::frameRead, &loop, [&](const QStringList &texts) {
        last = texts;
        loop.quit();
    });
    std::vector<double> frameTimes;
    std::vector<double> bareTimes;
    size_t found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!decoder.submit(frame)) {
            state.SkipWithError("frame dropped");
            break;
        }
        loop.exec();
        const auto middle = std::chrono::steady_clock::now();
        const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
        const auto end = std::chrono::steady_clock::now();
        found = results.size();
        const std::chrono::duration<double> framePart = middle - start;
        const std::chrono::duration<double> barePart = end - middle;
        frameTimes.push_back(framePart.count() * 1000.0);
        bareTimes.push_back(barePart.count() * 1000.0);
        state.SetIterationTime(framePart.count());
    }
    if (last.isEmpty() == withCode || (found > 0) != withCode || frameTimes.empty())
        state.SkipWithError("wrong result");
    // Medians: a loaded machine's scheduling spikes do not move them.
    const double frameMs = bench::median(frameTimes);
    const double bareMs = bench::median(bareTimes);
    g_ms[nameOf("Frame", size, withCode)] = frameMs;
    g_ms[nameOf("Bare", size, withCode)] = bareMs;
    state.counters["frame_ms"] = frameMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["ratio"] = bareMs > 0 ? frameMs / bareMs : 0;
}

// The brightness plane alone, out of an NV12 frame: the copy the per-frame path adds.
void Copy(benchmark::State &state, QSize size)
{
    const QVideoFrame frame = benchFrame(size, true);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<LumaPlane> plane = lumaOf(frame);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        total += took.count();
        benchmark::DoNotOptimize(plane->bytes.constData());
    }
    record(state, nameOf("Copy", size, true), total);
}

void printRatio(QSize size, bool withCode)
{
    const double frame = g_ms[nameOf("Frame", size, withCode)];
    const double bare = g_ms[nameOf("Bare", size, withCode)];
    if (frame > 0 && bare > 0)
        std::printf("  %4dx%-4d %-5s  frame path %6.2f ms, bare zxing %6.2f ms, ratio %.2f\n", size.width(),
                    size.height(), withCode ? "code" : "empty", frame, bare, frame / bare);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const QSize size : {QSize(1280, 720), QSize(640, 480)}) {
        for (const bool withCode : {true, false}) {
            const std::string name = std::string("Pair/") + std::to_string(size.width()) + "x"
                + std::to_string(size.height()) + (withCode ? "/code" : "/empty");
            benchmark::RegisterBenchmark(name.c_str(), FrameBesideBare, size, withCode)
                ->UseManualTime()
                ->MinTime(2.0)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const QSize size : {QSize(1280, 720), QSize(640, 480)})
        benchmark::RegisterBenchmark(nameOf("Copy", size, true).c_str(), Copy, size)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedian time per frame, the program's path / bare ReadBarcodes on the same grey buffer:\n");
    for (const QSize size : {QSize(1280, 720), QSize(640, 480)})
        for (const bool withCode : {true, false})
            printRatio(size, withCode);
    return 0;
}
