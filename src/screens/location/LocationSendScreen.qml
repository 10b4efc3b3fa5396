import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The page that sends a location into a chat: a static point, or a live share (`live`) of a
// chosen duration. LocationSendScreenController finds the position and sends; this view draws
// its `view` and closes when the controller reports that the server accepted.
LocationPage {
    id: page
    objectName: "locationSendScreen"
    property bool live: false
    readonly property alias controller: ctl
    readonly property var view: ctl.view
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"
    readonly property color _error: theme.error || "#BA1A1A"
    background: Rectangle { color: page.theme.surface || "white" }

    LocationSendScreenController {
        id: ctl
        session: page.session
        chatId: page.chatId
        live: page.live
        onSent: page.close()
    }
    Component.onCompleted: ctl.locate()

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "locationSendBack"
                onClicked: page.close()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
            }
            Label {
                objectName: "locationSendTitle"
                Layout.fillWidth: true
                text: page.view.title || ""
                font.pixelSize: page.theme.titleSize || 18
                font.weight: Font.DemiBold
                color: page._onSurface
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            BusyIndicator {
                objectName: "locationSendLocating"
                Layout.alignment: Qt.AlignHCenter
                visible: !!page.view.locating
                running: visible
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 260
                visible: !page.view.locating && !!page.view.hasPosition
                radius: 14
                clip: true
                color: "#E0E0E0"
                Loader {
                    anchors.fill: parent
                    active: parent.visible
                    sourceComponent: TavoMap {
                        objectName: "locationSendMap"
                        interactive: true
                        latitude: ctl.latitude
                        longitude: ctl.longitude
                        initialZoom: 15
                        markerColor: page._error
                        markers: [{ latitude: ctl.latitude, longitude: ctl.longitude }]
                    }
                }
            }
            Text {
                objectName: "locationSendCoordinates"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.view.coordinatesLine || ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: page._muted
            }

            // How long a live share runs.
            Label {
                visible: page.live
                text: "Сколько транслировать"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: page._onSurface
            }
            Flow {
                Layout.fillWidth: true
                visible: page.live
                spacing: 8
                Repeater {
                    model: page.view.presets || []
                    delegate: ChoiceChip {
                        required property var modelData
                        objectName: "locationPreset:" + modelData.seconds
                        theme: page.theme
                        text: modelData.label
                        selected: modelData.selected
                        onClicked: ctl.setDurationSeconds(modelData.seconds)
                    }
                }
                ChoiceChip {
                    objectName: "locationCustomDuration"
                    theme: page.theme
                    trailingIcon: "edit"
                    text: page.view.customLabel || ""
                    selected: !!page.view.customSelected
                    onClicked: page._pickCustom()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: info.implicitHeight + 24
                radius: 12
                color: page.theme.surfaceContainerHigh || "#EEF0F2"
                RowLayout {
                    id: info
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    Icon { name: "info"; size: 20; color: page._muted; Layout.alignment: Qt.AlignTop }
                    Text {
                        objectName: "locationSendInfo"
                        Layout.fillWidth: true
                        text: page.view.infoText || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: page._onSurface
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: (page.view.errorText || "") !== ""
                Text {
                    objectName: "locationSendError"
                    Layout.fillWidth: true
                    text: page.view.errorText || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page._error
                }
                Button {
                    objectName: "locationSendRetry"
                    flat: true
                    text: "Определить снова"
                    font.capitalization: Font.MixedCase
                    onClicked: ctl.locate()
                }
            }

            FilledButton {
                id: sendButton
                objectName: "locationSendButton"
                Layout.fillWidth: true
                theme: page.theme
                enabled: !!page.view.canSend
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    BusyIndicator {
                        visible: !!page.view.sending
                        running: visible
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        padding: 0
                        Material.accent: sendButton.contentColor
                    }
                    Icon {
                        visible: !page.view.sending
                        name: page.live ? "share_location" : "send"
                        size: 20
                        color: sendButton.contentColor
                    }
                    Label {
                        text: page.view.sendText || ""
                        color: sendButton.contentColor
                        font.weight: Font.DemiBold
                    }
                    Item { Layout.fillWidth: true }
                }
                onClicked: ctl.send()
            }
        }
    }

    function _pickCustom() {
        minutesDialog.createObject(page, { initial: ctl.customMinutes() }).open()
    }
    // The custom duration: made on first use.
    Component {
        id: minutesDialog
        Dialog {
            id: dialog
            objectName: "locationMinutesDialog"
            property int initial: 60
            property string error: ""
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: "Своя длительность"
            onClosed: destroy()
            function _submit() {
                const minutes = ctl.parseMinutes(field.text)
                if (minutes === 0) {
                    error = "Введите число минут от 1 до 1440 (24 часа)"
                    return
                }
                ctl.setCustomMinutes(minutes)
                close()
            }
            contentWidth: 280
            ColumnLayout {
                width: 280
                spacing: 4
                // The field's label, above it whether or not it holds a number.
                Label {
                    objectName: "locationMinutesLabel"
                    text: "Минуты"
                    font.pixelSize: 12
                    color: field.activeFocus ? (page.theme.primary || "#3390EC") : page._muted
                }
                TextField {
                    id: field
                    objectName: "locationMinutesField"
                    Layout.fillWidth: true
                    text: String(dialog.initial)
                    inputMethodHints: Qt.ImhDigitsOnly
                    focus: true
                    onAccepted: dialog._submit()
                    Component.onCompleted: forceActiveFocus()
                }
                Label {
                    text: "от 1 до 1440 (24 часа)"
                    font.pixelSize: 12
                    color: page._muted
                }
                Label {
                    objectName: "locationMinutesError"
                    Layout.fillWidth: true
                    visible: dialog.error !== ""
                    text: dialog.error
                    wrapMode: Text.Wrap
                    color: page._error
                }
            }
            // "Отмена", then "Готово", which closes only over a valid number.
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "locationMinutesCancel"
                    text: "Отмена"
                    flat: true
                    font.capitalization: Font.MixedCase
                    onClicked: dialog.close()
                }
                Button {
                    objectName: "locationMinutesDone"
                    text: "Готово"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Layout.rightMargin: 16
                    onClicked: dialog._submit()
                }
            }
        }
    }
}
