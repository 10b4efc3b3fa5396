/*
 * Makes the call classes known to QML through structs that hold no state and are there for moc and
 * the QML type registration to read. The controllers and the video feed can be declared in QML by
 * name, while the two models have to come from C++. Changing an element name here breaks the QML
 * that uses the old one.
 */
#pragma once

// The calls family's C++ types that QML uses, named to the app's module.

#include "screens/calls/call_history_model.h"
#include "screens/calls/call_overlay.h"
#include "screens/calls/call_screen.h"
#include "screens/calls/calls_screen.h"
#include "screens/calls/new_call_sheet.h"

#include <QtQml/qqml.h>

namespace tavo {

// QML may still name this type, for instance as the type of a property; declaring one is an error
// that shows the text below.
struct CallHistoryModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CallHistoryModel)
    QML_NAMED_ELEMENT(CallHistoryModel)
    QML_UNCREATABLE("made by the calls screen's controller")
};

struct CallsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CallsScreenController)
    QML_NAMED_ELEMENT(CallsScreenController)
};

struct NewCallContactsModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::NewCallContactsModel)
    QML_NAMED_ELEMENT(NewCallContactsModel)
    QML_UNCREATABLE("made by the new-call sheet's controller")
};

struct NewCallSheetControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::NewCallSheetController)
    QML_NAMED_ELEMENT(NewCallSheetController)
};

struct CallScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CallScreenController)
    QML_NAMED_ELEMENT(CallScreenController)
};

struct CallOverlayControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CallOverlayController)
    QML_NAMED_ELEMENT(CallOverlayController)
};

// No header above bears this class's name, so its declaration has to arrive through one of the
// others.
struct ActiveCallBannerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ActiveCallBannerController)
    QML_NAMED_ELEMENT(ActiveCallBannerController)
};

struct CallVideoFeedForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CallVideoFeed)
    QML_NAMED_ELEMENT(CallVideoFeed)
};

} // namespace tavo
