/*
 * Lays out a tiled map: from a camera in world coordinates and a view size it works out which
 * tiles are visible, asks the loader for them and gives QML a list of rows to draw. Changes of
 * camera or size run through _relayout, which compares the tiles now wanted with _requested;
 * arrivals come back by key through _onTile. The map becomes ready once, after the component is
 * complete, a first setCamera has come and both sides are above zero, in whatever order these
 * happen. Until then moveTo refuses.
 */
#include "screens/location/tavo_map.h"

#include "screens/location/tile_loader.h"
#include "widgets/row_diff.h"

#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

// The name stands both in the provider's registration and in the image URLs, and the two must
// match.
constexpr auto kProvider = "tavotile";

} // namespace

MapTileModel::MapTileModel(QObject *parent) : QAbstractListModel(parent) {}

int MapTileModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant MapTileModel::data(const QModelIndex &index, int role) const
{
    // Turns away an index outside the rows before the subscript below, which checks nothing
    // itself.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case ColumnRole:
        return row.column;
    case RowRole:
        return row.row;
    case SourceRole:
        return row.source;
    default:
        return {};
    }
}

QHash<int, QByteArray> MapTileModel::roleNames() const
{
    return {{ColumnRole, "column"}, {RowRole, "row"}, {SourceRole, "tileUrl"}};
}

void MapTileModel::apply(std::vector<Row> next)
{
    // Rows are matched by id, which names the slot, and not by key, since one tile can fill
    // several slots at once.
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.id; });
    RowDiff::applyData(*this, _rows, next);
}

TavoMapController::TavoMapController(QObject *parent) : TavoMapController(TileLoader::instance(), parent) {}

TavoMapController::TavoMapController(TileLoader &loader, QObject *parent) : QObject(parent), _loader(loader)
{
    // The loader reports tiles by key alone; _onTile passes over those that this map has not
    // requested.
    connect(&_loader, &TileLoader::ready, this, [this](const QString &key) { _onTile(key, true); });
    connect(&_loader, &TileLoader::failed, this, [this](const QString &key) { _onTile(key, false); });
}

TavoMapController::~TavoMapController()
{
    // One drop for each key, whatever its slot count, as _relayout made one request for each.
    for (auto it = _requested.cbegin(); it != _requested.cend(); ++it) {
        const QStringList zxy = it.key().split(QLatin1Char('/'));
        _loader.drop(zxy[0].toInt(), zxy[1].toInt(), zxy[2].toInt());
    }
}

double TavoMapController::latitude() const { return tiles::latitudeOf(_camera.centre.y); }

double TavoMapController::longitude() const { return tiles::longitudeOf(_camera.centre.x); }

// The upper bound is the larger of the two limits because std::clamp needs low <= high. With a
// minimum of 13 set while the maximum is still 10, each zoom becomes 13.
double TavoMapController::_clampZoom(double zoom) const
{
    // A zoom that is not a number leaves the camera's zoom as it is.
    return std::clamp(std::isnan(zoom) ? _camera.zoom : zoom, _minZoom, std::max(_minZoom, _maxZoom));
}

void TavoMapController::setMinZoom(double minZoom)
{
    if (std::isnan(minZoom))
        return;
    const double zoom = tiles::boundedZoom(minZoom);
    if (zoom == _minZoom)
        return;
    _minZoom = zoom;
    Q_EMIT limitsChanged();
    // Brings the camera inside the new limit. The move is reported as no gesture, so a listener
    // does not take it for the user's hand.
    if (_clampZoom(_camera.zoom) != _camera.zoom)
        _setCamera(tiles::Camera{_camera.centre, _clampZoom(_camera.zoom)}, false);
}

void TavoMapController::setMaxZoom(double maxZoom)
{
    if (std::isnan(maxZoom))
        return;
    const double zoom = tiles::boundedZoom(maxZoom);
    if (zoom == _maxZoom)
        return;
    _maxZoom = zoom;
    Q_EMIT limitsChanged();
    if (_clampZoom(_camera.zoom) != _camera.zoom)
        _setCamera(tiles::Camera{_camera.centre, _clampZoom(_camera.zoom)}, false);
}

void TavoMapController::setViewWidth(double width)
{
    const double side = tiles::boundedViewSide(width);
    if (side == _width)
        return;
    _width = side;
    Q_EMIT viewSizeChanged();
    // The tiles are laid out before readiness is announced, so a handler of readyChanged finds
    // them in place.
    _relayout();
    _maybeReady();
}

void TavoMapController::setViewHeight(double height)
{
    const double side = tiles::boundedViewSide(height);
    if (side == _height)
        return;
    _height = side;
    Q_EMIT viewSizeChanged();
    _relayout();
    _maybeReady();
}

void TavoMapController::setMarkers(const QVariantList &markers)
{
    _markers = markers;
    // Projected once here, so that after a camera move markerPoints has just the step to screen
    // coordinates left. Invalid points are left out, so this list can be shorter than _markers.
    _markerWorld.clear();
    for (const QVariant &marker : markers) {
        const QVariantMap point = marker.toMap();
        const double latitude = point.value(QStringLiteral("latitude")).toDouble();
        const double longitude = point.value(QStringLiteral("longitude")).toDouble();
        if (tiles::isValidPoint(latitude, longitude)) // no marker for what is no point
            _markerWorld.push_back(tiles::project(latitude, longitude));
    }
    Q_EMIT markersChanged();
    Q_EMIT layoutChanged();
}

QVariantList TavoMapController::markerPoints() const
{
    QVariantList points;
    for (const tiles::WorldPoint &marker : _markerWorld) {
        const tiles::WorldPoint at = _camera.screenOf(marker, _width, _height);
        points.append(QPointF(at.x, at.y));
    }
    return points;
}

bool TavoMapController::moveTo(double latitude, double longitude, double zoom)
{
    // Unlike setCamera, this cannot supply the first camera; the caller learns from false that
    // nothing moved.
    if (!_ready)
        return false;
    _setCamera(tiles::Camera{tiles::project(latitude, longitude), _clampZoom(zoom)}, false);
    return true;
}

void TavoMapController::setCamera(double latitude, double longitude, double zoom)
{
    // Set first, because _relayout and _maybeReady do nothing until it is true.
    _cameraSet = true;
    _setCamera(tiles::Camera{tiles::project(latitude, longitude), _clampZoom(zoom)}, false);
}

void TavoMapController::panBy(double dx, double dy)
{
    // A step that is not finite counts as 0, and a step of 0 both ways returns without a signal,
    // so it does not pass for a gesture.
    const double x = std::isfinite(dx) ? dx : 0;
    const double y = std::isfinite(dy) ? dy : 0;
    if (x == 0 && y == 0)
        return;
    _setCamera(_camera.panned(x, y), true);
}

void TavoMapController::zoomAround(double zoom, double px, double py)
{
    const double to = _clampZoom(zoom);
    // At a limit nothing is signalled: with a maximum of 17, asking for 18 at zoom 17 ends here.
    if (to == _camera.zoom)
        return;
    _setCamera(_camera.zoomedAround(to, px, py, _width, _height), true);
}

// The engine owns the provider it is given, and the check for an existing one lets several maps in
// one engine share it.
void TavoMapController::componentComplete()
{
    // The map brings its tile images to whichever engine shows it.
    if (QQmlEngine *engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(kProvider)))
        engine->addImageProvider(QLatin1String(kProvider), new TileImageProvider(_loader));
    _complete = true;
    _maybeReady();
}

void TavoMapController::_maybeReady()
{
    if (_ready || !_complete || !_cameraSet || _width <= 0 || _height <= 0)
        return;
    // Set before the signal, so that a handler can call moveTo at once.
    _ready = true;
    Q_EMIT readyChanged();
}

void TavoMapController::_setCamera(const tiles::Camera &camera, bool byGesture)
{
    _camera = camera;
    // The layout comes before the signal, so listeners read tiles and marker points that fit the
    // new camera.
    _relayout();
    _maybeReady();
    Q_EMIT cameraChanged(byGesture);
}

void TavoMapController::_relayout()
{
    // Nothing is asked for before the map has its first camera.
    if (!_cameraSet)
        return;
    _grid = tiles::visibleGrid(_camera, _width, _height);
    if (_grid.level != _refLevel) {
        // A new level: its tiles are placed from the one under the centre.
        _refLevel = _grid.level;
        // Columns and rows are counted from this tile while the level lasts, so a pan moves the
        // layer and leaves the numbers of the rows as they were. With width 800, origin -100 and
        // tile size 256 the column is floor(500 / 256) = 1, and the layer starts at -100 + 256 =
        // 156.
        _refColumn = int(std::floor((_width / 2 - _grid.originX) / _grid.tileSize));
        _refRow = int(std::floor((_height / 2 - _grid.originY) / _grid.tileSize));
    }
    _layerX = _grid.originX + _refColumn * _grid.tileSize;
    _layerY = _grid.originY + _refRow * _grid.tileSize;

    std::vector<MapTileModel::Row> next;
    next.reserve(_grid.slots.size());
    // Maps each key to the number of slots that show it; a repeated tile is still asked for once.
    QHash<QString, int> wanted;
    const auto &current = _tiles.rows();
    QHash<QString, QString> shown; // id -> source of the rows in view now
    for (const auto &row : current)
        shown.insert(row.id, row.source);
    for (const tiles::Slot &slot : _grid.slots) {
        MapTileModel::Row row;
        row.id = QStringLiteral("%1:%2:%3").arg(_grid.level).arg(slot.column).arg(slot.row);
        row.key = TileLoader::keyOf(_grid.level, slot.x, slot.y);
        row.column = slot.column - _refColumn;
        row.row = slot.row - _refRow;
        // A slot that stays in view keeps its image; a new one starts with an empty source.
        row.source = shown.value(row.id);
        ++wanted[row.key];
        next.push_back(std::move(row));
    }
    // Ask for the tiles that came into view; drop those that left it.
    QHash<QString, bool> arrived;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (_requested.contains(it.key()))
            continue;
        const QStringList zxy = it.key().split(QLatin1Char('/'));
        // True when the tile is at hand at once; its rows then get their source below without
        // waiting for the ready signal.
        arrived.insert(it.key(), _loader.request(zxy[0].toInt(), zxy[1].toInt(), zxy[2].toInt()));
    }
    for (auto it = _requested.cbegin(); it != _requested.cend(); ++it) {
        if (wanted.contains(it.key()))
            continue;
        const QStringList zxy = it.key().split(QLatin1Char('/'));
        _loader.drop(zxy[0].toInt(), zxy[1].toInt(), zxy[2].toInt());
    }
    // Replaced after both loops, which need the old set to tell what came into view and what left.
    _requested = std::move(wanted);
    for (auto &row : next) {
        if (arrived.value(row.key))
            row.source = QStringLiteral("image://%1/%2").arg(QLatin1String(kProvider), row.key);
    }
    _tiles.apply(std::move(next));
    Q_EMIT layoutChanged();
}

void TavoMapController::_onTile(const QString &key, bool arrived)
{
    if (!arrived || !_requested.contains(key))
        return; // a failed tile stays grey while in view
    // A changed copy goes to apply, which compares it with the present rows. The loop runs to the
    // end because the key may stand in several of them.
    std::vector<MapTileModel::Row> next = _tiles.rows();
    for (auto &row : next) {
        if (row.key == key)
            row.source = QStringLiteral("image://%1/%2").arg(QLatin1String(kProvider), key);
    }
    _tiles.apply(std::move(next));
}

} // namespace tavo
