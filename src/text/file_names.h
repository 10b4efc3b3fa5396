#pragma once

// File names from outside (a peer's attachment name) as the user sees them. Bidirectional
// control characters reorder what follows them on screen: "report\u202Efdp.sh" draws as
// "reporths.pdf". Every place that shows such a name takes it through shownFileName, which also
// caps its length for layout; a name proposed as a file to save loses its controls
// (withoutBidiControls) but keeps its length. So what the user reads is what the file is called.

#include <QString>

namespace tavo {

// The embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) and the marks
// (U+200E, U+200F, U+061C).
bool isBidiControl(QChar c);

// `name` without any bidirectional control character; everything else stays as it is.
QString withoutBidiControls(const QString &name);

// `name` as a view shows it: without bidirectional controls, then cut to a name line
// (shownText, kShownNameChars).
QString shownFileName(const QString &name);

} // namespace tavo
