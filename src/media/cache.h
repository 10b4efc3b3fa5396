#pragma once

// The media cache: downloaded media on disk, one file per server file id, in the folder
// "media_cache" of the application data directory (the system temporary directory when there
// is none), with "index.json" remembering each file's kind ("kind", the MediaKind key), size
// ("size") and write time ("ts", epoch milliseconds). The cache trims itself to 200 MiB, oldest
// files first (by modification time), after every write. One instance per process.
//
// Cache files are the regular files of the folder whose name is neither "index.json" nor ends
// with ".part" (a ".part" file is a write in progress: "<id>.<random>.part", so that two writes
// of one id never share one; the file system may keep it without a name until it is complete).
// A file without an index entry counts as "other".
//
// The cache holds decrypted media: its folder is private (mode 0700, tightened when found wider)
// and every file in it is written 0600 (store/private_files.h).
//
// File ids become file names only when they pass `isValidFileId`: 1 to 200 characters out of
// A-Z a-z 0-9 "-" "_" ".", not "." or "..", not "index.json", not ending with ".part". For any
// other id `get` and `getBytes` answer none and `put` fails with MediaCacheError; nothing is
// read or written outside the folder.
//
// Calls are synchronous local file operations on the UI thread.

#include "protocol/media_kind.h"
#include "media/media_ref.h"
#include "protocol/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

// A cache write that failed (a refused file id, a file that cannot be written or renamed).
class MediaCacheError : public TavoError {
public:
    using TavoError::TavoError;
};

struct MediaKindUsage {
    qint64 bytes = 0;
    qint64 files = 0;
    bool operator==(const MediaKindUsage &) const = default;
};

// The plain files directly in the cache folder (links left out), by name, with their sizes, as a
// walk of a folder above it met them: the storage page sums the whole data folder in one walk
// and hands the cache its part, so the cache folder is not listed twice.
using CacheListing = QHash<QString, qint64>;

// One cache file written as its bytes come (a download as it streams in). `commit` makes it the
// cache file of its id, recorded in the index, then trims, as `put` does. Destroyed without a
// commit, or after a failed one, it leaves nothing behind.
class MediaCacheWrite {
public:
    virtual ~MediaCacheWrite() = default;
    // Throws MediaCacheError when the bytes cannot be written.
    virtual void write(QByteArrayView bytes) = 0;
    // The bytes written so far.
    virtual qint64 size() const = 0;
    // Throws MediaCacheError when the file cannot be completed or renamed.
    virtual MediaRef commit() = 0;
};

class MediaCacheBackend {
public:
    virtual ~MediaCacheBackend() = default;
    virtual std::optional<MediaRef> get(const QString &fileId) = 0;
    virtual std::optional<QByteArray> getBytes(const QString &fileId) = 0;
    virtual MediaRef put(const QString &fileId, const QByteArray &bytes, MediaKind kind) = 0;
    // A new write of `fileId`; throws MediaCacheError for a refused id or an unwritable folder.
    // The default collects the bytes in memory and `put`s them at commit.
    virtual std::unique_ptr<MediaCacheWrite> begin(const QString &fileId, MediaKind kind);
    virtual qint64 totalBytes() = 0;
    virtual QMap<MediaKind, MediaKindUsage> stats() = 0;
    // The statistics over a listing of folder() made by the caller: the same figures as stats()
    // without listing the folder again. The default lists it anyway.
    virtual QMap<MediaKind, MediaKindUsage> statsOf(const CacheListing &listing);
    virtual qint64 purge(const QSet<MediaKind> &kinds) = 0;
    // The folder holding the cache files.
    virtual QString folder() const = 0;
};

// The file-system backend over one folder.
class IoMediaCache : public MediaCacheBackend {
public:
    static constexpr qint64 kDefaultLimitBytes = 209715200; // 200 MiB

    // Makes `folder` private (created with missing parents when it is missing, mode 0700).
    // `nowMs`: the clock of "ts". An empty folder is no cache: nothing is found, writes fail.
    explicit IoMediaCache(QString folder, qint64 limitBytes = kDefaultLimitBytes,
                          std::function<qint64()> nowMs = {});

    std::optional<MediaRef> get(const QString &fileId) override;
    std::optional<QByteArray> getBytes(const QString &fileId) override;
    // Writes a ".part" file (mode 0600), flushes, renames it over "<id>", records it in the
    // index, trims. A failed write or rename leaves no ".part" behind and throws MediaCacheError.
    // A trim that fails afterwards is reported on the console: the file and its entry were
    // written.
    MediaRef put(const QString &fileId, const QByteArray &bytes, MediaKind kind) override;
    // The same, a piece at a time.
    std::unique_ptr<MediaCacheWrite> begin(const QString &fileId, MediaKind kind) override;
    qint64 totalBytes() override;
    QMap<MediaKind, MediaKindUsage> stats() override;
    QMap<MediaKind, MediaKindUsage> statsOf(const CacheListing &listing) override;
    qint64 purge(const QSet<MediaKind> &kinds) override;
    QString folder() const override { return _folder; }

    // Deletes cache files, oldest first, until the total is at most the limit; drops their
    // index entries. Throws MediaCacheError when the folder cannot be listed.
    void trim();

private:
    QString pathOf(const QString &fileId) const;

    QString _folder;
    qint64 _limit;
    std::function<qint64()> _nowMs;
};

// Whether `fileId` may name a cache file (see above).
bool isValidFileId(const QString &fileId);

// The cache folder: the application data directory (made private) + "/media_cache", else the
// private temporary folder (privateTempDir) + "/media_cache"; empty when neither can be had.
QString defaultMediaCacheFolder();

// The file-system backend over the default folder (created when missing).
std::unique_ptr<MediaCacheBackend> createCacheBackend();

// The shared cache; every operation goes to its backend unchanged.
class MediaCache {
public:
    explicit MediaCache(std::unique_ptr<MediaCacheBackend> backend);

    // The process-wide cache, made on the first call over `createCacheBackend`.
    static MediaCache &instance();
    // Replaces the process-wide cache (tests point it at a temporary folder).
    static void setInstance(std::unique_ptr<MediaCache> cache);

    std::optional<MediaRef> get(const QString &fileId) { return _backend->get(fileId); }
    std::optional<QByteArray> getBytes(const QString &fileId) { return _backend->getBytes(fileId); }
    MediaRef put(const QString &fileId, const QByteArray &bytes, MediaKind kind)
    {
        return _backend->put(fileId, bytes, kind);
    }
    std::unique_ptr<MediaCacheWrite> begin(const QString &fileId, MediaKind kind)
    {
        return _backend->begin(fileId, kind);
    }
    qint64 totalBytes() { return _backend->totalBytes(); }
    QMap<MediaKind, MediaKindUsage> stats() { return _backend->stats(); }
    QMap<MediaKind, MediaKindUsage> statsOf(const CacheListing &listing) { return _backend->statsOf(listing); }
    qint64 purge(const QSet<MediaKind> &kinds) { return _backend->purge(kinds); }
    QString folder() const { return _backend->folder(); }

    // Deletes `path` when it is a file directly inside the cache folder (an undecodable cached
    // image, so that the next display downloads it again); any other path is left alone. Never
    // fails.
    void deleteCorruptCacheFile(const QString &path);

private:
    std::unique_ptr<MediaCacheBackend> _backend;
};

} // namespace tavo
