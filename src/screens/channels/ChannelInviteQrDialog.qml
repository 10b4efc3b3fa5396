import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// An invite link of the channel as a QR code, with the link under it to select and copy.
// Loaded from its file on first use.
Dialog {
    id: qrDialog
    objectName: "inviteQrDialog"
    property var theme: ({})
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    title: "QR ссылки-приглашения"
    property string link
    readonly property color _onSurface: theme.onSurface || "black"
    function show(text) {
        link = text
        open()
    }
    header: Label { text: qrDialog.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: qrDialog._onSurface }
    contentItem: ColumnLayout {
        spacing: 12
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 220; implicitHeight: 220
            TavoQrPainter {
                id: qr
                objectName: "inviteQrPainter"
                anchors.fill: parent
                visible: encodable
                text: qrDialog.link
                ink: "black"
            }
            Icon { anchors.centerIn: parent; visible: !qr.encodable; name: "error_outline"; size: 64; color: qrDialog.theme.error || "#B3261E" }
        }
        TextEdit {
            objectName: "inviteQrLink"
            Layout.maximumWidth: 280
            Layout.alignment: Qt.AlignHCenter
            text: qrDialog.link
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.pixelSize: 12
            color: qrDialog._onSurface
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        Button { objectName: "inviteQrClose"; Layout.rightMargin: 16; flat: true; text: "Закрыть"; font.capitalization: Font.MixedCase; onClicked: qrDialog.close() }
    }
}
