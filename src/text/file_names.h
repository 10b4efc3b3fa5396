#pragma once

// File names from outside as the user sees them and as they are proposed for saving. Shown, a
// file name is a name like any other (shownCleanName, text/shown_text.h): "report\u202Efdp.sh"
// would draw as "reporths.pdf". A name proposed as a file to save loses its bidirectional controls
// (withoutBidiControls) but keeps its length.

#include "text/shown_text.h"

#include <QString>

namespace tavo {

// `name` without any bidirectional control character (isBidiControl); everything else stays as it
// is.
QString withoutBidiControls(const QString &name);

// A file name as a view shows it: shownCleanName.
QString shownFileName(const QString &name);

} // namespace tavo
