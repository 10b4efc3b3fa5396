#include "media/cache.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavo {

namespace {

const QString kIndexName = QStringLiteral("index.json");
const QString kPartSuffix = QStringLiteral(".part");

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
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (!it.value().isObject())
            return {};
    }
    return index;
}

// Writes the index through "index.json.part" and a rename; failures are ignored.
void writeIndex(const QString &folder, const QJsonObject &index)
{
    const QString target = folder + QLatin1Char('/') + kIndexName;
    const QString part = target + kPartSuffix;
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray text = QJsonDocument(index).toJson(QJsonDocument::Compact);
    const bool ok = file.write(text) == text.size() && file.flush();
    file.close();
    if (!ok || ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(part);
}

MediaKind kindIn(const QJsonObject &index, const QString &name)
{
    const QJsonValue kind = index.value(name).toObject().value(QStringLiteral("kind"));
    return kind.isString() ? MediaKindLabelX::fromKey(kind.toString()) : MediaKind::other;
}

std::unique_ptr<MediaCache> &instanceSlot()
{
    static std::unique_ptr<MediaCache> slot;
    return slot;
}

} // namespace

bool isValidFileId(const QString &fileId)
{
    if (fileId.isEmpty() || fileId.size() > 200 || fileId == QLatin1String(".") || fileId == QLatin1String("..")
        || fileId == kIndexName || fileId.endsWith(kPartSuffix))
        return false;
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
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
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
    QDir().mkpath(_folder);
}

QString IoMediaCache::pathOf(const QString &fileId) const
{
    return _folder + QLatin1Char('/') + fileId;
}

std::optional<MediaRef> IoMediaCache::get(const QString &fileId)
{
    if (!isValidFileId(fileId))
        return std::nullopt;
    const QString path = pathOf(fileId);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return MediaRef{path};
}

std::optional<QByteArray> IoMediaCache::getBytes(const QString &fileId)
{
    if (!isValidFileId(fileId))
        return std::nullopt;
    QFile file(pathOf(fileId));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

MediaRef IoMediaCache::put(const QString &fileId, const QByteArray &bytes, MediaKind kind)
{
    if (!isValidFileId(fileId))
        throw MediaCacheError(QStringLiteral("кэш: недопустимый идентификатор файла"));
    const QString target = pathOf(fileId);
    const QString part = target + kPartSuffix;
    QString failure;
    {
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            failure = file.errorString();
        else if (file.write(bytes) != bytes.size() || !file.flush())
            failure = file.errorString();
    }
    if (failure.isEmpty() && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        failure = QString::fromLocal8Bit(strerror(errno));
    if (!failure.isEmpty()) {
        QFile::remove(part);
        throw MediaCacheError(QStringLiteral("кэш: не удалось записать файл: ") + failure);
    }

    QJsonObject index = readIndex(_folder);
    QJsonObject entry;
    entry.insert(QStringLiteral("kind"), MediaKindLabelX::key(kind));
    entry.insert(QStringLiteral("size"), qint64(bytes.size()));
    entry.insert(QStringLiteral("ts"), _nowMs());
    index.insert(fileId, entry);
    writeIndex(_folder, index);

    try {
        trim();
    } catch (const std::exception &error) {
        // The file and its entry are written: the put succeeded, the next one trims again.
        qInfo().noquote() << QStringLiteral("tavo.media: cache trim failed: ") + QString::fromUtf8(error.what());
    }
    return MediaRef{target};
}

QList<IoMediaCache::Entry> IoMediaCache::listFiles() const
{
    QDir dir(_folder);
    if (!dir.exists())
        throw MediaCacheError(QStringLiteral("кэш: папка недоступна"));
    QList<Entry> out;
    const QFileInfoList infos = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &info : infos) {
        if (!info.isFile() || info.isSymLink() || !isCacheFileName(info.fileName()))
            continue;
        out.append(Entry{info.fileName(), info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return out;
}

void IoMediaCache::trim()
{
    QList<Entry> files = listFiles();
    qint64 total = 0;
    for (const Entry &e : std::as_const(files))
        total += e.size;
    if (total <= _limit)
        return;
    QJsonObject index = readIndex(_folder);
    std::stable_sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) { return a.mtimeMs < b.mtimeMs; });
    for (const Entry &e : std::as_const(files)) {
        if (total <= _limit)
            break;
        if (!QFile::remove(e.path))
            continue;
        index.remove(e.name);
        total -= e.size;
    }
    writeIndex(_folder, index);
}

qint64 IoMediaCache::totalBytes()
{
    qint64 total = 0;
    for (const Entry &e : listFiles())
        total += e.size;
    return total;
}

QMap<MediaKind, MediaKindUsage> IoMediaCache::stats()
{
    const QJsonObject index = readIndex(_folder);
    QMap<MediaKind, MediaKindUsage> out;
    for (const Entry &e : listFiles()) {
        MediaKindUsage &usage = out[kindIn(index, e.name)];
        usage.bytes += e.size;
        usage.files += 1;
    }
    return out;
}

qint64 IoMediaCache::purge(const QSet<MediaKind> &kinds)
{
    if (kinds.isEmpty())
        return 0;
    QJsonObject index = readIndex(_folder);
    qint64 freed = 0;
    for (const Entry &e : listFiles()) {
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

void MediaCache::setInstance(std::unique_ptr<MediaCache> cache)
{
    instanceSlot() = std::move(cache);
}

void MediaCache::deleteCorruptCacheFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || !isCacheFileName(info.fileName()))
        return;
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(folder()).canonicalFilePath())
        return;
    QFile::remove(info.absoluteFilePath());
}

} // namespace tavo
