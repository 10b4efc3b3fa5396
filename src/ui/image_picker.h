#pragma once

// Picking one picture from the user's files. Screens ask an `ImagePicker` for a picture that
// fits a given size and get PNG bytes (so an upload's "image/png" is true whatever was picked),
// or nothing when the user picked nothing.
//
// On the desktop the picker is `DesktopImagePicker`, a QML element that opens the system's file
// dialog (QtQuick.Dialogs `FileDialog`) over the window it lives in. A view declares it and hands
// it to its controller, which reaches the interface with `asImagePicker`:
//
//     DesktopImagePicker { id: picker }
//     ProfileScreenController { imagePicker: picker }
//
// The picked file is read the way the avatar compressor reads a picture (ui/avatar_compress.h):
// its size checked before and after decoding, turned upright by its EXIF orientation; then it is
// scaled down to fit the asked size (never up) and encoded as PNG.

#include "ui/file_picker.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // One picture scaled down to fit `maxSize` (a side of 0 or less is not limited), as PNG
    // bytes; none when nothing was picked or when the choice does not count under the PIN lock
    // (ui/native_dialogs.h), empty bytes when the picked file is empty. A file that cannot be
    // read as a picture, or is too large, fails with `AvatarCompressUnavailable`.
    QCoro::Task<std::optional<QByteArray>> pickImage(QSize maxSize)
    {
        const quint64 term = NativeDialogs::I().term();
        return NativeDialogs::answerIn(term, chooseImage(maxSize));
    }

protected:
    // The picker's own dialog and the reading of the chosen picture.
    virtual QCoro::Task<std::optional<QByteArray>> chooseImage(QSize maxSize) = 0;
};

// The picker behind a QObject that QML handed over; null for anything else.
inline ImagePicker *asImagePicker(QObject *object)
{
    return dynamic_cast<ImagePicker *>(object);
}

// `image` scaled down (smoothly, keeping its proportions) to fit `maxSize`; unchanged when it
// fits already. A side of 0 or less is not limited.
QImage fitPicture(const QImage &image, QSize maxSize);
// The picture in `bytes` read as the compressor reads it, fitted to `maxSize` and encoded as PNG.
// Throws `AvatarCompressUnavailable`.
QByteArray pictureAsPng(const QByteArray &bytes, QSize maxSize);
// The same for a local file; empty bytes for an empty file. The file's size is checked before
// it is read.
QByteArray pictureFileAsPng(const QString &path, QSize maxSize);

// The picture picker over the desktop's file dialog (its `dialog` and `dialogClosed` are the
// file picker's).
class DesktopImagePicker : public DesktopFilePicker, public ImagePicker {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DesktopImagePicker(QObject *parent = nullptr);

protected:
    // Opens the file dialog; a second call while it is open gets none at once.
    QCoro::Task<std::optional<QByteArray>> chooseImage(QSize maxSize) override;
};

} // namespace tavo
