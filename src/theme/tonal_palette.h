#pragma once

// Tones of one colour family, the way Material 3 derives a whole colour scheme from one seed
// colour: a hue and a chroma held fixed while the lightness (the tone, CIELAB L* from 0 black to
// 100 white) moves. The accent's hue gives the primary, secondary and tertiary families of the
// themes; the contrast of two tones depends on their tones alone, so a pair chosen as tones 90
// and 10 reads equally well whatever the accent. Also the contrast ratio of two colours, by which
// the themes choose a content colour and the tests check every pair.

#include <QColor>

namespace tavo {

class TonalPalette {
public:
    // The family of `seed`'s hue (turned by `hueShift` degrees) with its chroma, at most
    // `maxChroma` (a grey seed gives a grey family).
    static TonalPalette of(const QColor &seed, qreal maxChroma, qreal hueShift = 0);
    TonalPalette(qreal hue, qreal chroma);

    // The colour of lightness `tone` (clamped to 0..100; black when not finite), with the chroma
    // lowered as far as the sRGB gamut asks; opaque.
    QColor tone(qreal tone) const;

    qreal hue() const { return _hue; }
    qreal chroma() const { return _chroma; }

private:
    qreal _hue = 0;
    qreal _chroma = 0;
};

// The relative luminance of an sRGB colour, 0 (black) to 1 (white); the alpha is ignored.
qreal relativeLuminance(const QColor &color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
qreal contrastRatio(const QColor &a, const QColor &b);
// The mark on a colour that is not a theme role (a colour swatch, any colour a person picks):
// white or the near-black of the light theme's text, whichever reads better on `fill` (over 4 : 1
// whatever the fill).
QColor readableOn(const QColor &fill);

} // namespace tavo
