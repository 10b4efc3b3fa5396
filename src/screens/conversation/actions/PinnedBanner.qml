import QtQuick
import Tavo

// The pinned-message banner under the app bar: a pin, "Закреплённое сообщение" and the message's
// preview on one line. A tap asks the list to bring that row into view (`jumpTo(row)`); for a
// message older than the loaded history the tap does nothing.
Item {
    id: banner
    property ChatScreenController screen
    property var theme: ({})
    signal jumpTo(int row)
    objectName: "pinnedBanner"

    PinnedBannerController {
        id: controller
        screen: banner.screen
    }

    visible: controller.shown
    implicitHeight: controller.shown ? 48 : 0
    implicitWidth: 200

    // Made the first time a message is pinned here.
    ShownLoader {
        anchors.fill: parent
        shown: controller.shown
        sourceComponent: Rectangle {
            color: banner.theme.surfaceContainerHighest || (banner.theme.dark ? "#36343B" : "#ECE6F0")
            Row {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "push_pin"
                    size: 16
                    color: banner.theme.primary || "#3390EC"
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 28
                    Text {
                        text: "Закреплённое сообщение"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: banner.theme.primary || "#3390EC"
                    }
                    Text {
                        objectName: "pinnedPreview"
                        width: parent.width
                        text: controller.preview
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        color: banner.theme.onSurface || "black"
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    controller.refresh()
                    if (controller.row >= 0)
                        banner.jumpTo(controller.row)
                }
            }
        }
    }
}
