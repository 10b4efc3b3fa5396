// Start-up benchmark: cold start of the program to the first rendered frame of the sign-in
// screen, and its resident memory at that moment, next to an empty Qt Quick window measured the
// same way in the same run.
//
// Each run starts the program with a fresh temporary profile (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME) and TAVO_REPORT_FIRST_FRAME=1. The program prints "first-frame-ms N" on its
// first frameSwapped; at that line the harness reads VmRSS from /proc/<pid>/status and stops it.
// "wall" is measured here from the process start to the line, "self" is the program's own figure
// (from the start of main).
//
// Usage: bench_startup [--runs N] [--tavo PATH] [--empty PATH]
// QT_QPA_PLATFORM is passed through (offscreen unless set).

#include "bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using bench::median;
using bench::rssMiB;

namespace {

struct Sample {
    double wallMs = 0;
    double selfMs = 0;
    double rssMiB = 0;
};

std::optional<Sample> runOnce(const QString &program)
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TAVO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    env.remove(QStringLiteral("TAVO_EXIT_AFTER_FIRST_FRAME"));
    env.remove(QStringLiteral("TAVO_SCREENSHOT"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    proc.start(program, {});
    if (!proc.waitForStarted(10000))
        return std::nullopt;

    std::optional<Sample> result;
    QByteArray out;
    while (wall.elapsed() < 30000 && proc.state() == QProcess::Running) {
        if (!proc.waitForReadyRead(100))
            continue;
        out += proc.readAllStandardOutput();
        const int at = out.indexOf("first-frame-ms ");
        if (at < 0 || out.indexOf('\n', at) < 0)
            continue;
        Sample s;
        s.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        const std::optional<double> rss = rssMiB(proc.processId());
        const int end = out.indexOf('\n', at);
        s.selfMs = out.mid(at + 15, end - at - 15).trimmed().toDouble();
        if (rss) {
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

void report(const char *label, const std::vector<Sample> &samples)
{
    std::vector<double> wall, self, rss;
    for (const Sample &s : samples) {
        wall.push_back(s.wallMs);
        self.push_back(s.selfMs);
        rss.push_back(s.rssMiB);
    }
    std::printf("%-13s runs %zu  wall ms median %.1f (min %.1f max %.1f)  self ms median %.1f  "
                "VmRSS MiB median %.1f (min %.1f max %.1f)\n",
                label, samples.size(), median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), median(self), median(rss),
                *std::min_element(rss.begin(), rss.end()), *std::max_element(rss.begin(), rss.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString tavo = QStringLiteral(TAVO_BENCH_PROGRAM);
    QString empty = QStringLiteral(TAVO_BENCH_EMPTY_WINDOW);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--tavo"))
            tavo = args[i + 1];
        else if (args[i] == QLatin1String("--empty"))
            empty = args[i + 1];
    }
    std::printf("platform %s, %d runs each, alternating\n",
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen"))), runs);

    std::vector<Sample> tavoSamples, emptySamples;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        for (auto [program, into] : {std::pair{empty, &emptySamples}, std::pair{tavo, &tavoSamples}}) {
            if (std::optional<Sample> s = runOnce(program)) {
                into->push_back(*s);
                std::printf("  %-48s wall %7.1f ms  self %6.0f ms  VmRSS %6.1f MiB\n",
                            qPrintable(program.section(QLatin1Char('/'), -1)), s->wallMs, s->selfMs, s->rssMiB);
            } else {
                ++failures;
                std::printf("  %s: no first frame\n", qPrintable(program));
            }
            std::fflush(stdout);
        }
    }
    if (!emptySamples.empty())
        report("empty window", emptySamples);
    if (!tavoSamples.empty())
        report("tavo sign-in", tavoSamples);
    return failures == 0 ? 0 : 1;
}
