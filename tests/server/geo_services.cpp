/*
 * Plays the outside location services on loopback: map tiles, a map web page and a reverse
 * geocoder over the routes of a shared TestServer, and a position stream on a TCP listener of its
 * own. The constructor binds the routes to this object, and the destructor rebinds them so that no
 * late request reaches a dead one. Tests first script failures, delays or answers; each request
 * then uses up what was scripted and is kept for later checks. The stream begins with the first
 * nmeaSource() call, and one timer feeds all its clients from the point currently set.
 */
#include "geo_services.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <array>
#include <cmath>

namespace tavo::testserver {

namespace {

// "DDMM.MMMM" or "DDDMM.MMMM" and the hemisphere letter.
QByteArray nmeaAngle(double degrees, int degreeDigits, char positive, char negative)
{
    // The sign goes into the hemisphere letter only, so the digits come from the magnitude.
    // 55.75583 gives whole 55 and minutes 0.75583 * 60 = 45.3498, hence "5545.3498,N".
    const double magnitude = std::abs(degrees);
    const int whole = static_cast<int>(magnitude);
    const double minutes = (magnitude - whole) * 60.0;
    QByteArray text = QByteArray::number(whole).rightJustified(degreeDigits, '0');
    // Seven characters are two digits, the point and four decimals: 5.5 minutes become "05.5000".
    // Without the padding a reader that splits at fixed positions would take the wrong degrees.
    text += QByteArray::number(minutes, 'f', 4).rightJustified(7, '0');
    return text + ',' + (degrees < 0 ? negative : positive);
}

// The one spelling of a tile's key, such as "15/19806/10244". Failures, counts and the ETag all
// rest on it, so they must keep using this function.
QString tileKey(int z, int x, int y) { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }

// "/tiles/Z/X/Y.png" with a tile that exists at its level; else none.
std::optional<std::array<int, 3>> tileOf(const QString &path)
{
    static const QString prefix = QStringLiteral("/tiles/");
    if (!path.startsWith(prefix) || !path.endsWith(QLatin1String(".png")))
        return std::nullopt;
    // Cuts the prefix and the four characters of ".png": "/tiles/15/19806/10244.png" leaves
    // "15/19806/10244", which must split into exactly three parts.
    const QStringList parts = path.mid(prefix.size()).chopped(4).split(QLatin1Char('/'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<int, 3> zxy{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        zxy[i] = parts[i].toInt(&ok);
        if (!ok || zxy[i] < 0)
            return std::nullopt;
    }
    // Level z has 2^z tiles along each axis, so level 15 takes 0 to 32767. The level is tested
    // first, which keeps the shifts below within the range of int.
    if (zxy[0] > 19 || zxy[1] >= (1 << zxy[0]) || zxy[2] >= (1 << zxy[0]))
        return std::nullopt;
    return zxy;
}

// A small deterministic mixer, so that each tile draws its own streets.
quint32 mix(quint32 v)
{
    // Each step can be undone (a shift folded in by xor, a product with an odd number modulo
    // 2^32), so different inputs give different outputs. Unsigned overflow wraps by definition.
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

} // namespace

GeoServices::GeoServices(TestServer &server, QObject *parent) : QObject(parent), _server(server)
{
    server.route("GET", QStringLiteral("/reverse"),
                 [this](const HttpRequest &request, HttpResponder responder) { onReverse(request, responder); });
    server.route("GET", QStringLiteral("/tiles/*"),
                 [this](const HttpRequest &request, HttpResponder responder) { onTile(request, responder); });
    server.route("GET", QStringLiteral("/webmap/*"),
                 [this](const HttpRequest &request, HttpResponder responder) { onWebMap(request, responder); });
    // Only the interval is set here; the timer starts with the first client in nmeaSource().
    _period.setInterval(1000);
    connect(&_period, &QTimer::timeout, this, &GeoServices::writeFixes);
}

GeoServices::~GeoServices()
{
    // The guarded pointer is null when the server was destroyed first; the plain reference
    // `_server` would dangle then.
    if (!_serverAlive)
        return;
    // The replacing handlers capture nothing, unlike those of the constructor, which hold `this`.
    for (const QString &path : {QStringLiteral("/tiles/*"), QStringLiteral("/webmap/*"), QStringLiteral("/reverse")})
        _serverAlive->route("GET", path, [](const HttpRequest &, HttpResponder responder) { responder.send(404); });
}

// The braces stay in the text as they are: the client puts in the numbers.
QString GeoServices::tileTemplate() const { return _server.httpUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"); }

QString GeoServices::webMapBase() const { return _server.httpUrl() + QStringLiteral("/webmap/"); }

void GeoServices::failTile(int z, int x, int y, int times, int status)
{
    // Inserting replaces an earlier entry of the same tile, so a second call sets the remaining
    // count anew and does not add to it.
    _tileFailures.insert(tileKey(z, x, y), TileFailure{times, status});
}

// Gives 0 for a tile nobody asked for. Failed answers count too, but only requests made while the
// server records.
int GeoServices::tileRequestCount(int z, int x, int y) const { return _tileCounts.value(tileKey(z, x, y)); }

// The picture depends on nothing but the three numbers, which is what lets onTile send a fixed
// ETag and modification time.
QByteArray GeoServices::tilePng(int z, int x, int y)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xF2, 0xEF, 0xE9));
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setPen(QPen(QColor(0xD8, 0xD2, 0xC8), 1));
        for (int at = 32; at < 256; at += 32) {
            painter.drawLine(at, 0, at, 255);
            painter.drawLine(0, at, 255, at);
        }
        // Streets: a few of each direction, placed by the tile's numbers.
        painter.setRenderHint(QPainter::Antialiasing);
        // The shift makes x and y count differently. Without it the two mixes would cancel out
        // wherever x equals y, and all such tiles of a level would look alike.
        const quint32 seed = mix(quint32(z) * 0x9E3779B9U ^ mix(quint32(x)) ^ (mix(quint32(y)) << 1));
        for (int i = 0; i < 4; ++i) {
            const quint32 r = mix(seed + quint32(i));
            // Streets start between 16 and 239, clear of the tile's edges. Their far end drifts by
            // -20 to 20 pixels, taken from other bits of `r`.
            const int at = int(r % 224) + 16;
            painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), (r >> 8) % 2 ? 6 : 3));
            if (i % 2)
                painter.drawLine(0, at, 255, at + int((r >> 12) % 41) - 20);
            else
                painter.drawLine(at, 0, at + int((r >> 12) % 41) - 20, 255);
        }
        // A park on some tiles.
        if (seed % 3 == 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xC8, 0xE6, 0xC0));
            // The corner lies between 20 and 179, so the park ends at 239 across and 223 down at
            // most and is not cut by the edge.
            painter.drawRoundedRect(QRectF(int(seed >> 8) % 160 + 20, int(seed >> 16) % 160 + 20, 60, 44), 8, 8);
        }
        painter.setPen(QPen(QColor(0xC0, 0xB8, 0xAC), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, 255, 255);
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes into `png` and has to be open before saving; the format is named because
    // there is no file name to tell it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void GeoServices::onTile(const HttpRequest &request, HttpResponder responder)
{
    // The whole answer is decided on arrival, before any delay, so scripted failures are used up
    // in the order of the requests.
    const auto zxy = tileOf(request.path);
    const QString key = zxy ? tileKey((*zxy)[0], (*zxy)[1], (*zxy)[2]) : QString();
    if (_server.recording()) {
        // A path that names no valid tile is kept in the list as well, but has no key to be
        // counted under.
        _tileRequests.append(request);
        if (zxy)
            ++_tileCounts[key];
    }
    int status = 200;
    QByteArray body;
    HttpResponder::Headers headers;
    if (!zxy) {
        status = 404;
    } else if (auto failure = _tileFailures.find(key); failure != _tileFailures.end() && failure->times > 0) {
        // The status is read before the entry may be erased, as erasing ends the iterator. With
        // times = 1 and status 503 the first request gets 503 and the next one the picture.
        status = failure->status;
        if (--failure->times == 0)
            _tileFailures.erase(failure);
    } else {
        body = tilePng((*zxy)[0], (*zxy)[1], (*zxy)[2]);
        // What a tile server sends: a week of freshness, a validator and a fixed modification time.
        headers = {{"Content-Type", "image/png"},
                   {"Cache-Control", "public, max-age=604800"},
                   {"Last-Modified", "Mon, 01 Jun 2026 00:00:00 GMT"},
                   {"ETag", '"' + key.toLatin1().replace('/', '-') + '"'}};
    }
    if (_tileDelay.count() > 0) {
        // With `this` as context the timer does not fire once this object is gone; the connection
        // may have closed during the wait, hence the check inside.
        QTimer::singleShot(_tileDelay, this, [responder, status, body, headers]() mutable {
            if (responder.alive())
                responder.send(status, body, headers);
        });
        return;
    }
    responder.send(status, body, headers);
}

void GeoServices::onWebMap(const HttpRequest &request, HttpResponder responder)
{
    if (_server.recording())
        _webMapRequests.append(request);
    responder.send(200,
                   QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Map</title></head>"
                                     "<body><p>The point is in the page's query and fragment.</p></body></html>"),
                   {{"Content-Type", "text/html; charset=utf-8"}});
}

void GeoServices::onReverse(const HttpRequest &request, HttpResponder responder)
{
    // Kept whether or not the server records, unlike tile and web map requests.
    _requests.append(request);
    // With no script queued the defaults apply: status 200, the normal body, no delay.
    ReverseScript script;
    if (!_scripts.empty()) {
        script = std::move(_scripts.front());
        _scripts.pop_front();
    }
    // A script without a body still sends the normal one, so withStatus(404) answers 404 with the
    // address in it. The address is the one set when the request arrives, not when a delayed
    // answer leaves.
    const QByteArray body = script.body.value_or(
        QJsonDocument(QJsonObject{{QStringLiteral("display_name"), _address}}).toJson(QJsonDocument::Compact));
    const HttpResponder::Headers headers{{"Content-Type", "application/json; charset=utf-8"}};
    if (script.delay.count() > 0) {
        QTimer::singleShot(script.delay, this, [responder, script, body, headers]() mutable {
            if (responder.alive())
                responder.send(script.status, body, headers);
        });
        return;
    }
    responder.send(script.status, body, headers);
}

QString GeoServices::nmeaSource()
{
    if (!_nmea.isListening()) {
        // Port 0 lets the system choose a free port; later calls skip this block and return the
        // same address.
        _nmea.listen(QHostAddress::LocalHost, 0);
        connect(&_nmea, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = _nmea.nextPendingConnection()) {
                // The socket deletes itself after disconnecting, which turns its entry in
                // `_clients` to null; writeFixes() clears such entries.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                _clients.append(socket);
                if (!_silent)
                    socket->write(fixSentences());
            }
            if (!_period.isActive())
                _period.start();
        });
    }
    return QStringLiteral("socket://127.0.0.1:%1").arg(_nmea.serverPort());
}

// On a running timer this restarts the wait with the new interval.
void GeoServices::setNmeaPeriod(milliseconds period) { _period.setInterval(period); }

QByteArray GeoServices::nmeaSentence(const QByteArray &body)
{
    // The checksum is the xor of the characters between "$" and "*". For the body "AB" it is 0x41
    // ^ 0x42 = 3, giving "$AB*03".
    char sum = 0;
    for (const char c : body)
        sum ^= c;
    // The cast to uchar keeps a sum with its top bit set from becoming a negative number where
    // char is signed.
    return '$' + body + '*' + QByteArray::number(static_cast<uchar>(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

QByteArray GeoServices::fixSentences() const
{
    // Time and date come from one reading of the clock, so they agree even around midnight.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Cuts milliseconds to hundredths: "120530.123" becomes "120530.12".
    const QByteArray time = now.toString(QStringLiteral("HHmmss.zzz")).left(9).toLatin1();
    const QByteArray date = now.toString(QStringLiteral("ddMMyy")).toLatin1();
    const QByteArray lat = nmeaAngle(_latitude, 2, 'N', 'S');
    const QByteArray lon = nmeaAngle(_longitude, 3, 'E', 'W');
    // No accuracy of its own: GGA's dilution gives one only with a range error set by the reader.
    return nmeaSentence("GPRMC," + time + ",A," + lat + ',' + lon + ",0.0,0.0," + date + ",,,A")
        + nmeaSentence("GPGGA," + time + ',' + lat + ',' + lon + ",1,08,0.9,150.0,M,14.0,M,,");
}

void GeoServices::writeFixes()
{
    // Must come before the loop, which writes through each pointer unchecked. It also runs when
    // silenced, so nmeaClients() drops closed clients at the next tick either way.
    _clients.removeAll(nullptr);
    if (_silent)
        return;
    const QByteArray sentences = fixSentences();
    for (const QPointer<QTcpSocket> &socket : std::as_const(_clients))
        socket->write(sentences);
}

} // namespace tavo::testserver
