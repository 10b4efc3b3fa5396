import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The body of a poll message: the question, one row per option with its share of the votes (a
// tap votes), the quiz verdict, the vote count and the time left, and "Добавить вариант" where
// participants may suggest. PollBubbleController decides; the view only draws its `view`.
BubbleCard {
    id: poll
    objectName: "pollBubble"
    property alias session: ctl.session
    property alias chatId: ctl.chatId
    property alias seq: ctl.seq
    property alias fallbackText: ctl.fallbackText
    property alias controller: ctl
    view: ctl.view

    readonly property color _primary: theme.primary || "#3390EC"
    readonly property color _onSurface: theme.onSurface || "black"
    readonly property color _muted: theme.onSurfaceVariant || "#5F6368"
    readonly property color _green: "#2E7D32"
    readonly property color _error: theme.error || "#BA1A1A"

    PollBubbleController {
        id: ctl
        onNotice: function(text) { poll.toast(text) }
    }

    RowLayout {
        width: parent.width
        spacing: 6
        Icon { name: "poll"; size: 20; color: poll._primary; Layout.alignment: Qt.AlignTop }
        Text {
            objectName: "pollQuestion"
            Layout.fillWidth: true
            text: poll.view.question || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: poll._onSurface
        }
        Icon {
            visible: !!poll.view.quiz
            name: "quiz"
            size: 18
            color: poll._muted
            HoverHandler { id: quizHover }
            ToolTip.visible: quizHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Викторина"
        }
        Icon {
            visible: !!poll.view.anonymous
            name: "visibility_off"
            size: 18
            color: poll._muted
            HoverHandler { id: anonHover }
            ToolTip.visible: anonHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Анонимный опрос"
        }
    }

    Repeater {
        model: ctl.rows
        delegate: Rectangle {
            id: option
            required property var rowData
            required property int index
            objectName: "pollOption:" + index
            width: parent.width
            height: optionRow.implicitHeight + 16
            radius: 8
            color: "transparent"
            border.color: rowData.correct ? poll._green : rowData.chosen ? poll._primary
                        : (poll.theme.outlineVariant || "#C3C7CF")
            border.width: rowData.chosen || rowData.correct ? 2 : 1
            RowLayout {
                id: optionRow
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignVCenter
                    name: poll.view.multiple ? (option.rowData.chosen ? "check_box" : "check_box_outline_blank")
                                             : (option.rowData.chosen ? "radio_button_checked" : "radio_button_unchecked")
                    size: 20
                    color: option.rowData.chosen ? poll._primary : poll._muted
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: option.rowData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: poll._onSurface
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 5
                        radius: 4
                        color: poll.theme.surfaceContainerLow || poll.theme.surface || "#F4F5F7"
                        Rectangle {
                            width: parent.width * option.rowData.share
                            height: parent.height
                            radius: 4
                            color: option.rowData.correct ? poll._green : poll._primary
                        }
                    }
                }
                Icon {
                    visible: option.rowData.correct
                    name: "check_circle"
                    size: 18
                    color: poll._green
                    HoverHandler { id: rightHover }
                    ToolTip.visible: rightHover.hovered
                    ToolTip.delay: 700
                    ToolTip.text: "Правильный ответ"
                }
                Text {
                    objectName: "pollCount"
                    text: option.rowData.count
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: poll._muted
                }
            }
            TapHandler {
                enabled: !!poll.view.canVote
                onTapped: ctl.vote(option.index)
            }
        }
    }

    // What a peer sent beyond the rows a body draws.
    Text {
        objectName: "pollHiddenRows"
        visible: (poll.view.hiddenRows || 0) > 0
        text: "…"
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: poll._muted
    }

    Text {
        objectName: "pollVerdict"
        visible: (poll.view.verdict || "") !== ""
        text: poll.view.verdict === "right" ? "Верно ✓" : "Неверно ✗"
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.Medium
        color: poll.view.verdict === "right" ? poll._green : poll._error
    }

    RowLayout {
        width: parent.width
        Text {
            objectName: "pollVoters"
            Layout.fillWidth: true
            text: poll.view.votersLine || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: poll._muted
        }
        Text {
            objectName: "pollTime"
            text: poll.view.timeLine || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: poll._muted
        }
    }

    Button {
        objectName: "pollSuggest"
        visible: !!poll.view.canSuggest
        flat: true
        padding: 4
        contentItem: RowLayout {
            spacing: 4
            Icon { name: "add"; size: 18; color: poll._primary }
            Label { text: "Добавить вариант"; font.pixelSize: 13; color: poll._primary }
        }
        onClicked: {
            if (!addDialog.item)
                addDialog.active = true
            addDialog.item.ask()
        }
    }

    // Made on first use.
    Loader {
        id: addDialog
        active: false
        sourceComponent: Dialog {
            id: dialog
            objectName: "pollAddOptionDialog"
            function ask() {
                field.text = ""
                open()
                field.forceActiveFocus()
            }
            function _propose() {
                const text = field.text.trim()
                close()
                if (text !== "")
                    ctl.addOption(text)
            }
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
            width: 340
            title: "Предложить вариант"
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                Label { text: "Вариант"; font.pixelSize: 13; color: poll._muted }
                TextField {
                    id: field
                    objectName: "pollAddOptionField"
                    Layout.fillWidth: true
                    maximumLength: 100
                    onAccepted: dialog._propose()
                }
                Label {
                    Layout.alignment: Qt.AlignRight
                    text: field.text.length + "/100"
                    font.pixelSize: 11
                    color: poll._muted
                }
            }
            footer: DialogButtonBox {
                Button {
                    flat: true
                    text: "Отмена"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
                Button {
                    objectName: "pollAddOptionOk"
                    flat: true
                    text: "Предложить"
                    onClicked: dialog._propose()
                }
            }
        }
    }
}
