// Round-video recording through the real pipelines with the app's round preview shown in a
// window, beside two baselines in the same run:
//   plain: the bare encode pipeline (the same GStreamer elements, no recorder) whose preview
//          branch's pictures go, as QVideoFrames, into a plain VideoOutput of the same size in a
//          window: what any preview of these pictures costs;
//   bare:  the bare encode pipeline alone, no preview and no Qt.
// Each side runs in a process of its own (this binary with --side app|plain|bare), one after the
// other, several rounds; the sources are generated: 640 x 480 pictures at 30 per second and a
// tone. The window and the preview are 480 x 480.
//
// Each side measures:
//   start:  from the recorder's (pipeline's) start to the first picture at the encoder (app: the
//           recorder's encoder; plain and bare: a probe on openh264enc's input) and, for the app
//           and the plain side, to the first frame the window swapped after the preview received
//           a picture;
//   CPU:    the process's CPU time per second of wall time over each 5 s;
//   RSS:    VmRSS every 5 s minus VmRSS just before the start.
// The harness prints the medians over the rounds and the load average, and checks the goals
// against the plain preview: CPU at most 1.2 x; added RSS at most 1.5 x and flat after 10 s (under
// 5 MiB more by the end); start to the first preview frame at most 1.2 x. The app against the
// bare pipeline is printed too: it is what the preview costs at all.
//
// Run it under Xvfb: QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_recording
//   [--rounds N] [--seconds S] [--side app|plain|bare]
// (--side runs one side alone, once, and prints its raw samples: for a profiler.)

#include "bench_stats.h"
#include "quick_frames.h"
#include "media/capture.h"
#include "media/circle_recorder.h"
#include "media/sample_frame.h"
#include "store/prefs_store.h"

#include <gst/app/gstappsink.h>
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
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

namespace {

constexpr int kSide = 480;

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

// Runs a window's event loop for up to `ms` (processEvents with a time limit spins: an event loop
// sleeps between events).
void pumpWindow(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::min(ms, 50), &loop, &QEventLoop::quit);
    loop.exec();
}

// The window's settled frames before a side starts.
void showWindow(QQuickView &view)
{
    view.resize(kSide, kSide);
    view.show();
    for (int i = 0; i < 3; ++i)
        bench::nextFrame(&view);
}

// The app: the recorder records while the app's round preview shows its camera.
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
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Qt::black);
    view.setSource(QUrl(QStringLiteral("data:text/plain,") + QStringLiteral(
        "import QtQuick\nimport Tavo\nItem {\n property QtObject recorder\n"
        " RoundPreview { anchors.fill: parent; recorder: parent.recorder }\n}\n")));
    if (!view.rootObject()) {
        std::fprintf(stderr, "the preview did not load\n");
        return 1;
    }
    showWindow(view);

    // GStreamer is up before a recording starts: the app checks once, after its first frame,
    // whether it can record.
    tavo::elementsExist(tavo::circleElements());

    Samples out;
    const double baseRss = rssNow();
    tavo::CircleRecorder recorder;
    recorder.setWindow(&view);
    QElapsedTimer start;
    start.start();
    QCoro::waitFor(recorder.openCamera(true, false));
    bool previewed = false;
    QObject::connect(recorder.controller(), &tavo::CameraCapture::frameArrived, &view, [&previewed] { previewed = true; });
    if (!qEnvironmentVariableIsSet("TAVO_BENCH_NO_PREVIEW"))
        view.rootObject()->setProperty("recorder", QVariant::fromValue<QObject *>(&recorder));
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
    sample(out, seconds, baseRss, pumpWindow);
    const std::optional<QString> file = QCoro::waitFor(recorder.stop());
    if (file)
        QFile::remove(*file);
    printSamples(out);
    return 0;
}

// The bare encode pipeline: the recorder's elements in one pipeline, the camera's pictures split
// by a tee into a preview appsink (the newest picture) and the square H.264 encoder, with the tone
// as AAC, into an mp4.
GstElement *barePipeline(const QString &file)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! videoconvert ! videoscale ! video/x-raw,format=BGRx,width=640,height=480 "
        "! tee name=t t. ! queue leaky=downstream max-size-buffers=1 ! appsink name=preview max-buffers=1 drop=true "
        "sync=false t. ! queue ! videoconvert ! aspectratiocrop aspect-ratio=1/1 ! videoscale "
        "! video/x-raw,width=480,height=480 ! videoconvert ! video/x-raw,format=I420 ! openh264enc name=enc "
        "bitrate=1000000 ! h264parse ! queue ! mp4mux name=mux ! filesink name=file audiotestsrc is-live=true "
        "! audioconvert ! audioresample ! audio/x-raw,rate=44100,channels=1 ! voaacenc bitrate=64000 ! aacparse "
        "! queue ! mux.",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
        return nullptr;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(sink, "location", QFile::encodeName(file).constData(), nullptr);
    gst_object_unref(sink);
    return pipeline;
}

std::atomic<qint64> firstEncoderNs{-1};
QElapsedTimer *sideClock = nullptr;

// Notes the first picture at the encoder's input.
void probeEncoder(GstElement *pipeline)
{
    GstElement *enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    GstPad *pad = gst_element_get_static_pad(enc, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer) -> GstPadProbeReturn {
            qint64 none = -1;
            firstEncoderNs.compare_exchange_strong(none, sideClock->nsecsElapsed());
            return GST_PAD_PROBE_REMOVE;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(enc);
}

// Ends the file and stops the pipeline.
void finishPipeline(GstElement *pipeline)
{
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *done = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// A plain preview: each picture of the preview branch copied into a QVideoFrame on the streaming
// thread and handed to the VideoOutput's sink on the UI thread, the newest one only.
struct PlainPreview {
    QVideoSink *sink = nullptr;
    QMutex lock;
    QVideoFrame pending;
    bool posted = false;

    static GstFlowReturn onSample(GstAppSink *appsink, gpointer data)
    {
        auto *self = static_cast<PlainPreview *>(data);
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        // The same copy into a frame the app's display sink gets.
        const QVideoFrame frame = tavo::bgrxFrame(sample);
        if (frame.isValid()) {
            QMutexLocker locked(&self->lock);
            self->pending = frame;
            if (!self->posted) {
                self->posted = true;
                QMetaObject::invokeMethod(
                    self->sink,
                    [self] {
                        QVideoFrame next;
                        {
                            QMutexLocker locked(&self->lock);
                            next = std::exchange(self->pending, QVideoFrame());
                            self->posted = false;
                        }
                        self->sink->setVideoFrame(next);
                    },
                    Qt::QueuedConnection);
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

// The plain preview: the bare pipeline with its preview branch shown in a plain VideoOutput.
int runPlain(int seconds)
{
    int argc = 1;
    char name[] = "bench_recording";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Qt::black);
    view.setSource(QUrl(QStringLiteral("data:text/plain,") + QStringLiteral(
        "import QtQuick\nimport QtMultimedia\nVideoOutput { fillMode: VideoOutput.PreserveAspectCrop }")));
    showWindow(view);
    auto *sink = view.rootObject()->property("videoSink").value<QVideoSink *>();
    if (!sink) {
        std::fprintf(stderr, "no video sink\n");
        return 1;
    }
    bool previewed = false;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &view, [&previewed] { previewed = true; });

    QTemporaryDir dir;
    Samples out;
    const double baseRss = rssNow();
    QElapsedTimer start;
    start.start();
    sideClock = &start;
    GstElement *pipeline = barePipeline(dir.filePath(QStringLiteral("plain.mp4")));
    if (!pipeline)
        return 1;
    probeEncoder(pipeline);
    auto preview = std::make_unique<PlainPreview>();
    preview->sink = sink;
    GstElement *appsink = gst_bin_get_by_name(GST_BIN(pipeline), "preview");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &PlainPreview::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, preview.get(), nullptr);
    gst_object_unref(appsink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while ((firstEncoderNs.load() < 0 || out.firstPreviewMs < 0) && start.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (out.firstPreviewMs < 0 && previewed) {
            bench::nextFrame(&view);
            out.firstPreviewMs = double(start.nsecsElapsed()) / 1e6;
        }
    }
    out.firstEncoderMs = double(firstEncoderNs.load()) / 1e6;
    sample(out, seconds, baseRss, pumpWindow);
    finishPipeline(pipeline); // the appsink's callbacks end with it, before `preview` goes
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
    sideClock = &start;
    GstElement *pipeline = barePipeline(dir.filePath(QStringLiteral("bare.mp4")));
    if (!pipeline)
        return 1;
    probeEncoder(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (firstEncoderNs.load() < 0 && start.elapsed() < 10000)
        g_usleep(500);
    out.firstEncoderMs = double(firstEncoderNs.load()) / 1e6;
    sample(out, seconds, baseRss, [](int ms) { g_usleep(gulong(std::min(ms, 50)) * 1000); });
    finishPipeline(pipeline);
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

// One side's figures over the rounds.
struct Series {
    std::vector<double> cpu, rss, growth, encoder, preview;
    void add(const Samples &s)
    {
        cpu.push_back(mean(s.cpu));
        rss.push_back(s.rss.last());
        growth.push_back(s.rss.last() - s.rss.value(1)); // after 10 s
        encoder.push_back(s.firstEncoderMs);
        preview.push_back(s.firstPreviewMs);
    }
};

std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b, double floor = 0)
{
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        out.push_back(a[i] / std::max(floor, b[i]));
    return out;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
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
    if (side == QLatin1String("plain"))
        return runPlain(seconds);
    if (side == QLatin1String("bare"))
        return runBare(seconds);

    QCoreApplication app(argc, argv);
    bench::noteRenderLoop();
    Series appS, plainS, bareS;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Samples> a = runSide(QStringLiteral("app"), seconds);
        const std::optional<Samples> p = runSide(QStringLiteral("plain"), seconds);
        const std::optional<Samples> b = runSide(QStringLiteral("bare"), seconds);
        if (!a || !p || !b || a->rss.size() < 3 || p->rss.size() < 3 || b->rss.isEmpty()) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        appS.add(*a);
        plainS.add(*p);
        bareS.add(*b);
        std::printf("round %d: cpu app %.3f, plain %.3f, bare %.3f s/s; rss app +%.1f, plain +%.1f, bare +%.1f MiB "
                    "(app's growth after 10 s %.1f); first frame: app encoder %.0f ms, preview %.0f ms; plain encoder "
                    "%.0f ms, preview %.0f ms; bare encoder %.0f ms\n",
                    round + 1, appS.cpu.back(), plainS.cpu.back(), bareS.cpu.back(), appS.rss.back(), plainS.rss.back(),
                    bareS.rss.back(), appS.growth.back(), appS.encoder.back(), appS.preview.back(),
                    plainS.encoder.back(), plainS.preview.back(), bareS.encoder.back());
        std::fflush(stdout);
    }
    using bench::median;
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("\nmedians over %d rounds of %d s (load average %s)\n", rounds, seconds, load.readAll().trimmed().constData());
    std::printf("CPU per second: app %.3f, plain preview %.3f, bare %.3f\n", median(appS.cpu), median(plainS.cpu),
                median(bareS.cpu));
    std::printf("added RSS at the end: app %.1f MiB, plain preview %.1f MiB, bare %.1f MiB; app's growth after 10 s "
                "%.1f MiB (goal < 5: %s)\n",
                median(appS.rss), median(plainS.rss), median(bareS.rss), median(appS.growth),
                verdict(median(appS.growth) < 5));
    std::printf("start to first frame: app encoder %.0f ms, preview %.0f ms; plain encoder %.0f ms, preview %.0f ms; "
                "bare encoder %.0f ms\n",
                median(appS.encoder), median(appS.preview), median(plainS.encoder), median(plainS.preview),
                median(bareS.encoder));
    const double cpuRatio = median(ratios(appS.cpu, plainS.cpu));
    const double rssRatio = median(ratios(appS.rss, plainS.rss, 0.1));
    const double previewRatio = median(ratios(appS.preview, plainS.preview));
    std::printf("\nagainst the plain preview (the goals):\n");
    std::printf("  CPU %.2f x (goal <= 1.2: %s)\n", cpuRatio, verdict(cpuRatio <= 1.2));
    std::printf("  added RSS %.2f x (goal <= 1.5: %s)\n", rssRatio, verdict(rssRatio <= 1.5));
    std::printf("  first preview frame %.2f x (goal <= 1.2: %s); first encoded picture %.2f x\n", previewRatio,
                verdict(previewRatio <= 1.2), median(ratios(appS.encoder, plainS.encoder)));
    std::printf("against the bare pipeline without a preview (what a preview costs at all):\n");
    std::printf("  CPU %.2f x, added RSS %.2f x, first preview frame %.2f x the bare first picture at the encoder; "
                "the plain preview: CPU %.2f x, RSS %.2f x\n",
                median(ratios(appS.cpu, bareS.cpu)), median(ratios(appS.rss, bareS.rss, 0.1)),
                median(ratios(appS.preview, bareS.encoder)), median(ratios(plainS.cpu, bareS.cpu)),
                median(ratios(plainS.rss, bareS.rss, 0.1)));
    return 0;
}
