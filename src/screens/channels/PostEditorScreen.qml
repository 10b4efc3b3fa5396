import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The channel post editor: a new post, a suggestion or the edit of a post, by its fields. The
// controller decides; this page draws, opens the file dialog and the date and time pickers (made
// on first use), and pops itself when the controller is done, leaving its snack on the window.
Page {
    id: page
    property var theme: ({})
    property StackView nav
    property QtObject session
    property var chatId: 0
    // The edited post's seq; 0 for a new post or a suggestion.
    property var editSeq: 0
    property bool suggest: false
    property alias controller: ctl
    objectName: "postEditorScreen"
    background: Rectangle { color: page.theme.surface || "white" }

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "gray"
    readonly property color _error: theme.error || "#B3261E"
    readonly property color _surfaceHigh: theme.surfaceContainerHighest || "#E3E5EA"

    DesktopFilePicker { id: picker }

    PostEditorScreenController {
        id: ctl
        session: page.session
        chatId: Number(page.chatId)
        editSeq: Number(page.editSeq)
        suggest: page.suggest
        filePicker: picker
        onPickersRequested: function(first, last, initial, minutes) {
            const date = page._made(dateLoader)
            date.pick(first, last, function(day) {
                page._made(timeLoader).pick(minutes, function(chosen) {
                    ctl.scheduleChosenParts(day.getFullYear(), day.getMonth() + 1, day.getDate(),
                                            Math.floor(chosen / 60), chosen % 60)
                })
            }, initial)
        }
        onFinished: function(snack) {
            const host = page._windowSnack()
            if (page.nav && page.nav.currentItem === page)
                page.nav.pop()
            if (snack !== "" && host)
                host.show(snack, 4000)
        }
    }

    function _made(loader) {
        loader.active = true
        return loader.item
    }

    // The window's snack bar, which stays after this page is gone.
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
                objectName: "postEditorBack"
                contentItem: Icon { name: "arrow_back"; size: 24; color: page._onSurface }
                onClicked: if (page.nav && page.nav.currentItem === page) page.nav.pop()
            }
            Label {
                objectName: "postEditorTitle"
                Layout.fillWidth: true
                text: ctl.appBarTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: page.theme.titleSize || 18
                font.weight: Font.DemiBold
                color: page._onSurface
            }
            Button {
                objectName: "postEditorAction"
                flat: true
                text: ctl.actionText
                enabled: ctl.actionEnabled
                onClicked: ctl.publish()
            }
        }
    }

    BusyIndicator {
        objectName: "postEditorBusy"
        anchors.centerIn: parent
        running: ctl.busy
        visible: ctl.busy
    }

    Flickable {
        id: body
        anchors.fill: parent
        visible: !ctl.busy
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: body.width - 32
            spacing: 12

            Label {
                objectName: "postEditorError"
                Layout.fillWidth: true
                visible: ctl.errorText !== ""
                text: ctl.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page._error
            }

            // The picked file: a video as a play box, a picture itself.
            Rectangle {
                objectName: "newMediaPreview"
                Layout.fillWidth: true
                visible: ctl.hasPicked
                Layout.preferredHeight: ctl.pickedIsVideo ? 160
                                      : Math.min(220, newImage.implicitHeight > 0 ? newImage.implicitHeight : 220)
                radius: 12
                color: page._surfaceHigh
                clip: true
                Icon {
                    anchors.centerIn: parent
                    visible: ctl.pickedIsVideo
                    name: "play_circle_filled"
                    size: 48
                    color: page._primary
                }
                Image {
                    id: newImage
                    anchors.fill: parent
                    visible: !ctl.pickedIsVideo
                    source: ctl.hasPicked && !ctl.pickedIsVideo ? ctl.pickedSource : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    sourceSize.width: 880
                }
            }

            // The edited post's media while it is kept.
            PostMedia {
                objectName: "existingMediaPreview"
                Layout.fillWidth: true
                visible: Object.keys(ctl.existingShown).length > 0
                session: page.session
                attachment: ctl.existingShown
                maxHeight: 220
                loadingHeight: 120
                theme: page.theme
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "pickImage"
                    text: ctl.mediaButtonText
                    Material.background: page.theme.secondaryContainer || "#D6E3F7"
                    Material.foreground: page.theme.onSecondaryContainer || "#0F1D2E"
                    onClicked: ctl.pickMedia(false)
                }
                Button {
                    objectName: "pickVideo"
                    text: "Видео"
                    Material.background: page.theme.secondaryContainer || "#D6E3F7"
                    Material.foreground: page.theme.onSecondaryContainer || "#0F1D2E"
                    onClicked: ctl.pickMedia(true)
                }
                Button {
                    objectName: "schedulePost"
                    visible: ctl.canSchedule
                    text: "Отложить…"
                    Material.background: page.theme.secondaryContainer || "#D6E3F7"
                    Material.foreground: page.theme.onSecondaryContainer || "#0F1D2E"
                    onClicked: ctl.schedule()
                }
            }
            Button {
                objectName: "removeNewMedia"
                visible: ctl.hasPicked
                flat: true
                text: "Убрать выбранное медиа"
                onClicked: ctl.removeNewMedia()
            }
            Button {
                objectName: "removeExistingMedia"
                visible: ctl.removeExistingShown
                flat: true
                text: "Удалить медиа публикации"
                onClicked: ctl.removeExistingMedia()
            }
            Label {
                objectName: "removalNote"
                visible: ctl.removalNoteShown
                text: "Медиа будет удалено при сохранении"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: page._error
            }

            ScrollView {
                Layout.fillWidth: true
                // Up to 8 lines, then it scrolls.
                Layout.preferredHeight: Math.min(caption.implicitHeight, caption.font.pixelSize * 1.4 * 8 + 32)
                TextArea {
                    id: caption
                    objectName: "postCaption"
                    placeholderText: "Текст новости (caption)"
                    text: ctl.caption
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    onTextChanged: {
                        // At most 4096 characters.
                        if (length > 4096) {
                            remove(4096, length)
                            return
                        }
                        ctl.caption = text
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                text: "Публикация появится в канале у всех подписчиков; комментарии новости сохраняются при правке."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: page._muted
            }
        }
    }

    Loader {
        id: dateLoader
        active: false
        sourceComponent: DatePickerDialog { theme: page.theme }
    }
    Loader {
        id: timeLoader
        active: false
        sourceComponent: TimePickerDialog { theme: page.theme }
    }
}
