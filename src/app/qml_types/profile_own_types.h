#pragma once

// The own profile's C++ types that QML uses (editor, QR card, devices), named to the app's module.

#include "screens/profile/devices_screen.h"
#include "screens/profile/profile_qr_screen.h"
#include "screens/profile/profile_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ProfileScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ProfileScreenController)
    QML_NAMED_ELEMENT(ProfileScreenController)
};

struct ProfileQrScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ProfileQrScreenController)
    QML_NAMED_ELEMENT(ProfileQrScreenController)
};

struct DevicesScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::DevicesScreenController)
    QML_NAMED_ELEMENT(DevicesScreenController)
};

} // namespace tavo
