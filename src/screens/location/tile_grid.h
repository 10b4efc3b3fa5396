#pragma once

// The maths of the slippy map, apart from any view so that it is tested by tables: points in
// spherical Mercator (EPSG:3857) as fractions of the world square, the camera (a centre and a
// fractional zoom), and the grid of 256 px tiles that covers a viewport. Tiles exist for levels
// 0 to 19: the grid uses level min(19, floor(zoom)) and scales its tiles by 2^(zoom - level), so
// above 19 the level-19 tiles grow. Columns wrap around the world; rows stop at its top and
// bottom, where the map's grey ground shows.
//
// Every function here takes any double (a peer's point, a gesture's numbers) and gives a bounded
// result: a coordinate that is not a number counts as 0, a zoom is held within 0..kMaxZoom and a
// viewport side within 0..kMaxViewSide before anything becomes an int, so a grid never holds more
// than about (kMaxViewSide / kTileSize + 2)^2 slots.

#include <vector>

namespace tavo::tiles {

inline constexpr int kTileSize = 256;
inline constexpr int kMaxLevel = 19;
// The latitude at which the Mercator square ends.
inline constexpr double kMaxLatitude = 85.05112877980659;
// The deepest zoom the maths follows: the world is then 2^32 px wide, still exact in a double,
// and every column and row fits an int.
inline constexpr double kMaxZoom = 24;
// The widest or tallest viewport the grid covers; a bigger one is covered from its left top
// corner to this size.
inline constexpr double kMaxViewSide = 16384;

// A zoom within 0..kMaxZoom; one that is not a number is 0.
double boundedZoom(double zoom);
// A viewport side within 0..kMaxViewSide; one that is not finite is 0.
double boundedViewSide(double side);

// A point as fractions of the world square: x from the antimeridian eastwards, y from the top.
struct WorldPoint {
    double x = 0;
    double y = 0;
};

// A point on the globe: both coordinates finite, the latitude within ±90 and the longitude within
// ±180. Anything else a peer sends is no point at all.
bool isValidPoint(double latitude, double longitude);

WorldPoint project(double latitude, double longitude);
double latitudeOf(double worldY);
double longitudeOf(double worldX);
// The world square's side in screen pixels at a zoom.
double worldPixels(double zoom);
// The tile level drawn at a zoom.
int levelFor(double zoom);

struct Camera {
    WorldPoint centre;
    double zoom = 0;

    // The camera moved by a drag of (dx, dy) screen pixels: x wraps, y stays on the world.
    Camera panned(double dx, double dy) const;
    // The camera at `zoom` that keeps the world point under the screen point (px, py) of a
    // width x height viewport where it was.
    Camera zoomedAround(double zoom, double px, double py, double width, double height) const;
    // The screen position of a world point in a width x height viewport: of its copies around the
    // world, the one nearest the centre.
    WorldPoint screenOf(WorldPoint point, double width, double height) const;
};

// One tile in view: its column and row in the grid (the column unwrapped, counted from the
// world's left edge, so that two copies of one tile differ), and the tile it shows.
struct Slot {
    int column = 0;
    int row = 0;
    int x = 0; // the tile's column, wrapped into 0 .. 2^level - 1
    int y = 0;
};

struct Grid {
    int level = 0;
    double tileSize = kTileSize; // on screen
    // Screen position of the left top corner of the grid's column 0, row 0.
    double originX = 0;
    double originY = 0;
    std::vector<Slot> slots; // row by row, left to right
};

// The tiles that cover a width x height viewport (each side bounded first), each at least partly
// in view.
Grid visibleGrid(const Camera &camera, double width, double height);

} // namespace tavo::tiles
