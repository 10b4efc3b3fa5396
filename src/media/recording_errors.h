#pragma once

#include "protocol/errors.h"

namespace tavo {

// The platform offers no recorder or no camera.
class RecordingUnsupported : public TavoError {
public:
    RecordingUnsupported() : TavoError(QStringLiteral("запись не поддерживается на этой платформе")) {}
};

} // namespace tavo
