// The test server's map tiles and map website as a client meets them: a generated 256 px PNG per
// tile with cache headers, tiles that exist only inside their level, scripted failures that run
// out, and every request kept with its headers.

#include "geo_services.h"
#include "support/test_main.h"
#include "test_server.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace tavo::testserver;
using namespace std::chrono_literals;

// Starts a new test server with its tile and web map services before every test function and data
// row, and meets it over real HTTP. The tests build an address with tileUrl, send it through get,
// which blocks until the reply is finished, and then compare two sides: what the client received
// and what GeoServices logged. As server and log are new each time, the exact request counts hold
// in any order of tests.
class TestGeoTiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tile();
    void paths_data();
    void paths();
    void failures();
    void delay();
    void webMap();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        // Owned by _net, so it is valid until cleanup. It is null after a timeout, which is why
        // the tests compare status before they read a header.
        QNetworkReply *reply = nullptr;
    };
    Answer get(const QString &url, const QByteArray &userAgent = "TavoMap (dev.kelto.tavo_client)");
    QString tileUrl(int z, int x, int y) const;

    // _geo is built on a reference to _server, so the server must be made first and go last.
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<GeoServices> _geo;
    std::unique_ptr<QNetworkAccessManager> _net;
};

void TestGeoTiles::init()
{
    _server = std::make_unique<TestServer>();
    QVERIFY(_server->listen());
    _geo = std::make_unique<GeoServices>(*_server);
    _net = std::make_unique<QNetworkAccessManager>();
}

void TestGeoTiles::cleanup()
{
    // The replies go with their manager first, then the services, and last the server they refer
    // to.
    _net.reset();
    _geo.reset();
    _server.reset();
}

TestGeoTiles::Answer TestGeoTiles::get(const QString &url, const QByteArray &userAgent)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", userAgent);
    QNetworkReply *reply = _net->get(request);
    reply->setParent(_net.get());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The wait runs the event loop that delivers the reply. After 5 seconds without an end the
    // answer has status 0, which matches no expected status.
    if (!finished.wait(5000))
        return {};
    // readAll empties the reply, so the body is found only in Answer::body from here on, while the
    // headers can still be read from the reply.
    return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply};
}

QString TestGeoTiles::tileUrl(int z, int x, int y) const
{
    QString url = _geo->tileTemplate();
    url.replace(QLatin1String("{z}"), QString::number(z));
    url.replace(QLatin1String("{x}"), QString::number(x));
    url.replace(QLatin1String("{y}"), QString::number(y));
    return url;
}

void TestGeoTiles::tile()
{
    QCOMPARE(_geo->tileTemplate(), _server->httpUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
    const Answer answer = get(tileUrl(15, 19806, 10244));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.reply->rawHeader("Content-Type"), QByteArray("image/png"));
    QVERIFY(answer.reply->rawHeader("Cache-Control").contains("max-age="));
    QVERIFY(!answer.reply->rawHeader("Last-Modified").isEmpty());
    QVERIFY(!answer.reply->rawHeader("ETag").isEmpty());
    QImage image;
    QVERIFY(image.loadFromData(answer.body, "PNG"));
    QCOMPARE(image.size(), QSize(256, 256));
    // The same tile every time; its neighbours differ, so a moving map shows its motion.
    QCOMPARE(answer.body, GeoServices::tilePng(15, 19806, 10244));
    QVERIFY(GeoServices::tilePng(15, 19807, 10244) != answer.body);

    // The direct calls of tilePng make no request, so only the one get is in the log.
    QCOMPARE(_geo->tileRequests().size(), 1);
    QCOMPARE(_geo->tileRequests().first().path, QStringLiteral("/tiles/15/19806/10244.png"));
    QCOMPARE(_geo->tileRequests().first().header("User-Agent"), QByteArray("TavoMap (dev.kelto.tavo_client)"));
    QCOMPARE(_geo->tileRequestCount(15, 19806, 10244), 1);
    QCOMPARE(_geo->tileRequestCount(15, 19807, 10244), 0);
}

void TestGeoTiles::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("top") << "/tiles/0/0/0.png" << 200;
    // Level z has 2^z columns and rows, counted from 0: level 19 has 524288, so 524287 is the
    // last. Level 2 has 4, so index 4 below is the first one outside.
    QTest::newRow("deepest") << "/tiles/19/524287/524287.png" << 200;
    QTest::newRow("beyond level 19") << "/tiles/20/0/0.png" << 404;
    QTest::newRow("column outside its level") << "/tiles/2/4/0.png" << 404;
    QTest::newRow("row outside its level") << "/tiles/2/0/4.png" << 404;
    QTest::newRow("negative") << "/tiles/2/-1/0.png" << 404;
    QTest::newRow("not a number") << "/tiles/2/a/0.png" << 404;
    QTest::newRow("not png") << "/tiles/2/0/0.jpg" << 404;
    QTest::newRow("too few parts") << "/tiles/2/0.png" << 404;
}

void TestGeoTiles::paths()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QCOMPARE(get(_server->httpUrl() + path).status, status);
    // A refused path is logged as well, so the count is 1 for the 404 rows too.
    QCOMPARE(_geo->tileRequests().size(), 1);
}

void TestGeoTiles::failures()
{
    // The last two arguments are how many requests fail and with which status: 3/1/2 answers 503,
    // 503, 200 and 3/2/2 answers 429, 200.
    _geo->failTile(3, 1, 2, 2, 503);
    _geo->failTile(3, 2, 2, 1, 429);
    QCOMPARE(get(tileUrl(3, 1, 2)).status, 503);
    QCOMPARE(get(tileUrl(3, 2, 2)).status, 429);
    // Another tile is not touched by the failures.
    QCOMPARE(get(tileUrl(3, 3, 2)).status, 200);
    const Answer second = get(tileUrl(3, 1, 2));
    QCOMPARE(second.status, 503);
    QVERIFY(second.reply->rawHeader("Cache-Control").isEmpty());
    // Used up: the tiles come again.
    QCOMPARE(get(tileUrl(3, 1, 2)).status, 200);
    QCOMPARE(get(tileUrl(3, 2, 2)).status, 200);
    // Failed requests count too: two failures and one success make 3.
    QCOMPARE(_geo->tileRequestCount(3, 1, 2), 3);
    QCOMPARE(_geo->tileRequestCount(3, 2, 2), 2);
}

void TestGeoTiles::delay()
{
    _geo->setTileDelay(300ms);
    QNetworkReply *reply = _net->get(QNetworkRequest(QUrl(tileUrl(1, 0, 0))));
    // The request is logged on arrival and the answer comes later, so here the reply must still be
    // open.
    QTRY_COMPARE(_geo->tileRequests().size(), 1);
    QVERIFY(!reply->isFinished());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
}

void TestGeoTiles::webMap()
{
    QCOMPARE(_geo->webMapBase(), _server->httpUrl() + QStringLiteral("/webmap/"));
    // The part after # is a fragment, which HTTP does not send; the server sees only mlat and
    // mlon.
    const Answer answer = get(_geo->webMapBase() + QStringLiteral("?mlat=55.75583&mlon=37.6173#map=15/55.75583/37.6173"));
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.reply->rawHeader("Content-Type").startsWith("text/html"));
    QCOMPARE(_geo->webMapRequests().size(), 1);
    QCOMPARE(_geo->webMapRequests().first().query.queryItemValue(QStringLiteral("mlat")), QStringLiteral("55.75583"));
    QCOMPARE(_geo->webMapRequests().first().query.queryItemValue(QStringLiteral("mlon")), QStringLiteral("37.6173"));
}

TAVO_TEST_GUILESS_MAIN(TestGeoTiles)
#include "tst_geo_tiles.moc"
