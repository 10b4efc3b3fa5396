import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavo

// The page on which a poll for one chat is written and sent: the question, the option rows with
// their quiz marks, the four switches and the duration. PollCreateScreenController decides.
DraftPage {
    id: page
    objectName: "pollCreateScreen"
    title: "Новый опрос"
    draft: ctl
    sendText: "Создать опрос"
    sendIcon: "poll"
    sendName: "pollSend"
    property alias controller: ctl

    readonly property color _muted: page.theme.onSurfaceVariant || "#5F6368"
    readonly property color _green: "#2E7D32"

    PollCreateScreenController {
        id: ctl
        session: page.session
        chatId: Number(page.chatId)
    }

    DraftField {
        objectName: "pollQuestion"
        theme: page.theme
        label: "Вопрос"
        hint: "Задайте вопрос"
        multiline: true
        maxLines: 2
        maxLength: 256
        onEdited: function(text) { ctl.question = text }
    }

    Repeater {
        model: ctl.rows
        delegate: RowLayout {
            id: optionRow
            required property int index
            required property string text
            required property int number
            required property bool marked
            Layout.fillWidth: true
            spacing: 4
            ToolButton {
                objectName: "pollMark:" + optionRow.index
                visible: ctl.quiz
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: optionRow.marked ? "Правильный ответ (снять)" : "Отметить правильным"
                contentItem: Icon {
                    name: optionRow.marked ? "check_circle" : "radio_button_unchecked"
                    size: 24
                    color: optionRow.marked ? page._green : page._muted
                }
                onClicked: ctl.toggleCorrect(optionRow.index)
            }
            DraftField {
                objectName: "pollOption:" + optionRow.index
                theme: page.theme
                label: "Вариант " + optionRow.number + (ctl.quiz && optionRow.marked ? " — правильный" : "")
                maxLength: 100
                text: optionRow.text
                onEdited: function(text) { ctl.rows.setText(optionRow.index, text) }
            }
            ToolButton {
                objectName: "pollRemove:" + optionRow.index
                visible: ctl.canRemoveOption
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: "Удалить вариант"
                contentItem: Icon { name: "remove_circle_outline"; size: 24; color: page._muted }
                // Out of the row's own handler first: the row goes with its button.
                onClicked: Qt.callLater(ctl.removeOption, optionRow.index)
            }
        }
    }

    Button {
        objectName: "pollAddOption"
        visible: ctl.canAddOption
        flat: true
        font.capitalization: Font.MixedCase
        text: "Добавить вариант"
        leftPadding: 8
        contentItem: RowLayout {
            spacing: 6
            Icon { name: "add"; size: 20; color: page.theme.primary || "#3390EC" }
            Label { text: "Добавить вариант"; color: page.theme.primary || "#3390EC"; font.weight: Font.Medium }
        }
        onClicked: ctl.addOption()
    }

    SettingsSwitch {
        objectName: "pollAnonymous"
        theme: page.theme
        text: "Анонимное голосование"
        subtitle: "Никто не увидит, кто как проголосовал"
        checked: ctl.anonymous
        onRequested: function(value) { ctl.anonymous = value }
    }
    SettingsSwitch {
        objectName: "pollMultiple"
        theme: page.theme
        text: "Несколько ответов"
        subtitle: "Можно выбрать больше одного варианта"
        enabled: !ctl.quiz
        checked: ctl.multiple
        onRequested: function(value) { ctl.multiple = value }
    }
    SettingsSwitch {
        objectName: "pollSuggest"
        theme: page.theme
        text: "Предлагать варианты"
        subtitle: "Участники могут добавлять свои варианты"
        checked: ctl.suggest
        onRequested: function(value) { ctl.suggest = value }
    }
    SettingsSwitch {
        objectName: "pollQuiz"
        theme: page.theme
        text: "Викторина"
        subtitle: "Правильные ответы скрыты до голоса или закрытия опроса"
        checked: ctl.quiz
        onRequested: function(value) { ctl.quiz = value }
    }

    Label {
        Layout.topMargin: 8
        text: "Срок действия"
        font.weight: Font.DemiBold
        color: page.theme.onSurface || "black"
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: [{ label: "Без срока", seconds: 0 }, { label: "10 мин", seconds: 600 },
                    { label: "1 час", seconds: 3600 }, { label: "1 день", seconds: 86400 },
                    { label: "7 дней", seconds: 604800 }]
            delegate: ChoiceChip {
                required property var modelData
                objectName: "pollDuration:" + modelData.seconds
                theme: page.theme
                text: modelData.label
                selected: ctl.duration === modelData.seconds
                onClicked: ctl.duration = modelData.seconds
            }
        }
    }
}
