#pragma once

#include "protocol/errors.h"

namespace tavo {

// The platform offers no recorder or no camera.
class RecordingUnsupported : public TavoError {
public:
    RecordingUnsupported() : TavoError(QStringLiteral("запись не поддерживается на этой платформе")) {}
};

// A feature this build of the program lacks on this platform: a call engine, a GStreamer element
// a player needs, a file dialog, the desktop's file opener. Shown to the user as the text table's
// "not available on this platform" line (friendlyError); its own text is that line's Russian.
class PlatformUnsupportedError : public TavoError {
public:
    PlatformUnsupportedError() : TavoError(QStringLiteral("на этой платформе функция пока недоступна")) {}
};

} // namespace tavo
