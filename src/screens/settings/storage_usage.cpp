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

namespace {

// `listedFolder` as the walk of `root` spells it, or empty when the walk does not pass through it:
// outside `root`, missing, or behind a link (the walk follows none).
QString listedInWalk(const QString &root, const QString &listedFolder)
{
    const QString listed = QDir::cleanPath(listedFolder);
    if (listedFolder.isEmpty() || !listed.startsWith(root + QLatin1Char('/')))
        return QString();
    QString path = root;
    for (const QString &part : listed.mid(root.size() + 1).split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir())
            return QString();
    }
    return path;
}

} // namespace

FolderWalk _walkAppSupport(const QString &folder, const QString &listedFolder, const std::atomic_bool &stop)
{
    FolderWalk walk;
    const QString root = QDir::cleanPath(folder);
    if (folder.isEmpty() || !QFileInfo(root).isDir())
        return walk;
    const QString listed = listedInWalk(root, listedFolder);
    if (!listed.isEmpty())
        walk.listed.emplace();
    // NoSymLinks keeps links out of the listing, and without FollowSymlinks a link to a folder
    // is never descended into.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (stop)
            return {};
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink())
            continue;
        const qint64 size = info.size();
        walk.bytes += size;
        if (walk.listed && info.path() == listed)
            walk.listed->insert(info.fileName(), size);
    }
    return walk;
}

qint64 _appSupportBytes(const QString &folder, const std::atomic_bool &stop)
{
    return _walkAppSupport(folder, QString(), stop).bytes;
}

namespace {

// Work on a worker thread, raced against its guard: none when the guard wins (the worker is told
// to stop and its late answer is dropped) or the work failed.
template <typename T>
QCoro::Task<std::optional<T>> guarded(std::function<T(const std::atomic_bool &)> work, std::chrono::milliseconds guard)
{
    auto stop = std::make_shared<std::atomic_bool>(false);
    QFutureWatcher<std::optional<T>> watcher;
    watcher.setFuture(QtConcurrent::run([work = std::move(work), stop]() -> std::optional<T> {
        try {
            return work(*stop);
        } catch (...) {
            return std::nullopt;
        }
    }));
    if (!watcher.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<std::optional<T>>::finished, guard);
        if (!finished.has_value() && !watcher.isFinished()) {
            *stop = true;
            co_return std::nullopt;
        }
    }
    co_return watcher.result();
}

// (Tasks are made before they are awaited: GCC 12 mishandles temporaries in a co_await.)
QCoro::Task<qint64> guardedSum(FolderSum sum, QString folder, std::chrono::milliseconds guard)
{
    QCoro::Task<std::optional<qint64>> summing =
        guarded<qint64>([sum, folder](const std::atomic_bool &stop) { return sum(folder, stop); }, guard);
    const std::optional<qint64> bytes = co_await std::move(summing);
    co_return std::max<qint64>(bytes.value_or(0), 0);
}

// The cache statistics on a worker thread, over `listing` when given; a failure gives none.
QCoro::Task<QMap<MediaKind, MediaKindUsage>> cacheStats(MediaCache *cache, std::optional<CacheListing> listing)
{
    using Stats = QMap<MediaKind, MediaKindUsage>;
    QFutureWatcher<Stats> watcher;
    watcher.setFuture(QtConcurrent::run([cache, listing = std::move(listing)] {
        try {
            return listing ? cache->statsOf(*listing) : cache->stats();
        } catch (...) {
            return Stats();
        }
    }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<Stats>::finished);
    co_return watcher.result();
}

} // namespace

QCoro::Task<StorageUsage> measureStorage(MediaCache &cache, StorageMeasureOptions options)
{
    StorageUsage usage;
    // They run at once on worker threads: the databases and the whole folder, and the cache's
    // statistics beside them or after the walk that listed the cache folder for them.
    QCoro::Task<qint64> databases = guardedSum(options.databaseSum, options.appSupportFolder, options.guard);
    qint64 total = 0;
    if (options.folderSum) {
        QCoro::Task<QMap<MediaKind, MediaKindUsage>> stats = cacheStats(&cache, std::nullopt);
        QCoro::Task<qint64> folder = guardedSum(options.folderSum, options.appSupportFolder, options.guard);
        usage.stats = co_await std::move(stats);
        total = co_await std::move(folder);
    } else {
        const QString folder = options.appSupportFolder;
        const QString cacheFolder = cache.folder();
        QCoro::Task<std::optional<FolderWalk>> walking = guarded<FolderWalk>(
            [folder, cacheFolder](const std::atomic_bool &stop) { return _walkAppSupport(folder, cacheFolder, stop); },
            options.guard);
        std::optional<FolderWalk> walk = co_await std::move(walking);
        std::optional<CacheListing> listed;
        if (walk) {
            total = walk->bytes;
            listed = std::move(walk->listed);
        }
        QCoro::Task<QMap<MediaKind, MediaKindUsage>> stats = cacheStats(&cache, std::move(listed));
        usage.stats = co_await std::move(stats);
    }
    // The cache total is the sum of its statistics: every cache file is counted under its kind.
    for (const MediaKindUsage &kind : std::as_const(usage.stats))
        usage.cacheBytes += kind.bytes;
    usage.databaseBytes = co_await std::move(databases);
    usage.otherBytes = total - usage.cacheBytes - usage.databaseBytes;
    co_return usage;
}

} // namespace tavo
