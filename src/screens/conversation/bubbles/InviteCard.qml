import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The card under a message that carries an invite link: the groups sign, the title and the link,
// and the "Открыть" button. A tap anywhere on the card and the button both ask to join.
Rectangle {
    id: card
    objectName: "inviteCard"
    property var theme: ({})
    property string link
    signal joinRequested()

    radius: 12
    color: theme.surfaceContainerHighest || theme.fieldFill || theme.surface || "#F1F3F5"
    implicitWidth: 300
    implicitHeight: row.implicitHeight + 16

    MouseArea {
        objectName: "inviteCardTap"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.joinRequested()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        anchors.leftMargin: 12
        spacing: 10
        Icon {
            name: "groups"
            size: 28
            color: card.theme.primary || "#3390EC"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: "Приглашение в сообщество"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: card.theme.onSurface || "black"
            }
            Text {
                objectName: "inviteCardLink"
                Layout.fillWidth: true
                text: card.link
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: card.theme.primary || "#3390EC"
            }
        }
        FilledButton {
            objectName: "inviteJoinButton"
            theme: card.theme
            text: "Открыть"
            focusPolicy: Qt.NoFocus
            topInset: 0
            bottomInset: 0
            Layout.minimumWidth: 96
            Layout.minimumHeight: 44
            Layout.preferredHeight: 44
            onClicked: card.joinRequested()
        }
    }
}
