/*
 * Feeds camera frames to a QR decoder and decides when the camera may run. A frame travels from
 * the video sink through frameArrived to QrDecoder::submit, and the texts read from it leave
 * through the reader's `detected`. Control runs the other way: changes of `active`, visibility,
 * scene or window state end in QrCodeReader::_update, which starts or stops the source. The view's
 * sink both shows the pictures and is where frames are picked up, so the camera source swaps in a
 * private one when the view gives none. The camera is opened on the first start(), and after a
 * failure that source does not start it again.
 */
#include "qr_camera.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMetaEnum>
#include <QQuickWindow>
#include <QVideoSink>

#include <cstdio>
#include <cstdlib>

namespace tavo {

namespace {

// Built on first use, so it can be set before any reader exists. A reader consults it once, in its
// constructor; later changes do not touch existing readers.
QrCodeReader::SourceFactory &qrSourceFactory()
{
    static QrCodeReader::SourceFactory factory;
    return factory;
}

} // namespace

// ---- The camera -------------------------------------------------------------------------------

QrCameraSource::QrCameraSource(QObject *parent) : QrFrameSource(parent) {}

QrCameraSource::~QrCameraSource()
{
    // The display sink is not owned here and may outlive this object, so it is unhooked first.
    QObject::disconnect(_frames);
    if (_camera)
        _camera->stop();
    // The session points at the camera and must go before it; the order of the members alone would
    // destroy the camera first.
    _capture.reset();
    _camera.reset();
}

void QrCameraSource::_open()
{
    if (_opened)
        return;
    // Set before the device is looked up, so a missing camera is reported once and later start()
    // calls find no camera and do nothing.
    _opened = true;
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        _fail(QStringLiteral("no_camera"));
        return;
    }
    _camera = std::make_unique<QCamera>(device);
    connect(_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &message) {
        if (error == QCamera::NoError)
            return;
        // Only used when the message is empty; valueToKey gives null for a value the enum does not
        // name.
        const char *name = QMetaEnum::fromType<QCamera::Error>().valueToKey(error);
        _fail(message.isEmpty() ? QString::fromLatin1(name ? name : "CameraError") : message);
    });
    connect(_camera.get(), &QCamera::activeChanged, this, &QrFrameSource::runningChanged);

    // The size nearest 1280 × 720; among formats of that size an uncompressed one, then the
    // highest frame rate.
    const QList<QCameraFormat> formats = device.videoFormats();
    // Kept parallel to `formats`, so the index found below is valid in both lists.
    QList<QSize> sizes;
    for (const QCameraFormat &format : formats)
        sizes.append(format.resolution());
    const int nearest = nearestSizeIndex(sizes, preferredSize);
    if (nearest >= 0) {
        QCameraFormat chosen = formats.at(nearest);
        for (const QCameraFormat &format : formats) {
            if (format.resolution() != chosen.resolution())
                continue;
            const bool jpeg = format.pixelFormat() == QVideoFrameFormat::Format_Jpeg;
            const bool chosenJpeg = chosen.pixelFormat() == QVideoFrameFormat::Format_Jpeg;
            // An uncompressed format replaces JPEG at any rate, and JPEG never replaces an
            // uncompressed one. With JPEG at 60, NV12 at 30 and YUYV at 25 frames a second, the
            // choice moves from JPEG to NV12 and stays there.
            if ((chosenJpeg && !jpeg) || (jpeg == chosenJpeg && format.maxFrameRate() > chosen.maxFrameRate()))
                chosen = format;
        }
        _camera->setCameraFormat(chosen);
    }
    _capture = std::make_unique<QMediaCaptureSession>();
    _capture->setCamera(_camera.get());
    // The view may have set its sink before the camera was opened; until now it was only
    // remembered.
    _useSink(_displaySink);
}

void QrCameraSource::_useSink(QVideoSink *sink)
{
    if (!_capture)
        return;
    // Frames are read from a sink, so one is needed even when nothing is shown. The private sink
    // is made once and reused.
    if (!sink) {
        if (!_ownSink)
            _ownSink = std::make_unique<QVideoSink>();
        sink = _ownSink.get();
    }
    QObject::disconnect(_frames);
    _capture->setVideoSink(sink);
    // Frames may be announced on a media thread; this object's context queues them to the UI
    // thread then.
    _frames = connect(sink, &QVideoSink::videoFrameChanged, this,
                      [this](const QVideoFrame &frame) { Q_EMIT frameArrived(frame); });
}

void QrCameraSource::_fail(const QString &description)
{
    std::fprintf(stderr, "tavo.qr: камера недоступна: %s\n", qPrintable(description));
    // Set before the stop and the signal, so a listener that answers either with start() has no
    // effect.
    _failed = true;
    if (_camera)
        _camera->stop();
    Q_EMIT failed(description);
}

void QrCameraSource::start()
{
    _open();
    if (_camera && !_failed && !_camera->isActive())
        _camera->start();
}

void QrCameraSource::stop()
{
    if (_camera && _camera->isActive())
        _camera->stop();
}

bool QrCameraSource::running() const
{
    return _camera && _camera->isActive();
}

void QrCameraSource::setDisplaySink(QVideoSink *sink)
{
    if (sink == _displaySink)
        return;
    _displaySink = sink;
    _useSink(sink);
}

// ---- The reader -------------------------------------------------------------------------------

QrCodeReader::QrCodeReader(QQuickItem *parent) : QQuickItem(parent)
{
    const SourceFactory &factory = qrSourceFactory();
    // A factory that returns nothing also falls back to the camera, so `_source` is set once the
    // constructor ends.
    _source = factory ? factory() : nullptr;
    if (!_source)
        _source = std::make_unique<QrCameraSource>();
    connect(_source.get(), &QrFrameSource::frameArrived, this, [this](const QVideoFrame &frame) {
        _decoder.submit(frame);
    });
    connect(_source.get(), &QrFrameSource::failed, this, [this](const QString &description) {
        // The state changes once, but each failure is still passed on with its description.
        if (!_failed) {
            _failed = true;
            Q_EMIT failedStateChanged();
        }
        Q_EMIT failed(description);
    });
    connect(_source.get(), &QrFrameSource::runningChanged, this, &QrCodeReader::runningChanged);
    connect(&_decoder, &QrDecoder::detected, this, &QrCodeReader::detected);
}

QrCodeReader::~QrCodeReader()
{
    QObject::disconnect(_windowWatch);
    if (_source) {
        // Unhooked before the stop, which may raise runningChanged; a reader being destroyed must
        // not relay it.
        _source->disconnect(this);
        _source->stop();
    }
}

void QrCodeReader::setSourceFactory(SourceFactory factory)
{
    qrSourceFactory() = std::move(factory);
}

QObject *QrCodeReader::videoSink() const
{
    return _videoSink.data();
}

void QrCodeReader::setVideoSink(QObject *sink)
{
    // An object that is not a QVideoSink becomes null here and clears the sink.
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    if (videoSink == _videoSink)
        return;
    _videoSink = videoSink;
    _source->setDisplaySink(videoSink);
    Q_EMIT videoSinkChanged();
}

void QrCodeReader::setActive(bool on)
{
    if (on == _active)
        return;
    _active = on;
    Q_EMIT activeChanged();
    _update();
}

void QrCodeReader::componentComplete()
{
    QQuickItem::componentComplete();
    // Properties are set before this point; the flag keeps the camera off until all of them have
    // their values.
    _complete = true;
    _watchWindow(window());
    _update();
}

void QrCodeReader::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The window is null when the item leaves its scene, and _update() then stops the source.
    if (change == ItemSceneChange)
        _watchWindow(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        _update();
}

void QrCodeReader::_watchWindow(QQuickWindow *window)
{
    if (window == _window)
        return;
    QObject::disconnect(_windowWatch);
    _window = window;
    if (window)
        _windowWatch = connect(window, &QWindow::visibilityChanged, this, [this] { _update(); });
}

void QrCodeReader::_update()
{
    if (!_source)
        return;
    const QWindow::Visibility shown = _window ? _window->visibility() : QWindow::Hidden;
    const bool wanted = _complete && _active && isVisible() && _window && shown != QWindow::Hidden
        && shown != QWindow::Minimized;
    const bool was = _source->running();
    if (wanted)
        _source->start();
    else
        _source->stop();
    // Covers sources that change state without signalling; one that does signal makes
    // runningChanged come twice, so listeners should just read `running` again.
    if (_source->running() != was)
        Q_EMIT runningChanged();
}

} // namespace tavo
