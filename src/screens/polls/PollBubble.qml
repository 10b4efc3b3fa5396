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

    // The question beside the poll's icon, then the quiz and anonymous marks where they apply.
    Item {
        id: header
        readonly property real marksWidth: (poll.view.quiz ? 24 : 0) + (poll.view.anonymous ? 24 : 0)
        width: parent.width
        height: Math.max(20, question.implicitHeight)
        BodyGlyph { name: "poll"; size: 20; color: poll._primary }
        Text {
            id: question
            objectName: "pollQuestion"
            x: 26
            y: Math.round((header.height - implicitHeight) / 2)
            width: header.width - x - header.marksWidth
            text: poll.view.question || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: poll._onSurface
        }
        BodyGlyph {
            visible: !!poll.view.quiz
            x: Math.round(question.x + question.width + 6)
            y: Math.round((header.height - height) / 2)
            name: "quiz"
            size: 18
            color: poll._muted
            HoverHandler { id: quizHover; enabled: parent.visible }
            ToolTip.visible: quizHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Викторина"
        }
        BodyGlyph {
            visible: !!poll.view.anonymous
            x: Math.round(header.width - 18)
            y: Math.round((header.height - height) / 2)
            name: "visibility_off"
            size: 18
            color: poll._muted
            HoverHandler { id: anonHover; enabled: parent.visible }
            ToolTip.visible: anonHover.hovered
            ToolTip.delay: 700
            ToolTip.text: "Анонимный опрос"
        }
    }

    Repeater {
        model: ctl.rows
        // One framed row: the mark, the option's text over its share of the votes (a bar on its
        // track), the right answer's mark in a quiz, the count. Placed by hand: a row is a few
        // plain items; its frame, track and bar are `boxes` the card draws.
        delegate: Item {
            id: option
            required property var rowData
            required property int index
            readonly property bool correct: !!rowData.correct
            // The room of the text and its bar: what the mark, the right answer's mark and the
            // count leave.
            readonly property real middleWidth: width - 16 - 28 - (correct ? 26 : 0) - count.implicitWidth - 8
            readonly property real rowHeight: Math.max(20, middle.height, count.implicitHeight)
            readonly property real barY: middle.y + Math.round(optionText.implicitHeight + 4)
            readonly property color barColor: correct ? poll._green : poll._primary
            readonly property var boxes: [
                { x: 0, y: 0, width: width, height: height, radius: 8,
                  borderColor: correct ? poll._green : rowData.chosen ? poll._primary
                             : (poll.theme.outlineVariant || "#C3C7CF"),
                  borderWidth: rowData.chosen || correct ? 2 : 1 },
                { x: middle.x, y: barY, width: middleWidth, height: 5, radius: 4,
                  color: poll.theme.surfaceContainerLow || poll.theme.surface || "#F4F5F7" },
                { x: middle.x, y: barY, width: middleWidth * rowData.share, height: 5, radius: 4,
                  color: barColor }
            ]
            objectName: "pollOption:" + index
            width: parent.width
            height: rowHeight + 16
            BodyGlyph {
                x: 8
                y: 8 + Math.round((option.rowHeight - height) / 2)
                name: poll.view.multiple ? (option.rowData.chosen ? "check_box" : "check_box_outline_blank")
                                         : (option.rowData.chosen ? "radio_button_checked" : "radio_button_unchecked")
                size: 20
                color: option.rowData.chosen ? poll._primary : poll._muted
            }
            // The text over the room of its bar.
            Item {
                id: middle
                x: 36
                y: 8 + Math.round((option.rowHeight - height) / 2)
                width: option.middleWidth
                height: optionText.implicitHeight + 9
                Text {
                    id: optionText
                    width: parent.width
                    text: option.rowData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: poll._onSurface
                }
            }
            BodyGlyph {
                visible: option.correct
                x: Math.round(middle.x + middle.width + 8)
                y: 8 + Math.round((option.rowHeight - height) / 2)
                name: "check_circle"
                size: 18
                color: poll._green
                HoverHandler { id: rightHover; enabled: parent.visible }
                ToolTip.visible: rightHover.hovered
                ToolTip.delay: 700
                ToolTip.text: "Правильный ответ"
            }
            Text {
                id: count
                objectName: "pollCount"
                x: Math.round(option.width - 8 - implicitWidth)
                y: 8 + Math.round((option.rowHeight - implicitHeight) / 2)
                text: option.rowData.count
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: poll._muted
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

    // The vote count on the left, the time left or the end on the right.
    Item {
        width: parent.width
        height: Math.max(voters.implicitHeight, time.implicitHeight)
        Text {
            id: voters
            objectName: "pollVoters"
            y: Math.round((parent.height - implicitHeight) / 2)
            width: parent.width - time.implicitWidth - 5
            text: poll.view.votersLine || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: poll._muted
        }
        Text {
            id: time
            objectName: "pollTime"
            x: Math.round(parent.width - implicitWidth)
            y: Math.round((parent.height - implicitHeight) / 2)
            text: poll.view.timeLine || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: poll._muted
        }
    }

    // Made only where participants may suggest an option.
    Loader {
        active: !!poll.view.canSuggest
        visible: active
        sourceComponent: Button {
            objectName: "pollSuggest"
            flat: true
            padding: 4
            contentItem: Row {
                spacing: 4
                BodyGlyph { name: "add"; size: 18; color: poll._primary; anchors.verticalCenter: parent.verticalCenter }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Добавить вариант"
                    font.pixelSize: 13
                    color: poll._primary
                }
            }
            onClicked: {
                if (!addDialog.item)
                    addDialog.active = true
                addDialog.item.ask()
            }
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
