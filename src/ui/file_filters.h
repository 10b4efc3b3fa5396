#pragma once

// Name filters for the desktop's file dialogs. The dialogs match letter case (GTK's chooser, and
// Qt Quick's own over a case-sensitive folder model), so a filter of "*.jpg *.JPG" left out
// "IMG.Jpg"; these patterns match an ending in any letter case. A desktop's dialog names each
// filter by its label alone; Qt Quick's own shows the whole filter, so there the filters show
// their plain endings ("*.jpg") and the dialog's listing matches them in any letter case.

#include <QString>
#include <QStringList>

class QObject;

namespace tavo {

// The pattern matching in any letter case: "*.jpg" becomes "*.[jJ][pP][gG]", a set "[1-9j]"
// becomes "[1-9jJ]".
QString anyCaseGlob(const QString &pattern);
// A dialog filter "label (p1 p2 ...)" whose patterns "*.<extension>" match in any letter case.
QString anyCaseFilter(const QString &label, const QStringList &extensions);
// The filter as a person reads it: each any-case letter "[jJ]" as its small letter, so that
// "Фото (*.[pP][nN][gG] *.[jJ][pP][gG])" reads "Фото (*.png *.jpg)"; anything else as it stands.
QString plainFilter(const QString &filter);
// Called as `dialog` (a QtQuick.Dialogs FileDialog) opens. Where it shows as Qt Quick's own
// dialog in its window, its filter list shows the plain filters and its listing matches in any
// letter case (a choice in the list hands the dialog the plain filter, which then matches in any
// case too). A desktop's own dialog is left as it is. Answers whether Qt Quick's dialog was found.
bool showFiltersPlainly(QObject *dialog);

} // namespace tavo
