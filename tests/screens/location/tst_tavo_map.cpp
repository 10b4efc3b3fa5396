// The tile map without a window: the Mercator and grid maths by tables (a fractional zoom, the
// wrap around the world, the scaled level-19 tiles, the world's edges), the camera's moves and
// limits, and tile loading against the test server's tiles: the User-Agent, the cap on requests
// in flight, tiles dropped when they leave the view, a failed tile asked again when it comes
// back and never kept on disk, and a disk-cache hit.

#include "screens/location/tavo_map.h"
#include "screens/location/tile_grid.h"
#include "screens/location/tile_loader.h"

#include "geo_services.h"
#include "support/test_main.h"
#include "test_server.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace tavo;
using namespace tavo::testserver;
using namespace std::chrono_literals;

class TestTavoMap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void projection_data();
    void projection();
    void grid_data();
    void grid();
    void zoomKeepsPoint();
    void screenOfNearestCopy();
    void cameraMoves();
    void userAgentAndHeld();
    void inFlightCap();
    void dropsOutOfView();
    void failedTileAskedAgain();
    void diskCacheHit();
    void controllerTiles();
    void hostileNumbers_data();
    void hostileNumbers();
    void hostileController_data();
    void hostileController();

private:
    std::unique_ptr<TileLoader> loader(int maxInFlight = 6);

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<GeoServices> _geo;
    std::unique_ptr<QTemporaryDir> _cacheDir;
};

void TestTavoMap::init()
{
    _server = std::make_unique<TestServer>();
    QVERIFY(_server->listen());
    _geo = std::make_unique<GeoServices>(*_server);
    _cacheDir = std::make_unique<QTemporaryDir>();
    qputenv("TAVO_MAP_TILES", _geo->tileTemplate().toUtf8());
}

void TestTavoMap::cleanup()
{
    qunsetenv("TAVO_MAP_TILES");
    _geo.reset();
    _server.reset();
    _cacheDir.reset();
}

std::unique_ptr<TileLoader> TestTavoMap::loader(int maxInFlight)
{
    return std::make_unique<TileLoader>(_cacheDir->path(), 1 << 20, maxInFlight);
}

void TestTavoMap::projection_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("origin") << 0.0 << 0.0 << 0.5 << 0.5;
    QTest::newRow("antimeridian west") << 0.0 << -180.0 << 0.0 << 0.5;
    QTest::newRow("east wraps to west") << 0.0 << 180.0 << 0.0 << 0.5;
    QTest::newRow("top of the square") << tiles::kMaxLatitude << 90.0 << 0.75 << 0.0;
    QTest::newRow("beyond the top stays on it") << 89.9 << -90.0 << 0.25 << 0.0;
    QTest::newRow("bottom of the square") << -tiles::kMaxLatitude << 0.0 << 0.5 << 1.0;
    // Moscow: tile 15/19808/10243 holds it.
    QTest::newRow("Moscow") << 55.75583 << 37.6173 << 0.6044925 << 0.3126024;
}

void TestTavoMap::projection()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, x);
    QFETCH(double, y);
    const tiles::WorldPoint point = tiles::project(latitude, longitude);
    QVERIFY2(std::abs(point.x - x) < 1e-6, qPrintable(QString::number(point.x, 'f', 8)));
    QVERIFY2(std::abs(point.y - y) < 1e-6, qPrintable(QString::number(point.y, 'f', 8)));
    if (std::abs(latitude) <= tiles::kMaxLatitude) {
        QVERIFY(std::abs(tiles::latitudeOf(point.y) - latitude) < 1e-9);
        QVERIFY(std::abs(tiles::longitudeOf(point.x) - (longitude == 180.0 ? -180.0 : longitude)) < 1e-9);
    }
}

void TestTavoMap::grid_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("tileSize");
    // Each "column/row=x/y" of the slots, row by row.
    QTest::addColumn<QStringList>("slots");
    QTest::newRow("whole level, tile-aligned") << 0.5 << 0.5 << 1.0 << QSize(512, 512) << 1 << 256.0
                                               << QStringList{"0/0=0/0", "1/0=1/0", "0/1=0/1", "1/1=1/1"};
    QTest::newRow("wrap: the world twice across")
        << 0.5 << 0.5 << 0.0 << QSize(600, 256) << 0 << 256.0
        << QStringList{"-1/0=0/0", "0/0=0/0", "1/0=0/0"};
    QTest::newRow("wrap at the antimeridian") << 0.0 << 0.5 << 2.0 << QSize(256, 256) << 2 << 256.0
                                              << QStringList{"-1/1=3/1", "0/1=0/1", "-1/2=3/2", "0/2=0/2"};
    QTest::newRow("fractional zoom scales the lower level")
        << 0.5 << 0.5 << 1.5 << QSize(200, 200) << 1 << 256.0 * std::sqrt(2.0)
        << QStringList{"0/0=0/0", "1/0=1/0", "0/1=0/1", "1/1=1/1"};
    QTest::newRow("above 19: level 19 scaled") << 0.5 << 0.5 << 20.0 << QSize(100, 100) << 19 << 512.0
                                               << QStringList{"262143/262143=262143/262143", "262144/262143=262144/262143",
                                                              "262143/262144=262143/262144", "262144/262144=262144/262144"};
    QTest::newRow("top edge: no rows above the world") << 0.5 << 0.0 << 2.0 << QSize(256, 256) << 2 << 256.0
                                                       << QStringList{"1/0=1/0", "2/0=2/0"};
    QTest::newRow("bottom edge") << 0.5 << 1.0 << 2.0 << QSize(256, 256) << 2 << 256.0
                                 << QStringList{"1/3=1/3", "2/3=2/3"};
    QTest::newRow("empty view") << 0.5 << 0.5 << 3.0 << QSize(0, 0) << 3 << 256.0 << QStringList{};
}

void TestTavoMap::grid()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, zoom);
    QFETCH(QSize, view);
    QFETCH(int, level);
    QFETCH(double, tileSize);
    QFETCH(QStringList, slots);
    const tiles::Grid grid = tiles::visibleGrid(tiles::Camera{{x, y}, zoom}, view.width(), view.height());
    QCOMPARE(grid.level, level);
    QVERIFY(std::abs(grid.tileSize - tileSize) < 1e-9);
    QStringList got;
    for (const tiles::Slot &slot : grid.slots)
        got << QStringLiteral("%1/%2=%3/%4").arg(slot.column).arg(slot.row).arg(slot.x).arg(slot.y);
    QCOMPARE(got, slots);
    // The centre of the view is where the camera's centre is.
    const double side = grid.tileSize * (1 << grid.level);
    QVERIFY(std::abs(grid.originX + x * side - view.width() / 2.0) < 1e-6);
    QVERIFY(std::abs(grid.originY + y * side - view.height() / 2.0) < 1e-6);
}

void TestTavoMap::zoomKeepsPoint()
{
    const tiles::Camera camera{tiles::project(55.75, 37.61), 15.0};
    const tiles::WorldPoint under{0, 0};
    // The world point under (100, 50) of a 400 x 300 view stays under it at any zoom.
    const double px = 100, py = 50;
    const double before = tiles::worldPixels(camera.zoom);
    const tiles::WorldPoint world{camera.centre.x + (px - 200) / before, camera.centre.y + (py - 150) / before};
    for (const double to : {13.0, 15.7, 17.0}) {
        const tiles::Camera zoomed = camera.zoomedAround(to, px, py, 400, 300);
        QCOMPARE(zoomed.zoom, to);
        const tiles::WorldPoint at = zoomed.screenOf(world, 400, 300);
        QVERIFY2(std::abs(at.x - px) < 1e-6 && std::abs(at.y - py) < 1e-6, qPrintable(QString::number(to)));
    }
    Q_UNUSED(under);
    // A drag moves the point with the pointer.
    const tiles::Camera panned = camera.panned(30, -20);
    const tiles::WorldPoint moved = panned.screenOf(camera.centre, 400, 300);
    QVERIFY(std::abs(moved.x - 230) < 1e-6 && std::abs(moved.y - 130) < 1e-6);
}

void TestTavoMap::screenOfNearestCopy()
{
    // A point just across the antimeridian is drawn beside the centre, not a world away.
    const tiles::Camera camera{tiles::project(0, 179.99), 10.0};
    const tiles::WorldPoint at = camera.screenOf(tiles::project(0, -179.99), 400, 300);
    QVERIFY(std::abs(at.x - 200 - 0.02 / 360 * tiles::worldPixels(10)) < 1e-3);
    // A drag across the antimeridian wraps the centre.
    const tiles::Camera west = tiles::Camera{{0.001, 0.5}, 2.0}.panned(10, 0);
    QVERIFY(west.centre.x > 0.99);
}

void TestTavoMap::cameraMoves()
{
    auto tiles = loader();
    TavoMapController map(*tiles);
    QSignalSpy moved(&map, &TavoMapController::cameraChanged);
    map.setMinZoom(13);
    map.setMaxZoom(17);
    map.setCamera(55.75583, 37.6173, 20);
    QCOMPARE(map.zoom(), 17.0);
    QVERIFY(std::abs(map.latitude() - 55.75583) < 1e-9);
    QVERIFY(std::abs(map.longitude() - 37.6173) < 1e-9);
    // Not ready before it has a size and its view finished: a move fails.
    QVERIFY(!map.moveTo(55, 37, 15));
    map.setViewWidth(400);
    map.setViewHeight(300);
    QVERIFY(!map.ready());
    map.componentComplete();
    QVERIFY(map.ready());
    moved.clear();
    QVERIFY(map.moveTo(55, 37, 10));
    QCOMPARE(map.zoom(), 13.0);
    QCOMPARE(moved.takeFirst().at(0).toBool(), false);
    map.panBy(10, 0);
    QCOMPARE(moved.takeFirst().at(0).toBool(), true);
    map.zoomAround(15.5, 200, 150);
    QCOMPARE(map.zoom(), 15.5);
    QCOMPARE(moved.takeFirst().at(0).toBool(), true);
    // At a limit a zoom gesture does nothing.
    map.zoomAround(17, 200, 150);
    moved.clear();
    map.zoomAround(18, 200, 150);
    QCOMPARE(moved.size(), 0);
    QCOMPARE(map.zoom(), 17.0);
    // Lowering the limit pulls the camera in.
    map.setMaxZoom(16);
    QCOMPARE(map.zoom(), 16.0);

    // The marker sits where its point is on screen.
    map.setMarkers({QVariantMap{{"latitude", map.latitude()}, {"longitude", map.longitude()}}});
    const QPointF at = map.markerPoints().value(0).toPointF();
    QVERIFY(std::abs(at.x() - 200) < 1e-6 && std::abs(at.y() - 150) < 1e-6);
}

void TestTavoMap::userAgentAndHeld()
{
    auto tiles = loader();
    QSignalSpy ready(tiles.get(), &TileLoader::ready);
    QVERIFY(!tiles->request(15, 19806, 10244));
    QVERIFY(ready.wait(5000));
    QCOMPARE(ready.first().at(0).toString(), QStringLiteral("15/19806/10244"));
    QCOMPARE(_geo->tileRequests().size(), 1);
    QCOMPARE(_geo->tileRequests().first().path, QStringLiteral("/tiles/15/19806/10244.png"));
    QCOMPARE(_geo->tileRequests().first().header("User-Agent"), QByteArray("TavoMap (dev.kelto.tavo_client)"));
    QCOMPARE(tiles->bytes(QStringLiteral("15/19806/10244")), GeoServices::tilePng(15, 19806, 10244));
    // Held in memory: the next map gets it at once, without a request.
    QVERIFY(tiles->request(15, 19806, 10244));
    QCOMPARE(tiles->inFlight(), 0);
    // The image the map's Image shows.
    TileImageProvider provider(*tiles);
    QSize size;
    QCOMPARE(provider.requestImage(QStringLiteral("15/19806/10244"), &size, {}).size(), QSize(256, 256));
    QVERIFY(provider.requestImage(QStringLiteral("1/0/0"), &size, {}).isNull());
}

void TestTavoMap::inFlightCap()
{
    _geo->setTileDelay(200ms);
    auto tiles = loader(3);
    QSignalSpy ready(tiles.get(), &TileLoader::ready);
    for (int x = 0; x < 8; ++x)
        tiles->request(3, x, 1);
    QCOMPARE(tiles->inFlight(), 3);
    QCOMPARE(tiles->waiting(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 8, 10000);
    // In the order asked, never more than three at the server at once.
    QCOMPARE(_geo->tileRequests().size(), 8);
    for (int x = 0; x < 8; ++x)
        QCOMPARE(_geo->tileRequests().at(x).path, QStringLiteral("/tiles/3/%1/1.png").arg(x));
}

void TestTavoMap::dropsOutOfView()
{
    _geo->setTileDelay(300ms);
    auto tiles = loader(2);
    QSignalSpy ready(tiles.get(), &TileLoader::ready);
    QSignalSpy failed(tiles.get(), &TileLoader::failed);
    tiles->request(4, 0, 0);
    tiles->request(4, 1, 0);
    tiles->request(4, 2, 0);
    tiles->request(4, 3, 0);
    // Two maps want 4/1/0: one dropping it keeps it.
    tiles->request(4, 1, 0);
    tiles->drop(4, 1, 0);
    QCOMPARE(tiles->inFlight(), 2);
    // Out of view in flight: aborted; waiting: out of the queue.
    tiles->drop(4, 0, 0);
    tiles->drop(4, 3, 0);
    QCOMPARE(tiles->waiting(), 1); // 4/2/0 takes the freed place once the drops are done
    QTRY_COMPARE(tiles->inFlight(), 2); // 4/1/0 and 4/2/0
    QCOMPARE(tiles->waiting(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 5000);
    QTest::qWait(400);
    QStringList arrived;
    for (const auto &signal : ready)
        arrived << signal.at(0).toString();
    arrived.sort();
    QCOMPARE(arrived, (QStringList{"4/1/0", "4/2/0"}));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(_geo->tileRequestCount(4, 3, 0), 0);
}

void TestTavoMap::failedTileAskedAgain()
{
    auto tiles = loader();
    _geo->failTile(5, 3, 4, 1, 503);
    QSignalSpy ready(tiles.get(), &TileLoader::ready);
    QSignalSpy failed(tiles.get(), &TileLoader::failed);
    tiles->request(5, 3, 4);
    QVERIFY(failed.wait(5000));
    QVERIFY(tiles->bytes(QStringLiteral("5/3/4")).isEmpty());
    // Never on disk.
    const QUrl url(QString(_geo->tileTemplate()).replace("{z}", "5").replace("{x}", "3").replace("{y}", "4"));
    QVERIFY(!tiles->diskCache()->metaData(url).isValid());
    // Back in view: asked again, and this time it comes.
    tiles->drop(5, 3, 4);
    QVERIFY(!tiles->request(5, 3, 4));
    QVERIFY(ready.wait(5000));
    QCOMPARE(_geo->tileRequestCount(5, 3, 4), 2);
    QVERIFY(tiles->diskCache()->metaData(url).isValid());
}

void TestTavoMap::diskCacheHit()
{
    {
        auto first = loader();
        QSignalSpy ready(first.get(), &TileLoader::ready);
        first->request(6, 10, 20);
        QVERIFY(ready.wait(5000));
    }
    QCOMPARE(_geo->tileRequestCount(6, 10, 20), 1);
    // A new process's loader (nothing in memory) over the same folder: from disk.
    auto second = loader();
    QSignalSpy ready(second.get(), &TileLoader::ready);
    QVERIFY(!second->request(6, 10, 20));
    QVERIFY(ready.wait(5000));
    QCOMPARE(_geo->tileRequestCount(6, 10, 20), 1);
    QCOMPARE(second->bytes(QStringLiteral("6/10/20")), GeoServices::tilePng(6, 10, 20));
}

void TestTavoMap::controllerTiles()
{
    auto tiles = loader();
    TavoMapController map(*tiles);
    map.setCamera(55.75583, 37.6173, 15);
    map.setViewWidth(300);
    map.setViewHeight(200);
    map.componentComplete();
    MapTileModel &model = map.tileModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const int shown = model.rowCount();
    QVERIFY(shown >= 4 && shown <= 6);
    // Sources come as the tiles arrive.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(model.rows().begin(), model.rows().end(),
                                         [](const MapTileModel::Row &row) { return !row.source.isEmpty(); }),
                             5000);
    QCOMPARE(model.rows().front().source.left(17), QStringLiteral("image://tavotile/"));
    const int asked = _geo->tileRequests().size();
    QCOMPARE(asked, shown);

    // A small drag inside the same tiles moves the layer only.
    QSignalSpy rowsChanged(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const double layerX = map.layerX();
    const auto before = model.rows();
    map.panBy(1, 0);
    QCOMPARE(map.layerX(), layerX + 1);
    if (model.rows() == before) {
        QCOMPARE(rowsChanged.size(), 0);
        QCOMPARE(inserted.size(), 0);
    }

    // A long drag: tiles out of view leave the model, new ones come and are asked for.
    map.panBy(-3 * 256, 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(model.rows().begin(), model.rows().end(),
                                         [](const MapTileModel::Row &row) { return !row.source.isEmpty(); }),
                             5000);
    QVERIFY(_geo->tileRequests().size() > asked);

    // A tile that fails stays without a source while in view; back in view it is asked again.
    _geo->failTile(3, 4, 4, 1);
    map.setCamera(0, 0, 3);
    const auto sourceOf = [&model](const QString &key) {
        for (const auto &row : model.rows()) {
            if (row.key == key)
                return row.source;
        }
        return QStringLiteral("(not in view)");
    };
    QTRY_VERIFY_WITH_TIMEOUT(!sourceOf(QStringLiteral("3/3/3")).isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(_geo->tileRequestCount(3, 4, 4), 1, 5000);
    QTest::qWait(100);
    QCOMPARE(sourceOf(QStringLiteral("3/4/4")), QString());
    QCOMPARE(_geo->tileRequestCount(3, 4, 4), 1);
    map.setCamera(0, 0, 6);
    QCOMPARE(sourceOf(QStringLiteral("3/4/4")), QStringLiteral("(not in view)"));
    map.setCamera(0, 0, 3);
    QTRY_COMPARE_WITH_TIMEOUT(sourceOf(QStringLiteral("3/4/4")), QStringLiteral("image://tavotile/3/4/4"), 5000);
    QCOMPARE(_geo->tileRequestCount(3, 4, 4), 2);
}

namespace {

// The most slots any grid holds: a viewport of the largest side, with a partial tile at each end.
constexpr int kSlotsAcross = int(tiles::kMaxViewSide) / tiles::kTileSize + 2;
constexpr int kMostSlots = kSlotsAcross * kSlotsAcross;

void addHostileRows()
{
    QTest::addColumn<double>("value");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("+Infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("-Infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("1e308") << 1e308;
    QTest::newRow("-1e308") << -1e308;
    QTest::newRow("1e9") << 1e9;
    QTest::newRow("-1e9") << -1e9;
    QTest::newRow("latitude 91") << 91.0;
    QTest::newRow("longitude -181") << -181.0;
    QTest::newRow("smallest below 0") << -std::numeric_limits<double>::denorm_min();
}

bool inUnit(double v) { return v >= 0 && v <= 1; }

// A grid of real tiles, bounded in number, placed at finite positions.
QString gridFault(const tiles::Grid &grid)
{
    if (grid.level < 0 || grid.level > tiles::kMaxLevel)
        return QStringLiteral("level %1").arg(grid.level);
    if (!std::isfinite(grid.tileSize) || grid.tileSize < tiles::kTileSize
        || grid.tileSize > tiles::worldPixels(tiles::kMaxZoom))
        return QStringLiteral("tile size %1").arg(grid.tileSize);
    if (!std::isfinite(grid.originX) || !std::isfinite(grid.originY))
        return QStringLiteral("origin");
    if (int(grid.slots.size()) > kMostSlots)
        return QStringLiteral("%1 slots").arg(grid.slots.size());
    const int count = 1 << grid.level;
    for (const tiles::Slot &slot : grid.slots) {
        if (slot.x < 0 || slot.x >= count || slot.y < 0 || slot.y >= count || slot.row != slot.y)
            return QStringLiteral("slot %1/%2").arg(slot.x).arg(slot.y);
    }
    return {};
}

} // namespace

void TestTavoMap::hostileNumbers_data() { addHostileRows(); }

void TestTavoMap::hostileNumbers()
{
    QFETCH(double, value);
    const double v = value;
    for (const tiles::WorldPoint point : {tiles::project(v, v), tiles::project(v, 0), tiles::project(0, v)})
        QVERIFY(inUnit(point.x) && point.x < 1 && inUnit(point.y));
    QVERIFY(std::abs(tiles::latitudeOf(v)) <= tiles::kMaxLatitude + 1e-9);
    const double longitude = tiles::longitudeOf(v);
    QVERIFY(longitude >= -180 && longitude < 180);
    QVERIFY(std::isfinite(tiles::worldPixels(v)) && tiles::worldPixels(v) >= tiles::kTileSize);
    QVERIFY(tiles::levelFor(v) >= 0 && tiles::levelFor(v) <= tiles::kMaxLevel);
    QVERIFY(!tiles::isValidPoint(v, 0) || std::abs(v) <= 90);
    QVERIFY(!tiles::isValidPoint(0, v) || std::abs(v) <= 180);

    // The camera's moves from a camera of any numbers, by any numbers.
    const tiles::Camera hostile{{v, v}, v};
    const tiles::Camera moscow{tiles::project(55.75583, 37.6173), 15};
    for (const tiles::Camera &camera :
         {hostile.panned(v, v), moscow.panned(v, 0), hostile.zoomedAround(v, v, v, v, v),
          moscow.zoomedAround(v, 100, 100, 400, 300), moscow.zoomedAround(16, v, v, 400, 300)}) {
        QVERIFY(inUnit(camera.centre.x) && camera.centre.x < 1 && inUnit(camera.centre.y));
        QVERIFY(camera.zoom >= 0 && camera.zoom <= tiles::kMaxZoom);
    }
    for (const tiles::WorldPoint at : {hostile.screenOf({v, v}, v, v), moscow.screenOf({v, v}, 400, 300),
                                       hostile.screenOf(moscow.centre, 400, 300)})
        QVERIFY(std::isfinite(at.x) && std::isfinite(at.y));

    // The grid: of a camera of any numbers, at any zoom, over a viewport of any size.
    QCOMPARE(gridFault(tiles::visibleGrid(hostile, v, v)), QString());
    QCOMPARE(gridFault(tiles::visibleGrid(hostile, 400, 300)), QString());
    QCOMPARE(gridFault(tiles::visibleGrid(tiles::Camera{moscow.centre, v}, 400, 300)), QString());
    QCOMPARE(gridFault(tiles::visibleGrid(moscow, v, v)), QString());
    QCOMPARE(gridFault(tiles::visibleGrid(moscow, v, 300)), QString());
    QCOMPARE(gridFault(tiles::visibleGrid(tiles::Camera{moscow.centre, 30}, 1e9, 1e9)), QString());
}

void TestTavoMap::hostileController_data() { addHostileRows(); }

void TestTavoMap::hostileController()
{
    QFETCH(double, value);
    const double v = value;
    auto tiles = loader();
    TavoMapController map(*tiles);
    const auto bounded = [&map] {
        return std::isfinite(map.zoom()) && map.zoom() >= map.minZoom()
            && map.zoom() <= std::max(map.minZoom(), map.maxZoom()) && std::isfinite(map.latitude())
            && std::isfinite(map.longitude()) && std::isfinite(map.layerX()) && std::isfinite(map.layerY())
            && map.tileModel().rowCount() <= kMostSlots;
    };
    map.setMinZoom(v);
    map.setMaxZoom(v);
    QVERIFY(std::isfinite(map.minZoom()) && std::isfinite(map.maxZoom()));
    map.setMinZoom(2);
    map.setMaxZoom(20);
    // A first camera of any numbers, on a map of any size.
    map.setCamera(v, v, v);
    map.setViewWidth(v);
    map.setViewHeight(v);
    map.componentComplete();
    QVERIFY(bounded());
    map.setViewWidth(400);
    map.setViewHeight(300);
    QVERIFY(map.ready());
    QVERIFY(bounded());
    // Moves and gestures of any numbers.
    QVERIFY(map.moveTo(v, v, v));
    QVERIFY(bounded());
    map.panBy(v, v);
    QVERIFY(bounded());
    map.zoomAround(v, v, v);
    QVERIFY(bounded());
    map.setCamera(55.75583, 37.6173, 15);
    map.zoomAround(v, 200, 150);
    QVERIFY(bounded());
    // A marker that is no point on the globe is not drawn.
    map.setMarkers(
        {QVariantMap{{"latitude", v}, {"longitude", 37.6}}, QVariantMap{{"latitude", 55.7}, {"longitude", v}}});
    const int onGlobe = int(std::isfinite(v) && std::abs(v) <= 90) + int(std::isfinite(v) && std::abs(v) <= 180);
    QCOMPARE(map.markerPoints().size(), onGlobe);
    // A viewport beyond any screen is covered to the grid's bound.
    map.setViewWidth(1e300);
    map.setViewHeight(1e300);
    QVERIFY(bounded());
}

TAVO_TEST_GUILESS_MAIN(TestTavoMap)
#include "tst_tavo_map.moc"
