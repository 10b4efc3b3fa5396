/*
 * Keeps the banner's seq, preview and row in step with the attached screen. setScreen moves the
 * signal connections from the old screen and its message model to the new ones. Each of those
 * signals leads to refresh, which reads the session and the model afresh instead of patching the
 * previous values. The view hears of it through changed, emitted when at least one of the three
 * values differs, so unrelated history updates stay silent.
 */
#include "screens/conversation/actions/pinned_banner.h"

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

PinnedBannerController::PinnedBannerController(QObject *parent) : QObject(parent) {}

void PinnedBannerController::setScreen(ChatScreenController *screen)
{
    if (screen == _screen)
        return;
    // The model is a sender of its own, so it is disconnected separately; otherwise the old
    // history would go on calling refresh.
    if (_screen) {
        disconnect(_screen, nullptr, this, nullptr);
        if (_screen->messages())
            disconnect(_screen->messages(), nullptr, this, nullptr);
    }
    _screen = screen;
    if (_screen) {
        connect(_screen, &ChatScreenController::chatChanged, this, &PinnedBannerController::refresh);
        connect(_screen, &ChatScreenController::sessionChanged, this, &PinnedBannerController::refresh);
        connect(_screen, &ChatScreenController::chatIdChanged, this, &PinnedBannerController::refresh);
        if (MessageListModel *model = _screen->messages()) {
            connect(model, &QAbstractItemModel::rowsInserted, this, &PinnedBannerController::refresh);
            connect(model, &QAbstractItemModel::rowsRemoved, this, &PinnedBannerController::refresh);
            connect(model, &QAbstractItemModel::rowsMoved, this, &PinnedBannerController::refresh);
            connect(model, &QAbstractItemModel::dataChanged, this, &PinnedBannerController::refresh);
            connect(model, &QAbstractItemModel::modelReset, this, &PinnedBannerController::refresh);
        }
    }
    Q_EMIT screenChanged();
    refresh();
}

QString PinnedBannerController::previewFor(qint64 pinnedSeq, const ChatEntry *entry)
{
    if (!entry)
        return QStringLiteral("сообщение #") + QString::number(pinnedSeq);
    // The banner's one line: the pinned text cut to a line's length.
    return entry->text.isEmpty() ? QStringLiteral("(медиа)") : shownText(entry->text, kShownLineChars);
}

void PinnedBannerController::refresh()
{
    std::optional<qint64> pinned;
    QString preview;
    int row = -1;
    if (_screen && _screen->session()) {
        pinned = _screen->session()->pinnedOf(_screen->chatId());
        if (pinned) {
            const MessageListModel *model = _screen->messages();
            // Rows shift as the history changes, so the row is looked up by seq on each refresh.
            // With -1 no entry is read and previewFor falls back to the number: seq 42 gives
            // "сообщение #42".
            row = model ? model->rowOfSeq(*pinned) : -1;
            const std::optional<ChatEntry> entry = model && row >= 0 ? model->entryAt(row) : std::nullopt;
            preview = previewFor(*pinned, entry ? &*entry : nullptr);
        }
    }
    if (pinned == _pinned && preview == _preview && row == _row)
        return;
    _pinned = pinned;
    _preview = preview;
    _row = row;
    Q_EMIT changed();
}

} // namespace tavo
