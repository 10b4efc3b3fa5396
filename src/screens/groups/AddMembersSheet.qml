import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The sheet that adds people by username: search, pick, the chips of the selection and the
// button that adds them. The opener hands `controller` its callbacks (begin) and opens the sheet;
// the sheet closes itself after a commit without failures.
BottomSheet {
    id: sheet
    objectName: "addMembersSheet"
    title: "Добавить участников"
    property alias controller: ctl

    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onPrimary: theme.onPrimary || "white"

    AddMembersSheetController {
        id: ctl
        onCloseRequested: sheet.close()
    }
    onOpened: input.forceActiveFocus()
    onClosed: ctl.dismiss()

    ColumnLayout {
        width: parent.width
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            TextField {
                id: input
                objectName: "addMemberInput"
                Layout.fillWidth: true
                placeholderText: "@username"
                text: ctl.query
                onTextEdited: ctl.query = text
                Keys.onReturnPressed: ctl._search()
                Keys.onEnterPressed: ctl._search()
                Keys.onEscapePressed: sheet.close()
            }
            RoundButton {
                objectName: "addMemberSearch"
                enabled: !ctl.searching
                highlighted: true
                Material.accent: sheet._primary
                ToolTip.visible: hovered
                ToolTip.text: "Найти"
                onClicked: ctl._search()
                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    Icon { anchors.centerIn: parent; visible: !ctl.searching; name: "search"; size: 22; color: sheet._onPrimary }
                    BusyIndicator { anchors.centerIn: parent; visible: ctl.searching; running: visible; width: 18; height: 18 }
                }
            }
        }
        Label {
            objectName: "addMemberError"
            visible: ctl.errorText !== ""
            Layout.leftMargin: 24
            text: ctl.errorText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: sheet.theme.error || "#B3261E"
        }
        ItemDelegate {
            objectName: "addMemberFound"
            visible: ctl.hasFound
            Layout.fillWidth: true
            leftPadding: 24
            rightPadding: 16
            contentItem: RowLayout {
                spacing: 16
                Rectangle {
                    width: 40; height: 40; radius: 20
                    color: sheet._primary
                    Text { anchors.centerIn: parent; text: ctl.foundLetter; textFormat: Text.PlainText; color: sheet._onPrimary; font.pixelSize: 16 }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { Layout.fillWidth: true; text: ctl.foundTitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; color: sheet._onSurface }
                    Text { Layout.fillWidth: true; text: ctl.foundSubtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 13; color: sheet._muted }
                }
                ToolButton {
                    objectName: "addMemberPick"
                    ToolTip.visible: hovered
                    ToolTip.text: "Выбрать"
                    onClicked: ctl.pick()
                    contentItem: Icon { name: "add"; size: 24; color: sheet._primary }
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 8
            visible: ctl.chips.length > 0
            Repeater {
                model: ctl.chips
                delegate: Rectangle {
                    id: chip
                    required property string modelData
                    required property int index
                    objectName: "addMemberChip"
                    height: 32
                    width: chipRow.implicitWidth + 20
                    radius: 8
                    border.width: 1
                    border.color: sheet.theme.outline || "#73777F"
                    color: "transparent"
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { anchors.verticalCenter: parent.verticalCenter; text: chip.modelData; textFormat: Text.PlainText; font.pixelSize: 14; color: sheet._onSurface }
                        ToolButton {
                            objectName: "addMemberChipDelete"
                            width: 24; height: 24; padding: 0
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: ctl.unselect(chip.index)
                            contentItem: Icon { name: "close"; size: 16; color: sheet._muted }
                        }
                    }
                }
            }
        }
        FilledButton {
            objectName: "addMemberCommit"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            theme: sheet.theme
            text: ctl.commitLabel
            enabled: ctl.commitEnabled
            onClicked: ctl._commit()
        }
    }
}
