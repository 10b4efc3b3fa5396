/*
 * Ties six classes to the names under which QML finds them, with one stateless struct for each.
 * None is marked uncreatable or anonymous, so QML may declare them itself, which takes a default
 * constructor in the class. When a class is renamed in C++, its QML_FOREIGN line has to follow,
 * while the element name can stay and spare the QML files.
 */
#pragma once

// The conversation's message actions, reactions and chat menu, named to the app's module.

#include "screens/conversation/actions/chat_menu.h"
#include "screens/conversation/actions/message_actions.h"
#include "screens/conversation/actions/pinned_banner.h"
#include "screens/conversation/actions/reactions.h"

#include <QtQml/qqml.h>

namespace tavo {

struct MessageActionsControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::MessageActionsController)
    QML_NAMED_ELEMENT(MessageActionsController)
};

struct ChatMenuControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChatMenuController)
    QML_NAMED_ELEMENT(ChatMenuController)
};

struct ReactionStripControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ReactionStripController)
    QML_NAMED_ELEMENT(ReactionStripController)
};

struct ReactionPickerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ReactionPickerController)
    QML_NAMED_ELEMENT(ReactionPickerController)
};

struct ReactionEffectsForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ReactionEffects)
    QML_NAMED_ELEMENT(ReactionEffects)
};

struct PinnedBannerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PinnedBannerController)
    QML_NAMED_ELEMENT(PinnedBannerController)
};

} // namespace tavo
