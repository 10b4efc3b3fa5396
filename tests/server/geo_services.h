#pragma once

// The outside location services as the test server plays them, so that no test and no demo run
// reaches a host other than loopback:
//   - map tiles: GET "/tiles/{z}/{x}/{y}.png" answers a generated 256 px PNG (a pale ground, a grid
//     and a few streets that differ per tile, so that a moving map shows its motion) with cache
//     headers; a tile can be set to fail a number of times, and every request is kept;
//   - the map website: GET "/webmap/" answers a small page; every request is kept;
//   - the reverse geocoder: GET "/reverse" answers {"display_name": address()}, or per request a
//     scripted status, body and delay; every request is kept with its query and headers;
//   - an NMEA 0183 stream on a TCP listener of its own (Qt's NMEA position plugin reads it through
//     "socket://127.0.0.1:PORT"): RMC and GGA sentences of the current UTC time at a fixed point,
//     one pair on connecting and then every `nmeaPeriod`, or nothing at all when silenced.
//
//   GeoServices geo(server);
//   geo.scriptReverse(ReverseScript::withStatus(404));
//   geo.scriptReverse(ReverseScript::late(7000ms));
//   geo.failTile(15, 19806, 10244, 1, 503);
//   qputenv("TAVO_MAP_TILES", geo.tileTemplate().toUtf8());
//   qputenv("TAVO_WEB_MAP", geo.webMapBase().toUtf8());
//   qputenv("TAVO_GEOCODER", server.httpUrl().toUtf8());
//   qputenv("TAVO_NMEA_SOURCE", geo.nmeaSource().toUtf8());

#include "test_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QHash>

#include <deque>
#include <optional>

namespace tavo::testserver {

struct ReverseScript {
    int status = 200;
    std::optional<QByteArray> body; // none: the normal answer
    milliseconds delay{0};

    static ReverseScript withStatus(int s) { return ReverseScript{s, std::nullopt, {}}; }
    static ReverseScript withBody(QByteArray b) { return ReverseScript{200, std::move(b), {}}; }
    static ReverseScript late(milliseconds d) { return ReverseScript{200, std::nullopt, d}; }
};

class GeoServices : public QObject {
    Q_OBJECT

public:
    explicit GeoServices(TestServer &server, QObject *parent = nullptr);
    // Its routes answer 404 from now on (a request may still come while the server lives on).
    ~GeoServices() override;

    // ---- Map tiles ----
    // "http://127.0.0.1:PORT/tiles/{z}/{x}/{y}.png"
    QString tileTemplate() const;
    // The next `times` requests of the tile are answered with `status` (an empty body).
    void failTile(int z, int x, int y, int times = 1, int status = 503);
    // Every tile answer waits this long (tiles in flight stay in flight meanwhile).
    void setTileDelay(milliseconds delay) { _tileDelay = delay; }
    // Every tile request as it came, while the server records (TestServer::setRecording).
    const QList<HttpRequest> &tileRequests() const { return _tileRequests; }
    // How many requests asked for the tile.
    int tileRequestCount(int z, int x, int y) const;
    // The PNG of a tile, as the server answers it.
    static QByteArray tilePng(int z, int x, int y);

    // ---- Map website ----
    // "http://127.0.0.1:PORT/webmap/"
    QString webMapBase() const;
    const QList<HttpRequest> &webMapRequests() const { return _webMapRequests; }

    // ---- Reverse geocoder ----
    // The next request gets this instead of the normal answer (queued, in order).
    void scriptReverse(ReverseScript script) { _scripts.push_back(std::move(script)); }
    void setAddress(QString address) { _address = std::move(address); }
    QString address() const { return _address; }
    const QList<HttpRequest> &reverseRequests() const { return _requests; }

    // ---- NMEA stream ----
    // "socket://127.0.0.1:PORT"; the listener starts on the first call.
    QString nmeaSource();
    void setNmeaPoint(double latitude, double longitude)
    {
        _latitude = latitude;
        _longitude = longitude;
    }
    void setNmeaSilent(bool silent) { _silent = silent; }
    void setNmeaPeriod(milliseconds period);
    int nmeaClients() const { return _clients.size(); }

    // One sentence with its checksum and line end: "$" body "*HH\r\n".
    static QByteArray nmeaSentence(const QByteArray &body);

private:
    void onTile(const HttpRequest &request, HttpResponder responder);
    void onWebMap(const HttpRequest &request, HttpResponder responder);
    void onReverse(const HttpRequest &request, HttpResponder responder);
    void writeFixes();
    QByteArray fixSentences() const;

    TestServer &_server;
    QPointer<TestServer> _serverAlive{&_server};
    struct TileFailure {
        int times = 0;
        int status = 503;
    };
    QHash<QString, TileFailure> _tileFailures; // "z/x/y"
    QHash<QString, int> _tileCounts;
    QList<HttpRequest> _tileRequests;
    QList<HttpRequest> _webMapRequests;
    milliseconds _tileDelay{0};
    std::deque<ReverseScript> _scripts;
    QList<HttpRequest> _requests;
    QString _address = QStringLiteral("12, Тверская улица, Тверской район, Москва, Россия");

    QTcpServer _nmea;
    QList<QPointer<QTcpSocket>> _clients;
    QTimer _period;
    double _latitude = 55.75583;
    double _longitude = 37.6173;
    bool _silent = false;
};

} // namespace tavo::testserver
