// The QR scanner's results as the values views pass between the scanner and its opener, and
// what the scanner makes of the codes it reads.

#include "screens/profile/qr_scanner_screen.h"

#include "text/links.h"

namespace tavo {

// The visitor wraps the alternative held, so the QVariant carries a QrProfileResult or a
// QrInviteResult directly and not the variant around it. `qrScanResultFrom` relies on that.
QVariant toVariant(const QrScanResult &result)
{
    return std::visit([](const auto &value) { return QVariant::fromValue(value); }, result);
}

std::optional<QrScanResult> qrScanResultFrom(const QVariant &value)
{
    // The exact type is compared, with no conversion tried; an invalid QVariant matches neither
    // test and gives nullopt.
    if (value.metaType() == QMetaType::fromType<QrProfileResult>())
        return value.value<QrProfileResult>();
    if (value.metaType() == QMetaType::fromType<QrInviteResult>())
        return value.value<QrInviteResult>();
    return std::nullopt;
}

QrScannerScreenController::QrScannerScreenController(QObject *parent) : QObject(parent) {}

std::optional<QrScanResult> QrScannerScreenController::recognise(const QString &text)
{
    // The profile pattern is tried first, so a text that matches both kinds counts as a profile.
    // Group 1 is the username.
    const QRegularExpressionMatch profile = profileLinkPattern().match(text.trimmed());
    if (profile.hasMatch())
        return QrProfileResult{profile.captured(1)};
    if (const std::optional<JoinLink> invite = JoinLink::firstFromText(text))
        return QrInviteResult{invite->token};
    return std::nullopt;
}

QString QrScannerScreenController::cameraErrorText() const
{
    if (_cameraError.isEmpty())
        return QString();
    return QStringLiteral("Камера недоступна (") + _cameraError
        + QStringLiteral(").\nСканеру нужно разрешение на камеру и работающая камера устройства. "
                         "На эмуляторе камеру можно заменить виртуальной сценой.");
}

void QrScannerScreenController::_onDetect(const QStringList &texts)
{
    for (const QString &text : texts) {
        // Once a result is out, codes from later frames stop here, without a snack.
        if (_handled)
            return;
        if (text.isEmpty())
            continue;
        if (const std::optional<QrScanResult> result = recognise(text)) {
            // Set before the signals, so a slot that calls back into `_onDetect` cannot cause a
            // second `finished`.
            _handled = true;
            Q_EMIT handledChanged();
            Q_EMIT finished(toVariant(*result));
            return;
        }
        // The loop goes on: for "", "hello" and a profile link, the first is skipped, the second
        // gives a snack and the third finishes.
        Q_EMIT snack(notTavoLinkText);
    }
}

void QrScannerScreenController::cameraFailed(const QString &description)
{
    if (!_cameraError.isEmpty())
        return;
    // A failure without any description still shows the card.
    _cameraError = description.isEmpty() ? QStringLiteral("unknown") : description;
    Q_EMIT cameraErrorChanged();
}

} // namespace tavo
