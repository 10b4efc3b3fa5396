/*
 * Registers the settings controllers and the storage chart with QML, one stateless struct for
 * each. Each element is named after its C++ class and can be declared in QML, since none is marked
 * uncreatable or anonymous. To add a settings page's controller, include its header above and add
 * a struct of the same form; without the struct QML does not find the class by name through this
 * registration.
 */
#pragma once

// The settings family's C++ types that QML uses, named to the app's module.

#include "screens/settings/settings_home_screen.h"
#include "screens/settings/emoji_settings_screen.h"
#include "screens/settings/notify_category_screen.h"
#include "screens/settings/settings_appearance_screen.h"
#include "screens/settings/settings_notifications_screen.h"
#include "screens/settings/settings_power_screen.h"
#include "screens/settings/settings_privacy_screen.h"
#include "screens/settings/settings_storage_screen.h"
#include "screens/settings/storage_ring.h"

#include <QtQml/qqml.h>

namespace tavo {

// The only class here that is not named as a controller; QML declares it in the same way as the
// others.
struct RingChartForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RingChart)
    QML_NAMED_ELEMENT(RingChart)
};

struct SettingsStorageScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsStorageScreenController)
    QML_NAMED_ELEMENT(SettingsStorageScreenController)
};

struct SettingsHomeScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsHomeScreenController)
    QML_NAMED_ELEMENT(SettingsHomeScreenController)
};

struct SettingsPowerScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsPowerScreenController)
    QML_NAMED_ELEMENT(SettingsPowerScreenController)
};

// No header above bears this class's name, so its declaration has to come in through one of the
// others; removing an include that looks unneeded could break this struct.
struct SettingsLanguageScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsLanguageScreenController)
    QML_NAMED_ELEMENT(SettingsLanguageScreenController)
};

struct SettingsNotificationsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsNotificationsScreenController)
    QML_NAMED_ELEMENT(SettingsNotificationsScreenController)
};

// The struct's own name is not what QML sees; it only has to be unique in the namespace, which the
// "Foreign" ending helps with.
struct NotifyCategoryScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::NotifyCategoryScreenController)
    QML_NAMED_ELEMENT(NotifyCategoryScreenController)
};

struct EmojiSettingsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::EmojiSettingsScreenController)
    QML_NAMED_ELEMENT(EmojiSettingsScreenController)
};

struct SettingsAppearanceScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsAppearanceScreenController)
    QML_NAMED_ELEMENT(SettingsAppearanceScreenController)
};

struct SettingsPrivacyScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SettingsPrivacyScreenController)
    QML_NAMED_ELEMENT(SettingsPrivacyScreenController)
};

} // namespace tavo
