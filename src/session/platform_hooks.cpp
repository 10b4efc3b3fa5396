#include "session/platform_hooks.h"

namespace tavo {

namespace {
bool g_foreground = false;
}

PlatformHooks &PlatformHooks::I()
{
    static PlatformHooks hooks;
    return hooks;
}

bool appInForeground() { return g_foreground; }

void setAppInForeground(bool foreground) { g_foreground = foreground; }

} // namespace tavo
