import QtQuick
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Tavo

// The picture avatar: the downloaded picture in a circle; until then a circle in the theme's
// primary container colour with the initial (or the icon); after a failed download a circle in
// the error container colour with a broken-picture sign.
Item {
    id: avatar
    required property var session
    property string fileId
    property string name
    property real radius: 20
    property url icon
    // A chat kind's sign, as TavoAvatar takes it.
    property string iconName
    property var theme: ({})
    readonly property string _glyph: AvatarStyle.signGlyph(avatar.iconName)

    readonly property bool loaded: avatarState.hasBytes
    readonly property bool failed: avatarState.failed
    readonly property color _fill: failed
        ? (theme.errorContainer || theme.error || Material.color(Material.Red))
        : (theme.primaryContainer || theme.primary || Material.primary)
    readonly property color _content: failed
        ? (theme.onErrorContainer || theme.onError || "white")
        : (theme.onPrimaryContainer || theme.onPrimary || "white")

    implicitWidth: radius * 2
    implicitHeight: radius * 2
    width: implicitWidth
    height: implicitHeight

    GroupAvatarState {
        id: avatarState
        session: avatar.session
        fileId: avatar.fileId
    }

    AvatarPicture {
        objectName: "picture"
        anchors.fill: parent
        visible: avatarState.hasBytes
        bytes: avatarState.bytes
    }

    Rectangle {
        objectName: "placeholder"
        anchors.fill: parent
        visible: !avatarState.hasBytes
        radius: avatar.radius
        color: avatar._fill

        Text {
            objectName: "initial"
            anchors.centerIn: parent
            visible: !avatarState.failed && avatar.icon.toString() === "" && avatar._glyph === ""
            text: AvatarStyle.graphemeInitial(avatar.name)
            textFormat: Text.PlainText
            color: avatar._content
            font.weight: 600
        }
        Text {
            objectName: "sign"
            anchors.centerIn: parent
            visible: !avatarState.failed && avatar._glyph !== ""
            text: avatar._glyph
            textFormat: Text.PlainText
            font.family: IconFont.family
            font.pixelSize: Math.max(1, avatar.radius * 0.9)
            color: avatar._content
            renderType: Text.QtRendering
        }
        // Made only for a picture icon.
        Loader {
            anchors.centerIn: parent
            active: !avatarState.failed && avatar.icon.toString() !== ""
            sourceComponent: IconImage {
                objectName: "icon"
                source: avatar.icon
                color: avatar._content
                sourceSize.width: avatar.radius * 0.9
                sourceSize.height: avatar.radius * 0.9
            }
        }
        // Broken picture: an outlined frame with a crack, 18 wide.
        Item {
            objectName: "broken"
            anchors.centerIn: parent
            visible: avatarState.failed
            width: 18
            height: 18
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 2
                color: "transparent"
                border.width: 1.5
                border.color: avatar._content
            }
            Rectangle {
                anchors.centerIn: parent
                width: 1.5
                height: 18
                rotation: 35
                color: avatar._content
            }
        }
    }
}
