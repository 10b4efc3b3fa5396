import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The QR sign-in screen. Logic lives in QrLoginScreenController; the page closes itself after
// the sign-in (the root view has meanwhile switched to the home place) and otherwise by back.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on (it closes through it), the program's session and the
    // server the sign-in screen chose.
    property StackView nav
    property QtObject session
    property string serverUrl
    property alias controller: ctl
    objectName: "qrLoginScreen"
    title: "Вход по QR"
    background: Rectangle { color: page.theme.surface || "white" }

    QrLoginScreenController {
        id: ctl
        session: page.session
        serverUrl: page.serverUrl
        onSignedIn: if (page.nav && page.nav.currentItem === page) page.nav.pop()
    }
    Component.onCompleted: ctl.start()

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        Row {
            spacing: 8
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page.theme.onSurface || "black" }
            }
            Label {
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        Column {
            id: column
            width: Math.min(420, page.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(24, (page.height - implicitHeight) / 2)
            spacing: 16

            Label {
                text: "Отсканируйте код в мобильном приложении"
                font.pixelSize: 16
                font.weight: 600
                color: page.theme.onSurface || "black"
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                text: "Мессенджер → сканер QR. Код действует 2 минуты."
                font.pixelSize: 13
                color: page.theme.onSurfaceVariant || "gray"
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                width: 284
                height: 284
                anchors.horizontalCenter: parent.horizontalCenter
                BusyIndicator {
                    objectName: "qrLoginSpinner"
                    anchors.centerIn: parent
                    visible: ctl.token === ""
                    running: visible
                    Material.accent: page.theme.primary || "#3390EC"
                }
                TavoQrView {
                    objectName: "qrLoginCode"
                    anchors.centerIn: parent
                    visible: ctl.token !== ""
                    size: 260
                    text: ctl.qrText
                }
            }
            Label {
                objectName: "qrLoginError"
                visible: ctl.error.length > 0
                text: ctl.error
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: page.theme.error || "red"
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Button {
                id: renewButton
                objectName: "qrRenewButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                implicitWidth: Math.max(160, renewRow.implicitWidth + 40)
                implicitHeight: 44
                font.capitalization: Font.MixedCase
                text: "Обновить код"
                onClicked: ctl.renew()
                contentItem: Item {
                    Row {
                        id: renewRow
                        anchors.centerIn: parent
                        spacing: 8
                        Icon {
                            name: "refresh"
                            size: 20
                            color: page.theme.primary || "#3390EC"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Label {
                            text: renewButton.text
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: page.theme.primary || "#3390EC"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                background: Rectangle {
                    radius: 22
                    color: renewButton.down ? Qt.rgba(0.2, 0.56, 0.93, 0.12) : "transparent"
                    border.width: 1
                    border.color: page.theme.divider || "#C4C7C5"
                }
            }
        }
    }
}
