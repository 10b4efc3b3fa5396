/*
 * Registers the media controllers, the two painters and the round video view with QML, each
 * through a struct without data. All of them are named and none is marked uncreatable, so a QML
 * file can declare one and the engine then builds the C++ object. A new class needs its header
 * included above, because the registration has to see the full type.
 */
#pragma once

// The media family's C++ types that QML uses, named to the app's module.

#include "screens/media/attachments.h"
#include "screens/media/channel_post.h"
#include "screens/media/document_tile.h"
#include "screens/media/media_body.h"
#include "screens/media/photo_viewer.h"
#include "screens/media/video_player_screen.h"
#include "screens/media/voice_circle.h"
#include "screens/media/voice_circle_paint.h"

#include <QtQml/qqml.h>

namespace tavo {

struct AttachmentsControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::AttachmentsController)
    QML_NAMED_ELEMENT(AttachmentsController)
};

struct DocumentTileControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::DocumentTileController)
    QML_NAMED_ELEMENT(DocumentTileController)
};

struct PhotoViewerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PhotoViewerController)
    QML_NAMED_ELEMENT(PhotoViewerController)
};

struct VideoPlayerControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::VideoPlayerController)
    QML_NAMED_ELEMENT(VideoPlayerController)
};

struct MediaBodyControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::MediaBodyController)
    QML_NAMED_ELEMENT(MediaBodyController)
};

struct ChannelPostControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelPostController)
    QML_NAMED_ELEMENT(ChannelPostController)
};

// Neither this class nor CircleBubbleController has a header of its own name above; both have to
// be declared in one of the others.
struct VoiceBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::VoiceBubbleController)
    QML_NAMED_ELEMENT(VoiceBubbleController)
};

struct CircleBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CircleBubbleController)
    QML_NAMED_ELEMENT(CircleBubbleController)
};

struct WavePainterForeign {
    Q_GADGET
    QML_FOREIGN(tavo::WavePainter)
    QML_NAMED_ELEMENT(WavePainter)
};

// A different element from RingChart in settings_types.h; names have to stay unique within the
// module, so neither can take the other's.
struct RingPainterForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RingPainter)
    QML_NAMED_ELEMENT(RingPainter)
};

struct RoundVideoViewForeign {
    Q_GADGET
    QML_FOREIGN(tavo::RoundVideoView)
    QML_NAMED_ELEMENT(RoundVideoView)
};

} // namespace tavo
