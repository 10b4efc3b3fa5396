// The rounded boxes of a poll or task-list body as plain triangles: the solid inside of each box,
// and apart from it the antialiased rims, laid out as Rectangle lays out its own.

#include "screens/polls/body_boxes.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

// A premultiplied vertex colour, as the vertex-colour material takes it.
struct Rgba {
    uchar r = 0, g = 0, b = 0, a = 0;
};

Rgba premultiplied(const QColor &color)
{
    const QColor c = color.toRgb();
    const int a = c.alpha();
    return {uchar(c.red() * a / 255), uchar(c.green() * a / 255), uchar(c.blue() * a / 255), uchar(a)};
}

// The outline of a box moved out by `by` (in when negative): a rounded rectangle whose corner
// radius grows and shrinks with it (never below 0), from the top-left corner clockwise, `segments`
// steps per corner, so that two outlines of one box pair up point by point.
QList<QPointF> outlineOf(const QRectF &rect, qreal radius, qreal by, int segments)
{
    const QRectF r = rect.adjusted(-by, -by, by, by);
    const qreal rr = std::clamp(radius + by, 0.0, std::max(0.0, std::min(r.width(), r.height()) / 2));
    const QPointF centres[4] = {{r.left() + rr, r.top() + rr},
                                {r.right() - rr, r.top() + rr},
                                {r.right() - rr, r.bottom() - rr},
                                {r.left() + rr, r.bottom() - rr}};
    QList<QPointF> points;
    points.reserve(4 * (segments + 1));
    for (int corner = 0; corner < 4; ++corner) {
        const qreal start = M_PI * (1.0 + 0.5 * corner);
        for (int i = 0; i <= segments; ++i) {
            const qreal angle = start + M_PI / 2 * i / segments;
            points.append(centres[corner] + QPointF(rr * std::cos(angle), rr * std::sin(angle)));
        }
    }
    return points;
}

// Indexed triangles under construction.
struct Mesh {
    QList<QSGGeometry::ColoredPoint2D> vertices;
    QList<quint32> indices;
    bool opaque = true;

    quint32 add(QPointF p, Rgba c)
    {
        QSGGeometry::ColoredPoint2D v;
        v.set(float(p.x()), float(p.y()), c.r, c.g, c.b, c.a);
        vertices.append(v);
        return quint32(vertices.size() - 1);
    }
    void quad(quint32 a, quint32 b, quint32 c, quint32 d) { indices << a << b << c << a << c << d; }

    // The inside of an outline moved by `by`, in small pieces: a fan per corner and three bands
    // between them (a software rasteriser pays for the long thin triangles of one big fan).
    void fill(const QRectF &rect, qreal radius, qreal by, int segments, Rgba c)
    {
        if (c.a == 0)
            return;
        opaque = opaque && c.a == 255;
        const QRectF r = rect.adjusted(-by, -by, by, by);
        if (r.width() <= 0 || r.height() <= 0)
            return;
        const qreal rr = std::clamp(radius + by, 0.0, std::min(r.width(), r.height()) / 2);
        const auto rectangle = [&](qreal l, qreal t, qreal rt, qreal b) {
            if (rt <= l || b <= t)
                return;
            quad(add({l, t}, c), add({rt, t}, c), add({rt, b}, c), add({l, b}, c));
        };
        rectangle(r.left() + rr, r.top(), r.right() - rr, r.bottom());
        rectangle(r.left(), r.top() + rr, r.left() + rr, r.bottom() - rr);
        rectangle(r.right() - rr, r.top() + rr, r.right(), r.bottom() - rr);
        if (rr <= 0)
            return;
        const QList<QPointF> outline = outlineOf(rect, radius, by, segments);
        const QPointF centres[4] = {{r.left() + rr, r.top() + rr},
                                    {r.right() - rr, r.top() + rr},
                                    {r.right() - rr, r.bottom() - rr},
                                    {r.left() + rr, r.bottom() - rr}};
        for (int corner = 0; corner < 4; ++corner) {
            const quint32 centre = add(centres[corner], c);
            quint32 previous = add(outline[corner * (segments + 1)], c);
            for (int i = 1; i <= segments; ++i) {
                const quint32 next = add(outline[corner * (segments + 1) + i], c);
                indices << centre << previous << next;
                previous = next;
            }
        }
    }

    // The band between two outlines of one box, each with its colour.
    void ring(const QRectF &rect, qreal radius, qreal outerBy, Rgba outerColor, qreal innerBy, Rgba innerColor,
              int segments)
    {
        if (outerColor.a == 0 && innerColor.a == 0)
            return;
        opaque = opaque && outerColor.a == 255 && innerColor.a == 255;
        const QList<QPointF> outer = outlineOf(rect, radius, outerBy, segments);
        const QList<QPointF> inner = outlineOf(rect, radius, innerBy, segments);
        const auto first = quint32(vertices.size());
        for (qsizetype i = 0; i < outer.size(); ++i) {
            add(outer[i], outerColor);
            add(inner[i], innerColor);
        }
        const auto count = quint32(outer.size());
        for (quint32 i = 0; i < count; ++i) {
            const quint32 next = (i + 1) % count;
            quad(first + 2 * i, first + 2 * next, first + 2 * next + 1, first + 2 * i + 1);
        }
    }
};

// How many device pixels one unit of the item is, in the window as it stands.
qreal deviceScaleOf(const QQuickItem *item)
{
    const QPointF origin = item->mapToScene(QPointF(0, 0));
    const QPointF unitX = item->mapToScene(QPointF(1, 0)) - origin;
    const qreal scale = std::hypot(unitX.x(), unitX.y());
    const qreal ratio = item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
    return scale > 0 ? scale * ratio : ratio;
}

// The pieces of one box in the part asked for; `half` is half a device pixel in item units.
// As Rectangle antialiases: each outline's rim reaches half a pixel out and half a pixel in, but
// a border's rims reach into the border at most 0.49 of its width, so that a border thinner than
// a pixel keeps its full colour along its middle.
void meshBox(Mesh &mesh, const BodyBoxes::Box &box, BodyBoxes::Part part, qreal half, int segments)
{
    const QRectF &r = box.rect;
    const qreal shorter = std::min(r.width(), r.height());
    const qreal radius = std::clamp(box.radius, 0.0, shorter / 2);
    const Rgba fill = premultiplied(box.color);
    const Rgba border = premultiplied(box.borderColor);
    const qreal width = border.a > 0 ? std::clamp(box.borderWidth, 0.0, shorter / 2) : 0.0;
    const qreal in = std::min(half, shorter / 2);
    if (width <= 0) {
        if (part == BodyBoxes::Fill)
            mesh.fill(r, radius, -in, segments, fill);
        else
            mesh.ring(r, radius, half, {}, -in, fill, segments);
        return;
    }
    const qreal reach = std::min(half, 0.49 * width);
    const qreal inside = std::min(width + half, shorter / 2);
    if (part == BodyBoxes::Fill) {
        mesh.ring(r, radius, -reach, border, -(width - reach), border, segments);
        mesh.fill(r, radius, -inside, segments, fill);
        return;
    }
    mesh.ring(r, radius, half, {}, -reach, border, segments);
    mesh.ring(r, radius, -(width - reach), border, -inside, fill, segments);
}

} // namespace

BodyBoxes::Geometry BodyBoxes::geometryOf(const QList<Box> &boxes, Part part, qreal deviceScale)
{
    const qreal scale = std::isfinite(deviceScale) && deviceScale > 0 ? deviceScale : 1.0;
    const qreal half = 0.5 / scale;
    const auto meshAll = [&](bool backwards) {
        Mesh mesh;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const Box &box = boxes[backwards ? boxes.size() - 1 - i : i];
            const qreal radius = std::clamp(box.radius, 0.0, std::min(box.rect.width(), box.rect.height()) / 2);
            // As Rectangle steps a corner, about one step per 3 pixels of radius, at least 3 steps
            // (down to 1 for a corner under 2 device pixels, where a step is a fraction of one),
            // counted in device pixels: a shrunk box needs no more steps than its pixels show.
            const qreal device = radius * scale;
            const int segments = std::clamp(int(std::ceil(device * M_PI / 6)), device >= 2 ? 3 : 1, 18);
            meshBox(mesh, box, part, half, segments);
        }
        return mesh;
    };
    Mesh mesh = meshAll(false);
    if (part == Fill && mesh.opaque)
        mesh = meshAll(true);
    return {std::move(mesh.vertices), std::move(mesh.indices), mesh.opaque};
}

BodyBoxes::BodyBoxes(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

QList<BodyBoxes::Box> BodyBoxes::boxesOf(const QVariantList &list)
{
    QList<Box> parsed;
    parsed.reserve(list.size());
    for (const QVariant &entry : list) {
        const QVariantMap map = entry.toMap();
        const auto number = [&map](const char *key) {
            const qreal value = map.value(QLatin1String(key)).toReal();
            return std::isfinite(value) ? value : 0.0;
        };
        // A colour left out (or not one) is none: an invalid QColor would read as opaque black.
        const auto colour = [&map](const char *key) {
            const QColor c = map.value(QLatin1String(key)).value<QColor>();
            return c.isValid() ? c : QColor(Qt::transparent);
        };
        Box box;
        box.rect = QRectF(number("x"), number("y"), std::max(0.0, number("width")), std::max(0.0, number("height")));
        box.radius = std::max(0.0, number("radius"));
        box.color = colour("color");
        box.borderColor = colour("borderColor");
        box.borderWidth = std::max(0.0, number("borderWidth"));
        if (!box.rect.isEmpty())
            parsed.append(box);
    }
    return parsed;
}

void BodyBoxes::setBoxes(const QVariantList &boxes)
{
    if (boxes == _source)
        return;
    _source = boxes;
    Q_EMIT boxesChanged();
    QList<Box> parsed = boxesOf(boxes);
    if (parsed == _boxes)
        return;
    _boxes = std::move(parsed);
    update();
}

void BodyBoxes::setPart(Part part)
{
    if (part == _part)
        return;
    _part = part;
    Q_EMIT partChanged();
    update();
}

void BodyBoxes::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        update();
}

QSGNode *BodyBoxes::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    if (_boxes.isEmpty() || !window()) {
        delete old;
        return nullptr;
    }
    // The software renderer draws no custom geometry: there the fill part paints every box,
    // rims and all, into an image, and the rims part draws nothing.
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        delete old;
        if (_part == Edges)
            return nullptr;
        QRectF bounds;
        for (const Box &box : std::as_const(_boxes))
            bounds |= box.rect;
        const qreal ratio = window()->effectiveDevicePixelRatio();
        QImage image((bounds.size() * ratio).toSize().expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(ratio, ratio);
            painter.translate(-bounds.topLeft());
            for (const Box &box : std::as_const(_boxes)) {
                const qreal shorter = std::min(box.rect.width(), box.rect.height());
                const qreal radius = std::clamp(box.radius, 0.0, shorter / 2);
                const qreal width = box.borderColor.alpha() > 0 ? std::clamp(box.borderWidth, 0.0, shorter / 2) : 0.0;
                QPainterPath outer;
                outer.addRoundedRect(box.rect, radius, radius);
                QPainterPath inner;
                const qreal innerRadius = std::max(0.0, radius - width);
                inner.addRoundedRect(box.rect.adjusted(width, width, -width, -width), innerRadius, innerRadius);
                painter.fillPath(inner, box.color);
                if (width > 0)
                    painter.fillPath(outer.subtracted(inner), box.borderColor);
            }
        }
        QSGImageNode *node = window()->createImageNode();
        node->setTexture(window()->createTextureFromImage(image));
        node->setOwnsTexture(true);
        node->setRect(bounds);
        return node;
    }

    const BodyBoxes::Geometry mesh = geometryOf(_boxes, _part, deviceScaleOf(this));
    if (mesh.indices.isEmpty()) {
        delete old;
        return nullptr;
    }
    // 16-bit indices as a rule (the scene graph merges only those); a body of very many rows
    // takes 32-bit ones.
    const bool wide = mesh.vertices.size() > 0xFFFF;
    auto *node = dynamic_cast<QSGGeometryNode *>(old);
    if (node && (node->geometry()->indexType() == QSGGeometry::UnsignedIntType) != wide) {
        delete node;
        old = nullptr;
        node = nullptr;
    }
    if (!node) {
        delete old;
        node = new QSGGeometryNode;
        node->setGeometry(new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                          wide ? QSGGeometry::UnsignedIntType : QSGGeometry::UnsignedShortType));
        node->geometry()->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    std::copy(mesh.vertices.cbegin(), mesh.vertices.cend(), geometry->vertexDataAsColoredPoint2D());
    if (wide)
        std::copy(mesh.indices.cbegin(), mesh.indices.cend(), geometry->indexDataAsUInt());
    else
        std::transform(mesh.indices.cbegin(), mesh.indices.cend(), geometry->indexDataAsUShort(),
                       [](quint32 i) { return quint16(i); });
    // Solid colours draw without blending, as a flat Rectangle's do.
    node->material()->setFlag(QSGMaterial::Blending, !(_part == Fill && mesh.opaque));
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

} // namespace tavo
