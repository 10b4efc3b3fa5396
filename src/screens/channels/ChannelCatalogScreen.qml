import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The public channel catalog: a query field searched as the user types, and the channels found.
// When it goes it reports `result` through `closed`: the username of the channel tapped, or
// nothing when the user left.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on, and the program's session: set by whoever opens it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    property var result: undefined
    signal closed(var result)
    objectName: "channelCatalogScreen"
    title: "Каталог каналов"
    background: Rectangle { color: page.theme.surface || "white" }
    StackView.onRemoved: page.closed(page.result)

    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"

    ChannelCatalogScreenController {
        id: ctl
        session: page.session
    }

    function _pick(username) {
        if (page.result !== undefined || !page.nav || page.nav.currentItem !== page)
            return
        page.result = username
        page.nav.pop()
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        TextField {
            objectName: "catalogQueryField"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            placeholderText: "Название или @адрес канала"
            text: ctl.query
            onTextEdited: ctl.query = text
            leftPadding: 36
            Icon { x: 8; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20; color: page._muted }
            Component.onCompleted: forceActiveFocus()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "catalogError"
                visible: ctl.listState === "error"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: ctl.errorText
                textFormat: Text.PlainText
                color: "red"
            }
            BusyIndicator {
                objectName: "catalogLoading"
                visible: ctl.listState === "loading"
                running: visible
                anchors.centerIn: parent
            }
            Label {
                objectName: "catalogEmpty"
                visible: ctl.listState === "empty"
                anchors.centerIn: parent
                text: ctl.emptyText
                color: page._muted
            }
            ListView {
                id: list
                objectName: "catalogList"
                visible: ctl.listState === "list"
                anchors.fill: parent
                clip: true
                model: ctl.results
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    id: tile
                    required property string username
                    required property string title
                    required property string subtitle
                    objectName: "catalogTile"
                    width: list.width
                    leftPadding: 16
                    onClicked: page._pick(tile.username)
                    contentItem: RowLayout {
                        spacing: 16
                        Rectangle {
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 20
                            color: page.theme.primaryContainer || "#D6E3FF"
                            Icon { anchors.centerIn: parent; name: "campaign"; size: 22; color: page.theme.onPrimaryContainer || "#001B3E" }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text { Layout.fillWidth: true; text: tile.title; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1; font.pixelSize: 15; color: page._onSurface }
                            Text { Layout.fillWidth: true; text: tile.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1; font.pixelSize: 13; color: page._muted }
                        }
                    }
                }
            }
        }
    }
}
