/*
 * Keeps downloaded media as plain files in one folder, beside a JSON index that adds each file's
 * kind. The folder itself is the authority: existence and sizes come from the disk, and the index
 * is consulted only for kinds, so a lost or stale index costs the grouping, not the files. A write
 * runs from begin() through write() into a temporary file; commit() renames that into place,
 * records it in the index and then trims. put() takes the same path in one go. Nothing is held in
 * memory between calls: each change reads the index, edits it and writes it whole, so two changes
 * must not interleave.
 */
#include "media/cache.h"

#include "store/private_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavo {

namespace {

const QString kIndexName = QStringLiteral("index.json");
const QString kPartSuffix = QStringLiteral(".part");

// Keeps the index and unfinished writes out of counting, trimming and purging. isValidFileId
// refuses the same names, so a file written under an accepted id is never hidden by this test.
bool isCacheFileName(const QString &name)
{
    return name != kIndexName && !name.endsWith(kPartSuffix);
}

// Reads "index.json": an object whose values are all objects, else an empty index.
QJsonObject readIndex(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + kIndexName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    const QJsonObject index = doc.object();
    // One value that is not an object discards the whole index. The files then count as other
    // until they are written again.
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (!it.value().isObject())
            return {};
    }
    return index;
}

// Writes the index through "index.json.part" (mode 0600) and a rename; failures are ignored.
void writeIndex(const QString &folder, const QJsonObject &index)
{
    // The new text goes to a second file first, so a write that stops halfway leaves the old index
    // readable.
    const QString target = folder + QLatin1Char('/') + kIndexName;
    const QString part = target + kPartSuffix;
    QFile file(part);
    if (!openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray text = QJsonDocument(index).toJson(QJsonDocument::Compact);
    // A full disk can show as a short write or only when the buffer is flushed, so both are
    // checked before the rename. The plain rename() replaces an existing target, which
    // QFile::rename refuses to do.
    const bool ok = file.write(text) == text.size() && file.flush();
    file.close();
    if (!ok || ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(part);
}

// The kind an index entry names; other for a missing or unknown one.
MediaKind kindOf(const QJsonValue &entry)
{
    const QJsonValue kind = entry.toObject().value(QLatin1String("kind"));
    return kind.isString() ? MediaKindLabelX::fromKey(kind.toString()) : MediaKind::other;
}

// A name without an entry gives an undefined value, which kindOf turns into other.
MediaKind kindIn(const QJsonObject &index, const QString &name)
{
    return kindOf(index.value(name));
}

// The slot is built on first use, so it does not depend on the order in which static objects are
// initialised.
std::unique_ptr<MediaCache> &instanceSlot()
{
    static std::unique_ptr<MediaCache> slot;
    return slot;
}

QString writeFailedText(const QString &detail)
{
    return QStringLiteral("кэш: не удалось записать файл: ") + detail;
}

struct CacheEntry {
    QString name;
    QString path;
    qint64 size = 0;
    // Taken from the file, not from the "ts" of the index; the trimming order rests on this value.
    qint64 mtimeMs = 0;
};

// The cache files of `folder`; throws MediaCacheError when it cannot be listed.
QList<CacheEntry> listCacheFiles(const QString &folder)
{
    // The empty path needs its own test: QDir reads it as the current directory, whose files would
    // otherwise be listed and deleted as cache files.
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        throw MediaCacheError(QStringLiteral("кэш: папка недоступна"));
    // Hidden files are listed too, because an id may begin with a dot: ".a" passes isValidFileId
    // and has to be counted and trimmed like the rest.
    QList<CacheEntry> out;
    // Plain files only (links are left out by the listing itself); one status read per file.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (!isCacheFileName(name))
            continue;
        out.append(CacheEntry{name, info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return out;
}

// Deletes cache files of `folder`, oldest first, until the total is at most `limit`.
void trimFolder(const QString &folder, qint64 limit)
{
    QList<CacheEntry> files = listCacheFiles(folder);
    qint64 total = 0;
    for (const CacheEntry &e : std::as_const(files))
        total += e.size;
    if (total <= limit)
        return;
    QJsonObject index = readIndex(folder);
    // With a limit of 100 and files of 60, 50 and 30 from oldest to newest, the total is 140;
    // deleting the 60 leaves 80 and the loop stops. Files with equal times keep their listing
    // order.
    std::stable_sort(files.begin(), files.end(),
                     [](const CacheEntry &a, const CacheEntry &b) { return a.mtimeMs < b.mtimeMs; });
    for (const CacheEntry &e : std::as_const(files)) {
        if (total <= limit)
            break;
        // A file that cannot be deleted keeps its entry and stays in the total, so the loop goes
        // on to newer files to make up the room.
        if (!QFile::remove(e.path))
            continue;
        index.remove(e.name);
        total -= e.size;
    }
    writeIndex(folder, index);
}

// A write into a ".part" file of the folder, renamed over the cache file at commit. It keeps
// copies of what it needs, so it outlives a cache replaced in the meantime.
class IoCacheWrite : public MediaCacheWrite {
public:
    // Expects an id already accepted by isValidFileId, since it goes into the paths unchecked
    // here; IoMediaCache::begin sees to that.
    IoCacheWrite(QString folder, QString fileId, MediaKind kind, qint64 limit, std::function<qint64()> nowMs)
        : _folder(std::move(folder)), _fileId(std::move(fileId)), _kind(kind), _limit(limit), _nowMs(std::move(nowMs))
    {
        if (_folder.isEmpty())
            throw MediaCacheError(writeFailedText(QStringLiteral("нет папки")));
        // A name of its own for each write: two downloads of one id never share a ".part".
        _part.setFileTemplate(_folder + QLatin1Char('/') + _fileId + QStringLiteral(".XXXXXX") + kPartSuffix);
        if (!openPrivateFile(_part))
            throw MediaCacheError(writeFailedText(_part.errorString()));
    }

    void write(QByteArrayView bytes) override
    {
        // A short write counts as a failure, and _size grows only after a complete one, so the
        // size recorded at commit matches the bytes handed over.
        if (_committed || _part.write(bytes.data(), bytes.size()) != bytes.size())
            throw MediaCacheError(writeFailedText(_part.errorString()));
        _size += bytes.size();
    }

    qint64 size() const override { return _size; }

    MediaRef commit() override
    {
        if (_committed)
            throw MediaCacheError(writeFailedText(QStringLiteral("запись уже завершена")));
        const QString target = _folder + QLatin1Char('/') + _fileId;
        // Buffered bytes must reach the file before the rename, or a write error would surface
        // only after the cache file had been replaced.
        if (!_part.flush())
            throw MediaCacheError(writeFailedText(_part.errorString()));
        // Asked for while the file is still open: QTemporaryFile may hold a file without a name,
        // and this call gives it the one that rename() needs.
        const QString part = _part.fileName();
        _part.close();
        // A failed rename leaves the ".part" to the temporary file, which deletes it.
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
            throw MediaCacheError(writeFailedText(QString::fromLocal8Bit(strerror(errno))));
        // The temporary name is no longer ours after the rename, so the destructor must not delete
        // whatever might hold it later.
        _part.setAutoRemove(false);
        _committed = true;

        // The index is read only now, not in the constructor, so entries added by other writes
        // during a long download are kept. An older entry for the same id is replaced.
        QJsonObject index = readIndex(_folder);
        QJsonObject entry;
        entry.insert(QStringLiteral("kind"), MediaKindLabelX::key(_kind));
        entry.insert(QStringLiteral("size"), _size);
        entry.insert(QStringLiteral("ts"), _nowMs());
        index.insert(_fileId, entry);
        writeIndex(_folder, index);

        try {
            trimFolder(_folder, _limit);
        } catch (const std::exception &error) {
            // The file and its entry are written: the put succeeded, the next one trims again.
            qInfo().noquote() << QStringLiteral("tavo.media: cache trim failed: ") + QString::fromUtf8(error.what());
        }
        return MediaRef{target};
    }

private:
    QString _folder;
    QString _fileId;
    MediaKind _kind;
    qint64 _limit;
    std::function<qint64()> _nowMs;
    QTemporaryFile _part;
    qint64 _size = 0;
    bool _committed = false;
};

// The default write of a backend: the bytes in memory, one `put` at commit.
class BufferedCacheWrite : public MediaCacheWrite {
public:
    // Keeps a reference to the backend, which must therefore outlive this write; IoCacheWrite
    // copies what it needs instead.
    BufferedCacheWrite(MediaCacheBackend &backend, QString fileId, MediaKind kind)
        : _backend(backend), _fileId(std::move(fileId)), _kind(kind)
    {
    }
    void write(QByteArrayView bytes) override { _bytes.append(bytes); }
    qint64 size() const override { return _bytes.size(); }
    MediaRef commit() override { return _backend.put(_fileId, _bytes, _kind); }

private:
    MediaCacheBackend &_backend;
    QString _fileId;
    MediaKind _kind;
    QByteArray _bytes;
};

} // namespace

// A backend whose stats() goes through statsOf(), as in IoMediaCache, must override this one, or
// the two would call each other without end.
QMap<MediaKind, MediaKindUsage> MediaCacheBackend::statsOf(const CacheListing &)
{
    return stats();
}

// The default write ends in put(), so a backend that builds put() on begin() has to override this
// method.
std::unique_ptr<MediaCacheWrite> MediaCacheBackend::begin(const QString &fileId, MediaKind kind)
{
    if (!isValidFileId(fileId))
        throw MediaCacheError(QStringLiteral("кэш: недопустимый идентификатор файла"));
    return std::make_unique<BufferedCacheWrite>(*this, fileId, kind);
}

bool isValidFileId(const QString &fileId)
{
    // Refuses names that mean a folder, the index or an unfinished write. Dots matter only as the
    // whole name here: "a..b" passes, ".." does not.
    if (fileId.isEmpty() || fileId.size() > 200 || fileId == QLatin1String(".") || fileId == QLatin1String("..")
        || fileId == kIndexName || fileId.endsWith(kPartSuffix))
        return false;
    // Only ASCII letters and digits pass, so "a/b" fails at the slash and an id cannot lead into
    // another folder.
    for (const QChar c : fileId) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '_' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

QString defaultMediaCacheFolder()
{
    QString base;
    // Without an application name the location is the user's shared data folder, not ours.
    if (!QCoreApplication::applicationName().isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty() || !ensurePrivateDir(base))
        base = privateTempDir();
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/media_cache");
}

std::unique_ptr<MediaCacheBackend> createCacheBackend()
{
    return std::make_unique<IoMediaCache>(defaultMediaCacheFolder());
}

// ---- IoMediaCache ---------------------------------------------------------------------------

IoMediaCache::IoMediaCache(QString folder, qint64 limitBytes, std::function<qint64()> nowMs)
    : _folder(std::move(folder)), _limit(limitBytes), _nowMs(std::move(nowMs))
{
    if (!_nowMs)
        _nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!_folder.isEmpty())
        ensurePrivateDir(_folder);
}

QString IoMediaCache::pathOf(const QString &fileId) const
{
    return _folder + QLatin1Char('/') + fileId;
}

// Looking a file up does not renew its modification time, so trimming goes by the age of the
// write, not by the last use.
std::optional<MediaRef> IoMediaCache::get(const QString &fileId)
{
    if (_folder.isEmpty() || !isValidFileId(fileId))
        return std::nullopt;
    const QString path = pathOf(fileId);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return MediaRef{path};
}

// An empty cached file gives an empty array, which differs from none.
std::optional<QByteArray> IoMediaCache::getBytes(const QString &fileId)
{
    if (_folder.isEmpty() || !isValidFileId(fileId))
        return std::nullopt;
    QFile file(pathOf(fileId));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

MediaRef IoMediaCache::put(const QString &fileId, const QByteArray &bytes, MediaKind kind)
{
    // If write() or commit() throws, this pointer destroys the write, and its temporary file goes
    // with it.
    const std::unique_ptr<MediaCacheWrite> write = begin(fileId, kind);
    write->write(bytes);
    return write->commit();
}

std::unique_ptr<MediaCacheWrite> IoMediaCache::begin(const QString &fileId, MediaKind kind)
{
    if (!isValidFileId(fileId))
        throw MediaCacheError(QStringLiteral("кэш: недопустимый идентификатор файла"));
    return std::make_unique<IoCacheWrite>(_folder, fileId, kind, _limit, _nowMs);
}

void IoMediaCache::trim()
{
    trimFolder(_folder, _limit);
}

// Throws MediaCacheError when the folder is missing or unset, where get() would just answer none.
qint64 IoMediaCache::totalBytes()
{
    qint64 total = 0;
    for (const CacheEntry &e : listCacheFiles(_folder))
        total += e.size;
    return total;
}

QMap<MediaKind, MediaKindUsage> IoMediaCache::stats()
{
    CacheListing listing;
    for (const CacheEntry &e : listCacheFiles(_folder))
        listing.insert(e.name, e.size);
    return statsOf(listing);
}

// One pass over the index counts the listed files that have an entry under their entry's kind
// (a look-up in the listing is cheaper than one in the index); the rest count as other.
QMap<MediaKind, MediaKindUsage> IoMediaCache::statsOf(const CacheListing &listing)
{
    const QJsonObject index = readIndex(_folder);
    QMap<MediaKind, MediaKindUsage> out;
    MediaKindUsage unindexed;
    // Start by counting every cache file as unindexed, then move the indexed ones out. With files
    // a of 10 bytes and b of 20 and an entry for a only, this holds 30 bytes in 2 files, then 20
    // in 1, which go to other.
    for (auto it = listing.cbegin(); it != listing.cend(); ++it) {
        if (isCacheFileName(it.key())) {
            unindexed.bytes += it.value();
            unindexed.files += 1;
        }
    }
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        const auto file = listing.constFind(it.key());
        // An entry may outlive its file, for instance after deleteCorruptCacheFile; it is skipped,
        // so it adds nothing to the figures.
        if (file == listing.cend() || !isCacheFileName(file.key()))
            continue;
        MediaKindUsage &usage = out[kindOf(it.value())];
        usage.bytes += file.value();
        usage.files += 1;
        unindexed.bytes -= file.value();
        unindexed.files -= 1;
    }
    // Adds to other instead of setting it, because entries with a missing or unknown kind may have
    // put files there already.
    if (unindexed.files > 0) {
        MediaKindUsage &other = out[MediaKind::other];
        other.bytes += unindexed.bytes;
        other.files += unindexed.files;
    }
    return out;
}

qint64 IoMediaCache::purge(const QSet<MediaKind> &kinds)
{
    // Returns before the folder is listed, so an empty set neither throws on a missing folder nor
    // rewrites the index.
    if (kinds.isEmpty())
        return 0;
    QJsonObject index = readIndex(_folder);
    qint64 freed = 0;
    for (const CacheEntry &e : listCacheFiles(_folder)) {
        // Files without an entry count as other, so asking for that kind deletes them as well.
        if (!kinds.contains(kindIn(index, e.name)))
            continue;
        if (!QFile::remove(e.path))
            continue;
        index.remove(e.name);
        freed += e.size;
    }
    writeIndex(_folder, index);
    return freed;
}

// ---- MediaCache -----------------------------------------------------------------------------

MediaCache::MediaCache(std::unique_ptr<MediaCacheBackend> backend) : _backend(std::move(backend)) {}

MediaCache &MediaCache::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<MediaCache>(createCacheBackend());
    return *slot;
}

// Destroys the previous cache, so references obtained from instance() before this call must not be
// used afterwards. After a null pointer the next instance() builds the default cache.
void MediaCache::setInstance(std::unique_ptr<MediaCache> cache)
{
    instanceSlot() = std::move(cache);
}

void MediaCache::deleteCorruptCacheFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || !isCacheFileName(info.fileName()))
        return;
    // Compares the resolved parent folders, so a different spelling of the same folder still
    // matches, while a file in a subfolder does not. The index entry stays until the id is written
    // again or a purge or trim rewrites it.
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(folder()).canonicalFilePath())
        return;
    QFile::remove(info.absoluteFilePath());
}

} // namespace tavo
