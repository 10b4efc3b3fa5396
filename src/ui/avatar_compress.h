#pragma once

// Hands a picked avatar picture to the platform's image compressor. The Linux desktop has none:
// every call fails, and callers treat that as a failed avatar change.

#include "protocol/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace tavo {

class AvatarCompressUnavailable : public TavoError {
public:
    using TavoError::TavoError;
};

QCoro::Task<QByteArray> compressAvatarBytes(QByteArray bytes);

} // namespace tavo
