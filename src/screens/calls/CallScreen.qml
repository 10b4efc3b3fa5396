import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The full-screen page of a running call. It draws what the call engine holds, through its
// controller: one body per phase (cross-faded over 200 ms when the phase changes), the top bar to
// minimise the call and to read about its protection, and the control bar with the round end
// button. A back request minimises the call; the page itself stays until the overlay takes it.
Rectangle {
    id: screen
    objectName: "callScreen"
    property var theme: ({})
    property QtObject session
    property alias controller: ctl
    // The theme as given, or none while the page is set up or taken down.
    readonly property var _t: theme || ({})
    color: _t.surface || "white"
    focus: true

    readonly property color _primary: _t.primary || "#3390EC"

    readonly property color _onPrimary: _t.onPrimary || "white"
    readonly property color _onSurface: _t.onSurface || "black"
    readonly property color _onSurfaceVariant: _t.onSurfaceVariant || "gray"
    readonly property color _error: _t.error || "#BA1A1A"
    readonly property color _onError: _t.onError || "white"
    readonly property color _neutral: _t.surfaceContainerHighest || "#E6E8EB"
    readonly property int fadeDuration: _t.transitions === false ? 0 : 200

    // The root navigator asks the page first: back (Escape, Alt+Left, the mouse's back button)
    // minimises the call and keeps the page; the overlay then takes it away.
    function handleBack() { return ctl.handleBack() }

    CallScreenController {
        id: ctl
        session: screen.session
        onSnack: function(text) {
            snackLoader.active = true
            snackLoader.item.show(text, 4000)
        }
        onInviteCandidates: function(rows) { screen.openInviteSheet(rows) }
        onAskScreenShare: function(title, text, confirmText) {
            shareConfirmLoader.active = true
            shareConfirmLoader.item.ask(title, text, confirmText, function(yes) { ctl.answerScreenShare(yes) })
        }
        onChanged: screen._showPhase()
    }

    // ---- The cross-fade: two layers, each holding the content of one phase ----
    property int _front: 0
    function _showPhase() {
        if (!layerA || !layerB)
            return
        const layers = [layerA, layerB]
        const front = layers[_front]
        if (front.keyPhase === ctl.phase)
            return
        if (front.keyPhase === "") {
            front.keyPhase = ctl.phase
            front.opacity = 1
            return
        }
        _front = 1 - _front
        const next = layers[_front]
        next.keyPhase = ctl.phase
        next.opacity = 1
        front.opacity = 0
    }
    Component.onCompleted: _showPhase()

    component PhaseLayer: Item {
        id: layer
        property string keyPhase
        // The height its control bar takes at the page's foot (0 without one).
        readonly property real controlsHeight: phaseLoader.item ? phaseLoader.item.controlsHeight : 0
        anchors.fill: parent
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: screen.fadeDuration } }
        // A layer that has faded out lets go of its content.
        onOpacityChanged: {
            if (opacity === 0 && layer !== [layerA, layerB][screen._front])
                keyPhase = ""
        }
        Loader {
            id: phaseLoader
            anchors.fill: parent
            active: layer.keyPhase !== "" && layer.keyPhase !== "idle"
            sourceComponent: phaseContent
            onLoaded: item.keyPhase = Qt.binding(function() { return layer.keyPhase })
        }
    }
    PhaseLayer { id: layerA }
    PhaseLayer { id: layerB }

    Component {
        id: phaseContent
        ColumnLayout {
            id: content
            property string keyPhase
            readonly property real controlsHeight: controlBarLoader.visible ? controlBarLoader.height : 0
            spacing: 0
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                // No body until the layer has told its phase (it does so just after the content is
                // made): a video body made meanwhile would be built and dropped at once.
                Loader {
                    anchors.fill: parent
                    sourceComponent: content.keyPhase === "" ? null
                                   : content.keyPhase === "incoming" ? incomingBody
                                   : ctl.body === "grid" ? gridBody
                                   : ctl.body === "video" ? videoBody : avatarBody
                }
                // The top bar: minimise at the left, the protection sheet at the right.
                RowLayout {
                    // Over a picture the icons are white.
                    readonly property color tint: content.keyPhase !== "incoming" && ctl.body !== "avatar"
                                                  ? "white" : screen._onSurface
                    visible: content.keyPhase !== "ended"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 4
                    RoundIconButton {
                        objectName: "callMinimizeButton"
                        tip: "Свернуть"
                        icon: "keyboard_arrow_down"
                        tint: parent.tint
                        onActivated: ctl.minimize()
                    }
                    Item { Layout.fillWidth: true }
                    RoundIconButton {
                        objectName: "callSecurityButton"
                        tip: "О защите звонка"
                        icon: "lock_outline"
                        tint: parent.tint
                        onActivated: screen.openSecuritySheet()
                    }
                }
            }
            // The control bar: none while ringing here, only the end button once ended. It is
            // made when its phase comes, so a ring does not make the controls it hides.
            Loader {
                id: controlBarLoader
                active: content.keyPhase !== "" && content.keyPhase !== "incoming" && content.keyPhase !== "idle"
                visible: active
                Layout.fillWidth: true
                sourceComponent: Item {
                    objectName: "callControlBar"
                    implicitHeight: bar.implicitHeight + 32
                    Column {
                        id: bar
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        spacing: 16
                        Flow {
                            visible: content.keyPhase !== "ended"
                            anchors.horizontalCenter: parent.horizontalCenter
                            // One row when the window is wide enough (a control is 76 wide, 8 apart).
                            width: Math.min(ctl.controls.length * 84 - 8, screen.width - 32)
                            spacing: 8
                            Repeater {
                                model: ctl.controls
                                delegate: CallControl {
                                    required property var modelData
                                    objectName: "callControl_" + modelData.key
                                    key: modelData.key
                                    icon: modelData.icon
                                    label: modelData.label
                                    highlighted: modelData.highlighted
                                    busy: modelData.busyAware && ctl.mediaBusy
                                }
                            }
                        }
                        RoundCallButton {
                            objectName: "callEndButton"
                            anchors.horizontalCenter: parent.horizontalCenter
                            fill: screen._error
                            content: screen._onError
                            glyph: "call_end"
                            label: ctl.endLabel
                            onActivated: ctl.endPressed()
                        }
                    }
                }
            }
        }
    }

    // ---- Bodies ----

    Component {
        id: avatarBody
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 520)
                spacing: 12
                Avatars { Layout.alignment: Qt.AlignHCenter }
                TitleBlock { Layout.fillWidth: true }
                Label {
                    objectName: "callParticipants"
                    visible: ctl.isGroup
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: ctl.participantsLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: screen._onSurfaceVariant
                }
                ShareChip { visible: ctl.shareChipShown; Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "callMediaError"
                    visible: ctl.mediaError !== ""
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: ctl.mediaError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: screen._error
                }
            }
            LocalPip { visible: ctl.localPreviewOn }
        }
    }

    Component {
        id: videoBody
        Item {
            Rectangle { anchors.fill: parent; color: "black" }
            VideoView {
                objectName: "callRemoteVideo"
                anchors.fill: parent
                visible: ctl.remoteSink !== null
                sink: ctl.remoteSink
            }
            FrozenVideo { anchors.fill: parent; visible: ctl.remoteVideoStale }
            ShareChip {
                visible: ctl.shareChipShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                anchors.topMargin: 60
            }
            LocalPip {}
            TitleBlock {
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.leftMargin: 16
                anchors.topMargin: 60
                width: parent.width / 2
                light: true
            }
        }
    }

    Component {
        id: gridBody
        Item {
            Column {
                anchors.fill: parent
                Repeater {
                    model: ctl.gridTiles
                    delegate: Item {
                        required property var modelData
                        objectName: "callGridTile_" + modelData.accountId
                        width: parent.width
                        height: parent.height / Math.max(1, ctl.gridTiles.length)
                        Rectangle { anchors.fill: parent; color: "black" }
                        VideoView { anchors.fill: parent; sink: modelData.sink }
                        FrozenVideo { anchors.fill: parent; visible: modelData.stale }
                        Rectangle {
                            anchors.left: parent.left
                            anchors.bottom: parent.bottom
                            anchors.margins: 8
                            width: tileName.implicitWidth + 16
                            height: tileName.implicitHeight + 8
                            radius: height / 2
                            color: Qt.rgba(0, 0, 0, 0.55)
                            Label {
                                id: tileName
                                anchors.centerIn: parent
                                text: modelData.name
                                textFormat: Text.PlainText
                                color: "white"
                            }
                        }
                    }
                }
            }
            ShareChip {
                visible: ctl.shareChipShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                anchors.topMargin: 60
            }
            LocalPip {}
            TitleBlock {
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.leftMargin: 16
                anchors.topMargin: 60
                width: parent.width / 2
                light: true
            }
        }
    }

    Component {
        id: incomingBody
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 520)
                spacing: 12
                Avatars { Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "callPeerName"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: ctl.peerName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                    color: screen._onSurface
                }
                Label {
                    objectName: "callParticipants"
                    visible: ctl.isGroup
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: ctl.participantsLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: screen._onSurfaceVariant
                }
                Label {
                    objectName: "callKindLine"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: ctl.kindLine
                    textFormat: Text.PlainText
                    color: screen._onSurfaceVariant
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 48
                spacing: 96
                RoundCallButton {
                    objectName: "callDeclineButton"
                    fill: screen._error
                    content: screen._onError
                    glyph: "call_end"
                    label: "Отклонить"
                    onActivated: ctl.decline()
                }
                RoundCallButton {
                    objectName: "callAcceptButton"
                    fill: "#43A047"
                    glyph: "call"
                    label: "Принять"
                    onActivated: ctl.accept()
                }
            }
        }
    }

    // ---- Small parts ----

    // The name and, under it, the status (or the end text).
    component TitleBlock: ColumnLayout {
        id: titleBlock
        property bool light: false
        spacing: 4
        Label {
            objectName: "callPeerName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: ctl.peerName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 26
            font.weight: Font.DemiBold
            color: titleBlock.light ? "white" : screen._onSurface
        }
        Label {
            objectName: "callStatus"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: ctl.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: titleBlock.light ? "white" : screen._onSurfaceVariant
        }
    }

    // One letter circle of radius 56, or a row of up to five of radius 28 in a group call.
    component Avatars: Row {
        objectName: "callAvatars"
        spacing: 8
        Repeater {
            model: ctl.groupAvatars ? ctl.avatarNames : ctl.avatarNames.slice(0, 1)
            delegate: Rectangle {
                required property string modelData
                readonly property real r: ctl.groupAvatars ? 28 : 56
                width: 2 * r
                height: 2 * r
                radius: r
                gradient: Gradient {
                    GradientStop { position: 0; color: AvatarStyle.gradientTop(modelData) }
                    GradientStop { position: 1; color: AvatarStyle.gradientBottom(modelData) }
                }
                Label {
                    objectName: "callAvatarLetter"
                    anchors.centerIn: parent
                    text: AvatarStyle.graphemeInitial(modelData)
                    textFormat: Text.PlainText
                    font.pixelSize: parent.r * 0.8
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
        }
    }

    // The own camera at the top right, mirrored (a shared screen is not); a crossed-out camera
    // while it is off.
    component LocalPip: Rectangle {
        objectName: "callLocalPip"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 16
        anchors.topMargin: 60
        width: 110
        height: 160
        radius: 12
        color: "#202020"
        border.color: "white"
        border.width: 2
        clip: true
        VideoView {
            anchors.fill: parent
            anchors.margins: 2
            visible: ctl.localPreviewOn && ctl.localSink !== null
            sink: ctl.localPreviewOn ? ctl.localSink : null
            mirrored: ctl.localMirrored
        }
        Icon {
            anchors.centerIn: parent
            visible: !ctl.localPreviewOn
            name: "videocam_off"
            size: 32
            color: "white"
        }
    }

    component ShareChip: Rectangle {
        objectName: "callShareChip"
        width: shareRow.implicitWidth + 24
        height: 32
        radius: 16
        color: screen._primary
        Row {
            id: shareRow
            anchors.centerIn: parent
            spacing: 6
            Icon { name: "screen_share"; size: 18; color: screen._onPrimary; anchors.verticalCenter: parent.verticalCenter }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Демонстрация экрана"
                textFormat: Text.PlainText
                color: screen._onPrimary
            }
        }
    }

    // A picture of the call's video, made only while shown. The view's file brings the multimedia
    // types with it, which a ring or a voice call does not need; the loader thread reads them
    // while the page goes on drawing (a call's frames come later than its body anyway).
    component VideoView: Loader {
        id: videoView
        property QtObject sink: null
        property bool mirrored: false
        active: visible
        asynchronous: true
        source: "CallVideoView.qml"
        onLoaded: {
            item.objectName = videoView.objectName
            item.source = Qt.binding(function() { return videoView.sink })
            item.mirrored = Qt.binding(function() { return videoView.mirrored })
        }
    }

    component FrozenVideo: Rectangle {
        objectName: "callFrozenVideo"
        color: Qt.rgba(0, 0, 0, 0.6)
        Column {
            anchors.centerIn: parent
            spacing: 6
            Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "sync"; size: 32; color: "white" }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Видео временно недоступно"
                textFormat: Text.PlainText
                color: "white"
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "восстанавливаем соединение…"
                textFormat: Text.PlainText
                color: "white"
                opacity: 0.8
            }
        }
    }

    // A plain round icon button with a tooltip (the top bar's).
    component RoundIconButton: Rectangle {
        id: iconButton
        property string tip
        property string icon
        property color tint: screen._onSurface
        signal activated()
        width: 44
        height: 44
        radius: 22
        color: iconArea.containsMouse || activeFocus ? Qt.rgba(0.5, 0.5, 0.5, 0.18) : "transparent"
        border.width: activeFocus ? 2 : 0
        border.color: screen._primary
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: tip
        Keys.onSpacePressed: activated()
        Keys.onReturnPressed: activated()
        Icon { anchors.centerIn: parent; name: iconButton.icon; size: 26; color: iconButton.tint }
        MouseArea {
            id: iconArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: iconButton.activated()
        }
        ToolTip.visible: iconArea.containsMouse && iconArea.Window.window !== null
        ToolTip.delay: 500
        ToolTip.text: tip
    }

    // One control: a circle with its icon (a small spinner while a media operation runs, for the
    // controls that wait for it) and its label under it.
    component CallControl: Item {
        id: control
        property string key
        property string icon
        property string label
        property bool highlighted
        property bool busy
        readonly property color tint: highlighted ? screen._primary : screen._onSurfaceVariant
        width: 76
        height: 84
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: label
        Keys.onSpacePressed: if (!busy) ctl.trigger(key)
        Keys.onReturnPressed: if (!busy) ctl.trigger(key)
        Rectangle {
            id: disc
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            radius: 28
            color: control.highlighted ? Qt.rgba(screen._primary.r, screen._primary.g, screen._primary.b, 0.14)
                                       : screen._neutral
            border.width: control.activeFocus ? 2 : 0
            border.color: screen._primary
            opacity: control.busy ? 0.6 : 1
            Icon {
                anchors.centerIn: parent
                visible: !control.busy
                name: control.icon
                size: 26
                color: control.tint
            }
            BusyIndicator {
                objectName: "callControlBusy"
                anchors.centerIn: parent
                width: 28
                height: 28
                visible: control.busy
                running: visible
            }
        }
        Label {
            anchors.top: disc.bottom
            anchors.topMargin: 6
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: control.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: control.tint
        }
        MouseArea {
            id: controlArea
            anchors.fill: parent
            enabled: !control.busy
            hoverEnabled: true
            onClicked: ctl.trigger(control.key)
        }
        ToolTip.visible: controlArea.containsMouse && controlArea.Window.window !== null
        ToolTip.delay: 500
        ToolTip.text: label
    }

    // A filled round button with the handset in `content`, the fill's content colour; its label
    // is the tooltip.
    component RoundCallButton: Rectangle {
        id: roundButton
        property color fill
        property color content: "white"
        property string glyph
        property string label
        signal activated()
        width: 68
        height: 68
        radius: 34
        color: roundArea.pressed ? Qt.darker(fill, 1.15) : fill
        border.width: activeFocus ? 3 : 0
        border.color: screen._onSurface
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: label
        Keys.onSpacePressed: activated()
        Keys.onReturnPressed: activated()
        CallHandsetIcon { objectName: "handset"; anchors.centerIn: parent; name: roundButton.glyph; size: 32; color: roundButton.content }
        MouseArea {
            id: roundArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: roundButton.activated()
        }
        ToolTip.visible: roundArea.containsMouse && roundArea.Window.window !== null
        ToolTip.delay: 300
        ToolTip.text: label
    }

    // ---- Sheets, made on first use ----

    function openSecuritySheet() {
        if (!securityLoader.item)
            securityLoader.active = true
        securityLoader.item.connection = ctl.connectionLine
        securityLoader.item.open()
    }
    function openInviteSheet(rows) {
        if (!inviteLoader.item)
            inviteLoader.active = true
        inviteLoader.item.rows = rows
        inviteLoader.item.open()
    }

    Loader {
        id: securityLoader
        anchors.fill: parent
        active: false
        sourceComponent: BottomSheet {
            id: securitySheet
            objectName: "callSecuritySheet"
            property string connection
            theme: screen._t
            title: "О защите звонка"
            Repeater {
                model: [
                    { icon: "swap_horiz", text: "" }, // how the media travels: from the controller
                    { icon: "enhanced_encryption", text: "Медиа шифруется транспортно — DTLS-SRTP, стандарт WebRTC." },
                    { icon: "dns", text: "Серверу доступно только то, что нужно для соединения: кто, кому, когда и как долго. Содержимое разговора серверу не видно." },
                    { icon: "gpp_maybe", text: "Сквозное шифрование с проверкой личности (код безопасности) не заявляется: сравнивать нечего." }
                ]
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    width: parent ? parent.width : 0
                    spacing: 16
                    Icon {
                        Layout.leftMargin: 24
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 8
                        name: modelData.icon
                        size: 22
                        color: screen._primary
                    }
                    Label {
                        objectName: "callSecurityRow" + index
                        Layout.fillWidth: true
                        Layout.rightMargin: 24
                        topPadding: 8
                        bottomPadding: 8
                        text: index === 0 ? ctl.pathRow : modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: screen._onSurface
                    }
                }
            }
            RowLayout {
                width: parent ? parent.width : 0
                Label {
                    objectName: "callSecurityConnection"
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    text: securitySheet.connection
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: screen._onSurfaceVariant
                }
                Button {
                    objectName: "callSecurityOk"
                    Layout.rightMargin: 16
                    flat: true
                    font.capitalization: Font.MixedCase
                    Material.foreground: screen._primary
                    text: "Понятно"
                    onClicked: securitySheet.close()
                }
            }
        }
    }

    Loader {
        id: inviteLoader
        anchors.fill: parent
        active: false
        sourceComponent: BottomSheet {
            id: inviteSheet
            objectName: "callInviteSheet"
            property var rows: []
            theme: screen._t
            title: "Добавить участника"
            Repeater {
                model: inviteSheet.rows
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "callInviteRow_" + modelData.username
                    width: parent ? parent.width : 0
                    height: 60
                    leftPadding: 24
                    onClicked: {
                        inviteSheet.close()
                        ctl.inviteAccount(modelData.accountId, modelData.name)
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        Rectangle {
                            width: 40
                            height: 40
                            radius: 20
                            color: AvatarStyle.gradientBottom(modelData.name)
                            Label {
                                anchors.centerIn: parent
                                text: AvatarStyle.graphemeInitial(modelData.name)
                                textFormat: Text.PlainText
                                color: "white"
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: screen._onSurface
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "@" + modelData.username
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: screen._onSurfaceVariant
                            }
                        }
                    }
                }
            }
        }
    }

    Loader {
        id: shareConfirmLoader
        active: false
        sourceComponent: ConfirmDialog { objectName: "callShareConfirm"; theme: screen._t }
    }

    // The page's snack bar, made with its first message. It sizes and places itself: its loader
    // has no size (a sized one would stretch the bar over the whole page). It stands above the
    // control bar, so the controls and the end button stay in reach while it shows.
    readonly property real _controlsHeight: {
        const front = _front === 0 ? layerA : layerB
        return front ? front.controlsHeight : 0
    }
    Loader {
        id: snackLoader
        active: false
        sourceComponent: SnackBar {
            parent: screen
            theme: screen._t
            anchors.bottomMargin: 16 + screen._controlsHeight
        }
    }
}
