#pragma once

// The geodesic distance between two points on the WGS 84 ellipsoid, by Vincenty's inverse formula.

#include "protocol/errors.h"

namespace tavo {

// The iteration did not settle (nearly antipodal points).
class GeodesicNotConvergedError : public TavoError {
public:
    GeodesicNotConvergedError() : TavoError(QStringLiteral("расстояние не вычислено")) {}
};

// A coordinate that is not finite, or a latitude beyond ±90 or a longitude beyond ±180.
class GeodesicPointError : public TavoError {
public:
    GeodesicPointError() : TavoError(QStringLiteral("точка вне земного шара")) {}
};

// Metres between two points given in degrees; 0 for coincident points. Throws
// GeodesicPointError for a point not on the globe (before any iteration) and
// GeodesicNotConvergedError when the iteration does not settle.
double vincentyDistanceM(double latitude1, double longitude1, double latitude2, double longitude2);

} // namespace tavo
