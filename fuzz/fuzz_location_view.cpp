// A location as a peer's server may push it: the input is a LocationSnapshot record, pushed to
// the session as an update; the location body and the map viewer build their views from the
// cache, as the conversation and the viewer page do; the tile map takes the snapshot's raw
// numbers as a camera, a zoom, a viewport and gestures, and the tile grid its pure sums.
//
// What holds: a point is shown only when it is on the globe, and a view's numbers are then the
// point's, else 0; no view text holds "nan" or "inf"; the accuracy shows only when it is one; the
// viewer waits without a point and opens nothing then; every camera stays on the world with its
// zoom within the map's limits; every grid holds a bounded number of real tiles. The geocoder is
// a closed port on this machine: each lookup fails at once, and the address lines take the
// failure's form.

#include "fuzz/fuzz_session.h"

#include "screens/location/address_lookup.h"
#include "screens/location/location_bubble.h"
#include "screens/location/map_viewer_screen.h"
#include "screens/location/tavo_map.h"
#include "screens/location/tile_grid.h"
#include "screens/location/tile_loader.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

using namespace tavo;

constexpr int kSlotsAcross = int(tiles::kMaxViewSide) / tiles::kTileSize + 2;
constexpr int kMostSlots = kSlotsAcross * kSlotsAcross;

bool readable(const QString &text)
{
    return !text.contains(QLatin1String("nan"), Qt::CaseInsensitive)
        && !text.contains(QLatin1String("inf"), Qt::CaseInsensitive);
}

void checkGrid(const tiles::Grid &grid)
{
    FUZZ_CHECK(grid.level >= 0 && grid.level <= tiles::kMaxLevel);
    FUZZ_CHECK(std::isfinite(grid.tileSize) && grid.tileSize >= tiles::kTileSize);
    FUZZ_CHECK(std::isfinite(grid.originX) && std::isfinite(grid.originY));
    FUZZ_CHECK(int(grid.slots.size()) <= kMostSlots);
    const int count = 1 << grid.level;
    for (const tiles::Slot &slot : grid.slots)
        FUZZ_CHECK(slot.x >= 0 && slot.x < count && slot.y >= 0 && slot.y < count);
}

void checkCamera(const tiles::Camera &camera)
{
    FUZZ_CHECK(camera.centre.x >= 0 && camera.centre.x < 1 && camera.centre.y >= 0 && camera.centre.y <= 1);
    FUZZ_CHECK(camera.zoom >= 0 && camera.zoom <= tiles::kMaxZoom);
}

void checkMap(const TavoMapController &map)
{
    FUZZ_CHECK(std::isfinite(map.zoom()) && map.zoom() >= map.minZoom()
               && map.zoom() <= std::max(map.minZoom(), map.maxZoom()));
    FUZZ_CHECK(std::isfinite(map.latitude()) && std::isfinite(map.longitude()));
    FUZZ_CHECK(std::isfinite(map.layerX()) && std::isfinite(map.layerY()));
    FUZZ_CHECK(const_cast<TavoMapController &>(map).tileModel().rowCount() <= kMostSlots);
    for (const QVariant &at : map.markerPoints())
        FUZZ_CHECK(std::isfinite(at.toPointF().x()) && std::isfinite(at.toPointF().y()));
}

// Until both lookups have had their (failed) answer; a second at most.
void awaitLookups(const AddressLookup &first, const AddressLookup &second)
{
    const auto waiting = [&] { return first.firstPending() || second.firstPending(); };
    if (!waiting())
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const AddressLookup *lookup : {&first, &second})
        QObject::connect(lookup, &AddressLookup::changed, &loop, [&] {
            if (!waiting())
                loop.quit();
        });
    limit.start(1000);
    loop.exec();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    static const bool ready = [] {
        qputenv("TAVO_GEOCODER", "http://127.0.0.1:9");
        return true;
    }();
    (void)ready;
    fuzz::session(); // the one-time set-up
    v1::LocationSnapshot snapshot;
    if (!snapshot.ParseFromArray(data, int(size)))
        return 0;
    snapshot.set_chat_id(fuzz::kChatId);
    snapshot.set_seq(fuzz::kSeq);
    v1::Update update;
    update.set_kind(v1::UPDATE_KIND_LOCATION);
    update.set_chat_id(fuzz::kChatId);
    *update.mutable_location() = snapshot;
    fuzz::push(update);

    const double latitude = snapshot.point().latitude();
    const double longitude = snapshot.point().longitude();
    const double accuracy = snapshot.point().accuracy_m();
    const bool onGlobe = snapshot.has_point() && tiles::isValidPoint(latitude, longitude);

    // The body.
    LocationBubbleController bubble;
    fuzz::showOnMessage(bubble);
    // The viewer, opening into a list instead of the desktop.
    MapViewerController viewer;
    QStringList opened;
    viewer.setClock(&fuzz::fixedNow);
    viewer.setGeoHandler([] { return QStringLiteral("maps.desktop"); });
    viewer.setOpener([&opened](const QUrl &url) {
        opened << url.toString();
        return false; // the geo URI fails: the web page is asked for too
    });
    viewer.setSession(&fuzz::session());
    viewer.setChatId(fuzz::kChatId);
    viewer.setSeq(fuzz::kSeq);
    awaitLookups(bubble.addressLookup(), viewer.addressLookup());

    const QVariantMap view = bubble.view();
    FUZZ_CHECK(view.value(QStringLiteral("state")).toString() == QLatin1String("card"));
    FUZZ_CHECK(view.value(QStringLiteral("hasPoint")).toBool() == onGlobe);
    FUZZ_CHECK(view.value(QStringLiteral("latitude")).toDouble() == (onGlobe ? latitude : 0.0));
    FUZZ_CHECK(view.value(QStringLiteral("longitude")).toDouble() == (onGlobe ? longitude : 0.0));
    const QString meta = view.value(QStringLiteral("metaLine")).toString();
    FUZZ_CHECK(readable(meta));
    FUZZ_CHECK(meta.startsWith(QStringLiteral("точность"))
               == (onGlobe && std::isfinite(accuracy) && accuracy > 0 && accuracy <= 20'000'000));
    FUZZ_CHECK(readable(view.value(QStringLiteral("addressLine")).toString()));
    FUZZ_CHECK(onGlobe || view.value(QStringLiteral("addressLine")).toString().isEmpty());
    FUZZ_CHECK(onGlobe || bubble.addressLookup().requests() == 0);
    FUZZ_CHECK(readable(view.value(QStringLiteral("caption")).toString()));
    bubble.tick();

    FUZZ_CHECK(viewer.view().value(QStringLiteral("state")).toString()
               == (onGlobe ? QLatin1String("map") : QLatin1String("waiting")));
    for (const QVariant &text : viewer.view())
        FUZZ_CHECK(text.typeId() != QMetaType::QString || readable(text.toString()));
    viewer.openExternal();
    FUZZ_CHECK(opened.size() == (onGlobe ? 2 : 0));
    for (const QString &url : opened)
        FUZZ_CHECK(readable(url));

    // The tile map under any of the snapshot's numbers.
    static QTemporaryDir cache;
    static TileLoader loader(cache.path(), 1 << 20, 0); // asks the network nothing
    {
        TavoMapController map(loader);
        map.setMinZoom(13);
        map.setMaxZoom(17);
        map.setCamera(latitude, longitude, accuracy);
        map.setViewWidth(latitude);
        map.setViewHeight(longitude);
        map.componentComplete();
        checkMap(map);
        map.setViewWidth(400);
        map.setViewHeight(300);
        viewer.setMapObject(&map);
        viewer.mapReady();
        viewer.returnToPoint();
        viewer.setZoom(accuracy);
        viewer.rulerAt(latitude, longitude);
        viewer.zoomStep(1);
        checkMap(map);
        map.panBy(latitude, longitude);
        map.zoomAround(accuracy, latitude, longitude);
        map.moveTo(latitude, longitude, accuracy);
        map.setMarkers({QVariantMap{{QStringLiteral("latitude"), latitude}, {QStringLiteral("longitude"), longitude}}});
        FUZZ_CHECK(map.markerPoints().size() == (tiles::isValidPoint(latitude, longitude) ? 1 : 0));
        map.setMinZoom(latitude);
        map.setMaxZoom(longitude);
        checkMap(map);
        viewer.setMapObject(nullptr);
    }
    FUZZ_CHECK(viewer.shownZoom() >= 13 && viewer.shownZoom() <= 17);

    // The grid's sums.
    const tiles::Camera raw{{latitude, longitude}, accuracy};
    checkCamera(raw.panned(latitude, longitude));
    checkCamera(raw.zoomedAround(latitude, longitude, accuracy, latitude, longitude));
    checkGrid(tiles::visibleGrid(raw, latitude, longitude));
    checkGrid(tiles::visibleGrid(raw, 400, 300));
    checkGrid(tiles::visibleGrid(tiles::Camera{tiles::project(latitude, longitude), accuracy}, accuracy, accuracy));
    const tiles::WorldPoint at = raw.screenOf(tiles::project(latitude, longitude), accuracy, latitude);
    FUZZ_CHECK(std::isfinite(at.x) && std::isfinite(at.y));
    FUZZ_CHECK(std::isfinite(tiles::latitudeOf(latitude)) && std::isfinite(tiles::longitudeOf(longitude)));
    return 0;
}
