#pragma once

// The local search's C++ types that QML uses, named to the app's module.

#include "screens/home/search_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct SearchScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SearchScreenController)
    QML_NAMED_ELEMENT(SearchScreenController)
};

} // namespace tavo
