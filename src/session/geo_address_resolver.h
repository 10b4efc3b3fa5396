#pragma once

// Addresses of points from the reverse geocoder (map_services.h), kept in one cache for the whole
// process: at most 128 entries, the first inserted goes first, a lookup does not move a key.
// Every failure gives no address and leaves the cache as it was.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tavo {

class GeoAddressResolver {
public:
    static constexpr int capacity = 128;

    // Without a client the process-wide one serves.
    explicit GeoAddressResolver(QNetworkAccessManager *client = nullptr,
                                std::chrono::milliseconds limit = std::chrono::seconds(6));

    // The address of the point, or none. Never throws.
    QCoro::Task<std::optional<QString>> resolve(double latitude, double longitude);

    // The first two or three parts of a longer address; an address of three parts or fewer as it is.
    static QString shortLabel(const QString &address);

    // "55.7558:37.6173": both coordinates with four decimals.
    static QString _cacheKey(double latitude, double longitude);
    // The cache's keys in insertion order, and its text under a key.
    static QStringList cachedKeys();
    static std::optional<QString> cached(const QString &key);
    static void clearCache();

private:
    QNetworkAccessManager *_client;
    std::chrono::milliseconds _limit;
};

} // namespace tavo
