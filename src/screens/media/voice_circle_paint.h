#pragma once

// What the voice and round-video bubbles draw: the waveform's bars, the ring around a round
// video, and the round video's picture inside its disc. Painted items: a handful of lines and
// one arc, and one picture clipped to a circle, which plain shapes cannot clip.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

// Bar i of n: its value ÷ 30 (within 0.08..1) of the height, centred, a round-capped line at
// x = W / n × i + 1, W / n − 2 wide (within 2..4); played while i / n is at most the progress.
class WavePainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList bars READ bars WRITE setBars NOTIFY barsChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor playedColor READ playedColor WRITE setPlayedColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor otherColor READ otherColor WRITE setOtherColor NOTIFY colorsChanged)

public:
    explicit WavePainter(QQuickItem *parent = nullptr);

    QVariantList bars() const { return _bars; }
    void setBars(const QVariantList &bars);
    double progress() const { return _progress; }
    void setProgress(double progress);
    QColor playedColor() const { return _played; }
    void setPlayedColor(const QColor &color);
    QColor otherColor() const { return _other; }
    void setOtherColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void barsChanged();
    void progressChanged();
    void colorsChanged();

private:
    QVariantList _bars;
    double _progress = 0;
    QColor _played;
    QColor _other;
};

// A circle of radius W / 2 − 3 (stroke 3.5, white at alpha 0.54) and, above zero progress, an
// arc in the colour from the top clockwise over that share of the turn. Repaints on a new
// progress only.
class RingPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit RingPainter(QQuickItem *parent = nullptr);

    double progress() const { return _progress; }
    void setProgress(double progress);
    QColor color() const { return _color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void progressChanged();
    void colorChanged();

private:
    double _progress = 0;
    QColor _color;
};

// The newest picture of its sink, filling a circle the item's size (the middle of a picture
// that is not square).
class RoundVideoView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink CONSTANT)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

public:
    explicit RoundVideoView(QQuickItem *parent = nullptr);
    ~RoundVideoView() override;

    QVideoSink *videoSink() const { return _sink.get(); }
    bool hasFrame() const { return _frame.isValid(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void hasFrameChanged();

private:
    std::unique_ptr<QVideoSink> _sink;
    QVideoFrame _frame;
};

} // namespace tavo
