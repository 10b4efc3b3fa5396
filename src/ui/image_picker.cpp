// The picture picker: the desktop's file dialog, and the reading, fitting and PNG encoding of
// the picked file.

#include "ui/image_picker.h"

#include "ui/avatar_compress.h"
#include "ui/file_filters.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>

#include <limits>

namespace tavo {

namespace {

// The largest picked file read at all; the compressor checks its bytes against the same limit.
constexpr qint64 maxPickedFileBytes = 64LL * 1024 * 1024;

} // namespace

QImage fitPicture(const QImage &image, QSize maxSize)
{
    // An unlimited side becomes the largest int, so the test and the qMin calls below need no case
    // of their own for it.
    const int maxWidth = maxSize.width() > 0 ? maxSize.width() : std::numeric_limits<int>::max();
    const int maxHeight = maxSize.height() > 0 ? maxSize.height() : std::numeric_limits<int>::max();
    if (image.width() <= maxWidth && image.height() <= maxHeight)
        return image;
    // Each side of the box is capped at the picture's own size, so a roomy or unlimited side never
    // asks for enlarging. A 4000x1000 picture with a limit of 1000x0 gets the box 1000x1000, and
    // keeping the proportions makes it 1000x250.
    return image.scaled(qMin(image.width(), maxWidth), qMin(image.height(), maxHeight), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

QByteArray pictureAsPng(const QByteArray &bytes, QSize maxSize)
{
    const QImage picture = fitPicture(readPictureBytes(bytes), maxSize);
    QByteArray out;
    // The buffer writes straight into `out`, which is declared first and so outlives it.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture) || out.isEmpty())
        throw AvatarCompressUnavailable(QStringLiteral("не удалось сжать изображение"));
    return out;
}

QByteArray pictureFileAsPng(const QString &path, QSize maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AvatarCompressUnavailable(QStringLiteral("не удалось прочитать изображение"));
    if (file.size() > maxPickedFileBytes)
        throw AvatarCompressUnavailable(QStringLiteral("изображение слишком большое"));
    // The read has its own bound because the file may have grown since size() was asked. The one
    // extra byte lets a file over the limit still show as too long when its bytes are checked.
    const QByteArray bytes = file.read(maxPickedFileBytes + 1);
    if (bytes.isEmpty())
        return {};
    return pictureAsPng(bytes, maxSize);
}

DesktopImagePicker::DesktopImagePicker(QObject *parent) : DesktopFilePicker(parent) {}

// Takes `maxSize` by value, so it stays in the coroutine's frame while the dialog is open. Reading
// and encoding happen before the task answers, so pickImage checks the term only after them.
QCoro::Task<std::optional<QByteArray>> DesktopImagePicker::chooseImage(QSize maxSize)
{
    // Built before the co_await: GCC 12 cannot take string literals in a coroutine's call there.
    const QStringList filters{anyCaseFilter(QString::fromUtf8("Изображения"),
                                            {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                             QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp")}),
                              QString::fromUtf8("Все файлы (*)")};
    const QString title = QString::fromUtf8("Выберите изображение");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const std::optional<QUrl> file = co_await _chooseFile(QString::fromLatin1("imagePickerDialog"), title, filters, folder);
    if (!file)
        co_return std::nullopt;
    // The dialog answers with a URL, which may name a remote place, while QFile below needs a
    // local path.
    if (!file->isLocalFile())
        throw AvatarCompressUnavailable(QStringLiteral("не удалось прочитать изображение"));
    co_return pictureFileAsPng(file->toLocalFile(), maxSize);
}

} // namespace tavo
