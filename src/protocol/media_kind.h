#pragma once

#include <QString>

namespace tavo {

// The kind of a media file. The order is the value's index.
enum class MediaKind { photo, video, stickerEmoji, document, audio, voice, other };

// The category under which the traffic meter counts bytes. The order is the value's index.
enum class TrafficCategory { messages, photo, video, files, stickers, voice, calls, other };

// The kind of a file from its MIME type and whether it carries a voice waveform. Never `other`.
MediaKind mediaKindOf(const QString &mime, bool voice);

TrafficCategory trafficCategoryOf(MediaKind kind);

// Storage keys and their reverse lookup; an unknown text reads as `other`.
struct MediaKindLabelX {
    static QString key(MediaKind kind);
    static MediaKind fromKey(const QString &key);
};

struct TrafficCategoryLabelX {
    static QString key(TrafficCategory category);
    static TrafficCategory fromKey(const QString &key);
};

} // namespace tavo
