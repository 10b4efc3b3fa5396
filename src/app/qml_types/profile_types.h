#pragma once

// The profile family's C++ types that QML uses, named to the app's module.

#include "screens/profile/user_profile_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct UserProfileScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::UserProfileScreenController)
    QML_NAMED_ELEMENT(UserProfileScreenController)
};

} // namespace tavo
