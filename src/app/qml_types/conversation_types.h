#pragma once

// The conversation family's C++ types that QML uses, named to the app's module.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "screens/conversation/message_list_model.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChatScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatScreenController)
    QML_NAMED_ELEMENT(ChatScreenController)
};

struct FormattedTextControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::FormattedTextController)
    QML_NAMED_ELEMENT(FormattedTextController)
    QML_UNCREATABLE("Owned by the chat screen")
};

struct MessageListModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::MessageListModel)
    QML_NAMED_ELEMENT(MessageListModel)
    QML_UNCREATABLE("Owned by the chat screen")
};

} // namespace tavo
