import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Power saving: the mode, the automatic mode's battery threshold, the effects it switches off,
// and the background-work state. SettingsPowerScreenController edits the power saver.
SettingsPage {
    id: page
    objectName: "settingsPowerScreen"
    title: L.power
    property alias controller: ctl

    SettingsPowerScreenController { id: ctl }

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"

    component ModeRow: RadioDelegate {
        id: modeRow
        property int mode
        property string subtitle
        Layout.fillWidth: true
        checked: ctl.mode === mode
        onClicked: ctl.mode = mode
        contentItem: ColumnLayout {
            spacing: 0
            Label { Layout.fillWidth: true; text: modeRow.text; wrapMode: Text.Wrap; color: page._text; rightPadding: 48 }
            Label {
                Layout.fillWidth: true
                visible: modeRow.subtitle !== ""
                text: modeRow.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: page._muted
                rightPadding: 48
            }
        }
    }
    component EffectRow: SwitchDelegate {
        property string effect
        Layout.fillWidth: true
        onToggled: ctl.setEffect(effect, checked)
    }

    SettingsSectionHeader { theme: page.theme; text: L.modeSection }
    ModeRow { objectName: "powerModeOff"; mode: 0; text: L.modeOff }
    ModeRow { objectName: "powerModeAlways"; mode: 1; text: L.modeAlways; subtitle: L.modeAlwaysSub }
    ModeRow { objectName: "powerModeAuto"; mode: 2; text: L.modeAuto; subtitle: ctl.autoSubtitle }

    Label {
        objectName: "powerThreshold"
        visible: ctl.mode === 2
        Layout.leftMargin: 16
        Layout.topMargin: 8
        text: ctl.thresholdText
        color: page._text
    }
    Flow {
        visible: ctl.mode === 2
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 8
        Repeater {
            model: [10, 15, 20, 30, 50]
            delegate: ChoiceChip {
                required property int modelData
                objectName: "thresholdChip" + modelData
                theme: page.theme
                text: modelData + " %"
                selected: ctl.threshold === modelData
                onClicked: ctl.threshold = modelData
            }
        }
    }

    SettingsSectionHeader { theme: page.theme; text: L.effectsSection }
    EffectRow { objectName: "fxTransitions"; effect: "transitions"; text: L.fxTransitions; checked: ctl.transitions }
    EffectRow { objectName: "fxBlur"; effect: "blur"; text: L.fxBlur; checked: ctl.blur }
    EffectRow { objectName: "fxMotion"; effect: "motion"; text: L.fxAnimatedBg; checked: ctl.motion }
    EffectRow { objectName: "fxReactions"; effect: "reactions"; text: L.fxReactions; checked: ctl.reactions }
    SettingsNote { theme: page.theme; text: L.fxNote }

    SettingsSectionHeader { theme: page.theme; text: L.criticalSection }
    SettingsNote { theme: page.theme; text: L.criticalNote }

    // Background work: an answer of no looks the same as a yes (the state is allowed or unknown).
    RowLayout {
        objectName: "backgroundWorkRow"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 24
        spacing: 16
        Icon { name: "check_circle"; size: 24; color: "#43A047" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label { Layout.fillWidth: true; text: L.batteryOk; wrapMode: Text.Wrap; color: page._text }
            Label { Layout.fillWidth: true; text: L.batteryOkBody; wrapMode: Text.Wrap; font.pixelSize: 12; color: page._muted }
        }
    }
}
