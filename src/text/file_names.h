#pragma once

// Names from outside (a peer's attachment name, a caller's name, the device that asks to sign
// in) as the user sees them. Bidirectional control characters reorder what follows them on
// screen: "report\u202Efdp.sh" draws as "reporths.pdf", and an override left open in a name
// turns the rest of its paragraph around, the program's own words after it too. Every place that
// shows a file name, and every name shown beside a question the user answers about that person
// or device, takes it through shownCleanName, which also caps its length for layout; a name
// proposed as a file to save loses its controls (withoutBidiControls) but keeps its length. So
// what the user reads is what the file, the caller or the device is called.

#include <QString>

namespace tavo {

// The embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the marks
// (U+200E, U+200F, U+061C).
bool isBidiControl(QChar c);

// `name` without any bidirectional control character; everything else stays as it is.
QString withoutBidiControls(const QString &name);

// `name` as a view shows it: without bidirectional controls, then cut to a name line
// (shownText, kShownNameChars). Only the characters the line keeps are copied, so a peer's
// megabyte costs one pass over it.
QString shownCleanName(const QString &name);

// A file name as a view shows it: shownCleanName.
QString shownFileName(const QString &name);

} // namespace tavo
