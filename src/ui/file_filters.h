#pragma once

// Name filters for the desktop's file dialogs. The dialogs match letter case (GTK's chooser, and
// Qt Quick's own over a case-sensitive folder model), so a filter of "*.jpg *.JPG" left out
// "IMG.Jpg"; these patterns match an ending in any letter case.

#include <QString>
#include <QStringList>

namespace tavo {

// The pattern matching in any letter case: "*.jpg" becomes "*.[jJ][pP][gG]", a set "[1-9j]"
// becomes "[1-9jJ]".
QString anyCaseGlob(const QString &pattern);
// A dialog filter "label (p1 p2 ...)" whose patterns "*.<extension>" match in any letter case.
QString anyCaseFilter(const QString &label, const QStringList &extensions);

} // namespace tavo
