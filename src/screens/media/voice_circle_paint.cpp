// The waveform, the ring and the round picture of the voice and round-video bubbles.

#include "screens/media/voice_circle_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoSink>

#include <algorithm>

namespace tavo {

// Antialiasing smooths the slanted edges and round caps of the bars, which paint() asks for again
// on its painter.
WavePainter::WavePainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

// An equal list neither signals nor repaints; a new one signals first and then schedules the
// repaint, as the other setters of this item do.
void WavePainter::setBars(const QVariantList &bars)
{
    if (_bars == bars)
        return;
    _bars = bars;
    Q_EMIT barsChanged();
    update();
}

void WavePainter::setProgress(double progress)
{
    if (_progress == progress)
        return;
    _progress = progress;
    Q_EMIT progressChanged();
    update();
}

void WavePainter::setPlayedColor(const QColor &color)
{
    if (_played == color)
        return;
    _played = color;
    Q_EMIT colorsChanged();
    update();
}

void WavePainter::setOtherColor(const QColor &color)
{
    if (_other == color)
        return;
    _other = color;
    Q_EMIT colorsChanged();
    update();
}

void WavePainter::paint(QPainter *painter)
{
    const qsizetype n = _bars.size();
    if (n == 0)
        return;
    const double w = width();
    const double h = height();
    // The width is shared evenly: 40 bars across 160 units give a step of 4 and a stroke of 2.
    // With a step under 2 the stroke stays at 2, so neighbouring bars overlap.
    const double step = w / double(n);
    const double stroke = std::clamp(step - 2, 2.0, 4.0);
    painter->setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < n; ++i) {
        // A value of 15 gives half the height, and 0 still leaves a short stub.
        const double fraction = std::clamp(_bars.at(i).toDouble() / 30.0, 0.08, 1.0);
        const double x = step * double(i) + 1;
        // At progress 0 the first bar already counts as played; with 40 bars, progress 0.5 colours
        // bars 0 to 20.
        QPen pen(double(i) / double(n) <= _progress ? _played : _other, stroke);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->drawLine(QPointF(x, (h - fraction * h) / 2), QPointF(x, (h + fraction * h) / 2));
    }
}

RingPainter::RingPainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RingPainter::setProgress(double progress)
{
    if (_progress == progress)
        return;
    _progress = progress;
    Q_EMIT progressChanged();
    update();
}

void RingPainter::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    Q_EMIT colorChanged();
}

void RingPainter::paint(QPainter *painter)
{
    const double w = width();
    // The inset of 3 leaves room for the outer half of the stroke, 1.75. The height plays no part
    // in the radius, and an item up to 6 wide draws nothing.
    const double radius = w / 2 - 3;
    if (radius <= 0)
        return;
    const QPointF centre(w / 2, height() / 2);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(255, 255, 255, qRound(0.54 * 255)), 3.5));
    painter->drawEllipse(circle);
    // Progress 0.25 sweeps -1440 sixteenths, a quarter turn clockwise; anything above 1 stops at
    // the full circle.
    if (_progress > 0) {
        QPen arc(_color, 3.5);
        arc.setCapStyle(Qt::RoundCap);
        painter->setPen(arc);
        // Qt counts angles counter-clockwise from three o'clock, in sixteenths of a degree.
        painter->drawArc(circle, 90 * 16, -qRound(std::min(_progress, 1.0) * 360 * 16));
    }
}

RoundVideoView::RoundVideoView(QQuickItem *parent) : QQuickPaintedItem(parent), _sink(std::make_unique<QVideoSink>())
{
    setAntialiasing(true);
    // Validity is read before the frame is replaced, so hasFrameChanged goes out only when it
    // flips, while each new frame schedules a repaint.
    connect(_sink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        const bool had = _frame.isValid();
        _frame = frame;
        if (had != _frame.isValid())
            Q_EMIT hasFrameChanged();
        update();
    });
}

RoundVideoView::~RoundVideoView() = default;

void RoundVideoView::paint(QPainter *painter)
{
    if (!_frame.isValid())
        return;
    const QRectF box(0, 0, width(), height());
    QPainterPath round;
    round.addEllipse(box);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(round);
    const QImage picture = _frame.toImage();
    // The centred square of a 640 by 360 picture has side 360 and starts at x = 140, y = 0.
    const double side = std::min(picture.width(), picture.height());
    const QRectF middle((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
    painter->drawImage(box, picture, middle);
}

} // namespace tavo
