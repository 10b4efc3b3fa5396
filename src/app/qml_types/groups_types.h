/*
 * Exposes the group classes to QML through stateless structs that moc reads. The three controllers
 * can be declared in QML, but the member model can't, so QML works with one that C++ has made.
 */
#pragma once

// The groups family's C++ types that QML uses, named to the app's module.

#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_create_wizard.h"
#include "screens/groups/group_member_list_model.h"
#include "screens/groups/group_settings_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct AddMembersSheetControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::AddMembersSheetController)
    QML_NAMED_ELEMENT(AddMembersSheetController)
};

// Keeps its name so that QML can use it as a property's type; declaring one fails with the text
// below.
struct GroupMemberListModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::GroupMemberListModel)
    QML_NAMED_ELEMENT(GroupMemberListModel)
    QML_UNCREATABLE("made by the group settings screen")
};

struct GroupSettingsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::GroupSettingsScreenController)
    QML_NAMED_ELEMENT(GroupSettingsScreenController)
};

struct GroupCreateWizardControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::GroupCreateWizardController)
    QML_NAMED_ELEMENT(GroupCreateWizardController)
};

} // namespace tavo
