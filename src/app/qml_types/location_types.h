/*
 * Gives QML the map and location classes by way of stateless registration structs. Four
 * controllers get a name and can be declared there, while the tile model is registered without
 * one.
 */
#pragma once

// The location family's C++ types that QML uses, named to the app's module.

#include "screens/location/location_bubble.h"
#include "screens/location/location_send_screen.h"
#include "screens/location/map_viewer_screen.h"
#include "screens/location/tavo_map.h"

#include <QtQml/qqml.h>

namespace tavo {

struct TavoMapControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::TavoMapController)
    QML_NAMED_ELEMENT(TavoMapController)
};

// With no name QML can't declare one, yet it knows the type's properties when a C++ property hands
// one over.
struct MapTileModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::MapTileModel)
    QML_ANONYMOUS
};

struct LocationBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::LocationBubbleController)
    QML_NAMED_ELEMENT(LocationBubbleController)
};

struct LocationSendScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::LocationSendScreenController)
    QML_NAMED_ELEMENT(LocationSendScreenController)
};

struct MapViewerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::MapViewerController)
    QML_NAMED_ELEMENT(MapViewerController)
};

} // namespace tavo
