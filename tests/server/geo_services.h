#pragma once

// The outside location services as the test server plays them, so that no test and no demo run
// reaches a host other than loopback:
//   - the reverse geocoder: GET "/reverse" answers {"display_name": address()}, or per request a
//     scripted status, body and delay; every request is kept with its query and headers;
//   - an NMEA 0183 stream on a TCP listener of its own (Qt's NMEA position plugin reads it through
//     "socket://127.0.0.1:PORT"): RMC and GGA sentences of the current UTC time at a fixed point,
//     one pair on connecting and then every `nmeaPeriod`, or nothing at all when silenced.
//
//   GeoServices geo(server);
//   geo.scriptReverse(ReverseScript::withStatus(404));
//   geo.scriptReverse(ReverseScript::late(7000ms));
//   qputenv("TAVO_GEOCODER", server.httpUrl().toUtf8());
//   qputenv("TAVO_NMEA_SOURCE", geo.nmeaSource().toUtf8());

#include "test_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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
    void onReverse(const HttpRequest &request, HttpResponder responder);
    void writeFixes();
    QByteArray fixSentences() const;

    TestServer &_server;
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
