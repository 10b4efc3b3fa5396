import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A question with one text field: the field has the focus when it opens and Enter submits, as
// does the confirming button; "Отмена", Escape or a click outside closes it with nothing. `ask`
// opens it and calls back once with the text, only when submitted. The label is the empty field's
// hint, or with `labelAbove` the field's name above it, which stays while the field holds text.
Dialog {
    id: dialog
    objectName: "promptDialog"
    property var theme: ({})
    property string label
    property bool labelAbove: false
    property string confirmText: "OK"
    property string cancelText: "Отмена"
    property alias text: field.text
    property alias field: field
    property var _callback: null

    signal submitted(string text)

    function ask(titleText, labelText, confirm, callback, initialText) {
        title = titleText
        label = labelText
        confirmText = confirm
        field.text = initialText || ""
        _callback = callback || null
        open()
    }
    function submit() {
        const value = field.text
        const callback = _callback
        _callback = null
        close()
        submitted(value)
        if (callback)
            callback(value)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // A dark scrim in both themes (Material's own lightens the page in the dark theme).
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    onOpened: field.forceActiveFocus()
    onClosed: _callback = null
    header: Label {
        visible: dialog.title !== ""
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        padding: 24
        bottomPadding: 0
        font.pixelSize: 20
        color: dialog.theme.onSurface || Material.foreground
    }
    contentItem: ColumnLayout {
        spacing: 4
        Label {
            objectName: "promptLabel"
            visible: dialog.labelAbove
            Layout.fillWidth: true
            text: dialog.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: dialog.theme.onSurfaceVariant || Material.hintTextColor
        }
        TextField {
            id: field
            objectName: "promptField"
            Layout.fillWidth: true
            placeholderText: dialog.labelAbove ? "" : dialog.label
            selectByMouse: true
            onAccepted: dialog.submit()
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "promptCancel"
            flat: true
            text: dialog.cancelText
            font.capitalization: Font.MixedCase
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "promptSubmit"
            theme: dialog.theme
            text: dialog.confirmText
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.submit()
        }
    }
}
