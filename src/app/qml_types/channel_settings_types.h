#pragma once

// The channel settings screen's C++ types that QML uses, named to the app's module.

#include "screens/channels/channel_growth_chart.h"
#include "screens/channels/channel_settings_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ChannelSettingsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelSettingsScreenController)
    QML_NAMED_ELEMENT(ChannelSettingsScreenController)
};

struct ChannelGrowthChartForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelGrowthChart)
    QML_NAMED_ELEMENT(ChannelGrowthChart)
};

} // namespace tavo
