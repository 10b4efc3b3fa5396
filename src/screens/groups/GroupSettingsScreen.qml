import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The group settings screen: the ownership offer card, the profile, the members, the invite
// links, the moderation log and leaving or dissolving, as one list whose rows are the members.
// Logic lives in GroupSettingsScreenController; the sheets and dialogs are made on first use.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    property alias controller: ctl
    objectName: "groupSettingsScreen"
    title: "Настройки группы"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"
    readonly property color _outline: theme.outline || "#79747E"

    DesktopImagePicker { id: picker }

    GroupSettingsScreenController {
        id: ctl
        session: page.session
        chatId: page.chatId
        imagePicker: picker
        onNotice: function(text) { snack.show(text, 4000) }
        onConfirmRequested: function(ticket, title, message, confirmText, destructive) {
            const dialog = confirmLoader.made()
            dialog.destructive = destructive
            dialog.ask(title, message, confirmText, function(yes) { ctl.answerConfirm(ticket, yes) })
        }
        // Back to the home shell: every page above the first one goes.
        onLeftGroup: if (page.nav) page.nav.pop(null)
    }

    // A sheet or dialog of this page, loaded from its file on first use and kept: the page's own
    // load reads none of them. It is given the theme (followed), `given`, and with `controlled`
    // the screen's controller.
    component MadeOnUse: Loader {
        property string file
        property var given: ({})
        property bool controlled: false
        function made() {
            if (!item) {
                const properties = Object.assign({ theme: page.theme }, given)
                if (controlled)
                    properties.controller = ctl
                setSource(Qt.resolvedUrl(file), properties)
            }
            return item
        }
        onLoaded: item.theme = Qt.binding(function() { return page.theme })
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
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
        }
    }

    BusyIndicator {
        objectName: "groupSettingsLoading"
        anchors.centerIn: parent
        visible: !ctl.loaded
        running: visible
        Material.accent: page._primary
    }

    component Heading: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.topMargin: 12
        textFormat: Text.PlainText
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: page._onSurface
    }
    component Line: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: page.theme.outlineVariant || "#E0E0E0" }
    component OutlinedAction: Button {
        id: action
        property string iconName
        property color tint: page._primary
        Layout.leftMargin: 16
        flat: true
        font.capitalization: Font.MixedCase
        Material.foreground: tint
        contentItem: Row {
            spacing: 8
            Icon { anchors.verticalCenter: parent.verticalCenter; name: action.iconName; size: 20; color: action.tint }
            Text { anchors.verticalCenter: parent.verticalCenter; text: action.text; textFormat: Text.PlainText; font.pixelSize: 14; color: action.tint }
        }
        // The keyboard's focus draws the outline in the button's colour.
        background: Rectangle {
            radius: 18
            color: "transparent"
            border.width: action.visualFocus ? 2 : 1
            border.color: action.visualFocus ? action.tint : page._outline
            opacity: action.enabled ? 1 : 0.4
        }
    }

    ListView {
        id: list
        objectName: "groupSettingsList"
        anchors.fill: parent
        visible: ctl.loaded
        model: ctl.members
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // Every member row's height.
        readonly property int rowHeight: 60
        // The header grows as the load fills it; until the person scrolls, the list shows its top.
        property bool _moved: false
        onMovementStarted: _moved = true
        Connections {
            target: list.headerItem
            function onHeightChanged() { if (!list._moved) list.positionViewAtBeginning() }
        }

        header: ColumnLayout {
            width: list.width
            spacing: 8
            // The ownership offer addressed to the user, made only while there is one.
            Loader {
                Layout.fillWidth: true
                Layout.margins: active ? 12 : 0
                active: ctl.offerShown
                visible: active
                sourceComponent: OwnershipOfferCard {
                    theme: page.theme
                    shown: true
                    title: ctl.offerTitle
                    text: ctl.offerText
                    busy: ctl.busy
                    onAnswered: function(accept) { ctl.respondOffer(accept) }
                }
            }
            // The profile row.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                spacing: 16
                TavoAvatar { name: ctl.title; radius: 26; session: page.session; avatarFileId: ctl.avatarFileId; theme: page.theme }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text { objectName: "groupTitle"; Layout.fillWidth: true; text: ctl.title; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 17; font.weight: Font.DemiBold; color: page._onSurface }
                    Text { objectName: "groupDescription"; Layout.fillWidth: true; text: ctl.descriptionText; textFormat: Text.PlainText; wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight; font.pixelSize: 14; color: page._muted }
                }
            }
            Flow {
                visible: ctl.isAdmin
                Layout.fillWidth: true
                Layout.leftMargin: 16
                spacing: 8
                OutlinedAction { objectName: "editProfileButton"; Layout.leftMargin: 0; text: "Изменить профиль"; iconName: "edit"; enabled: !ctl.busy; onClicked: profileLoader.made().openWith(ctl.profileTitle(), ctl.profileDescription()) }
                OutlinedAction { objectName: "avatarButton"; text: ctl.avatarButtonText; iconName: "photo"; enabled: !ctl.busy; onClicked: ctl.changeAvatar() }
            }
            Line { Layout.topMargin: 4 }
            Heading { objectName: "membersHeading"; text: ctl.membersHeading }
            OutlinedAction {
                objectName: "addMembersButton"
                visible: ctl.isAdmin
                text: "Добавить участников"
                iconName: "person_add"
                onClicked: {
                    const sheet = addMembersLoader.made()
                    ctl.openAddMembers(sheet.controller)
                    sheet.open()
                }
            }
        }

        // One small row per member, reused as the list scrolls: the circle with its letter, the
        // title, the line and, where the row opens the member sheet, the menu's icon. The hover
        // shade and the clicks are the list's own (rowPointer below), not each row's.
        reuseItems: true
        delegate: Item {
            id: row
            required property var accountId
            required property string letter
            required property string title
            required property string subtitle
            required property bool hasMenu
            objectName: "memberRow"
            // Qt 6.4 leaves a pooled row visible where it stood (a removed member would stay on
            // screen): hidden while in the pool.
            ListView.onPooled: visible = false
            ListView.onReused: visible = true
            width: ListView.view.width
            height: list.rowHeight
            Rectangle {
                x: 16; y: 10
                width: 40; height: 40; radius: 20
                color: page._primary
                Text { objectName: "memberLetter"; anchors.centerIn: parent; text: row.letter; textFormat: Text.PlainText; color: "white"; font.pixelSize: 16 }
            }
            Text {
                objectName: "memberTitle"
                x: 72; y: 10
                width: row.width - x - (row.hasMenu ? 48 : 16)
                text: row.title; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; color: page._onSurface
            }
            Text {
                objectName: "memberSubtitle"
                x: 72; y: 32
                width: row.width - x - (row.hasMenu ? 48 : 16)
                text: row.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 13; color: page._muted
            }
            Text {
                objectName: "memberMenuIcon"
                visible: row.hasMenu
                x: row.width - 16 - width; anchors.verticalCenter: parent.verticalCenter
                text: "more_vert"; textFormat: Text.PlainText; font.family: IconFont.family; font.pixelSize: 22; color: page._muted
                renderType: Text.QtRendering
            }
        }

        // The shade under the row the pointer is on, and the row's tap, for every row at once:
        // in the list's content beneath the rows, the header and the footer, so their controls keep
        // their own clicks.
        MouseArea {
            id: rowPointer
            objectName: "memberRowPointer"
            parent: list.contentItem
            z: -1
            y: list.originY
            width: list.width
            height: list.contentHeight
            hoverEnabled: true
            // The row with a menu under the pointer; none elsewhere.
            readonly property Item pointed: {
                if (!containsMouse && !pressed)
                    return null
                const at = y + mouseY
                const item = list.itemAtIndex(list.indexAt(mouseX, at))
                // The row's place and showing are read too, so a row that moves or goes from
                // under a still pointer is let go.
                return item && item.visible && item.hasMenu && at >= item.y && at < item.y + item.height ? item : null
            }
            onClicked: if (pointed) memberSheetLoader.made().openFor(pointed.accountId)
        }
        Rectangle {
            objectName: "memberRowShade"
            parent: list.contentItem
            z: -1
            visible: rowPointer.pointed !== null
            y: rowPointer.pointed ? rowPointer.pointed.y : 0
            width: list.width
            height: list.rowHeight
            color: page._onSurface
            opacity: rowPointer.pressed ? 0.12 : 0.05
        }

        // Invite links, the moderation log and leaving or dissolving: a group of thousands opens
        // without them, and they are made as the end of the rows nears.
        footer: NearEndLoader {
            view: list
            ready: ctl.loaded
            rows: ctl.members.count
            rowHeight: list.rowHeight
            sourceComponent: ColumnLayout {
                spacing: 4
                Line { Layout.topMargin: 4 }
                // Invite links.
                ColumnLayout {
                    objectName: "inviteSection"
                    visible: ctl.hasInvites
                    Layout.fillWidth: true
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        Heading { text: "Ссылки-приглашения"; Layout.topMargin: 0 }
                        ToolButton {
                            objectName: "createInviteButton"
                            enabled: !ctl.busy
                            ToolTip.visible: hovered
                            ToolTip.text: "Создать ссылку"
                            onClicked: inviteSheetLoader.made().openFresh()
                            contentItem: Icon { name: "add_link"; size: 22; color: page._primary }
                        }
                    }
                    Label { visible: ctl.invites.length === 0; Layout.leftMargin: 16; text: "Ссылок ещё нет"; color: page._muted; font.pixelSize: 14 }
                    Repeater {
                        model: ctl.invites
                        delegate: RowLayout {
                            id: invite
                            required property var modelData
                            objectName: "inviteRow"
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            spacing: 12
                            Icon { name: invite.modelData.revoked ? "link_off" : "link"; size: 22; color: invite.modelData.revoked ? page._outline : page._primary }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text { Layout.fillWidth: true; text: invite.modelData.link; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1; font.pixelSize: 14; color: page._onSurface }
                                Text { objectName: "inviteStatus"; Layout.fillWidth: true; text: invite.modelData.status; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: page._muted }
                            }
                            ToolButton {
                                objectName: "copyInviteButton"
                                visible: !invite.modelData.revoked
                                ToolTip.visible: hovered
                                ToolTip.text: "Скопировать"
                                onClicked: ctl.copyInvite(invite.modelData.token)
                                contentItem: Icon { name: "content_copy"; size: 20; color: page._muted }
                            }
                            ToolButton {
                                objectName: "revokeInviteButton"
                                visible: !invite.modelData.revoked
                                enabled: !ctl.busy
                                ToolTip.visible: hovered
                                ToolTip.text: "Отозвать"
                                onClicked: ctl.revokeInvite(invite.modelData.token)
                                contentItem: Icon { name: "link_off"; size: 20; color: page._muted }
                            }
                        }
                    }
                    Line { Layout.topMargin: 4 }
                }
                // The moderation log.
                ColumnLayout {
                    objectName: "logSection"
                    visible: ctl.hasLog
                    Layout.fillWidth: true
                    spacing: 2
                    Heading { text: "Журнал действий" }
                    Label { visible: ctl.logEntries.length === 0; Layout.leftMargin: 16; text: "Записей пока нет"; color: page._muted; font.pixelSize: 14 }
                    Repeater {
                        model: ctl.logEntries
                        delegate: RowLayout {
                            id: entry
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            spacing: 12
                            Icon { name: "history"; size: 20; color: page._muted }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text { Layout.fillWidth: true; text: entry.modelData.title; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 14; color: page._onSurface }
                                Text { Layout.fillWidth: true; text: entry.modelData.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: page._muted }
                            }
                        }
                    }
                    Line { Layout.topMargin: 4 }
                }
                OutlinedAction {
                    objectName: "leaveGroupButton"
                    visible: !ctl.isOwner
                    Layout.topMargin: 8
                    Layout.bottomMargin: 16
                    text: "Выйти из группы"
                    iconName: "logout"
                    tint: page._error
                    enabled: !ctl.busy
                    onClicked: ctl.leave()
                }
                Button {
                    id: dissolve
                    objectName: "dissolveGroupButton"
                    visible: ctl.isOwner
                    Layout.leftMargin: 16
                    Layout.topMargin: 8
                    Layout.bottomMargin: 16
                    highlighted: true
                    Material.accent: page._error
                    font.capitalization: Font.MixedCase
                    enabled: !ctl.busy
                    text: "Расформировать группу и удалить чат"
                    onClicked: ctl.dissolve()
                    // The delete icon before the text, both in the filled button's text colour.
                    contentItem: Row {
                        spacing: 8
                        Icon {
                            objectName: "dissolveGroupIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            name: "delete"
                            size: 18
                            color: dissolveLabel.color
                        }
                        Text {
                            id: dissolveLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: dissolve.text
                            textFormat: Text.PlainText
                            font: dissolve.font
                            color: dissolve.enabled ? dissolve.Material.primaryHighlightedTextColor : dissolve.Material.hintTextColor
                        }
                    }
                    // Material's filled background draws itself through a layer with a shadow effect:
                    // an offscreen texture and a set of pipelines for one button. The same look in
                    // plain shapes: the raised shadow's two steps, then the fill.
                    background: Item {
                        implicitWidth: 64
                        implicitHeight: dissolve.Material.buttonHeight
                        Rectangle { x: -1; y: 0; width: parent.width + 2; height: parent.height + 2; radius: 3; color: "#000000"; opacity: dissolve.enabled ? 0.10 : 0 }
                        Rectangle { y: 1; width: parent.width; height: parent.height + 1; radius: 2; color: "#000000"; opacity: dissolve.enabled ? 0.16 : 0 }
                        Rectangle {
                            anchors.fill: parent
                            radius: 2
                            color: dissolve.enabled ? dissolve.Material.highlightedButtonColor : dissolve.Material.buttonDisabledColor
                            Rectangle { anchors.fill: parent; radius: 2; color: "white"; visible: dissolve.down; opacity: 0.16 }
                        }
                        // The keyboard's focus: a ring around the button.
                        Rectangle {
                            x: -3; y: -3; width: parent.width + 6; height: parent.height + 6
                            radius: 5
                            color: "transparent"
                            border.width: 2
                            border.color: dissolve.Material.highlightedButtonColor
                            visible: dissolve.visualFocus
                        }
                    }
                }
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }

    // ---- Made on first use --------------------------------------------------------------------

    MadeOnUse { id: confirmLoader; file: "ConfirmDialog.qml"; given: ({ cancelText: "Отмена" }) }
    MadeOnUse { id: addMembersLoader; file: "AddMembersSheet.qml"; given: ({ parent: Overlay.overlay }) }
    MadeOnUse { id: profileLoader; file: "GroupProfileSheet.qml"; controlled: true }
    MadeOnUse {
        id: memberSheetLoader
        file: "GroupMemberSheet.qml"
        controlled: true
        Connections {
            target: memberSheetLoader.item
            function onRightsAsked(accountId) { rightsLoader.made().openFor(accountId) }
            function onOfferAsked(accountId) { ownershipLoader.made().openFor(accountId) }
        }
    }
    MadeOnUse { id: ownershipLoader; file: "GroupOwnershipSheet.qml"; controlled: true }
    MadeOnUse { id: rightsLoader; file: "GroupRightsDialog.qml"; controlled: true }
    MadeOnUse { id: inviteSheetLoader; file: "GroupInviteSheet.qml"; controlled: true }
}
