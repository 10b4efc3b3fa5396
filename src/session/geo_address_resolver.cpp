/*
 * Looks up a readable address for coordinates through a reverse geocoding request and shortens
 * addresses for display. resolve() answers from the cache when it can, otherwise it sends the
 * request and stores a successful answer; failures give none and are not stored, so a later call
 * asks again. The cache is shared by all resolvers in the process and has no lock, so its users
 * must stay on one thread.
 */
#include "session/geo_address_resolver.h"

#include "session/map_services.h"

#include <QCoro/QCoroSignal>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace tavo {

namespace {

// Both members hold the same keys; order runs from the oldest stored to the newest, and reading an
// entry does not move it.
struct AddressCache {
    QStringList order;
    QHash<QString, QString> texts;
};

AddressCache &cache()
{
    static AddressCache c;
    return c;
}

// The eviction check runs before every store, also when the key is already there.
void store(const QString &key, const QString &text)
{
    AddressCache &c = cache();
    if (c.order.size() >= GeoAddressResolver::capacity)
        c.texts.remove(c.order.takeFirst());
    if (!c.texts.contains(key))
        c.order.append(key);
    c.texts.insert(key, text);
}

QNetworkAccessManager *sharedClient()
{
    static QNetworkAccessManager *client = new QNetworkAccessManager();
    return client;
}

} // namespace

GeoAddressResolver::GeoAddressResolver(QNetworkAccessManager *client, std::chrono::milliseconds limit)
    : _client(client), _limit(limit)
{
}

QString GeoAddressResolver::_cacheKey(double latitude, double longitude)
{
    // Four decimals make nearby points share an entry: 55.75583 and 55.75581 both become 55.7558.
    return QString::number(latitude, 'f', 4) + QLatin1Char(':') + QString::number(longitude, 'f', 4);
}

QStringList GeoAddressResolver::cachedKeys() { return cache().order; }

std::optional<QString> GeoAddressResolver::cached(const QString &key)
{
    const auto it = cache().texts.constFind(key);
    if (it == cache().texts.constEnd())
        return std::nullopt;
    return *it;
}

void GeoAddressResolver::clearCache() { cache() = AddressCache(); }

QCoro::Task<std::optional<QString>> GeoAddressResolver::resolve(double latitude, double longitude)
{
    const QString key = _cacheKey(latitude, longitude);
    if (const std::optional<QString> known = cached(key))
        co_return known;

    QNetworkRequest request(mapServices::reverseUrl(latitude, longitude));
    request.setHeader(QNetworkRequest::UserAgentHeader, mapServices::geocoderUserAgent());
    QNetworkAccessManager *client = _client ? _client : sharedClient();
    QPointer<QNetworkReply> reply = client->get(request);
    // The whole request, not only a silence, is limited.
    QTimer::singleShot(_limit, reply, [reply] { reply->abort(); });
    // A reply that has already finished would not signal again, and waiting for it would never
    // end. An abort by the timer also emits finished, which ends the wait.
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply)
        co_return std::nullopt;
    // Deletion waits for the event loop, so the reads below still work; no further co_await may
    // come before them.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    // UTF-8 whatever the answer declares.
    const QJsonDocument body = QJsonDocument::fromJson(reply->readAll());
    if (!body.isObject())
        co_return std::nullopt;
    const QJsonValue name = body.object().value(QLatin1String("display_name"));
    if (!name.isString() || name.toString().isEmpty())
        co_return std::nullopt;
    store(key, name.toString());
    co_return name.toString();
}

QString GeoAddressResolver::shortLabel(const QString &address)
{
    QStringList parts;
    for (const QString &part : address.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    const qsizetype n = parts.size();
    if (n <= 3)
        return address;
    // Four parts keep two, five or more keep three: with n = 4 the clamp gives 2, with n = 9 it
    // limits 7 to 3.
    const qsizetype k = std::clamp<qsizetype>(n - 2, 2, 3);
    return parts.mid(0, k).join(QStringLiteral(", "));
}

} // namespace tavo
