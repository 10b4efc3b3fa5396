#pragma once

// The composer's C++ types that QML uses, named to the app's module.

#include "screens/conversation/composer/composer_controller.h"
#include "screens/conversation/composer/entity_highlighter.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ComposerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ComposerController)
    QML_NAMED_ELEMENT(ComposerController)
};

struct EntityHighlighterForeign {
    Q_GADGET
    QML_FOREIGN(tavo::EntityHighlighter)
    QML_NAMED_ELEMENT(EntityHighlighter)
};

} // namespace tavo
