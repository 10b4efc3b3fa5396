#pragma once

// The base of the screen controllers, named to the app's module without a name of its own, so
// that QML knows the `session` property every controller inherits from it.

#include "screens/session_bound.h"

#include <QtQml/qqml.h>

namespace tavo {

struct SessionBoundControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SessionBoundController)
    QML_ANONYMOUS
};

} // namespace tavo
