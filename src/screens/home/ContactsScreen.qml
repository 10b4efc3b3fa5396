import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The contacts tab: the filter field, the load error or the filter's empty result, the recent
// section and every contact, each with a menu; a button that adds a contact by username and one
// that reads a QR code. Pulled down past its top (or F5) the list loads again. The controller
// decides; this view shows its state and opens the pages it asks for.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    // The tab's state and its loads: the home shell keeps it from its start, so the list is
    // there when this view is first shown.
    required property ContactsScreenController controller
    objectName: "contactsScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _onSurface: page.theme.onSurface || "black"
    readonly property color _onSurfaceVariant: page.theme.onSurfaceVariant || "gray"
    // How far the list must be pulled past its top to load again.
    readonly property real pullDistance: 72

    Connections {
        target: page.controller
        function onSnack(text) { page.showSnack(text) }
        function onChatOpened(chatId) {
            if (page.nav)
                page.nav.openChat(chatId)
        }
        function onProfileRequested(account) { page.openProfile(account) }
        function onInviteScanned(token) {
            confirm.ask("Приглашение в сообщество", "Присоединиться к сообществу по отсканированной ссылке?",
                        "Присоединиться", function(yes) {
                            if (yes)
                                page.controller.joinInvite(token)
                        })
        }
        function onContactAdded() { addSheet.close() }
    }

    function showSnack(text) {
        // Over the add sheet while it is open, else at the bottom of the tab.
        if (addSheet.visible)
            sheetSnack.show(text, 4000)
        else
            snack.show(text, 4000)
    }
    function openProfile(account) {
        if (!page.nav || !account || !account.id)
            return
        page.nav.pushPage(profilePage, { nav: page.nav, session: page.session, account: account,
                                         contactRemovedAction: function() { page.controller.reload() } })
    }
    function openScanner() {
        if (!page.nav)
            return
        const scanner = page.nav.pushPage(scannerPage, { nav: page.nav })
        if (scanner)
            scanner.scanned.connect(page.controller.handleScanResult)
    }
    function showAddSheet() {
        addField.text = ""
        addSheet.open()
    }
    function submitAdd() {
        page.controller.addFromSheet(addField.text)
    }
    function openMenu(button, accountId) {
        contactMenu.accountId = accountId
        contactMenu.popup(button, button.width - contactMenu.width, button.height)
    }

    Component { id: profilePage; UserProfileScreen {} }
    Component { id: scannerPage; QrScannerScreen {} }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            spacing: 4
            Label {
                objectName: "contactsTitle"
                Layout.fillWidth: true
                text: L.navContacts
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
            ToolButton {
                id: scanButton
                objectName: "scanQrButton"
                text: "Сканировать QR"
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: text
                onClicked: page.openScanner()
                contentItem: Icon { name: "qr_code_scanner"; size: 24; color: page._onSurface }
            }
        }
    }

    BusyIndicator {
        objectName: "contactsLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
        running: visible
    }

    ListView {
        id: list
        objectName: "contactsList"
        anchors.fill: parent
        visible: !page.controller.loading
        model: page.controller.model
        clip: true
        // Always draggable, so that even a short list can be pulled down.
        boundsBehavior: Flickable.DragOverBounds
        readonly property real pulled: Math.max(0, -verticalOvershoot)
        // At the top, the top stays in view when the lines above the rows come or go.
        property bool atTop: true
        onContentYChanged: atTop = contentY <= originY + 0.5
        onOriginYChanged: {
            if (atTop && !dragging && !flicking)
                contentY = originY
        }
        onDragEnded: {
            if (pulled >= page.pullDistance)
                page.controller.refresh()
        }
        ScrollBar.vertical: ScrollBar {}

        header: Column {
            width: ListView.view ? ListView.view.width : 0
            topPadding: 8
            bottomPadding: 4
            spacing: 8
            TextField {
                id: filterField
                objectName: "contactsFilter"
                x: 16
                width: parent.width - 32
                leftPadding: 44
                placeholderText: "Поиск по имени и @username"
                selectByMouse: true
                color: page._onSurface
                onTextChanged: page.controller.query = text
                background: Rectangle {
                    implicitHeight: 44
                    radius: 12
                    color: page.theme.fieldFill || "#F1F3F5"
                    border.width: filterField.activeFocus ? 1.5 : 0
                    border.color: page._primary
                }
                Icon {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 22
                    color: page._onSurfaceVariant
                }
            }
            Label {
                objectName: "contactsLoadError"
                visible: text !== ""
                x: 16
                width: parent.width - 32
                text: page.controller.loadErrorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.theme.error || "#BA1A1A"
            }
            Label {
                objectName: "contactsNotFound"
                visible: text !== ""
                x: 16
                width: parent.width - 32
                text: page.controller.notFoundText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page._onSurfaceVariant
            }
        }
        footer: Item { width: 1; height: 96 }

        delegate: Item {
            id: row
            required property string kind
            required property string key
            required property string title
            required property string subtitle
            required property var accountId
            required property string username
            required property string avatarName
            required property string avatarFileId
            required property bool recent
            readonly property bool isSection: kind === "section"
            width: ListView.view.width
            height: isSection ? 40 : 68

            Label {
                objectName: row.isSection ? "section_" + row.key.slice(8) : ""
                visible: row.isSection
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                bottomPadding: 6
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: page._primary
            }

            ItemDelegate {
                id: tile
                objectName: row.isSection ? "" : "contactRow_" + row.accountId
                visible: !row.isSection
                anchors.fill: parent
                leftPadding: 16
                rightPadding: 4
                onClicked: page.openProfile(page.controller.account(row.accountId))
                contentItem: RowLayout {
                    spacing: 14
                    TavoAvatar {
                        name: row.avatarName
                        radius: 22
                        session: page.session
                        avatarFileId: row.avatarFileId
                        theme: page.theme
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "contactTitle"
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 16
                            color: page._onSurface
                        }
                        Label {
                            objectName: "contactSubtitle"
                            Layout.fillWidth: true
                            text: row.subtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 14
                            color: page._onSurfaceVariant
                        }
                    }
                    ToolButton {
                        id: menuButton
                        objectName: "contactMenu_" + row.accountId
                        onClicked: page.openMenu(menuButton, row.accountId)
                        contentItem: Icon { name: "more_vert"; size: 22; color: page._onSurfaceVariant }
                    }
                }
            }
        }

        // The pull: an arrow that turns while the list is pulled, a spinner while it loads.
        Rectangle {
            objectName: "pullIndicator"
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

    // "Добавить": the extended floating button.
    AbstractButton {
        id: addButton
        objectName: "addContactButton"
        text: "Добавить"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        implicitHeight: 56
        implicitWidth: addRow.implicitWidth + 40
        onClicked: page.showAddSheet()
        // The theme's content colour for the primary (the dark theme's primary is light).
        readonly property color ink: page.theme.onPrimary || "white"
        contentItem: Item {
            RowLayout {
                id: addRow
                anchors.centerIn: parent
                spacing: 10
                Icon { name: "person_add"; size: 22; color: addButton.ink }
                Label {
                    text: addButton.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: addButton.ink
                }
            }
        }
        background: Rectangle {
            radius: 16
            color: page._primary
            opacity: addButton.down ? 0.85 : 1
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: "black"
                opacity: addButton.hovered ? 0.06 : 0
            }
        }
    }

    Menu {
        id: contactMenu
        objectName: "contactMenu"
        width: 240
        property var accountId: 0
        function choose(value) { page.controller.action(value, contactMenu.accountId) }
        MenuItem { objectName: "menuChat"; text: "Написать"; onTriggered: contactMenu.choose("chat") }
        MenuItem { objectName: "menuCall"; text: "Аудиозвонок"; onTriggered: contactMenu.choose("call") }
        MenuItem { objectName: "menuVideo"; text: "Видеозвонок"; onTriggered: contactMenu.choose("video") }
        MenuItem { objectName: "menuProfile"; text: "Открыть профиль"; onTriggered: contactMenu.choose("profile") }
        MenuSeparator {}
        MenuItem { objectName: "menuRemove"; text: "Удалить из контактов"; onTriggered: contactMenu.choose("remove") }
        MenuItem { objectName: "menuBlock"; text: "Заблокировать"; onTriggered: contactMenu.choose("block") }
    }

    BottomSheet {
        id: addSheet
        objectName: "addSheet"
        theme: page.theme
        title: "Новый контакт"
        onOpened: addField.input.forceActiveFocus()
        // A message still shown over the sheet moves to the tab.
        onClosed: {
            if (sheetSnack.message !== "") {
                snack.show(sheetSnack.message, 4000)
                sheetSnack.hide()
            }
        }
        Column {
            x: 24
            width: parent.width - 48
            topPadding: 4
            bottomPadding: 16
            spacing: 16
            TavoField {
                id: addField
                objectName: "addUsernameField"
                theme: page.theme
                label: "@username"
                leading: "@"
                onAccepted: page.submitAdd()
            }
            TavoButton {
                objectName: "addSubmitButton"
                theme: page.theme
                text: "Добавить"
                onClicked: page.submitAdd()
            }
        }
    }

    ConfirmDialog { id: confirm; theme: page.theme }
    SnackBar { id: snack; theme: page.theme }
    SnackBar {
        id: sheetSnack
        objectName: "sheetSnackBar"
        parent: Overlay.overlay
        theme: page.theme
        z: 1000
        // Just above the sheet.
        anchors.bottomMargin: addSheet.height + 12
    }

    // F5 loads again, while this tab is the one shown.
    Shortcut {
        sequence: "F5"
        enabled: page.visible
        onActivated: page.controller.refresh()
    }
}
