#pragma once

// Where the map's tiles come from: one loader per process, shared by every map on screen. It asks
// the tile server (mapServices::tileUrl) through a QNetworkAccessManager of its own, every request
// with the map's User-Agent, at most a few at a time (the rest wait in order); a tile no map wants
// any more leaves the queue, or is aborted in flight. Answers are kept on disk in a capped
// QNetworkDiskCache in the XDG cache folder, failures never; the bytes of recent tiles are kept
// in memory for the maps' images (TileImageProvider, "image://tavotile/z/x/y"). A failed tile is
// forgotten at once, so that asking for it again goes to the network again.

#include <QHash>
#include <QMutex>
#include <QNetworkDiskCache>
#include <QObject>
#include <QPointer>
#include <QQuickImageProvider>
#include <QString>

#include <deque>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavo {

// A disk cache that stores only whole, successful answers.
class TileDiskCache : public QNetworkDiskCache {
    Q_OBJECT

public:
    using QNetworkDiskCache::QNetworkDiskCache;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
};

class TileLoader : public QObject {
    Q_OBJECT

public:
    // The process's loader: the cache in "<XDG cache>/<app>/tiles", 50 MiB.
    static TileLoader &instance();

    TileLoader(const QString &cacheDirectory, qint64 maxCacheBytes, int maxInFlight = 6, QObject *parent = nullptr);
    ~TileLoader() override;

    // "z/x/y"
    static QString keyOf(int z, int x, int y);

    // One more map wants the tile. True when its bytes are at hand already (nothing is asked);
    // otherwise `ready` or `failed` follows, unless every map drops it first.
    bool request(int z, int x, int y);
    // One map no longer wants the tile.
    void drop(int z, int x, int y);

    // The bytes of a tile that arrived (any thread); empty when not held.
    QByteArray bytes(const QString &key) const;

    int inFlight() const { return int(_replies.size()); }
    int waiting() const { return int(_queue.size()); }
    int maxInFlight() const { return _maxInFlight; }
    TileDiskCache *diskCache() const { return _cache; }

Q_SIGNALS:
    void ready(const QString &key);
    void failed(const QString &key);

private:
    void _startWaiting();
    void _finished(QNetworkReply *reply, const QString &key);
    void _keep(const QString &key, const QByteArray &bytes);

    QNetworkAccessManager *_network = nullptr;
    TileDiskCache *_cache = nullptr;
    int _maxInFlight = 6;
    bool _fillPending = false;
    QHash<QString, int> _wanted; // key -> how many maps want it
    std::deque<QString> _queue;
    QHash<QString, QPointer<QNetworkReply>> _replies;

    // Recent tiles' bytes, read by the image provider on its own thread.
    mutable QMutex _mutex;
    QHash<QString, QByteArray> _held;
    std::deque<QString> _heldOrder;
};

// "image://tavotile/z/x/y": a tile's image from the loader's memory.
class TileImageProvider : public QQuickImageProvider {
public:
    explicit TileImageProvider(TileLoader &loader);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    TileLoader &_loader;
};

} // namespace tavo
