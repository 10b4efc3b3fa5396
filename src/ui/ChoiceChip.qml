import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A chip that is one choice of several: outlined, tinted with a check when selected; an icon
// after its text when `trailingIcon` names one (a chip that opens a dialog, say).
AbstractButton {
    id: chip
    property var theme: ({})
    property bool selected: false
    // The icon after the text (an Icon name); none when empty.
    property string trailingIcon: ""
    readonly property color _primary: theme.primary || "#3390EC"
    implicitHeight: 32
    implicitWidth: row.implicitWidth + 24
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.checked: selected
    background: Rectangle {
        radius: 8
        color: chip.selected ? Qt.rgba(chip._primary.r, chip._primary.g, chip._primary.b, chip.theme.dark ? 0.3 : 0.16)
                             : "transparent"
        border.width: chip.selected ? 0 : 1
        border.color: chip.theme.outline || "#73777F"
        opacity: chip.down ? 0.7 : 1
    }
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Icon { visible: chip.selected; name: "check"; size: 16; color: chip.theme.onSurface || "black" }
            Label {
                text: chip.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: chip.theme.onSurface || "black"
            }
            Icon {
                objectName: "chipTrailingIcon"
                visible: chip.trailingIcon !== ""
                name: chip.trailingIcon
                size: 16
                color: chip.theme.onSurfaceVariant || "#49454F"
            }
        }
    }
}
