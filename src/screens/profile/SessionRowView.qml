import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// One signed-in session in the devices list: its icon, title, the badge of this device, the
// subtitle, and "Завершить" for every session but the current one.
Control {
    id: row
    property var theme: ({})
    // The row's roles of the devices model.
    required property string sessionId
    required property bool current
    required property string title
    required property string subtitle
    signal revokeClicked()

    objectName: "sessionRow_" + sessionId
    leftPadding: 16
    rightPadding: 8
    topPadding: 10
    bottomPadding: 10

    readonly property color _primary: row.theme.primary || "#3390EC"
    readonly property color _muted: row.theme.onSurfaceVariant || "gray"

    contentItem: RowLayout {
        spacing: 16
        Icon {
            name: row.current ? "smartphone" : "devices"
            size: 24
            color: row._muted
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            // The title, cut when the row is short, and the badge right after it.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(titleLabel.implicitHeight, badge.visible ? badge.implicitHeight : 0)
                Label {
                    id: titleLabel
                    objectName: "sessionTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    color: row.theme.onSurface || "black"
                }
                Rectangle {
                    id: badge
                    objectName: "currentBadge"
                    visible: row.current
                    x: titleLabel.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: badgeText.implicitWidth + 16
                    height: badgeText.implicitHeight + 6
                    implicitHeight: height
                    radius: 12
                    color: row.theme.primaryContainer || Qt.rgba(row._primary.r, row._primary.g, row._primary.b, 0.16)
                    Label {
                        id: badgeText
                        anchors.centerIn: parent
                        text: "Это устройство"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: row.theme.onPrimaryContainer || row._primary
                    }
                }
            }
            Label {
                objectName: "sessionSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: row._muted
            }
        }
        Button {
            objectName: "revokeButton_" + row.sessionId
            visible: !row.current
            flat: true
            text: "Завершить"
            font.capitalization: Font.MixedCase
            Material.foreground: row._primary
            Layout.alignment: Qt.AlignVCenter
            onClicked: row.revokeClicked()
        }
    }
}
