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
//
// A peer chooses how many entities a message carries and how long its text is: only the first
// `drawnEntityCap` entities and the first `kMaxDrawnChars` of the text are drawn, the segments
// come from one sweep over the sorted entity edges, and a bubble takes its segments and rich text
// from a small cache shared by all bubbles, so a message costs its work once, not once per
// delegate made while scrolling.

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
    // Where the link shows itself: the whole range of the text the link entity covers (inside
    // the text) when it opens its value, else the segment itself.
    qint64 linkFrom = 0;
    qint64 linkTo = 0;
    bool operator==(const TextSegment &) const = default;
};

// How many entities of a message are drawn: at most kMaxEntryEntities (1,000; store/model.h),
// and at most one per 4 characters of its text (though always 64, so that a short text keeps all
// its formatting). Entities beyond it, in list order, are left out of drawing.
qsizetype drawnEntityCap(qsizetype textSize);

// How much of a text a bubble draws: its first 16,384 code units (never half a surrogate pair),
// then "…". Qt lays a text out whole and at once, about a millisecond per thousand characters: a
// megabyte would hold the window for a second. The whole text stays the message's (copying it
// copies all of it).
inline constexpr qsizetype kMaxDrawnChars = 16384; // kMaxShownChars (text/shown_text.h)
QString drawnMessageText(const QString &text);

// A text and its entities as a bubble draws them: the drawn part of the text, and the first
// drawnEntityCap entities of it with those that end inside the text but past the drawn part cut
// at its end (those wholly past it left out).
struct DrawnMessage {
    QString text;
    QList<v1::Entity> entities;
};
DrawnMessage drawnMessage(const QString &text, const QList<v1::Entity> &entities);

// The segments of `text`: cut at 0, the text's end, and both edges of every drawn entity that
// ends inside the text; each styled by the drawn entities covering it whole, in list order.
// One sweep over the sorted edges: O((n + k) log k) for k drawn entities.
QList<TextSegment> messageSegments(const QString &text, const QList<v1::Entity> &entities, bool revealed);

// Whether any drawn entity of a text of `textSize` characters is a spoiler.
bool hasSpoiler(const QList<v1::Entity> &entities, qsizetype textSize);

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

// A message text as a bubble draws it: its segments and their rich text.
struct MessageText {
    QList<TextSegment> segments;
    QString html;
};

// messageSegments and messageHtml of the drawn part of a text (drawnMessage), kept for the next
// bubble that shows the same text, entities, reveal and style (an edited message is another text
// and misses). The cache holds at most 32 MiB of texts, their rich texts and segments.
MessageText cachedMessageText(const QString &text, const QList<v1::Entity> &entities, bool revealed,
                              const TextPalette &palette, int emojiSide = 28, double scale = 1.0);

// The link segment of an anchor messageHtml made; none for anything else.
const TextSegment *segmentOfAnchor(const QList<TextSegment> &segments, const QString &anchor);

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

// Whether a tapped link opens at once: it goes nowhere (`none`); it opens at once (`open`): an
// in-app "tavo" link, a link that is its own text, or a web link whose host (and port) is the one
// its text shows ("www." and case aside); or it asks first (`ask`): a web link whose text shows
// another host or no address at all ("here", "bankname.example" over a link to evil.example).
enum class LinkOpening { none, open, ask };
LinkOpening messageLinkOpening(QStringView shown, const QString &target);

// Opens a link of a message by its route: http(s) with QDesktopServices, an invite or profile
// link through the program's own handlers (the invite is confirmed, the profile shown). Failures
// are silent.
void openMessageLink(const QString &text);

} // namespace tavo
