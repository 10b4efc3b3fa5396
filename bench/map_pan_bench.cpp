// Panning the map viewer's map: a 1280 x 800 TavoMap dragged for 10 s over local tiles with a warm
// cache, beside, in the same run, as many plain Image tiles (PNG files) moved by the same offsets
// on a layer that wraps by one tile. The frame intervals come from frameSwapped while each frame
// applies the next offset (a drag that goes 600 px right and down and back, 3 px a frame); the
// map's side moves through its controller's panBy, exactly what a drag's mouse moves call.
//
// Before the measured 10 s each side runs the same path once (warm: the tiles are on disk and in
// memory, the glyphs and textures made). Every round is a process of its own per side (the same
// binary with --round map|plain); the harness prints the medians of the rounds' medians, p95 and
// worst intervals, the ratios, the load average, and checks the goals: median <= 1.2x and p95 <=
// 1.5x the plain side, no frame of the warm map over 50 ms.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_map_pan [--rounds N] [--seconds S]

#include "bench_stats.h"
#include "quick_frames.h"

#include "geo_services.h"
#include "test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

namespace {

using namespace tavo::testserver;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// The offset of frame i: 3 px a frame right and 1 px down for 200 frames, then back.
QPointF stepOf(int frame)
{
    const bool out = (frame / 200) % 2 == 0;
    return out ? QPointF(3, 1) : QPointF(-3, -1);
}

const char *kMapQml = R"(
import QtQuick
import Tavo
Window {
    width: 1280; height: 800; visible: true; color: "white"
    property alias map: map
    TavoMap {
        id: map
        anchors.fill: parent
        interactive: true
        latitude: 55.75583
        longitude: 37.6173
        initialZoom: 15
        markers: [{ latitude: 55.75583, longitude: 37.6173 }]
    }
}
)";

// As many Image tiles as the map shows, on a layer that wraps by one tile.
const char *kPlainQml = R"(
import QtQuick
Window {
    width: 1280; height: 800; visible: true; color: "white"
    property int columns: 6
    property int rows: 5
    property string folder
    property real offsetX: 0
    property real offsetY: 0
    Item {
        x: ((offsetX % 256) + 256) % 256 - 256
        y: ((offsetY % 256) + 256) % 256 - 256
        Repeater {
            model: columns * rows
            delegate: Image {
                required property int index
                x: (index % columns) * 256
                y: Math.floor(index / columns) * 256
                width: 256
                height: 256
                asynchronous: true
                source: folder + "/tile" + index + ".png"
            }
        }
    }
}
)";

struct Intervals {
    std::vector<double> ms;
};

// Drives `frames` frames (or `seconds` of them), each after applying the next offset.
Intervals drive(QQuickWindow *window, const std::function<void(QPointF)> &move, double seconds)
{
    Intervals out;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer since;
    since.start();
    int frame = 0;
    bench::nextFrame(window);
    since.restart();
    while (clock.elapsed() < seconds * 1000) {
        move(stepOf(frame++));
        bench::nextFrame(window);
        out.ms.push_back(double(since.nsecsElapsed()) / 1e6);
        since.restart();
    }
    return out;
}

int runRound(const QString &side, double seconds)
{
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    TestServer server;
    server.setRecording(false);
    GeoServices geo(server);
    if (!server.listen())
        return 1;
    qputenv("TAVO_MAP_TILES", geo.tileTemplate().toUtf8());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (side == QLatin1String("map")) {
        engine.loadData(kMapQml);
    } else {
        // The plain side's tiles as files, the same PNGs the server sends.
        for (int i = 0; i < 30; ++i) {
            QFile file(home.filePath(QStringLiteral("tile%1.png").arg(i)));
            file.open(QIODevice::WriteOnly);
            file.write(GeoServices::tilePng(15, 19800 + i % 6, 10240 + i / 6));
        }
        engine.loadData(kPlainQml);
    }
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    std::function<void(QPointF)> move;
    if (side == QLatin1String("map")) {
        QObject *controller = window->property("map").value<QObject *>()->property("controller").value<QObject *>();
        move = [controller](QPointF d) {
            QMetaObject::invokeMethod(controller, "panBy", Q_ARG(double, d.x()), Q_ARG(double, d.y()));
        };
        // The first view's tiles before anything moves.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } else {
        window->setProperty("folder", QUrl::fromLocalFile(home.path()).toString());
        move = [window](QPointF d) {
            window->setProperty("offsetX", window->property("offsetX").toDouble() + d.x());
            window->setProperty("offsetY", window->property("offsetY").toDouble() + d.y());
        };
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    drive(window, move, seconds); // warm: the same path once
    const Intervals measured = drive(window, move, seconds);
    const double worst = *std::max_element(measured.ms.begin(), measured.ms.end());
    std::printf("median %.4f\np95 %.4f\nmax %.4f\nframes %zu\n", bench::median(measured.ms),
                bench::percentile(measured.ms, 0.95), worst, measured.ms.size());
    return 0;
}

std::optional<std::map<std::string, double>> runChild(const QString &side, double seconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--round"), side, QStringLiteral("--seconds"), QString::number(seconds)});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "a round failed (exit %d)\n", process.exitCode());
        return std::nullopt;
    }
    std::map<std::string, double> figures;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bench::Arguments args(app.arguments());
    const int rounds = int(args.number(QStringLiteral("rounds"), 5, 1));
    const double seconds = args.number(QStringLiteral("seconds"), 10, 1);
    const QString round = args.text(QStringLiteral("round"));
    if (!round.isEmpty())
        return runRound(round, seconds);
    bench::noteRenderLoop();

    const QString loadBefore = bench::loadAverage();
    std::map<std::string, std::vector<double>> samples;
    for (int r = 0; r < rounds; ++r) {
        for (const char *side : {"plain", "map"}) {
            const auto figures = runChild(QString::fromLatin1(side), seconds);
            if (!figures)
                return 1;
            for (const auto &[key, value] : *figures)
                samples[std::string(side) + ' ' + key].push_back(value);
            std::printf("round %d %-5s: median %.2f ms, p95 %.2f ms, max %.2f ms, %.0f frames\n", r + 1, side,
                        figures->at("median"), figures->at("p95"), figures->at("max"), figures->at("frames"));
        }
    }
    const auto med = [&samples](const std::string &key) { return bench::median(samples[key]); };
    const double mapMedian = med("map median"), plainMedian = med("plain median");
    const double mapP95 = med("map p95"), plainP95 = med("plain p95");
    const double mapWorst = *std::max_element(samples["map max"].begin(), samples["map max"].end());
    std::printf("\nPanning a %dx%d map for %.0f s, warm cache, %d rounds (render loop: %s); medians over the rounds\n",
                kWidth, kHeight, seconds, rounds, qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", "default")));
    std::printf("load average before: %s, after: %s\n", qPrintable(loadBefore), qPrintable(bench::loadAverage()));
    std::printf("  frame interval median: map %.2f ms, plain Images %.2f ms (%.2fx, goal <= 1.2x)\n", mapMedian,
                plainMedian, mapMedian / plainMedian);
    std::printf("  frame interval p95:    map %.2f ms, plain Images %.2f ms (%.2fx, goal <= 1.5x)\n", mapP95, plainP95,
                mapP95 / plainP95);
    std::printf("  worst map frame once warm: %.2f ms over all rounds (goal <= 50 ms); median of the rounds' worst: map "
                "%.2f ms, plain Images %.2f ms\n",
                mapWorst, med("map max"), med("plain max"));
    const bool ok = mapMedian <= 1.2 * plainMedian && mapP95 <= 1.5 * plainP95 && mapWorst <= 50;
    std::printf("%s\n", ok ? "goals met" : "GOALS MISSED");
    return ok ? 0 : 2;
}
