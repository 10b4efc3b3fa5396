import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The user's own profile: avatar, name, @username and "about", each changed through a dialog,
// and the way to the profile QR card. Logic lives in ProfileScreenController.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    property alias controller: ctl
    property alias imagePicker: picker
    objectName: "profileScreen"
    title: "Мой профиль"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: page.theme.primary || "#3390EC"

    readonly property color _onPrimary: page.theme.onPrimary || "white"
    readonly property color _onSurface: page.theme.onSurface || "black"
    readonly property color _muted: page.theme.onSurfaceVariant || "gray"
    readonly property color _outline: page.theme.outline || "#79747E"

    DesktopImagePicker { id: picker }

    ProfileScreenController {
        id: ctl
        session: page.session
        imagePicker: picker
        onNotice: function(text) { snack.show(text, 4000) }
        onEditField: function(field, title, label, initial, helper, maxLength, multiline, prefix) {
            editor.ask(field, title, label, initial, helper, maxLength, multiline, prefix)
        }
    }

    Component { id: qrPage; ProfileQrScreen {} }

    header: ToolBar {
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                onClicked: page.nav.pop()
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page._onSurface
            }
        }
    }

    Label {
        objectName: "noAccount"
        visible: !ctl.hasAccount
        anchors.centerIn: parent
        text: "Нет аккаунта"
        color: page._muted
        font.pixelSize: 15
    }

    // One row of the card: an icon, the field's name, its value below, a pencil at the end.
    component FieldRow: ItemDelegate {
        id: row
        property string iconName
        property string value
        property string valueName
        property int valueLines: 1
        Layout.fillWidth: true
        leftPadding: 16
        rightPadding: 16
        topPadding: 10
        bottomPadding: 10
        contentItem: RowLayout {
            spacing: 16
            Icon { name: row.iconName; size: 24; color: page._muted; Layout.alignment: Qt.AlignVCenter }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: row.text
                    font.pixelSize: 13
                    color: page._muted
                }
                Label {
                    objectName: row.valueName
                    Layout.fillWidth: true
                    text: row.value
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: row.valueLines
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    color: page._onSurface
                }
            }
            Icon { name: "edit"; size: 18; color: page._muted; Layout.alignment: Qt.AlignVCenter }
        }
    }

    Flickable {
        anchors.fill: parent
        visible: ctl.hasAccount
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(560, page.width - 32)
            x: (page.width - width) / 2
            y: 16
            spacing: 8

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                implicitWidth: avatar.width
                implicitHeight: avatar.height
                TavoAvatar {
                    id: avatar
                    objectName: "profileAvatar"
                    name: ctl.name
                    radius: 52
                    session: page.session
                    avatarFileId: ctl.avatarFileId
                    theme: page.theme
                }
                // The camera button over the avatar's lower right corner, a little outside it.
                AbstractButton {
                    id: cameraButton
                    objectName: "changeAvatarButton"
                    x: avatar.width - width + 6
                    y: avatar.height - height + 6
                    width: 36
                    height: 36
                    enabled: !ctl.busy
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: "Сменить аватар"
                    onClicked: ctl.changeAvatar()
                    contentItem: Item {
                        Icon { anchors.centerIn: parent; name: "photo_camera"; size: 20; color: page._onPrimary }
                    }
                    background: Rectangle {
                        radius: width / 2
                        color: page._primary
                        border.width: 2
                        border.color: page.theme.surface || "white"
                        opacity: cameraButton.enabled ? (cameraButton.down ? 0.85 : 1) : 0.45
                    }
                }
            }
            Button {
                objectName: "clearAvatarButton"
                visible: ctl.avatarFileId !== ""
                Layout.alignment: Qt.AlignHCenter
                flat: true
                enabled: !ctl.busy
                text: "Убрать аватар"
                font.capitalization: Font.MixedCase
                Material.foreground: page._primary
                onClicked: ctl.clearAvatar()
            }
            BusyIndicator {
                objectName: "profileBusy"
                visible: ctl.busy
                running: ctl.busy
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 32
                implicitHeight: 32
                Material.accent: page._primary
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: rows.implicitHeight
                radius: 12
                color: page.theme.fieldFill || "#F1F3F5"
                clip: true
                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0
                    FieldRow {
                        objectName: "nameRow"
                        text: "Имя"
                        iconName: "badge"
                        value: ctl.name
                        valueName: "nameValue"
                        onClicked: ctl.editName()
                    }
                    Rectangle { Layout.fillWidth: true; Layout.leftMargin: 56; implicitHeight: 1; color: page.theme.divider || "#E0E0E0" }
                    FieldRow {
                        objectName: "usernameRow"
                        text: "@username"
                        iconName: "alternate_email"
                        value: ctl.username
                        valueName: "usernameValue"
                        onClicked: ctl.editUsername()
                    }
                    Rectangle { Layout.fillWidth: true; Layout.leftMargin: 56; implicitHeight: 1; color: page.theme.divider || "#E0E0E0" }
                    FieldRow {
                        objectName: "bioRow"
                        text: "О себе"
                        iconName: "notes"
                        value: ctl.bioText
                        valueName: "bioValue"
                        valueLines: 2
                        onClicked: ctl.editBio()
                    }
                }
            }

            Button {
                id: qrButton
                objectName: "myQrButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: 48
                text: "Мой QR-код"
                flat: true
                onClicked: page.nav.pushPage(qrPage, { nav: page.nav, session: page.session })
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Icon { name: "qr_code"; size: 20; color: page._primary }
                    Label {
                        text: qrButton.text
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: page._primary
                    }
                    Item { Layout.fillWidth: true }
                }
                background: Rectangle {
                    radius: 24
                    color: qrButton.down ? Qt.rgba(page._primary.r, page._primary.g, page._primary.b, 0.1) : "transparent"
                    border.width: 1
                    border.color: page._outline
                }
            }
            Label {
                objectName: "profileNote"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "QR-код содержит только публичный адрес профиля — никаких паролей и токенов. Телефона у аккаунта Tavo нет: вход по email, адрес по @username."
                font.pixelSize: 12
                color: page._outline
            }
        }
    }

    // The edit dialog of one field: "Отмена" closes it with nothing, "Сохранить" hands the text
    // back exactly as typed.
    Dialog {
        id: editor
        objectName: "profileEditDialog"
        property string field
        property string initial
        property string label
        property string helper
        property string prefix
        property int maxLength: 64
        property bool multiline: false
        readonly property string value: multiline ? area.text : line.text

        function ask(fieldKey, titleText, labelText, initialText, helperText, limit, isMultiline, prefixText) {
            field = fieldKey
            title = titleText
            label = labelText
            initial = initialText
            helper = helperText
            maxLength = limit
            multiline = isMultiline
            prefix = prefixText
            line.text = initialText
            area.text = initialText
            open()
        }
        function save() {
            const text = value
            close()
            ctl.submitField(field, initial, text)
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(460, (parent ? parent.width : 460) - 48)
        onOpened: (multiline ? area : line).forceActiveFocus()
        header: Label {
            text: editor.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            padding: 24
            bottomPadding: 0
            font.pixelSize: 20
            color: page._onSurface
        }
        contentItem: ColumnLayout {
            spacing: 4
            Label {
                text: editor.label
                font.pixelSize: 13
                color: page._muted
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "profileEditPrefix"
                    visible: editor.prefix !== ""
                    text: editor.prefix
                    font.pixelSize: 16
                    color: page._muted
                    Layout.alignment: editor.multiline ? Qt.AlignTop : Qt.AlignVCenter
                }
                TextField {
                    id: line
                    objectName: "profileEditField"
                    visible: !editor.multiline
                    Layout.fillWidth: true
                    maximumLength: editor.maxLength
                    selectByMouse: true
                    font.pixelSize: 16
                    onAccepted: editor.save()
                }
                ScrollView {
                    visible: editor.multiline
                    Layout.fillWidth: true
                    Layout.preferredHeight: area.font.pixelSize * 1.45 * 3 + area.topPadding + area.bottomPadding
                    TextArea {
                        id: area
                        objectName: "profileEditField"
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        font.pixelSize: 16
                        // The field refuses text beyond the limit.
                        onTextChanged: {
                            if (length > editor.maxLength) {
                                const at = Math.min(cursorPosition, editor.maxLength)
                                text = text.slice(0, editor.maxLength)
                                cursorPosition = at
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "profileEditHelper"
                    Layout.fillWidth: true
                    text: editor.helper
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: page._muted
                }
                Label {
                    objectName: "profileEditCounter"
                    Layout.alignment: Qt.AlignTop
                    text: editor.value.length + "/" + editor.maxLength
                    font.pixelSize: 12
                    color: page._muted
                }
            }
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "profileEditCancel"
                flat: true
                text: "Отмена"
                font.capitalization: Font.MixedCase
                onClicked: editor.close()
            }
            FilledButton {
                objectName: "profileEditSave"
                theme: page.theme
                text: "Сохранить"
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                onClicked: editor.save()
            }
        }
    }

    SnackBar { id: snack; theme: page.theme }
}
