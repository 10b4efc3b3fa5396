#include "geo_services.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tavo::testserver {

namespace {

// "DDMM.MMMM" or "DDDMM.MMMM" and the hemisphere letter.
QByteArray nmeaAngle(double degrees, int degreeDigits, char positive, char negative)
{
    const double magnitude = std::abs(degrees);
    const int whole = static_cast<int>(magnitude);
    const double minutes = (magnitude - whole) * 60.0;
    QByteArray text = QByteArray::number(whole).rightJustified(degreeDigits, '0');
    text += QByteArray::number(minutes, 'f', 4).rightJustified(7, '0');
    return text + ',' + (degrees < 0 ? negative : positive);
}

} // namespace

GeoServices::GeoServices(TestServer &server, QObject *parent) : QObject(parent), _server(server)
{
    server.route("GET", QStringLiteral("/reverse"),
                 [this](const HttpRequest &request, HttpResponder responder) { onReverse(request, responder); });
    _period.setInterval(1000);
    connect(&_period, &QTimer::timeout, this, &GeoServices::writeFixes);
}

void GeoServices::onReverse(const HttpRequest &request, HttpResponder responder)
{
    _requests.append(request);
    ReverseScript script;
    if (!_scripts.empty()) {
        script = std::move(_scripts.front());
        _scripts.pop_front();
    }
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
        _nmea.listen(QHostAddress::LocalHost, 0);
        connect(&_nmea, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _nmea.nextPendingConnection()) {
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

void GeoServices::setNmeaPeriod(milliseconds period) { _period.setInterval(period); }

QByteArray GeoServices::nmeaSentence(const QByteArray &body)
{
    char sum = 0;
    for (const char c : body)
        sum ^= c;
    return '$' + body + '*' + QByteArray::number(static_cast<uchar>(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

QByteArray GeoServices::fixSentences() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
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
    _clients.removeAll(nullptr);
    if (_silent)
        return;
    const QByteArray sentences = fixSentences();
    for (const QPointer<QTcpSocket> &socket : std::as_const(_clients))
        socket->write(sentences);
}

} // namespace tavo::testserver
