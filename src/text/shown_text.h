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

// ---- Names --------------------------------------------------------------------------------------
// Names and titles a peer or a token supplies (a person's or a chat's name, a channel's title, an
// attachment's name, the device that asks to sign in). Bidirectional control characters reorder
// what follows them on screen: an override left open in a name turns the rest of its paragraph
// around, the program's own words after it too. A line break in a name starts a line of its own
// that reads as the program's ("Tavo Desktop\n\nЭто ваше устройство…") and pushes the program's
// own lines away. Every place that shows such a name, in a list, a title, a question, a
// notification or a line of the program's own words, takes it through shownCleanName (or
// shownCleanNameUtf8 from the wire), so what the user reads is what the person, the chat or the
// device is called, on one line, and never the program speaking.

// The embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the marks
// (U+200E, U+200F, U+061C).
bool isBidiControl(QChar c);

// Line breaks (\n, \r, U+0085, U+2028, U+2029) and the other control characters (U+0000..U+001F,
// U+007F..U+009F).
bool isNameBreak(QChar c);

// `name` as a view shows it: without bidirectional controls, each run of breaks (isNameBreak) one
// space between what stays and none at either end, then cut to a name line (shownText,
// kShownNameChars). Only the characters the line keeps are copied, and reading stops once the
// line is full, so a peer's megabyte costs at most one pass over it.
QString shownCleanName(const QString &name);
// The same of a name in UTF-8 as the wire holds it, decoding only what the line needs.
QString shownCleanNameUtf8(std::string_view utf8);

// A person as a view names them: the shown display name, else `usernamePrefix` and the username,
// shown the same way (a display name that shows as nothing counts as none).
QString shownPersonName(const QString &displayName, const QString &username,
                        const QString &usernamePrefix = QString());

// The letter of an avatar's circle for a name as shown: its first character (a surrogate pair
// whole), in upper case; empty for an empty name.
QString shownLetter(const QString &shownName);

} // namespace tavo
