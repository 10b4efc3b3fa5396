// The growth chart's bars, computed from the shared bar geometry and drawn as one node.

#include "screens/channels/channel_growth_chart.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>

namespace tavo {

// Turns daily rows into bar rectangles and paints them through the scene graph. Changes to the
// rows or the size go through _rebuild, which stores the rectangles in _bars and requests a
// repaint; a colour change only requests the repaint. updatePaintNode then reads _bars and the two
// colours and fills either one triangle geometry or, under the software renderer, a group of
// rectangle nodes. Both paths skip bars without height.
ChannelGrowthChart::ChannelGrowthChart(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void ChannelGrowthChart::setRows(const QVariantList &rows)
{
    if (rows == _rows)
        return;
    _rows = rows;
    Q_EMIT rowsChanged();
    _rebuild();
}

void ChannelGrowthChart::setJoinedColor(const QColor &color)
{
    if (color == _joinedColor)
        return;
    _joinedColor = color;
    Q_EMIT colorsChanged();
    // Colours are applied in updatePaintNode and do not affect the rectangles, so no rebuild is
    // needed.
    update();
}

void ChannelGrowthChart::setPostsColor(const QColor &color)
{
    if (color == _postsColor)
        return;
    _postsColor = color;
    Q_EMIT colorsChanged();
    update();
}

void ChannelGrowthChart::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        _rebuild();
}

void ChannelGrowthChart::_rebuild()
{
    if (width() <= 0 || height() <= 0) {
        // An item without area has no bars. If there were none before, nothing changed and no
        // signal is sent; this also keeps the builds counter from moving during early layout.
        if (_bars.joined.isEmpty() && _bars.posts.isEmpty())
            return;
        _bars = {};
        Q_EMIT barsChanged();
        update();
        return;
    }
    QList<GrowthDay> days;
    days.reserve(_rows.size());
    for (const QVariant &row : std::as_const(_rows)) {
        const QVariantMap map = row.toMap();
        days.append({map.value(QStringLiteral("joined")).toLongLong(), map.value(QStringLiteral("posts")).toLongLong()});
    }
    _bars = growthChartGeometry(days, width(), height());
    ++_builds;
    Q_EMIT barsChanged();
    update();
}

QSGNode *ChannelGrowthChart::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // This count fixes the size of the vertex buffer below, so its height test must stay the same
    // as the one in put, or the writes would not match the allocation.
    qsizetype count = 0;
    for (const QList<QRectF> *series : {&_bars.joined, &_bars.posts})
        for (const QRectF &bar : *series)
            if (bar.height() > 0)
                ++count;
    if (count == 0) {
        // Returning null tells the scene graph that the item has no node, and the old node is the
        // item's to delete.
        delete old;
        return nullptr;
    }
    // The software renderer draws no custom geometry: a rectangle node per bar there.
    if (window() && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        delete old;
        auto *root = new QSGNode;
        for (const auto &[series, color] : {std::pair{&_bars.joined, _joinedColor}, std::pair{&_bars.posts, _postsColor}})
            for (const QRectF &bar : *series) {
                if (bar.height() <= 0)
                    continue;
                QSGRectangleNode *rect = window()->createRectangleNode();
                rect->setRect(bar);
                rect->setColor(color);
                // The root takes ownership of its children, so deleting it on the next update
                // frees every rectangle.
                root->appendChildNode(rect);
            }
        return root;
    }
    // The software branch has already returned, so a non-null old node is one that this branch
    // made earlier, and its geometry and material are reused.
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node) {
        node = new QSGGeometryNode;
        node->setGeometry(new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0));
        node->geometry()->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setFlag(QSGNode::OwnsGeometry);
        // The material plain rectangles draw with: the chart adds no pipeline of its own.
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    // Two triangles per bar take six vertices: 7 days with both bars visible give 14 bars and 84
    // vertices.
    geometry->allocate(int(count * 6));
    QSGGeometry::ColoredPoint2D *v = geometry->vertexDataAsColoredPoint2D();
    const auto put = [&v](const QList<QRectF> &series, const QColor &color) {
        // Vertex colours are premultiplied.
        const QColor c = color.toRgb();
        const auto a = uchar(c.alpha());
        // For example, red 200 at alpha 128 becomes 200 * 128 / 255 = 100 in whole numbers.
        const auto r = uchar(c.red() * a / 255);
        const auto g = uchar(c.green() * a / 255);
        const auto b = uchar(c.blue() * a / 255);
        for (const QRectF &bar : series) {
            if (bar.height() <= 0)
                continue;
            const auto l = float(bar.left()), t = float(bar.top()), rt = float(bar.right()), bt = float(bar.bottom());
            (v++)->set(l, t, r, g, b, a);
            (v++)->set(rt, t, r, g, b, a);
            (v++)->set(l, bt, r, g, b, a);
            (v++)->set(rt, t, r, g, b, a);
            (v++)->set(rt, bt, r, g, b, a);
            (v++)->set(l, bt, r, g, b, a);
        }
    };
    put(_bars.joined, _joinedColor);
    put(_bars.posts, _postsColor);
    // The vertices were rewritten in place, which the renderer does not notice without these
    // flags.
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

} // namespace tavo
