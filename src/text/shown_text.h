#pragma once

// Texts from outside as a view lays them out. Qt lays a text out whole and at once, about a
// millisecond per thousand characters, so a peer's megabyte in any field would hold the window for
// seconds. Every text a peer controls passes through shownText before it reaches a view, with a
// limit that fits what the view can show; the stored value, copies and what is sent on keep the
// whole text.

#include <QString>

#include <string_view>

namespace tavo {

// The longest text any view lays out: a message text's bubble.
inline constexpr qsizetype kMaxShownChars = 16384;

// Limits for the shorter places: a one-line name or title, a few lines (a poll option, a task, an
// address), a paragraph (a description, an explanation, a post's preview).
inline constexpr qsizetype kShownNameChars = 256;
inline constexpr qsizetype kShownLineChars = 1024;
inline constexpr qsizetype kShownParagraphChars = 4096;

// `text` when it has at most `maxChars` UTF-16 code units, else its first `maxChars` (one fewer
// where that would split a surrogate pair) followed by "…". `maxChars` is clamped to
// 1..kMaxShownChars.
QString shownText(const QString &text, qsizetype maxChars = kMaxShownChars);

// shownText of a UTF-8 text as the wire holds it, decoding only the bytes that can be shown: a
// peer's megabyte costs the view the few thousand characters it lays out, not a conversion of
// the whole.
QString shownUtf8(std::string_view utf8, qsizetype maxChars = kMaxShownChars);

} // namespace tavo
