// The growth chart's paths, built from the shared bar geometry.

#include "screens/channels/channel_growth_chart.h"

#include "screens/channels/channel_texts.h"

namespace tavo {

ChannelGrowthChart::ChannelGrowthChart(QObject *parent) : QObject(parent) {}

void ChannelGrowthChart::setRows(const QVariantList &rows)
{
    if (rows == _rows)
        return;
    _rows = rows;
    Q_EMIT rowsChanged();
    _rebuild();
}

void ChannelGrowthChart::setWidth(qreal width)
{
    if (qFuzzyCompare(width + 1, _width + 1))
        return;
    _width = width;
    Q_EMIT sizeChanged();
    _rebuild();
}

void ChannelGrowthChart::setHeight(qreal height)
{
    if (qFuzzyCompare(height + 1, _height + 1))
        return;
    _height = height;
    Q_EMIT sizeChanged();
    _rebuild();
}

void ChannelGrowthChart::_rebuild()
{
    if (_width <= 0 || _height <= 0) {
        if (_joinedPath.isEmpty() && _postsPath.isEmpty())
            return;
        _joinedPath.clear();
        _postsPath.clear();
        Q_EMIT pathsChanged();
        return;
    }
    QList<GrowthDay> days;
    days.reserve(_rows.size());
    for (const QVariant &row : _rows) {
        const QVariantMap map = row.toMap();
        days.append({map.value(QStringLiteral("joined")).toLongLong(), map.value(QStringLiteral("posts")).toLongLong()});
    }
    const GrowthChartGeometry geometry = growthChartGeometry(days, _width, _height);
    _joinedPath = svgPathOf(geometry.joined);
    _postsPath = svgPathOf(geometry.posts);
    ++_builds;
    Q_EMIT pathsChanged();
}

} // namespace tavo
