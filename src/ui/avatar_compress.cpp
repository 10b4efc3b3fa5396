#include "avatar_compress.h"

namespace tavo {

QCoro::Task<QByteArray> compressAvatarBytes(QByteArray bytes)
{
    Q_UNUSED(bytes);
    throw AvatarCompressUnavailable(QStringLiteral("сжатие изображений недоступно на этой платформе"));
    QByteArray none;
    co_return none;
}

} // namespace tavo
