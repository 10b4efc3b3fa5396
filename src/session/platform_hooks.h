#pragma once

// What the session uses of the application frame: the push service's registration, the
// background channel to the native shell and the in-foreground flag. The frame installs the
// real ones at start; until then they do nothing.

#include <QString>

#include <functional>

namespace tavo {

class TavoSession;

struct PlatformHooks {
    // Called each time a connection comes online, before catch-up; not awaited, never fails.
    std::function<void(TavoSession &)> syncPushRegistration;
    // Asks the native shell to stop its background service; failures are swallowed.
    std::function<void()> stopBackgroundService;
    // Asks the native shell to show a notification for a message; failures are swallowed.
    std::function<void(qint64 chatId, const QString &title, const QString &sender, const QString &body, bool silent)>
        notifyMessage;

    static PlatformHooks &I();
};

// Set while the application is in the foreground.
bool appInForeground();
void setAppInForeground(bool foreground);

} // namespace tavo
