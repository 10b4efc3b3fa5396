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

protected:
    // A kind that names what is missing in its own text (for logs); people still see the line.
    explicit PlatformUnsupportedError(QString text) : TavoError(std::move(text)) {}
};

// What a recording could not get: the conversation screen's permission banner names it.
enum class RecordPermission { microphone, camera, cameraAndMicrophone };

inline QString recordPermissionText(RecordPermission permission)
{
    switch (permission) {
    case RecordPermission::microphone:
        return QStringLiteral("нет доступа к микрофону");
    case RecordPermission::camera:
        return QStringLiteral("нет доступа к камере");
    case RecordPermission::cameraAndMicrophone:
        break;
    }
    return QStringLiteral("нет доступа к камере и микрофону");
}

// The microphone or the camera may not be used (or is not there to be used).
class RecordingPermissionDenied : public TavoError {
public:
    explicit RecordingPermissionDenied(RecordPermission permission)
        : TavoError(recordPermissionText(permission)), _permission(permission)
    {
    }

    RecordPermission permission() const noexcept { return _permission; }

private:
    RecordPermission _permission;
};

} // namespace tavo
