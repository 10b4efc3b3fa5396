#pragma once

// How much space the program's files take: the media cache by kind, the account databases and
// everything else under the application support folder. Each folder sum runs on a worker
// thread and counts as 0 when it fails or has not finished within its guard. The walk of the
// whole folder also lists the media cache's files on its way, so the cache is not walked again.

#include "media/cache.h"
#include "protocol/media_kind.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace tavo {

struct StorageUsage {
    QMap<MediaKind, MediaKindUsage> stats;
    qint64 cacheBytes = 0;
    qint64 databaseBytes = 0;
    // May be negative when the folder's total could not be had.
    qint64 otherBytes = 0;
};

// Sums a folder; `stop` turns true when nobody waits for the answer any more.
using FolderSum = std::function<qint64(const QString &folder, const std::atomic_bool &stop)>;

// The files named "tavo-*.db" directly in `folder`; any failure gives 0.
qint64 _databaseBytes(const QString &folder, const std::atomic_bool &stop);
// Every file under `folder` and its subfolders; links (to files or folders) are neither followed
// nor counted. Any failure gives 0.
qint64 _appSupportBytes(const QString &folder, const std::atomic_bool &stop);

// The same sum, and the plain files met directly in `listedFolder` (by name, with their sizes)
// when the walk passes through it; none when it does not (elsewhere, missing, or behind a link).
struct FolderWalk {
    qint64 bytes = 0;
    std::optional<CacheListing> listed;
};
FolderWalk _walkAppSupport(const QString &folder, const QString &listedFolder, const std::atomic_bool &stop);

struct StorageMeasureOptions {
    QString appSupportFolder;
    FolderSum databaseSum = _databaseBytes;
    // Unset: _walkAppSupport, whose listing of the cache folder gives the cache statistics.
    FolderSum folderSum;
    std::chrono::milliseconds guard{3000};
};

// Measures on worker threads and answers on the calling (UI) thread. The cache statistics are
// read on a worker too (the cache total is their sum), from the folder walk's listing when it
// passed through the cache folder, else from a listing of their own (also when the walk did not
// finish within its guard); a failed read counts as an empty cache.
QCoro::Task<StorageUsage> measureStorage(MediaCache &cache, StorageMeasureOptions options);

} // namespace tavo
