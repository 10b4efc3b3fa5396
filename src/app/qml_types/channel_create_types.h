#pragma once

// The channel creation wizard's and the channel catalog's C++ types that QML uses, named to the
// app's module.

#include "screens/channels/channel_catalog_model.h"
#include "screens/channels/channel_catalog_screen.h"
#include "screens/channels/channel_create_wizard.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChannelCreateWizardControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelCreateWizardController)
    QML_NAMED_ELEMENT(ChannelCreateWizardController)
};

struct ChannelCatalogScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelCatalogScreenController)
    QML_NAMED_ELEMENT(ChannelCatalogScreenController)
};

struct ChannelCatalogModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelCatalogModel)
    QML_NAMED_ELEMENT(ChannelCatalogModel)
    QML_UNCREATABLE("made by the channel catalog")
};

} // namespace tavo
