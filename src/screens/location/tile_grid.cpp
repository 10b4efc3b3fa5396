#include "screens/location/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavo::tiles {

namespace {

double wrapUnit(double x) { return x - std::floor(x); }

} // namespace

WorldPoint project(double latitude, double longitude)
{
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
    const double y = 0.5 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / (2 * std::numbers::pi);
    return WorldPoint{wrapUnit((longitude + 180.0) / 360.0), std::clamp(y, 0.0, 1.0)};
}

double latitudeOf(double worldY)
{
    const double n = std::numbers::pi * (1 - 2 * worldY);
    return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

double longitudeOf(double worldX) { return wrapUnit(worldX) * 360.0 - 180.0; }

double worldPixels(double zoom) { return kTileSize * std::exp2(zoom); }

int levelFor(double zoom) { return std::clamp(int(std::floor(zoom)), 0, kMaxLevel); }

Camera Camera::panned(double dx, double dy) const
{
    const double side = worldPixels(zoom);
    return Camera{WorldPoint{wrapUnit(centre.x - dx / side), std::clamp(centre.y - dy / side, 0.0, 1.0)}, zoom};
}

Camera Camera::zoomedAround(double to, double px, double py, double width, double height) const
{
    const double before = worldPixels(zoom);
    const double after = worldPixels(to);
    const double ox = px - width / 2;
    const double oy = py - height / 2;
    const double wx = centre.x + ox / before;
    const double wy = centre.y + oy / before;
    return Camera{WorldPoint{wrapUnit(wx - ox / after), std::clamp(wy - oy / after, 0.0, 1.0)}, to};
}

WorldPoint Camera::screenOf(WorldPoint point, double width, double height) const
{
    const double side = worldPixels(zoom);
    double dx = point.x - centre.x;
    dx -= std::round(dx); // the nearest copy
    return WorldPoint{width / 2 + dx * side, height / 2 + (point.y - centre.y) * side};
}

Grid visibleGrid(const Camera &camera, double width, double height)
{
    Grid grid;
    grid.level = levelFor(camera.zoom);
    const int count = 1 << grid.level;
    grid.tileSize = kTileSize * std::exp2(camera.zoom - grid.level);
    const double side = grid.tileSize * count;
    grid.originX = width / 2 - camera.centre.x * side;
    grid.originY = height / 2 - camera.centre.y * side;
    if (width <= 0 || height <= 0)
        return grid;
    // Columns and rows whose tiles reach into (0, width) x (0, height).
    const int firstColumn = int(std::floor(-grid.originX / grid.tileSize));
    const int lastColumn = int(std::ceil((width - grid.originX) / grid.tileSize)) - 1;
    const int firstRow = std::max(0, int(std::floor(-grid.originY / grid.tileSize)));
    const int lastRow = std::min(count - 1, int(std::ceil((height - grid.originY) / grid.tileSize)) - 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column)
            grid.slots.push_back(Slot{column, row, ((column % count) + count) % count, row});
    }
    return grid;
}

} // namespace tavo::tiles
