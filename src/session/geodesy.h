#pragma once

// The geodesic distance between two points on the WGS 84 ellipsoid, by Vincenty's inverse formula.

#include "protocol/errors.h"

namespace tavo {

// The iteration did not settle (nearly antipodal points).
class GeodesicNotConvergedError : public TavoError {
public:
    GeodesicNotConvergedError() : TavoError(QStringLiteral("расстояние не вычислено")) {}
};

// Metres between two points given in degrees; 0 for coincident points. Throws
// GeodesicNotConvergedError when the iteration does not settle.
double vincentyDistanceM(double latitude1, double longitude1, double latitude2, double longitude2);

} // namespace tavo
