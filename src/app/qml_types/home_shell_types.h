#pragma once

// The home shell's controller, named to the app's module.

#include "screens/home/home_shell.h"

#include <QtQml/qqml.h>

namespace tavo {

struct HomeShellControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::HomeShellController)
    QML_NAMED_ELEMENT(HomeShellController)
};

} // namespace tavo
