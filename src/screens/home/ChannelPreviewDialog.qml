import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A public channel before joining it: its title, description, subscriber count and a pending
// request, with "Отмена" and the joining button (disabled when already subscribed or requested).
// `details` as the chats tab's controller gives it; `answered` comes once, yes only from the
// joining button.
Dialog {
    id: dialog
    objectName: "channelPreviewDialog"
    property var theme: ({})
    property var details: ({})
    property bool _yes: false

    signal answered(bool yes)

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    header: Label {
        objectName: "channelPreviewTitle"
        text: dialog.details.title || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        padding: 24
        bottomPadding: 0
        font.pixelSize: 20
        color: dialog.theme.onSurface || Material.foreground
    }
    contentItem: ColumnLayout {
        spacing: 8
        Label {
            objectName: "channelPreviewDescription"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.details.description || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 12
            elide: Text.ElideRight
            font.pixelSize: 15
            color: dialog.theme.onSurface || Material.foreground
        }
        Label {
            objectName: "channelPreviewMembers"
            Layout.fillWidth: true
            text: dialog.details.members || ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: dialog.theme.onSurfaceVariant || Material.foreground
        }
        Label {
            objectName: "channelPreviewRequested"
            Layout.fillWidth: true
            visible: !!dialog.details.requested
            text: "Заявка на вступление уже отправлена"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: dialog.theme.onSurfaceVariant || Material.foreground
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "channelPreviewCancel"
            flat: true
            text: "Отмена"
            font.capitalization: Font.MixedCase
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "channelPreviewJoin"
            theme: dialog.theme
            enabled: !!dialog.details.buttonEnabled
            text: dialog.details.button || ""
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: { dialog._yes = true; dialog.close() }
        }
    }
    onClosed: {
        const yes = _yes
        _yes = false
        answered(yes)
    }
}
