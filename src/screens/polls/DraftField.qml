import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// A field of a create page or dialog: a label over the input, the input cut at `maxLength`
// UTF-16 code units, and a counter under it. Multi-line fields grow up to `maxLines` lines.
// What the person types is reported by `edited`; `text` sets what the field starts with.
ColumnLayout {
    id: field
    property var theme: ({})
    property string label
    property string hint
    property int maxLength: 100
    property bool multiline: false
    property int maxLines: 1
    property string text
    readonly property Item input: multiline ? area : line
    signal edited(string text)
    signal accepted()
    spacing: 2
    Layout.fillWidth: true

    function _cut(item) {
        if (item.text.length > maxLength)
            item.remove(maxLength, item.text.length)
        if (item.text !== field.text)
            field.edited(item.text)
    }

    Label {
        visible: field.label !== ""
        text: field.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: field.theme.onSurfaceVariant || "#5F6368"
    }
    TextField {
        id: line
        visible: !field.multiline
        Layout.fillWidth: true
        text: field.text
        placeholderText: field.hint
        maximumLength: field.maxLength
        color: field.theme.onSurface || Material.foreground
        onTextEdited: field._cut(line)
        onAccepted: field.accepted()
    }
    ScrollView {
        visible: field.multiline
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(area.implicitHeight, area.font.pixelSize * 1.5 * field.maxLines + area.topPadding + area.bottomPadding)
        TextArea {
            id: area
            text: field.text
            placeholderText: field.hint
            wrapMode: TextEdit.Wrap
            color: field.theme.onSurface || Material.foreground
            onTextChanged: if (activeFocus) field._cut(area)
        }
    }
    Label {
        Layout.alignment: Qt.AlignRight
        text: field.input.text.length + "/" + field.maxLength
        font.pixelSize: 11
        color: field.theme.onSurfaceVariant || "#5F6368"
    }
}
