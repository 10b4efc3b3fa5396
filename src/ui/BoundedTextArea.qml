import QtQuick
import QtQuick.Controls

// A plain-text field of several lines: it grows with its text up to `maxLines` lines and scrolls
// beyond them; the text is cut at `maxLength` UTF-16 code units. `area` is the text area itself,
// named `areaName`.
ScrollView {
    id: box
    property alias area: area
    property alias text: area.text
    property string areaName
    property int maxLines: 3
    property int maxLength: 512
    // One line of the area's font: the text's height over its lines (an empty area has one).
    readonly property real lineHeight: area.contentHeight / Math.max(1, area.lineCount)
    implicitHeight: Math.min(area.implicitHeight, area.topPadding + area.bottomPadding + maxLines * lineHeight)
    TextArea {
        id: area
        objectName: box.areaName
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        onTextChanged: if (length > box.maxLength) remove(box.maxLength, length)
    }
}
