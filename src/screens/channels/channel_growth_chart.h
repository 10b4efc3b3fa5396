#pragma once

// The statistics card's growth chart: per day a joined bar and a posts bar side by side, drawn
// by the item itself as one geometry of plain triangles (two per bar, in each bar's colour). The
// view hands over the daily rows; the bars are computed again only when the rows differ element
// by element or the item changes size.

#include "screens/channels/channel_texts.h"

#include <QColor>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class ChannelGrowthChart : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Each row: day, joined, posts, reactions, comments (as the statistics card lists them).
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QColor joinedColor READ joinedColor WRITE setJoinedColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor postsColor READ postsColor WRITE setPostsColor NOTIFY colorsChanged)
    // The bars as SVG paths ("M x y H x V y H x Z" per bar with a height), made when read.
    Q_PROPERTY(QString joinedPath READ joinedPath NOTIFY barsChanged)
    Q_PROPERTY(QString postsPath READ postsPath NOTIFY barsChanged)
    // How often the bars were computed (the benchmark and the tests read it).
    Q_PROPERTY(int builds READ builds NOTIFY barsChanged)

public:
    explicit ChannelGrowthChart(QQuickItem *parent = nullptr);

    QVariantList rows() const { return _rows; }
    void setRows(const QVariantList &rows);
    QColor joinedColor() const { return _joinedColor; }
    void setJoinedColor(const QColor &color);
    QColor postsColor() const { return _postsColor; }
    void setPostsColor(const QColor &color);
    QString joinedPath() const { return svgPathOf(_bars.joined); }
    QString postsPath() const { return svgPathOf(_bars.posts); }
    int builds() const { return _builds; }

Q_SIGNALS:
    void rowsChanged();
    void colorsChanged();
    void barsChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    void _rebuild();

    QVariantList _rows;
    QColor _joinedColor = QColor(0x60, 0x7D, 0x8B);
    QColor _postsColor = QColor(0xB0, 0xBE, 0xC5);
    GrowthChartGeometry _bars;
    int _builds = 0;
};

} // namespace tavo
