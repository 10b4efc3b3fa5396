#pragma once

// Small helpers the timed benchmarks share: the median and percentiles of samples, a process's
// resident memory, its CPU time and the machine's load average read from /proc, and a side of
// a benchmark run as a child process of its own binary, and a benchmark's options.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

namespace bench {

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sample at fraction `p` (0 to 1) of the sorted samples, nearest rank; 0 when there are none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

// A memory figure of the process's /proc status ("VmRSS:", "RssAnon:"...) in MiB; none when
// /proc does not tell.
inline std::optional<double> statusMiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2)
                return parts.at(1).toDouble() / 1024.0; // kB
        }
    }
    return std::nullopt;
}

// VmRSS of the process in MiB.
inline std::optional<double> rssMiB(qint64 pid) { return statusMiB(pid, "VmRSS:"); }

// The CPU time of this process, all its threads, in ms.
inline double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The 1, 5 and 15 minute load averages from /proc/loadavg; empty when it cannot be read.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

// A benchmark's command line: "--name value" options and "--name" switches.
class Arguments {
public:
    explicit Arguments(const QStringList &args)
    {
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (!args[i].startsWith(QLatin1String("--")))
                continue;
            const QString name = args[i].mid(2);
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                _values[name] = args[++i];
            else
                _switches.append(name);
        }
    }
    // The option's text; `fallback` without it.
    QString text(const QString &name, const QString &fallback = {}) const
    {
        const auto found = _values.find(name);
        return found == _values.end() ? fallback : found->second;
    }
    // The option as a number no smaller than `least`; `fallback` without it (or with no number).
    double number(const QString &name, double fallback, double least) const
    {
        bool ok = false;
        const auto found = _values.find(name);
        const double value = found == _values.end() ? 0 : found->second.toDouble(&ok);
        return ok ? std::max(least, value) : fallback;
    }
    bool has(const QString &name) const { return _switches.contains(name); }

private:
    std::map<QString, QString> _values;
    QStringList _switches;
};

// The "name value" lines a side of a benchmark printed.
inline std::map<QString, double> figuresIn(const QByteArray &output)
{
    std::map<QString, double> values;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            values[QString::fromLatin1(parts[0])] = parts[1].toDouble();
    }
    return values;
}

// Runs this binary with `args` (one side of a benchmark) and reads the "name value" lines it
// printed; none when it failed or ran longer than 5 minutes. Its error output passes through.
inline std::optional<std::map<QString, double>> runSide(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), args);
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit %d)\n", qPrintable(args.join(u' ')), process.exitCode());
        return std::nullopt;
    }
    return figuresIn(process.readAllStandardOutput());
}

} // namespace bench
