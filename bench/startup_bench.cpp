// Start-up benchmark: a cold start of the program with a fresh profile to its first rendered frame
// and to the first frame that shows the sign-in screen, with its resident memory then, next to an
// empty Qt Quick window and a bare Qt Quick Controls Material window of a 1,000-row list
// (bench_plain_list_window --material) measured the same way in the same run, alternating.
//
// Each run starts a process with a fresh temporary profile (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME) and TAVO_REPORT_FIRST_FRAME=1. The program prints "first-frame-ms N" on its
// first frameSwapped, "first-content-ms N" on the first one that shows the sign-in screen and
// "content-settled-ms N" once that is drawn at full opacity; the empty window prints its
// "first-frame-ms", the list window "first-rows-ms" on its first frame with rows. At a side's
// last line the harness reads VmRSS from /proc/<pid>/status and stops the process. "wall" is
// measured here from the process start to that line, the other figures are the process's own
// (from the start of its main).
//
// Goals: the program's sign-in screen within 1.25 x the Material list's wall time (medians), its
// memory then within 1.1 x the list's.
//
// All three sides run on the platform people run the program on: xcb, under Xvfb here
//   xvfb-run -a -s "-screen 0 1280x800x24" bench_startup [--runs N]
// whatever QT_QPA_PLATFORM the shell holds (the offscreen platform draws without the window
// system and its GL, and so measured a start that nobody sees); --platform offscreen (or another
// name) runs them there instead, for a comparison. Without a display the default is offscreen,
// and the report says so.
//
// --warm gives each side one cache folder for all its runs, filled by a first, uncounted run: the
// shader caches (Qt's program binaries, the driver's compiled shaders) are then warm, as on every
// start after the first one since install. The settings and data folders stay fresh.
//
// --sketch adds a fourth side: the sign-in screen's first look drawn by plain items in the list's
// bare window program (bench_plain_list_window --sign-in-sketch), without the program's libraries,
// session or logic: the least any start can cost that shows that screen.
//
// --list bench_plain_list_window_media (beside this binary) runs the Material list linked, as the
// program is, against the media, QR and location libraries that no start calls: the list then
// pays for loading them as the program does, and the ratios come near what the program would
// show without them.
//
// Usage: bench_startup [--runs N] [--platform NAME] [--tavo PATH] [--empty PATH] [--list PATH]
//        [--sketch] [--warm]

#include "bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using bench::median;
using bench::rssMiB;

namespace {

constexpr double kTimeGoal = 1.25;
constexpr double kMemoryGoal = 1.1;

// One side of the benchmark: a program, its arguments and the lines it prints; the last line
// ends a run.
struct Side {
    const char *label;
    QString program;
    QStringList args;
    QList<QByteArray> lines;
};

struct Sample {
    double wallMs = 0;
    double rssMiB = 0;
    QMap<QByteArray, double> marks;
};

// `cache`: the cache folder to use, or empty for a fresh one.
std::optional<Sample> runOnce(const Side &side, const QString &platform, const QString &cache)
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.isEmpty() ? home.filePath(QStringLiteral("cache")) : cache);
    env.insert(QStringLiteral("TAVO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    env.remove(QStringLiteral("TAVO_EXIT_AFTER_FIRST_FRAME"));
    env.remove(QStringLiteral("TAVO_SCREENSHOT"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    proc.start(side.program, side.args);
    if (!proc.waitForStarted(10000))
        return std::nullopt;

    std::optional<Sample> result;
    Sample s;
    QByteArray out;
    while (wall.elapsed() < 30000 && proc.state() == QProcess::Running) {
        if (!proc.waitForReadyRead(100))
            continue;
        out += proc.readAllStandardOutput();
        // Whole lines only: a number may still be on its way.
        for (const QByteArray &line : out.left(out.lastIndexOf('\n') + 1).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && side.lines.contains(parts[0]) && !s.marks.contains(parts[0]))
                s.marks.insert(parts[0], parts[1].toDouble());
        }
        if (!s.marks.contains(side.lines.last()))
            continue;
        s.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        if (const std::optional<double> rss = rssMiB(proc.processId())) {
            s.rssMiB = *rss;
            result = s;
        }
        break;
    }
    proc.terminate();
    if (!proc.waitForFinished(3000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    return result;
}

std::vector<double> column(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> v;
    for (const Sample &s : samples)
        v.push_back(s.*field);
    return v;
}

double medianMark(const std::vector<Sample> &samples, const QByteArray &line)
{
    std::vector<double> v;
    for (const Sample &s : samples)
        v.push_back(s.marks.value(line));
    return median(v);
}

void report(const Side &side, const std::vector<Sample> &samples)
{
    const std::vector<double> wall = column(samples, &Sample::wallMs);
    const std::vector<double> rss = column(samples, &Sample::rssMiB);
    std::printf("%-13s runs %zu  wall ms median %.1f (min %.1f max %.1f)  VmRSS MiB median %.1f (min %.1f max %.1f)\n",
                side.label, samples.size(), median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), median(rss), *std::min_element(rss.begin(), rss.end()),
                *std::max_element(rss.begin(), rss.end()));
    std::printf("%-13s self ms medians:", "");
    for (const QByteArray &line : side.lines)
        std::printf("  %s %.0f", line.constData(), medianMark(samples, line));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString tavo = QStringLiteral(TAVO_BENCH_PROGRAM);
    QString empty = QStringLiteral(TAVO_BENCH_EMPTY_WINDOW);
    QString list = QStringLiteral(TAVO_BENCH_LIST_WINDOW);
    // The window system's own platform wherever there is a display.
    QString platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    // "--sketch" is a switch; every other option takes a value.
    QStringList args = app.arguments();
    const bool withSketch = args.removeAll(QStringLiteral("--sketch")) > 0;
    const bool warm = args.removeAll(QStringLiteral("--warm")) > 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--tavo"))
            tavo = args[i + 1];
        else if (args[i] == QLatin1String("--empty"))
            empty = args[i + 1];
        else if (args[i] == QLatin1String("--list"))
            list = args[i + 1];
        else if (args[i] == QLatin1String("--platform"))
            platform = args[i + 1];
    }
    std::vector<Side> sides = {
        {"empty window", empty, {}, {"first-frame-ms"}},
        {"material list", list, {QStringLiteral("--material")}, {"first-rows-ms"}},
        {"tavo sign-in", tavo, {}, {"first-frame-ms", "first-content-ms", "content-settled-ms"}},
    };
    if (withSketch)
        sides.push_back({"sign-in sketch", list, {QStringLiteral("--sign-in-sketch")}, {"first-rows-ms"}});
    std::printf("platform %s%s, QSG_RENDER_LOOP %s, %d runs each, alternating%s\n", qPrintable(platform),
                platform == QLatin1String("xcb") ? "" : " (not the one people run)",
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))), runs,
                warm ? ", shader caches warm" : ", every cache fresh");
    // With --warm, each side's cache folder, filled by a run that is not counted.
    std::vector<std::unique_ptr<QTemporaryDir>> caches(sides.size());
    if (warm) {
        for (size_t k = 0; k < sides.size(); ++k) {
            caches[k] = std::make_unique<QTemporaryDir>();
            runOnce(sides[k], platform, caches[k]->path());
        }
    }
    const auto cacheOf = [&caches](size_t k) { return caches[k] ? caches[k]->path() : QString(); };

    std::vector<std::vector<Sample>> samples(sides.size());
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const Side &side = sides[k];
            if (std::optional<Sample> s = runOnce(side, platform, cacheOf(k))) {
                samples[k].push_back(*s);
                std::printf("  %-13s wall %7.1f ms  VmRSS %6.1f MiB ", side.label, s->wallMs, s->rssMiB);
                for (const QByteArray &line : side.lines)
                    std::printf(" %s %.0f", line.constData(), s->marks.value(line));
                std::printf("\n");
            } else {
                ++failures;
                std::printf("  %s: no %s\n", qPrintable(side.program), side.lines.last().constData());
            }
            std::fflush(stdout);
        }
    }
    for (size_t k = 0; k < sides.size(); ++k) {
        if (!samples[k].empty())
            report(sides[k], samples[k]);
    }
    // A side's median beside the Material list's.
    const auto ratio = [&samples](size_t k, double Sample::*field) {
        return median(column(samples[k], field)) / median(column(samples[1], field));
    };
    if (!samples[1].empty() && !samples[2].empty())
        std::printf("sign-in screen / material list: wall %.2f x (goal <= %.2f), VmRSS %.2f x (goal <= %.2f)\n",
                    ratio(2, &Sample::wallMs), kTimeGoal, ratio(2, &Sample::rssMiB), kMemoryGoal);
    if (withSketch && !samples[1].empty() && !samples[3].empty())
        std::printf("the same screen of plain items, no program / material list: wall %.2f x, VmRSS %.2f x\n",
                    ratio(3, &Sample::wallMs), ratio(3, &Sample::rssMiB));
    return failures == 0 ? 0 : 1;
}
