// The outside map services' addresses and overrides, and the reverse geocoder's resolver against
// the test server's "/reverse": the exact request, failures that leave the cache alone, the time
// limit, the cache's order of eviction, and shortLabel.

#include "session/geo_address_resolver.h"
#include "session/map_services.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include "geo_services.h"
#include "test_server.h"

#include <QtTest>

using namespace tavo;
using namespace tavo::testserver;
using namespace std::chrono_literals;

// QtTest runs init() and cleanup() around each test function and each data row, so every row
// starts with its own server, an empty request list and an empty cache.
class TestGeoAddressResolver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void defaults();
    void overrides_data();
    void overrides();
    void cacheKey_data();
    void cacheKey();
    void exactRequest();
    void failures_data();
    void failures();
    void timeLimit();
    void eviction();
    void shortLabel_data();
    void shortLabel();

private:
    std::unique_ptr<TestServer> _server;
    // Built on the server above, so it must be destroyed first; being declared second gives that
    // order too.
    std::unique_ptr<GeoServices> _geo;
};

void TestGeoAddressResolver::init()
{
    _server = std::make_unique<TestServer>();
    QVERIFY(_server->listen());
    _geo = std::make_unique<GeoServices>(*_server);
    // Needs the listening server for its address. Without the override the resolver would ask the
    // public geocoder.
    qputenv("TAVO_GEOCODER", _server->httpUrl().toUtf8());
    // The cache is shared by all resolvers in the process, so entries of an earlier test would
    // otherwise answer here without a request.
    GeoAddressResolver::clearCache();
}

void TestGeoAddressResolver::cleanup()
{
    // The environment belongs to the whole process; a variable left set would change the addresses
    // the next test sees.
    qunsetenv("TAVO_GEOCODER");
    qunsetenv("TAVO_MAP_TILES");
    qunsetenv("TAVO_WEB_MAP");
    _geo.reset();
    _server.reset();
}

void TestGeoAddressResolver::defaults()
{
    // init() has pointed the geocoder at the test server; the default shows only once that is
    // removed.
    qunsetenv("TAVO_GEOCODER");
    QCOMPARE(mapServices::tileTemplate(), QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
    QCOMPARE(mapServices::tileUrl(15, 19808, 10246).toString(),
             QStringLiteral("https://tile.openstreetmap.org/15/19808/10246.png"));
    // The geocoder gets coordinates rounded to four decimals, 55.75583 becoming 55.7558, the same
    // precision as the cache key.
    QCOMPARE(mapServices::reverseUrl(55.75583, -37.61730).toString(),
             QStringLiteral("https://nominatim.openstreetmap.org/reverse?lat=55.7558&lon=-37.6173&format=jsonv2&zoom=18"
                            "&accept-language=ru"));
    // The web page keeps all the digits given, unlike the geocoder's address, and a whole number
    // keeps its ".0".
    QCOMPARE(mapServices::webMapPage(55.75583, 37.0, 15).toString(),
             QStringLiteral("https://www.openstreetmap.org/?mlat=55.75583&mlon=37.0#map=15/55.75583/37.0"));
    QCOMPARE(mapServices::tileUserAgent(), QByteArray("TavoMap (dev.kelto.tavo_client)"));
    QCOMPARE(mapServices::geocoderUserAgent(), QByteArray("Tavo/1.0 (dev.kelto.tavo_client)"));
}

void TestGeoAddressResolver::overrides_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result"); // what the override gives; empty: the default stays
    QTest::newRow("tiles, http to loopback") << QByteArray("TAVO_MAP_TILES") << QStringLiteral("http://127.0.0.1:8080/t/{z}/{x}/{y}.png")
                                             << QStringLiteral("http://127.0.0.1:8080/t/1/2/3.png");
    QTest::newRow("tiles, https") << QByteArray("TAVO_MAP_TILES") << QStringLiteral("https://tiles.example.org/{z}/{x}/{y}.png")
                                  << QStringLiteral("https://tiles.example.org/1/2/3.png");
    // The same host as in the https row, so the scheme alone makes the difference: plain http is
    // taken only for loopback.
    QTest::newRow("tiles, http elsewhere") << QByteArray("TAVO_MAP_TILES")
                                           << QStringLiteral("http://tiles.example.org/{z}/{x}/{y}.png") << QString();
    QTest::newRow("tiles, file") << QByteArray("TAVO_MAP_TILES") << QStringLiteral("file:///tmp/{z}/{x}/{y}.png") << QString();
    // The override is a base address: "/reverse" is appended to its path, giving "/geo/reverse".
    QTest::newRow("geocoder, localhost") << QByteArray("TAVO_GEOCODER") << QStringLiteral("http://localhost:9000/geo")
                                         << QStringLiteral("http://localhost:9000/geo/reverse");
    // An address in a private network does not count as loopback.
    QTest::newRow("geocoder, http elsewhere") << QByteArray("TAVO_GEOCODER") << QStringLiteral("http://10.0.0.1") << QString();
    QTest::newRow("web map, loopback") << QByteArray("TAVO_WEB_MAP") << QStringLiteral("http://127.0.0.1:7000/")
                                       << QStringLiteral("http://127.0.0.1:7000/");
    // The host is loopback here, so the refusal comes from the scheme.
    QTest::newRow("web map, ftp") << QByteArray("TAVO_WEB_MAP") << QStringLiteral("ftp://127.0.0.1/") << QString();
}

void TestGeoAddressResolver::overrides()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(QString, result);
    // Set by init(); left in place, it would be read as the geocoder's default below.
    qunsetenv("TAVO_GEOCODER");
    const auto read = [&]() -> QString {
        if (variable == "TAVO_MAP_TILES")
            return mapServices::tileUrl(1, 2, 3).toString();
        // Without the query only the base address and path are compared, so the coordinates passed
        // do not matter.
        if (variable == "TAVO_GEOCODER")
            return mapServices::reverseUrl(0, 0).toString(QUrl::RemoveQuery);
        return mapServices::webMapBase().toString();
    };
    // Must be read before the variable is set: rows with an empty result compare against it. The
    // second read also shows that an override takes effect without a restart.
    const QString standard = read();
    qputenv(variable.constData(), value.toUtf8());
    QCOMPARE(read(), result.isEmpty() ? standard : result);
}

void TestGeoAddressResolver::cacheKey_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("key");
    QTest::newRow("rounded") << 55.75583 << 37.61730 << QStringLiteral("55.7558:37.6173");
    // Shows rounding and not cutting: -33.86786 gives -33.8679, where cutting would give -33.8678.
    QTest::newRow("negative") << -33.86786 << -151.20732 << QStringLiteral("-33.8679:-151.2073");
    // Trailing zeros are kept, so every key has four decimals in both halves.
    QTest::newRow("whole") << 10.0 << 0.0 << QStringLiteral("10.0000:0.0000");
}

void TestGeoAddressResolver::cacheKey()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, key);
    QCOMPARE(GeoAddressResolver::_cacheKey(latitude, longitude), key);
}

void TestGeoAddressResolver::exactRequest()
{
    GeoAddressResolver resolver;
    const std::optional<QString> address = waitTask(resolver.resolve(55.75583, 37.61730));
    QCOMPARE(address, std::optional<QString>(_geo->address()));
    QCOMPARE(_geo->reverseRequests().size(), 1);
    const HttpRequest &request = _geo->reverseRequests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QStringLiteral("/reverse"));
    QCOMPARE(request.query.query(QUrl::FullyEncoded),
             QStringLiteral("lat=55.7558&lon=37.6173&format=jsonv2&zoom=18&accept-language=ru"));
    // Sent explicitly by the resolver and compared whole, as a public geocoder expects its callers
    // to identify themselves.
    QCOMPARE(request.header("user-agent"), QByteArray("Tavo/1.0 (dev.kelto.tavo_client)"));
    // Neither cookies nor credentials of the session may travel to an outside service.
    QVERIFY(request.header("cookie").isEmpty());
    QVERIFY(request.header("authorization").isEmpty());
    QCOMPARE(GeoAddressResolver::cachedKeys(), QStringList{QStringLiteral("55.7558:37.6173")});

    // Another point of the same cell: from the cache, no request; another resolver shares it.
    GeoAddressResolver other;
    // 55.75579 rounds to 55.7558 and 37.61728 to 37.6173, the key already stored above.
    QCOMPARE(waitTask(other.resolve(55.75579, 37.61728)), address);
    QCOMPARE(_geo->reverseRequests().size(), 1);
}

void TestGeoAddressResolver::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The body alone would be a usable answer, so this row fails only if the status is checked.
    QTest::newRow("404") << 404 << QByteArray(R"({"display_name":"x"})");
    QTest::newRow("500") << 500 << QByteArray();
    // The object inside is valid; the outer list is what makes the answer unusable.
    QTest::newRow("a list") << 200 << QByteArray(R"([{"display_name":"x"}])");
    QTest::newRow("no display_name") << 200 << QByteArray(R"({"name":"x"})");
    QTest::newRow("empty display_name") << 200 << QByteArray(R"({"display_name":""})");
    // A number must not be converted to the text "5".
    QTest::newRow("a number") << 200 << QByteArray(R"({"display_name":5})");
    QTest::newRow("malformed") << 200 << QByteArray(R"({"display_name":)");
}

void TestGeoAddressResolver::failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    GeoAddressResolver resolver;
    waitTask(resolver.resolve(1, 1)); // one entry that must stay as it is
    // The script covers a single request: the second call for the same point below gets the usual
    // address again.
    _geo->scriptReverse(ReverseScript{status, body, {}});
    QCOMPARE(waitTask(resolver.resolve(2, 2)), std::nullopt);
    // Only the entry made beforehand is there: the failure neither added a key nor removed one.
    QCOMPARE(GeoAddressResolver::cachedKeys(), QStringList{QStringLiteral("1.0000:1.0000")});
    // Nothing kept for the failure: the next call asks again.
    QCOMPARE(waitTask(resolver.resolve(2, 2)), std::optional<QString>(_geo->address()));
    // One request for point 1, the failed one for point 2 and its repetition. A remembered failure
    // would leave the count at 2.
    QCOMPARE(_geo->reverseRequests().size(), 3);
}

void TestGeoAddressResolver::timeLimit()
{
    _geo->scriptReverse(ReverseScript::late(3000ms));
    // The limit of 200 ms is far below the 3000 ms the answer is delayed, so the elapsed time
    // tells whether the limit or the late answer ended the wait.
    GeoAddressResolver resolver(nullptr, 200ms);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(waitTask(resolver.resolve(3, 3)), std::nullopt);
    QVERIFY(waited.elapsed() < 3000);
    QVERIFY(GeoAddressResolver::cachedKeys().isEmpty());
}

void TestGeoAddressResolver::eviction()
{
    GeoAddressResolver resolver;
    QStringList keys;
    for (int i = 0; i < GeoAddressResolver::capacity; ++i) {
        // A step of 0.001 degrees is ten times the width of a key's last digit, so each point gets
        // a key of its own: i = 1 gives "0.0010:0.0000". The check is that an address came back.
        QVERIFY(waitTask(resolver.resolve(i * 0.001, 0)));
        keys.append(GeoAddressResolver::_cacheKey(i * 0.001, 0));
    }
    QCOMPARE(GeoAddressResolver::cachedKeys(), keys);
    // A lookup does not move the first key.
    QVERIFY(waitTask(resolver.resolve(0, 0)));
    // Still one request per key, so the repeated lookup of the first point was answered from the
    // cache.
    QCOMPARE(_geo->reverseRequests().size(), GeoAddressResolver::capacity);
    // The 129th key evicts the first inserted.
    QVERIFY(waitTask(resolver.resolve(50, 50)));
    // The first key goes although it was looked up last: eviction follows the order of insertion,
    // not of use.
    keys.removeFirst();
    keys.append(QStringLiteral("50.0000:50.0000"));
    QCOMPARE(GeoAddressResolver::cachedKeys(), keys);
    QCOMPARE(GeoAddressResolver::cached(QStringLiteral("0.0000:0.0000")), std::nullopt);
    // Two overlapping calls for one new key both ask and both store: the check runs before each
    // store, so the second evicts the next first key while the new key keeps its place.
    QCoro::Task<std::optional<QString>> first = resolver.resolve(60, 60);
    // A QCoro task starts running when called, and no event loop runs between these two calls, so
    // the second misses the cache just as the first did.
    QCoro::Task<std::optional<QString>> second = resolver.resolve(60, 60);
    QVERIFY(waitTask(std::move(first)));
    QVERIFY(waitTask(std::move(second)));
    // The three beyond the capacity are one request for point 50 and two for point 60.
    QCOMPARE(_geo->reverseRequests().size(), GeoAddressResolver::capacity + 3);
    // With 128 entries, the first store evicts "0.0010:0.0000" and adds the new key. The second
    // finds the cache full again, evicts "0.0020:0.0000" and only rewrites that key, which leaves
    // 127 entries.
    keys.removeFirst();
    keys.removeFirst();
    keys.append(QStringLiteral("60.0000:60.0000"));
    QCOMPARE(GeoAddressResolver::cachedKeys(), keys);
}

// The rows fix the steps of shortening: up to three parts leave the address as it is, four parts
// give the first two, five or more give the first three.
void TestGeoAddressResolver::shortLabel_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::newRow("three parts") << QStringLiteral("Тверская улица, Москва, Россия") << QStringLiteral("Тверская улица, Москва, Россия");
    QTest::newRow("four parts") << QStringLiteral("12, Тверская улица, Тверской район, Москва") << QStringLiteral("12, Тверская улица");
    QTest::newRow("eight parts") << QStringLiteral("12, Тверская улица, Тверской район, Москва, ЦФО, 125009, Россия, Земля")
                                 << QStringLiteral("12, Тверская улица, Тверской район");
    // The empty part is not counted. If it were, there would be four parts and the label would be
    // cut to two; as it is, even the blanks stay.
    QTest::newRow("three and an empty part") << QStringLiteral(" a , b,, c ") << QStringLiteral(" a , b,, c ");
    // Once an address is shortened, its parts are trimmed and joined again with a comma and one
    // blank.
    QTest::newRow("four with blanks") << QStringLiteral("  1 ,  street , district , city ") << QStringLiteral("1, street");
    // The smallest count that yields three parts, next to the four that yield two.
    QTest::newRow("five parts") << QStringLiteral("a,b,c,d,e") << QStringLiteral("a, b, c");
    QTest::newRow("empty") << QString() << QString();
}

void TestGeoAddressResolver::shortLabel()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    QCOMPARE(GeoAddressResolver::shortLabel(address), label);
}

// The .moc file included after this line holds the meta-object code of the test class. As the
// class is defined in a .cpp file, the program would not link without it.
TAVO_TEST_GUILESS_MAIN(TestGeoAddressResolver)
#include "tst_geo_address_resolver.moc"
