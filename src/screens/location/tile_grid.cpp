/*
 * Turns degrees into fractions of the world square and back, moves a camera under drags and zooms,
 * and lists the tiles a viewport needs. No state is shared and calls may come in any order, since
 * the functions bound their input before using it. worldPixels links the two scales: pixels
 * divided by it are world fractions, and fractions multiplied by it are pixels.
 */
#include "screens/location/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavo::tiles {

namespace {

// A world x wrapped into [0, 1); one that is not finite is 0.
double wrapUnit(double x)
{
    if (!std::isfinite(x))
        return 0;
    // floor rounds towards minus infinity, so both sides wrap: -0.25 becomes 0.75 and 1.25 becomes
    // 0.25.
    const double wrapped = x - std::floor(x);
    return wrapped < 1 ? wrapped : 0; // a tiny negative x rounds up to 1
}

// A world y within [0, 1]; one that is not a number is the equator.
double boundedY(double y) { return std::isnan(y) ? 0.5 : std::clamp(y, 0.0, 1.0); }

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The camera's centre on the world, whatever the struct was given.
WorldPoint boundedCentre(const WorldPoint &centre) { return WorldPoint{wrapUnit(centre.x), boundedY(centre.y)}; }

} // namespace

// NaN is caught first because clamp would pass it through; an infinite zoom ends at a limit.
double boundedZoom(double zoom) { return std::isnan(zoom) ? 0.0 : std::clamp(zoom, 0.0, kMaxZoom); }

double boundedViewSide(double side) { return std::isfinite(side) ? std::clamp(side, 0.0, kMaxViewSide) : 0.0; }

bool isValidPoint(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90
        && std::abs(longitude) <= 180;
}

WorldPoint project(double latitude, double longitude)
{
    const double lat = std::clamp(finiteOr(latitude, 0), -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
    // At the equator the tangent is 1 and y is 0.5; at kMaxLatitude the logarithm reaches pi and y
    // is 0. At a pole it would be infinite, hence the clamp above.
    const double y = 0.5 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / (2 * std::numbers::pi);
    return WorldPoint{wrapUnit((finiteOr(longitude, 0) + 180.0) / 360.0), boundedY(y)};
}

double latitudeOf(double worldY)
{
    const double n = std::numbers::pi * (1 - 2 * boundedY(worldY));
    return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

double longitudeOf(double worldX) { return wrapUnit(worldX) * 360.0 - 180.0; }

double worldPixels(double zoom) { return kTileSize * std::exp2(boundedZoom(zoom)); }

int levelFor(double zoom) { return std::min(int(std::floor(boundedZoom(zoom))), kMaxLevel); }

Camera Camera::panned(double dx, double dy) const
{
    const double side = worldPixels(zoom);
    const WorldPoint from = boundedCentre(centre);
    // The map follows the drag, so the centre goes the opposite way: at zoom 0, 64 px to the right
    // take x from 0.5 to 0.25.
    return Camera{WorldPoint{wrapUnit(from.x - finiteOr(dx, 0) / side), boundedY(from.y - finiteOr(dy, 0) / side)},
                  boundedZoom(zoom)};
}

Camera Camera::zoomedAround(double to, double px, double py, double width, double height) const
{
    const double before = worldPixels(zoom);
    const double after = worldPixels(to);
    const double w = boundedViewSide(width);
    const double h = boundedViewSide(height);
    // A point that is not on the screen's plane zooms around the centre.
    const double ox = std::clamp(finiteOr(px, w / 2) - w / 2, -kMaxViewSide, kMaxViewSide);
    const double oy = std::clamp(finiteOr(py, h / 2) - h / 2, -kMaxViewSide, kMaxViewSide);
    const WorldPoint from = boundedCentre(centre);
    // The world point under the screen point. From zoom 1 to 2, 128 px right of a centre at 0.5:
    // 0.5 + 128/512 is 0.75, and 0.75 - 128/1024 puts the new centre at 0.625.
    const double wx = from.x + ox / before;
    const double wy = from.y + oy / before;
    return Camera{WorldPoint{wrapUnit(wx - ox / after), boundedY(wy - oy / after)}, boundedZoom(to)};
}

WorldPoint Camera::screenOf(WorldPoint point, double width, double height) const
{
    const double side = worldPixels(zoom);
    const WorldPoint from = boundedCentre(centre);
    double dx = wrapUnit(point.x) - from.x;
    // From a centre at 0.95 to a point at 0.05, dx is -0.9; taking off its rounded value, -1,
    // leaves 0.1.
    dx -= std::round(dx); // the nearest copy
    return WorldPoint{boundedViewSide(width) / 2 + dx * side,
                      boundedViewSide(height) / 2 + (boundedY(point.y) - from.y) * side};
}

Grid visibleGrid(const Camera &camera, double viewWidth, double viewHeight)
{
    const double width = boundedViewSide(viewWidth);
    const double height = boundedViewSide(viewHeight);
    const double zoom = boundedZoom(camera.zoom);
    const WorldPoint centre = boundedCentre(camera.centre);
    Grid grid;
    grid.level = levelFor(zoom);
    const int count = 1 << grid.level;
    grid.tileSize = kTileSize * std::exp2(zoom - grid.level);
    const double side = grid.tileSize * count;
    grid.originX = width / 2 - centre.x * side;
    grid.originY = height / 2 - centre.y * side;
    // An empty view still gets its level, tile size and origin, only no slots.
    if (width <= 0 || height <= 0)
        return grid;
    // Columns and rows whose tiles reach into (0, width) x (0, height).
    const int firstColumn = int(std::floor(-grid.originX / grid.tileSize));
    // Less one, so that a tile that only touches the right edge stays out: with origin 0, width
    // 512 and tiles of 256 the last column is 1.
    const int lastColumn = int(std::ceil((width - grid.originX) / grid.tileSize)) - 1;
    const int firstRow = std::max(0, int(std::floor(-grid.originY / grid.tileSize)));
    const int lastRow = std::min(count - 1, int(std::ceil((height - grid.originY) / grid.tileSize)) - 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        // Columns may lie outside the world and % keeps the sign, hence the added count: with 4
        // columns, -1 becomes 3.
        for (int column = firstColumn; column <= lastColumn; ++column)
            grid.slots.push_back(Slot{column, row, ((column % count) + count) % count, row});
    }
    return grid;
}

} // namespace tavo::tiles
