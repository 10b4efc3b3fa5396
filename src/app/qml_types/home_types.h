#pragma once

// The home family's C++ types that QML uses, named to the app's module: one small gadget per
// type, QML_FOREIGN of the type and QML_NAMED_ELEMENT of its QML name.

#include "screens/home/chat_list_model.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChatListModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatListModel)
    QML_NAMED_ELEMENT(ChatListModel)
};

} // namespace tavo
