/*
 * Feeds tile downloads from a queue and hands their bytes to the image provider. request counts a
 * wish and queues the key, _startWaiting moves keys into _replies while places are free, and
 * _finished ends the wish, stores the bytes and signals; drop takes a wish back at either stage.
 * The mutex guards only the held bytes and their order, so request and drop belong on the loader's
 * own thread.
 */
#include "screens/location/tile_loader.h"

#include "session/map_services.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>

namespace tavo {

namespace {

// Enough for the maps on screen and a little of where they were.
constexpr int kHeldTiles = 384;

} // namespace

QIODevice *TileDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    // An answer without a status reads as 0 and is refused too; a null device means that nothing
    // is stored.
    const int status = metaData.attributes().value(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        return nullptr;
    return QNetworkDiskCache::prepare(metaData);
}

TileLoader &TileLoader::instance()
{
    // Never deleted, so references to it hold until the process ends.
    static TileLoader *loader = new TileLoader(
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tiles"), 50LL << 20);
    return *loader;
}

TileLoader::TileLoader(const QString &cacheDirectory, qint64 maxCacheBytes, int maxInFlight, QObject *parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)), _cache(new TileDiskCache(this)),
      _maxInFlight(maxInFlight)
{
    QDir().mkpath(cacheDirectory);
    _cache->setCacheDirectory(cacheDirectory);
    _cache->setMaximumCacheSize(maxCacheBytes);
    _network->setCache(_cache);
}

TileLoader::~TileLoader()
{
    for (const QPointer<QNetworkReply> &reply : std::as_const(_replies)) {
        if (reply) {
            // abort emits finished, which would otherwise run _finished on a loader that is being
            // destroyed.
            reply->disconnect(this);
            reply->abort();
        }
    }
}

QString TileLoader::keyOf(int z, int x, int y) { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }

bool TileLoader::request(int z, int x, int y)
{
    const QString key = keyOf(z, x, y);
    {
        QMutexLocker lock(&_mutex);
        if (_held.contains(key))
            return true;
    }
    // Only the first wish queues the key; later ones just raise the count. A tile already held
    // returned above, without a count for drop to take back.
    if (_wanted[key]++ == 0) {
        _queue.push_back(key);
        _startWaiting();
    }
    return false;
}

void TileLoader::drop(int z, int x, int y)
{
    const QString key = keyOf(z, x, y);
    const auto wanted = _wanted.find(key);
    if (wanted == _wanted.end() || --*wanted > 0)
        return;
    _wanted.erase(wanted);
    if (const auto at = std::find(_queue.begin(), _queue.end(), key); at != _queue.end())
        _queue.erase(at);
    if (const QPointer<QNetworkReply> reply = _replies.take(key)) {
        reply->disconnect(this);
        reply->abort();
        // With its signal disconnected _finished will not run for this reply, so it is deleted
        // here.
        reply->deleteLater();
    }
    // A map drops many tiles at once (a jump, a closed page): the freed places are filled after.
    if (!_fillPending) {
        // One queued call serves a whole batch of drops; filling at once could start tiles that
        // the same batch is about to drop.
        _fillPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _fillPending = false;
                _startWaiting();
            },
            Qt::QueuedConnection);
    }
}

QByteArray TileLoader::bytes(const QString &key) const
{
    QMutexLocker lock(&_mutex);
    return _held.value(key);
}

void TileLoader::_startWaiting()
{
    while (int(_replies.size()) < _maxInFlight && !_queue.empty()) {
        const QString key = _queue.front();
        _queue.pop_front();
        const QStringList parts = key.split(QLatin1Char('/'));
        QNetworkRequest request(mapServices::tileUrl(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()));
        request.setHeader(QNetworkRequest::UserAgentHeader, mapServices::tileUserAgent());
        // A copy on disk is used even when it has expired.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        QNetworkReply *reply = _network->get(request);
        _replies.insert(key, reply);
        connect(reply, &QNetworkReply::finished, this, [this, reply, key] { _finished(reply, key); });
    }
}

void TileLoader::_finished(QNetworkReply *reply, const QString &key)
{
    reply->deleteLater();
    if (_replies.value(key) != reply)
        return;
    _replies.remove(key);
    // The answer ends every map's wish, and does so before the signals, so that a handler of
    // failed may request the tile again and have it queued.
    _wanted.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->error() == QNetworkReply::NoError && status == 200 ? reply->readAll() : QByteArray();
    _startWaiting();
    if (body.isEmpty()) {
        Q_EMIT failed(key);
        return;
    }
    // Stored before the signal, so that a handler of ready already finds the bytes.
    _keep(key, body);
    Q_EMIT ready(key);
}

void TileLoader::_keep(const QString &key, const QByteArray &bytes)
{
    QMutexLocker lock(&_mutex);
    // One entry per key: a tile that arrives again keeps its old place. The oldest arrivals leave
    // first, however recently they were read.
    if (!_held.contains(key))
        _heldOrder.push_back(key);
    _held.insert(key, bytes);
    while (int(_heldOrder.size()) > kHeldTiles) {
        _held.remove(_heldOrder.front());
        _heldOrder.pop_front();
    }
}

TileImageProvider::TileImageProvider(TileLoader &loader) : QQuickImageProvider(QQuickImageProvider::Image), _loader(loader)
{
}

QImage TileImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // A tile that is not held gives a null image, with a size of 0 x 0.
    QImage image = QImage::fromData(_loader.bytes(id), "PNG");
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavo
