import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The account's signed-in sessions: this device marked, ending one or all other sessions after a
// confirmation, and the automatic end of inactive sessions. The list reloads when dragged down
// past its top and on F5. Logic lives in DevicesScreenController.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "devicesScreen"
    title: "Устройства"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _onSurface: page.theme.onSurface || "black"
    readonly property color _muted: page.theme.onSurfaceVariant || "gray"
    readonly property color _error: page.theme.error || "#E53935"
    readonly property color _divider: page.theme.divider || "#E0E0E0"
    // How far the list must be dragged past its top to reload.
    readonly property real _pullDistance: 72

    DevicesScreenController {
        id: ctl
        session: page.session
        onNotice: function(text) { snack.show(text, 4000) }
        onAskRevoke: function(sessionId, title, text) {
            confirm.ask(title, text, "Завершить", function(yes) {
                if (yes)
                    ctl.confirmRevoke(sessionId)
            })
        }
        onAskRevokeOthers: function(title, text) {
            confirm.ask(title, text, "Завершить", function(yes) {
                if (yes)
                    ctl.confirmRevokeOthers()
            })
        }
    }

    Shortcut {
        sequence: "F5"
        enabled: page.visible && page.StackView.status === StackView.Active
        onActivated: ctl.reload()
    }

    header: ToolBar {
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

    BusyIndicator {
        objectName: "devicesLoading"
        anchors.centerIn: parent
        visible: ctl.loading
        running: ctl.loading
        Material.accent: page._primary
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, page.width - 48)
        visible: !ctl.loading && ctl.error !== ""
        spacing: 16
        Label {
            objectName: "devicesError"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: ctl.error
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: page._onSurface
        }
        FilledButton {
            objectName: "devicesRetry"
            Layout.alignment: Qt.AlignHCenter
            theme: page.theme
            text: "Повторить"
            onClicked: ctl.reload()
        }
    }

    // A row with an icon, a title and a line under it.
    component InfoRow: ItemDelegate {
        id: info
        property string iconName
        property string subtitle
        property color tint: page._onSurface
        property color iconTint: page._muted
        property string subtitleName
        leftPadding: 16
        rightPadding: 16
        topPadding: 10
        bottomPadding: 10
        contentItem: RowLayout {
            spacing: 16
            Icon { name: info.iconName; size: 24; color: info.iconTint; Layout.alignment: Qt.AlignVCenter }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: info.text
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: info.tint
                }
                Label {
                    objectName: info.subtitleName
                    Layout.fillWidth: true
                    text: info.subtitle
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: page._muted
                }
            }
        }
    }
    component Divider: Rectangle {
        implicitHeight: 1
        color: page._divider
    }

    ListView {
        id: list
        objectName: "devicesList"
        anchors.fill: parent
        visible: !ctl.loading && ctl.error === ""
        clip: true
        model: ctl.rows
        boundsBehavior: Flickable.DragOverBounds
        // Dragged down past the top far enough: reload when let go.
        readonly property real pulled: Math.max(0, list.originY - list.contentY)
        onDragEnded: {
            if (pulled >= page._pullDistance)
                ctl.reload()
        }

        header: ColumnLayout {
            width: list.width
            spacing: 0
            InfoRow {
                objectName: "connectDeviceRow"
                Layout.fillWidth: true
                text: "Подключить устройство"
                subtitle: "Вход по QR-коду появится вместе с веб-версией Tavo (отдельное согласование)"
                iconName: "link"
            }
            Divider { Layout.fillWidth: true }
            Label {
                objectName: "activeSessionsHeader"
                Layout.leftMargin: 16
                Layout.topMargin: 14
                Layout.bottomMargin: 4
                text: "Активные сеансы"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: page._primary
            }
        }

        delegate: SessionRowView {
            width: ListView.view.width
            theme: page.theme
            onRevokeClicked: ctl.revoke(sessionId)
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 0
            Divider { Layout.fillWidth: true; Layout.topMargin: 4 }
            InfoRow {
                objectName: "revokeOthersRow"
                Layout.fillWidth: true
                text: "Завершить все остальные сеансы"
                subtitle: "Кроме этого устройства"
                iconName: "logout"
                tint: page._error
                iconTint: page._error
                onClicked: ctl.revokeOthers()
            }
            Divider { Layout.fillWidth: true }
            InfoRow {
                objectName: "autoDaysRow"
                Layout.fillWidth: true
                text: "Автозавершение неактивных сеансов"
                subtitle: ctl.autoDaysText
                subtitleName: "autoDaysValue"
                iconName: "timer"
                onClicked: autoDialog.openChoices()
            }
            Label {
                Layout.fillWidth: true
                Layout.margins: 16
                wrapMode: Text.Wrap
                text: "Неактивным считается устройство, не выходившее на связь дольше срока. Завершённый сеанс не восстанавливается без повторного входа."
                font.pixelSize: 13 // 12.5 rounded: pixel sizes are whole
                color: page._muted
            }
        }
    }

    // What shows while the list is dragged down: an arrow that turns into the reload sign.
    Icon {
        objectName: "pullIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(list.pulled, page._pullDistance) / 2 - size / 2
        visible: list.visible && list.pulled > 4
        name: list.pulled >= page._pullDistance ? "refresh" : "arrow_downward"
        size: 24
        color: page._primary
        opacity: Math.min(1, list.pulled / page._pullDistance)
    }

    // The choices of the automatic end; choosing one closes the dialog with it.
    Dialog {
        id: autoDialog
        objectName: "autoDaysDialog"
        property var choices: []
        function openChoices() {
            choices = ctl.autoChoices()
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        topPadding: 8
        bottomPadding: 16
        header: Label {
            text: "Автозавершение неактивных сеансов"
            wrapMode: Text.Wrap
            padding: 24
            bottomPadding: 8
            font.pixelSize: 20
            color: page._onSurface
        }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: autoDialog.choices
                RadioDelegate {
                    required property var modelData
                    objectName: "autoChoice_" + modelData.days
                    Layout.fillWidth: true
                    text: modelData.text
                    checked: modelData.selected
                    enabled: modelData.enabled
                    autoExclusive: false
                    Material.accent: page._primary
                    onClicked: {
                        const days = modelData.days
                        autoDialog.close()
                        ctl.chooseAutoDays(days)
                    }
                }
            }
        }
    }

    ConfirmDialog { id: confirm; theme: page.theme; destructive: true }
    SnackBar { id: snack; theme: page.theme }
}
