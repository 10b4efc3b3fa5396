import QtQuick
import QtQuick.Controls
import Tavo

// Shows a running call wherever the user is, around its child page (the sign-in or the home
// place): while the call is not minimised its full-screen page is pushed on the root navigator
// (and pushed again when something else popped it while still wanted); while it is minimised a
// pill floats over everything at the bottom of the window, unless the call's chat is the one on
// screen (the conversation shows its own banner). A ringing call asks the window for attention.
// While the program is locked the call runs on beneath the lock page and the pill hides.
Item {
    id: host
    default property alias content: holder.data
    property QtObject session
    // The root navigator the call page goes on.
    property var nav
    property var theme: ({})
    property bool locked: false
    property alias controller: ctl
    // The pushed call page while it is up.
    property Item route: null
    property bool _screenShown: false
    property bool _mounted: false

    // The theme as given, or none while the host is set up or taken down.
    readonly property var _t: theme || ({})
    readonly property color _error: _t.error || "#BA1A1A"

    Item {
        id: holder
        anchors.fill: parent
    }

    CallOverlayController {
        id: ctl
        session: host.session
        onChanged: host.sync()
        onIncomingRing: {
            const window = host.Window.window
            if (window)
                window.alert(0)
        }
    }

    // After the first frame, and after every change of the engine or the session.
    Component.onCompleted: Qt.callLater(function() { host._mounted = true; host.sync() })

    function sync() {
        if (!_mounted || !nav)
            return
        if (ctl.pageWanted && !_screenShown) {
            _screenShown = true
            route = _pushCallPage()
        } else if (!ctl.pageWanted && _screenShown) {
            _screenShown = false
            if (route && nav.currentItem === route)
                nav.pop()
        }
    }

    // The page went, by whatever means: wanted still, it comes back.
    function _pagePopped(page) {
        if (page !== route)
            return
        route = null
        _screenShown = false
        Qt.callLater(sync)
    }

    // The call page loads from its file as the first call shows: a start (and every screen
    // without a call) reads neither it nor the multimedia views it holds.
    function _pushCallPage() {
        const page = nav.pushPage(Qt.resolvedUrl("CallScreen.qml"), { session: host.session })
        if (!page)
            return null
        page.StackView.removed.connect(function() {
            if (host)
                host._pagePopped(page)
        })
        return page
    }

    // The pill, in the window's overlay layer: the name (and the running time), the hang-up
    // button; a click elsewhere on it brings the page back.
    Loader {
        parent: host.Overlay.overlay
        active: ctl.pillWanted && !host.locked
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        anchors.bottomMargin: 12
        sourceComponent: Item {
            id: pill
            objectName: "callPill"
            implicitWidth: card.width
            implicitHeight: card.height
            // A soft shadow under the card.
            Rectangle {
                x: card.x
                y: card.y + 3
                width: card.width
                height: card.height
                radius: card.radius
                color: Qt.rgba(0, 0, 0, 0.18)
            }
            Rectangle {
                id: card
                width: pillRow.implicitWidth + 28
                height: 52
                radius: 28
                color: host._t.surfaceContainerHigh || host._t.surface || "white"
                border.width: 1
                border.color: host._t.outlineVariant || Qt.rgba(0, 0, 0, 0.08)
                MouseArea {
                    objectName: "callPillCard"
                    anchors.fill: parent
                    onClicked: ctl.restore()
                }
                Row {
                    id: pillRow
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: ctl.video ? "videocam" : "call"
                        size: 18
                        color: host._t.primary || "#3390EC"
                    }
                    Label {
                        objectName: "callPillLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: ctl.pillLabel
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, 320)
                        color: host._t.onSurface || "black"
                    }
                    CallHangUpButton {
                        objectName: "callPillHangUp"
                        anchors.verticalCenter: parent.verticalCenter
                        tint: host._error
                        glyphSize: 20
                        onActivated: ctl.hangUp()
                    }
                }
            }
        }
    }
}
