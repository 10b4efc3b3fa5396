// The QR scanner's results as the values views pass between the scanner and its opener.

#include "screens/profile/qr_scanner_screen.h"

namespace tavo {

QVariant toVariant(const QrScanResult &result)
{
    return std::visit([](const auto &value) { return QVariant::fromValue(value); }, result);
}

std::optional<QrScanResult> qrScanResultFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QrProfileResult>())
        return value.value<QrProfileResult>();
    if (value.metaType() == QMetaType::fromType<QrInviteResult>())
        return value.value<QrInviteResult>();
    return std::nullopt;
}

} // namespace tavo
