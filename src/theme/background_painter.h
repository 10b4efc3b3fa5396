#pragma once

// The view that paints one chat background under a message list: the standard colour of the
// theme, a flat colour, a diagonal two-colour gradient or a picture scaled to cover, optionally
// blurred, dimmed by a black layer, and drifting slowly up and down.
//
// A picture is decoded (and blurred, at 1024 pixels wide) once per file on a worker thread and
// kept in a small process-wide cache, so the drift's frames only move a texture. The drift runs
// on an injectable clock: its position is a function of the time, so tests read it at any
// moment they choose.

#include "theme/appearance.h"

#include <QEasingCurve>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <list>

namespace tavo {

// The background as QML hands it around: {type ("standard", "solid", "gradient", "image"),
// color1, color2 (colours), imagePath, dim, blur, motion}.
QVariantMap chatBackgroundToMap(const ChatBackground &background);
// Members that are missing or of the wrong kind keep the defaults.
ChatBackground chatBackgroundFromMap(const QVariantMap &map);

// The standard colour: dark or light theme.
quint32 standardBackgroundColor(bool dark);

// A Gaussian blur of `sigma` pixels in both directions; edges repeat the border pixels.
QImage gaussianBlur(const QImage &image, double sigma);

// The slow vertical drift: its value t runs 0 -> 1 in 12 s, then back in 12 s, and so on; the
// offset is -8 + 16 * e(t) pixels with e the ease-in-out cubic (0.42, 0, 0.58, 1). Stopping
// keeps the value; starting again runs forward from it.
class BackgroundDrift {
public:
    static constexpr qint64 legMs = 12000;
    static constexpr double scale = 1.06;

    BackgroundDrift();
    void start(qint64 nowMs);
    void stop(qint64 nowMs);
    bool running() const { return _running; }
    double valueAt(qint64 nowMs) const;
    double offsetAt(qint64 nowMs) const;
    double ease(double t) const { return _curve.valueForProgress(t); }

private:
    QEasingCurve _curve;
    bool _running = false;
    double _value = 0;   // while stopped; while running, the value at _anchorMs
    qint64 _anchorMs = 0;
};

// Decoded background pictures, by file and blur, made on a worker thread and kept for reuse.
class BackgroundPictures : public QObject {
    Q_OBJECT

public:
    static BackgroundPictures &I();

    // The key of a file as it is now (path, size, modification time, blur); empty when there is
    // no such file.
    static QString keyFor(const QString &path, bool blur);
    // Decodes the file (at 1024 wide when blurred, then blurred with sigma 8); a null image when
    // it cannot be decoded. Blocking: runs on the worker thread.
    static QImage decode(const QString &path, bool blur);

    // The picture when it is ready; `failed` is set when decoding gave nothing.
    const QImage *find(const QString &key, bool *failed = nullptr) const;
    // Starts decoding unless it is ready or under way; `ready(key)` follows.
    void request(const QString &key, const QString &path, bool blur);
    void clear();

Q_SIGNALS:
    void ready(const QString &key);

private:
    struct Entry {
        QString key;
        QImage image;
    };
    static constexpr int kKeep = 4;
    std::list<Entry> _entries; // newest first
    QSet<QString> _pending;
};

class ChatBackgroundPainter : public QQuickItem {
    Q_OBJECT
    // The background to paint (see chatBackgroundToMap).
    Q_PROPERTY(QVariantMap background READ background WRITE setBackground NOTIFY backgroundChanged)
    // The theme's brightness, for the standard colour.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // The drift's offset in pixels now, and whether it runs.
    Q_PROPERTY(double driftOffset READ driftOffset NOTIFY driftChanged)
    Q_PROPERTY(bool driftRunning READ driftRunning NOTIFY driftChanged)
    // "colour", "gradient", "picture" or "loading": what the base layer shows.
    Q_PROPERTY(QString showing READ showing NOTIFY showingChanged)

public:
    using Clock = std::function<qint64()>;
    // Milliseconds of a steady clock; tests put their own.
    static void setClock(Clock clock);
    static qint64 now();

    explicit ChatBackgroundPainter(QQuickItem *parent = nullptr);
    ~ChatBackgroundPainter() override;

    QVariantMap background() const { return chatBackgroundToMap(_background); }
    void setBackground(const QVariantMap &map);
    const ChatBackground &value() const { return _background; }
    void setValue(const ChatBackground &background);
    bool dark() const { return _dark; }
    void setDark(bool dark);
    double driftOffset() const;
    bool driftRunning() const { return _drift.running(); }
    QString showing() const;

Q_SIGNALS:
    void backgroundChanged();
    void darkChanged();
    void driftChanged();
    void showingChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    void _rebuild();
    void _syncDrift();
    void _watchWindow(QQuickWindow *window);
    void _onPictureReady(const QString &key);
    bool _mayMove() const;
    QImage _gradientImage() const;

    ChatBackground _background;
    bool _dark = false;
    BackgroundDrift _drift;
    QTimer _ticker;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _visibilityConnection;

    // What the base layer shows, decided at each rebuild.
    enum class Base { colour, gradient, picture, loading };
    Base _base = Base::colour;
    QRgb _colour = 0;
    QString _pictureKey;
    QImage _picture;
    bool _textureDirty = true;
    QImage _gradient;
};

} // namespace tavo
