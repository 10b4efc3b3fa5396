import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A row of joined segments with exactly one selected. `model`: the segment labels;
// `currentIndex`: the selected one; `activated(index)` when the user picks another.
Item {
    id: seg
    property var theme: ({})
    property var model: []
    property int currentIndex: 0
    // The selected segment shows a check mark before its label.
    property bool checkMarks: true
    signal activated(int index)

    implicitHeight: 40
    implicitWidth: row.implicitWidth
    readonly property color _primary: seg.theme.primary || "#3390EC"
    readonly property color _outline: seg.theme.outline || "#74777F"

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.color: seg._outline
        border.width: 1
    }
    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: seg.model
            delegate: AbstractButton {
                id: segment
                required property int index
                required property var modelData
                objectName: "segment" + index
                // Equal shares of the row.
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                implicitWidth: label.implicitWidth + 40
                checkable: true
                checked: seg.currentIndex === index
                focusPolicy: Qt.StrongFocus
                Accessible.name: String(modelData)
                onClicked: {
                    if (seg.currentIndex !== index) {
                        seg.currentIndex = index
                        seg.activated(index)
                    }
                }
                background: Item {
                    clip: true
                    Rectangle {
                        // Rounded only on the outer ends of the row.
                        readonly property bool first: segment.index === 0
                        readonly property bool last: segment.index === seg.model.length - 1
                        x: first ? 0 : -height
                        width: parent.width + (first ? 0 : height) + (last ? 0 : height)
                        height: parent.height
                        radius: height / 2
                        visible: segment.checked
                        color: Qt.rgba(seg._primary.r, seg._primary.g, seg._primary.b, seg.theme.dark ? 0.3 : 0.16)
                    }
                    Rectangle {
                        visible: segment.index > 0
                        width: 1
                        height: parent.height
                        color: seg._outline
                    }
                }
                contentItem: RowLayout {
                    spacing: 6
                    Item { Layout.fillWidth: true }
                    Icon {
                        visible: segment.checked && seg.checkMarks
                        name: "check"
                        size: 16
                        color: seg.theme.onSurface || "black"
                    }
                    Label {
                        id: label
                        text: String(segment.modelData)
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: seg.theme.onSurface || "black"
                        elide: Text.ElideRight
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
