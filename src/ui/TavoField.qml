import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The filled text field of the sign-in forms: label above, no line at rest, a primary line
// when focused, the error text below. Outside text is shown as plain text. Before the text stands
// an icon of the icon font named by `leadingIcon`, or else the fixed text `leading`.
Column {
    id: field
    property alias text: input.text
    property alias input: input
    property string label
    property string hint
    property string errorText
    property string leading
    property string leadingIcon
    property bool secret: false
    property var theme: ({})
    signal accepted()
    spacing: 4
    width: parent ? parent.width : 300

    Label {
        text: field.label
        textFormat: Text.PlainText
        color: field.theme.onSurfaceVariant || Material.hintTextColor
        font.pixelSize: 13
    }
    TextField {
        id: input
        width: field.width
        leftPadding: 44
        rightPadding: field.secret ? 48 : 16
        topPadding: 12
        bottomPadding: 12
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        font.family: "JetBrains Mono"
        font.weight: 450
        font.pixelSize: 16
        color: field.theme.onSurface || Material.foreground
        onAccepted: field.accepted()
        background: Rectangle {
            radius: field.theme.fieldRadius || 14
            color: field.theme.fieldFill || "#F1F3F5"
            border.width: input.activeFocus ? (field.theme.focusBorderWidth || 1.6) : 0
            border.color: field.theme.primary || Material.accent
            implicitHeight: 48
        }
        Icon {
            visible: field.leadingIcon.length > 0
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: field.leadingIcon
            color: field.theme.onSurfaceVariant || Material.hintTextColor
        }
        Label {
            visible: field.leadingIcon.length === 0
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: field.leading
            textFormat: Text.PlainText
            font.pixelSize: 18
            color: field.theme.onSurfaceVariant || Material.hintTextColor
        }
    }
    Label {
        visible: field.hint.length > 0 && field.errorText.length === 0
        text: field.hint
        textFormat: Text.PlainText
        color: field.theme.onSurfaceVariant || Material.hintTextColor
        font.pixelSize: 12
    }
    Label {
        visible: field.errorText.length > 0
        text: field.errorText
        textFormat: Text.PlainText
        color: field.theme.error || Material.color(Material.Red)
        font.pixelSize: 12
        width: field.width
        wrapMode: Text.Wrap
    }
}
