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
            const dialog = page._made(confirmLoader)
            dialog.destructive = destructive
            dialog.ask(title, message, confirmText, function(yes) { ctl.answerConfirm(ticket, yes) })
        }
        // Back to the home shell: every page above the first one goes.
        onLeftGroup: if (page.nav) page.nav.pop(null)
    }

    function _made(loader) {
        loader.active = true
        return loader.item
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
        background: Rectangle { radius: 18; color: "transparent"; border.width: 1; border.color: page._outline; opacity: action.enabled ? 1 : 0.4 }
    }

    ListView {
        id: list
        objectName: "groupSettingsList"
        anchors.fill: parent
        visible: ctl.loaded
        model: ctl.members
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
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
                OutlinedAction { objectName: "editProfileButton"; Layout.leftMargin: 0; text: "Изменить профиль"; iconName: "edit"; enabled: !ctl.busy; onClicked: page._made(profileLoader).openWith(ctl.profileTitle(), ctl.profileDescription()) }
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
                    const sheet = page._made(addMembersLoader)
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
            height: 60
            Rectangle {
                x: 16; y: 10
                width: 40; height: 40; radius: 20
                color: page._primary
                Text { anchors.centerIn: parent; text: row.letter; textFormat: Text.PlainText; color: "white"; font.pixelSize: 16 }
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
            onClicked: if (pointed) page._made(memberSheetLoader).openFor(pointed.accountId)
        }
        Rectangle {
            objectName: "memberRowShade"
            parent: list.contentItem
            z: -1
            visible: rowPointer.pointed !== null
            y: rowPointer.pointed ? rowPointer.pointed.y : 0
            width: list.width
            height: 60
            color: page._onSurface
            opacity: rowPointer.pressed ? 0.12 : 0.05
        }

        footer: ColumnLayout {
            width: list.width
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
                        onClicked: page._made(inviteSheetLoader).openFresh()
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
                }
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }

    // ---- Made on first use --------------------------------------------------------------------

    Loader { id: confirmLoader; active: false; sourceComponent: ConfirmDialog { theme: page.theme; cancelText: "Отмена" } }

    Loader {
        id: addMembersLoader
        active: false
        sourceComponent: AddMembersSheet { theme: page.theme; parent: Overlay.overlay }
    }

    Loader {
        id: profileLoader
        active: false
        sourceComponent: BottomSheet {
            id: profileSheet
            objectName: "profileEditorSheet"
            theme: page.theme
            parent: Overlay.overlay
            title: "Профиль группы"
            function openWith(title, description) {
                titleField.text = title
                descriptionField.text = description
                open()
            }
            ColumnLayout {
                width: parent.width
                spacing: 8
                // The title's name stands above it, so it stays when the field is filled.
                Label { objectName: "profileTitleLabel"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; text: "Название"; textFormat: Text.PlainText; font.pixelSize: 13; color: page._muted }
                TextField { id: titleField; objectName: "profileTitleField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: -4; maximumLength: 128 }
                TextArea { id: descriptionField; objectName: "profileDescriptionField"; Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; placeholderText: "Описание (необязательно)"; wrapMode: TextEdit.Wrap; textFormat: TextEdit.PlainText; onTextChanged: if (length > 512) remove(512, length) }
                Label { objectName: "profileDescriptionCounter"; Layout.alignment: Qt.AlignRight; Layout.rightMargin: 24; text: descriptionField.length + "/512"; font.pixelSize: 12; color: page._muted }
                Button {
                    objectName: "profileSaveButton"
                    Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 16
                    highlighted: true
                    Material.accent: page._primary
                    font.capitalization: Font.MixedCase
                    text: "Сохранить"
                    onClicked: { profileSheet.close(); ctl.saveProfile(titleField.text, descriptionField.text) }
                }
            }
        }
    }

    component SheetEntry: ItemDelegate {
        id: entryItem
        property string iconName
        property string line
        Layout.fillWidth: true
        leftPadding: 24
        contentItem: RowLayout {
            spacing: 16
            Icon { name: entryItem.iconName; size: 22; color: page._muted }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { Layout.fillWidth: true; text: entryItem.text; textFormat: Text.PlainText; font.pixelSize: 15; color: page._onSurface }
                Text { Layout.fillWidth: true; visible: entryItem.line !== ""; text: entryItem.line; textFormat: Text.PlainText; font.pixelSize: 12; color: page._muted }
            }
        }
    }

    Loader {
        id: memberSheetLoader
        active: false
        sourceComponent: BottomSheet {
            id: memberSheet
            objectName: "memberSheet"
            theme: page.theme
            parent: Overlay.overlay
            property var accountId: 0
            property bool memberIsAdmin: false
            function openFor(accountId) {
                const info = ctl.memberSheet(accountId)
                memberSheet.accountId = accountId
                memberSheet.title = info.name || ""
                memberSheet.memberIsAdmin = !!info.isAdmin
                open()
            }
            ColumnLayout {
                width: parent.width
                spacing: 0
                SheetEntry { objectName: "promoteEntry"; visible: !memberSheet.memberIsAdmin; text: "Назначить администратором"; iconName: "shield"; onClicked: { memberSheet.close(); ctl.promote(memberSheet.accountId) } }
                SheetEntry { objectName: "demoteEntry"; visible: memberSheet.memberIsAdmin; text: "Снять администратора"; iconName: "remove_moderator"; onClicked: { memberSheet.close(); ctl.demote(memberSheet.accountId) } }
                SheetEntry { objectName: "rightsEntry"; text: "Права участника…"; iconName: "tune"; onClicked: { memberSheet.close(); page._made(rightsLoader).openFor(memberSheet.accountId) } }
                SheetEntry { objectName: "offerEntry"; text: "Предложить владение…"; iconName: "star"; onClicked: { memberSheet.close(); page._made(ownershipLoader).openFor(memberSheet.accountId) } }
                SheetEntry { objectName: "removeEntry"; text: "Исключить из группы"; iconName: "person_remove"; Layout.bottomMargin: 12; onClicked: { memberSheet.close(); ctl.removeMember(memberSheet.accountId) } }
            }
        }
    }

    Loader {
        id: ownershipLoader
        active: false
        sourceComponent: BottomSheet {
            id: ownershipSheet
            objectName: "ownershipSheet"
            theme: page.theme
            parent: Overlay.overlay
            property var accountId: 0
            function openFor(accountId) {
                ownershipSheet.accountId = accountId
                ownershipSheet.title = ctl.ownershipSheetTitle(accountId)
                open()
            }
            ColumnLayout {
                width: parent.width
                spacing: 0
                Text { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 8; text: "Предложение нужно принять отдельным решением. До принятия группа остаётся вашей."; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 14; color: page._muted }
                SheetEntry { objectName: "offerStayAdmin"; text: "Остаться администратором"; line: "Сохранить управление модерацией после передачи"; iconName: "shield"; onClicked: { ownershipSheet.close(); ctl.offerOwnership(ownershipSheet.accountId, true) } }
                SheetEntry { objectName: "offerStayMember"; text: "Остаться обычным участником"; iconName: "person"; onClicked: { ownershipSheet.close(); ctl.offerOwnership(ownershipSheet.accountId, false) } }
                Button { Layout.alignment: Qt.AlignRight; Layout.rightMargin: 16; Layout.bottomMargin: 12; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: ownershipSheet.close() }
            }
        }
    }

    Loader {
        id: rightsLoader
        active: false
        sourceComponent: Dialog {
            id: rightsDialog
            objectName: "rightsDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            property var accountId: 0
            property var rows: []
            function openFor(accountId) {
                rightsDialog.accountId = accountId
                rightsDialog.title = ctl.rightsTitle(accountId)
                rightsDialog.rows = ctl.rightsRows(accountId)
                open()
            }
            header: Label { text: rightsDialog.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: page._onSurface }
            contentItem: ColumnLayout {
                implicitWidth: 360
                spacing: 0
                Repeater {
                    id: rightsRepeater
                    model: rightsDialog.rows
                    delegate: CheckDelegate {
                        id: right
                        required property var modelData
                        objectName: "rightRow"
                        Layout.fillWidth: true
                        checked: modelData.checked
                        // With a text the box stands at the row's end, not over the middle of it.
                        text: modelData.label
                        contentItem: ColumnLayout {
                            spacing: 0
                            Text { Layout.fillWidth: true; Layout.rightMargin: right.indicator.width + right.spacing; text: right.modelData.label; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 14; color: page._onSurface }
                            Text { Layout.fillWidth: true; Layout.rightMargin: right.indicator.width + right.spacing; text: right.modelData.description; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: page._muted }
                        }
                    }
                }
            }
            footer: RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "rightsCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: rightsDialog.close() }
                Button {
                    objectName: "rightsSave"
                    highlighted: true
                    Material.accent: page._primary
                    Layout.rightMargin: 16
                    text: "Сохранить"
                    font.capitalization: Font.MixedCase
                    onClicked: {
                        const ticked = []
                        for (let i = 0; i < rightsRepeater.count; ++i) {
                            const item = rightsRepeater.itemAt(i)
                            if (item.checked)
                                ticked.push(item.modelData.bit)
                        }
                        rightsDialog.close()
                        ctl.saveRights(rightsDialog.accountId, ticked)
                    }
                }
            }
        }
    }

    Loader {
        id: inviteSheetLoader
        active: false
        sourceComponent: BottomSheet {
            id: inviteSheet
            objectName: "inviteSheet"
            theme: page.theme
            parent: Overlay.overlay
            title: "Ссылка-приглашение"
            property int duration: 0
            property int limit: 0
            // Both choices start at none at every opening.
            function openFresh() {
                duration = 0
                limit = 0
                open()
            }
            ColumnLayout {
                width: parent.width
                spacing: 8
                Label { Layout.leftMargin: 24; text: "Срок действия"; color: page._muted; font.pixelSize: 13 }
                Flow {
                    Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
                    spacing: 8
                    Repeater {
                        model: [[0, "Без срока"], [3600, "1 час"], [86400, "1 день"], [604800, "7 дней"]]
                        delegate: ChoiceChip {
                            required property var modelData
                            objectName: "durationChip_" + modelData[0]
                            theme: page.theme
                            text: modelData[1]
                            selected: inviteSheet.duration === modelData[0]
                            onClicked: inviteSheet.duration = modelData[0]
                        }
                    }
                }
                Label { Layout.leftMargin: 24; text: "Лимит использований"; color: page._muted; font.pixelSize: 13 }
                Flow {
                    Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
                    spacing: 8
                    Repeater {
                        model: [[0, "Без лимита"], [1, "1"], [5, "5"], [20, "20"]]
                        delegate: ChoiceChip {
                            required property var modelData
                            objectName: "limitChip_" + modelData[0]
                            theme: page.theme
                            text: modelData[1]
                            selected: inviteSheet.limit === modelData[0]
                            onClicked: inviteSheet.limit = modelData[0]
                        }
                    }
                }
                OutlinedAction {
                    objectName: "createInviteConfirm"
                    Layout.leftMargin: 24
                    Layout.bottomMargin: 16
                    text: "Создать и скопировать"
                    iconName: "add_link"
                    onClicked: { inviteSheet.close(); ctl.createInvite(inviteSheet.duration, inviteSheet.limit) }
                }
            }
        }
    }
}
