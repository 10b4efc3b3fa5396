#pragma once

// The channel post editor's and the post comments screen's C++ types that QML uses, named to the
// app's module.

#include "screens/channels/channel_comments_screen.h"
#include "screens/channels/post_editor_screen.h"
#include "screens/channels/post_media.h"

#include <QtQml/qqml.h>

namespace tavo {

struct PostEditorScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PostEditorScreenController)
    QML_NAMED_ELEMENT(PostEditorScreenController)
};

struct PostMediaControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PostMediaController)
    QML_NAMED_ELEMENT(PostMediaController)
};

struct ChannelCommentsScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::ChannelCommentsScreenController)
    QML_NAMED_ELEMENT(ChannelCommentsScreenController)
};

struct CommentListModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::CommentListModel)
    QML_NAMED_ELEMENT(CommentListModel)
    QML_UNCREATABLE("made by the comments screen")
};

} // namespace tavo
