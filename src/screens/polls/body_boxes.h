#pragma once

// The rounded boxes of a poll or task-list body (the card, an option's frame, a vote bar and its
// track), drawn by one item as plain triangles in the vertex-colour material flat rectangles use,
// in two parts: `Fill`, the solid inside of every box (opaque colours make it opaque, so it draws
// under whatever follows without splitting that into separate draws), and `Edges`, the
// antialiased rims, half a device pixel either side of each outline and of each border's inner
// line, which a body places after its texts (the rims and the texts never share a pixel). The
// two parts together give the pixels Rectangle gives with its radius, colour and border: the
// antialiased rim of Rectangle costs a software rasteriser many times more per box.
//
// Each box: x, y, width, height, radius, color, borderColor, borderWidth, in the item's own
// coordinates; the radius is clamped to half the shorter side, as Rectangle does.

#include <QColor>
#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QSGGeometry>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class BodyBoxes : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList boxes READ boxes WRITE setBoxes NOTIFY boxesChanged)
    Q_PROPERTY(Part part READ part WRITE setPart NOTIFY partChanged)

public:
    enum Part { Fill, Edges };
    Q_ENUM(Part)

    struct Box {
        QRectF rect;
        qreal radius = 0;
        QColor color;
        QColor borderColor;
        qreal borderWidth = 0;
        bool operator==(const Box &) const = default;
    };

    // Triangles of one part: premultiplied vertex colours, indices, and whether every colour is
    // opaque.
    struct Geometry {
        QList<QSGGeometry::ColoredPoint2D> vertices;
        QList<quint32> indices;
        bool opaque = true;
    };

    explicit BodyBoxes(QQuickItem *parent = nullptr);

    // The boxes of a list as QML hands it over; a number that is not finite reads as 0, a box
    // without area is left out, a missing colour is none.
    static QList<Box> boxesOf(const QVariantList &list);
    // The triangles of a part of `boxes` drawn at `deviceScale` device pixels per unit. The fill
    // of opaque boxes comes last box first: opaque triangles of one node share one depth, and
    // the first drawn keeps a pixel, so a later box (a bar over its track) stays on top.
    static Geometry geometryOf(const QList<Box> &boxes, Part part, qreal deviceScale);

    QVariantList boxes() const { return _source; }
    void setBoxes(const QVariantList &boxes);
    Part part() const { return _part; }
    void setPart(Part part);

Q_SIGNALS:
    void boxesChanged();
    void partChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    QVariantList _source;
    QList<Box> _boxes;
    Part _part = Fill;
};

} // namespace tavo
