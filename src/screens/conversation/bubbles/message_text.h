#pragma once

// A message text with its formatting entities as the bubble draws it: the text cut into
// segments at the entities' edges, each with the merged style of the entities covering it, an
// inline custom emoji, or a link; the segments as one rich text; and where a link of a message
// may open.
//
// The text and its entities come from other people. Nothing of the text enters the markup
// except HTML-escaped runs; a link's target is never written into the markup either: links are
// numbered segments ("seg:<n>") resolved here, against the segments, when tapped. Offsets and
// lengths are unsigned 32-bit from the network and are added in 64 bits. Positions count UTF-16
// code units, and every unit of the text is exactly one position of the rich text (a custom
// emoji's placeholder is its image), so a position in the view is a position in the text.

#include "contracts/model.pb.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace tavo {

// A colour a style names; the view's palette gives its value.
enum class TextColorRole { none, primary, transparent, codeBackground, spoilerBackground };

// The style one segment takes: each member set by the entities covering it, a later entity's
// member replacing an earlier one's.
struct SegmentStyle {
    std::optional<int> weight;          // 700 bold, 600 mention and bot command
    std::optional<bool> italic;
    std::optional<QString> decoration;  // "underline" or "line-through"
    std::optional<QString> family;      // "monospace"
    std::optional<double> size;         // pixels, before the chat's text scale
    TextColorRole color = TextColorRole::none;
    TextColorRole background = TextColorRole::none;
    bool operator==(const SegmentStyle &) const = default;
};

// The style an entity type adds; `revealed` shows spoilers.
SegmentStyle entityStyle(const std::string &type, bool revealed);

struct TextSegment {
    qint64 from = 0;
    qint64 to = 0;
    SegmentStyle style;
    // A custom emoji: a "custom_emoji" entity spans exactly this segment, which is one U+FFFC.
    std::optional<QString> emojiFileId;
    // A "text_link" covers the segment (and it is not a hidden spoiler): what a tap opens, the
    // link's value when it has one, else the segment's own text.
    std::optional<QString> link;
    bool operator==(const TextSegment &) const = default;
};

// The segments of `text`: cut at 0, the text's end, and both edges of every entity that ends
// inside the text; each styled by the entities covering it whole, in list order.
QList<TextSegment> messageSegments(const QString &text, const QList<v1::Entity> &entities, bool revealed);

// Whether any entity is a spoiler.
bool hasSpoiler(const QList<v1::Entity> &entities);

// The colours the styles name.
struct TextPalette {
    QColor primary;
    QColor codeBackground;
    QColor spoilerBackground;
};

// The segments as one rich text, every run escaped, emoji as `emojiSide`-pixel images that
// CustomEmojiLayout::places finds, links as "seg:<index>" anchors. `scale` multiplies the sizes
// the styles set.
QString messageHtml(const QString &text, const QList<TextSegment> &segments, const TextPalette &palette,
                    int emojiSide = 28, double scale = 1.0);

// The target of a link anchor messageHtml made; none for anything else.
std::optional<QString> segmentLinkTarget(const QList<TextSegment> &segments, const QString &anchor);

// Where a link goes: the system's opener for http and https, the program's own link handling for
// "tavo" links it knows (an invite, a profile), nowhere for anything else.
enum class LinkRoute { none, system, app };
struct ResolvedLink {
    LinkRoute route = LinkRoute::none;
    QString url;
    bool operator==(const ResolvedLink &) const = default;
};
// A text without "://" gets "https://" in front; a text that does not parse as a URL goes
// nowhere.
ResolvedLink resolveMessageLink(const QString &text);

// Opens a link of a message by its route: http(s) with QDesktopServices, an invite or profile
// link through the program's own handlers (the invite is confirmed, the profile shown). Failures
// are silent.
void openMessageLink(const QString &text);

} // namespace tavo
