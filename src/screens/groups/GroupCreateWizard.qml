import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The group creation wizard: settings, participants and confirmation on one page, over the
// process-wide draft. Back steps back on steps 1 and 2 (`handleBack`, asked by the root
// navigator) and leaves on step 0. On success the page gives its place to the new group's
// conversation, and a note shows in the window's snack bar over it.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on, and the program's session: set by whoever opens it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "groupCreateWizard"
    title: ctl.appBarTitle
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"

    // True keeps the page: the wizard went one step back.
    function handleBack() { return ctl.handleBack() }

    DesktopImagePicker { id: picker }

    GroupCreateWizardController {
        id: ctl
        session: page.session
        imagePicker: picker
        onCreated: function(chatId, note) {
            const snack = page._windowSnack()
            if (page.nav && typeof page.nav.replaceWithChat === "function")
                page.nav.replaceWithChat(chatId)
            if (note !== "" && snack)
                snack.show(note, 4000)
        }
    }

    // The window's snack bar, which stays over the conversation that replaces this page.
    function _windowSnack() {
        const w = page.Window.window
        const kids = w ? w.contentItem.children : []
        for (let i = 0; i < kids.length; ++i)
            if (kids[i].objectName === "snackBar" && typeof kids[i].show === "function")
                return kids[i]
        return null
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: if (!ctl.handleBack() && page.nav && page.nav.currentItem === page) page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
            }
            Label {
                objectName: "wizardTitle"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
        }
    }

    BusyIndicator {
        objectName: "wizardBusy"
        anchors.centerIn: parent
        visible: ctl.busy
        running: visible
        Material.accent: page._primary
    }

    component Avatar: Item {
        id: preview
        property real radius: 36
        implicitWidth: radius * 2
        implicitHeight: radius * 2
        TavoAvatar { visible: !picture.decoded; name: ctl.avatarName; radius: preview.radius; theme: page.theme }
        // Cropped to cover the circle (a clipping rectangle would leave the corners square).
        AvatarPicture { id: picture; objectName: "wizardAvatarImage"; anchors.fill: parent; visible: decoded; bytes: ctl.avatarBytes }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !ctl.busy
        spacing: 0

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: ctl.step
            // A field of the step just left keeps no keyboard focus once hidden.
            onCurrentIndexChanged: page.forceActiveFocus()

            // Step 0: settings.
            Flickable {
                contentHeight: settingsColumn.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: settingsColumn
                    width: Math.min(560, page.width - 32)
                    x: (page.width - width) / 2
                    y: 16
                    spacing: 12
                    Item {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 104
                        implicitHeight: 104
                        Avatar { radius: 52 }
                        RoundButton {
                            objectName: "wizardAvatarButton"
                            x: 104 - width + 6
                            y: 104 - height + 6
                            enabled: !ctl.busy
                            ToolTip.visible: hovered
                            ToolTip.text: "Выбрать фото"
                            onClicked: ctl.pickAvatar()
                            contentItem: Icon { name: "photo_camera"; size: 20; color: page._primary }
                        }
                    }
                    TextField {
                        id: titleField
                        objectName: "groupTitleField"
                        Layout.fillWidth: true
                        placeholderText: "Название группы"
                        maximumLength: 128
                        text: ctl.title
                        onTextEdited: ctl.title = text
                    }
                    Label { Layout.alignment: Qt.AlignRight; text: titleField.length + "/128"; font.pixelSize: 12; color: page._muted }
                    TextArea {
                        id: descriptionField
                        objectName: "groupDescriptionField"
                        Layout.fillWidth: true
                        placeholderText: "Описание (необязательно) — О чём эта группа"
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: ctl.description
                        onTextChanged: {
                            if (length > 255)
                                remove(255, length)
                            else if (text !== ctl.description)
                                ctl.description = text
                        }
                    }
                    Label { objectName: "descriptionCounter"; Layout.alignment: Qt.AlignRight; text: descriptionField.length + "/255"; font.pixelSize: 12; color: page._muted }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Участников можно выбрать на следующем шаге — из личных чатов или по @username, даже если переписки ещё нет."
                        font.pixelSize: 13
                        color: page._muted
                    }
                }
            }

            // Step 1: participants.
            ColumnLayout {
                spacing: 8
                TextField {
                    id: searchField
                    objectName: "groupSearchField"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    placeholderText: "Имя или @username"
                    enabled: !ctl.busy
                    text: ctl.query
                    onTextEdited: ctl.query = text
                    leftPadding: 36
                    Icon { x: 8; anchors.verticalCenter: parent.verticalCenter; name: "search"; size: 20; color: page._muted }
                }
                Flow {
                    visible: ctl.chips.length > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    Repeater {
                        model: ctl.chips
                        delegate: Rectangle {
                            id: chip
                            required property var modelData
                            objectName: "wizardChip"
                            height: 32
                            width: chipRow.implicitWidth + 20
                            radius: 8
                            border.width: 1
                            border.color: page.theme.outline || "#73777F"
                            color: "transparent"
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 4
                                Text { anchors.verticalCenter: parent.verticalCenter; text: chip.modelData.label; textFormat: Text.PlainText; font.pixelSize: 14; color: page._onSurface }
                                ToolButton {
                                    width: 24; height: 24; padding: 0
                                    anchors.verticalCenter: parent.verticalCenter
                                    onClicked: ctl.toggle(chip.modelData.username)
                                    contentItem: Icon { name: "close"; size: 16; color: page._muted }
                                }
                            }
                        }
                    }
                }
                ListView {
                    id: people
                    objectName: "wizardPeople"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: ctl.candidates
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    header: ColumnLayout {
                        width: people.width
                        spacing: 4
                        PersonTile {
                            objectName: "lookupTile"
                            visible: ctl.lookupTileShown
                            text: ctl.lookupTitle
                            subtitle: ctl.lookupSubtitle
                            ticked: ctl.lookupChecked
                            onPicked: ctl.toggle(ctl.lookupUsername)
                        }
                        Label {
                            objectName: "lookupError"
                            visible: ctl.lookupError !== ""
                            Layout.leftMargin: 16
                            text: ctl.lookupError
                            textFormat: Text.PlainText
                            color: page._error
                        }
                        BusyIndicator { visible: ctl.lookupError === "" && ctl.searching; running: visible; Layout.leftMargin: 16; implicitWidth: 24; implicitHeight: 24 }
                        Label {
                            objectName: "wizardHint"
                            visible: ctl.hint !== ""
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            wrapMode: Text.Wrap
                            text: ctl.hint
                            color: page._muted
                        }
                    }
                    delegate: PersonTile {
                        required property var modelData
                        objectName: "candidateTile"
                        width: people.width
                        text: modelData.title
                        subtitle: modelData.subtitle
                        ticked: modelData.checked
                        onPicked: ctl.toggle(modelData.username)
                    }
                }
            }

            // Step 2: confirmation.
            Flickable {
                contentHeight: summary.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: summary
                    width: Math.min(560, page.width - 32)
                    x: (page.width - width) / 2
                    y: 16
                    spacing: 8
                    RowLayout {
                        spacing: 16
                        Avatar { radius: 36 }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Text { objectName: "summaryTitle"; Layout.fillWidth: true; text: ctl.title.trim(); textFormat: Text.PlainText; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; font.pixelSize: 18; font.weight: Font.DemiBold; color: page._onSurface }
                            Text { visible: ctl.description.trim() !== ""; Layout.fillWidth: true; text: ctl.description.trim(); textFormat: Text.PlainText; wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight; font.pixelSize: 14; color: page._muted }
                        }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: page.theme.outlineVariant || "#E0E0E0" }
                    Label { objectName: "participantsLine"; Layout.fillWidth: true; wrapMode: Text.Wrap; text: ctl.participantsLine; color: page._onSurface; font.pixelSize: 15 }
                    Repeater {
                        model: ctl.chips
                        delegate: RowLayout {
                            id: person
                            required property var modelData
                            spacing: 12
                            TavoAvatar { name: person.modelData.label; radius: 18; theme: page.theme }
                            ColumnLayout {
                                spacing: 0
                                Text { text: person.modelData.label; textFormat: Text.PlainText; font.pixelSize: 14; color: page._onSurface }
                                Text { text: person.modelData.subtitle; textFormat: Text.PlainText; font.pixelSize: 12; color: page._muted }
                            }
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "После создания группа появится у всех участников, вы — её владелец. Ссылку-приглашение выпустите в настройках группы."
                        font.pixelSize: 13
                        color: page._muted
                    }
                }
            }
        }

        Label {
            objectName: "wizardError"
            visible: ctl.errorText !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            wrapMode: Text.Wrap
            text: ctl.errorText
            textFormat: Text.PlainText
            color: page._error
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Button {
                objectName: "wizardBack"
                visible: ctl.step > 0
                flat: true
                text: "Назад"
                font.capitalization: Font.MixedCase
                enabled: !ctl.busy
                onClicked: ctl.goTo(ctl.step - 1)
            }
            Item { Layout.fillWidth: true }
            FilledButton {
                objectName: "wizardCreate"
                visible: ctl.step === 2
                theme: page.theme
                Layout.minimumWidth: 96
                Layout.minimumHeight: 44
                text: "Создать группу"
                enabled: !ctl.busy
                onClicked: ctl.create()
            }
            FilledButton {
                objectName: "wizardNext"
                visible: ctl.step < 2
                theme: page.theme
                Layout.minimumWidth: 96
                Layout.minimumHeight: 44
                text: "Далее"
                enabled: ctl.nextEnabled
                onClicked: ctl.goTo(ctl.step + 1)
            }
        }
    }

    component PersonTile: ItemDelegate {
        id: tile
        property string subtitle
        property bool ticked: false
        signal picked()
        Layout.fillWidth: true
        leftPadding: 16
        enabled: !ctl.busy
        onClicked: tile.picked()
        contentItem: RowLayout {
            spacing: 16
            CheckBox { checked: tile.ticked; enabled: false; padding: 0 }
            TavoAvatar { name: tile.text; radius: 20; theme: page.theme }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { Layout.fillWidth: true; text: tile.text; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; color: page._onSurface }
                Text { Layout.fillWidth: true; text: tile.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 13; color: page._muted }
            }
        }
    }
}
