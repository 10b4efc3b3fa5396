/*
 * Reduces a picture to a packed grey plane and reads the QR texts in it on a background thread.
 * QrDecoder::submit copies the brightness on the caller's thread and moves the plane into the
 * task, so the worker never touches the video frame. The texts come back through a queued call to
 * _finish on the decoder's own thread. `_busy` is set in submit and cleared in _finish without a
 * lock, so submit must be called on that same thread.
 */
#include "qr_decoder.h"

// zxing-cpp 1.4 gives std::wstring texts unless asked for UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QVideoFrame>
#include <QMetaObject>

#include <cstring>

namespace tavo {

namespace {

// Where a format keeps its brightness in plane 0: every `pixStride`-th byte from `offset`, or
// (rgb) three bytes of a 4-byte pixel to weigh.
struct QrLumaLayout {
    enum Kind { none, bytes, rgb } kind = none;
    int pixStride = 1;
    int offset = 0;
    // Byte positions of red, green and blue inside the pixel; used for `rgb` only.
    int r = 0, g = 0, b = 0;
};

QrLumaLayout qrLumaLayoutOf(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    QrLumaLayout l;
    switch (format) {
    // These keep a full-size brightness plane first, one byte a pixel, so the default step and
    // offset fit.
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_YUV420P:
    case F::Format_YUV422P:
    case F::Format_YV12:
    case F::Format_IMC1:
    case F::Format_IMC2:
    case F::Format_IMC3:
    case F::Format_IMC4:
    case F::Format_Y8:
        l.kind = QrLumaLayout::bytes;
        break;
    // Bytes run Y U Y V, so brightness is at 0, 2, 4; in UYVY below it is at 1, 3, 5.
    case F::Format_YUYV:
        l.kind = QrLumaLayout::bytes;
        l.pixStride = 2;
        break;
    case F::Format_UYVY:
        l.kind = QrLumaLayout::bytes;
        l.pixStride = 2;
        l.offset = 1;
        break;
    case F::Format_AYUV:
    case F::Format_AYUV_Premultiplied:
        l.kind = QrLumaLayout::bytes;
        l.pixStride = 4;
        l.offset = 1;
        break;
    // 16-bit little-endian brightness: its high byte.
    case F::Format_Y16:
    // P010 keeps its ten bits at the top of the word, so the high byte holds the upper eight.
    case F::Format_P010:
    case F::Format_P016:
        l.kind = QrLumaLayout::bytes;
        l.pixStride = 2;
        l.offset = 1;
        break;
    // The 32-bit formats are named by their bytes in memory.
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
    case F::Format_XRGB8888:
        // The last three numbers place red, green and blue: alpha or filler takes byte 0, so they
        // stand at 1, 2 and 3.
        l = {QrLumaLayout::rgb, 4, 0, 1, 2, 3};
        break;
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
    case F::Format_BGRX8888:
        l = {QrLumaLayout::rgb, 4, 0, 2, 1, 0};
        break;
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
        l = {QrLumaLayout::rgb, 4, 0, 3, 2, 1};
        break;
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
        l = {QrLumaLayout::rgb, 4, 0, 0, 1, 2};
        break;
    // Anything else, JPEG included, stays `none`, and lumaOf refuses the frame.
    default:
        break;
    }
    return l;
}

const ZXing::DecodeHints &qrOnlyHints()
{
    // Built once and only read afterwards. Asking for QR codes alone spares the search for other
    // barcode kinds.
    static const ZXing::DecodeHints hints = [] {
        ZXing::DecodeHints h;
        h.setFormats(ZXing::BarcodeFormat::QRCode);
        return h;
    }();
    return hints;
}

} // namespace

std::optional<LumaPlane> lumaOf(const QVideoFrame &input)
{
    // Mapping needs a non-const frame; the copy shares the pixel data, so it costs little.
    QVideoFrame frame(input);
    const QrLumaLayout layout = qrLumaLayoutOf(frame.pixelFormat());
    if (!frame.isValid() || layout.kind == QrLumaLayout::none)
        return std::nullopt;
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0 || !frame.map(QVideoFrame::ReadOnly))
        return std::nullopt;
    const uchar *src = frame.bits(0);
    // Rows may be padded, but the last one may lack its padding. A 640 × 480 YUYV frame with a
    // stride of 1344 needs 1344 × 479 + 1280 = 645056 bytes, not 645120.
    const qsizetype stride = frame.bytesPerLine(0);
    // The last row must lie inside the mapped bytes.
    if (!src || stride < qsizetype(width) * layout.pixStride
        || frame.mappedBytes(0) < stride * (height - 1) + qsizetype(width) * layout.pixStride) {
        frame.unmap();
        return std::nullopt;
    }

    LumaPlane plane;
    plane.width = width;
    plane.height = height;
    plane.bytes.resize(qsizetype(width) * height);
    auto *dst = reinterpret_cast<uchar *>(plane.bytes.data());
    for (int y = 0; y < height; ++y) {
        const uchar *row = src + stride * y;
        uchar *out = dst + qsizetype(width) * y;
        if (layout.kind == QrLumaLayout::rgb) {
            for (int x = 0; x < width; ++x, row += 4)
                out[x] = ZXing::RGBToLum(row[layout.r], row[layout.g], row[layout.b]);
        } else if (layout.pixStride == 1) {
            std::memcpy(out, row, size_t(width));
        } else {
            // The offset is smaller than the step in every layout, so the last byte read stays
            // inside the row width checked above.
            row += layout.offset;
            for (int x = 0; x < width; ++x, row += layout.pixStride)
                out[x] = *row;
        }
    }
    frame.unmap();
    return plane;
}

LumaPlane lumaOf(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    LumaPlane plane;
    // A null picture gives an empty plane, which decodeQr answers with no texts.
    if (grey.isNull())
        return plane;
    plane.width = grey.width();
    plane.height = grey.height();
    plane.bytes.resize(qsizetype(plane.width) * plane.height);
    // QImage pads its lines to four bytes: a picture 5 wide has lines of 8, so the rows are copied
    // one by one.
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(plane.bytes.data() + qsizetype(plane.width) * y, grey.constScanLine(y), size_t(plane.width));
    return plane;
}

QStringList decodeQr(const LumaPlane &plane)
{
    QStringList texts;
    if (!plane.isValid())
        return texts;
    // The view borrows the plane's bytes and is given no row stride, so the plane must outlive it
    // and have no gaps between rows.
    const ZXing::ImageView view(reinterpret_cast<const uint8_t *>(plane.bytes.constData()), plane.width,
                                plane.height, ZXing::ImageFormat::Lum);
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, qrOnlyHints())) {
        if (!result.isValid())
            continue;
        const QString text = QString::fromStdString(result.text());
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

QrDecoder::QrDecoder(QObject *parent) : QObject(parent)
{
    // One thread keeps the frames in order, and a pool of its own lets the destructor wait for
    // this decoder's work alone.
    _worker.setMaxThreadCount(1);
}

QrDecoder::~QrDecoder()
{
    // The task posts its texts to this object; once it has ended, the posted call goes with it.
    _worker.waitForDone();
}

bool QrDecoder::submit(const QVideoFrame &frame)
{
    // Checked here as well as in the other overload, because lumaOf below would already have
    // copied the picture.
    if (_busy)
        return false;
    std::optional<LumaPlane> plane = lumaOf(frame);
    return plane && submit(std::move(*plane));
}

bool QrDecoder::submit(LumaPlane plane)
{
    if (_busy || !plane.isValid())
        return false;
    // Stays set until _finish runs, so every path through the task has to end in that call.
    _busy = true;
    // One queued call back when the frame has been read: a single wake-up of the UI thread.
    _worker.start([this, plane = std::move(plane)] {
        QStringList texts;
        // An exception that left the pool's thread would end the program.
        try {
            texts = decodeQr(plane);
        } catch (...) {
            // Out of memory inside the reader: the frame counts as one without codes.
        }
        QMetaObject::invokeMethod(
            this, [this, texts] { _finish(texts); }, Qt::QueuedConnection);
    });
    return true;
}

void QrDecoder::_finish(const QStringList &texts)
{
    // Cleared before the signals, so a slot may submit the next frame at once.
    _busy = false;
    Q_EMIT frameRead(texts);
    if (!texts.isEmpty())
        Q_EMIT detected(texts);
}

} // namespace tavo
