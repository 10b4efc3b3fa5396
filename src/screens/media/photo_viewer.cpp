// Pan and zoom of the picture viewer.

#include "screens/media/photo_viewer.h"

#include <QVector2D>

#include <algorithm>

namespace tavo {

// Every gesture becomes a small matrix multiplied on the left of the stored transformation, so its
// offsets count in viewport pixels whatever the current scale. The result goes through _set, which
// notifies the view even if nothing changed. The matrix is the identity until laidOut centres it.
PhotoViewerController::PhotoViewerController(QObject *parent) : QObject(parent) {}

double PhotoViewerController::scaleOf(const QMatrix4x4 &m)
{
    // The length of a column of the upper 2x2 part is that axis's scale; translation plays no
    // part.
    const double sx = QVector2D(m(0, 0), m(1, 0)).length();
    const double sy = QVector2D(m(0, 1), m(1, 1)).length();
    return std::max(sx, sy);
}

QMatrix4x4 PhotoViewerController::_zoom(const QMatrix4x4 &current, QSizeF viewport, double factor,
                                        std::optional<QPointF> focus)
{
    const double s = scaleOf(current);
    // A zero scale would make t / s below a division by zero.
    if (s <= 0)
        return current;
    // Only the ratio t / s is applied: at scale 6 with factor 2, t is held to 8 and this step
    // scales by about 1.33.
    const double t = std::clamp(factor * s, kMinScale, kMaxScale);
    const QPointF at = focus.value_or(QPointF(viewport.width() / 2, viewport.height() / 2));
    QMatrix4x4 next;
    // Applied to a point from the last call to the first: focus to the origin, scale, then back.
    next.translate(float(at.x()), float(at.y()));
    next.scale(float(t / s), float(t / s));
    next.translate(float(-at.x()), float(-at.y()));
    return next * current;
}

QMatrix4x4 PhotoViewerController::_centerContent(QSizeF viewport)
{
    QMatrix4x4 m;
    // For an 800x600 viewport the canvas centre (800, 600) lands on (400, 300).
    m.translate(float(-viewport.width() / 2), float(-viewport.height() / 2));
    return m;
}

void PhotoViewerController::_set(const QMatrix4x4 &m)
{
    _transform = m;
    Q_EMIT transformChanged();
}

void PhotoViewerController::zoom(double width, double height, double factor)
{
    _set(_zoom(_transform, QSizeF(width, height), factor));
}

void PhotoViewerController::zoomAt(double x, double y, double factor)
{
    _set(_zoom(_transform, QSizeF(), factor, QPointF(x, y)));
}

void PhotoViewerController::centerContent(double width, double height)
{
    _set(_centerContent(QSizeF(width, height)));
}

void PhotoViewerController::pan(double dx, double dy)
{
    QMatrix4x4 move;
    move.translate(float(dx), float(dy));
    _set(move * _transform);
}

void PhotoViewerController::laidOut(double width, double height)
{
    if (_centred || width <= 0)
        return;
    // Set before the notification, because transformChanged announces this flag too.
    _centred = true;
    centerContent(width, height);
}

} // namespace tavo
