#pragma once

// Custom emoji in a message text: each one is a U+FFFC placeholder covered by an entity of type
// "custom_emoji" and length 1 whose value is the file id of the emoji's picture. These helpers
// find the emoji of a received text and make the entities of a text about to be sent. Positions
// count UTF-16 code units (QString indices).

#include "contracts/model.pb.h"

#include <QList>
#include <QString>
#include <QStringList>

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

// One "custom_emoji" entity per placeholder of `text`, paired in order with `refs` (file ids).
// Placeholders beyond the refs get none; refs beyond the placeholders are left over.
QList<v1::Entity> customEntitiesFromText(const QString &text, const QStringList &refs);

} // namespace tavo
