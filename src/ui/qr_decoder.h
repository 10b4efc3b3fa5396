#pragma once

// The QR reader beside the encoder (qr_view): it takes a camera frame's luminance plane and
// reads the QR codes in it with zxing-cpp.
//
// Only the brightness is needed: the Y plane of NV12, NV21, YUV420P, YV12, YUV422P and IMC
// frames is copied as it is, YUYV and UYVY give every other byte, and 32-bit RGB frames are
// turned into grey. Decoding runs on a worker thread of its own (a one-thread pool), one frame at a time: a frame
// that arrives while one is being read is dropped before anything is copied, so a slow machine
// reads fewer frames instead of queueing them. The texts are handed back on the UI thread.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <optional>

class QVideoFrame;

namespace tavo {

// A grey picture, one byte a pixel, rows of `width` bytes with nothing between them.
struct LumaPlane {
    int width = 0;
    int height = 0;
    QByteArray bytes;

    bool isValid() const { return width > 0 && height > 0 && bytes.size() == qsizetype(width) * height; }
};

// The frame's brightness; none for a frame that cannot be read (no data, a compressed or
// 16-bit format).
std::optional<LumaPlane> lumaOf(const QVideoFrame &frame);
// The picture's brightness (any format QImage converts).
LumaPlane lumaOf(const QImage &image);
// The texts of the QR codes in the picture, in the order zxing reports them; codes whose text is
// empty are left out. Runs on the calling thread.
QStringList decodeQr(const LumaPlane &plane);

class QrDecoder : public QObject {
    Q_OBJECT

public:
    explicit QrDecoder(QObject *parent = nullptr);
    // Waits for a frame still being read; its texts are not handed on.
    ~QrDecoder() override;

    // Starts reading the frame unless one is being read; false when it was dropped (busy, or a
    // frame that cannot be read).
    bool submit(const QVideoFrame &frame);
    bool submit(LumaPlane plane);
    bool busy() const { return _busy; }

Q_SIGNALS:
    // One frame has been read; `texts` holds its codes (empty when it had none).
    void frameRead(const QStringList &texts);
    // A frame held codes: their texts, in the order read.
    void detected(const QStringList &texts);

private:
    void _finish(const QStringList &texts);

    QThreadPool _worker;
    bool _busy = false;
};

} // namespace tavo
