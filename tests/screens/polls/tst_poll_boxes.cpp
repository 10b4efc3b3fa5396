// The boxes a poll or task-list body draws (BodyBoxes), without a window: the list as QML hands
// it over (numbers that are not finite, boxes without area, colours left out), and the triangles
// of each part: the fill covers each box inset by half a device pixel and the rims the band of a
// pixel around each outline (and inside each border), at any pixel ratio; opaque colours make an
// opaque fill whose later boxes come first; every index points at a vertex and every vertex is
// finite, whatever the radius or border.

#include "screens/polls/body_boxes.h"

#include "support/test_main.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace tavo;

namespace {

using Box = BodyBoxes::Box;

QVariantMap boxMap(qreal x, qreal y, qreal w, qreal h, qreal radius, const QVariant &color,
                   const QVariant &borderColor = {}, qreal borderWidth = 0)
{
    QVariantMap map{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("width"), w},
                    {QStringLiteral("height"), h}, {QStringLiteral("radius"), radius}};
    if (color.isValid())
        map.insert(QStringLiteral("color"), color);
    if (borderColor.isValid())
        map.insert(QStringLiteral("borderColor"), borderColor);
    map.insert(QStringLiteral("borderWidth"), borderWidth);
    return map;
}

// The area a rounded rectangle covers.
qreal roundedArea(qreal w, qreal h, qreal r)
{
    if (w <= 0 || h <= 0)
        return 0;
    r = std::clamp(r, 0.0, std::min(w, h) / 2);
    return w * h - (4 - M_PI) * r * r;
}

// The outline of a box moved out by `by`, as an area.
qreal areaMoved(const QRectF &rect, qreal radius, qreal by)
{
    return roundedArea(rect.width() + 2 * by, rect.height() + 2 * by, std::max(0.0, radius + by));
}

qreal areaOf(const BodyBoxes::Geometry &g)
{
    qreal area = 0;
    for (qsizetype i = 0; i + 2 < g.indices.size(); i += 3) {
        const auto &a = g.vertices[g.indices[i]];
        const auto &b = g.vertices[g.indices[i + 1]];
        const auto &c = g.vertices[g.indices[i + 2]];
        area += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    }
    return area;
}

bool wellFormed(const BodyBoxes::Geometry &g)
{
    if (g.indices.size() % 3 != 0)
        return false;
    for (quint32 i : g.indices)
        if (i >= quint32(g.vertices.size()))
            return false;
    for (const auto &v : g.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return false;
    return true;
}

} // namespace

class TestPollBoxes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listFromQml_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::addColumn<QList<QColor>>("colors");
        const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
        const qreal inf = std::numeric_limits<qreal>::infinity();
        QTest::newRow("as given") << QVariantList{boxMap(1, 2, 30, 40, 8, QColor(Qt::red))}
                                  << QList<QRectF>{{1, 2, 30, 40}} << QList<QColor>{QColor(Qt::red)};
        QTest::newRow("a colour by name") << QVariantList{boxMap(0, 0, 10, 10, 0, QStringLiteral("#80ff0000"))}
                                          << QList<QRectF>{{0, 0, 10, 10}} << QList<QColor>{QColor(255, 0, 0, 128)};
        QTest::newRow("no colour is none") << QVariantList{boxMap(0, 0, 10, 10, 0, {})} << QList<QRectF>{{0, 0, 10, 10}}
                                           << QList<QColor>{QColor(Qt::transparent)};
        QTest::newRow("not a colour is none") << QVariantList{boxMap(0, 0, 10, 10, 0, QStringLiteral("no colour"))}
                                              << QList<QRectF>{{0, 0, 10, 10}} << QList<QColor>{QColor(Qt::transparent)};
        QTest::newRow("NaN place reads 0") << QVariantList{boxMap(nan, inf, 10, 10, nan, QColor(Qt::red))}
                                           << QList<QRectF>{{0, 0, 10, 10}} << QList<QColor>{QColor(Qt::red)};
        QTest::newRow("no area, left out")
            << QVariantList{boxMap(0, 0, 0, 10, 0, QColor(Qt::red)), boxMap(0, 0, 10, -5, 0, QColor(Qt::red)),
                            boxMap(0, 0, inf, 10, 0, QColor(Qt::red)), boxMap(0, 0, nan, nan, 0, QColor(Qt::red)),
                            boxMap(5, 5, 1, 1, 0, QColor(Qt::blue))}
            << QList<QRectF>{{5, 5, 1, 1}} << QList<QColor>{QColor(Qt::blue)};
        QTest::newRow("not a box") << QVariantList{QStringLiteral("box"), 7} << QList<QRectF>{} << QList<QColor>{};
    }
    void listFromQml()
    {
        QFETCH(QVariantList, list);
        QFETCH(QList<QRectF>, rects);
        QFETCH(QList<QColor>, colors);
        const QList<Box> boxes = BodyBoxes::boxesOf(list);
        QCOMPARE(boxes.size(), rects.size());
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            QCOMPARE(boxes[i].rect, rects[i]);
            QCOMPARE(boxes[i].color, colors[i]);
            QVERIFY(std::isfinite(boxes[i].radius) && boxes[i].radius >= 0);
        }
    }

    // The fill is the box inset by half a device pixel; the rims the pixel-wide band around each
    // outline (a border: its band between its rims in the fill, and a second rim inside it).
    void partsCoverTheirBands_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("border");
        QTest::addColumn<qreal>("scale");
        const QList<std::tuple<const char *, QRectF, qreal, qreal>> boxes{
            {"card", {0, 0, 420, 180}, 14, 0},
            {"square", {3, 4, 100, 50}, 0, 0},
            {"bar", {36, 30, 300, 5}, 4, 0},
            {"radius beyond half", {0, 0, 40, 20}, 50, 0},
            {"frame", {0, 0, 396, 40}, 8, 1},
            {"chosen frame", {0, 0, 396, 40}, 8, 2},
        };
        for (const auto &[name, rect, radius, border] : boxes)
            for (const qreal scale : {1.0, 2.0, 0.3})
                QTest::addRow("%s at %g", name, scale) << rect << radius << border << scale;
    }
    void partsCoverTheirBands()
    {
        QFETCH(QRectF, rect);
        QFETCH(qreal, radius);
        QFETCH(qreal, border);
        QFETCH(qreal, scale);
        Box box;
        box.rect = rect;
        box.radius = radius;
        box.color = border > 0 ? QColor(Qt::transparent) : QColor(0x33, 0x90, 0xEC);
        box.borderColor = border > 0 ? QColor(0xC3, 0xC7, 0xCF) : QColor(Qt::transparent);
        box.borderWidth = border;
        const BodyBoxes::Geometry fill = BodyBoxes::geometryOf({box}, BodyBoxes::Fill, scale);
        const BodyBoxes::Geometry edges = BodyBoxes::geometryOf({box}, BodyBoxes::Edges, scale);
        QVERIFY(wellFormed(fill));
        QVERIFY(wellFormed(edges));
        QVERIFY(fill.opaque);
        QVERIFY(!edges.opaque);
        const qreal half = 0.5 / scale;
        const qreal r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
        qreal fillArea = 0;
        qreal edgeArea = 0;
        if (border <= 0) {
            const qreal in = std::min(half, std::min(rect.width(), rect.height()) / 2);
            fillArea = areaMoved(rect, r, -in);
            edgeArea = areaMoved(rect, r, half) - fillArea;
        } else {
            const qreal reach = std::min(half, 0.49 * border);
            fillArea = areaMoved(rect, r, -reach) - areaMoved(rect, r, -(border - reach));
            edgeArea = areaMoved(rect, r, half) - areaMoved(rect, r, -reach)
                + areaMoved(rect, r, -(border - reach)) - areaMoved(rect, r, -(border + half));
        }
        // Corners are polygons of at least 3 steps: a little under the circle's area (a 3-step
        // quarter misses 0.036 of the radius squared).
        const qreal corners = 4 * 0.036 * r * r;
        QVERIFY2(std::abs(areaOf(fill) - fillArea) <= 0.01 * fillArea + corners + 0.5,
                 qPrintable(QStringLiteral("fill %1 against %2").arg(areaOf(fill)).arg(fillArea)));
        QVERIFY2(std::abs(areaOf(edges) - edgeArea) <= 0.03 * edgeArea + corners + 0.5,
                 qPrintable(QStringLiteral("rims %1 against %2").arg(areaOf(edges)).arg(edgeArea)));
        for (const auto &v : edges.vertices)
            QVERIFY(QRectF(rect).adjusted(-half - 1e-3, -half - 1e-3, half + 1e-3, half + 1e-3).contains(QPointF(v.x, v.y)));
    }

    // A bar over its track: opaque, the bar's triangles come first (the first drawn keeps its
    // pixels at one depth); with a translucent colour everything blends, in the given order.
    void laterBoxesFirstWhenOpaque_data()
    {
        QTest::addColumn<QColor>("track");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("opaque") << QColor(0xF4, 0xF5, 0xF7) << true;
        QTest::newRow("translucent") << QColor(0, 0, 0, 40) << false;
    }
    void laterBoxesFirstWhenOpaque()
    {
        QFETCH(QColor, track);
        QFETCH(bool, opaque);
        Box under;
        under.rect = QRectF(0, 0, 300, 5);
        under.radius = 4;
        under.color = track;
        Box bar;
        bar.rect = QRectF(0, 0, 100, 5);
        bar.radius = 4;
        bar.color = QColor(0x33, 0x90, 0xEC);
        const BodyBoxes::Geometry fill = BodyBoxes::geometryOf({under, bar}, BodyBoxes::Fill, 1);
        QCOMPARE(fill.opaque, opaque);
        QVERIFY(!fill.indices.isEmpty());
        const auto &first = fill.vertices[fill.indices[0]];
        const QColor barColor = bar.color;
        QCOMPARE(first.r == barColor.red() && first.g == barColor.green() && first.b == barColor.blue(), opaque);
    }

    // A pixel ratio that is not a number draws as 1; a box shrunk on screen takes fewer corner
    // steps; colours are premultiplied; a box of no colour at all draws nothing.
    void scaleAndColours()
    {
        Box card;
        card.rect = QRectF(0, 0, 420, 180);
        card.radius = 14;
        card.color = QColor(0x80, 0x40, 0x20, 0x80);
        const auto one = BodyBoxes::geometryOf({card}, BodyBoxes::Edges, 1);
        QCOMPARE(BodyBoxes::geometryOf({card}, BodyBoxes::Edges, std::numeric_limits<qreal>::quiet_NaN()).vertices.size(),
                 one.vertices.size());
        QCOMPARE(BodyBoxes::geometryOf({card}, BodyBoxes::Edges, 0).vertices.size(), one.vertices.size());
        QVERIFY(BodyBoxes::geometryOf({card}, BodyBoxes::Edges, 0.3).vertices.size() < one.vertices.size());
        const auto fill = BodyBoxes::geometryOf({card}, BodyBoxes::Fill, 1);
        QVERIFY(!fill.opaque);
        const auto &v = fill.vertices.first();
        QCOMPARE(int(v.a), 0x80);
        QCOMPARE(int(v.r), 0x80 * 0x80 / 255);
        QCOMPARE(int(v.g), 0x40 * 0x80 / 255);
        Box none;
        none.rect = QRectF(0, 0, 10, 10);
        none.color = QColor(Qt::transparent);
        none.borderColor = QColor(Qt::transparent);
        none.borderWidth = 3;
        QVERIFY(BodyBoxes::geometryOf({none}, BodyBoxes::Fill, 1).indices.isEmpty());
        QVERIFY(BodyBoxes::geometryOf({none}, BodyBoxes::Edges, 1).indices.isEmpty());
    }
};

TAVO_TEST_GUILESS_MAIN(TestPollBoxes)
#include "tst_poll_boxes.moc"
