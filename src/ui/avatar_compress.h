#pragma once

// Turns a picked avatar picture into the JPEG that is uploaded as "image/jpeg": any format Qt's
// image plugins read (WebP through the image-formats plugins), turned upright by its EXIF
// orientation, its longest side scaled down to 1,280 px, transparency laid onto white, encoded
// at quality 85. The bytes come from outside, so their size is checked before anything is
// decoded; a picture that cannot be read or is too large fails with `AvatarCompressUnavailable`,
// and a Qt without a JPEG writer fails every picture that reads with `PlatformUnsupportedError`.

#include "protocol/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>

namespace tavo {

// The compressor's error: its text names why the picture was not taken.
class AvatarCompressUnavailable : public TavoError {
public:
    using TavoError::TavoError;
};

QCoro::Task<QByteArray> compressAvatarBytes(QByteArray bytes);

// The picture in `bytes` read the way the compressor reads it: its size checked before and after
// decoding, turned upright by its EXIF orientation. Throws `AvatarCompressUnavailable`.
QImage readPictureBytes(const QByteArray &bytes);

} // namespace tavo
