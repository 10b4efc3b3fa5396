import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Appearance: theme and dark schedule, accent, the default chat background, own bubbles, chat
// text size, animations and the reset. Every change takes effect in the whole program at once.
SettingsPage {
    id: page
    objectName: "settingsAppearanceScreen"
    title: L.appearance
    property alias controller: ctl

    SettingsAppearanceScreenController { id: ctl }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"

    // A round colour swatch, 44 px (or `size`), with a check when selected.
    component Swatch: AbstractButton {
        id: swatch
        property color fill
        property bool selected: false
        property string tip
        property int size: 44
        implicitWidth: size
        implicitHeight: size
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.name: tip
        ToolTip.visible: hovered && tip !== ""
        ToolTip.delay: 500
        ToolTip.text: tip
        background: Rectangle {
            radius: width / 2
            color: swatch.fill
            border.width: swatch.selected ? 3 : 1
            border.color: swatch.selected ? page._text : (page.theme.divider || "#C3C7CF")
            opacity: swatch.down ? 0.75 : 1
        }
        contentItem: Item {
            Icon { anchors.centerIn: parent; visible: swatch.selected; name: "check"; size: 20; color: ctl.checkColour(swatch.fill) }
        }
    }
    component ValueTile: SettingsTile {
        property string value
        theme: page.theme
        trailing: Component {
            Label { text: value; color: page._muted }
        }
    }

    // 1. Theme and schedule.
    SettingsSectionHeader { theme: page.theme; text: L.themeSection }
    Repeater {
        model: [L.themeSystem, L.themeLight, L.themeDark]
        delegate: RadioDelegate {
            required property int index
            required property string modelData
            objectName: "themeMode" + index
            Layout.fillWidth: true
            text: modelData
            checked: ctl.mode === index
            onClicked: ctl.mode = index
        }
    }
    SettingsSwitch {
        objectName: "darkSchedule"
        theme: page.theme
        text: L.darkSchedule
        subtitle: ctl.scheduleSubtitle
        checked: ctl.scheduleEnabled
        onRequested: function(value) { ctl.scheduleEnabled = value }
    }
    ValueTile {
        objectName: "darkFrom"
        visible: ctl.scheduleEnabled
        iconName: "bedtime"
        text: L.darkFrom
        value: ctl.hm(ctl.fromMinutes)
        onClicked: timePicker.pick(ctl.fromMinutes, function(minutes) { ctl.fromMinutes = minutes })
    }
    ValueTile {
        objectName: "darkTo"
        visible: ctl.scheduleEnabled
        iconName: "wb_sunny"
        text: L.darkTo
        value: ctl.hm(ctl.toMinutes)
        onClicked: timePicker.pick(ctl.toMinutes, function(minutes) { ctl.toMinutes = minutes })
    }

    // 2–3. Accent.
    SettingsSectionHeader { theme: page.theme; text: L.accentSection }
    Flow {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 12
        Repeater {
            model: ctl.presets
            delegate: Swatch {
                required property int index
                required property var modelData
                objectName: "accentPreset" + index
                fill: modelData.color
                selected: modelData.selected
                tip: modelData.name
                onClicked: ctl.accent = modelData.color
            }
        }
    }
    SettingsTile {
        theme: page.theme
        iconName: "colorize"
        text: L.customColor
        trailing: Component {
            Swatch {
                objectName: "customAccent"
                fill: ctl.accent
                selected: ctl.customAccent
                tip: L.customColor
                onClicked: colorPicker.pick(ctl.accent, "Цвет интерфейса применяется к кнопкам, ссылкам и акцентам.",
                                            function(colour) { ctl.accent = colour })
            }
        }
    }

    // 4. The default chat background.
    SettingsSectionHeader { theme: page.theme; text: L.chatsSection }
    SettingsNote { theme: page.theme; text: L.previewNote }
    ChatBackgroundEditor {
        objectName: "defaultBackgroundEditor"
        theme: page.theme
        chatId: 0
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
    }

    // 5. Own bubbles.
    SettingsSectionHeader { theme: page.theme; text: L.bubblesSection }
    SettingsTile {
        objectName: "ownBubbleTile"
        theme: page.theme
        text: L.ownBubbleColor
        subtitle: ctl.ownBubbleSet ? L.customColor : L.ownBubbleBrand
        trailing: Component {
            RowLayout {
                spacing: 8
                Swatch {
                    objectName: "ownBubbleSwatch"
                    visible: ctl.ownBubbleSet
                    size: 32
                    fill: ctl.ownBubble
                    selected: true
                    tip: L.customColor
                    onClicked: ctl.clearOwnBubble()
                }
                Button {
                    objectName: "ownBubblePick"
                    flat: true
                    text: L.pickBtn
                    onClicked: colorPicker.pick(ctl.ownBubbleStart(), "Цвет пузырей ваших сообщений; «Фирменный» — прежний.",
                                                function(colour) { ctl.setOwnBubble(colour) })
                }
            }
        }
    }
    ValueTile {
        text: L.bubbleRadius
        value: ctl.radiusText
    }
    Slider {
        objectName: "radiusSlider"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        from: 6; to: 26; stepSize: 2
        snapMode: Slider.SnapAlways
        value: ctl.bubbleRadius
        onMoved: ctl.bubbleRadius = value
        ToolTip.visible: pressed
        ToolTip.text: ctl.radiusText
    }

    // 6. Chat text size.
    SettingsSectionHeader { theme: page.theme; text: L.textScaleSection }
    ValueTile {
        text: L.textScale
        value: ctl.textScaleText
    }
    Slider {
        objectName: "textScaleSlider"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        from: 0.85; to: 1.3; stepSize: 0.05
        snapMode: Slider.SnapAlways
        value: ctl.textScale
        onMoved: ctl.textScale = value
        ToolTip.visible: pressed
        ToolTip.text: ctl.textScaleText
    }
    SettingsNote { theme: page.theme; text: L.systemFontNote }

    // 7. Extra.
    SettingsSectionHeader { theme: page.theme; text: L.extraSection }
    SettingsSwitch {
        objectName: "uiAnimations"
        theme: page.theme
        text: L.uiAnimations
        subtitle: L.uiAnimationsSub
        checked: ctl.uiAnimations
        onRequested: function(value) { ctl.uiAnimations = value }
    }

    // 8. Reset.
    SettingsTile {
        objectName: "resetAppearance"
        theme: page.theme
        Layout.bottomMargin: 24
        iconName: "restore"
        text: L.resetAppearance
        onClicked: {
            confirm.cancelText = L.cancel
            confirm.ask(L.resetAppearanceConfirm, L.resetAppearanceBody, L.reset, function(yes) {
                if (yes)
                    ctl.resetAll()
            })
        }
    }

    TimePickerDialog { id: timePicker; theme: page.theme }
    ColorPickerDialog { id: colorPicker; theme: page.theme }
    ConfirmDialog { id: confirm; theme: page.theme }
}
