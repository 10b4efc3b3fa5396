import QtQuick
import QtQuick.Controls.impl
import Tavo

// The round avatar: the name's initial (or a sign) in white on the name's gradient; with a
// session and a picture's file id it is the picture avatar instead.
Item {
    id: avatar
    property string name
    property real radius: 20
    property var session: null
    property string avatarFileId
    // A picture to show in place of the initial.
    property url icon
    // A chat kind's sign by the name the models give it ("bookmark", "megaphone", "group"): a
    // glyph of the icon font, so no picture is decoded and no texture made for it.
    property string iconName
    property var theme: ({})
    readonly property bool showsPicture: !!avatar.session && avatar.avatarFileId !== ""
    readonly property string _glyph: AvatarStyle.signGlyph(avatar.iconName)

    implicitWidth: radius * 2
    implicitHeight: radius * 2
    width: implicitWidth
    height: implicitHeight

    Loader {
        objectName: "pictureLoader"
        anchors.fill: parent
        active: avatar.showsPicture
        sourceComponent: GroupAvatar {
            session: avatar.session
            fileId: avatar.avatarFileId
            name: avatar.name
            radius: avatar.radius
            icon: avatar.icon
            iconName: avatar.iconName
            theme: avatar.theme
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: !avatar.showsPicture
        radius: avatar.radius
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: AvatarStyle.gradientTop(avatar.name) }
            GradientStop { position: 1; color: AvatarStyle.gradientBottom(avatar.name) }
        }
    }
    Text {
        objectName: "initial"
        anchors.centerIn: parent
        visible: !avatar.showsPicture && avatar.icon.toString() === "" && avatar._glyph === ""
        text: AvatarStyle.initial(avatar.name)
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: Math.max(1, avatar.radius * 0.8)
        font.weight: 600
    }
    Text {
        objectName: "sign"
        anchors.centerIn: parent
        visible: !avatar.showsPicture && avatar._glyph !== ""
        text: avatar._glyph
        textFormat: Text.PlainText
        font.family: IconFont.family
        font.pixelSize: Math.max(1, avatar.radius * 0.9)
        color: "white"
        renderType: Text.QtRendering
    }
    // Made only for a picture icon: most avatars show an initial or a sign.
    Loader {
        anchors.centerIn: parent
        active: !avatar.showsPicture && avatar.icon.toString() !== ""
        sourceComponent: IconImage {
            objectName: "icon"
            source: avatar.icon
            color: "white"
            sourceSize.width: avatar.radius * 0.9
            sourceSize.height: avatar.radius * 0.9
        }
    }
}
