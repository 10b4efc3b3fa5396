import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The profile QR card: the code of the user's profile link with the @username under it, saved
// as a picture or shared, and the way to scan someone else's code. Logic lives in
// ProfileQrScreenController.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "profileQrScreen"
    title: "QR-код профиля"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _onSurface: page.theme.onSurface || "black"
    readonly property color _outline: page.theme.outline || "#79747E"
    readonly property color _tonal: Qt.rgba(_primary.r, _primary.g, _primary.b, page.theme.dark ? 0.22 : 0.14)

    ProfileQrScreenController {
        id: ctl
        session: page.session
        view: page.contentItem
        onNotice: function(text) { snack.show(text, 4000) }
        onOpenProfile: function(account) {
            if (page.nav)
                page.nav.pushPage(profilePage, { nav: page.nav, session: page.session, account: account })
        }
    }

    function openScanner() {
        if (!page.nav)
            return
        const scanner = page.nav.pushPage(scannerPage, { nav: page.nav })
        if (scanner)
            scanner.scanned.connect(ctl.handleScanResult)
    }

    Component { id: scannerPage; QrScannerScreen {} }
    Component { id: profilePage; UserProfileScreen {} }

    // A tonal button with an icon before its text.
    component TonalButton: AbstractButton {
        id: tonal
        property string iconName
        property int minWidth: 150
        implicitWidth: Math.max(minWidth, tonalRow.implicitWidth + 40)
        implicitHeight: 48
        contentItem: Item {
            RowLayout {
                id: tonalRow
                anchors.centerIn: parent
                spacing: 8
                Icon { name: tonal.iconName; size: 20; color: page._primary }
                Label {
                    text: tonal.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: page._primary
                }
            }
        }
        background: Rectangle {
            radius: 24
            color: page._tonal
            opacity: tonal.down ? 0.7 : 1
        }
    }

    header: ToolBar {
        visible: ctl.hasAccount
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
        }
    }

    Label {
        objectName: "noAccount"
        visible: !ctl.hasAccount
        anchors.centerIn: parent
        text: "Нет аккаунта"
        color: page.theme.onSurfaceVariant || "gray"
        font.pixelSize: 15
    }

    Flickable {
        anchors.fill: parent
        visible: ctl.hasAccount
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(420, page.width - 32)
            x: (page.width - width) / 2
            y: Math.max(24, (parent.height - implicitHeight) / 2)
            spacing: 16

            // The card that is saved and shared.
            Rectangle {
                objectName: ctl.qrKey
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: cardColumn.implicitWidth + 48
                implicitHeight: cardColumn.implicitHeight + 48
                color: "white"
                radius: 20
                border.width: page.theme.dark ? 0 : 1
                border.color: "#E6E8EB"
                ColumnLayout {
                    id: cardColumn
                    x: 24
                    y: 24
                    spacing: 8
                    TavoQrView {
                        objectName: "profileQrView"
                        Layout.alignment: Qt.AlignHCenter
                        text: ctl.link
                        size: 220
                    }
                    Label {
                        objectName: "qrUsername"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 244
                        text: "@" + ctl.username
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "#14202A"
                        font.pixelSize: 16
                        font.weight: 600
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Наведите камеру другого пользователя — откроется ваш профиль"
                font.pixelSize: 13
                color: page._outline
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                TonalButton {
                    objectName: "saveQrButton"
                    text: "Сохранить"
                    iconName: "download"
                    minWidth: 150
                    onClicked: ctl.savePng()
                }
                TonalButton {
                    objectName: "shareQrButton"
                    text: "Поделиться"
                    iconName: "share"
                    minWidth: 160
                    onClicked: ctl.share()
                }
            }
            Button {
                id: scanButton
                objectName: "scanQrButton"
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: 48
                text: "Сканировать чужой QR"
                flat: true
                onClicked: page.openScanner()
                contentItem: RowLayout {
                    spacing: 8
                    Icon { name: "qr_code_scanner"; size: 20; color: page._primary }
                    Label {
                        text: scanButton.text
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: page._primary
                    }
                }
                leftPadding: 24
                rightPadding: 24
                background: Rectangle {
                    radius: 24
                    color: scanButton.down ? Qt.rgba(page._primary.r, page._primary.g, page._primary.b, 0.1) : "transparent"
                    border.width: 1
                    border.color: page._outline
                }
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }
}
