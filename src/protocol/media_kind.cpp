/*
 * Sorts files into kinds by MIME type, maps kinds to traffic categories, and turns both enums into
 * text keys and back. The key tables are indexed by enum value, so each has to list its keys in
 * the enum's order; a key that is not found reads as other.
 */
#include "protocol/media_kind.h"

#include <array>

namespace tavo {

namespace {

constexpr std::array<const char *, 7> kMediaKindKeys = {
    "photo", "video", "sticker", "document", "audio", "voice", "other"};

constexpr std::array<const char *, 8> kTrafficCategoryKeys = {
    "messages", "photo", "video", "files", "stickers", "voice", "calls", "other"};

template <typename E, size_t N>
E fromKeyIn(const std::array<const char *, N> &keys, const QString &key, E fallback)
{
    // The position of the match is the enum value: "photo" gives 0 among media kinds but 1 among
    // traffic categories. Case matters.
    for (size_t i = 0; i < N; ++i) {
        if (key == QLatin1String(keys[i]))
            return static_cast<E>(i);
    }
    return fallback;
}

} // namespace

MediaKind mediaKindOf(const QString &mime, bool voice)
{
    // The flag wins over the MIME type, so a voice recording of type audio/ogg does not become
    // audio.
    if (voice)
        return MediaKind::voice;
    const QString m = mime.toLower();
    // Has to come before the image/ test, which would take a GIF for a photo.
    if (m.startsWith(QLatin1String("image/gif")))
        return MediaKind::stickerEmoji;
    if (m.startsWith(QLatin1String("image/")))
        return MediaKind::photo;
    if (m.startsWith(QLatin1String("video/")))
        return MediaKind::video;
    if (m.startsWith(QLatin1String("audio/")))
        return MediaKind::audio;
    return MediaKind::document;
}

TrafficCategory trafficCategoryOf(MediaKind kind)
{
    switch (kind) {
    case MediaKind::photo: return TrafficCategory::photo;
    case MediaKind::video: return TrafficCategory::video;
    case MediaKind::stickerEmoji: return TrafficCategory::stickers;
    case MediaKind::document:
    case MediaKind::audio: return TrafficCategory::files;
    case MediaKind::voice: return TrafficCategory::voice;
    case MediaKind::other: break;
    }
    return TrafficCategory::other;
}

QString MediaKindLabelX::key(MediaKind kind)
{
    return QLatin1String(kMediaKindKeys[size_t(kind)]);
}

MediaKind MediaKindLabelX::fromKey(const QString &key)
{
    return fromKeyIn(kMediaKindKeys, key, MediaKind::other);
}

QString TrafficCategoryLabelX::key(TrafficCategory category)
{
    return QLatin1String(kTrafficCategoryKeys[size_t(category)]);
}

TrafficCategory TrafficCategoryLabelX::fromKey(const QString &key)
{
    return fromKeyIn(kTrafficCategoryKeys, key, TrafficCategory::other);
}

} // namespace tavo
