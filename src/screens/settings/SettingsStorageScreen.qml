import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// Data and storage: the space the program takes, traffic per category, and the media
// auto-download rules. SettingsStorageScreenController measures and keeps the figures.
SettingsPage {
    id: page
    objectName: "settingsStorageScreen"
    title: L.storage
    property alias controller: ctl

    SettingsStorageScreenController {
        id: ctl
        outlineColor: page.theme.outline || page.theme.onSurface || "#74777F"
        tertiaryColor: page.theme.tertiary || page.theme.secondary || "#6E5676"
        onCleaned: function(text) { page.snack.show(text) }
    }

    readonly property color _primary: page.theme.primary || "#3390EC"
    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _text: page.theme.onSurface || "black"

    // One dense row: a label on the left, a value on the right.
    component ValueRow: RowLayout {
        property alias label: left.text
        property alias value: right.text
        property color dot: "transparent"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.preferredHeight: 36
        spacing: 12
        Rectangle {
            visible: parent.dot.a > 0
            width: 12; height: 12; radius: 6
            color: parent.dot
        }
        Label {
            id: left
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: page._text
        }
        Label {
            id: right
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: page._muted
        }
    }

    // ---- Storage usage -----------------------------------------------------------------
    SettingsSectionHeader { theme: page.theme; text: L.memorySection }
    BusyIndicator {
        objectName: "storageLoading"
        visible: ctl.loading
        running: visible
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: 16
    }
    RowLayout {
        visible: !ctl.loading
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 20
        RingChart {
            objectName: "storageRing"
            Layout.preferredWidth: 132
            Layout.preferredHeight: 132
            entries: ctl.ringEntries
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: L.appUsage; font.pixelSize: 12; color: page._muted }
            Label {
                objectName: "storageUsed"
                text: ctl.usedText
                textFormat: Text.PlainText
                font.pixelSize: 26
                font.weight: Font.DemiBold
                color: page._text
            }
            Label {
                text: ctl.cachePartText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: page._muted
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
    }
    Repeater {
        model: ctl.loading ? [] : ctl.legendEntries
        delegate: ValueRow {
            required property var modelData
            objectName: "legendRow"
            dot: modelData.color
            label: modelData.label
            value: modelData.value
        }
    }
    AbstractButton {
        id: clearButton
        objectName: "clearCacheButton"
        visible: !ctl.loading
        enabled: !ctl.cleaning
        Layout.leftMargin: 16
        Layout.topMargin: 8
        implicitHeight: 40
        implicitWidth: clearRow.implicitWidth + 40
        Accessible.name: L.clearCache
        opacity: enabled ? 1 : 0.5
        background: Rectangle {
            radius: 20
            color: Qt.rgba(page._primary.r, page._primary.g, page._primary.b, page.theme.dark ? 0.24 : 0.14)
            opacity: clearButton.down ? 0.7 : 1
        }
        contentItem: Item {
            RowLayout {
                id: clearRow
                anchors.centerIn: parent
                spacing: 8
                Icon { name: "cleaning_services"; size: 18; color: page._primary }
                Label { text: L.clearCache; color: page._primary; font.weight: Font.Medium }
            }
        }
        onClicked: cleanup.openWith(ctl.cleanupKinds())
    }
    SettingsNote { theme: page.theme; Layout.topMargin: 8; visible: !ctl.loading; text: L.clearCacheNote }

    // ---- Network usage -----------------------------------------------------------------
    SettingsSectionHeader { theme: page.theme; text: L.trafficSection }
    SegmentedButton {
        objectName: "trafficSegments"
        theme: page.theme
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        model: [L.trafficTotal, "Wi-Fi", L.trafficMobile]
        currentIndex: ctl.trafficSlice
        onActivated: function(index) { ctl.trafficSlice = index }
    }
    Repeater {
        model: ctl.trafficRows
        delegate: ValueRow {
            required property var modelData
            objectName: "trafficRow"
            label: modelData.label
            value: modelData.value
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 8
        Label {
            objectName: "trafficSince"
            Layout.fillWidth: true
            text: ctl.trafficSinceText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: page._muted
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "trafficResetButton"
            flat: true
            enabled: ctl.trafficResetEnabled
            text: L.trafficReset
            onClicked: {
                confirm.cancelText = L.cancel
                confirm.ask(L.trafficResetConfirm, L.trafficResetBody, L.reset, function(yes) {
                    if (yes)
                        ctl.resetTraffic()
                })
            }
        }
    }

    // ---- Media auto-download -----------------------------------------------------------
    SettingsSectionHeader { theme: page.theme; text: L.autoDlSection }
    Repeater {
        model: [{ network: 0, title: "Wi-Fi" }, { network: 1, title: L.trafficMobile }]
        delegate: Pane {
            id: card
            required property var modelData
            readonly property var rules: { ctl.autoDownloadRevision; return ctl.rules(modelData.network) }
            objectName: "autoDlCard" + modelData.network
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            padding: 4
            Material.elevation: 0
            background: Rectangle {
                radius: 12
                color: page.theme.surfaceContainerHighest || Qt.rgba(0, 0, 0, 0.04)
            }
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                SwitchDelegate {
                    objectName: "autoDlEnabled"
                    Layout.fillWidth: true
                    // The text places the switch at the end; the column below draws it.
                    text: card.modelData.title
                    checked: card.rules.enabled
                    onToggled: ctl.setRule(card.modelData.network, "enabled", checked)
                    contentItem: ColumnLayout {
                        spacing: 0
                        Label {
                            text: card.modelData.title
                            font.weight: Font.DemiBold
                            color: page._text
                        }
                        Label {
                            text: card.rules.enabled ? L.autoDlOn : L.autoDlOff
                            font.pixelSize: 12
                            color: page._muted
                        }
                    }
                }
                Repeater {
                    model: card.rules.enabled
                           ? [{ field: "photos", label: L.catPhotos }, { field: "videos", label: L.catVideos },
                              { field: "documents", label: L.catDocuments }]
                           : []
                    delegate: SwitchDelegate {
                        required property var modelData
                        objectName: "autoDl_" + modelData.field
                        Layout.fillWidth: true
                        text: modelData.label
                        font.pixelSize: 14
                        topPadding: 4
                        bottomPadding: 4
                        checked: card.rules[modelData.field]
                        onToggled: ctl.setRule(card.modelData.network, modelData.field, checked)
                    }
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 12
        Icon { name: "inventory_2"; size: 22; color: page._muted }
        Label {
            Layout.fillWidth: true
            text: L.autoDlMaxSize
            wrapMode: Text.Wrap
            color: page._text
        }
        ComboBox {
            objectName: "autoDlMaxSize"
            model: ctl.maxBytesLabels
            currentIndex: ctl.maxBytesIndex
            displayText: ctl.maxBytesText
            onActivated: function(index) { ctl.setMaxBytesIndex(index) }
        }
    }
    SettingsNote { theme: page.theme; Layout.topMargin: 8; text: L.autoDlNote; Layout.bottomMargin: 24 }

    ConfirmDialog { id: confirm; theme: page.theme }

    // The clean-up choice: every kind holding bytes, all ticked at first.
    Dialog {
        id: cleanup
        objectName: "cleanupDialog"
        property var kinds: []
        property var selected: ({})
        function openWith(list) {
            kinds = list
            var all = {}
            for (var i = 0; i < list.length; ++i)
                all[list[i].kind] = true
            selected = all
            open()
        }
        function selection() {
            var out = []
            for (var i = 0; i < kinds.length; ++i)
                if (selected[kinds[i].kind])
                    out.push(kinds[i].kind)
            return out
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        width: Math.min(360, (parent ? parent.width : 360) - 32)
        title: L.clearCacheConfirm
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            Repeater {
                model: cleanup.kinds
                delegate: CheckDelegate {
                    required property var modelData
                    objectName: "cleanupKind" + modelData.kind
                    Layout.fillWidth: true
                    checked: !!cleanup.selected[modelData.kind]
                    onToggled: {
                        var next = Object.assign({}, cleanup.selected)
                        next[modelData.kind] = checked
                        cleanup.selected = next
                    }
                    contentItem: ColumnLayout {
                        spacing: 0
                        Label { text: modelData.label; textFormat: Text.PlainText; color: page._text }
                        Label { text: modelData.sizeText; textFormat: Text.PlainText; font.pixelSize: 12; color: page._muted }
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: L.clearCacheNoteDialog
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: page._muted
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "cleanupCancel"
                flat: true
                text: L.cancel
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "cleanupConfirm"
                flat: true
                text: L.clearCache
                enabled: cleanup.selection().length > 0
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: ctl.clearCache(selection())
    }
}
