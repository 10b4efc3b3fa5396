#pragma once

// The contacts tab's C++ types that QML uses, named to the app's module.

#include "screens/home/contact_list_model.h"
#include "screens/home/contacts_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ContactListModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ContactListModel)
    QML_NAMED_ELEMENT(ContactListModel)
    QML_UNCREATABLE("made by the contacts screen's controller")
};

struct ContactsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ContactsScreenController)
    QML_NAMED_ELEMENT(ContactsScreenController)
};

} // namespace tavo
