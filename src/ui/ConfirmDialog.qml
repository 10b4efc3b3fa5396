import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A question with two answers: "Отмена" (no) and the confirming button (yes). Escape, a click
// outside or any other way of closing it counts as no. `ask` opens it and calls back once with
// the answer.
Dialog {
    id: dialog
    objectName: "confirmDialog"
    property var theme: ({})
    property string message
    property string confirmText: "OK"
    property string cancelText: "Отмена"
    // The confirming button in the error colour (removing, blocking, leaving).
    property bool destructive: false
    // At most this many lines of the message, the last cut with an ellipsis; 0: no limit.
    property int messageLines: 0
    // The program's own warning under the message, outside its scrolling part: a long message (a
    // name from outside in it) scrolls, the warning stays in view. Empty: none.
    property string warning
    property var _callback: null
    property bool _yes: false

    signal answered(bool yes)

    function ask(titleText, messageText, confirm, callback) {
        title = titleText
        message = messageText
        confirmText = confirm
        _callback = callback || null
        _yes = false
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // A dark scrim in both themes (Material's own lightens the page in the dark theme).
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    // The answers and the warning stay in the window whatever the message's length (a name from
    // outside may be long): the dialog keeps 24 px from the window's edges and the message scrolls.
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 48)
    header: Label {
        objectName: "confirmTitle"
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
        spacing: 16
        Flickable {
            id: messageView
            objectName: "confirmMessageView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // At least a line or two of the message when the warning takes the rest.
            Layout.minimumHeight: Math.min(messageLabel.implicitHeight, 40)
            implicitWidth: messageLabel.implicitWidth
            implicitHeight: messageLabel.implicitHeight
            contentWidth: width
            contentHeight: messageLabel.height
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            // Shown for good only when the message goes on below; read once the dialog has opened
            // (while it opens its height is not yet its own, and a bar shown once stays 2.5 s).
            ScrollBar.vertical: ScrollBar {
                policy: dialog.opened && messageView.contentHeight > messageView.height ? ScrollBar.AlwaysOn
                                                                                          : ScrollBar.AsNeeded
            }
            Label {
                id: messageLabel
                objectName: "confirmMessage"
                width: messageView.width
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: dialog.messageLines > 0 ? dialog.messageLines : 2147483647
                elide: dialog.messageLines > 0 ? Text.ElideRight : Text.ElideNone
                font.pixelSize: 15
                color: dialog.theme.onSurfaceVariant || Material.foreground
            }
        }
        Label {
            objectName: "confirmWarning"
            Layout.fillWidth: true
            visible: dialog.warning !== ""
            text: dialog.warning
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: dialog.theme.onSurface || Material.foreground
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "confirmNo"
            flat: true
            text: dialog.cancelText
            font.capitalization: Font.MixedCase
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "confirmYes"
            theme: dialog.theme
            destructive: dialog.destructive
            text: dialog.confirmText
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: { dialog._yes = true; dialog.close() }
        }
    }
    onClosed: {
        const yes = _yes
        const callback = _callback
        _yes = false
        _callback = null
        answered(yes)
        if (callback)
            callback(yes)
    }
}
