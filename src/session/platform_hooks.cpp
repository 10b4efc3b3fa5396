#include "session/platform_hooks.h"

namespace tavo {

namespace {
// A desktop program starts with its window shown.
bool g_foreground = true;
}

PlatformHooks &PlatformHooks::I()
{
    static PlatformHooks hooks;
    return hooks;
}

bool appInForeground() { return g_foreground; }

void setAppInForeground(bool foreground) { g_foreground = foreground; }

} // namespace tavo
