#pragma once

// The QR scanner's C++ controller (profile family), named to the app's module.

#include "screens/profile/qr_scanner_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct QrScannerScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::QrScannerScreenController)
    QML_NAMED_ELEMENT(QrScannerScreenController)
};

} // namespace tavo
