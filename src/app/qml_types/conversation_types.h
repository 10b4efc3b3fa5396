#pragma once

// The conversation family's C++ types that QML uses, named to the app's module.

#include "screens/conversation/chat_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChatScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatScreenController)
    QML_NAMED_ELEMENT(ChatScreenController)
};

} // namespace tavo
