#pragma once

// The recording family's C++ types that QML uses, named to the app's module.

#include "screens/recording/composer_recording.h"
#include "screens/recording/recording_views.h"

#include <QtQml/qqml.h>

namespace tavo {

struct ComposerRecordingForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ComposerRecording)
    QML_NAMED_ELEMENT(ComposerRecording)
    QML_UNCREATABLE("Owned by the chat screen")
};

struct RoundPreviewForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RoundPreview)
    QML_NAMED_ELEMENT(RoundPreview)
};

struct CircleRecordControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CircleRecordController)
    QML_NAMED_ELEMENT(CircleRecordController)
};

struct VoiceReviewControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::VoiceReviewController)
    QML_NAMED_ELEMENT(VoiceReviewController)
};

} // namespace tavo
