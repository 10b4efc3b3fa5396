import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The frame of a create page: the app bar with its title, one scrolling column holding the
// page's own content, then the error line and the send button. The page closes itself when its
// controller reports that the server accepted.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    // The page's DraftPageController.
    property var draft
    property string sendText
    property string sendIcon
    property string sendName: "draftSend"
    default property alias content: column.data
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _onSurface: page.theme.onSurface || "black"

    Connections {
        target: page.draft
        function onSent() {
            if (page.nav && page.nav.currentItem === page)
                page.nav.pop()
        }
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "draftBack"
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

    Flickable {
        id: flick
        objectName: "draftFlick"
        anchors.fill: parent
        contentHeight: outer.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: outer
            x: (flick.width - width) / 2
            y: 16
            width: Math.min(640, flick.width - 32)
            spacing: 8
            ColumnLayout {
                id: column
                Layout.fillWidth: true
                spacing: 8
            }
            Label {
                objectName: "draftError"
                Layout.fillWidth: true
                visible: !!page.draft && page.draft.error !== ""
                text: page.draft ? page.draft.error : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.theme.error || "#BA1A1A"
            }
            FilledButton {
                id: sendButton
                objectName: page.sendName
                Layout.fillWidth: true
                Layout.preferredHeight: page.theme.buttonHeight || 48
                enabled: !!page.draft && page.draft.canSend && !page.draft.busy
                theme: page.theme
                onClicked: page.draft.send()
                contentItem: Item {
                    implicitHeight: 24
                    RowLayout {
                        anchors.centerIn: parent
                        spacing: 8
                        Item {
                            implicitWidth: 20
                            implicitHeight: 20
                            Icon {
                                anchors.centerIn: parent
                                visible: !page.draft || !page.draft.busy
                                name: page.sendIcon
                                size: 20
                                color: sendButton.contentColor
                            }
                            BusyIndicator {
                                anchors.centerIn: parent
                                visible: !!page.draft && page.draft.busy
                                running: visible
                                width: 18
                                height: 18
                                padding: 0
                                Material.accent: sendButton.contentColor
                            }
                        }
                        Label {
                            text: page.sendText
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: sendButton.contentColor
                        }
                    }
                }
            }
        }
    }
}
