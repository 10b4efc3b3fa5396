#pragma once

// The controller of TavoMap.qml, our own slippy map: the camera (a centre and a fractional zoom
// within the map's limits), the tiles in view as a list model (one QML Image each), the markers'
// screen positions, and the moves: programmatic ones (`moveTo`) and those of gestures (`panBy`,
// `zoomAround`), which `cameraChanged` tells apart. Tiles are positioned relative to one
// reference tile of the current level, so that a drag moves one layer (`layerX`, `layerY`) and
// touches the model only where tiles enter or leave the view. Tiles come from TileLoader; a tile
// that leaves the view is dropped, a failed one stays grey while in view and is asked for again
// when it comes back. Whatever numbers it is handed (a NaN point, an infinite zoom or size), the
// camera stays on the world, its zoom within the limits and the view within the grid's bounds.

#include "screens/location/tile_grid.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavo {

class TileLoader;

class MapTileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { ColumnRole = Qt::UserRole + 1, RowRole, SourceRole };

    struct Row {
        QString id; // level, unwrapped column and row: two copies of one tile differ
        QString key; // the tile: "z/x/y"
        int column = 0; // from the reference tile
        int row = 0;
        QString source; // empty until the tile is at hand
        bool operator==(const Row &other) const = default;
    };

    explicit MapTileModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Row> &rows() const { return _rows; }
    void apply(std::vector<Row> next);

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

class TavoMapController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(double latitude READ latitude NOTIFY cameraChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY cameraChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY cameraChanged)
    Q_PROPERTY(double minZoom READ minZoom WRITE setMinZoom NOTIFY limitsChanged)
    Q_PROPERTY(double maxZoom READ maxZoom WRITE setMaxZoom NOTIFY limitsChanged)
    Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY viewSizeChanged)
    Q_PROPERTY(double viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewSizeChanged)
    Q_PROPERTY(QVariantList markers READ markers WRITE setMarkers NOTIFY markersChanged)
    Q_PROPERTY(QVariantList markerPoints READ markerPoints NOTIFY layoutChanged)
    Q_PROPERTY(double layerX READ layerX NOTIFY layoutChanged)
    Q_PROPERTY(double layerY READ layerY NOTIFY layoutChanged)
    Q_PROPERTY(double tileSize READ tileSize NOTIFY layoutChanged)
    Q_PROPERTY(QAbstractItemModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit TavoMapController(QObject *parent = nullptr);
    // With a loader of its own choosing (tests); the process's loader otherwise.
    TavoMapController(TileLoader &loader, QObject *parent = nullptr);
    ~TavoMapController() override;

    double latitude() const;
    double longitude() const;
    double zoom() const { return _camera.zoom; }
    double minZoom() const { return _minZoom; }
    void setMinZoom(double zoom);
    double maxZoom() const { return _maxZoom; }
    void setMaxZoom(double zoom);
    double viewWidth() const { return _width; }
    void setViewWidth(double width);
    double viewHeight() const { return _height; }
    void setViewHeight(double height);
    QVariantList markers() const { return _markers; }
    void setMarkers(const QVariantList &markers);
    QVariantList markerPoints() const;
    double layerX() const { return _layerX; }
    double layerY() const { return _layerY; }
    double tileSize() const { return _grid.tileSize; }
    QAbstractItemModel *tiles() { return &_tiles; }
    MapTileModel &tileModel() { return _tiles; }
    bool ready() const { return _ready; }

    // Moves the camera (not a gesture); the zoom within the limits. False, and nothing moves,
    // before the map is ready.
    Q_INVOKABLE bool moveTo(double latitude, double longitude, double zoom);
    // Sets the camera at once, ready or not: the map's first view. Until then the map asks for
    // no tiles and is not ready.
    Q_INVOKABLE void setCamera(double latitude, double longitude, double zoom);
    // Gestures: a drag by screen pixels, a zoom that keeps the point under (px, py) in place.
    Q_INVOKABLE void panBy(double dx, double dy);
    Q_INVOKABLE void zoomAround(double zoom, double px, double py);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void cameraChanged(bool byGesture);
    void limitsChanged();
    void viewSizeChanged();
    void markersChanged();
    void layoutChanged();
    void readyChanged();

private:
    void _setCamera(const tiles::Camera &camera, bool byGesture);
    void _relayout();
    void _maybeReady();
    void _onTile(const QString &key, bool arrived);
    double _clampZoom(double zoom) const;

    TileLoader &_loader;
    MapTileModel _tiles;
    tiles::Camera _camera;
    tiles::Grid _grid;
    double _minZoom = 2;
    double _maxZoom = 20;
    double _width = 0;
    double _height = 0;
    QVariantList _markers;
    std::vector<tiles::WorldPoint> _markerWorld;
    int _refLevel = -1;
    int _refColumn = 0;
    int _refRow = 0;
    double _layerX = 0;
    double _layerY = 0;
    QHash<QString, int> _requested; // tile key -> slots in view that show it
    bool _complete = false;
    bool _cameraSet = false;
    bool _ready = false;
};

} // namespace tavo
