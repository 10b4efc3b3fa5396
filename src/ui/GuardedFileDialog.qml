import QtQuick
import QtQuick.Dialogs
import Tavo

// The desktop's file dialog as a view declares it, under the PIN lock (ui/native_dialogs.h): the
// lock rejects it as it shuts, and a choice made while locked, or in a dialog opened before the
// lock shut, is dropped. Views handle `chosen` in place of `accepted`, and `dismissed` (rejected,
// or a choice dropped) in place of `rejected`.
FileDialog {
    id: dialog
    signal chosen(url file)
    signal dismissed()

    NativeDialogTerm { id: term }

    onVisibleChanged: if (visible) term.open(dialog)
    onAccepted: {
        if (term.counts())
            dialog.chosen(dialog.selectedFile)
        else
            dialog.dismissed()
    }
    onRejected: dialog.dismissed()
}
