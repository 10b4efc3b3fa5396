import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The card of a channel message, on the left, at most 86 % of the width: the channel's avatar
// and title, the post's media, its text (custom emoji drawn, other formatting not) or "публикация
// удалена", its reactions, and a footer with the comments chip and the time. A long press or a
// right click asks for the post menu.
Item {
    id: card
    property ChatScreenController screen
    property var theme: ({})
    property StackView nav
    property int row: -1
    property var seq: 0
    property int kind: 0
    property string text
    property var entities: []
    property bool deleted: false
    property string time
    property var attachment: ({})
    signal menuRequested(int row)

    objectName: "channelPost"
    readonly property bool dark: !!theme.dark

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _variant: theme.onSurfaceVariant || "#5F6B76"
    readonly property color _surfaceHigh: theme.surfaceContainerHighest || theme.surface || "#E3E5EA"
    readonly property bool _hasMedia: !deleted && !!attachment.fileId
    implicitHeight: shape.height

    ChannelPostController {
        id: post
        screen: card.screen
        seq: Number(card.seq)
    }

    Rectangle {
        id: shape
        objectName: "bubbleShape"
        x: 8
        width: card.width * 0.86
        height: column.implicitHeight + 16
        radius: 16
        color: card.dark ? "#182533" : "white"

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressAndHold: card.menuRequested(card.row)
            onClicked: function(mouse) {
                if (mouse.button === Qt.RightButton)
                    card.menuRequested(card.row)
            }
        }

        Column {
            id: column
            x: 10
            y: 8
            width: parent.width - 20
            spacing: 6

            Row {
                spacing: 8
                TavoAvatar {
                    objectName: "postAvatar"
                    name: post.title
                    radius: 15
                    session: card.screen ? card.screen.session : null
                    avatarFileId: post.avatarFileId
                    // The megaphone outline.
                    icon: "data:image/svg+xml;utf8," + encodeURIComponent(
                        '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="white" d="'
                        + "M18 11v2h4v-2h-4zm-2 6.61c.96.71 2.21 1.65 3.2 2.39.4-.53.8-1.07 1.2-1.6-.99-.74-2.24-1.68-3.2-2.4-.4.54-.8 1.08-1.2 1.61zM20.4 5.6c-.4-.53-.8-1.07-1.2-1.6-.99.74-2.24 1.68-3.2 2.4.4.53.8 1.07 1.2 1.6.96-.72 2.21-1.65 3.2-2.4zM4 9c-1.1 0-2 .9-2 2v2c0 1.1.9 2 2 2h1v4h2v-4h1l5 3V6L8 9H4zm11.5 3c0-1.33-.58-2.53-1.5-3.35v6.69c.92-.81 1.5-2.01 1.5-3.34z"
                        + '"/></svg>')
                    theme: card.theme
                }
                Text {
                    objectName: "postTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: post.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, column.width - 40)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: card._primary
                }
            }

            Loader {
                objectName: "postMedia"
                active: card._hasMedia
                visible: active
                width: parent.width
                sourceComponent: card.kind === 5 || card.kind === 4 ? postDocument
                               : card.kind === 3 || card.kind === 7 ? postVideo : postPicture
            }

            CustomEmojiText {
                objectName: "postText"
                visible: !card.deleted && card.text !== ""
                width: parent.width
                session: card.screen ? card.screen.session : null
                text: visible ? card.text : ""
                // Custom emoji only: other formatting is not drawn on cards.
                entities: visible ? card.entities.filter(function(e) { return e.type === "custom_emoji" }) : []
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: card.theme.onSurface || "black"
                theme: card.theme
            }
            Text {
                objectName: "postDeleted"
                visible: card.deleted && card.text !== ""
                text: "публикация удалена"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.italic: true
                color: card._variant
            }

            ReactionStrip {
                objectName: "postReactions"
                visible: !card.deleted
                session: card.screen ? card.screen.session : null
                chatId: card.screen ? card.screen.chatId : 0
                seq: Number(card.seq) || 0
                theme: card.theme
            }

            Item {
                width: parent.width
                height: Math.max(chip.visible ? chip.height : 0, timeText.implicitHeight)
                Rectangle {
                    id: chip
                    objectName: "commentsChip"
                    visible: post.threadChatId >= 1 && !card.deleted
                    height: 28
                    width: chipRow.implicitWidth + 20
                    radius: 14
                    color: card.theme.secondaryContainer || "#D6E3F7"
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chat_bubble_outline"
                            size: 15
                            color: card.theme.onSecondaryContainer || "#0F1D2E"
                        }
                        Text {
                            objectName: "commentsText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: post.commentsText
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: card.theme.onSecondaryContainer || "#0F1D2E"
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: if (card.nav) card.nav.pushPage(Qt.resolvedUrl("ChannelCommentsScreen.qml"), {
                            nav: card.nav,
                            session: card.screen ? card.screen.session : null,
                            chatId: card.screen ? card.screen.chatId : 0, postSeq: Number(card.seq),
                            threadChatId: post.threadChatId, threadSeq: post.threadSeq })
                    }
                }
                Text {
                    id: timeText
                    objectName: "postTime"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    text: card.time
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: card._variant
                }
            }
        }
    }

    // A document or an audio file: its tile (audio keeps the tile until its own body comes).
    Component {
        id: postDocument
        DocumentTile {
            session: card.screen ? card.screen.session : null
            attachment: card.attachment
            theme: card.theme
            onViewRequested: function(source) {
                if (card.nav)
                    card.nav.pushPage(Qt.resolvedUrl("MediaViewerRoute.qml"), { source: source, nav: card.nav })
            }
        }
    }

    // A video: downloaded with the card; a play sign once it is here.
    Component {
        id: postVideo
        Rectangle {
            objectName: "postVideo"
            height: 180
            radius: 12
            color: card._surfaceHigh
            MediaBodyController {
                id: video
                screen: card.screen
                attachment: card.attachment
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: video.state === "running"
                visible: running
            }
            Icon {
                anchors.centerIn: parent
                name: video.state === "ready" ? "play_circle_filled" : "broken_image"
                visible: video.state === "ready" || video.state === "failed"
                size: 48
                color: video.state === "ready" ? card._primary : card._variant
            }
            Text {
                visible: video.state === "ready"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 8
                width: parent.width - 16
                text: video.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: card._variant
            }
            MouseArea {
                anchors.fill: parent
                enabled: video.state === "ready"
                onClicked: if (card.nav) card.nav.pushPage(Qt.resolvedUrl("VideoPlayerScreen.qml"),
                                                           { session: card.screen ? card.screen.session : null,
                                                             attachment: card.attachment, nav: card.nav })
            }
        }
    }

    // A picture, full width and 220 high, covering, its corners rounded in the card's colour.
    Component {
        id: postPicture
        Item {
            objectName: "postPicture"
            height: picture.state === "ready" && image.status === Image.Ready ? 220
                  : picture.state === "running" || picture.state === "ready" ? 160
                  : picture.state === "broken" ? 220 : 60
            MediaBodyController {
                id: picture
                screen: card.screen
                attachment: card.attachment
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: card._surfaceHigh
                visible: !(picture.state === "ready" && image.status === Image.Ready)
                BusyIndicator {
                    anchors.centerIn: parent
                    running: picture.state === "running" || (picture.state === "ready" && image.status === Image.Loading)
                    visible: running
                }
                Icon {
                    objectName: "postBroken"
                    anchors.centerIn: parent
                    visible: picture.state === "failed" || picture.state === "broken"
                    name: "broken_image"
                    size: 32
                    color: card._variant
                }
            }
            RefImage {
                id: image
                anchors.fill: parent
                visible: picture.state === "ready" && status === Image.Ready
                source: picture.state === "ready" ? picture.source : ""
                cacheWidth: 880
                fillMode: Image.PreserveAspectCrop
                theme: card.theme
                errorItem: Item {}
                onDecodeFailed: picture.decodeFailed()
            }
            PictureCorners {
                anchors.fill: image
                visible: image.visible
                cornerRadius: 12
                border.color: shape.color
            }
            MouseArea {
                anchors.fill: parent
                enabled: picture.state === "ready" || picture.state === "broken"
                onClicked: {
                    if (picture.state === "broken")
                        picture.retry()
                    else if (card.nav)
                        card.nav.pushPage(Qt.resolvedUrl("MediaViewerRoute.qml"),
                                          { source: picture.source, nav: card.nav })
                }
            }
        }
    }
}
