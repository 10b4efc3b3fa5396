#include "screens/settings/storage_usage.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace tavo {

qint64 _databaseBytes(const QString &folder, const std::atomic_bool &stop)
{
    if (folder.isEmpty())
        return 0;
    qint64 sum = 0;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("tavo-*.db")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        if (stop)
            return 0;
        sum += file.size();
    }
    return sum;
}

qint64 _appSupportBytes(const QString &folder, const std::atomic_bool &stop)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    qint64 sum = 0;
    // NoSymLinks keeps links out of the listing, and without FollowSymlinks a link to a folder
    // is never descended into.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (stop)
            return 0;
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.isSymLink())
            sum += info.size();
    }
    return sum;
}

namespace {

// One sum on a worker thread, raced against its guard. When the guard wins the worker is told to
// stop and its late answer is dropped.
QCoro::Task<qint64> guardedSum(FolderSum sum, QString folder, std::chrono::milliseconds guard)
{
    auto stop = std::make_shared<std::atomic_bool>(false);
    QFutureWatcher<qint64> watcher;
    watcher.setFuture(QtConcurrent::run([sum, folder, stop] {
        try {
            return sum(folder, *stop);
        } catch (...) {
            return qint64(0);
        }
    }));
    if (!watcher.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<qint64>::finished, guard);
        if (!finished.has_value() && !watcher.isFinished()) {
            *stop = true;
            co_return 0;
        }
    }
    co_return std::max<qint64>(watcher.result(), 0);
}

} // namespace

QCoro::Task<StorageUsage> measureStorage(MediaCache &cache, StorageMeasureOptions options)
{
    StorageUsage usage;
    MediaCache *shared = &cache;
    // All three run at once on worker threads: the cache's statistics, the databases and the
    // whole folder. The cache total is the sum of its statistics (every cache file is counted
    // under its kind), so the cache folder is listed once for the cache.
    QFutureWatcher<QMap<MediaKind, MediaKindUsage>> stats;
    stats.setFuture(QtConcurrent::run([shared] {
        try {
            return shared->stats();
        } catch (...) {
            return QMap<MediaKind, MediaKindUsage>();
        }
    }));
    QCoro::Task<qint64> databases = guardedSum(options.databaseSum, options.appSupportFolder, options.guard);
    QCoro::Task<qint64> folder = guardedSum(options.folderSum, options.appSupportFolder, options.guard);
    if (!stats.isFinished())
        co_await qCoro(&stats, &QFutureWatcher<QMap<MediaKind, MediaKindUsage>>::finished);
    usage.stats = stats.result();
    for (const MediaKindUsage &kind : std::as_const(usage.stats))
        usage.cacheBytes += kind.bytes;
    usage.databaseBytes = co_await std::move(databases);
    const qint64 total = co_await std::move(folder);
    usage.otherBytes = total - usage.cacheBytes - usage.databaseBytes;
    co_return usage;
}

} // namespace tavo
