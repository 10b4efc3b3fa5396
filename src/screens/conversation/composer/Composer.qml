import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The composer area at the bottom of a conversation, top to bottom: mention suggestions, the
// edit bar, the reply bar, the channel's post button and the composer row (emoji button, the
// input or the slot of the recording, camera and review views, the mode switch and the button on
// the right). The input is single-line in behaviour (Enter sends, line breaks are dropped) and
// draws the formatting entities of the screen's composer text; its right-click menu formats the
// selection. ComposerController decides; this view forwards and follows.
Item {
    id: composer
    property ChatScreenController screen
    property var theme: ({})
    // The navigator the post editor is pushed on.
    property StackView nav: null
    objectName: "composer"

    readonly property FormattedTextController textController: screen ? screen.composer : null
    readonly property ComposerRecording recording: screen ? screen.recording : null
    readonly property alias input: input
    readonly property alias controller: ctl
    readonly property bool readOnly: !!screen && screen.readOnlyChannel
    readonly property color containerColor: theme.surfaceContainerHighest || (theme.dark ? "#33353A" : "#E3E5EA")

    implicitHeight: column.implicitHeight
    implicitWidth: 360

    ComposerController {
        id: ctl
        screen: composer.screen
    }

    // The recording pill's level bar and round camera preview.
    Component {
        id: levelBar
        Item {
            objectName: "levelIndicator"
            implicitWidth: 20
            implicitHeight: 18
            Rectangle {
                anchors.centerIn: parent
                width: 4
                radius: 2
                height: 3 + Math.max(0, Math.min(30, composer.recording ? composer.recording.recLevel : 0)) / 30 * 13
                color: composer.theme.error || "#BA1A1A"
                Behavior on height { NumberAnimation { duration: 120 } }
            }
        }
    }
    Component {
        id: circlePreview
        AbstractButton {
            objectName: "recordPreview"
            implicitWidth: 48
            implicitHeight: 48
            focusPolicy: Qt.NoFocus
            Accessible.name: "Сменить камеру"
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    radius: 18
                    color: composer.theme.surface || "white"
                    Icon {
                        anchors.centerIn: parent
                        visible: !roundPreview.ready
                        name: "videocam"
                        size: 18
                        color: composer.theme.onSurfaceVariant || "#555"
                    }
                    RoundPreview {
                        id: roundPreview
                        anchors.fill: parent
                        recorder: composer.recording ? composer.recording.circleRecorder : null
                    }
                }
            }
            onClicked: composer.recording.flipCamera()
        }
    }

    // The attach sheet, made on its first use.
    function _showAttachSheet() {
        attachLoader.active = true
        attachLoader.item.open()
    }
    Loader {
        id: attachLoader
        active: false
        sourceComponent: AttachSheet {
            objectName: "attachments"
            screen: composer.screen
            theme: composer.theme
            nav: composer.nav
        }
    }

    // ---- Keeping the input and the composer text in step ------------------------------------

    property bool _syncing: false
    property bool _inTextChange: false
    // The input's text as last seen: redrawing the formatting reports the same text as changed.
    property string _viewText: ""

    // A text edit does not draw a line that holds U+FFFC, so the input shows a custom emoji's
    // placeholder as a private-use character of the same length (made invisible by the
    // highlighter, with the emoji's picture over it).
    function _toView(text) { return text.replace(/\uFFFC/g, "\uE0FC") }
    function _fromView(text) { return text.replace(/\uE0FC/g, "\uFFFC") }

    // Where the input shows custom emoji: {pos, fileId} in text order. The message's own emoji
    // (during an edit) carry entities; the others pair with the screen's ids.
    readonly property var _emojiSpots: {
        if (!textController)
            return []
        const text = textController.text
        const covered = {}
        for (const e of textController.entityList) {
            if (e.type === "custom_emoji" && e.length === 1)
                covered[e.offset] = e.value
        }
        const ids = screen ? screen.customEmojiIds : []
        const spots = []
        let ordinal = 0
        for (let i = 0; i < text.length; ++i) {
            if (text.charCodeAt(i) !== 0xFFFC)
                continue
            const fileId = covered[i] !== undefined ? covered[i] : (ids[ordinal++] || "")
            spots.push({ pos: i, fileId: fileId })
        }
        return spots
    }

    function _pull() {
        if (!textController)
            return
        _syncing = true
        const shown = _toView(textController.text)
        _viewText = shown
        if (input.text !== shown)
            input.text = shown
        const s = textController.selectionStart
        const e = textController.selectionEnd
        if (s === e)
            input.cursorPosition = Math.min(textController.cursorPosition, input.length)
        else if (textController.cursorPosition === s)
            input.select(e, s)
        else
            input.select(s, e)
        _syncing = false
    }

    function _reportSelection() {
        if (!_syncing && !_inTextChange && textController)
            textController.userSelected(input.selectionStart, input.selectionEnd, input.cursorPosition)
    }

    Connections {
        target: composer.textController
        function onSyncRequested() {
            if (composer._inTextChange)
                Qt.callLater(composer._pull)
            else
                composer._pull()
        }
    }
    onTextControllerChanged: _pull()

    // ---- Actions the parts share -------------------------------------------------------------

    // The link dialog over [start, end).
    property bool _linkDialogOpen: false
    function _applyLink(start, end) {
        const dialog = linkDialog.createObject(composer, { start: start, end: end })
        _linkDialogOpen = true
        dialog.open()
    }

    function _completeMention(member) {
        input.forceActiveFocus()
        ctl._applyMention(member)
    }

    // The loader's object, made now if it is not there yet: the menu, the emoji panel and the
    // suggestions are made on first use, so that a conversation opens without them.
    function _made(loader) {
        loader.active = true
        return loader.item
    }

    function showEmojiPanel() {
        ctl._showEmojiPanel()
        _made(emojiLoader).open()
    }

    function openPostEditor() {
        if (nav)
            nav.pushPage(Qt.resolvedUrl("PostEditorScreen.qml"),
                         { nav: nav, session: composer.screen ? composer.screen.session : null,
                           chatId: composer.screen ? composer.screen.chatId : 0 })
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // Mention suggestions, made the first time there are some.
        Loader {
            id: mentionLoader
            readonly property bool shown: !!composer.screen && composer.screen.mentionActive
                                          && ctl.suggestions.length > 0
            property bool made: false
            onShownChanged: if (shown) made = true
            active: made || shown
            visible: shown
            Layout.fillWidth: true
            Layout.preferredHeight: item ? Math.min(item.listHeight, 180) : 0
            sourceComponent: Rectangle {
                objectName: "mentionSuggestions"
                readonly property real listHeight: suggestionList.contentHeight
                visible: mentionLoader.shown
                color: composer.containerColor
                ListView {
                    id: suggestionList
                    anchors.fill: parent
                    clip: true
                    model: ctl.suggestions
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ItemDelegate {
                        id: suggestion
                        required property var modelData
                        readonly property bool showsName: modelData.displayName !== ""
                                                          && modelData.displayName !== modelData.shownUsername
                        objectName: "mention_" + modelData.shownUsername
                        width: ListView.view.width
                        height: 52
                        padding: 0
                        leftPadding: 12
                        rightPadding: 12
                        focusPolicy: Qt.NoFocus
                        contentItem: RowLayout {
                            spacing: 12
                            TavoAvatar {
                                radius: 18
                                name: suggestion.modelData.displayName || suggestion.modelData.shownUsername
                                theme: composer.theme
                            }
                            ColumnLayout {
                                spacing: 0
                                Layout.fillWidth: true
                                Label {
                                    Layout.fillWidth: true
                                    objectName: "mentionUsername"
                                    text: "@" + suggestion.modelData.shownUsername
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 14
                                    color: composer.theme.onSurface || "black"
                                }
                                Label {
                                    Layout.fillWidth: true
                                    objectName: "mentionName"
                                    visible: suggestion.showsName
                                    text: suggestion.modelData.displayName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    color: composer.theme.onSurfaceVariant || "#555"
                                }
                            }
                        }
                        // The list changes under this row as the mention completes: call last.
                        onClicked: composer._completeMention(modelData)
                    }
                }
            }
        }

        // The edit bar.
        ShownLoader {
            Layout.fillWidth: true
            shown: !!composer.screen && composer.screen.editingSeq > 0
            sourceComponent: Rectangle {
                objectName: "editBar"
                implicitHeight: editRow.implicitHeight + 12
                color: composer.containerColor
                RowLayout {
                    id: editRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    Icon {
                        name: "edit"
                        size: 16
                        color: composer.theme.primary || "#3390EC"
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Изменение сообщения"
                        font.pixelSize: 12
                        color: composer.theme.primary || "#3390EC"
                    }
                    ToolButton {
                        objectName: "editBarClose"
                        implicitWidth: 28
                        implicitHeight: 28
                        padding: 0
                        focusPolicy: Qt.NoFocus
                        contentItem: Icon {
                            name: "close"
                            size: 18
                            color: composer.theme.onSurfaceVariant || "#555"
                        }
                        onClicked: ctl._closeEdit()
                    }
                }
            }
        }

        // The reply bar.
        ShownLoader {
            Layout.fillWidth: true
            shown: !!composer.screen && composer.screen.replyToSeq > 0
            sourceComponent: Rectangle {
                objectName: "replyBar"
                implicitHeight: replyRow.implicitHeight + 12
                color: composer.containerColor
                RowLayout {
                    id: replyRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    Icon {
                        name: "reply"
                        size: 16
                        color: composer.theme.primary || "#3390EC"
                    }
                    Label {
                        objectName: "replyPreview"
                        Layout.fillWidth: true
                        text: "Ответ на: " + (composer.screen ? composer.screen.replyPreview : "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        font.pixelSize: 12
                        color: composer.theme.onSurface || "black"
                    }
                    ToolButton {
                        objectName: "replyBarClose"
                        implicitWidth: 28
                        implicitHeight: 28
                        padding: 0
                        focusPolicy: Qt.NoFocus
                        contentItem: Icon {
                            name: "close"
                            size: 18
                            color: composer.theme.onSurfaceVariant || "#555"
                        }
                        onClicked: ctl._closeReply()
                    }
                }
            }
        }

        // A channel the user may publish in: the post editor.
        ShownLoader {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 4
            Layout.minimumWidth: 120
            Layout.minimumHeight: 40
            shown: !!composer.screen && composer.screen.isChannelComposer && !composer.readOnly
            sourceComponent: Button {
                objectName: "postButton"
                enabled: ctl.postEnabled
                flat: false
                highlighted: false
                Material.elevation: 0
                Material.background: composer.theme.secondaryContainer || "#DCE3F5"
                Material.foreground: composer.theme.onSurface || "black"
                focusPolicy: Qt.NoFocus
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Icon {
                        name: "campaign"
                        size: 20
                        color: composer.theme.onSurface || "black"
                    }
                    Label {
                        text: "Разместить новость (с медиа)"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: composer.theme.onSurface || "black"
                    }
                    Item { Layout.fillWidth: true }
                }
                onClicked: composer.openPostEditor()
            }
        }

        // The composer row.
        RowLayout {
            id: row
            visible: !composer.readOnly
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            spacing: 0

            ToolButton {
                objectName: "emojiButton"
                enabled: ctl.emojiEnabled
                focusPolicy: Qt.NoFocus
                Layout.alignment: Qt.AlignBottom
                contentItem: Icon {
                    name: "sentiment_satisfied_alt"
                    size: 24
                    color: composer.theme.onSurfaceVariant || "#555"
                    opacity: parent.enabled ? 1 : 0.38
                }
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Эмодзи"
                onClicked: composer.showEmojiPanel()
            }
            ToolButton {
                objectName: "attachButton"
                enabled: ctl.attachEnabled
                focusPolicy: Qt.NoFocus
                Layout.alignment: Qt.AlignBottom
                contentItem: Icon {
                    name: "attach_file"
                    size: 24
                    color: composer.theme.onSurfaceVariant || "#555"
                }
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Прикрепить"
                onClicked: composer._showAttachSheet()
            }

            // The middle: the input, or the review bar, the camera pill or the recording pill.
            Item {
                id: middle
                Layout.fillWidth: true
                Layout.preferredHeight: ctl.middle === "input" ? inputScroll.height
                                        : ctl.middle === "camera" ? 64 : ctl.middle === "review" ? reviewLoader.height : 48
                Layout.alignment: Qt.AlignVCenter

                Loader {
                    id: reviewLoader
                    active: ctl.middle === "review"
                    width: parent.width
                    height: item ? item.implicitHeight : 48
                    sourceComponent: ReviewBar {
                        recording: composer.recording
                        theme: composer.theme
                        nav: composer.nav
                    }
                }
                Loader {
                    active: ctl.middle === "camera"
                    width: parent.width
                    sourceComponent: CameraPill {
                        recording: composer.recording
                        theme: composer.theme
                    }
                }
                Loader {
                    active: ctl.middle === "recording"
                    width: parent.width
                    sourceComponent: RecordPill {
                        readonly property ComposerRecording rec: composer.recording
                        seconds: rec ? rec.recSeconds : 0
                        hint: rec ? rec.hint : ""
                        cancelArmed: !!rec && rec.cancelArmed
                        locked: !!rec && rec.locked
                        paused: !!rec && rec.paused
                        preparing: !!rec && rec.preparing
                        limitReached: !!rec && rec.limitReached
                        isCircle: !!rec && rec.recordingKind === "circle"
                        theme: composer.theme
                        preview: circlePreview
                        levelIndicator: levelBar
                        // Drawn moved up as the held press slides toward the lock.
                        transform: Translate { y: rec ? -0.35 * rec.lockDrag : 0 }
                        onFlip: if (rec) rec.flipCamera()
                        onTogglePause: if (rec) rec.toggleRecPause()
                        onCancel: if (rec) rec.cancelRecording()
                    }
                }

                // The field: a text area in a flickable of at most 140 px, with a scroll bar made
                // once the text is taller than that.
                Item {
                    id: inputScroll
                    visible: ctl.middle === "input"
                    width: parent.width
                    height: Math.min(Math.max(input.implicitHeight, 44), 140)

                    Rectangle {
                        anchors.fill: parent
                        radius: 22
                        color: composer.theme.surface || "white"
                    }
                    Loader {
                        id: inputBar
                        active: input.implicitHeight > inputScroll.height
                        sourceComponent: ScrollBar {
                            objectName: "composerInputBar"
                            parent: inputFlick
                        }
                    }
                    Flickable {
                        id: inputFlick
                        anchors.fill: parent
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: inputBar.item

                        TextArea.flickable: TextArea {
                            id: input
                            objectName: "composerInput"
                            placeholderText: "Сообщение"
                            placeholderTextColor: composer.theme.onSurfaceVariant || "#777"
                            color: composer.theme.onSurface || "black"
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            selectByMouse: true
                            persistentSelection: true
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 10
                            bottomPadding: 10
                            font.pixelSize: 15
                            background: null
                            Material.accent: composer.theme.primary || "#3390EC"

                            Keys.onPressed: (event) => {
                                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                    // Single-line: Enter sends, and no key makes a line break.
                                    event.accepted = true
                                    if (!(event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier
                                                             | Qt.MetaModifier)))
                                        ctl._send()
                                    return
                                }
                                const type = ctl.shortcutFormat(event.key, event.modifiers)
                                if (type !== "") {
                                    event.accepted = true
                                    ctl._applyKeyboardFormat(type)
                                }
                            }
                            onTextChanged: {
                                if (composer._syncing || text === composer._viewText)
                                    return
                                composer._viewText = text
                                composer._inTextChange = true
                                ctl._onMessageChanged(composer._fromView(text), cursorPosition)
                                composer._inTextChange = false
                            }
                            onSelectionStartChanged: composer._reportSelection()
                            onSelectionEndChanged: composer._reportSelection()
                            onCursorPositionChanged: composer._reportSelection()

                            EntityHighlighter {
                                document: input.textDocument
                                controller: composer.textController
                                primaryColor: composer.theme.primary || "#3390EC"
                                codeColor: composer.containerColor
                                spoilerColor: composer.theme.outlineVariant || (composer.theme.dark ? "#44474E" : "#C4C6CF")
                            }

                            // Custom emoji over their placeholders.
                            Repeater {
                                model: composer._emojiSpots
                                delegate: EmojiThumb {
                                    required property var modelData
                                    readonly property rect spot: {
                                        input.text
                                        input.width
                                        input.contentHeight
                                        return input.positionToRectangle(modelData.pos)
                                    }
                                    objectName: "inputEmoji_" + modelData.pos
                                    visible: modelData.fileId !== ""
                                    x: spot.x + 1
                                    y: spot.y + (spot.height - size) / 2
                                    size: 20
                                    session: composer.screen ? composer.screen.session : null
                                    fileId: modelData.fileId
                                    theme: composer.theme
                                }
                            }

                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onPressedChanged: {
                                    if (pressed)
                                        composer._made(formatLoader).openAt(point.position.x, point.position.y)
                                }
                            }
                        }
                    }
                }
            }

            Item {
                implicitWidth: 8
            }

            // The mode switch: voice messages or round videos.
            ToolButton {
                id: modeSwitch
                objectName: "modeSwitch"
                readonly property bool circle: !!composer.screen && composer.screen.recordMode === "circle"
                visible: ctl.modeSwitchShown
                focusPolicy: Qt.NoFocus
                Layout.alignment: Qt.AlignVCenter
                contentItem: Item {
                    implicitWidth: 22
                    implicitHeight: 22
                    Icon {
                        id: modeIcon
                        anchors.centerIn: parent
                        objectName: "modeIcon"
                        name: modeSwitch.circle ? "videocam" : "mic_none"
                        size: 22
                        color: composer.theme.onSurfaceVariant || "#555"
                    }
                }
                onCircleChanged: modeSwap.restart()
                SequentialAnimation {
                    id: modeSwap
                    ParallelAnimation {
                        NumberAnimation { target: modeIcon; property: "scale"; from: 0.6; to: 1; duration: 200; easing.type: Easing.OutCubic }
                        NumberAnimation { target: modeIcon; property: "opacity"; from: 0; to: 1; duration: 200 }
                    }
                }
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: circle ? "Режим: видеокружки — переключить на голосовые"
                                     : "Режим: голосовые — переключить на видеокружки"
                onClicked: ctl._switchRecordMode()
            }

            // The button on the right.
            Item {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: ctl.rightButton === "" ? 0 : 48
                implicitHeight: 48
                visible: ctl.rightButton !== ""

                // The record button: held, it records; up locks, left cancels (raw pointer).
                Rectangle {
                    id: recordButton
                    objectName: "recordButton"
                    readonly property bool circle: !!composer.screen && composer.screen.recordMode === "circle"
                    readonly property bool live: !!composer.recording
                                                 && (composer.recording.preparing || composer.recording.stage === "recordingAudio"
                                                     || composer.recording.stage === "recordingVideo"
                                                     || composer.recording.locked)
                    anchors.centerIn: parent
                    visible: ctl.rightButton === "record"
                    width: 48
                    height: 48
                    radius: 24
                    color: live ? (composer.theme.error || "#BA1A1A") : (composer.theme.primary || "#3390EC")
                    Behavior on color { ColorAnimation { duration: 150 } }
                    Accessible.role: Accessible.Button
                    Accessible.name: circle ? "Записать видеосообщение: удерживайте; короткий тап — камера"
                                            : "Записать голосовое: удерживайте"
                    Icon {
                        id: recordIcon
                        anchors.centerIn: parent
                        name: recordButton.circle ? "videocam" : "mic"
                        size: 24
                        color: recordButton.live ? (composer.theme.onError || "white") : (composer.theme.onPrimary || "white")
                    }
                    onCircleChanged: recordSwap.restart()
                    ParallelAnimation {
                        id: recordSwap
                        NumberAnimation { target: recordIcon; property: "scale"; from: 0.6; to: 1; duration: 200 }
                        NumberAnimation { target: recordIcon; property: "opacity"; from: 0; to: 1; duration: 200 }
                    }
                    MouseArea {
                        objectName: "recordPointer"
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        preventStealing: true
                        property point origin
                        onPressed: (mouse) => {
                            origin = mapToItem(null, mouse.x, mouse.y)
                            composer.recording._onRecPointerDown(origin)
                        }
                        onPositionChanged: (mouse) => {
                            const p = mapToItem(null, mouse.x, mouse.y)
                            composer.recording._onRecPointerMove(Qt.point(p.x - origin.x, p.y - origin.y),
                                                                 composer.Window.width)
                        }
                        onReleased: composer.recording._onRecPointerUp()
                        onCanceled: composer.recording._onRecPointerCancel()
                    }
                }
                // A locked or paused recording: end it and open the review.
                ShownLoader {
                    anchors.centerIn: parent
                    shown: ctl.rightButton === "arrow"
                    sourceComponent: AbstractButton {
                        objectName: "recordArrow"
                        implicitWidth: 48
                        implicitHeight: 48
                        focusPolicy: Qt.NoFocus
                        Accessible.name: "Завершить запись и открыть предпросмотр"
                        background: Rectangle { radius: 24; color: "#3390EC" }
                        contentItem: Item {
                            Icon { anchors.centerIn: parent; name: "send"; size: 24; color: "white" }
                        }
                        onClicked: composer.recording.endRecording(false)
                    }
                }
                ShownLoader {
                    anchors.centerIn: parent
                    shown: ctl.rightButton === "progress"
                    sourceComponent: BusyIndicator {
                        objectName: "uploadProgress"
                        running: visible
                        implicitWidth: 24
                        implicitHeight: 24
                    }
                }
                ShownLoader {
                    anchors.centerIn: parent
                    shown: ctl.rightButton === "send"
                    sourceComponent: RoundButton {
                        objectName: "sendButton"
                        highlighted: true
                        Material.accent: composer.theme.primary || "#3390EC"
                        focusPolicy: Qt.NoFocus
                        contentItem: Icon {
                            name: "send"
                            size: 22
                            color: composer.theme.onPrimary || "white"
                        }
                        onClicked: ctl._send()
                    }
                }
            }
        }
    }

    // ---- The input's menu ----------------------------------------------------------------------

    Loader {
        id: formatLoader
        active: false
        sourceComponent: Menu {
            id: formatMenu
            objectName: "formatMenu"
            property int start: 0
            property int end: 0
            property bool formats: false
            readonly property var types: ["bold", "italic", "underline", "strikethrough", "code", "spoiler"]

            function openAt(x, y) {
                start = input.selectionStart
                end = input.selectionEnd
                formats = ctl.formatSelectionValid(start, end)
                popup(input, x, y)
            }
            onClosed: {
                if (!composer._linkDialogOpen)
                    input.forceActiveFocus()
            }

            Repeater {
                model: formatMenu.types
                MenuItem {
                    required property string modelData
                    objectName: "format_" + modelData
                    text: ctl._formatLabel(modelData)
                    visible: formatMenu.formats
                    height: visible ? implicitHeight : 0
                    onTriggered: ctl._menuFormat(modelData, formatMenu.start, formatMenu.end)
                }
            }
            MenuItem {
                objectName: "format_text_link"
                text: "Ссылка"
                visible: formatMenu.formats
                height: visible ? implicitHeight : 0
                onTriggered: composer._applyLink(formatMenu.start, formatMenu.end)
            }
            MenuSeparator {
                visible: formatMenu.formats
                height: visible ? implicitHeight : 0
            }
            MenuItem {
                objectName: "menuCut"
                text: "Вырезать"
                enabled: formatMenu.start !== formatMenu.end
                onTriggered: input.cut()
            }
            MenuItem {
                objectName: "menuCopy"
                text: "Копировать"
                enabled: formatMenu.start !== formatMenu.end
                onTriggered: input.copy()
            }
            MenuItem {
                objectName: "menuPaste"
                text: "Вставить"
                enabled: input.canPaste
                onTriggered: input.paste()
            }
            MenuItem {
                objectName: "menuSelectAll"
                text: "Выделить всё"
                enabled: input.length > 0
                onTriggered: input.selectAll()
            }
        }
    }

    // ---- The link dialog ---------------------------------------------------------------------

    Component {
        id: linkDialog
        Dialog {
            id: dialog
            objectName: "linkDialog"
            property int start: 0
            property int end: 0
            property bool _done: false
            function finish(value) {
                if (_done)
                    return
                _done = true
                close()
                ctl._setLink(start, end, value)
            }
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(400, (parent ? parent.width : 400) - 48)
            modal: true
            title: "Ссылка"
            onClosed: {
                composer._linkDialogOpen = false
                input.forceActiveFocus()
                destroy()
            }
            onOpened: linkField.forceActiveFocus()

            TextField {
                id: linkField
                objectName: "linkField"
                width: parent.width
                placeholderText: "https://…"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                // Enter takes the text exactly as typed.
                onAccepted: dialog.finish(text)
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "linkCancel"
                    text: "Отмена"
                    flat: true
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    onClicked: dialog.close()
                }
                Button {
                    objectName: "linkDone"
                    text: "Готово"
                    flat: true
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                    onClicked: dialog.finish(linkField.text.trim())
                }
            }
        }
    }

    // ---- The custom-emoji panel ----------------------------------------------------------------

    Loader {
        id: emojiLoader
        active: false
        sourceComponent: BottomSheet {
            id: emojiSheet
            objectName: "emojiPanel"
            theme: composer.theme
            onClosed: input.forceActiveFocus()

            // One height for every state, so that the sheet keeps its place when the answer comes.
            Item {
                width: parent.width
                implicitHeight: 260
                height: implicitHeight

                Item {
                    objectName: "emojiPanelLoading"
                    visible: ctl.panelState === ComposerController.PanelLoading
                    anchors.fill: parent
                    BusyIndicator {
                        anchors.centerIn: parent
                        running: parent.visible
                    }
                }
                ColumnLayout {
                    objectName: "emojiPanelEmpty"
                    visible: ctl.panelState === ComposerController.PanelEmpty
                    width: parent.width
                    spacing: 8
                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 16
                        name: "emoji_emotions"
                        size: 32
                        color: composer.theme.onSurfaceVariant || "#555"
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Пользовательских эмодзи нет"
                        color: composer.theme.onSurface || "black"
                    }
                    Button {
                        objectName: "emojiPanelSettings"
                        Layout.alignment: Qt.AlignHCenter
                        flat: true
                        text: "Установить в настройках"
                        onClicked: emojiSheet.close()
                    }
                }
                ListView {
                    id: setList
                    objectName: "emojiPanelSets"
                    visible: ctl.panelState === ComposerController.PanelReady
                    anchors.fill: parent
                    clip: true
                    model: ctl.panelSets
                    boundsBehavior: Flickable.StopAtBounds
                    delegate: Column {
                        id: setColumn
                        required property var modelData
                        x: 12
                        width: ListView.view.width - 24
                        spacing: 4
                        topPadding: 8
                        Label {
                            text: setColumn.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            width: parent.width
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: composer.theme.onSurfaceVariant || "#555"
                        }
                        Flow {
                            width: parent.width
                            spacing: 4
                            Repeater {
                                model: setColumn.modelData.emoji
                                delegate: AbstractButton {
                                    id: tile
                                    required property string modelData
                                    objectName: "emojiTile_" + modelData
                                    implicitWidth: 40
                                    implicitHeight: 40
                                    focusPolicy: Qt.NoFocus
                                    background: Rectangle {
                                        radius: 10
                                        color: tile.hovered ? composer.containerColor : "transparent"
                                    }
                                    contentItem: Item {
                                        EmojiThumb {
                                            anchors.centerIn: parent
                                            session: composer.screen ? composer.screen.session : null
                                            fileId: tile.modelData
                                            size: 32
                                            theme: composer.theme
                                        }
                                    }
                                    onClicked: {
                                        emojiSheet.close()
                                        ctl._insertCustomEmoji(modelData)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- The post editor ----------------------------------------------------------------------

}
