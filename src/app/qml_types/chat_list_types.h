#pragma once

// The chats tab's controller, named to the app's module.

#include "screens/home/chat_list_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChatListScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatListScreenController)
    QML_NAMED_ELEMENT(ChatListScreenController)
};

} // namespace tavo
