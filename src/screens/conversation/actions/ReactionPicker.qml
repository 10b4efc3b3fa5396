import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The reaction picker: the ten quick emoji as tonal buttons, then the custom emoji of the user's
// own and installed sets at 28 px; everything wraps. A tap closes the sheet and answers `picked`
// with the key (the emoji, or "custom:" + file id). Offline only the quick emoji are offered.
BottomSheet {
    id: picker
    objectName: "reactionPicker"
    property var session: null
    signal picked(string key)

    function openPicker() {
        pickerController.load()
        open()
    }
    function _choose(key) {
        close()
        picked(key)
    }

    ReactionPickerController {
        id: pickerController
        session: picker.session
    }

    Flow {
        objectName: "reactionPickerFlow"
        x: 12
        width: parent.width - 24
        spacing: 8
        bottomPadding: 12
        Repeater {
            model: pickerController.quick
            delegate: RoundButton {
                objectName: "pickerQuick" + index
                required property string modelData
                required property int index
                width: 48
                height: 48
                flat: false
                Material.background: picker.theme.secondaryContainer
                                     || Qt.rgba(0.2, 0.56, 0.93, picker.theme.dark ? 0.3 : 0.14)
                Material.elevation: 0
                contentItem: Text {
                    text: modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 26
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: picker._choose(modelData)
            }
        }
        Repeater {
            model: pickerController.customIds
            delegate: ItemDelegate {
                objectName: "pickerCustom" + index
                required property string modelData
                required property int index
                width: 44
                height: 44
                padding: 8
                background: Rectangle {
                    radius: 10
                    color: parent.down || parent.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.15) : "transparent"
                }
                contentItem: EmojiThumb {
                    session: picker.session
                    fileId: modelData
                    size: 28
                    theme: picker.theme
                }
                onClicked: picker._choose("custom:" + modelData)
            }
        }
    }
}
