import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The conversation of one chat, pushed as a full page by the root navigator's openChat: the app
// bar (avatar, title, status line, chat menu), the connection and pinned banners, the history
// over the chat's background, the permission banner, the error line and the composer.
//
// The controller (ChatScreenController) is the screen's state and decides; this view carries out
// what it decides with the list's geometry: after each frame of the window the initial jump, the
// following of a new entry and the settle passes; older pages when a scroll ends at the top;
// rows kept in place when rows are inserted above them.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    property alias controller: controller
    property alias list: list
    objectName: "chatScreen"
    // Everything the page draws lies inside it. Under one clip, the message list (which clips
    // anyway) and the bars around it share their drawing states, so a first open makes about
    // half as many GL pipelines (each a program the software rasteriser compiles).
    clip: true
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _variant: theme.onSurfaceVariant || "gray"
    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.fieldFill || "#EEF0F2"
    readonly property color _outlineVariant: theme.outlineVariant || theme.divider || "#C3C7CF"
    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _error: theme.error || "#BA1A1A"
    readonly property bool _motion: page.theme.transitions !== false
    // The page is made, and its controller has read what history there is: parts that depend on
    // the rows (the empty view) are decided from here on, not while the page is being made.
    property bool _built: false
    Component.onCompleted: _built = true

    ChatScreenController {
        id: controller
        session: page.session
        chatId: page.chatId
        window: page.Window.window
        // Only the page on top holds its chat open (a page outside a navigator, in tests, always).
        active: !page.StackView.view || page.StackView.status === StackView.Active
                || page.StackView.status === StackView.Activating
        onAfterFrame: page._afterFrame()
        onCallStartFailed: function(text) { page._snack(text) }
        onScrollDownRequested: {
            page._scrollDownPending = true
            page._scrollDownFromY = list.contentY
            page._requestFrame()
        }
    }

    TextSelectionController {
        id: textSelection
        screen: controller
    }

    // ---- Scrolling --------------------------------------------------------------------------

    // The list has a scroll position once it shows entries.
    function _hasPosition() { return list.count > 0 && list.height > 0 }
    function _maxY() { return list.originY + list.contentHeight + list.bottomMargin - list.height }
    // The extent below the viewport (maximum offset minus offset, at least 0).
    function _distanceToBottom() { return Math.max(0, _maxY() - list.contentY) }
    function _requestFrame() { if (page.Window.window) page.Window.window.update() }
    // To the end of the scroll range (positionViewAtEnd leaves the bottom margin out).
    function _toEnd() {
        list.positionViewAtEnd()
        list.contentY = list.contentY + list.bottomMargin
    }
    // Whether the list was at its end before the latest change of its content or height, and
    // where it was then.
    property bool _atEnd: false
    property real _atEndY: 0
    function _noteAtEnd() {
        page._atEnd = page._hasPosition() && page._distanceToBottom() < 1
        page._atEndY = list.contentY
    }
    // A list at its end stays there when it gets shorter or taller (the banners and the composer
    // come and go), and when its newest row grows (a reaction, an edit made longer, chips
    // appearing) or shrinks where it stands: the bottom stays the bottom. Away from the end a row
    // that grows moves nothing above it. Other changes of the content are left to the settle
    // passes: rows made above the end only refine the list's estimate of its extent, and a list
    // being moved makes rows before it tells its new position. Until the initial jump the list
    // goes to the end as soon as it has a height and at every change of its content, so that its
    // first frame already shows the newest rows whole (the rows at the top are never made for it,
    // and the rows at the end take their heights as they are made).
    property bool _sticking: false
    // The newest row's height changed (its delegate tells): the next change of the content is
    // that row's.
    property bool _newestResized: false
    function _keepAtEnd(resized) {
        if (page._sticking)
            return
        const newest = page._newestResized
        page._newestResized = false
        const unmoved = Math.abs(list.contentY - page._atEndY) < 0.5
        const stick = (page._atEnd && (resized || (newest && unmoved))) || !controller.initialJumpDone
        if (!stick || list.moving || scrollBar.pressed || settleAnimation.running || jumpAnimation.running) {
            page._noteAtEnd()
            return
        }
        page._sticking = true
        page._toEnd()
        page._sticking = false
        page._noteAtEnd()
    }

    property bool _scrollDownPending: false
    property real _scrollDownFromY: 0

    // After a frame of the window (the controller has marked the chat open by then). Each jump to
    // the end is followed by a settle after the next frame: rows just made may still grow.
    function _afterFrame() {
        const has = page._hasPosition()
        page._holdAnchor()
        const settle = page._settlePending
        page._settlePending = false
        if (controller.takeInitialJump(has)) {
            page._toEnd()
            page._settleToBottom(false)
        }
        if (page._scrollDownPending) {
            page._scrollDownPending = false
            if (has && !page._scrolledSince(page._scrollDownFromY)) {
                page._toEnd()
                page._settleToBottom(false)
            }
        }
        // How far above the bottom the reader was before this frame's new entries.
        if (controller._followNewEntry(has, page._distanceBefore)) {
            page._toEnd()
            page._settleToBottom(false)
        }
        // A pass asked for before this frame, unless a new one was asked for just now; else the
        // end of a pass followed while the content grows.
        if (settle && !page._settlePending)
            page._settlePass()
        else if (page._settleFollowing && !page._settlePending)
            page._settleFollow()
        page._distanceBefore = page._distanceToBottom()
    }
    property real _distanceBefore: 0

    // Brings the list to its bottom and follows growth of the content: a pass after the next
    // frame, then again after each frame in which the content grew past what it was (rows made
    // at the end take their heights over a frame or two), until it stops growing or the person
    // scrolls.
    property bool _settlePending: false
    property bool _settleAnimated: false
    property bool _settleFollowing: false
    property real _settleMax: 0
    // Where the list stood when the pass was asked for or the follow began.
    property real _settleFromY: 0
    // Whether the person scrolled away from the end since the list stood at `y` (a drag, the
    // keys, the scroll bar, a jump): a scroll or pass asked for then must not pull it back.
    function _scrolledSince(y) {
        return !page._atEnd && Math.abs(list.contentY - y) > 0.5
    }
    function _scrolledSinceSettle() { return page._scrolledSince(page._settleFromY) }
    // The page moved the list itself (rows inserted above held in place): the marks move along.
    function _shiftMarks(dy) {
        page._settleFromY += dy
        page._scrollDownFromY += dy
    }

    function _settleToBottom(animated) {
        if (!page._hasPosition())
            return
        page._settleMax = page._maxY()
        page._settleFromY = list.contentY
        page._settleAnimated = animated
        page._settlePending = true
        page._settleFollowing = false
        page._requestFrame()
    }

    function _settlePass() {
        if (!page._hasPosition() || page._scrolledSinceSettle())
            return
        if (page._settleAnimated && page._motion) {
            settleAnimation.stop()
            settleAnimation.from = list.contentY
            settleAnimation.to = page._maxY()
            settleAnimation.start()
        } else {
            page._toEnd()
            page._settleFollowFrom()
        }
    }

    function _settleFollowFrom() {
        page._settleFollowing = true
        page._settleMax = page._maxY()
        page._settleFromY = list.contentY
        page._requestFrame()
    }

    function _settleFollow() {
        page._settleFollowing = false
        if (!page._hasPosition() || list.moving || settleAnimation.running || page._scrolledSinceSettle())
            return
        if (page._maxY() > page._settleMax + 0.5 && page._distanceToBottom() > 0) {
            page._toEnd()
            page._settleFollowFrom()
        }
    }

    NumberAnimation {
        id: settleAnimation
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.OutCubic
        // Rows made on the way changed the end: the last step snaps to it.
        onFinished: {
            if (page._hasPosition() && Math.abs(page._maxY() - list.contentY) > 0.5)
                page._toEnd()
            page._settleFollowFrom()
        }
    }

    // The pinned banner's tap: that row into view, animated, by its row (heights differ).
    function jumpTo(row) {
        if (row < 0 || row >= list.count)
            return
        const from = list.contentY
        list.positionViewAtIndex(row, ListView.Center)
        const to = list.contentY
        list.contentY = from
        jumpAnimation.row = row
        jumpAnimation.stop()
        if (!page._motion || Math.abs(to - from) < 1) {
            list.contentY = to
            page._jumpDone(row)
            return
        }
        jumpAnimation.from = from
        jumpAnimation.to = to
        jumpAnimation.start()
    }

    function _jumpDone(row) {
        const item = list.itemAtIndex(row)
        if (!item || item.y + item.height <= list.contentY || item.y >= list.contentY + list.height)
            list.positionViewAtIndex(row, ListView.Contain)
    }

    NumberAnimation {
        id: jumpAnimation
        property int row: -1
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.OutCubic
        onFinished: page._jumpDone(row)
    }

    // Older pages: a scroll that ends at the top of the list (wheel, drag, scroll bar, keys).
    function _checkTop() {
        if (list.count > 0 && list.atYBeginning && !list.moving && !scrollBar.pressed)
            controller.loadOlderPage()
    }

    Timer {
        id: topCheck
        interval: 120
        onTriggered: page._checkTop()
    }

    // Rows inserted or removed above the first row in view (an older page) leave that row where
    // it was on screen.
    property string _anchorKey: ""
    property int _anchorRow: -1
    property real _anchorOffset: 0

    Connections {
        target: controller.messages
        function onAboutToSync() {
            page._anchorKey = ""
            if (list.count === 0 || list.height <= 0)
                return
            const row = page._firstRowInView()
            const item = row >= 0 ? list.itemAtIndex(row) : null
            if (!item)
                return
            page._anchorKey = controller.messages.keyAt(row)
            page._anchorRow = row
            page._anchorOffset = item.y - list.contentY
        }
        function onSynced() {
            if (page._anchorKey === "")
                return
            const row = controller.messages.rowOfKey(page._anchorKey)
            page._anchorKey = ""
            if (row < 0 || row === page._anchorRow)
                return
            const from = list.contentY
            list.forceLayout()
            list.positionViewAtIndex(row, ListView.Beginning)
            const item = list.itemAtIndex(row)
            if (item)
                list.contentY = item.y - page._anchorOffset
            page._shiftMarks(list.contentY - from)
            // The rows just made above take their heights over the next frames: the row stays
            // held in place until they have, or until someone else scrolls.
            page._holdKey = controller.messages.keyAt(row)
            page._holdOffset = page._anchorOffset
            page._holdContentY = list.contentY
            page._holdQuiet = 0
            page._requestFrame()
        }
    }

    property string _holdKey: ""
    property real _holdOffset: 0
    property real _holdContentY: 0
    property int _holdQuiet: 0

    function _holdAnchor() {
        if (page._holdKey === "")
            return
        const row = controller.messages.rowOfKey(page._holdKey)
        const item = row >= 0 ? list.itemAtIndex(row) : null
        if (!item || list.moving || Math.abs(list.contentY - page._holdContentY) > 0.5) {
            page._holdKey = ""
            return
        }
        const drift = item.y - list.contentY - page._holdOffset
        if (Math.abs(drift) > 0.5) {
            list.contentY = list.contentY + drift
            page._shiftMarks(drift)
            page._holdQuiet = 0
        } else if (++page._holdQuiet >= 2) {
            page._holdKey = ""
            return
        }
        page._holdContentY = list.contentY
        page._requestFrame()
    }

    // The first row whose delegate reaches into the viewport (-1 when none).
    function _firstRowInView() {
        for (const dy of [1, list.topMargin + 1, 40]) {
            const row = list.indexAt(list.width / 2, list.contentY + dy)
            if (row >= 0)
                return row
        }
        return -1
    }

    function _scrollBy(dy) {
        if (!page._hasPosition())
            return
        const top = list.originY - list.topMargin
        list.contentY = Math.max(top, Math.min(page._maxY(), list.contentY + dy))
        topCheck.restart()
    }

    // Page keys scroll the history wherever the focus is in this page (the composer's field is
    // one line, so they mean nothing to it).
    Shortcut {
        sequences: [StandardKey.MoveToPreviousPage]
        enabled: controller.active
        onActivated: page._scrollBy(-list.height * 0.9)
    }
    Shortcut {
        sequences: [StandardKey.MoveToNextPage]
        enabled: controller.active
        onActivated: page._scrollBy(list.height * 0.9)
    }

    // ---- App bar -----------------------------------------------------------------------------

    component BarButton: IconToolButton {
        iconColor: page._onSurface
    }

    header: Rectangle {
        objectName: "chatAppBar"
        implicitHeight: 56
        color: page.theme.surface || "white"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: page.theme.divider || "#E0E0E0"
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 0
            // The leading area: back and the chat's avatar.
            Item {
                Layout.preferredWidth: 86
                Layout.fillHeight: true
                IconToolButton {
                    objectName: "chatBack"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    iconName: "arrow_back"
                    iconColor: page._onSurface
                    Accessible.name: "Назад"
                    onClicked: {
                        if (page.nav && page.nav.currentItem === page && !page.nav.busy)
                            page.nav.pop()
                    }
                }
                TavoAvatar {
                    objectName: "chatAvatar"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 16
                    name: controller.avatarName
                    session: page.session
                    avatarFileId: controller.avatarFileId
                    iconName: controller.avatarIcon
                    theme: page.theme
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                spacing: 0
                Label {
                    objectName: "chatTitle"
                    Layout.fillWidth: true
                    text: controller.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: page._onSurface
                }
                // What peers name gives way to the width; the program's words after it stay whole.
                Item {
                    objectName: "chatStatus"
                    readonly property string text: controller.statusLine
                    Layout.fillWidth: true
                    implicitHeight: statusHead.implicitHeight
                    visible: text !== ""
                    Label {
                        id: statusHead
                        objectName: "chatStatusHead"
                        width: Math.min(implicitWidth, parent.width - statusTail.width)
                        text: controller.statusHead
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: controller.statusLine === "в сети" ? page._primary : page._variant
                    }
                    Label {
                        id: statusTail
                        objectName: "chatStatusTail"
                        x: statusHead.width
                        width: Math.min(implicitWidth, parent.width)
                        text: controller.statusTail
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font.pixelSize: 13
                        color: page._variant
                    }
                }
            }
            // Call buttons: a voice or video call in this chat.
            BarButton {
                objectName: "audioCallButton"
                visible: controller.callButtonsShown && controller.callButtonsAllowed
                iconName: "call"
                tip: controller.groupCalls ? "Групповой аудиозвонок" : "Аудиозвонок"
                onClicked: controller.startCall(false)
            }
            BarButton {
                objectName: "videoCallButton"
                visible: controller.callButtonsShown && controller.callButtonsAllowed
                iconName: "videocam"
                tip: controller.groupCalls ? "Групповой видеозвонок" : "Видеозвонок"
                onClicked: controller.startCall(true)
            }
            ChatMenuButton {
                objectName: "chatMenuButton"
                Layout.alignment: Qt.AlignVCenter
                screen: controller
                theme: page.theme
                nav: page.nav
            }
        }
    }

    // ---- Body --------------------------------------------------------------------------------

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The connection banner.
        Rectangle {
            objectName: "chatConnectionBanner"
            Layout.fillWidth: true
            visible: controller.connectionBannerText !== ""
            implicitHeight: bannerRow.implicitHeight + 12
            color: page._surfaceHigh
            Row {
                id: bannerRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: controller.connectionBannerIcon
                    size: 16
                    color: page._variant
                }
                Text {
                    objectName: "chatConnectionBannerText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, bannerRow.parent.width - 56)
                    text: controller.connectionBannerText
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: page._variant
                }
            }
        }

        PinnedBanner {
            objectName: "pinnedBanner"
            Layout.fillWidth: true
            screen: controller
            theme: page.theme
            onJumpTo: function(row) { page.jumpTo(row) }
        }

        // A running call of this chat.
        ActiveCallBanner {
            Layout.fillWidth: true
            session: page.session
            chatId: page.chatId
            theme: page.theme
        }

        // The message area: the chat's background under the history or the empty view.
        Item {
            objectName: "messageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ChatBackgroundView {
                anchors.fill: parent
                theme: page.theme
                chatId: page.chatId
            }

            ListView {
                id: list
                objectName: "messageList"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                // No height while it has no rows: the history comes in one piece, and a list of
                // full height would make its oldest rows first, only to drop them at the jump to
                // the end.
                anchors.topMargin: count > 0 ? 0 : parent.height
                topMargin: 12
                bottomMargin: 12
                model: controller.messages
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                ScrollBar.vertical: ScrollBar {
                    id: scrollBar
                    objectName: "messageScrollBar"
                    parent: list.parent
                    anchors.top: list.top
                    anchors.bottom: list.bottom
                    anchors.right: parent.right
                    onPressedChanged: if (!pressed) topCheck.restart()
                }
                // Bindings here name the page: a bubble's own properties shadow this file's ids.
                delegate: MessageBubble {
                    required property var model
                    required property int index
                    screen: page.controller
                    theme: page.theme
                    entry: model
                    row: index
                    selection: textSelection
                    onMenuRequested: function(row) { page.openMessageMenu(row) }
                    onHeightChanged: if (index === list.count - 1) page._newestResized = true
                }
                onContentYChanged: {
                    page._noteAtEnd()
                    topCheck.restart()
                }
                onContentHeightChanged: page._keepAtEnd(false)
                onOriginYChanged: page._keepAtEnd(false)
                onHeightChanged: page._keepAtEnd(true)
                onMovementEnded: topCheck.restart()

                Keys.onPressed: function(event) {
                    switch (event.key) {
                    case Qt.Key_Up: page._scrollBy(-40); break
                    case Qt.Key_Down: page._scrollBy(40); break
                    case Qt.Key_Home:
                        list.positionViewAtBeginning()
                        topCheck.restart()
                        break
                    case Qt.Key_End: page._toEnd(); break
                    default: return
                    }
                    event.accepted = true
                }
            }

            // _EmptyChatView: made only for a chat that shows no message.
            ShownLoader {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                shown: page._built && list.count === 0
                sourceComponent: Column {
                    objectName: "emptyChatView"
                    spacing: 0
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "chat_bubble_outline"
                        size: 56
                        color: page._outlineVariant
                    }
                    Item { width: 1; height: 12 }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Сообщений пока нет"
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        color: page._onSurface
                    }
                    Item { width: 1; height: 4 }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Напишите первое сообщение"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: page._variant
                    }
                }
            }

            // The scroll-to-bottom button: shown beyond 240 px from the bottom; made the first
            // time it shows, and kept.
            Loader {
                id: scrollDownLoader
                // Not before the list has first gone to its end: it opens there.
                readonly property bool shown: controller.initialJumpDone && page._hasPosition()
                                              && page._distanceToBottom() > 240
                property bool _made: false
                onShownChanged: if (shown) _made = true
                active: _made || shown
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                width: 40
                height: 40
                sourceComponent: scrollDownComponent
            }
        }

        Component {
            id: scrollDownComponent
            AbstractButton {
                id: scrollDownButton
                objectName: "scrollDownButton"
                readonly property bool shown: scrollDownLoader.shown
                // Made as it first shows: it fades in from nothing, as it does every later time.
                opacity: 0
                Component.onCompleted: opacity = Qt.binding(() => scrollDownButton.shown ? 1 : 0)
                enabled: shown
                visible: opacity > 0
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                Behavior on opacity { NumberAnimation { duration: 150 } }
                ToolTip.visible: hovered
                ToolTip.text: "Перемотать вниз"
                ToolTip.delay: 600
                Accessible.name: "Перемотать вниз"
                onClicked: page._settleToBottom(true)
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 2
                        anchors.bottomMargin: -2
                        radius: width / 2
                        color: "#000000"
                        opacity: 0.18
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: page._surfaceHigh
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: page._onSurface
                            opacity: scrollDownButton.pressed ? 0.16 : scrollDownButton.hovered ? 0.08 : 0
                        }
                    }
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: "keyboard_arrow_down"
                        size: 24
                        color: page._variant
                    }
                }
            }
        }

        // The banner for a missing recording permission.
        ShownLoader {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            shown: controller.permissionBannerText !== ""
            sourceComponent: Rectangle {
                objectName: "permissionBanner"
                implicitHeight: permissionRow.implicitHeight + 12
                radius: 12
                color: page.theme.errorContainer || (page.theme.dark ? "#93000A" : "#FFDAD6")
                RowLayout {
                    id: permissionRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 4
                    spacing: 8
                    Icon {
                        name: "no_photography"
                        size: 18
                        color: page.theme.onErrorContainer || (page.theme.dark ? "#FFDAD6" : "#410002")
                    }
                    Text {
                        objectName: "permissionBannerText"
                        Layout.fillWidth: true
                        text: controller.permissionBannerText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: page.theme.onErrorContainer || (page.theme.dark ? "#FFDAD6" : "#410002")
                    }
                    Button {
                        objectName: "permissionSettingsButton"
                        flat: true
                        text: "Настройки"
                        font.capitalization: Font.MixedCase
                        onClicked: controller.openAppSettings()
                    }
                    BarButton {
                        objectName: "permissionHideButton"
                        iconName: "close"
                        tip: "Скрыть"
                        contentItem: Item {
                            implicitWidth: 16
                            implicitHeight: 16
                            Icon {
                                anchors.centerIn: parent
                                name: "close"
                                size: 16
                                color: page.theme.onErrorContainer || (page.theme.dark ? "#FFDAD6" : "#410002")
                            }
                        }
                        onClicked: controller.hidePermissionBanner()
                    }
                }
            }
        }

        // The inline error line.
        Text {
            objectName: "chatError"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            visible: controller.error !== ""
            text: controller.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: page._error
        }

        Composer {
            objectName: "composer"
            Layout.fillWidth: true
            visible: !controller.readOnlyChannel
            screen: controller
            theme: page.theme
            nav: page.nav
        }
    }

    // The message menu, made on its first use and loaded by file: opening the page pays neither
    // for it nor for the types it brings (the save dialog, the picker).
    Loader {
        id: messageMenuLoader
        onLoaded: {
            item.screen = Qt.binding(() => page.controller)
            item.theme = Qt.binding(() => page.theme)
            item.nav = Qt.binding(() => page.nav)
        }
    }

    function openMessageMenu(row) {
        if (!messageMenuLoader.item)
            messageMenuLoader.setSource(Qt.resolvedUrl("MessageMenu.qml"),
                                        { objectName: "messageMenu", screen: page.controller, theme: page.theme,
                                          nav: page.nav })
        if (messageMenuLoader.item)
            messageMenuLoader.item.openFor(row)
    }

    // The full-screen round-video recorder, on the root navigator while a round video runs; its
    // answer goes back to the controller (none when it cannot be shown). A stop that failed is
    // told in this page's snack bar, which shows once the recorder has closed over it.
    Connections {
        target: controller
        function onCircleScreenRequested(recorder) {
            const ctl = controller
            const shown = page.nav ? page.nav.pushPage(Qt.resolvedUrl("CircleRecordScreen.qml"),
                                                       { recorder: recorder, nav: page.nav })
                                   : null
            if (!shown) {
                ctl.circleScreenClosed(null)
                return
            }
            shown.answered.connect(function(result) { if (ctl) ctl.circleScreenClosed(result) })
            const own = page
            shown.failed.connect(function(text) { if (own) own._snack(text) })
        }
    }

    // A link whose text shows another address: its whole target first, then it opens on "Открыть".
    Loader {
        id: linkQuestionLoader
        active: false
        sourceComponent: ConfirmDialog {
            objectName: "linkQuestion"
            theme: page.theme
        }
    }
    Connections {
        target: controller
        function onLinkQuestion(shown) {
            linkQuestionLoader.active = true
            linkQuestionLoader.item.ask("Открыть ссылку?", shown, "Открыть",
                                        function(yes) { controller.answerLink(yes) })
        }
    }

    // Why a call from here did not start; why a round video could not be finished: in this
    // page's snack bar, made with its first message. The bar sizes and places itself at the foot
    // of the page's content; its loader has no size, since a sized one would stretch the bar
    // over the whole page, where it took the next click.
    function _snack(text) {
        snackLoader.active = true
        snackLoader.item.show(text, 4000)
    }
    Loader {
        id: snackLoader
        active: false
        sourceComponent: SnackBar { parent: page.contentItem; theme: page.theme }
    }
}
