// Round-video recording through the real pipelines with the preview shown in a window, beside the
// bare encode pipeline (the same GStreamer elements, no Qt) in the same run. Each side runs in a
// process of its own (this binary with --side app|bare), one after the other, several rounds;
// the sources are generated: 640 x 480 pictures at 30 per second and a tone.
//
// Each side measures:
//   start:  from the recorder's start to the first picture at the encoder (app: the recorder's
//           encoder; bare: a probe on openh264enc's input) and, for the app, to the first frame
//           the window swapped after the preview sink received a picture;
//   CPU:    the process's CPU time per second of wall time over each 5 s;
//   RSS:    VmRSS every 5 s minus VmRSS just before the start.
// The harness prints the medians over the rounds and the load average, and checks the goals: CPU
// at most 1.2 x the bare pipeline's; added RSS at most 1.5 x the bare pipeline's and flat after
// 10 s (under 5 MiB more by the end); start to first frame at most 1.2 x the bare first buffer.
//
// Run it under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" bench_recording [--rounds N]
//   [--seconds S]

#include "bench_stats.h"
#include "quick_frames.h"
#include "media/capture.h"
#include "media/circle_recorder.h"
#include "store/prefs_store.h"

#include <gst/gst.h>

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command's name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double rssNow()
{
    return bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);
}

struct Samples {
    double firstEncoderMs = -1;
    double firstPreviewMs = -1;
    QList<double> cpu; // CPU s per s, one per 5 s
    QList<double> rss; // added MiB, one per 5 s
};

void printSamples(const Samples &s)
{
    QStringList cpu;
    QStringList rss;
    for (double v : s.cpu)
        cpu << QString::number(v, 'f', 4);
    for (double v : s.rss)
        rss << QString::number(v, 'f', 2);
    std::printf("RESULT %.2f %.2f %s %s\n", s.firstEncoderMs, s.firstPreviewMs, qPrintable(cpu.join(',')),
                qPrintable(rss.join(',')));
    std::fflush(stdout);
}

// Runs `step` every 5 s for `seconds`, taking CPU and RSS samples; `pump` keeps the side going.
void sample(Samples &out, int seconds, double baseRss, const std::function<void(int ms)> &pump)
{
    QElapsedTimer wall;
    wall.start();
    double lastCpu = cpuSeconds();
    qint64 lastWall = 0;
    for (int at = 5; at <= seconds; at += 5) {
        while (wall.elapsed() < at * 1000)
            pump(int(at * 1000 - wall.elapsed()));
        const double cpu = cpuSeconds();
        const qint64 now = wall.elapsed();
        out.cpu << (cpu - lastCpu) / (double(now - lastWall) / 1000.0);
        out.rss << rssNow() - baseRss;
        lastCpu = cpu;
        lastWall = now;
    }
}

int runApp(int seconds)
{
    int argc = 1;
    char name[] = "bench_recording";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    tavo::MemoryPrefsStore prefs;
    tavo::PrefsStore::setShared(&prefs);
    tavo::setCaptureSources(std::make_shared<tavo::GeneratedCaptureSources>());
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("data:text/plain,") + QStringLiteral(
        "import QtQuick\nimport QtMultimedia\nVideoOutput { width: 480; height: 480; fillMode: VideoOutput.PreserveAspectCrop }")));
    view.resize(480, 480);
    view.show();
    for (int i = 0; i < 3; ++i)
        bench::nextFrame(&view);
    auto *sink = view.rootObject()->property("videoSink").value<QVideoSink *>();
    if (!sink) {
        std::fprintf(stderr, "no video sink\n");
        return 1;
    }
    bool previewed = false;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &view, [&previewed] { previewed = true; });

    Samples out;
    const double baseRss = rssNow();
    tavo::CircleRecorder recorder;
    QElapsedTimer start;
    start.start();
    QCoro::waitFor(recorder.openCamera(true, false));
    if (!qEnvironmentVariableIsSet("TAVO_BENCH_NO_PREVIEW"))
        recorder.controller()->setDisplaySink(sink);
    QCoro::waitFor(recorder.startRecording());
    while ((out.firstEncoderMs < 0 || out.firstPreviewMs < 0) && start.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (out.firstEncoderMs < 0 && recorder.framesRecorded() > 0)
            out.firstEncoderMs = double(start.nsecsElapsed()) / 1e6;
        if (out.firstPreviewMs < 0 && previewed) {
            bench::nextFrame(&view);
            out.firstPreviewMs = double(start.nsecsElapsed()) / 1e6;
        }
    }
    sample(out, seconds, baseRss, [](int ms) {
        // (processEvents with a time limit spins: an event loop sleeps between events.)
        QEventLoop loop;
        QTimer::singleShot(std::min(ms, 50), &loop, &QEventLoop::quit);
        loop.exec();
    });
    const std::optional<QString> file = QCoro::waitFor(recorder.stop());
    if (file)
        QFile::remove(*file);
    printSamples(out);
    return 0;
}

int runBare(int seconds)
{
    int argc = 1;
    char name[] = "bench_recording";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv); // for /proc paths only; nothing of Qt runs the pipeline
    gst_init(nullptr, nullptr);
    QTemporaryDir dir;
    Samples out;
    const double baseRss = rssNow();
    QElapsedTimer start;
    start.start();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! videoconvert ! videoscale ! video/x-raw,format=BGRx,width=640,height=480 "
        "! tee name=t t. ! queue leaky=downstream max-size-buffers=1 ! appsink max-buffers=1 drop=true sync=false "
        "t. ! queue ! videoconvert ! aspectratiocrop aspect-ratio=1/1 ! videoscale ! video/x-raw,width=480,height=480 "
        "! videoconvert ! video/x-raw,format=I420 ! openh264enc name=enc bitrate=1000000 ! h264parse ! queue "
        "! mp4mux name=mux ! filesink name=file audiotestsrc is-live=true ! audioconvert ! audioresample "
        "! audio/x-raw,rate=44100,channels=1 ! voaacenc bitrate=64000 ! aacparse ! queue ! mux.",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
        return 1;
    }
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", QFile::encodeName(dir.filePath("bare.mp4")).constData(), nullptr);
    gst_object_unref(file);
    static std::atomic<qint64> firstNs{-1};
    static QElapsedTimer *clock = &start;
    GstElement *enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    GstPad *pad = gst_element_get_static_pad(enc, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer) -> GstPadProbeReturn {
            qint64 none = -1;
            firstNs.compare_exchange_strong(none, clock->nsecsElapsed());
            return GST_PAD_PROBE_REMOVE;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(enc);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (firstNs.load() < 0 && start.elapsed() < 10000)
        g_usleep(500);
    out.firstEncoderMs = double(firstNs.load()) / 1e6;
    sample(out, seconds, baseRss, [](int ms) { g_usleep(gulong(std::min(ms, 50)) * 1000); });
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *done = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    printSamples(out);
    return 0;
}

std::optional<Samples> runSide(const QString &side, int seconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--side", side, "--seconds", QString::number(seconds)});
    if (!child.waitForFinished((seconds + 60) * 1000))
        return std::nullopt;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5)
            return std::nullopt;
        Samples s;
        s.firstEncoderMs = parts.at(1).toDouble();
        s.firstPreviewMs = parts.at(2).toDouble();
        for (const QByteArray &v : parts.at(3).split(','))
            s.cpu << v.toDouble();
        for (const QByteArray &v : parts.at(4).split(','))
            s.rss << v.toDouble();
        return s;
    }
    return std::nullopt;
}

double mean(const QList<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.isEmpty() ? 0 : sum / double(values.size());
}

} // namespace

int main(int argc, char **argv)
{
    QString side;
    int rounds = 5;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray flag(argv[i]);
        if (flag == "--side")
            side = QString::fromUtf8(argv[i + 1]);
        else if (flag == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));
        else if (flag == "--seconds")
            seconds = std::max(15, atoi(argv[i + 1]) / 5 * 5);
    }
    if (side == QLatin1String("app"))
        return runApp(seconds);
    if (side == QLatin1String("bare"))
        return runBare(seconds);

    QCoreApplication app(argc, argv);
    std::vector<double> cpuRatio, rssRatio, rssGrowth, encoderRatio, previewRatio, appCpu, bareCpu, appRss, bareRss,
        appEncoder, appPreview, bareFirst;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Samples> a = runSide(QStringLiteral("app"), seconds);
        const std::optional<Samples> b = runSide(QStringLiteral("bare"), seconds);
        if (!a || !b || a->rss.size() < 3 || b->rss.isEmpty()) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        appCpu.push_back(mean(a->cpu));
        bareCpu.push_back(mean(b->cpu));
        cpuRatio.push_back(mean(a->cpu) / mean(b->cpu));
        appRss.push_back(a->rss.last());
        bareRss.push_back(b->rss.last());
        rssRatio.push_back(a->rss.last() / std::max(0.1, b->rss.last()));
        rssGrowth.push_back(a->rss.last() - a->rss.at(1)); // after 10 s
        appEncoder.push_back(a->firstEncoderMs);
        appPreview.push_back(a->firstPreviewMs);
        bareFirst.push_back(b->firstEncoderMs);
        encoderRatio.push_back(a->firstEncoderMs / b->firstEncoderMs);
        previewRatio.push_back(a->firstPreviewMs / b->firstEncoderMs);
        std::printf("round %d: cpu %.3f vs %.3f s/s, rss +%.1f vs +%.1f MiB (growth after 10 s %.1f), first frame "
                    "encoder %.0f ms, preview %.0f ms, bare %.0f ms\n",
                    round + 1, appCpu.back(), bareCpu.back(), appRss.back(), bareRss.back(), rssGrowth.back(),
                    appEncoder.back(), appPreview.back(), bareFirst.back());
        std::fflush(stdout);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("\nmedians over %d rounds of %d s (load average %s)\n", rounds, seconds, load.readAll().trimmed().constData());
    std::printf("CPU per second: app %.3f, bare %.3f, ratio %.2f (goal <= 1.2)\n", bench::median(appCpu),
                bench::median(bareCpu), bench::median(cpuRatio));
    std::printf("added RSS at the end: app %.1f MiB, bare %.1f MiB, ratio %.2f (goal <= 1.5); growth after 10 s %.1f MiB "
                "(goal < 5)\n",
                bench::median(appRss), bench::median(bareRss), bench::median(rssRatio), bench::median(rssGrowth));
    std::printf("start to first frame: encoder %.0f ms, preview %.0f ms, bare first buffer %.0f ms, ratios %.2f and "
                "%.2f (goal <= 1.2)\n",
                bench::median(appEncoder), bench::median(appPreview), bench::median(bareFirst),
                bench::median(encoderRatio), bench::median(previewRatio));
    return 0;
}
