import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The channel settings screen: the profile card, the error line and the sections above the
// subscribers, then the subscribers as the rows of one list, then bans, the moderation log,
// invite links and the way out. Logic lives in ChannelSettingsScreenController; dialogs and
// sheets are made on first use.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    property alias controller: ctl
    objectName: "channelSettingsScreen"
    title: "Настройки канала"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"
    readonly property color _outline: theme.outline || theme.onBackground || "#79747E"

    DesktopImagePicker { id: picker }

    ChannelSettingsScreenController {
        id: ctl
        session: page.session
        chatId: page.chatId
        imagePicker: picker
        onNotice: function(text) { snack.show(text, 4000) }
        // Back to the home shell: every page above the first one goes.
        onClosed: if (page.nav) page.nav.pop(null)
    }

    function _made(loader) {
        loader.active = true
        return loader.item
    }
    // `keepText` names the button that keeps things as they are: "Отмена" unless given.
    function _confirm(title, message, confirmText, destructive, onYes, keepText) {
        const dialog = _made(confirmLoader)
        dialog.destructive = destructive
        dialog.cancelText = keepText || "Отмена"
        dialog.ask(title, message, confirmText, function(yes) { if (yes) onYes() })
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
        objectName: "channelSettingsLoading"
        anchors.centerIn: parent
        visible: !ctl.loaded
        running: visible
        Material.accent: page._primary
    }

    // A card: a header row with an icon, a title and an optional subtitle, then its rows.
    component Card: Rectangle {
        id: card
        property string iconName
        property string heading
        property string subheading
        default property alias rows: body.data
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: visible ? column.implicitHeight + 24 : 0
        radius: 12
        color: page.theme.surfaceContainer || "#F3F4F6"
        ColumnLayout {
            id: column
            x: 12; y: 12
            width: parent.width - 24
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Icon { name: card.iconName; size: 20; color: page._onSurface }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text { Layout.fillWidth: true; text: card.heading; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; font.weight: 600; color: page._onSurface }
                    Text { Layout.fillWidth: true; visible: card.subheading !== ""; text: card.subheading; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: page._muted }
                }
            }
            ColumnLayout { id: body; Layout.fillWidth: true; spacing: 4 }
        }
    }
    // A row of a card: a leading item, a title and a subtitle, trailing items.
    component CardRow: RowLayout {
        id: cardRow
        property string title
        property string subtitle
        property int titleLines: 1
        property int subtitleLines: 1
        property real titleSize: 14
        default property alias trailing: trail.data
        property alias leading: lead.data
        Layout.fillWidth: true
        spacing: 12
        Item { id: lead; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height; Layout.alignment: Qt.AlignVCenter }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text { objectName: "cardRowTitle"; Layout.fillWidth: true; text: cardRow.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; maximumLineCount: cardRow.titleLines; elide: Text.ElideRight; font.pixelSize: cardRow.titleSize; color: page._onSurface }
            Text { objectName: "cardRowSubtitle"; Layout.fillWidth: true; visible: cardRow.subtitle !== ""; text: cardRow.subtitle; textFormat: Text.PlainText; wrapMode: Text.Wrap; maximumLineCount: cardRow.subtitleLines; elide: Text.ElideRight; font.pixelSize: 12; color: page._muted }
        }
        Row { id: trail; spacing: 0; Layout.alignment: Qt.AlignVCenter }
    }
    component IconAction: ToolButton {
        id: iconAction
        property string iconName
        property color tint: page._muted
        property string tip
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        contentItem: Icon { name: iconAction.iconName; size: 20; color: iconAction.tint; opacity: iconAction.enabled ? 1 : 0.4 }
    }
    component TonalButton: Button {
        id: tonal
        property string iconName
        Layout.fillWidth: true
        flat: true
        font.capitalization: Font.MixedCase
        contentItem: Row {
            spacing: 8
            Item { width: Math.max(0, (tonal.availableWidth - tonalGlyph.width - tonalText.implicitWidth - 8) / 2); height: 1 }
            Icon { id: tonalGlyph; anchors.verticalCenter: parent.verticalCenter; name: tonal.iconName; size: 20; color: page._primary }
            Text { id: tonalText; anchors.verticalCenter: parent.verticalCenter; text: tonal.text; textFormat: Text.PlainText; font.pixelSize: 14; color: page._primary }
        }
        background: Rectangle { radius: 18; color: page.theme.secondaryContainer || "#E3ECF7"; opacity: tonal.enabled ? 1 : 0.4 }
    }
    // A tappable row of the profile card (discussion group, welcome message, lifecycle).
    component TapRow: ItemDelegate {
        id: tapRow
        property string iconName
        property color tint: page._onSurface
        property string line
        Layout.fillWidth: true
        leftPadding: 4
        rightPadding: 4
        contentItem: RowLayout {
            spacing: 12
            Icon { name: tapRow.iconName; size: 22; color: tapRow.tint; opacity: tapRow.enabled ? 1 : 0.4 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { Layout.fillWidth: true; text: tapRow.text; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; color: tapRow.tint }
                Text { objectName: "tapRowLine"; Layout.fillWidth: true; text: tapRow.line; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1; font.pixelSize: 12; color: page._muted }
            }
        }
    }

    ListView {
        id: list
        objectName: "channelSettingsList"
        anchors.fill: parent
        visible: ctl.loaded
        model: ctl.members
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // The header grows as the sections arrive; until the person scrolls, the list shows its top.
        property bool _moved: false
        onMovementStarted: _moved = true
        Connections {
            target: list.headerItem
            function onHeightChanged() { if (!list._moved) list.positionViewAtBeginning() }
        }

        header: ColumnLayout {
            width: list.width
            spacing: 12
            // The ownership offer addressed to the user, made only while there is one.
            Loader {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 12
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
            // The profile card.
            ColumnLayout {
                objectName: "profileCard"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                spacing: 4
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 80; implicitHeight: 80
                    TavoAvatar {
                        objectName: "channelAvatar"
                        name: ctl.title
                        radius: 40
                        session: page.session
                        avatarFileId: ctl.avatarFileId
                        theme: page.theme
                        // Without a picture: the megaphone, as on the channel's posts.
                        icon: "data:image/svg+xml;utf8," + encodeURIComponent(
                            '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="white" d="'
                            + "M18 11v2h4v-2h-4zm-2 6.61c.96.71 2.21 1.65 3.2 2.39.4-.53.8-1.07 1.2-1.6-.99-.74-2.24-1.68-3.2-2.4-.4.54-.8 1.08-1.2 1.61zM20.4 5.6c-.4-.53-.8-1.07-1.2-1.6-.99.74-2.24 1.68-3.2 2.4.4.53.8 1.07 1.2 1.6.96-.72 2.21-1.65 3.2-2.4zM4 9c-1.1 0-2 .9-2 2v2c0 1.1.9 2 2 2h1v4h2v-4h1l5 3V6L8 9H4zm11.5 3c0-1.33-.58-2.53-1.5-3.35v6.69c.92-.81 1.5-2.01 1.5-3.34z"
                            + '"/></svg>')
                    }
                    Rectangle {
                        objectName: "avatarBadge"
                        visible: ctl.isAdmin
                        x: 80 - 26; y: 80 - 26
                        width: 26; height: 26; radius: 13
                        color: page._primary
                        Icon { anchors.centerIn: parent; name: "photo_camera"; size: 15; color: "white" }
                    }
                    MouseArea {
                        objectName: "avatarTap"
                        anchors.fill: parent
                        enabled: ctl.isAdmin
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: ctl.changeAvatar()
                    }
                }
                // The title at its natural width, centred with the edit icon beside it; cut only
                // when the card is narrower. Plain anchors: a layout bound the title's width to
                // the implicit width it had before the title was known, and kept the old bound.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(channelTitle.implicitHeight, editProfile.visible ? editProfile.implicitHeight : 0)
                    readonly property real _iconRoom: editProfile.visible ? editProfile.implicitWidth + 4 : 0
                    Text {
                        id: channelTitle
                        objectName: "channelTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        x: (parent.width - width - parent._iconRoom) / 2
                        width: Math.min(implicitWidth, parent.width - parent._iconRoom)
                        text: ctl.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 20
                        font.weight: 600
                        color: page._onSurface
                    }
                    IconAction {
                        id: editProfile
                        objectName: "editProfileButton"
                        anchors.verticalCenter: parent.verticalCenter
                        x: channelTitle.x + channelTitle.width + 4
                        visible: ctl.isAdmin
                        iconName: "edit"
                        onClicked: page._made(profileLoader).openWith(ctl.profileTitle(), ctl.profileDescription(), ctl.profileAddress())
                    }
                }
                Text { objectName: "channelSubtitle"; Layout.alignment: Qt.AlignHCenter; text: ctl.subtitle; textFormat: Text.PlainText; font.pixelSize: 14; color: page._muted }
                TapRow {
                    objectName: "discussionRow"
                    visible: ctl.isAdmin
                    text: "Группа обсуждения"
                    iconName: "forum"
                    line: ctl.discussionSubtitle
                    onClicked: page._discussion()
                }
                TapRow {
                    objectName: "welcomeRow"
                    visible: ctl.isAdmin
                    text: "Приветственное сообщение"
                    iconName: "waving_hand"
                    line: ctl.welcomeSubtitle
                    onClicked: page._made(welcomeLoader).openWith(ctl.welcomeText())
                }
            }
            Text {
                objectName: "errorLine"
                visible: ctl.error !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: ctl.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page._error
            }
            Card {
                objectName: "statsCard"
                visible: ctl.statsShown
                iconName: "bar_chart"
                heading: "Статистика"
                // 16 px between cells and 8 px between lines: Flow has one spacing (8), so each cell
                // carries 8 px more at its right, and the flow reaches 8 px past the card's edge for
                // the last cell's.
                Item {
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    implicitHeight: statsFlow.implicitHeight
                    Flow {
                        id: statsFlow
                        width: parent.width + 8
                        spacing: 8
                        Repeater {
                            model: ctl.statsCounters
                            delegate: Column {
                                required property var modelData
                                objectName: "statCell"
                                width: implicitWidth + 8
                                Text { text: modelData.value; textFormat: Text.PlainText; font.pixelSize: 16; font.weight: 600; color: page._onSurface }
                                Text { text: modelData.label; textFormat: Text.PlainText; font.pixelSize: 12; color: page._muted }
                            }
                        }
                    }
                }
                Text {
                    visible: ctl.hasDailyRows
                    Layout.topMargin: 6
                    text: "Рост за 14 дней (подписчики / публикации)"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: page._muted
                }
                Item {
                    id: chartBox
                    objectName: "growthChart"
                    visible: ctl.hasDailyRows
                    Layout.fillWidth: true
                    implicitHeight: visible ? 88 : 0
                    // The bars drawn by the item itself: one node of plain triangles.
                    ChannelGrowthChart {
                        rows: ctl.dailyRows
                        width: chartBox.width
                        height: 88
                        joinedColor: "#607D8B"
                        postsColor: "#B0BEC5"
                    }
                    Text { x: 2; anchors.bottom: parent.bottom; text: "L"; textFormat: Text.PlainText; font.pixelSize: 9; color: "#90A4AE" }
                }
                Button {
                    objectName: "exportStatsButton"
                    Layout.alignment: Qt.AlignRight
                    flat: true
                    font.capitalization: Font.MixedCase
                    onClicked: ctl.exportStats()
                    contentItem: Row {
                        spacing: 6
                        Icon { anchors.verticalCenter: parent.verticalCenter; name: "share"; size: 18; color: page._primary }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: "Экспорт"; textFormat: Text.PlainText; font.pixelSize: 14; color: page._primary }
                    }
                }
            }
            Card {
                objectName: "requestsCard"
                visible: ctl.requests.length > 0
                iconName: "pending_actions"
                heading: "Заявки на вступление (" + ctl.requests.length + ")"
                Repeater {
                    model: ctl.requests
                    delegate: CardRow {
                        required property var modelData
                        objectName: "requestRow"
                        title: modelData.title
                        subtitle: modelData.subtitle
                        leading: TavoAvatar { name: modelData.name; radius: 18; theme: page.theme }
                        IconAction {
                            objectName: "approveRequestButton"
                            enabled: !ctl.busy
                            iconName: "check"
                            tint: "#2E7D32"
                            tip: "Одобрить"
                            onClicked: ctl.decideRequest(modelData.accountId, true)
                        }
                        IconAction {
                            objectName: "declineRequestButton"
                            enabled: !ctl.busy
                            iconName: "close"
                            tint: page._error
                            tip: "Отклонить"
                            onClicked: ctl.decideRequest(modelData.accountId, false)
                        }
                    }
                }
            }
            Card {
                objectName: "suggestedCard"
                visible: ctl.suggested.length > 0
                iconName: "rate_review"
                heading: "Предложенные публикации"
                Repeater {
                    model: ctl.suggested
                    delegate: ItemDelegate {
                        id: suggestion
                        required property var modelData
                        objectName: "suggestedRow"
                        Layout.fillWidth: true
                        enabled: !ctl.busy
                        leftPadding: 0
                        rightPadding: 0
                        onClicked: page._made(decisionLoader).openFor(modelData.id)
                        contentItem: CardRow {
                            title: suggestion.modelData.title
                            titleLines: 2
                            subtitle: suggestion.modelData.subtitle
                            leading: Rectangle {
                                width: 36; height: 36; radius: 18
                                color: page.theme.secondaryContainer || page.theme.secondary || "#E3ECF7"
                                Icon {
                                    anchors.centerIn: parent
                                    name: suggestion.modelData.text ? "notes" : "image"
                                    size: 18
                                    color: page.theme.onSecondaryContainer || page.theme.onSecondary || page._onSurface
                                }
                            }
                        }
                    }
                }
            }
            Card {
                objectName: "scheduledCard"
                visible: ctl.scheduled.length > 0
                iconName: "schedule"
                heading: "Отложенные публикации"
                Repeater {
                    model: ctl.scheduled
                    delegate: CardRow {
                        required property var modelData
                        objectName: "scheduledRow"
                        title: modelData.title
                        titleLines: 2
                        subtitle: modelData.subtitle
                        leading: Icon { name: modelData.text ? "notes" : "image"; size: 22; color: page._primary }
                        IconAction {
                            objectName: "cancelScheduledButton"
                            enabled: !ctl.busy
                            iconName: "close"
                            tip: "Отменить публикацию"
                            onClicked: {
                                const postId = modelData.id
                                page._confirm("Отменить публикацию?", ctl.cancelQuestion(postId), "Отменить публикацию", false,
                                              function() { ctl.cancelScheduled(postId) }, "Оставить")
                            }
                        }
                    }
                }
            }
            // The subscribers' heading; the rows follow as the list's own.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8
                RowLayout {
                    spacing: 8
                    Icon { name: "subscriptions"; size: 20; color: page._onSurface }
                    Text { objectName: "membersHeading"; text: ctl.membersHeading; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: 600; color: page._onSurface }
                }
                TonalButton {
                    objectName: "addSubscribersButton"
                    visible: ctl.isAdmin
                    enabled: !ctl.busy
                    text: "+ Добавить подписчиков"
                    iconName: "person_add"
                    onClicked: {
                        const sheet = page._made(addMembersLoader)
                        ctl.openAddSubscribers(sheet.controller)
                        sheet.open()
                    }
                }
            }
        }

        // One small row per subscriber, reused as the list scrolls: the circle with its letter,
        // the title and the line. The hover shade and the clicks are the list's own (rowPointer
        // below), not each row's.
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
            height: 56
            Rectangle {
                x: 16; y: 10
                width: 36; height: 36; radius: 18
                color: page._primary
                Text { anchors.centerIn: parent; text: row.letter; textFormat: Text.PlainText; color: "white"; font.pixelSize: 15 }
            }
            Text {
                objectName: "memberTitle"
                x: 64; y: 8
                width: row.width - x - 16
                text: row.title; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; color: page._onSurface
            }
            Text {
                objectName: "memberSubtitle"
                x: 64; y: 30
                width: row.width - x - 16
                text: row.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 13; color: page._muted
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
            // The row with actions under the pointer; none elsewhere.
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
            height: 56
            color: page._onSurface
            opacity: rowPointer.pressed ? 0.12 : 0.05
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 12
            Item { implicitHeight: 4 }
            Card {
                objectName: "bansCard"
                visible: ctl.bans.length > 0
                iconName: "block"
                heading: "Заблокированные (" + ctl.bans.length + ")"
                subheading: "читать могут, комментировать нет"
                Repeater {
                    model: ctl.bans
                    delegate: CardRow {
                        required property var modelData
                        objectName: "banRow"
                        title: modelData.title
                        subtitle: modelData.subtitle
                        subtitleLines: 2
                        leading: Rectangle {
                            width: 36; height: 36; radius: 18
                            color: page._primary
                            Text { anchors.centerIn: parent; text: modelData.letter; textFormat: Text.PlainText; color: "white"; font.pixelSize: 15 }
                        }
                        Button {
                            objectName: "unbanButton"
                            flat: true
                            enabled: !ctl.busy
                            text: "Разбанить"
                            font.capitalization: Font.MixedCase
                            onClicked: ctl.unban(modelData.accountId)
                        }
                    }
                }
            }
            Card {
                objectName: "logCard"
                visible: ctl.logEntries.length > 0
                iconName: "history"
                heading: "Журнал модерации"
                subheading: "жалобы подписчиков и действия админов"
                Repeater {
                    model: ctl.logEntries
                    delegate: CardRow {
                        required property var modelData
                        objectName: "logRow"
                        title: modelData.title
                        titleSize: 12
                        subtitle: modelData.subtitle
                        leading: Icon {
                            name: modelData.report ? "flag" : "admin_panel_settings"
                            size: 20
                            color: modelData.report ? page._error : page._outline
                        }
                    }
                }
            }
            Card {
                objectName: "invitesCard"
                visible: ctl.invitesShown
                iconName: "link"
                heading: "Ссылки-приглашения (" + ctl.invites.length + ")"
                Repeater {
                    model: ctl.invites
                    delegate: CardRow {
                        required property var modelData
                        objectName: "inviteRow"
                        title: modelData.link
                        titleSize: 12
                        subtitle: modelData.usage
                        leading: Icon { name: modelData.revoked ? "link_off" : "link"; size: 22; color: modelData.revoked ? page._outline : page._onSurface }
                        IconAction {
                            objectName: "inviteQrButton"
                            visible: !modelData.revoked
                            iconName: "qr_code"
                            tip: "QR-код ссылки"
                            onClicked: page._made(qrLoader).show(modelData.link)
                        }
                        IconAction {
                            objectName: "copyInviteButton"
                            visible: !modelData.revoked
                            iconName: "content_copy"
                            tip: "Копировать"
                            onClicked: ctl.copyInvite(modelData.token)
                        }
                        IconAction {
                            objectName: "revokeInviteButton"
                            visible: !modelData.revoked
                            enabled: !ctl.busy
                            iconName: "delete"
                            tint: page._error
                            tip: "Отозвать"
                            onClicked: ctl.revokeInvite(modelData.token)
                        }
                    }
                }
                TonalButton {
                    objectName: "createInviteButton"
                    enabled: !ctl.busy
                    text: "Создать ссылку"
                    iconName: "add_link"
                    onClicked: ctl.createInvite()
                }
            }
            // The way out.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 16
                TapRow {
                    objectName: "deleteChannelRow"
                    visible: ctl.isOwner
                    enabled: !ctl.busy
                    text: "Удалить канал для всех"
                    iconName: "delete"
                    tint: page._error
                    line: "Канал и обсуждение исчезнут у всех подписчиков"
                    onClicked: page._confirm("Удалить канал для всех?",
                        "Канал, его публикации и группа обсуждения будут удалены у ВСЕХ подписчиков, включая офлайн. Восстановить будет невозможно.",
                        "Продолжить", true, function() {
                            page._confirm("Точно удалить?", "Действие необратимо. Подтвердите удаление.", "Удалить для всех", true,
                                          function() { ctl.deleteChannel() })
                        })
                }
                TapRow {
                    objectName: "unsubscribeRow"
                    visible: !ctl.isOwner
                    enabled: !ctl.busy
                    text: "Отписаться от канала"
                    iconName: "logout"
                    tint: page._error
                    line: "Канал исчезнет только у вас"
                    onClicked: page._confirm("Отписаться от канала?",
                        "Канал исчезнет из вашего списка; публикации останутся доступны другим подписчикам.",
                        "Отписаться", true, function() { ctl.unsubscribe() })
                }
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }

    function _discussion() {
        if (ctl.discussionLinked) {
            _confirm("Отключить комментарии?",
                     "Под постами пропадёт кнопка «Комментарии». Существующие обсуждения останутся в группе обсуждения.",
                     "Отключить", false, function() { ctl.unlinkDiscussion() })
            return
        }
        _confirm("Привязать группу обсуждения",
                 "Укажите id существующей группы, где вы администратор, или включите автоматические комментарии (для нового канала они уже включены).",
                 "Привязать", false, function() {
                     const prompt = page._made(promptLoader)
                     prompt.ask("id группы обсуждения", "id группы", "Привязать", function(text) { ctl.linkDiscussion(text) })
                 })
    }

    // ---- Made on first use --------------------------------------------------------------------

    Loader { id: confirmLoader; active: false; sourceComponent: ConfirmDialog { theme: page.theme; cancelText: "Отмена" } }
    Loader {
        id: promptLoader
        active: false
        sourceComponent: PromptDialog {
            theme: page.theme
            cancelText: "Отмена"
            Component.onCompleted: field.inputMethodHints = Qt.ImhDigitsOnly
        }
    }

    Loader {
        id: addMembersLoader
        active: false
        sourceComponent: AddMembersSheet { theme: page.theme; parent: Overlay.overlay }
    }

    // The name above an editor's field.
    component FieldLabel: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: page._muted
    }
    component EditorDialog: Dialog {
        id: editor
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(460, (parent ? parent.width : 460) - 48)
        signal saved()
        header: Label { text: editor.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: page._onSurface }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button { objectName: "editorCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: editor.close() }
            Button {
                objectName: "editorSave"
                Layout.rightMargin: 16
                highlighted: true
                Material.accent: page._primary
                text: "Сохранить"
                font.capitalization: Font.MixedCase
                onClicked: { editor.close(); editor.saved() }
            }
        }
    }

    Loader {
        id: profileLoader
        active: false
        sourceComponent: EditorDialog {
            id: profileDialog
            objectName: "profileEditor"
            title: "Профиль канала"
            function openWith(title, description, address) {
                titleField.text = title
                descriptionField.text = description
                addressField.text = address
                open()
            }
            onSaved: ctl.saveProfile(titleField.text, descriptionField.text, addressField.text)
            // Each field's name stands above it, so it stays when the field is filled.
            contentItem: ColumnLayout {
                spacing: 4
                FieldLabel { objectName: "profileTitleLabel"; text: "Название" }
                TextField { id: titleField; objectName: "profileTitleField"; Layout.fillWidth: true; maximumLength: 128 }
                FieldLabel { objectName: "profileDescriptionLabel"; Layout.topMargin: 8; text: "Описание" }
                TextArea {
                    id: descriptionField
                    objectName: "profileDescriptionField"
                    Layout.fillWidth: true
                    Layout.maximumHeight: font.pixelSize * 5
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    onTextChanged: if (length > 512) remove(512, length)
                }
                FieldLabel { objectName: "profileAddressLabel"; Layout.topMargin: 8; text: "Публичный адрес (пусто — приватный)" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { text: "@"; color: page._muted }
                    TextField { id: addressField; objectName: "profileAddressField"; Layout.fillWidth: true; maximumLength: 32 }
                }
            }
        }
    }

    Loader {
        id: welcomeLoader
        active: false
        sourceComponent: EditorDialog {
            id: welcomeDialog
            objectName: "welcomeEditor"
            title: "Приветственное сообщение"
            function openWith(text) {
                welcomeField.text = text
                open()
            }
            onOpened: welcomeField.forceActiveFocus()
            onSaved: ctl.saveWelcome(welcomeField.text)
            contentItem: ColumnLayout {
                spacing: 8
                Label { Layout.fillWidth: true; text: "Уйдёт новому подписчику личным сообщением от владельца канала. Оставьте пустым, чтобы выключить."; wrapMode: Text.Wrap; color: page._muted }
                TextArea {
                    id: welcomeField
                    objectName: "welcomeField"
                    Layout.fillWidth: true
                    Layout.maximumHeight: font.pixelSize * 6.5
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    onTextChanged: if (length > 512) remove(512, length)
                }
            }
        }
    }

    Loader {
        id: qrLoader
        active: false
        sourceComponent: Dialog {
            id: qrDialog
            objectName: "inviteQrDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            title: "QR ссылки-приглашения"
            property string link
            function show(text) {
                link = text
                open()
            }
            header: Label { text: qrDialog.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: page._onSurface }
            contentItem: ColumnLayout {
                spacing: 12
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 220; implicitHeight: 220
                    TavoQrPainter {
                        id: qr
                        objectName: "inviteQrPainter"
                        anchors.fill: parent
                        visible: encodable
                        text: qrDialog.link
                        ink: "black"
                    }
                    Icon { anchors.centerIn: parent; visible: !qr.encodable; name: "error_outline"; size: 64; color: page._error }
                }
                TextEdit {
                    objectName: "inviteQrLink"
                    Layout.maximumWidth: 280
                    Layout.alignment: Qt.AlignHCenter
                    text: qrDialog.link
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.pixelSize: 12
                    color: page._onSurface
                }
            }
            footer: RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "inviteQrClose"; Layout.rightMargin: 16; flat: true; text: "Закрыть"; font.capitalization: Font.MixedCase; onClicked: qrDialog.close() }
            }
        }
    }

    Loader {
        id: decisionLoader
        active: false
        sourceComponent: BottomSheet {
            id: decisionSheet
            objectName: "decisionSheet"
            theme: page.theme
            parent: Overlay.overlay
            property var postId: 0
            function openFor(postId) {
                decisionSheet.postId = postId
                open()
            }
            function _answer(answer) {
                close()
                if (answer === "edit")
                    page._made(editPostLoader).openFor(decisionSheet.postId)
                else
                    ctl.decideSuggested(decisionSheet.postId, answer, "")
            }
            ColumnLayout {
                width: parent.width
                spacing: 0
                ItemDelegate { objectName: "decisionPublish"; Layout.fillWidth: true; leftPadding: 24; text: "Опубликовать как есть"; onClicked: decisionSheet._answer("publish") }
                ItemDelegate { objectName: "decisionEdit"; Layout.fillWidth: true; leftPadding: 24; text: "Опубликовать с правкой текста"; onClicked: decisionSheet._answer("edit") }
                ItemDelegate { objectName: "decisionReject"; Layout.fillWidth: true; leftPadding: 24; text: "Отклонить"; onClicked: decisionSheet._answer("reject") }
                Item { implicitHeight: 12 }
            }
        }
    }

    Loader {
        id: editPostLoader
        active: false
        sourceComponent: Dialog {
            id: editPost
            objectName: "editPostDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            width: Math.min(460, (parent ? parent.width : 460) - 48)
            title: "Правка текста публикации"
            property var postId: 0
            function openFor(postId) {
                editPost.postId = postId
                editField.text = ctl.suggestedText(postId)
                open()
            }
            onOpened: editField.forceActiveFocus()
            header: Label { text: editPost.title; textFormat: Text.PlainText; padding: 24; bottomPadding: 0; font.pixelSize: 20; color: page._onSurface }
            contentItem: TextArea {
                id: editField
                objectName: "editPostField"
                Layout.maximumHeight: font.pixelSize * 9
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                onTextChanged: if (length > 4096) remove(4096, length)
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Button { objectName: "editPostCancel"; flat: true; text: "Отмена"; font.capitalization: Font.MixedCase; onClicked: editPost.close() }
                Button {
                    objectName: "editPostPublish"
                    Layout.rightMargin: 16
                    highlighted: true
                    Material.accent: page._primary
                    text: "Опубликовать"
                    font.capitalization: Font.MixedCase
                    onClicked: { editPost.close(); ctl.decideSuggested(editPost.postId, "edit", editField.text) }
                }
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
            property var rows: []
            function openFor(accountId) {
                memberSheet.accountId = accountId
                memberSheet.title = ctl.memberSheetTitle(accountId)
                memberSheet.rows = ctl.memberSheetRows()
                open()
            }
            ColumnLayout {
                width: parent.width
                spacing: 0
                Repeater {
                    model: memberSheet.rows
                    delegate: ItemDelegate {
                        required property var modelData
                        objectName: "memberSheetRow_" + modelData.answer
                        Layout.fillWidth: true
                        leftPadding: 24
                        text: modelData.label
                        font.pixelSize: 15
                        onClicked: { memberSheet.close(); ctl.memberAction(memberSheet.accountId, modelData.answer) }
                    }
                }
                Item { implicitHeight: 12 }
            }
        }
    }
}
