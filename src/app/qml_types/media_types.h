#pragma once

// The media family's C++ types that QML uses, named to the app's module.

#include "screens/media/attachments.h"
#include "screens/media/channel_post.h"
#include "screens/media/document_tile.h"
#include "screens/media/media_body.h"
#include "screens/media/photo_viewer.h"
#include "screens/media/video_player_screen.h"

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

} // namespace tavo
