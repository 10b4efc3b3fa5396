/*
 * Builds the addresses of map tiles, reverse geocoding requests and web map pages from a default
 * base or an environment override. Each base function reads its variable anew on every call and
 * passes the value through acceptable() before the builders fill in tile numbers or coordinates.
 */
#include "session/map_services.h"

#include <QHostAddress>
#include <QLocale>
#include <QUrlQuery>

#include <cstdio>

namespace tavo::mapServices {

namespace {

// The variable's value when it is set and acceptable (checked on `probe`, the value as a URL);
// else the default. A refused value is named by its variable only.
QString overridden(const char *variable, const QString &fallback, QUrl (*probe)(const QString &))
{
    // An unset variable and an empty one look alike here: both give the default without a message.
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        return fallback;
    // The probe serves the check alone; the raw text is returned, so a tile template keeps its
    // placeholders.
    if (acceptable(probe(value)))
        return value;
    std::fprintf(stderr, "tavo.map: %s ignored (https, or http to loopback only)\n", variable);
    return fallback;
}

QUrl asUrl(const QString &value) { return QUrl(value, QUrl::StrictMode); }

QUrl filled(QString text, int z, int x, int y)
{
    text.replace(QLatin1String("{z}"), QString::number(z));
    text.replace(QLatin1String("{x}"), QString::number(x));
    text.replace(QLatin1String("{y}"), QString::number(y));
    return QUrl(text, QUrl::StrictMode);
}

// Braces are not legal URL characters, so a template is checked in its filled form, as tile 0/0/0.
QUrl filledProbe(const QString &value) { return filled(value, 0, 0, 0); }

// The shortest decimal that reads back as the same double; a whole value keeps ".0".
QString shortest(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 55 becomes "55.0" and 55.7558 stays; a value in exponent form, such as 1e-05, gets no
    // suffix.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

QString fourDecimals(double value) { return QString::number(value, 'f', 4); }

} // namespace

bool acceptable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QString tileTemplate()
{
    return overridden("TAVO_MAP_TILES", QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"), &filledProbe);
}

QUrl geocoderBase()
{
    return QUrl(overridden("TAVO_GEOCODER", QStringLiteral("https://nominatim.openstreetmap.org"), &asUrl));
}

QUrl webMapBase() { return QUrl(overridden("TAVO_WEB_MAP", QStringLiteral("https://www.openstreetmap.org/"), &asUrl)); }

QUrl tileUrl(int z, int x, int y) { return filled(tileTemplate(), z, x, y); }

QUrl reverseUrl(double latitude, double longitude)
{
    QUrl url = geocoderBase();
    QString path = url.path();
    // Avoids a double slash: a base path of "/geo/" gives "/geo/reverse", an empty one gives
    // "/reverse".
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/reverse"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("lat"), fourDecimals(latitude));
    query.addQueryItem(QStringLiteral("lon"), fourDecimals(longitude));
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    query.addQueryItem(QStringLiteral("zoom"), QStringLiteral("18"));
    query.addQueryItem(QStringLiteral("accept-language"), QStringLiteral("ru"));
    // Replaces any query that an overriding base carries.
    url.setQuery(query);
    return url;
}

QUrl webMapPage(double latitude, double longitude, int zoom)
{
    QUrl url = webMapBase();
    const QString lat = shortest(latitude);
    const QString lon = shortest(longitude);
    url.setQuery(QStringLiteral("mlat=%1&mlon=%2").arg(lat, lon));
    // Latitude 55, longitude 37.6173 and zoom 16 give "map=16/55.0/37.6173".
    url.setFragment(QStringLiteral("map=%1/%2/%3").arg(QString::number(zoom), lat, lon));
    return url;
}

QByteArray tileUserAgent() { return QByteArrayLiteral("TavoMap (dev.kelto.tavo_client)"); }

QByteArray geocoderUserAgent() { return QByteArrayLiteral("Tavo/1.0 (dev.kelto.tavo_client)"); }

} // namespace tavo::mapServices
