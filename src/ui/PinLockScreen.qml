import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavo

// The page in front of everything while the program is locked with its PIN: a plain cover until
// the lock has read its state, then the keypad with one dot per typed digit, the error line, the
// lock-out and the biometric button. Digit keys type, Backspace erases, Enter checks; Escape and
// back do nothing. Logic lives in PinLockScreenController.
FocusScope {
    id: lockScreen
    objectName: "pinLockScreen"
    property var theme: ({})
    // The PinLock it unlocks.
    property QtObject lock
    // A plain cover instead of the keypad.
    property bool cover: false
    readonly property var controller: keypad.item ? keypad.item.controller : null
    focus: true

    Rectangle {
        anchors.fill: parent
        color: lockScreen.theme.surface || "white"
    }

    // Everything beneath stays out of reach: clicks, the wheel, hovering.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: function(wheel) { wheel.accepted = true }
    }

    Loader {
        id: keypad
        anchors.fill: parent
        active: !lockScreen.cover
        focus: true
        sourceComponent: keypadComponent
    }

    Component {
        id: keypadComponent
        FocusScope {
            id: page
            objectName: "pinKeypadPage"
            property alias controller: ctl
            focus: true
            Component.onCompleted: {
                page.forceActiveFocus()
                ctl.refreshLockout()
            }

            PinLockScreenController {
                id: ctl
                lock: lockScreen.lock
                window: page.Window.window
            }

            Keys.onPressed: function(event) {
                event.accepted = true
                if (event.key >= Qt.Key_0 && event.key <= Qt.Key_9)
                    ctl.press(String(event.key - Qt.Key_0))
                else if (event.key === Qt.Key_Backspace)
                    ctl.press("⌫")
                else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                    ctl.press("✓")
                // Escape, back and every other key: nothing.
            }

            Flickable {
                anchors.fill: parent
                contentHeight: Math.max(height, column.implicitHeight + 64)
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Column {
                    id: column
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: Math.max(0, (parent.height - implicitHeight) / 2)
                    topPadding: 32
                    spacing: 0

                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "lock_outline"
                        size: 48
                        color: lockScreen.theme.primary || "#3390EC"
                    }
                    Item { width: 1; height: 12 }
                    Label {
                        objectName: "pinTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Tavo заблокирован"
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: lockScreen.theme.onSurface || "black"
                    }
                    Item { width: 1; height: 4 }
                    Label {
                        objectName: "pinMessage"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, lockScreen.width - 48)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: ctl.errorText !== "" ? ctl.errorText : "Введите код-пароль"
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: ctl.errorText !== "" ? (lockScreen.theme.error || "#BA1A1A")
                                                    : (lockScreen.theme.onSurfaceVariant || "gray")
                    }
                    Item { width: 1; height: 24 }
                    Row {
                        objectName: "pinDots"
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: 12
                        Repeater {
                            model: ctl.typedCount
                            Item {
                                width: 24
                                height: 12
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 12
                                    height: 12
                                    radius: 6
                                    color: lockScreen.theme.primary || "#3390EC"
                                }
                            }
                        }
                    }
                    Item { width: 1; height: 24 }
                    Grid {
                        objectName: "pinKeypad"
                        anchors.horizontalCenter: parent.horizontalCenter
                        columns: 3
                        Repeater {
                            model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "⌫", "0", "✓"]
                            Item {
                                width: 72 + 16
                                height: 56 + 16
                                Button {
                                    id: key
                                    objectName: "pinKey_" + (modelData === "⌫" ? "erase" : modelData === "✓" ? "enter" : modelData)
                                    anchors.centerIn: parent
                                    width: 72
                                    height: 56
                                    topInset: 0
                                    bottomInset: 0
                                    leftInset: 0
                                    rightInset: 0
                                    focusPolicy: Qt.NoFocus
                                    enabled: ctl.lockoutSeconds === 0
                                    text: modelData
                                    font.pixelSize: 20
                                    Material.elevation: 0
                                    contentItem: Label {
                                        text: key.text
                                        textFormat: Text.PlainText
                                        font: key.font
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        color: lockScreen.theme.onSurface || "black"
                                        opacity: key.enabled ? 1 : 0.38
                                    }
                                    background: Rectangle {
                                        radius: 14
                                        color: lockScreen.theme.fieldFill || "#F1F3F5"
                                        opacity: key.enabled ? 1 : 0.5
                                        Rectangle {
                                            anchors.fill: parent
                                            radius: parent.radius
                                            color: lockScreen.theme.primary || "#3390EC"
                                            opacity: !key.enabled ? 0 : key.down ? 0.16 : key.hovered ? 0.08 : 0
                                        }
                                    }
                                    onClicked: ctl.press(modelData)
                                }
                            }
                        }
                    }
                    Item { width: 1; height: 12; visible: bioButton.visible }
                    Button {
                        id: bioButton
                        objectName: "pinBiometryButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: ctl.biometryOffered
                        flat: true
                        focusPolicy: Qt.NoFocus
                        font.capitalization: Font.MixedCase
                        contentItem: Row {
                            spacing: 8
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "fingerprint"
                                size: 22
                                color: lockScreen.theme.primary || "#3390EC"
                            }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Разблокировать биометрией"
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                                color: lockScreen.theme.primary || "#3390EC"
                            }
                        }
                        onClicked: ctl.biometricAttempt()
                    }
                }
            }

            // The biometric request's prompt, with a way out.
            Rectangle {
                objectName: "pinBiometryPrompt"
                anchors.fill: parent
                visible: ctl.biometryRunning
                color: Qt.rgba(0, 0, 0, 0.4)
                MouseArea { anchors.fill: parent }
                Rectangle {
                    anchors.centerIn: parent
                    width: 300
                    height: promptColumn.implicitHeight + 48
                    radius: 20
                    color: lockScreen.theme.surface || "white"
                    Column {
                        id: promptColumn
                        anchors.centerIn: parent
                        width: parent.width - 48
                        spacing: 16
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "fingerprint"
                            size: 48
                            color: lockScreen.theme.primary || "#3390EC"
                        }
                        Label {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "Разблокируйте Tavo"
                            textFormat: Text.PlainText
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: lockScreen.theme.onSurface || "black"
                        }
                        Button {
                            objectName: "pinBiometryCancel"
                            anchors.horizontalCenter: parent.horizontalCenter
                            flat: true
                            font.capitalization: Font.MixedCase
                            text: "Отмена"
                            Material.foreground: lockScreen.theme.primary || "#3390EC"
                            onClicked: ctl.cancelBiometry()
                        }
                    }
                }
            }
        }
    }
}
