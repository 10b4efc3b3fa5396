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

    readonly property color _onPrimary: theme.onPrimary || "white"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"
    readonly property color _outline: theme.outline || theme.onBackground || "#79747E"
    // The tonal buttons' fill: the primary colour, faint on the page in either theme.
    readonly property color _tonal: Qt.rgba(_primary.r, _primary.g, _primary.b, theme.dark ? 0.22 : 0.14)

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
    // `keepText` names the button that keeps things as they are: "Отмена" unless given;
    // `messageLines` caps the message's lines (none unless given).
    function _confirm(title, message, confirmText, destructive, onYes, keepText, messageLines) {
        const dialog = confirmLoader.made()
        dialog.destructive = destructive
        dialog.cancelText = keepText || "Отмена"
        dialog.messageLines = messageLines || 0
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
        // A shade off the page in either theme.
        color: page.theme.surfaceContainer || page.theme.fieldFill || "#F3F4F6"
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
    // A card made only while it has something to show (the loader takes the card's place in
    // the column, and no room while it is off).
    component CardLoader: Loader {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        visible: active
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
        // A tonal button's content reads on its container, as the toolkit's own tonal buttons do.
        readonly property color _ink: page.theme.onSecondaryContainer || page._primary
        Layout.fillWidth: true
        flat: true
        font.capitalization: Font.MixedCase
        contentItem: Row {
            spacing: 8
            Item { width: Math.max(0, (tonal.availableWidth - tonalGlyph.width - tonalText.implicitWidth - 8) / 2); height: 1 }
            Icon { id: tonalGlyph; anchors.verticalCenter: parent.verticalCenter; name: tonal.iconName; size: 20; color: tonal._ink }
            Text { id: tonalText; anchors.verticalCenter: parent.verticalCenter; text: tonal.text; textFormat: Text.PlainText; font.pixelSize: 14; color: tonal._ink }
        }
        // The keyboard's focus draws an outline in the text's colour.
        background: Rectangle {
            radius: 18
            color: page.theme.secondaryContainer || page._tonal
            opacity: tonal.enabled ? 1 : 0.4
            border.width: tonal.visualFocus ? 2 : 0
            border.color: tonal._ink
        }
    }
    // A tappable row of the profile card (discussion group, welcome message, lifecycle). In the tab
    // chain like a button (a list's delegate stays out of it by default), so the keyboard reaches
    // it and Space acts on it.
    component TapRow: ItemDelegate {
        id: tapRow
        property string iconName
        property color tint: page._onSurface
        property string line
        focusPolicy: Qt.StrongFocus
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
        // Every subscriber row's height.
        readonly property int rowHeight: 56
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
                        // Without a picture: the megaphone, a glyph of the icon font (no picture
                        // decoded for it).
                        iconName: "megaphone"
                    }
                    Rectangle {
                        objectName: "avatarBadge"
                        visible: ctl.isAdmin
                        x: 80 - 26; y: 80 - 26
                        width: 26; height: 26; radius: 13
                        color: page._primary
                        Icon { anchors.centerIn: parent; name: "photo_camera"; size: 15; color: page._onPrimary }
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
                        onClicked: profileLoader.made().openWith(ctl.profileTitle(), ctl.profileDescription(), ctl.profileAddress())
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
                    onClicked: welcomeLoader.made().openWith(ctl.welcomeText())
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
                // 8 px below the heading (the card's 6 and 2 more). 16 px between cells and 8 px
                // between lines: Flow has one spacing (8), so each cell carries 8 px more at its
                // right, and the flow reaches 8 px past the card's edge for the last cell's.
                Item {
                    objectName: "statCounters"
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
                // 12 px below the counters (the rows' 4 and 8 more), the chart 4 px below it.
                Text {
                    objectName: "growthCaption"
                    visible: ctl.hasDailyRows
                    Layout.topMargin: 8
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
                // 8 px below the chart (the rows' 4 and 4 more).
                Button {
                    objectName: "exportStatsButton"
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 4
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
            CardLoader {
                active: ctl.requests.length > 0
                sourceComponent: Card {
                    objectName: "requestsCard"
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
            }
            CardLoader {
                active: ctl.suggested.length > 0
                sourceComponent: Card {
                    objectName: "suggestedCard"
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
                            onClicked: decisionLoader.made().openFor(modelData.id)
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
            }
            CardLoader {
                active: ctl.scheduled.length > 0
                sourceComponent: Card {
                    objectName: "scheduledCard"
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
                                                  function() { ctl.cancelScheduled(postId) }, "Оставить", 4)
                                }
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
                        const sheet = addMembersLoader.made()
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
            height: list.rowHeight
            Rectangle {
                objectName: "memberLetterCircle"
                x: 16; y: 10
                width: 36; height: 36; radius: 18
                color: page._primary
                Text { objectName: "memberLetter"; anchors.centerIn: parent; text: row.letter; textFormat: Text.PlainText; color: page._onPrimary; font.pixelSize: 15 }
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

        // The bans, the moderation log, the invite links and leaving or deleting: a channel of
        // thousands opens without them, and they are made as the end of the rows nears.
        footer: NearEndLoader {
            view: list
            ready: ctl.loaded
            rows: ctl.members.count
            rowHeight: list.rowHeight
            sourceComponent: ColumnLayout {
                spacing: 12
                Item { implicitHeight: 4 }
                CardLoader {
                    active: ctl.bans.length > 0
                    sourceComponent: Card {
                        objectName: "bansCard"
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
                                    Text { anchors.centerIn: parent; text: modelData.letter; textFormat: Text.PlainText; color: page._onPrimary; font.pixelSize: 15 }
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
                }
                CardLoader {
                    active: ctl.logEntries.length > 0
                    sourceComponent: Card {
                        objectName: "logCard"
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
                                onClicked: qrLoader.made().show(modelData.link)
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
                     const prompt = promptLoader.made()
                     prompt.ask("id группы обсуждения", "id группы", "Привязать", function(text) { ctl.linkDiscussion(text) })
                 })
    }

    // ---- Made on first use --------------------------------------------------------------------

    MadeOnUse { id: confirmLoader; file: "ConfirmDialog.qml"; given: ({ cancelText: "Отмена" }) }
    MadeOnUse {
        id: promptLoader
        file: "PromptDialog.qml"
        given: ({ cancelText: "Отмена", labelAbove: true })
        onLoaded: item.field.inputMethodHints = Qt.ImhDigitsOnly
    }
    MadeOnUse { id: addMembersLoader; file: "AddMembersSheet.qml"; given: ({ parent: Overlay.overlay }) }
    MadeOnUse { id: profileLoader; file: "ChannelProfileEditor.qml"; controlled: true }
    MadeOnUse { id: welcomeLoader; file: "ChannelWelcomeEditor.qml"; controlled: true }
    MadeOnUse { id: qrLoader; file: "ChannelInviteQrDialog.qml" }
    MadeOnUse {
        id: decisionLoader
        file: "ChannelDecisionSheet.qml"
        controlled: true
        Connections {
            target: decisionLoader.item
            function onEditAsked(postId) { editPostLoader.made().openFor(postId) }
        }
    }
    MadeOnUse { id: editPostLoader; file: "ChannelEditPostDialog.qml"; controlled: true }
    MadeOnUse { id: memberSheetLoader; file: "ChannelMemberSheet.qml"; controlled: true }
}
