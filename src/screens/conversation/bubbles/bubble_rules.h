#pragma once

// What one history entry looks like, decided apart from any view: which form it takes, its time,
// the status icon of an own message, the bubble's colour and the reply header's line. The bubble
// view (MessageBubble.qml) binds to these through BubbleController.

#include "contracts/model.pb.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tavo {

// The form of an entry, first matching rule first: a channel entry other than a system line is a
// post card; a poll, task list or location with a seq has its own bubble; system and call
// entries are centred lines; a round video waiting for its upload is the pending placeholder,
// one with its file the round-video form; everything else the standard bubble.
enum class BubbleForm { channelPost, poll, taskList, location, systemLine, callLine, pendingCircle, circle, standard };

BubbleForm bubbleFormFor(v1::ChatType chatType, v1::MessageKind kind, bool hasSeq, bool hasAttachment,
                         bool hasPendingMedia);
// The form's name as the view compares it ("standard", "systemLine", ...).
QString bubbleFormName(BubbleForm form);

// The kinds that have a media body of their own (photo, video, audio, document): with an
// attachment their text is a caption under the body.
bool hasMediaBody(v1::MessageKind kind);

// Local hours and minutes, two digits each ("09:05"); server entries hold UTC.
QString bubbleTime(const QDateTime &createdAt);

// The status icon of an own message: a Material icon name and the theme role of its colour
// ("onPrimaryContainer", "primary" or "error"); both empty without a status (-1) or for a status
// out of range.
struct StatusIcon {
    QString icon;
    QString colorRole;
    bool operator==(const StatusIcon &) const = default;
};
StatusIcon statusIconFor(int status);

// The bubble's fill: other people's white (dark 0xFF182533); own ones the user's colour when set,
// else 0xFFEFFDDE (dark 0xFF2B5278).
QColor bubbleColor(bool mine, bool dark, std::optional<quint32> ownBubble);

// The reply header's one line for the replied-to entry's text: "↩ " and the text on one line,
// or "(медиа)" when it is empty. Only the first 500 characters: more never fit on the line, and
// a single line of a long text would be laid out whole.
QString replyHeaderText(const QString &repliedText);

// The icon of a call line: a video camera when the server's text names a video call, else a
// telephone receiver.
QString callLineIcon(const QString &text);

} // namespace tavo
