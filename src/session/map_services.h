#pragma once

// The outside map services in one place: the tile server's URL template, the reverse geocoder's
// base and the public map website's base, each with its User-Agent. Environment variables replace
// them (for tests, the demo and own servers): TAVO_MAP_TILES (a template with {z}, {x}, {y}),
// TAVO_GEOCODER (a base URL), TAVO_WEB_MAP (a base URL). An override must be https, or http to a
// loopback host; any other is ignored. Requests carry only the point or the tile numbers, and
// nothing here logs them.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tavo::mapServices {

QString tileTemplate();   // "https://tile.openstreetmap.org/{z}/{x}/{y}.png"
QUrl geocoderBase();      // "https://nominatim.openstreetmap.org"
QUrl webMapBase();        // "https://www.openstreetmap.org/"

// The template with its placeholders filled.
QUrl tileUrl(int z, int x, int y);
// The geocoder's "/reverse" for a point, both coordinates with four decimals.
QUrl reverseUrl(double latitude, double longitude);
// The website's page with a marker on the point and the view at `zoom`.
QUrl webMapPage(double latitude, double longitude, int zoom);

QByteArray tileUserAgent();     // "TavoMap (dev.kelto.tavo_client)"
QByteArray geocoderUserAgent(); // "Tavo/1.0 (dev.kelto.tavo_client)"

// https to any host, or http to a loopback host.
bool acceptable(const QUrl &url);

} // namespace tavo::mapServices
