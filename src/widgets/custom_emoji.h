#pragma once

// Custom emoji in a message text: each one is a U+FFFC placeholder covered by an entity of type
// "custom_emoji" and length 1 whose value is the file id of the emoji's picture. These helpers
// find the emoji of a received text, cut it into the pieces and the rich text a view shows, and
// make the entities of a text about to be sent. Positions count UTF-16 code units (QString
// indices).

#include "contracts/model.pb.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace tavo {

// The placeholder character a custom emoji occupies in a text.
inline constexpr char16_t kCustomEmojiPlaceholder = u'\uFFFC';

// One custom emoji of a text: where its placeholder is and which picture it shows.
struct EmojiSpan {
    qint64 offset = 0;
    QString fileId;
    bool operator==(const EmojiSpan &) const = default;
};

// The emoji of a text: every "custom_emoji" entity that covers exactly one placeholder inside the
// text; others are ignored. Offsets and lengths come from the network and are checked without
// wrapping. Sorted by offset, one span per offset (the first such entity in list order), so a
// list of entities out of order or repeated never shows a piece of text twice.
QList<EmojiSpan> customEmojiSpans(const QString &text, const QList<v1::Entity> &entities);

// One piece of a text shown with its emoji: a run of text, or the emoji with its file id.
struct EmojiTextPiece {
    bool emoji = false;
    QString text;   // a run of text (may be empty)
    QString fileId; // an emoji
    bool operator==(const EmojiTextPiece &) const = default;
};

// The pieces of a text with emoji (customEmojiSpans), in text order: before each emoji the text
// since the previous one (none before an emoji at offset 0; an empty piece between adjacent
// ones), the emoji, and after the last one the rest of the text (empty when the text ends with
// it). The placeholders themselves are left out. Empty when the text has no emoji.
QList<EmojiTextPiece> customEmojiPieces(const QString &text, const QList<v1::Entity> &entities);

// The pieces as rich text: the runs of text HTML-escaped with their white space kept, each emoji
// a transparent inline image of `side` x `side` pixels aligned to the middle of the line, which
// reserves the place an emoji picture is put over. Nothing from the text enters markup: an
// image's reference carries the file id percent-encoded. A placeholder left in a run (one no
// valid entity covers) becomes U+2060 WORD JOINER: invisible, as in plain text, and one position
// wide. Empty without emoji.
QString customEmojiHtml(const QList<EmojiTextPiece> &pieces, int side);

// The file id in the reference of an image customEmojiHtml made; none for any other reference.
std::optional<QString> customEmojiIdOfImage(const QString &reference);

// Entities as QML passes them around: a list of objects {type, offset, length, value}. Going
// in, an object whose offset or length is not a whole number from 0 to 2^32 - 1 is dropped (it
// could only be malformed); a missing type or value reads as the empty text.
QList<v1::Entity> entitiesFromVariant(const QVariantList &list);
QVariantList entitiesToVariant(const QList<v1::Entity> &entities);

// One "custom_emoji" entity per placeholder of `text`, paired in order with `refs` (file ids).
// Placeholders beyond the refs get none; refs beyond the placeholders are left over.
QList<v1::Entity> customEntitiesFromText(const QString &text, const QStringList &refs);

} // namespace tavo
