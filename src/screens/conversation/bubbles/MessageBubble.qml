import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tavo

// One entry of the history, in the form its BubbleController picks: the standard bubble (reply
// header, body, invite card, reaction chips, time and status), a centred system or call line, a
// round video (the disc, its reactions and time), or the round video still on its way. A tap sends a failed own message again or reveals spoilers;
// a link opens on its own tap; a long press or a right click asks for the message menu. A drag
// selects text across bubbles (the list's TextSelectionController), scrolling the list when it
// comes near the top or bottom edge.
Item {
    id: bubble
    property ChatScreenController screen
    property var theme: ({})
    property var entry
    property int row: -1
    // The selection across bubbles (set by the list).
    property var selection
    // A long press or right click: the post menu for this row.
    signal menuRequested(int row)

    objectName: "bubble:" + row
    width: ListView.view ? ListView.view.width : (parent ? parent.width : 0)
    implicitHeight: form.item ? form.item.implicitHeight + 4 : 0
    height: implicitHeight

    // The widest a bubble may be: three quarters of the window.
    readonly property real maxBubbleWidth: Math.min(width, (Window.width > 0 ? Window.width : width) * 0.75)
    // An own message whose list could not be written: shown failed, "не сохранено".
    readonly property bool unsaved: !!entry && !!entry.unsaved
    readonly property color onSurface: theme.onSurface || "black"
    readonly property color onSurfaceVariant: theme.onSurfaceVariant || theme.onSurface || "#5F6B76"
    readonly property int selectionStart: selection ? (selection.revision, selection.startIn(row)) : -1
    readonly property int selectionEnd: selection ? (selection.revision, selection.endIn(row)) : -1

    Component.onCompleted: {
        if (selection && !selection.screen && screen)
            selection.screen = screen
    }

    // The root navigator: the `nav` of the page this list is on.
    function _rootNav() {
        for (let p = bubble.parent; p; p = p.parent) {
            if (p.nav && typeof p.nav.openChat === "function")
                return p.nav
        }
        return null
    }

    function _statusColor(role) {
        if (role === "primary")
            return theme.primary || "#3390EC"
        if (role === "error")
            return theme.error || "#BA1A1A"
        return theme.onPrimaryContainer || theme.onPrimary || onSurfaceVariant
    }

    // The text position under a point of the window (scene coordinates), for a drag that passes
    // over this row: -1 when the row shows no text there to select.
    function textPositionAtScene(sx, sy) {
        const item = form.item
        if (!item || !item.textView)
            return -1
        const p = item.textView.mapFromItem(null, sx, sy)
        return item.textView.positionAt(p.x, p.y)
    }

    // A drag of the selection reached this point of the window: the row under it takes the
    // focus end, and near an edge of the list the list scrolls.
    property real _dragX: 0
    property real _dragY: 0
    function _dragTo(sx, sy) {
        _dragX = sx
        _dragY = sy
        const view = bubble.ListView.view
        if (!view) {
            const own = textPositionAtScene(sx, sy)
            if (own >= 0)
                selection.extend(row, own)
            return
        }
        const inView = view.mapFromItem(null, sx, sy)
        const edge = 48
        edgeScroll.speed = inView.y < edge ? -Math.ceil((edge - Math.max(inView.y, 0)) / 3)
                         : inView.y > view.height - edge ? Math.ceil((inView.y - (view.height - edge)) / 3) : 0
        const p = view.contentItem.mapFromItem(null, sx, Math.max(0, Math.min(sy, view.mapToItem(null, 0, view.height).y - 1)))
        const target = view.itemAt(Math.max(1, Math.min(p.x, view.width - 1)), p.y)
        if (!target || target.textPositionAtScene === undefined)
            return
        const position = target.textPositionAtScene(sx, sy)
        if (position >= 0)
            selection.extend(target.row, position)
    }

    Timer {
        id: edgeScroll
        property real speed: 0
        interval: 16
        repeat: true
        running: speed !== 0 && !!bubble.ListView.view && !!form.item && form.item.dragging
        onTriggered: {
            const view = bubble.ListView.view
            const top = view.originY
            const bottom = view.originY + Math.max(0, view.contentHeight - view.height)
            view.contentY = Math.max(top, Math.min(bottom, view.contentY + speed))
            bubble._dragTo(bubble._dragX, bubble._dragY)
        }
    }

    Loader {
        id: form
        y: 2
        width: bubble.width
        sourceComponent: ctl.form === "systemLine" ? systemLine
                       : ctl.form === "callLine" ? callLine
                       : ctl.form === "pendingCircle" ? pendingCircle
                       : ctl.form === "circle" ? circleForm
                       : ctl.form === "channelPost" ? channelPost
                       : ctl.form === "poll" ? pollBody
                       : ctl.form === "taskList" ? taskListBody
                       : ctl.form === "location" ? locationBody
                       : standard
    }

    // A channel's post: its card (src/screens/media).
    Component {
        id: channelPost
        ChannelPostCard {
            screen: bubble.screen
            theme: bubble.theme
            nav: bubble._rootNav()
            row: bubble.row
            seq: ctl.seq
            kind: ctl.kind
            text: ctl.drawnText
            entities: ctl.entities
            deleted: ctl.deleted
            time: ctl.time
            attachment: bubble.entry && bubble.entry.attachment ? bubble.entry.attachment : ({})
            onMenuRequested: function(row) { bubble.menuRequested(row) }
        }
    }

    // A poll or a task list: its own body, on the sender's side.
    Component {
        id: pollBody
        Item {
            implicitHeight: body.implicitHeight
            PollBubble {
                id: body
                x: ctl.mine ? parent.width - width : 0
                width: implicitWidth
                theme: bubble.theme
                maxWidth: bubble.maxBubbleWidth
                session: bubble.screen ? bubble.screen.session : null
                chatId: bubble.screen ? bubble.screen.chatId : 0
                seq: ctl.seq
                fallbackText: ctl.text
            }
        }
    }
    Component {
        id: taskListBody
        Item {
            implicitHeight: body.implicitHeight
            TaskListBubble {
                id: body
                x: ctl.mine ? parent.width - width : 0
                width: implicitWidth
                theme: bubble.theme
                maxWidth: bubble.maxBubbleWidth
                session: bubble.screen ? bubble.screen.session : null
                chatId: bubble.screen ? bubble.screen.chatId : 0
                seq: ctl.seq
                fallbackText: ctl.text
            }
        }
    }

    // A location: its map card (src/screens/location); a tap opens the map viewer.
    Component {
        id: locationBody
        Item {
            implicitHeight: body.implicitHeight
            LocationBubble {
                id: body
                x: ctl.mine ? parent.width - width : 0
                width: implicitWidth
                theme: bubble.theme
                maxWidth: bubble.maxBubbleWidth
                session: bubble.screen ? bubble.screen.session : null
                chatId: bubble.screen ? bubble.screen.chatId : 0
                seq: ctl.seq
                fallbackText: ctl.text
                onViewerRequested: {
                    const nav = bubble._rootNav()
                    if (nav)
                        nav.pushPage(Qt.resolvedUrl("MapViewerScreen.qml"),
                                     { session: body.session, chatId: body.chatId, seq: body.seq, nav: nav })
                }
            }
        }
    }

    // A system message: its text centred, without a bubble.
    Component {
        id: systemLine
        Item {
            implicitHeight: line.implicitHeight + 8
            Text {
                id: line
                objectName: "systemLine"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, bubble.maxBubbleWidth)
                horizontalAlignment: Text.AlignHCenter
                text: ctl.drawnText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: bubble.onSurfaceVariant
            }
        }
    }

    // A call: a pill with the call's icon and the server's text.
    Component {
        id: callLine
        Item {
            implicitHeight: pill.height + 8
            Rectangle {
                id: pill
                objectName: "callLine"
                anchors.centerIn: parent
                width: Math.min(callRow.implicitWidth + 24, bubble.maxBubbleWidth)
                height: callRow.implicitHeight + 12
                radius: 18
                color: bubble.theme.surface || "white"
                Row {
                    id: callRow
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: ctl.callIcon
                        size: 16
                        color: bubble.onSurfaceVariant
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, bubble.maxBubbleWidth - 46)
                        text: ctl.drawnText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: bubble.onSurfaceVariant
                    }
                }
            }
        }
    }

    // An own round video still being sent (or failed): the circle, and the time under it.
    Component {
        id: pendingCircle
        Item {
            id: pending
            readonly property bool failed: !!bubble.entry && bubble.entry.status === 4
            implicitHeight: circleColumn.implicitHeight
            Column {
                id: circleColumn
                anchors.right: parent.right
                spacing: 4
                Rectangle {
                    objectName: "pendingCircle"
                    width: 200
                    height: 200
                    radius: 100
                    color: bubble.theme.surfaceContainerHighest || bubble.theme.fieldFill || bubble.theme.surface || "#F1F3F5"
                    border.width: pending.failed ? 2 : 0
                    border.color: bubble.theme.error || "#BA1A1A"
                    Column {
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "videocam"
                            size: 36
                            color: bubble.theme.primary || "#3390EC"
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: bubble.unsaved ? "не сохранено" : pending.failed ? "Не отправлено" : "Отправляется…"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: pending.failed ? (bubble.theme.error || "#BA1A1A") : bubble.onSurfaceVariant
                        }
                        Button {
                            objectName: "pendingCircleRetry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: pending.failed
                            flat: true
                            focusPolicy: Qt.NoFocus
                            text: "Повторить"
                            font.capitalization: Font.MixedCase
                            onClicked: ctl.tap()
                        }
                    }
                }
                Text {
                    anchors.right: parent.right
                    text: ctl.time
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: bubble.onSurfaceVariant
                }
            }
        }
    }

    // A round video: the disc on the sender's side, no bubble; its reactions and time under it.
    Component {
        id: circleForm
        Item {
            implicitHeight: roundColumn.implicitHeight
            Column {
                id: roundColumn
                x: ctl.mine ? parent.width - width : 0
                spacing: 4
                CircleBubble {
                    id: round
                    session: bubble.screen ? bubble.screen.session : null
                    attachment: bubble.entry && bubble.entry.attachment ? bubble.entry.attachment : ({})
                    theme: bubble.theme
                    onMenuRequested: bubble.menuRequested(bubble.row)
                }
                Loader {
                    id: roundChips
                    readonly property var reactions: bubble.entry && bubble.entry.reactions ? bubble.entry.reactions : []
                    active: reactions.length > 0
                    visible: !!item && item.shown
                    width: round.width
                    sourceComponent: ReactionChips {
                        screen: bubble.screen
                        theme: bubble.theme
                        seq: bubble.entry ? bubble.entry.seq : 0
                        reactions: roundChips.reactions
                        deleted: false
                    }
                }
                Text {
                    objectName: "circleTime"
                    anchors.right: ctl.mine ? parent.right : undefined
                    text: ctl.time
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: bubble.onSurfaceVariant
                }
            }
        }
    }

    // The standard bubble.
    Component {
        id: standard
        Item {
            id: std
            readonly property alias textView: bodyText
            readonly property bool dragging: pointer.dragging
            readonly property real innerMax: Math.max(40, bubble.maxBubbleWidth - 24)
            readonly property real innerWidth: Math.min(innerMax, Math.max(
                reply.item ? Math.min(reply.item.implicitWidth, innerMax) : 0,
                mediaRow.visible ? mediaRow.implicitWidth : 0,
                mediaBody.item ? mediaBody.item.implicitWidth : 0,
                bodyText.visible ? bodyText.implicitWidth + 1 : 0,
                deletedText.visible ? deletedText.implicitWidth : 0,
                invite.active ? 300 : 0,
                chips.item ? chips.item.implicitWidth : 0,
                timeRow.implicitWidth))
            implicitHeight: shape.height

            BubbleShape {
                id: shape
                objectName: "bubbleShape"
                x: ctl.mine ? std.width - width : 0
                width: std.innerWidth + 24
                height: content.implicitHeight + 12
                color: ctl.bubbleColor
                topLeft: 16
                topRight: 16
                bottomLeft: ctl.mine ? ctl.outerRadius : 4
                bottomRight: ctl.mine ? 4 : ctl.outerRadius
            }

            MouseArea {
                id: pointer
                objectName: "bubblePointer"
                anchors.fill: shape
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                hoverEnabled: true
                preventStealing: true
                property point pressAt
                property bool dragging: false

                function overText(x, y) {
                    if (!bodyText.visible)
                        return false
                    const p = bodyText.mapFromItem(pointer, x, y)
                    return p.x >= 0 && p.y >= 0 && p.x <= bodyText.width && p.y <= bodyText.height
                }
                function linkAt(x, y) {
                    if (!overText(x, y))
                        return ""
                    const p = bodyText.mapFromItem(pointer, x, y)
                    return bodyText.linkAt(p.x, p.y)
                }
                cursorShape: Qt.ArrowCursor
                onPressed: function(mouse) {
                    pressAt = Qt.point(mouse.x, mouse.y)
                    dragging = false
                }
                onPositionChanged: function(mouse) {
                    if (!pressed) {
                        cursorShape = linkAt(mouse.x, mouse.y) !== "" ? Qt.PointingHandCursor
                                    : overText(mouse.x, mouse.y) ? Qt.IBeamCursor : Qt.ArrowCursor
                        return
                    }
                    if (!(pressedButtons & Qt.LeftButton) || !bubble.selection)
                        return
                    if (!dragging) {
                        const dx = mouse.x - pressAt.x
                        const dy = mouse.y - pressAt.y
                        if (Math.sqrt(dx * dx + dy * dy) < Qt.styleHints.startDragDistance)
                            return
                        dragging = true
                        const start = mapToItem(null, pressAt.x, pressAt.y)
                        const from = bubble.textPositionAtScene(start.x, start.y)
                        bubble.selection.begin(bubble.row, Math.max(0, from))
                    }
                    const s = mapToItem(null, mouse.x, mouse.y)
                    bubble._dragTo(s.x, s.y)
                }
                onReleased: edgeScroll.speed = 0
                onCanceled: {
                    dragging = false
                    edgeScroll.speed = 0
                }
                onPressAndHold: function(mouse) {
                    if (!dragging && mouse.button === Qt.LeftButton)
                        bubble.menuRequested(bubble.row)
                }
                onClicked: function(mouse) {
                    if (dragging) {
                        dragging = false
                        return
                    }
                    if (mouse.button === Qt.RightButton) {
                        bubble.menuRequested(bubble.row)
                        return
                    }
                    if (bubble.selection)
                        bubble.selection.clear()
                    const link = linkAt(mouse.x, mouse.y)
                    if (link !== "")
                        ctl.openLink(link)
                    else
                        ctl.tap()
                }
            }

            Column {
                id: content
                x: shape.x + 12
                y: 6
                width: std.innerWidth
                spacing: 4

                // The reply header: the replied-to message's text on one line. Like the chips
                // below, made only for a row that shows it (most rows have neither).
                Loader {
                    id: reply
                    objectName: "replyHeader"
                    active: ctl.hasReply
                    visible: active
                    width: parent.width
                    sourceComponent: Rectangle {
                        // The mark the header's text starts with.
                        readonly property string arrow: "↩ "
                        implicitWidth: replyArrow.implicitWidth + replyText.implicitWidth + 12
                        height: replyText.implicitHeight + 6
                        radius: 8
                        color: Qt.rgba(bubble.onSurface.r, bubble.onSurface.g, bubble.onSurface.b, 0.07)
                        // The arrow, from a face that draws it as a letter of the label: the quoted
                        // text's family list would take it from the colour emoji font, as a tile.
                        Text {
                            id: replyArrow
                            objectName: "replyHeaderArrow"
                            x: 6
                            anchors.baseline: replyText.baseline
                            text: parent.arrow
                            textFormat: Text.PlainText
                            font.family: "DejaVu Sans"
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: bubble.onSurface
                        }
                        Text {
                            id: replyText
                            objectName: "replyHeaderText"
                            x: replyArrow.x + replyArrow.implicitWidth
                            y: 3
                            width: parent.width - x - 6
                            text: ctl.replyText.startsWith(parent.arrow) ? ctl.replyText.slice(parent.arrow.length) : ctl.replyText
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: bubble.onSurface
                        }
                    }
                }

                // The rows that do not show it leave it empty: no layout, and no italic face
                // loaded for them.
                Text {
                    id: deletedText
                    objectName: "deletedText"
                    visible: ctl.deleted
                    text: ctl.deleted ? "сообщение удалено" : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.italic: true
                    color: bubble.onSurfaceVariant
                }

                // The photo, video, voice and document bodies (src/screens/media); other media
                // show the attachment's name on one line.
                Loader {
                    id: mediaBody
                    objectName: "mediaBody"
                    readonly property var attachment: bubble.entry && bubble.entry.attachment ? bubble.entry.attachment : ({})
                    readonly property string bodyKind: ctl.mediaLine === "" || !attachment.fileId ? ""
                        : ctl.kind === 2 ? "photo" : ctl.kind === 3 ? "video" : ctl.kind === 4 ? "voice"
                        : ctl.kind === 5 ? "document" : ""
                    active: bodyKind !== ""
                    visible: active
                    sourceComponent: bodyKind === "photo" ? photoBody : bodyKind === "video" ? videoBody
                                   : bodyKind === "voice" ? voiceBody : documentBody
                    Component {
                        id: photoBody
                        PhotoBody { screen: bubble.screen; attachment: mediaBody.attachment; theme: bubble.theme; nav: bubble._rootNav(); cornerColor: ctl.bubbleColor }
                    }
                    Component {
                        id: videoBody
                        VideoBody {
                            session: bubble.screen ? bubble.screen.session : null
                            attachment: mediaBody.attachment
                            theme: bubble.theme
                            nav: bubble._rootNav()
                        }
                    }
                    Component {
                        id: voiceBody
                        VoiceBubble {
                            session: bubble.screen ? bubble.screen.session : null
                            attachment: mediaBody.attachment
                            mine: ctl.mine
                            theme: bubble.theme
                        }
                    }
                    Component {
                        id: documentBody
                        DocumentTile {
                            id: tile
                            session: bubble.screen ? bubble.screen.session : null
                            attachment: mediaBody.attachment
                            theme: bubble.theme
                            onViewRequested: function(source) {
                                const nav = bubble._rootNav()
                                if (nav)
                                    nav.pushPage(Qt.resolvedUrl("MediaViewerRoute.qml"), { source: source, nav: nav })
                            }
                        }
                    }
                }

                // Made only for a row that shows it.
                Loader {
                    id: mediaRow
                    objectName: "mediaLine"
                    active: ctl.mediaLine !== "" && !mediaBody.active
                    visible: active
                    sourceComponent: Row {
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "attach_file"
                            size: 18
                            color: bubble.theme.primary || "#3390EC"
                        }
                        Text {
                            objectName: "mediaLineText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, std.innerMax - 24)
                            text: ctl.mediaLine
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 14
                            color: bubble.onSurface
                        }
                    }
                }

                BubbleText {
                    id: bodyText
                    objectName: "bubbleText"
                    visible: ctl.showsText
                    width: parent.width
                    room: std.innerMax
                    controller: ctl
                    session: bubble.screen ? bubble.screen.session : null
                    theme: bubble.theme
                    color: bubble.onSurface
                    font.pixelSize: Math.round(15 * ctl.textScale)
                    selectionStart: bubble.selectionStart
                    selectionEnd: bubble.selectionEnd
                }

                Loader {
                    id: invite
                    active: ctl.inviteToken !== ""
                    visible: active
                    width: parent.width
                    sourceComponent: InviteCard {
                        theme: bubble.theme
                        link: ctl.inviteLink
                        onJoinRequested: ctl.joinFromMessage(ctl.inviteToken)
                    }
                }

                // The chips, made once the row has reactions; kept from then on, so that a
                // chip's tap can finish while its reaction goes.
                Loader {
                    id: chips
                    readonly property var reactions: bubble.entry && bubble.entry.reactions ? bubble.entry.reactions : []
                    readonly property bool wanted: !ctl.deleted && reactions.length > 0
                    property bool made: false
                    onWantedChanged: if (wanted) made = true
                    active: made || wanted
                    visible: !!item && item.shown
                    width: parent.width
                    sourceComponent: ReactionChips {
                        screen: bubble.screen
                        theme: bubble.theme
                        seq: bubble.entry ? bubble.entry.seq : 0
                        reactions: chips.reactions
                        deleted: ctl.deleted
                    }
                }

                Row {
                    id: timeRow
                    anchors.right: parent.right
                    spacing: 3
                    // A message a restart would lose: a tap writes it again (see tap()).
                    Text {
                        objectName: "unsavedLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: bubble.unsaved
                        text: "не сохранено"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: bubble.theme.error || "#BA1A1A"
                    }
                    Text {
                        objectName: "bubbleTime"
                        anchors.verticalCenter: parent.verticalCenter
                        text: ctl.time
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: bubble.onSurfaceVariant
                    }
                    Icon {
                        objectName: "statusIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: ctl.mine
                        name: ctl.statusIcon
                        size: 14
                        color: bubble._statusColor(ctl.statusColorRole)
                    }
                }
            }
        }
    }

    // Declared last, so that it is complete (and has decided) before the form above makes its
    // item: items complete in the reverse order of their making, and the form's item would
    // otherwise be laid out once with nothing decided yet.
    BubbleController {
        id: ctl
        screen: bubble.screen
        row: bubble.row
        seq: bubble.entry ? Number(bubble.entry.seq) : 0
        clientMsgId: bubble.entry ? bubble.entry.clientMsgId : ""
        text: bubble.entry ? bubble.entry.text : ""
        entities: bubble.entry ? bubble.entry.entities || [] : []
        kind: bubble.entry ? bubble.entry.kind : 1
        mine: bubble.entry ? !!bubble.entry.mine : false
        status: bubble.entry ? bubble.entry.status : -1
        createdAt: bubble.entry ? bubble.entry.createdAt : new Date(NaN)
        replyToSeq: bubble.entry ? Number(bubble.entry.replyToSeq) : 0
        deleted: bubble.entry ? !!bubble.entry.deleted : false
        attachmentName: bubble.entry ? bubble.entry.attachmentName : ""
        hasPendingMedia: bubble.entry ? !!bubble.entry.hasPendingMedia : false
        dark: !!bubble.theme.dark
        primaryColor: bubble.theme.primary || "#3390EC"
        codeBackground: bubble.theme.surfaceContainerHighest || bubble.theme.fieldFill || bubble.theme.surface || "#F1F3F5"
        spoilerBackground: bubble.theme.outlineVariant || bubble.theme.onSurfaceVariant || bubble.theme.onSurface || "#5F6B76"
        onJoined: function(chatId) {
            const nav = bubble._rootNav()
            if (nav)
                nav.openChat(chatId)
        }
    }
    property alias controller: ctl
}
