#pragma once

// The statistics card's growth chart as two SVG paths, one per series, for QtQuick.Shapes: the
// view hands over the daily rows and the box, and the paths are built again only when the rows
// differ element by element or the box changes size.

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class ChannelGrowthChart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Each row: day, joined, posts, reactions, comments (as the statistics card lists them).
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY sizeChanged)
    Q_PROPERTY(qreal height READ height WRITE setHeight NOTIFY sizeChanged)
    Q_PROPERTY(QString joinedPath READ joinedPath NOTIFY pathsChanged)
    Q_PROPERTY(QString postsPath READ postsPath NOTIFY pathsChanged)
    // How often the paths were built (the benchmark and the tests read it).
    Q_PROPERTY(int builds READ builds NOTIFY pathsChanged)

public:
    explicit ChannelGrowthChart(QObject *parent = nullptr);

    QVariantList rows() const { return _rows; }
    void setRows(const QVariantList &rows);
    qreal width() const { return _width; }
    void setWidth(qreal width);
    qreal height() const { return _height; }
    void setHeight(qreal height);
    QString joinedPath() const { return _joinedPath; }
    QString postsPath() const { return _postsPath; }
    int builds() const { return _builds; }

Q_SIGNALS:
    void rowsChanged();
    void sizeChanged();
    void pathsChanged();

private:
    void _rebuild();

    QVariantList _rows;
    qreal _width = 0;
    qreal _height = 0;
    QString _joinedPath;
    QString _postsPath;
    int _builds = 0;
};

} // namespace tavo
