#pragma once

// The QR scanner's camera layer: where its frames come from, and the item that reads codes from
// them.
//
// `QrFrameSource` is what the reader takes frames from: the camera (`QrCameraSource`, Qt
// Multimedia over its GStreamer backend) in the program, generated pictures in tests. The reader
// (`QrCodeReader`, an invisible item in the scanner's page) runs its source only while it is
// wanted: the item is visible and active and its window is neither hidden nor minimised; it
// hands every frame to the decoder (qr_decoder.h), which drops frames while one is being read.

#include "media/nearest_size.h"
#include "qr_decoder.h"

#include <QCameraFormat>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QString>
#include <QVideoFrame>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

namespace tavo {

class QrFrameSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~QrFrameSource() override = default;

    // Starting a running source and stopping a stopped one do nothing.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // Where the pictures are shown as well (the view's video sink); none: nowhere.
    virtual void setDisplaySink(QVideoSink *sink) { Q_UNUSED(sink) }

Q_SIGNALS:
    void frameArrived(const QVideoFrame &frame);
    void runningChanged();
    // The source cannot give pictures: "no_camera" without a camera, else the camera's message or
    // its error's name.
    void failed(const QString &description);
};

// The default video input at the format nearest 1280 × 720.
class QrCameraSource : public QrFrameSource {
    Q_OBJECT

public:
    static constexpr QSize preferredSize{1280, 720};

    explicit QrCameraSource(QObject *parent = nullptr);
    ~QrCameraSource() override;

    void start() override;
    void stop() override;
    bool running() const override;
    void setDisplaySink(QVideoSink *sink) override;

private:
    void _open();
    void _useSink(QVideoSink *sink);
    void _fail(const QString &description);

    std::unique_ptr<QMediaCaptureSession> _capture;
    std::unique_ptr<QCamera> _camera;
    std::unique_ptr<QVideoSink> _ownSink;
    QPointer<QVideoSink> _displaySink;
    QMetaObject::Connection _frames;
    bool _opened = false;
    bool _failed = false;
};

class QrCodeReader : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The view's video sink (VideoOutput.videoSink); the camera's pictures are shown there.
    Q_PROPERTY(QObject *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    // Reading wanted; true at start.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The source runs now.
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    // A source failure has been reported.
    Q_PROPERTY(bool failedState READ failedState NOTIFY failedStateChanged)

public:
    using SourceFactory = std::function<std::unique_ptr<QrFrameSource>()>;

    explicit QrCodeReader(QQuickItem *parent = nullptr);
    ~QrCodeReader() override;

    // Where readers made from now on take their source; empty: the camera. Tests set it.
    static void setSourceFactory(SourceFactory factory);

    QObject *videoSink() const;
    void setVideoSink(QObject *sink);
    bool active() const { return _active; }
    void setActive(bool on);
    bool running() const { return _source && _source->running(); }
    bool failedState() const { return _failed; }
    QrFrameSource *source() const { return _source.get(); }
    QrDecoder *decoder() { return &_decoder; }

Q_SIGNALS:
    void videoSinkChanged();
    void activeChanged();
    void runningChanged();
    void failedStateChanged();
    // Codes read from one frame, in order.
    void detected(const QStringList &texts);
    // The source failed; the description as QrFrameSource::failed gives it.
    void failed(const QString &description);

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void _watchWindow(QQuickWindow *window);
    void _update();

    std::unique_ptr<QrFrameSource> _source;
    QrDecoder _decoder;
    QPointer<QVideoSink> _videoSink;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _windowWatch;
    bool _active = true;
    bool _complete = false;
    bool _failed = false;
};

} // namespace tavo
