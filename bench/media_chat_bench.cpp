// The first picture of a cached 10 s 480 x 480 mp4 on the video page's path (its controller: the
// player made, initialised and started as the page does it), beside a bare QMediaPlayer with a
// QVideoSink on the same file, in the same run, alternating, medians of the rounds. The list of
// 200 photo messages beside a plain list of images is not measured here yet.
//
//   build/bench/bench_media_chat [rounds]     (QT_QPA_PLATFORM=offscreen; needs gst-launch-1.0)

#include "bench_stats.h"

#include "screens/media/video_player_screen.h"
#include "media/video_controller.h"
#include "support/test_media.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdio>

namespace {

// Milliseconds from nothing to the first frame in a sink; -1 when none came within 20 s.
double pageFirstFrame(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    tavo::VideoPlayerController page;
    page.setProperty("source", QUrl::fromLocalFile(path));
    page.componentComplete();
    if (!QTest::qWaitFor([&] { return page.player() && page.player()->framesShown() > 0; }, 20000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

double bareFirstFrame(const QString &path, bool withSound)
{
    QElapsedTimer clock;
    clock.start();
    QMediaPlayer player;
    QVideoSink sink;
    QAudioOutput audio;
    if (withSound)
        player.setAudioOutput(&audio);
    bool shown = false;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&] { shown = true; });
    player.setVideoSink(&sink);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    if (!QTest::qWaitFor([&] { return shown; }, 20000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(5, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ten-seconds.mp4"));
    if (!makeTestVideo(path, 300, QSize(480, 480), 30)) {
        std::fprintf(stderr, "gst-launch-1.0 could not make the video\n");
        return 1;
    }
    // One warm-up of each side: the backend's plugins load once per process.
    pageFirstFrame(path);
    bareFirstFrame(path, false);
    std::vector<double> page, bare, bareSound;
    for (int i = 0; i < rounds; ++i) {
        page.push_back(pageFirstFrame(path));
        bare.push_back(bareFirstFrame(path, false));
        bareSound.push_back(bareFirstFrame(path, true));
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
    const double p = bench::median(page), b = bench::median(bare);
    std::printf("first video frame, %d rounds (load average %s)\n", rounds, loadavg.constData());
    std::printf("  video page      median %7.1f ms\n", p);
    std::printf("  bare player     median %7.1f ms\n", b);
    std::printf("  bare with sound median %7.1f ms\n", bench::median(bareSound));
    std::printf("  ratio           %7.2f (goal at most 1.15)\n", b > 0 ? p / b : 0.0);
    return 0;
}
