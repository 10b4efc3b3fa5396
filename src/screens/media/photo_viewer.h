#pragma once

// The picture viewer's pan and zoom: one transformation of a canvas twice the viewport's size
// in each direction with the picture fitted in its middle. Zooming scales about a point of the
// viewport (the pointer's for the wheel and a pinch, the centre for the bar's buttons), which
// stays where it is, with the total scale held to 0.5..8; centring puts the canvas centre in the
// middle of the viewport at scale 1, once after the first layout and on "Сбросить масштаб".

#include <QMatrix4x4>
#include <QPointF>
#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class PhotoViewerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The canvas's transformation (the view applies it as a Matrix4x4).
    Q_PROPERTY(QMatrix4x4 transform READ transform NOTIFY transformChanged)
    Q_PROPERTY(double scale READ scale NOTIFY transformChanged)
    Q_PROPERTY(bool centred READ centred NOTIFY transformChanged)

public:
    static constexpr double kMinScale = 0.5;
    static constexpr double kMaxScale = 8.0;

    explicit PhotoViewerController(QObject *parent = nullptr);

    QMatrix4x4 transform() const { return _transform; }
    double scale() const { return scaleOf(_transform); }
    bool centred() const { return _centred; }

    // The bar's buttons: zoom by `factor` about the viewport's centre.
    Q_INVOKABLE void zoom(double width, double height, double factor);
    // The wheel and a pinch: zoom by `factor` about the viewport point (x, y).
    Q_INVOKABLE void zoomAt(double x, double y, double factor);
    Q_INVOKABLE void centerContent(double width, double height);
    // A drag moved the picture by (dx, dy) viewport pixels.
    Q_INVOKABLE void pan(double dx, double dy);
    // The viewport's layout: the first one with a width above 0 centres the content (once).
    Q_INVOKABLE void laidOut(double width, double height);

    // The largest scale of the transformation on its x and y axes.
    static double scaleOf(const QMatrix4x4 &m);
    // Scales by `factor` (the total held to 0.5..8) about `focus`, a viewport point (the
    // viewport's centre when none): the canvas point under it stays under it.
    static QMatrix4x4 _zoom(const QMatrix4x4 &current, QSizeF viewport, double factor,
                            std::optional<QPointF> focus = std::nullopt);
    static QMatrix4x4 _centerContent(QSizeF viewport);

Q_SIGNALS:
    void transformChanged();

private:
    void _set(const QMatrix4x4 &m);

    QMatrix4x4 _transform;
    bool _centred = false;
};

} // namespace tavo
