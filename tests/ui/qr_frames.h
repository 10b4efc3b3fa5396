#pragma once

// Camera frames made in memory for the QR reader's tests and benchmark: QR codes drawn with the
// program's own encoder (paintQr) on a light grey picture, turned into a video frame of the
// pixel format a camera would deliver (planar and packed YUV with BT.601 brightness, and the
// 32-bit RGB layouts, each named by its bytes in memory).

#include "ui/qr_view.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace qrframes {

struct Code {
    QString text;
    QRect rect; // a square
};

// A light grey picture of `size` with the codes drawn into their squares.
inline QImage picture(QSize size, const QList<Code> &codes)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(0xC8, 0xC8, 0xC0));
    QPainter p(&image);
    for (const Code &code : codes) {
        p.save();
        p.translate(code.rect.topLeft());
        tavo::paintQr(p, code.rect.width(), code.text);
        p.restore();
    }
    return image;
}

// One code of `side` pixels in the middle of the picture.
inline QImage pictureWith(QSize size, const QString &text, int side = 300)
{
    return picture(size, {{text, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side)}});
}

inline uchar lumaOfPixel(QRgb c)
{
    return uchar((299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c) + 500) / 1000);
}

// The picture as a frame of `format`; an invalid frame for a format not made here.
inline QVideoFrame frameOf(const QImage &source, QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QVideoFrame frame(QVideoFrameFormat(image.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    auto rgbAt = [&](int x, int y) { return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]; };
    auto fillPlane = [&](int plane, int rows, uchar value) {
        std::memset(frame.bits(plane), value, size_t(frame.bytesPerLine(plane)) * rows);
    };
    // 4-byte pixels with red, green, blue and the fourth byte at these indices.
    auto fillRgb = [&](int r, int g, int b, int a) {
        for (int y = 0; y < h; ++y) {
            uchar *row = frame.bits(0) + frame.bytesPerLine(0) * y;
            for (int x = 0; x < w; ++x) {
                const QRgb c = rgbAt(x, y);
                row[4 * x + r] = uchar(qRed(c));
                row[4 * x + g] = uchar(qGreen(c));
                row[4 * x + b] = uchar(qBlue(c));
                row[4 * x + a] = 0xFF;
            }
        }
    };
    switch (format) {
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_YUV420P:
    case F::Format_YV12:
    case F::Format_Y8:
        for (int y = 0; y < h; ++y) {
            uchar *row = frame.bits(0) + frame.bytesPerLine(0) * y;
            for (int x = 0; x < w; ++x)
                row[x] = lumaOfPixel(rgbAt(x, y));
        }
        for (int plane = 1; plane < frame.planeCount(); ++plane)
            fillPlane(plane, (h + 1) / 2, 128); // no colour
        break;
    case F::Format_YUYV:
    case F::Format_UYVY: {
        const int yAt = format == F::Format_YUYV ? 0 : 1;
        for (int y = 0; y < h; ++y) {
            uchar *row = frame.bits(0) + frame.bytesPerLine(0) * y;
            for (int x = 0; x < w; ++x) {
                row[2 * x + yAt] = lumaOfPixel(rgbAt(x, y));
                row[2 * x + 1 - yAt] = 128;
            }
        }
        break;
    }
    case F::Format_BGRA8888:
    case F::Format_BGRX8888:
        fillRgb(2, 1, 0, 3);
        break;
    case F::Format_ARGB8888:
    case F::Format_XRGB8888:
        fillRgb(1, 2, 3, 0);
        break;
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
        fillRgb(0, 1, 2, 3);
        break;
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
        fillRgb(3, 2, 1, 0);
        break;
    default:
        frame.unmap();
        return {};
    }
    frame.unmap();
    return frame;
}

} // namespace qrframes
