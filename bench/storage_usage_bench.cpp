// The storage page's measurement over an application-support tree with a media cache of 10,000
// files, beside a bare QDirIterator walk summing the same tree in the same run, and the UI
// thread's worst stall meanwhile (how late a 1 ms timer fires). Goal: at most 2 × the bare walk,
// and no stall over 16 ms.

#include "bench_stats.h"
#include "media/cache.h"
#include "protocol/media_kind.h"
#include "screens/settings/storage_usage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace tavo;

namespace {

qint64 bareWalk(const QString &root)
{
    qint64 sum = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sum += it.fileInfo().size();
    }
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("support"));
    QDir().mkpath(root);
    const QString folder = root + QStringLiteral("/media_cache");
    MediaCache cache(std::make_unique<IoMediaCache>(folder, qint64(1) << 40));
    const MediaKind kinds[] = {MediaKind::photo, MediaKind::video, MediaKind::document, MediaKind::voice};
    QElapsedTimer fill;
    fill.start();
    // The cache's files and its index written directly (a put per file rewrites the index).
    QJsonObject index;
    for (int i = 0; i < 10000; ++i) {
        const QString id = QStringLiteral("f%1").arg(i);
        QFile file(folder + QLatin1Char('/') + id);
        file.open(QIODevice::WriteOnly);
        const int size = 512 + i % 2048;
        file.write(QByteArray(size, 'x'));
        index.insert(id, QJsonObject{{QStringLiteral("kind"), MediaKindLabelX::key(kinds[i % 4])},
                                     {QStringLiteral("size"), size},
                                     {QStringLiteral("ts"), qint64(i)}});
    }
    QFile indexFile(folder + QStringLiteral("/index.json"));
    indexFile.open(QIODevice::WriteOnly);
    indexFile.write(QJsonDocument(index).toJson(QJsonDocument::Compact));
    indexFile.close();
    for (int i = 0; i < 3; ++i) {
        QFile db(root + QStringLiteral("/tavo-%1.db").arg(i));
        db.open(QIODevice::WriteOnly);
        db.write(QByteArray(1 << 20, 'd'));
    }
    std::printf("tree: 10,000 cache files + 3 databases, filled in %lld ms\n", qint64(fill.elapsed()));

    {
        // The measurement's two steps, one after the other: the walk that also lists the cache
        // folder, then the statistics over its listing; and the cache's own listing beside them.
        std::vector<double> walkMs, statsMs, ownMs;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer parts;
            parts.start();
            const std::atomic_bool stop = false;
            const FolderWalk walk = _walkAppSupport(root, folder, stop);
            walkMs.push_back(parts.nsecsElapsed() / 1e6);
            parts.restart();
            cache.statsOf(walk.listed.value_or(CacheListing()));
            statsMs.push_back(parts.nsecsElapsed() / 1e6);
            parts.restart();
            cache.stats();
            ownMs.push_back(parts.nsecsElapsed() / 1e6);
        }
        std::printf("parts (medians): folder walk with the cache's listing %.1f ms, cache statistics over it %.1f ms; "
                    "the cache's statistics over a listing of its own %.1f ms\n",
                    bench::median(walkMs), bench::median(statsMs), bench::median(ownMs));
    }
    std::vector<double> measured, bare, stalls;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        const qint64 walked = bareWalk(root);
        bare.push_back(t.nsecsElapsed() / 1e6);
        Q_UNUSED(walked);

        // The UI thread's timer: how late each 1 ms tick comes while the measurement runs.
        double worst = 0;
        QElapsedTimer tick;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst = std::max(worst, tick.nsecsElapsed() / 1e6 - 1.0);
            tick.restart();
        });
        bool done = false;
        t.restart();
        tick.start();
        probe.start();
        auto task = [&]() -> QCoro::Task<void> {
            StorageMeasureOptions options;
            options.appSupportFolder = root;
            co_await measureStorage(cache, options);
            done = true;
        }();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        measured.push_back(t.nsecsElapsed() / 1e6);
        probe.stop();
        stalls.push_back(worst);
    }
    const double m = bench::median(measured);
    const double b = bench::median(bare);
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("measurement: median %.1f ms; bare walk: median %.1f ms; ratio %.2f (goal <= 2)\n", m, b, m / b);
    std::printf("worst UI-thread stall during the measurement: %.1f ms (goal <= 16)\n", stall);
    return (m / b <= 2 && stall <= 16) ? 0 : 1;
}
