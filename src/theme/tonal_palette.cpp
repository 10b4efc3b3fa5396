/*
 * Takes colours apart into CIELAB hue and chroma and builds them again at another lightness. A
 * seed goes through labOf into the hue and chroma that a palette keeps; tone() sends these with a
 * lightness through linearRgbOf, and searches for a smaller chroma when the result falls outside
 * sRGB. The luminance and contrast functions stand apart from the palette and share only toLinear
 * with it.
 */
#include "theme/tonal_palette.h"

#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavo {

namespace {

// The D65 white point of sRGB.
constexpr qreal kWhiteX = 0.95047;
constexpr qreal kWhiteY = 1.0;
constexpr qreal kWhiteZ = 1.08883;
// Where the Lab curve changes from a straight line to a cube root: about 0.008856, with a slope of
// about 903.3. Their product is 8, the lightness at which linearRgbOf changes branch.
constexpr qreal kEpsilon = 216.0 / 24389.0;
constexpr qreal kKappa = 24389.0 / 27.0;

qreal toLinear(qreal channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

qreal fromLinear(qreal channel)
{
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
}

qreal labF(qreal t)
{
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16) / 116;
}

// Compares the cube with the threshold labF uses, so a value returns through the branch it came
// by.
qreal labFInverse(qreal f)
{
    const qreal cube = f * f * f;
    return cube > kEpsilon ? cube : (116 * f - 16) / kKappa;
}

struct Lab {
    qreal l = 0;
    qreal a = 0;
    qreal b = 0;
};

Lab labOf(const QColor &color)
{
    const qreal r = toLinear(std::clamp(color.redF(), 0.0f, 1.0f));
    const qreal g = toLinear(std::clamp(color.greenF(), 0.0f, 1.0f));
    const qreal b = toLinear(std::clamp(color.blueF(), 0.0f, 1.0f));
    const qreal x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const qreal y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const qreal z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const qreal fx = labF(x / kWhiteX);
    const qreal fy = labF(y / kWhiteY);
    const qreal fz = labF(z / kWhiteZ);
    // Each matrix row above sums to its white point coordinate, so a grey has nearly equal fx, fy
    // and fz, and a and b close to 0.
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear sRGB of a CIELAB LCh colour; channels outside 0..1 mean outside the gamut.
std::array<qreal, 3> linearRgbOf(qreal lightness, qreal chroma, qreal hueDegrees)
{
    const qreal hue = qDegreesToRadians(hueDegrees);
    const qreal fy = (lightness + 16) / 116;
    const qreal fx = fy + chroma * std::cos(hue) / 500;
    const qreal fz = fy - chroma * std::sin(hue) / 200;
    const qreal x = kWhiteX * labFInverse(fx);
    const qreal y = kWhiteY * (lightness > kKappa * kEpsilon ? fy * fy * fy : lightness / kKappa);
    const qreal z = kWhiteZ * labFInverse(fz);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const std::array<qreal, 3> &rgb)
{
    // Rounded matrix coefficients can push a colour on the gamut's edge just past 0 or 1; tone()
    // clamps that remainder away.
    constexpr qreal slack = 1e-6;
    return std::all_of(rgb.begin(), rgb.end(), [](qreal c) { return c >= -slack && c <= 1 + slack; });
}

} // namespace

// The inner fmod keeps the sign, so adding 360 and wrapping again brings negative hues into
// 0..360: -30 becomes 330, and 390 becomes 30.
TonalPalette::TonalPalette(qreal hue, qreal chroma)
    : _hue(std::isfinite(hue) ? std::fmod(std::fmod(hue, 360) + 360, 360) : 0)
    , _chroma(std::isfinite(chroma) ? std::max<qreal>(0, chroma) : 0)
{
}

TonalPalette TonalPalette::of(const QColor &seed, qreal maxChroma, qreal hueShift)
{
    const Lab lab = labOf(seed);
    const qreal chroma = std::hypot(lab.a, lab.b);
    const qreal hue = qRadiansToDegrees(std::atan2(lab.b, lab.a));
    return TonalPalette(hue + hueShift, std::min(chroma, maxChroma));
}

QColor TonalPalette::tone(qreal tone) const
{
    // The finite test comes first because clamp would let a NaN through.
    const qreal lightness = std::isfinite(tone) ? std::clamp<qreal>(tone, 0, 100) : 0;
    qreal chroma = _chroma;
    if (!inGamut(linearRgbOf(lightness, chroma, _hue))) {
        // The largest chroma the gamut holds at this lightness and hue.
        qreal low = 0;
        qreal high = chroma;
        // Low stays inside the gamut, since chroma 0 is a plain grey, and high outside it. After
        // 24 halvings a starting chroma of 48 is settled to about 0.000003, and low is taken
        // because it is the side that fits.
        for (int i = 0; i < 24; ++i) {
            const qreal middle = (low + high) / 2;
            if (inGamut(linearRgbOf(lightness, middle, _hue)))
                low = middle;
            else
                high = middle;
        }
        chroma = low;
    }
    const std::array<qreal, 3> rgb = linearRgbOf(lightness, chroma, _hue);
    const auto channel = [](qreal linear) { return int(std::lround(255 * fromLinear(std::clamp<qreal>(linear, 0, 1)))); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

qreal relativeLuminance(const QColor &color)
{
    return 0.2126 * toLinear(std::clamp(color.redF(), 0.0f, 1.0f))
        + 0.7152 * toLinear(std::clamp(color.greenF(), 0.0f, 1.0f))
        + 0.0722 * toLinear(std::clamp(color.blueF(), 0.0f, 1.0f));
}

qreal contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &fill)
{
    const QColor white(Qt::white);
    const QColor ink = QColor::fromRgba(0xFF1A1C1E);
    // A tie goes to white. The two ratios meet at a fill luminance of about 0.2, where both are
    // near 4.1.
    return contrastRatio(fill, white) >= contrastRatio(fill, ink) ? white : ink;
}

} // namespace tavo
