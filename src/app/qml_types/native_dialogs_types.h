#pragma once

// The desktop's own dialogs under the PIN lock (ui/native_dialogs.h): the dialog's term that
// GuardedFileDialog.qml keeps, named to the app's module.

#include "ui/native_dialogs.h"

#include <QtQml/qqml.h>

namespace tavo {

struct NativeDialogTermForeign {
    Q_GADGET
    QML_FOREIGN(tavo::NativeDialogTerm)
    QML_NAMED_ELEMENT(NativeDialogTerm)
};

} // namespace tavo
