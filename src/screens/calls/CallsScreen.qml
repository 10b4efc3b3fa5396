import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The call history: two tabs (all calls, missed calls), one tile per call; a tap opens the
// entry's menu (call back, video call, open the chat, hide), a long press (or a right click) on
// the missed tab hides the entry. Pulled down past its top (or F5) the history loads again. The
// controller decides; this view shows its state.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    // The history's state and its loads: the home shell keeps its tab's from its start, a
    // pushed page is given one of its own.
    required property CallsScreenController controller
    objectName: "callsScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _onSurface: page.theme.onSurface || "black"
    readonly property color _onSurfaceVariant: page.theme.onSurfaceVariant || "gray"
    readonly property color _error: page.theme.error || "#BA1A1A"
    readonly property real pullDistance: 72
    // A page of the navigator (from the settings), not the home shell's tab.
    readonly property bool pushed: page.StackView.view !== null && page.StackView.view === page.nav

    Connections {
        target: page.controller
        function onSnack(text) { snack.show(text, 4000) }
    }

    // The new-call sheet's state lives with the page, so that its outcome still shows after it closed.
    NewCallSheetController {
        id: newCall
        session: page.session
        onSnack: function(text) { snack.show(text, 4000) }
        onCloseSheet: {
            if (newCallLoader.item)
                newCallLoader.item.close()
        }
    }

    function openNewCallSheet() {
        if (!newCallLoader.item)
            newCallLoader.active = true
        newCall.query = ""
        newCall.load()
        newCallLoader.item.open()
    }

    function openEntryMenu(entry) {
        if (!entryMenuLoader.item)
            entryMenuLoader.active = true
        entryMenuLoader.item.entry = entry
        entryMenuLoader.item.open()
    }

    header: Column {
        ToolBar {
            width: parent.width
            Material.background: page.theme.surface || "white"
            Material.elevation: 0
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: page.pushed ? 4 : 16
                spacing: 4
                // Opened from the settings as a page of its own: the way back.
                ToolButton {
                    objectName: "callsBackButton"
                    visible: page.pushed
                    onClicked: page.nav.pop()
                    contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
                }
                Label {
                    objectName: "callsTitle"
                    Layout.fillWidth: true
                    text: L.navCalls
                    textFormat: Text.PlainText
                    font.pixelSize: page.theme.titleSize || 18
                    font.weight: page.theme.titleWeight || 600
                    color: page._onSurface
                }
                ToolButton {
                    objectName: "newCallButton"
                    text: "Новый звонок"
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: text
                    onClicked: page.openNewCallSheet()
                    contentItem: Icon { name: "add_call"; size: 24; color: page._onSurface }
                }
                ToolButton {
                    objectName: "clearMissedButton"
                    text: L.callsClearMissed
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: text
                    onClicked: page.controller.clearMissed()
                    contentItem: Icon { name: "clear_all"; size: 24; color: page._onSurface }
                }
            }
        }
        TabBar {
            id: tabs
            objectName: "callsTabs"
            width: parent.width
            Material.background: page.theme.surface || "white"
            Material.accent: page._primary
            TabButton { objectName: "callsTabAll"; text: L.callsAll }
            TabButton { objectName: "callsTabMissed"; text: L.callsMissed }
        }
    }

    BusyIndicator {
        objectName: "callsLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
        running: visible
    }

    StackLayout {
        anchors.fill: parent
        visible: !page.controller.loading
        currentIndex: tabs.currentIndex
        Repeater {
            model: [page.controller.allModel, page.controller.missedModel]
            delegate: ListView {
                id: list
                required property var modelData
                required property int index
                readonly property bool missedTab: index === 1
                objectName: missedTab ? "callsMissedList" : "callsAllList"
                model: modelData
                clip: true
                // Always draggable, so that even a short list can be pulled down.
                boundsBehavior: Flickable.DragOverBounds
                readonly property real pulled: Math.max(0, -verticalOvershoot)
                onDragEnded: {
                    if (pulled >= page.pullDistance)
                        page.controller.refresh()
                }
                ScrollBar.vertical: ScrollBar {}

                header: Item {
                    width: list.width
                    height: loadError.visible ? loadError.implicitHeight : 0
                    Label {
                        id: loadError
                        objectName: "callsLoadError"
                        visible: text !== ""
                        width: parent.width
                        padding: 16
                        text: page.controller.loadErrorText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: page._error
                    }
                }

                // The empty list: a handset and one line.
                Column {
                    objectName: "callsEmpty"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 12
                    visible: list.count === 0 && page.controller.loadErrorText === ""
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "phone_outline"
                        size: 48
                        color: page._onSurfaceVariant
                    }
                    Label {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: list.missedTab ? "Пропущенных звонков нет"
                                             : "Звонков пока нет. Начните из «Контактов», профиля или чата"
                        color: page._onSurfaceVariant
                    }
                }

                delegate: ItemDelegate {
                    id: tile
                    required property var callId
                    required property var chatId
                    required property string title
                    required property string subtitle
                    required property bool missed
                    required property bool video
                    required property bool group
                    required property bool outgoing
                    objectName: "callRow_" + callId
                    width: ListView.view.width
                    height: 68
                    leftPadding: 16
                    rightPadding: 16
                    onClicked: page.openEntryMenu({ callId: tile.callId, chatId: tile.chatId, title: tile.title,
                                                    video: tile.video })
                    onPressAndHold: {
                        if (list.missedTab)
                            page.controller.hide(tile.callId, true)
                    }
                    // A right click is a long press.
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.RightButton
                        onClicked: tile.pressAndHold()
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        Rectangle {
                            width: 44
                            height: 44
                            radius: 22
                            color: page.theme.surfaceContainerHighest || "#E6E8EB"
                            Icon {
                                anchors.centerIn: parent
                                name: tile.video ? "videocam" : "phone_outline"
                                size: 22
                                color: page._onSurfaceVariant
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "callTitle"
                                Layout.fillWidth: true
                                text: tile.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 16
                                color: page._onSurface
                            }
                            Label {
                                objectName: "callSubtitle"
                                Layout.fillWidth: true
                                text: tile.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 14
                                color: tile.missed ? page._error : page._onSurfaceVariant
                            }
                        }
                        Icon {
                            name: tile.group ? "group" : (tile.outgoing ? "call_made" : "call_received")
                            size: 18
                            color: tile.missed ? page._error : page._primary
                        }
                    }
                }

                // The pull: an arrow that turns while the list is pulled, a spinner while it loads.
                Rectangle {
                    parent: list
                    z: 5
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: page.controller.refreshing ? 12 : Math.min(list.pulled, page.pullDistance) - height - 4
                    visible: page.controller.refreshing || list.pulled > 4
                    width: 40
                    height: 40
                    radius: 20
                    color: page.theme.dark ? "#2B3948" : "white"
                    border.width: 1
                    border.color: page.theme.divider || "#E0E0E0"
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        visible: page.controller.refreshing
                        running: visible
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: !page.controller.refreshing
                        name: "refresh"
                        size: 22
                        rotation: Math.min(1, list.pulled / page.pullDistance) * 270
                        opacity: list.pulled >= page.pullDistance ? 1 : 0.5
                        color: page._primary
                    }
                }
            }
        }
    }

    // The entry's menu, made on first use.
    Loader {
        id: entryMenuLoader
        // The page's size: the sheet spans its parent.
        anchors.fill: parent
        active: false
        sourceComponent: BottomSheet {
            id: entryMenu
            objectName: "callEntryMenu"
            property var entry: ({})
            theme: page.theme
            title: entry.title || ""
            Repeater {
                model: [
                    { name: "callBackItem", text: "Позвонить", icon: "phone_outline" },
                    { name: "videoCallItem", text: "Видеозвонок", icon: "videocam" },
                    { name: "openChatItem", text: "Открыть чат", icon: "chat_bubble_outline" },
                    { name: "hideItem", text: "Скрыть из истории", icon: "visibility_off" }
                ]
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: modelData.name
                    width: parent ? parent.width : 0
                    leftPadding: 24
                    text: modelData.text
                    icon.width: 0
                    contentItem: RowLayout {
                        spacing: 16
                        Icon { name: modelData.icon; size: 22; color: page._onSurfaceVariant }
                        Label {
                            Layout.fillWidth: true
                            text: modelData.text
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            color: page._onSurface
                        }
                    }
                    onClicked: {
                        const entry = entryMenu.entry
                        entryMenu.close()
                        if (index === 0)
                            page.controller.call(entry.chatId, entry.video)
                        else if (index === 1)
                            page.controller.call(entry.chatId, true)
                        else if (index === 2 && page.nav)
                            page.nav.openChat(entry.chatId)
                        else if (index === 3)
                            page.controller.hide(entry.callId, false)
                    }
                }
            }
        }
    }

    // The new-call sheet, made on first use: a search field over the contacts, each with a voice
    // and a video call button; a tap on the row calls by voice.
    Loader {
        id: newCallLoader
        anchors.fill: parent
        active: false
        sourceComponent: BottomSheet {
            id: newCallSheet
            objectName: "newCallSheet"
            theme: page.theme
            title: "Новый звонок"
            height: parent ? parent.height * 0.7 : 480
            onOpened: searchField.forceActiveFocus()
            TextField {
                id: searchField
                objectName: "newCallSearch"
                x: 16
                width: parent.width - 32
                leftPadding: 44
                placeholderText: "Поиск по имени и @username"
                selectByMouse: true
                color: page._onSurface
                text: newCall.query
                onTextEdited: newCall.query = text
                background: Rectangle {
                    implicitHeight: 44
                    radius: 12
                    color: page.theme.fieldFill || "#F1F3F5"
                }
                Icon {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 22
                    color: page._onSurfaceVariant
                }
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: newCall.loading
                running: visible
            }
            Label {
                objectName: "newCallEmpty"
                visible: !newCall.loading && newCall.model.count === 0
                width: parent.width
                padding: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "Контактов не найдено. Добавьте их в разделе «Контакты»."
                color: page._onSurfaceVariant
            }
            Repeater {
                model: newCall.model
                delegate: ItemDelegate {
                    id: contactRow
                    required property var accountId
                    required property string username
                    required property string title
                    required property string subtitle
                    required property string avatarName
                    required property string avatarFileId
                    objectName: "newCallRow_" + username
                    width: parent ? parent.width : 0
                    height: 64
                    leftPadding: 16
                    rightPadding: 8
                    onClicked: newCall.call(contactRow.username, false)
                    contentItem: RowLayout {
                        spacing: 14
                        TavoAvatar {
                            name: contactRow.avatarName
                            radius: 20
                            session: page.session
                            avatarFileId: contactRow.avatarFileId
                            theme: page.theme
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: contactRow.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 16
                                color: page._onSurface
                            }
                            Label {
                                Layout.fillWidth: true
                                text: contactRow.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                color: page._onSurfaceVariant
                            }
                        }
                        ToolButton {
                            objectName: "newCallAudio_" + contactRow.username
                            text: "Аудиозвонок"
                            hoverEnabled: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: text
                            onClicked: newCall.call(contactRow.username, false)
                            contentItem: Icon { name: "phone_outline"; size: 22; color: page._primary }
                        }
                        ToolButton {
                            objectName: "newCallVideo_" + contactRow.username
                            text: "Видеозвонок"
                            hoverEnabled: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: text
                            onClicked: newCall.call(contactRow.username, true)
                            contentItem: Icon { name: "videocam"; size: 22; color: page._primary }
                        }
                    }
                }
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }

    // F5 loads again, while this screen is the one shown.
    Shortcut {
        sequence: "F5"
        enabled: page.visible
        onActivated: page.controller.refresh()
    }
}
