import QtQuick
import QtQuick.Controls
import Tavo

// The channel post above its comments: at most 90 % of the width, on the left, with its media,
// the channel's avatar and title, its text (custom emoji drawn) and its reactions.
Item {
    id: card
    property QtObject session
    property var chatId: 0
    property var seq: 0
    property bool hasSeq: false
    property string title
    property string avatarFileId
    property string text
    property var entities: []
    property var attachment: ({})
    property int kind: 0
    property var theme: ({})
    objectName: "postCard"
    readonly property bool dark: !!theme.dark
    implicitHeight: shape.height + 8

    Rectangle {
        id: shape
        x: 8
        y: 8
        width: Math.min(card.width * 0.9, 560)
        height: column.implicitHeight + 16
        radius: 16
        color: card.dark ? "#182533" : "white"

        Column {
            id: column
            x: 10
            y: 8
            width: parent.width - 20
            spacing: 6

            PostMedia {
                width: parent.width
                session: card.session
                attachment: card.attachment
                kind: card.kind
                theme: card.theme
            }
            Row {
                spacing: 8
                TavoAvatar {
                    name: card.title
                    radius: 15
                    session: card.session
                    avatarFileId: card.avatarFileId
                    icon: "data:image/svg+xml;utf8," + encodeURIComponent(
                        '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="white" d="'
                        + "M18 11v2h4v-2h-4zm-2 6.61c.96.71 2.21 1.65 3.2 2.39.4-.53.8-1.07 1.2-1.6-.99-.74-2.24-1.68-3.2-2.4-.4.54-.8 1.08-1.2 1.61zM20.4 5.6c-.4-.53-.8-1.07-1.2-1.6-.99.74-2.24 1.68-3.2 2.4.4.53.8 1.07 1.2 1.6.96-.72 2.21-1.65 3.2-2.4zM4 9c-1.1 0-2 .9-2 2v2c0 1.1.9 2 2 2h1v4h2v-4h1l5 3V6L8 9H4zm11.5 3c0-1.33-.58-2.53-1.5-3.35v6.69c.92-.81 1.5-2.01 1.5-3.34z"
                        + '"/></svg>')
                    theme: card.theme
                }
                Text {
                    objectName: "postCardTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, column.width - 40)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: card.theme.primary || "#3390EC"
                }
            }
            CustomEmojiText {
                objectName: "postCardText"
                visible: card.text !== ""
                width: parent.width
                session: card.session
                text: card.text
                entities: card.entities
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: card.theme.onSurface || "black"
                theme: card.theme
            }
            ReactionStrip {
                visible: card.hasSeq
                width: parent.width
                session: card.session
                chatId: card.chatId
                seq: Number(card.seq) || 0
                theme: card.theme
            }
        }
    }
}
