#pragma once

// The bubbles' C++ types that QML uses, named to the app's module.

#include "screens/conversation/bubbles/bubble_controller.h"
#include "screens/conversation/bubbles/text_selection.h"

#include <QtQml/qqml.h>

namespace tavo {

struct BubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::BubbleController)
    QML_NAMED_ELEMENT(BubbleController)
};

struct TextSelectionControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::TextSelectionController)
    QML_NAMED_ELEMENT(TextSelectionController)
};

} // namespace tavo
