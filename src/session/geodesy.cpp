/*
 * Finds the distance by iterating on the longitude difference until it settles, then scales the
 * resulting arc to metres. Bad points are refused before the iteration, and failure is an
 * exception, so a returned 0 means coincident points.
 */
#include "session/geodesy.h"

#include <cmath>
#include <numbers>

namespace tavo {

namespace {

// The limits themselves pass: a pole or longitude 180 is on the globe, latitude 90.1 is not.
bool onGlobe(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90
        && std::abs(longitude) <= 180;
}

} // namespace

double vincentyDistanceM(double latitude1, double longitude1, double latitude2, double longitude2)
{
    if (!onGlobe(latitude1, longitude1) || !onGlobe(latitude2, longitude2))
        throw GeodesicPointError();
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double b = (1.0 - f) * a;
    constexpr double radian = std::numbers::pi / 180.0;
    constexpr int maxIterations = 200;

    // Not wrapped at the date line: 179 to -179 gives -358 degrees, which works like 2, since
    // lambda enters the formulas through its sine and cosine.
    const double L = (longitude2 - longitude1) * radian;
    const double U1 = std::atan((1.0 - f) * std::tan(latitude1 * radian));
    const double U2 = std::atan((1.0 - f) * std::tan(latitude2 * radian));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    bool converged = false;
    for (int i = 0; i < maxIterations; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double t1 = cosU2 * sinLambda;
        const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(t1 * t1 + t2 * t2);
        // Must come before sinAlpha, which divides by sinSigma.
        if (sinSigma == 0)
            return 0; // coincident points
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
        // On the equator cos²α is 0 and the term drops out.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2.0 * sinU1 * sinU2 / cosSqAlpha : 0.0;
        const double C = f / 16.0 * cosSqAlpha * (4.0 + f * (4.0 - 3.0 * cosSqAlpha));
        const double previous = lambda;
        lambda = L
            + (1.0 - C) * f * sinAlpha
                * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
        // A step of 1e-12 radian is about 0.006 mm along the equator.
        if (std::abs(lambda - previous) <= 1e-12) {
            converged = true;
            break;
        }
    }
    if (!converged)
        throw GeodesicNotConvergedError();

    // Along the equator cosSqAlpha is 0, so A is 1, B is 0 and the result is b * sigma: one degree
    // of longitude gives about 111319.49 m.
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
    const double B = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
    const double deltaSigma = B * sinSigma
        * (cos2SigmaM
           + B / 4.0
               * (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)
                  - B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) * (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    return b * A * (sigma - deltaSigma);
}

} // namespace tavo
