import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The channel creation wizard: the profile (avatar, title, description), then the type (public
// with an address, or private) and join approval. Nothing is kept: leaving discards the input.
// On success the page gives its place to the new channel's conversation.
Page {
    id: page
    property var theme: ({})
    // The navigator it was opened on, and the program's session: set by whoever opens it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    objectName: "channelCreateWizard"
    title: ctl.appBarTitle
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: theme.primary || "#3390EC"

    readonly property color _onPrimary: theme.onPrimary || "white"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"

    DesktopImagePicker { id: picker }
    FontMetrics { id: descriptionMetrics; font: descriptionField.font }

    ChannelCreateWizardController {
        id: ctl
        session: page.session
        imagePicker: picker
        onCreated: function(chatId) {
            if (page.nav && typeof page.nav.replaceWithChat === "function")
                page.nav.replaceWithChat(chatId)
        }
    }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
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

    component SubtitledText: ColumnLayout {
        id: lines
        property string text
        property string subtitle
        spacing: 0
        Label { Layout.fillWidth: true; text: lines.text; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: page._onSurface; rightPadding: 48 }
        Label { Layout.fillWidth: true; text: lines.subtitle; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 12; color: page._muted; rightPadding: 48 }
    }

    component TypeTile: RadioDelegate {
        id: typeTile
        property bool value
        property string subtitle
        Layout.fillWidth: true
        checked: ctl.isPublic === value
        enabled: !ctl.busy
        Material.accent: page._primary
        onClicked: ctl.isPublic = value
        contentItem: SubtitledText { text: typeTile.text; subtitle: typeTile.subtitle }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: ctl.step
            // A field of the step just left keeps no keyboard focus once hidden.
            onCurrentIndexChanged: page.forceActiveFocus()

            // Step 0: the profile.
            Flickable {
                contentHeight: profileColumn.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: profileColumn
                    width: Math.min(560, page.width - 32)
                    x: (page.width - width) / 2
                    y: 16
                    spacing: 12
                    Item {
                        objectName: "wizardAvatar"
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 88
                        implicitHeight: 88
                        Rectangle {
                            objectName: "wizardAvatarCircle"
                            anchors.fill: parent
                            radius: 44
                            color: page.theme.primaryContainer || "#D6E3FF"
                            Text {
                                objectName: "wizardAvatarLetter"
                                anchors.centerIn: parent
                                text: ctl.avatarLetter
                                textFormat: Text.PlainText
                                font.pixelSize: 28
                                color: page.theme.onPrimaryContainer || "#001B3E"
                            }
                        }
                        // Cropped to cover the circle (a clipping rectangle would leave the corners square).
                        AvatarPicture { anchors.fill: parent; visible: decoded; bytes: ctl.avatarBytes }
                        Rectangle {
                            objectName: "wizardCameraBadge"
                            x: 88 - width
                            y: 88 - height
                            width: 28
                            height: 28
                            radius: 14
                            color: page._primary
                            Icon { objectName: "wizardCameraIcon"; anchors.centerIn: parent; name: "photo_camera"; size: 16; color: page._onPrimary }
                        }
                        MouseArea {
                            objectName: "wizardAvatarButton"
                            anchors.fill: parent
                            enabled: !ctl.busy
                            cursorShape: Qt.PointingHandCursor
                            onClicked: ctl.pickAvatar()
                        }
                    }
                    TextField {
                        objectName: "channelTitleField"
                        Layout.fillWidth: true
                        placeholderText: "Название канала"
                        maximumLength: 128
                        enabled: !ctl.busy
                        text: ctl.title
                        onTextEdited: ctl.title = text
                    }
                    // Grows to three lines; longer text scrolls inside.
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(descriptionField.implicitHeight,
                                                         Math.ceil(descriptionMetrics.lineSpacing * 3)
                                                         + descriptionField.topPadding + descriptionField.bottomPadding)
                        TextArea {
                            id: descriptionField
                            objectName: "channelDescriptionField"
                            placeholderText: "Описание (необязательно)"
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            enabled: !ctl.busy
                            text: ctl.description
                            onTextChanged: {
                                if (length > 512)
                                    remove(512, length)
                                else if (text !== ctl.description)
                                    ctl.description = text
                            }
                        }
                    }
                }
            }

            // Step 1: the type.
            Flickable {
                contentHeight: typeColumn.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: typeColumn
                    width: Math.min(560, page.width - 32)
                    x: (page.width - width) / 2
                    y: 8
                    spacing: 4
                    TypeTile { objectName: "typePublic"; value: true; text: "Публичный"; subtitle: "Виден в поиске, вход по адресу @" }
                    TypeTile { objectName: "typePrivate"; value: false; text: "Приватный"; subtitle: "Только по ссылкам-приглашениям" }
                    ColumnLayout {
                        visible: ctl.isPublic
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        spacing: 2
                        TextField {
                            id: addressField
                            objectName: "channelAddressField"
                            Layout.fillWidth: true
                            placeholderText: "Публичный адрес канала"
                            maximumLength: 32
                            enabled: !ctl.busy
                            leftPadding: 28
                            text: ctl.address
                            onTextEdited: ctl.address = text
                            Label { x: 10; anchors.verticalCenter: parent.verticalCenter; text: "@"; color: page._muted }
                        }
                        Label {
                            objectName: "channelAddressError"
                            visible: ctl.addressError !== ""
                            Layout.fillWidth: true
                            text: ctl.addressError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: page._error
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "латиница, цифры и _, от 3 символов"
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: page._muted
                        }
                    }
                    SwitchDelegate {
                        id: approvalSwitch
                        objectName: "joinApprovalSwitch"
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: "Заявки на вступление"
                        checked: ctl.joinApproval
                        enabled: !ctl.busy
                        Material.accent: page._primary
                        onToggled: ctl.joinApproval = checked
                        contentItem: SubtitledText { text: approvalSwitch.text; subtitle: "Новые подписчики — после одобрения администратором" }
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
                visible: ctl.step === 1
                flat: true
                text: "Назад"
                font.capitalization: Font.MixedCase
                enabled: !ctl.busy
                onClicked: ctl.back()
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                objectName: "wizardBusy"
                visible: ctl.busy
                running: visible
                implicitWidth: 32
                implicitHeight: 32
                Material.accent: page._primary
            }
            FilledButton {
                objectName: "wizardNext"
                theme: page.theme
                Layout.minimumWidth: 96
                Layout.minimumHeight: 44
                text: ctl.step === 0 ? "Далее" : "Создать канал"
                enabled: ctl.mainEnabled
                onClicked: ctl.next()
            }
        }
    }
}
