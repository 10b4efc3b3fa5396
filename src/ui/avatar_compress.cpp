#include "avatar_compress.h"

#include "session/call_engine.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace tavo {

namespace {

constexpr qint64 maxInputBytes = 64LL * 1024 * 1024;
constexpr qint64 maxDecodedBytes = 64LL * 1024 * 1024; // width x height x 4
constexpr int maxSide = 8192;
constexpr int avatarSide = 1280;
constexpr int jpegQuality = 85;

QString unreadable() { return QStringLiteral("не удалось прочитать изображение"); }
QString tooLarge() { return QStringLiteral("изображение слишком большое"); }

bool fitsLimits(QSize size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= maxSide && size.height() <= maxSide
        && qint64(size.width()) * size.height() * 4 <= maxDecodedBytes;
}

} // namespace

QImage readPictureBytes(const QByteArray &bytes)
{
    if (bytes.size() > maxInputBytes)
        throw AvatarCompressUnavailable(tooLarge());
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        throw AvatarCompressUnavailable(unreadable());
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        throw AvatarCompressUnavailable(unreadable());
    // Formats that cannot tell their size without decoding are held by Qt's own allocation
    // limit (process-wide, so left alone here: QML decodes pictures on other threads) and by
    // the check after decoding.
    const QSize stored = reader.size();
    if (stored.isValid() && !fitsLimits(stored))
        throw AvatarCompressUnavailable(tooLarge());

    const QImage image = reader.read();
    if (image.isNull())
        throw AvatarCompressUnavailable(unreadable());
    if (!fitsLimits(image.size()))
        throw AvatarCompressUnavailable(tooLarge());
    return image;
}

namespace {

QImage fitAndFlatten(QImage image)
{
    if (image.width() > avatarSide || image.height() > avatarSide)
        image = image.scaled(avatarSide, avatarSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

QByteArray encodeJpeg(const QImage &image)
{
    // A Qt without its JPEG writer (no image-formats plugin) cannot make an avatar at all: that
    // is this platform's lack, not the picture's fault.
    if (!QImageWriter::supportedImageFormats().contains("jpeg"))
        throw PlatformUnsupportedError();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image))
        throw AvatarCompressUnavailable(QStringLiteral("не удалось сжать изображение"));
    return out;
}

} // namespace

QCoro::Task<QByteArray> compressAvatarBytes(QByteArray bytes)
{
    co_return encodeJpeg(fitAndFlatten(readPictureBytes(bytes)));
}

} // namespace tavo
